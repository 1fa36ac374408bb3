#ifndef VOREL_MODULE_HELD_JOBS_H
#define VOREL_MODULE_HELD_JOBS_H

#include <napi.h>

namespace vorel {

// Jobs made (options read, bytes taken, counted as queued) but handed to the
// worker pool later, all at once, by _queueHeld(). A job takes its libvips
// thread count when it starts; jobs called one after another in one turn of
// the event loop that started at once would each see only those called
// before it, and the first of a burst would start many threads that the
// burst leaves idle (lib/held-jobs.js). Held per environment: a held job
// whose environment tears down is deleted without running.
void HoldJob(Napi::Env env, Napi::AsyncWorker* worker);

}  // namespace vorel

// _queueHeld(): queues the jobs this environment holds, in the order held.
Napi::Value _queueHeld(const Napi::CallbackInfo& info);

#endif
