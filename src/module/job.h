#ifndef VOREL_MODULE_JOB_H
#define VOREL_MODULE_JOB_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "input/descriptor.h"
#include "input/types.h"

namespace vorel {

// What every job record has.
struct JobRecord {
  std::unique_ptr<InputDescriptor> input;
  std::string errorMessage;  // non-empty: the job failed
  bool warningsAsError = false;
};

// Records the text of a failure, by one rule for every job: the exception's
// message, or, where it has none, what the input's failOn setting implies.
void SetJobError(JobRecord& job, std::exception const& error);

// The frame shared by the asynchronous jobs:
// - the entry (JavaScript thread) fills the record, then calls Start();
// - Execute (worker pool) runs Run(), which reads and writes only the record
//   and libvips, and turns any exception into the record's error text;
// - OnOK (JavaScript thread) hands queued libvips warnings to "debuglog",
//   then calls the callback with an Error or with null and Results().
template <typename Record>
class JobWorker : public Napi::AsyncWorker {
 public:
  JobWorker(Napi::Function callback, std::unique_ptr<Record> job, Napi::Function debuglog)
      : Napi::AsyncWorker(callback), job(std::move(job)), debuglog(Napi::Persistent(debuglog)) {}

  // Keeps `options`, and the buffers its inputs point into, alive until the
  // worker is destroyed; then queues the job. Returns the queue length.
  int32_t Start(Napi::Object options) {
    Receiver().Set("options", options);
    Queue();
    return Queued();
  }

 protected:
  // Worker pool: the job's work. Throws to fail.
  virtual void Run() = 0;
  // JavaScript thread: the values passed to the callback after null.
  virtual std::vector<napi_value> Results(Napi::Env env) = 0;
  // Hooks around the shared steps. Completed() runs once the callback has
  // returned or thrown; Notify() only when it returned.
  virtual int32_t Queued();
  virtual void Started();
  virtual void Completed() {}
  virtual void Notify(Napi::Object /*receiver*/) {}

  std::unique_ptr<Record> job;

 private:
  void Execute() final;
  void OnOK() final;

  Napi::FunctionReference debuglog;
};

// Passes every queued warning to `debuglog`, or appends it to the error text
// when a warning was what failed the job.
void DrainWarnings(JobRecord& job, Napi::FunctionReference& debuglog, Napi::Object receiver);
// Counts a queued job (returning the new queue length) and a started job;
// frees libvips's per-thread state at the end of an execute step.
int32_t CountQueued();
void CountStarted();
void EndExecute();

template <typename Record>
int32_t JobWorker<Record>::Queued() {
  return CountQueued();
}

template <typename Record>
void JobWorker<Record>::Started() {
  CountStarted();
}

template <typename Record>
void JobWorker<Record>::Execute() {
  Started();
  try {
    Run();
  } catch (std::exception const& error) {
    SetJobError(*job, error);
  }
  EndExecute();
}

template <typename Record>
void JobWorker<Record>::OnOK() {
  Napi::Env env = Env();
  Napi::Object receiver = Receiver().Value();
  try {
    DrainWarnings(*job, debuglog, receiver);
    if (!job->errorMessage.empty()) {
      Callback().MakeCallback(receiver, {Napi::Error::New(env, TrimEnd(job->errorMessage)).Value()});
    } else {
      std::vector<napi_value> arguments = Results(env);
      arguments.insert(arguments.begin(), env.Null());
      Callback().MakeCallback(receiver, arguments);
    }
  } catch (...) {
    // A JavaScript function threw: still release the job and its counts.
    job.reset();
    Completed();
    throw;
  }
  job.reset();
  Completed();
  Notify(receiver);
}

}  // namespace vorel

#endif
