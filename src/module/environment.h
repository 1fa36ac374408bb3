#ifndef VOREL_MODULE_ENVIRONMENT_H
#define VOREL_MODULE_ENVIRONMENT_H

#include <atomic>
#include <memory>

#include <napi.h>

namespace vorel {

// Set once the environment (the main thread or a worker thread) that loaded
// the module tears down, as worker.terminate() does. Jobs it queued that
// have not started yet then skip their work: nobody is left to receive
// their results, and the teardown waits for every job it queued. Node runs
// cleanup hooks only once that wait is over, so the flag is also set by the
// first of the environment's jobs to complete during the teardown.
using ClosingFlag = std::shared_ptr<std::atomic<bool>>;

// Registers the environment's teardown hook; once per environment, at load.
void WatchEnvironment(Napi::Env env);
// The flag of `env` (a fresh, never-set one for an environment not watched).
ClosingFlag EnvironmentClosing(Napi::Env env);

}  // namespace vorel

#endif
