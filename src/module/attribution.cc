#include "module/attribution.h"

#include <dlfcn.h>

#include <cstdarg>

namespace vorel {

namespace {

// A job's texts are bounded like libvips's own buffer: a hostile input can
// make a decoder complain for every row.
constexpr size_t maxErrorBytes = 10240;
constexpr size_t maxWarnings = 256;

thread_local JobLog* current = nullptr;
// libvips stops recording errors while it tries things that may fail, such
// as asking each loader whether it knows the input. Its count is for the
// whole process; this one is the thread's own.
thread_local int frozen = 0;

}  // namespace

// Each of libvips's worker threads that meets the failure records it again:
// the text says it once.
void JobLog::AddError(std::string const& text) {
  std::lock_guard<std::mutex> lock(mutex);
  bool const repeated = errors.starts_with(text) || errors.find("\n" + text) != std::string::npos;
  if (!repeated && errors.size() + text.size() <= maxErrorBytes) {
    errors += text;
  }
}

void JobLog::AddWarning(std::string const& text) {
  std::lock_guard<std::mutex> lock(mutex);
  if (warnings.size() < maxWarnings) {
    warnings.push_back(text);
  } else {
    droppedWarnings++;
  }
}

std::string JobLog::Errors() {
  std::lock_guard<std::mutex> lock(mutex);
  return errors;
}

void JobLog::ClearErrors() {
  std::lock_guard<std::mutex> lock(mutex);
  errors.clear();
}

std::vector<std::string> JobLog::TakeWarnings() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::string> taken = std::move(warnings);
  warnings.clear();
  if (droppedWarnings > 0) {
    taken.push_back(std::to_string(droppedWarnings) + " more warnings");
    droppedWarnings = 0;
  }
  return taken;
}

bool JobLog::HasWarnings() {
  std::lock_guard<std::mutex> lock(mutex);
  return !warnings.empty();
}

JobScope::JobScope(JobLog* log) : previous(current) {
  current = log;
}

JobScope::~JobScope() {
  current = previous;
}

JobLog* CurrentJobLog() {
  return current;
}

std::string OwnErrorText() {
  return current != nullptr ? current->Errors() : std::string();
}

void ClearOwnErrors() {
  if (current != nullptr) {
    current->ClearErrors();
  }
}

namespace {

struct TrackedInput {
  std::shared_ptr<JobLog> log;
};

int TrackedGenerate(VipsRegion* out, void* sequence, void* /*in*/, void* data, gboolean* /*stop*/) {
  auto* region = static_cast<VipsRegion*>(sequence);
  auto* tracked = static_cast<TrackedInput*>(data);
  JobScope scope(tracked->log.get());
  if (vips_region_prepare(region, &out->valid) != 0) {
    tracked->log->inputFailed = true;
    return -1;
  }
  return vips_region_region(out, region, &out->valid, out->valid.left, out->valid.top);
}

void FreeTrackedInput(VipsImage* /*image*/, void* data) {
  delete static_cast<TrackedInput*>(data);
}

}  // namespace

vips::VImage TrackInput(vips::VImage image) {
  std::shared_ptr<JobLog> log = current != nullptr ? current->weak_from_this().lock() : nullptr;
  if (log == nullptr) {
    return image;
  }
  VipsImage* in = image.get_image();
  VipsImage* out = vips_image_new();
  // The pass-through holds its input and its record as long as it lives.
  g_object_ref(in);
  vips_object_local(out, in);
  auto* tracked = new TrackedInput{log};
  g_signal_connect(out, "close", G_CALLBACK(FreeTrackedInput), tracked);
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 ||
      vips_image_generate(out, vips_start_one, TrackedGenerate, vips_stop_one, in, tracked) != 0) {
    g_object_unref(out);
    throw vips::VError();
  }
  return vips::VImage(out);
}

int ErrorsFrozen() {
  return frozen;
}

void FreezeErrors(int change) {
  frozen += change;
}

}  // namespace vorel

// The module's own definitions of eight libvips entry points. libvips calls
// them through the dynamic linker, which binds those calls to the first
// definition in the add-on's load order: this one. Each notes which job the
// calling thread works for, then hands over to libvips's own definition.
// Where libvips is bound otherwise (loaded earlier by another module, or
// linked to call itself directly), they are not reached: errors then carry
// the module's own messages and worker threads' warnings are dropped.
namespace {

template <typename Function>
Function Next(char const* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// One call of vips_threadpool_run: its functions run on libvips's worker
// threads, now in the scope of the job that started it.
struct PoolCall {
  VipsThreadStartFn start;
  VipsThreadpoolAllocateFn allocate;
  VipsThreadpoolWorkFn work;
  VipsThreadpoolProgressFn progress;
  void* a;
  vorel::JobLog* log;
};

VipsThreadState* PoolStart(VipsImage* image, void* data) {
  auto* call = static_cast<PoolCall*>(data);
  vorel::JobScope scope(call->log);
  return call->start(image, call->a);
}

int PoolAllocate(VipsThreadState* state, void* data, gboolean* stop) {
  auto* call = static_cast<PoolCall*>(data);
  vorel::JobScope scope(call->log);
  return call->allocate(state, call->a, stop);
}

int PoolWork(VipsThreadState* state, void* data) {
  auto* call = static_cast<PoolCall*>(data);
  vorel::JobScope scope(call->log);
  return call->work(state, call->a);
}

int PoolProgress(void* data) {
  auto* call = static_cast<PoolCall*>(data);
  vorel::JobScope scope(call->log);
  return call->progress(call->a);
}

// A function handed to another thread by vips_thread_execute; the record
// holds the job's log for as long as that thread may use it.
struct Execution {
  GFunc func;
  gpointer data;
  std::shared_ptr<vorel::JobLog> log;
};

void Execute(gpointer data, gpointer user) {
  auto* execution = static_cast<Execution*>(data);
  {
    vorel::JobScope scope(execution->log.get());
    execution->func(execution->data, user);
  }
  delete execution;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void vips_verror(const char* domain, const char* fmt, va_list ap) {
  using Verror = void (*)(const char*, const char*, va_list);
  static Verror const next = Next<Verror>("vips_verror");
  if (vorel::JobLog* log = vorel::CurrentJobLog(); log != nullptr && vorel::ErrorsFrozen() == 0) {
    va_list copy;
    va_copy(copy, ap);
    gchar* text = g_strdup_vprintf(fmt, copy);
    va_end(copy);
    log->AddError(domain != nullptr ? std::string(domain) + ": " + text + "\n" : std::string(text) + "\n");
    g_free(text);
  }
  if (next != nullptr) {
    next(domain, fmt, ap);
  }
}

// What libvips, and the binding's VError, read as "the" error buffer: on a
// thread that works for a job, that job's errors alone. libvips also warns
// with what this returns.
__attribute__((visibility("default"))) const char* vips_error_buffer() {
  static auto const next = Next<const char* (*)()>("vips_error_buffer");
  if (vorel::CurrentJobLog() == nullptr) {
    return next();
  }
  // Valid until the thread asks again, as libvips's own text is valid until
  // the next error.
  thread_local std::string text;
  text = vorel::OwnErrorText();
  return text.c_str();
}

__attribute__((visibility("default"))) char* vips_error_buffer_copy() {
  static auto const next = Next<char* (*)()>("vips_error_buffer_copy");
  if (vorel::CurrentJobLog() == nullptr) {
    return next();
  }
  char* copy = g_strdup(vorel::OwnErrorText().c_str());
  vorel::ClearOwnErrors();
  return copy;
}

// libvips clears its errors where it recovered from them.
__attribute__((visibility("default"))) void vips_error_clear() {
  static auto const next = Next<void (*)()>("vips_error_clear");
  vorel::ClearOwnErrors();
  next();
}

__attribute__((visibility("default"))) void vips_error_freeze() {
  static auto const next = Next<void (*)()>("vips_error_freeze");
  vorel::FreezeErrors(1);
  next();
}

__attribute__((visibility("default"))) void vips_error_thaw() {
  static auto const next = Next<void (*)()>("vips_error_thaw");
  vorel::FreezeErrors(-1);
  next();
}

__attribute__((visibility("default"))) int vips_threadpool_run(VipsImage* image, VipsThreadStartFn start,
                                                               VipsThreadpoolAllocateFn allocate,
                                                               VipsThreadpoolWorkFn work,
                                                               VipsThreadpoolProgressFn progress, void* a) {
  using Run = int (*)(VipsImage*, VipsThreadStartFn, VipsThreadpoolAllocateFn, VipsThreadpoolWorkFn,
                      VipsThreadpoolProgressFn, void*);
  static Run const next = Next<Run>("vips_threadpool_run");
  vorel::JobLog* log = vorel::CurrentJobLog();
  if (log == nullptr || start == nullptr || allocate == nullptr || work == nullptr) {
    return next(image, start, allocate, work, progress, a);
  }
  PoolCall call{start, allocate, work, progress, a, log};
  return next(image, PoolStart, PoolAllocate, PoolWork, progress != nullptr ? PoolProgress : nullptr, &call);
}

__attribute__((visibility("default"))) int vips_thread_execute(const char* domain, GFunc func, gpointer data) {
  using ThreadExecute = int (*)(const char*, GFunc, gpointer);
  static ThreadExecute const next = Next<ThreadExecute>("vips_thread_execute");
  std::shared_ptr<vorel::JobLog> log =
    vorel::CurrentJobLog() != nullptr ? vorel::CurrentJobLog()->weak_from_this().lock() : nullptr;
  if (log == nullptr) {
    return next(domain, func, data);
  }
  auto* execution = new Execution{func, data, log};
  int const result = next(domain, Execute, execution);
  if (result != 0) {
    delete execution;
  }
  return result;
}

}  // extern "C"
