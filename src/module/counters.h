#ifndef VOREL_MODULE_COUNTERS_H
#define VOREL_MODULE_COUNTERS_H

#include <atomic>
#include <cstdint>

namespace vorel {

// Jobs of every kind queued and not yet started. Incremented after queueing,
// so a job that starts at once may briefly drive it to -1.
extern std::atomic<int32_t> counterQueue;

// Pipeline jobs started and not yet completed.
extern std::atomic<int32_t> counterProcess;

}  // namespace vorel

#endif
