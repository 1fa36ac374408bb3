#ifndef VOREL_ISOLATE_CONFINE_H
#define VOREL_ISOLATE_CONFINE_H

#include <napi.h>

// Helpers of the decoder processes that run risky formats out of the host
// process: the host asks which loader an input would get, and a decoder
// process confines itself before it reads strangers' bytes.

// _inputFormat(fileOrBuffer) -> { format, untrusted } of the loader libvips
// would pick, or null when none would; reads the file's first bytes only.
Napi::Value _inputFormat(const Napi::CallbackInfo& info);
// _confine({ memory, threads, readable, writable, cpu }) -> { memory, files }
// memory: megabytes the process may allocate beyond what it has mapped now
// and the stacks of `threads` more threads (no core file is written either);
// readable / writable:
// the only paths it may open afterwards (Landlock, where the kernel has it),
// also denying network connections and signals to other processes;
// cpu: seconds of processor time from now until the kernel stops it.
// Each limit is set only when given. Returns whether the memory and file
// limits hold (false where the kernel or the build cannot apply them).
Napi::Value _confine(const Napi::CallbackInfo& info);

#endif
