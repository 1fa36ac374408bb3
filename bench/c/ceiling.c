/* The ceiling: the benchmark workloads done by libvips called from C, with
 * nothing in between.
 *
 *   ceiling [-c] latency    MODE WIDTH FORMAT RUNS FILE
 *   ceiling [-c] throughput MODE WIDTH FORMAT THREADS CONCURRENCY ROUNDS FILE...
 *
 * MODE "thumbnail" calls vips_thumbnail; "shrink" opens the file, reopens a
 * JPEG with the largest shrink that still leaves a reduction of 2 or more to
 * the resize, and resizes with lanczos3 (premultiplied when there is alpha).
 * FORMAT is "jpeg" or "webp", written to memory with the options vorel uses
 * by default. The operation cache is off, as vorel has it, unless -c keeps
 * libvips's default. Prints one JSON line: per-run milliseconds (latency) or the
 * wall time of each round over all the files (throughput), the output size
 * and the peak RSS in KiB, and the RSS once libvips is started. */

#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <vips/vips.h>

static const char *mode;
static int width;
static int webp;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void fail(void) {
  fprintf(stderr, "ceiling: %s\n", vips_error_buffer());
  exit(1);
}

/* Loaders are found once and called by name: vips_image_new_from_file
 * would search them all again for every load. They get vorel's default
 * options: sequential access, failing on warnings (which checks PNG CRCs). */
static VipsImage *open_shrunk(const char *file) {
  VipsImage *in = NULL;
  const char *loader = vips_foreign_find_load(file);
  if (!loader || vips_call(loader, file, &in, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING, NULL))
    return NULL;
  if (strcmp(loader, "VipsForeignLoadJpegFile") == 0) {
    double shrink = (double) in->Xsize / width;
    int factor = shrink >= 16 ? 8 : shrink >= 8 ? 4 : shrink >= 4 ? 2 : 1;
    if (factor > 1) {
      g_object_unref(in);
      if (vips_call(loader, file, &in, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING, "shrink",
                    factor, NULL))
        return NULL;
    }
  }
  return in;
}

static VipsImage *resized(VipsImage *in) {
  VipsImage *t[5] = {NULL};
  VipsImage *out = NULL;
  double scale = (double) width / in->Xsize;
  if (vips_image_hasalpha(in)) {
    if (!vips_premultiply(in, &t[0], NULL) && !vips_cast(t[0], &t[1], in->BandFmt, NULL) &&
        !vips_resize(t[1], &t[2], scale, "kernel", VIPS_KERNEL_LANCZOS3, NULL) &&
        !vips_unpremultiply(t[2], &t[3], NULL))
      vips_cast(t[3], &out, in->BandFmt, NULL);
  } else {
    vips_resize(in, &out, scale, "kernel", VIPS_KERNEL_LANCZOS3, NULL);
  }
  for (int i = 0; i < 5; i++)
    if (t[i]) g_object_unref(t[i]);
  return out;
}

/* One image: returns the encoded size, or 0 on failure. */
static size_t convert(const char *file) {
  VipsImage *out = NULL;
  if (strcmp(mode, "thumbnail") == 0) {
    if (vips_thumbnail(file, &out, width, "height", VIPS_MAX_COORD, NULL)) return 0;
  } else {
    VipsImage *in = open_shrunk(file);
    if (!in) return 0;
    out = resized(in);
    g_object_unref(in);
    if (!out) return 0;
  }
  void *buffer = NULL;
  size_t length = 0;
  int status = webp ? vips_webpsave_buffer(out, &buffer, &length, "Q", 80, "effort", 4, "alpha_q", 100, "keep",
                                           VIPS_FOREIGN_KEEP_NONE, NULL)
                    : vips_jpegsave_buffer(out, &buffer, &length, "Q", 80, "optimize_coding", TRUE, "keep",
                                           VIPS_FOREIGN_KEEP_NONE, NULL);
  g_object_unref(out);
  g_free(buffer);
  return status ? 0 : length;
}

static char **files;
static int n_files;
static atomic_int next_file;
static atomic_size_t total_bytes;

static void *worker(void *unused) {
  (void) unused;
  for (int i; (i = atomic_fetch_add(&next_file, 1)) < n_files;) {
    size_t length = convert(files[i]);
    if (!length) fail();
    atomic_fetch_add(&total_bytes, length);
  }
  vips_thread_shutdown();
  return NULL;
}

static long resident_kib(void) {
  long size = 0, resident = 0;
  FILE *f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static long peak_kib(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) fail();
  long idle = resident_kib();
  if (argc > 1 && strcmp(argv[1], "-c") == 0) {
    argv++;
    argc--;
  } else {
    vips_cache_set_max(0);
  }
  if (argc < 6) {
    fprintf(stderr, "usage: ceiling [-c] latency|throughput MODE WIDTH FORMAT ...\n");
    return 2;
  }
  mode = argv[2];
  width = atoi(argv[3]);
  webp = strcmp(argv[4], "webp") == 0;
  if (strcmp(argv[1], "latency") == 0) {
    int runs = atoi(argv[5]);
    printf("{\"times\":[");
    size_t length = 0;
    for (int i = 0; i < runs; i++) {
      double start = now_ms();
      if (!(length = convert(argv[6]))) fail();
      printf("%s%.3f", i ? "," : "", now_ms() - start);
    }
    printf("],\"bytes\":%zu,\"maxrss\":%ld,\"idle\":%ld}\n", length, peak_kib(), idle);
  } else {
    int threads = atoi(argv[5]);
    vips_concurrency_set(atoi(argv[6]));
    int rounds = atoi(argv[7]);
    files = argv + 8;
    n_files = argc - 8;
    pthread_t ids[threads];
    printf("{\"walls\":[");
    for (int round = 0; round < rounds; round++) {
      atomic_store(&next_file, 0);
      atomic_store(&total_bytes, 0);
      double start = now_ms();
      for (int i = 0; i < threads; i++) pthread_create(&ids[i], NULL, worker, NULL);
      for (int i = 0; i < threads; i++) pthread_join(ids[i], NULL);
      printf("%s%.3f", round ? "," : "", now_ms() - start);
    }
    printf("],\"images\":%d,\"bytes\":%zu,\"maxrss\":%ld,\"idle\":%ld}\n", n_files, (size_t) total_bytes,
           peak_kib(), idle);
  }
  return 0;
}
