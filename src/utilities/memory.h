#ifndef VOREL_UTILITIES_MEMORY_H
#define VOREL_UTILITIES_MEMORY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <napi.h>

// The process's memory: the allocator's settings, handing freed memory back
// to the system, and the byte count of the memory budget shared by every
// JavaScript environment that loaded the module.

// Sets glibc's allocator up for image work, once per process, unless the
// caller tuned malloc or another allocator is loaded.
namespace vorel {
void TuneAllocator();

// The budget in bytes; counts `bytes` as reserved when they fit in what is
// left of it; gives reserved bytes back.
int64_t MemoryBudget();
// Why a job whose estimate alone is `bytes` is refused.
std::string OverBudget(int64_t bytes);
bool ReserveMemory(int64_t bytes);
void ReleaseMemory(int64_t bytes);

// A job's part in the budget. A job whose options ask it to admit itself
// estimates its working set from its inputs' headers before it decodes
// anything (pipeline/memory_estimate.h): it fails when that is over the
// budget, holds the bytes while it runs when they fit, and otherwise ends
// at once, telling how many bytes it needs, for the caller to queue it.
struct MemoryClaim {
  enum class Admission { None, Reserve, EstimateOnly };
  // None: the caller reserved for the job, or nobody budgets it.
  // EstimateOnly: others wait ahead of it, so it does not reserve.
  Admission admission = Admission::None;
  int64_t held = 0;    // bytes the job holds until it ends
  int64_t needed = 0;  // bytes of a job sent back to wait for room
  // The jobs of the environment that queued this one sent back to wait.
  std::shared_ptr<std::atomic<int64_t>> line;
  // The job's own copy of each input given as bytes (null for the others),
  // handed back with a job sent back to wait: the caller's may have changed
  // since. They point into the job's inputs, alive as long as the job.
  std::vector<std::pair<char const*, size_t>> inputBytes;

  MemoryClaim() = default;
  MemoryClaim(MemoryClaim const&) = delete;
  MemoryClaim& operator=(MemoryClaim const&) = delete;
  ~MemoryClaim() { Release(); }

  // Reads the "memoryAdmit" option: "reserve" or "estimate".
  void Read(Napi::Object options);
  // Settles the job's claim for an estimate of `bytes`; throws the job's
  // error when the job must not go on.
  void Settle(int64_t bytes);
  void Release();
};
}  // namespace vorel

// _memoryLimit([bytes]) -> the budget in bytes, after setting it when given
Napi::Value _memoryLimit(const Napi::CallbackInfo& info);
// _memoryReserve(bytes) -> whether `bytes` more fit in the budget (they are
// then counted as reserved)
Napi::Value _memoryReserve(const Napi::CallbackInfo& info);
// _memoryRelease(bytes) -> the bytes still reserved
Napi::Value _memoryRelease(const Napi::CallbackInfo& info);
// _memoryOverBudget(bytes) -> why a job estimated at `bytes` is refused
Napi::Value _memoryOverBudget(const Napi::CallbackInfo& info);
// _memoryUnwait(): a job of this environment that was sent back to wait has
// started again or left the line
void _memoryUnwait(const Napi::CallbackInfo& info);
// _memoryTrim(callback): returns freed memory to the system on a pool
// thread, then calls back with the allocator in use ("glibc", "jemalloc").
void _memoryTrim(const Napi::CallbackInfo& info);

#endif
