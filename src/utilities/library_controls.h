#ifndef VOREL_UTILITIES_LIBRARY_CONTROLS_H
#define VOREL_UTILITIES_LIBRARY_CONTROLS_H

#include <napi.h>

// Synchronous controls of process-wide libvips settings and probes of the
// process, all run on the JavaScript thread. Arguments of the wrong type are
// ignored (the setting keeps its value), except for block(), which throws.

// cache([memoryMB], [files], [items], [defaults]) -> { memory, files, items }:
// with `defaults`, only the first such call in the process has an effect.
Napi::Value cache(const Napi::CallbackInfo& info);
// concurrency([threads], [policy]) -> threads. `policy` "fixed" or
// "automatic" also sets the process's policy; "tune" sets `threads` only
// while the policy is automatic.
Napi::Value concurrency(const Napi::CallbackInfo& info);
// counters() -> { queue, process }
Napi::Value counters(const Napi::CallbackInfo& info);
// simd([enable]) -> enabled
Napi::Value simd(const Napi::CallbackInfo& info);
// libvipsVersion() -> { semver, isGlobal, isWasm }
Napi::Value libvipsVersion(const Napi::CallbackInfo& info);
// block(operationNames, state, [defaults]): with `defaults`, only the first
// such call in the process has an effect.
void block(const Napi::CallbackInfo& info);
// blocked(operationNames) -> booleans; null for a name that is no operation.
Napi::Value blocked(const Napi::CallbackInfo& info);
// Whether the jemalloc allocator is loaded in the process.
Napi::Value _isUsingJemalloc(const Napi::CallbackInfo& info);
// Whether the processor has SSE4.2, the mark of the x86-64-v2 level.
Napi::Value _isUsingX64V2(const Napi::CallbackInfo& info);

#endif
