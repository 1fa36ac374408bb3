#ifndef VOREL_UTILITIES_MEMORY_H
#define VOREL_UTILITIES_MEMORY_H

#include <napi.h>

// The process's memory: the allocator's settings, handing freed memory back
// to the system, and the byte count of the memory budget shared by every
// JavaScript environment that loaded the module.

// Sets glibc's allocator up for image work, once per process, unless the
// caller tuned malloc or another allocator is loaded.
namespace vorel {
void TuneAllocator();
}

// _memoryLimit([bytes]) -> the budget in bytes, after setting it when given
Napi::Value _memoryLimit(const Napi::CallbackInfo& info);
// _memoryReserve(bytes) -> whether `bytes` more fit in the budget (they are
// then counted as reserved)
Napi::Value _memoryReserve(const Napi::CallbackInfo& info);
// _memoryRelease(bytes) -> the bytes still reserved
Napi::Value _memoryRelease(const Napi::CallbackInfo& info);
// _memoryTrim(callback): returns freed memory to the system on a pool
// thread, then calls back with the allocator in use ("glibc", "jemalloc").
void _memoryTrim(const Napi::CallbackInfo& info);

#endif
