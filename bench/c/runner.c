/* Runs command lines read from standard input (arguments separated by tabs),
 * JOBS at a time, and prints one JSON line: each command's milliseconds in
 * input order, the wall time of the whole set, the largest peak RSS of one
 * command and the largest sum of the RSS of the commands running together
 * (sampled), both in KiB.
 *
 *   runner JOBS < commands */

#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 4096
#define MAX_ARGS 64

struct command {
  char *argv[MAX_ARGS];
  pid_t pid;
  double start, ms;
};

static struct command commands[MAX_COMMANDS];

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static long resident_kib(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/statm", pid);
  FILE *f = fopen(path, "r");
  long size = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int main(int argc, char **argv) {
  int jobs = argc > 1 ? atoi(argv[1]) : 1;
  int n = 0;
  char *line = NULL;
  size_t cap = 0;
  ssize_t len;
  while (n < MAX_COMMANDS && (len = getline(&line, &cap, stdin)) > 0) {
    if (line[len - 1] == '\n') line[--len] = '\0';
    if (len == 0) continue;
    char *copy = strdup(line), *save = NULL;
    int a = 0;
    for (char *arg = strtok_r(copy, "\t", &save); arg && a < MAX_ARGS - 1; arg = strtok_r(NULL, "\t", &save))
      commands[n].argv[a++] = arg;
    commands[n].argv[a] = NULL;
    n++;
  }

  long maxrss = 0, peak = 0;
  int started = 0, running = 0, failed = 0;
  double begin = now_ms();
  while (started < n || running > 0) {
    while (running < jobs && started < n) {
      struct command *c = &commands[started++];
      c->start = now_ms();
      c->pid = fork();
      if (c->pid == 0) {
        execvp(c->argv[0], c->argv);
        _exit(127);
      }
      running++;
    }
    int status;
    struct rusage usage;
    /* One at a time: block for an exact time. Several: poll and sample. */
    pid_t pid = wait4(-1, &status, jobs == 1 ? 0 : WNOHANG, &usage);
    if (pid > 0) {
      double end = now_ms();
      for (int i = 0; i < started; i++)
        if (commands[i].pid == pid) {
          commands[i].ms = end - commands[i].start;
          commands[i].pid = 0;
        }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed++;
      if (usage.ru_maxrss > maxrss) maxrss = usage.ru_maxrss;
      running--;
      continue;
    }
    if (pid < 0 && errno != EINTR) break;
    long sum = 0;
    for (int i = 0; i < started; i++)
      if (commands[i].pid > 0) sum += resident_kib(commands[i].pid);
    if (sum > peak) peak = sum;
    nanosleep(&(struct timespec){0, 500000}, NULL);
  }
  double wall = now_ms() - begin;
  if (maxrss > peak) peak = maxrss;

  printf("{\"times\":[");
  for (int i = 0; i < n; i++) printf("%s%.3f", i ? "," : "", commands[i].ms);
  printf("],\"wall\":%.3f,\"maxrss\":%ld,\"peak\":%ld,\"failed\":%d}\n", wall, maxrss, peak, failed);
  return failed ? 1 : 0;
}
