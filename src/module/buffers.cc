/*
 * Wraps glib-allocated blocks as JavaScript Buffers, adopting the block or copying it; either way
 * it is freed once, even when making the Buffer throws.
 */
#include "module/buffers.h"

#include <memory>

#include <glib.h>

namespace vorel {

const std::function<void(void*, char*)> FreeCallback = [](void*, char* data) { g_free(data); };

Napi::Buffer<char> NewExternalBuffer(Napi::Env env, char* data, size_t length) {
  try {
    return Napi::Buffer<char>::NewOrCopy(env, data, length, FreeCallback);
  } catch (Napi::Error const&) {
    // Every failure happens before the finaliser takes the block.
    FreeCallback(nullptr, data);
    throw;
  }
}

Napi::Buffer<char> NewCopiedBuffer(Napi::Env env, char* data, size_t length) {
  // Takes ownership before Copy runs, so a throw frees it too.
  std::unique_ptr<char, void (*)(void*)> block(data, g_free);
  return Napi::Buffer<char>::Copy(env, data, length);
}

}  // namespace vorel
