/*
 * Keeps one shared closing flag per environment under a mutex: WatchEnvironment adds it,
 * EnvironmentClosing hands out copies, and OnTeardown sets it and drops the entry.
 */
#include "module/environment.h"

#include <map>
#include <mutex>

namespace vorel {

namespace {

std::mutex flagsMutex;
std::map<napi_env, ClosingFlag>& Flags() {
  static auto* flags = new std::map<napi_env, ClosingFlag>();
  return *flags;
}

void OnTeardown(void* data) {
  auto* env = static_cast<napi_env>(data);
  std::lock_guard<std::mutex> lock(flagsMutex);
  auto it = Flags().find(env);
  if (it != Flags().end()) {
    // Jobs hold their own shared_ptr, so they still read true after the entry is erased.
    it->second->store(true);
    Flags().erase(it);
  }
}

}  // namespace

void WatchEnvironment(Napi::Env env) {
  {
    std::lock_guard<std::mutex> lock(flagsMutex);
    Flags()[env] = std::make_shared<std::atomic<bool>>(false);
  }
  napi_add_env_cleanup_hook(env, OnTeardown, static_cast<napi_env>(env));
}

ClosingFlag EnvironmentClosing(Napi::Env env) {
  std::lock_guard<std::mutex> lock(flagsMutex);
  auto it = Flags().find(env);
  return it != Flags().end() ? it->second : std::make_shared<std::atomic<bool>>(false);
}

}  // namespace vorel
