#include "utilities/memory.h"

#include <malloc.h>

#include <cmath>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "module/errors.h"
#include "module/options.h"

// Resolved by the dynamic loader only when jemalloc is in the process.
extern "C" int mallctl(const char*, void*, size_t*, void*, size_t) __attribute__((weak));

namespace {

// Bytes reserved by the jobs the budget admitted, in every environment, and
// the budget itself (0 until the first environment sets it).
std::atomic<int64_t> reserved{0};
std::atomic<int64_t> budget{0};
// Per environment, the jobs sent back to wait for room and not yet started
// again or given up: while there are any, a job of that environment that
// admits itself queues behind them even where it would fit. Dropped with
// the environment; its jobs still running keep their own reference.
// Also per environment, the bytes its JavaScript reserved for jobs and has
// not released: given back with the environment (worker.terminate()), whose
// jobs have ended by then but whose JavaScript never ran their release.
struct EnvironmentShare {
  std::shared_ptr<std::atomic<int64_t>> line = std::make_shared<std::atomic<int64_t>>(0);
  int64_t reservedByScript = 0;
};
std::mutex sharesMutex;
std::map<napi_env, EnvironmentShare>& Shares() {
  static auto* shares = new std::map<napi_env, EnvironmentShare>();
  return *shares;
}

void DropShare(void* env) {
  std::lock_guard<std::mutex> lock(sharesMutex);
  auto it = Shares().find(static_cast<napi_env>(env));
  if (it != Shares().end()) {
    reserved -= it->second.reservedByScript;
    Shares().erase(it);
  }
}

// The environment's share, made on first use; call with sharesMutex held.
EnvironmentShare& ShareOf(napi_env env) {
  auto it = Shares().find(env);
  if (it == Shares().end()) {
    it = Shares().emplace(env, EnvironmentShare()).first;
    napi_add_env_cleanup_hook(env, DropShare, env);
  }
  return it->second;
}

std::shared_ptr<std::atomic<int64_t>> WaitingLine(napi_env env) {
  std::lock_guard<std::mutex> lock(sharesMutex);
  return ShareOf(env).line;
}

// Blocks of at least this size are mapped on their own and unmapped when
// freed. glibc's default threshold rises to 32 MB as large blocks are freed,
// after which pixel buffers come from per-thread arenas that keep them: with
// libvips handing tiles to threads in turn, a process held several times its
// working set.
constexpr int mmapThreshold = 256 * 1024;

class TrimWorker : public Napi::AsyncWorker {
 public:
  explicit TrimWorker(Napi::Function callback) : Napi::AsyncWorker(callback) {}

  void Execute() override {
    if (mallctl != nullptr) {
      // MALLCTL_ARENAS_ALL: purge the unused dirty pages of every arena.
      mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    } else {
      malloc_trim(0);
    }
  }

  void OnOK() override {
    Callback().Call({Env().Null(), Napi::String::New(Env(), mallctl != nullptr ? "jemalloc" : "glibc")});
  }
};

}  // namespace

namespace vorel {

void TuneAllocator() {
  char const* tunables = std::getenv("GLIBC_TUNABLES");
  if (mallctl != nullptr || (tunables != nullptr && std::strstr(tunables, "glibc.malloc.") != nullptr)) {
    return;
  }
  mallopt(M_MMAP_THRESHOLD, mmapThreshold);
  // Setting the threshold also stops glibc raising the trim threshold along
  // with it; what it has raised it to already is set back, so that the
  // heaps of the threads give their free tops back as they go.
  mallopt(M_TRIM_THRESHOLD, 2 * mmapThreshold);
}

int64_t MemoryBudget() {
  return budget.load();
}

bool ReserveMemory(int64_t bytes) {
  int64_t current = reserved.load();
  do {
    if (current + bytes > budget.load()) {
      return false;
    }
  } while (!reserved.compare_exchange_weak(current, current + bytes));
  return true;
}

void ReleaseMemory(int64_t bytes) {
  reserved -= bytes;
}

std::string OverBudget(int64_t bytes) {
  constexpr double MB = 1048576.0;
  return "The job needs an estimated " + std::to_string(static_cast<int64_t>(std::ceil(bytes / MB))) +
         " MB, more than the memory budget of " + std::to_string(static_cast<int64_t>(std::floor(MemoryBudget() / MB))) +
         " MB";
}

void MemoryClaim::Read(Napi::Object options) {
  std::string const admit = HasAttr(options, "memoryAdmit") ? AttrAsStr(options, "memoryAdmit") : "";
  admission = admit == "reserve" ? Admission::Reserve : admit == "estimate" ? Admission::EstimateOnly : Admission::None;
  if (admission != Admission::None) {
    line = WaitingLine(options.Env());
  }
}

void MemoryClaim::Settle(int64_t bytes) {
  if (admission == Admission::None) {
    return;
  }
  if (bytes > MemoryBudget()) {
    throw JobError(ErrorCode::MemoryLimit, OverBudget(bytes));
  }
  if (admission == Admission::Reserve && line->load() == 0 && ReserveMemory(bytes)) {
    held = bytes;
    return;
  }
  needed = bytes;
  (*line)++;
  throw JobError(ErrorCode::MemoryLimit, "The job waits for room in the memory budget");
}

void MemoryClaim::Release() {
  if (held > 0) {
    ReleaseMemory(held);
    held = 0;
  }
}

}  // namespace vorel

Napi::Value _memoryLimit(const Napi::CallbackInfo& info) {
  if (info[0].IsNumber()) {
    budget = info[0].As<Napi::Number>().Int64Value();
  }
  return Napi::Number::New(info.Env(), static_cast<double>(budget.load()));
}

Napi::Value _memoryReserve(const Napi::CallbackInfo& info) {
  int64_t const bytes = info[0].As<Napi::Number>().Int64Value();
  bool const fits = vorel::ReserveMemory(bytes);
  if (fits) {
    std::lock_guard<std::mutex> lock(sharesMutex);
    ShareOf(info.Env()).reservedByScript += bytes;
  }
  return Napi::Boolean::New(info.Env(), fits);
}

Napi::Value _memoryRelease(const Napi::CallbackInfo& info) {
  int64_t const bytes = info[0].As<Napi::Number>().Int64Value();
  {
    std::lock_guard<std::mutex> lock(sharesMutex);
    ShareOf(info.Env()).reservedByScript -= bytes;
  }
  return Napi::Number::New(info.Env(), static_cast<double>(reserved -= bytes));
}

Napi::Value _memoryOverBudget(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), vorel::OverBudget(info[0].As<Napi::Number>().Int64Value()));
}

void _memoryUnwait(const Napi::CallbackInfo& info) {
  (*WaitingLine(info.Env()))--;
}

void _memoryTrim(const Napi::CallbackInfo& info) {
  (new TrimWorker(info[0].As<Napi::Function>()))->Queue();
}
