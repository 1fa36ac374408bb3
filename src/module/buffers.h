#ifndef VOREL_MODULE_BUFFERS_H
#define VOREL_MODULE_BUFFERS_H

#include <cstddef>
#include <functional>

#include <napi.h>

namespace vorel {

// Finaliser of every block handed to JavaScript: releases it with g_free, so
// such blocks come from g_malloc or from libvips.
extern const std::function<void(void*, char*)> FreeCallback;

// A Buffer over `data` without copying; JavaScript owns the block from now on.
// Where the runtime refuses external memory the bytes are copied and the
// block released at once.
Napi::Buffer<char> NewExternalBuffer(Napi::Env env, char* data, size_t length);

// A Buffer holding a copy of `data`; the block is released at once.
Napi::Buffer<char> NewCopiedBuffer(Napi::Env env, char* data, size_t length);

}  // namespace vorel

#endif
