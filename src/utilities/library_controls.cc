#include "utilities/library_controls.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <vips/vips8>
// Not part of vips8 or vips.h; needs their declarations first.
#include <vips/vector.h>

#include "module/counters.h"
#include "module/options.h"

// Resolved by the dynamic loader only when jemalloc is in the process.
extern "C" int mallctl(const char*, void*, size_t*, void*, size_t) __attribute__((weak));

namespace {

// Figures in whole megabytes, rounded down.
double Megabytes(uint64_t bytes) {
  return static_cast<double>(bytes >> 20);
}

}  // namespace

Napi::Value cache(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto apply = [&info]() {
    if (info[0].IsNumber()) {
      vips_cache_set_max_mem(static_cast<uint64_t>(info[0].As<Napi::Number>().Uint32Value()) << 20);
    }
    if (info[1].IsNumber()) {
      vips_cache_set_max_files(info[1].As<Napi::Number>().Uint32Value());
    }
    if (info[2].IsNumber()) {
      vips_cache_set_max(info[2].As<Napi::Number>().Uint32Value());
    }
  };
  // As for block(): the defaults are the first environment's to set, and a
  // worker thread loading the module later keeps what the process chose.
  static std::once_flag defaultsSet;
  if (info[3].IsBoolean() && info[3].As<Napi::Boolean>().Value()) {
    std::call_once(defaultsSet, apply);
  } else {
    apply();
  }

  Napi::Object memory = Napi::Object::New(env);
  memory.Set("current", Megabytes(vips_tracked_get_mem()));
  memory.Set("high", Megabytes(vips_tracked_get_mem_highwater()));
  memory.Set("max", Megabytes(vips_cache_get_max_mem()));
  Napi::Object files = Napi::Object::New(env);
  files.Set("current", vips_tracked_get_files());
  files.Set("max", vips_cache_get_max_files());
  Napi::Object items = Napi::Object::New(env);
  items.Set("current", vips_cache_get_size());
  items.Set("max", vips_cache_get_max());

  Napi::Object figures = Napi::Object::New(env);
  figures.Set("memory", memory);
  figures.Set("files", files);
  figures.Set("items", items);
  return figures;
}

namespace {

// Whether libvips's concurrency follows the jobs in flight or stays where a
// caller fixed it: one choice for the process, whichever environment made it.
std::mutex concurrencyPolicy;
bool concurrencyFixed = false;

}  // namespace

Napi::Value concurrency(const Napi::CallbackInfo& info) {
  if (info[0].IsNumber()) {
    int const threads = info[0].As<Napi::Number>().Int32Value();
    std::string const policy = info[1].IsString() ? info[1].As<Napi::String>().Utf8Value() : "";
    std::lock_guard<std::mutex> lock(concurrencyPolicy);
    if (policy != "tune" || !concurrencyFixed) {
      vips_concurrency_set(threads);
    }
    if (policy == "fixed" || policy == "automatic") {
      concurrencyFixed = policy == "fixed";
    }
  }
  return Napi::Number::New(info.Env(), vips_concurrency_get());
}

Napi::Value counters(const Napi::CallbackInfo& info) {
  Napi::Object counters = Napi::Object::New(info.Env());
  counters.Set("queue", vorel::counterQueue.load());
  counters.Set("process", vorel::counterProcess.load());
  return counters;
}

Napi::Value simd(const Napi::CallbackInfo& info) {
  if (info[0].IsBoolean()) {
    vips_vector_set_enabled(info[0].As<Napi::Boolean>().Value());
  }
  return Napi::Boolean::New(info.Env(), vips_vector_isenabled());
}

Napi::Value libvipsVersion(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // At most 8 characters: a longer version is truncated, never overrun.
  char semver[9];
  std::snprintf(semver, sizeof(semver), "%d.%d.%d", vips_version(0), vips_version(1), vips_version(2));
  Napi::Object version = Napi::Object::New(env);
  version.Set("semver", semver);
  version.Set("isGlobal", false);
  version.Set("isWasm", false);
  return version;
}

void block(const Napi::CallbackInfo& info) {
  bool state = info[1].As<Napi::Boolean>().Value();
  Napi::Array names = info[0].As<Napi::Array>();
  auto apply = [&]() {
    for (unsigned int i = 0; i < names.Length(); i++) {
      vips_operation_block_set(vorel::AttrAsStr(names, i).c_str(), state);
    }
  };
  // The defaults are set by the first environment that loads the module; a
  // worker thread loading it later must not undo the process's own choices.
  static std::once_flag defaultsSet;
  if (info[2].IsBoolean() && info[2].As<Napi::Boolean>().Value()) {
    std::call_once(defaultsSet, apply);
  } else {
    apply();
  }
}

Napi::Value blocked(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Array names = info[0].As<Napi::Array>();
  Napi::Array result = Napi::Array::New(env, names.Length());
  for (unsigned int i = 0; i < names.Length(); i++) {
    GType const type = g_type_from_name(vorel::AttrAsStr(names, i).c_str());
    if (type == 0 || !g_type_is_a(type, VIPS_TYPE_OPERATION)) {
      result.Set(i, env.Null());
      continue;
    }
    bool isBlocked = false;
    if (!G_TYPE_IS_ABSTRACT(type)) {
      auto* operationClass = static_cast<VipsOperationClass*>(g_type_class_ref(type));
      isBlocked = (operationClass->flags & VIPS_OPERATION_BLOCKED) != 0;
      g_type_class_unref(operationClass);
    } else {
      // An abstract base class carries no flags of its own: it counts as
      // blocked when every concrete subclass is.
      guint count = 0;
      GType* children = g_type_children(type, &count);
      isBlocked = count > 0;
      for (guint c = 0; c < count; c++) {
        if (!G_TYPE_IS_ABSTRACT(children[c])) {
          auto* operationClass = static_cast<VipsOperationClass*>(g_type_class_ref(children[c]));
          isBlocked = isBlocked && (operationClass->flags & VIPS_OPERATION_BLOCKED) != 0;
          g_type_class_unref(operationClass);
        }
      }
      g_free(children);
    }
    result.Set(i, Napi::Boolean::New(env, isBlocked));
  }
  return result;
}

Napi::Value _isUsingJemalloc(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), mallctl != nullptr);
}

Napi::Value _isUsingX64V2(const Napi::CallbackInfo& info) {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  return Napi::Boolean::New(info.Env(), (ecx & bit_SSE4_2) != 0);
}
