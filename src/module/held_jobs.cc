#include "module/held_jobs.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

std::mutex heldMutex;
std::map<napi_env, std::vector<Napi::AsyncWorker*>>& Held() {
  static auto* held = new std::map<napi_env, std::vector<Napi::AsyncWorker*>>();
  return *held;
}

// The held jobs of `env`, no longer held.
std::vector<Napi::AsyncWorker*> TakeHeld(napi_env env) {
  std::vector<Napi::AsyncWorker*> workers;
  std::lock_guard<std::mutex> lock(heldMutex);
  auto it = Held().find(env);
  if (it != Held().end()) {
    workers.swap(it->second);
  }
  return workers;
}

// The environment is going away with jobs still held: nobody is left to hear
// of them, and deleting them undoes their count in the queue.
void DropHeld(void* data) {
  auto* env = static_cast<napi_env>(data);
  for (Napi::AsyncWorker* worker : TakeHeld(env)) {
    delete worker;
  }
  std::lock_guard<std::mutex> lock(heldMutex);
  Held().erase(env);
}

}  // namespace

namespace vorel {

void HoldJob(Napi::Env env, Napi::AsyncWorker* worker) {
  std::lock_guard<std::mutex> lock(heldMutex);
  auto [it, added] = Held().try_emplace(env);
  if (added) {
    napi_add_env_cleanup_hook(env, DropHeld, static_cast<napi_env>(env));
  }
  it->second.push_back(worker);
}

}  // namespace vorel

Napi::Value _queueHeld(const Napi::CallbackInfo& info) {
  for (Napi::AsyncWorker* worker : TakeHeld(info.Env())) {
    worker->Queue();
  }
  return info.Env().Undefined();
}
