#ifndef VOREL_MODULE_ABORT_H
#define VOREL_MODULE_ABORT_H

#include <atomic>
#include <cstdint>

namespace vorel {

// Whether the caller has aborted a job: `abortFlag` is the first element of
// the job's "abort" Int32Array, which the JavaScript thread sets while a
// worker reads it. A null flag is never aborted.
inline bool Aborted(int32_t* abortFlag) {
  return abortFlag != nullptr && std::atomic_ref<int32_t>(*abortFlag).load(std::memory_order_relaxed) != 0;
}

}  // namespace vorel

#endif
