/*
 * Defines the process-wide job counts, atomic because several threads change them.
 */
#include "module/counters.h"

namespace vorel {

std::atomic<int32_t> counterQueue{0};
std::atomic<int32_t> counterProcess{0};

}  // namespace vorel
