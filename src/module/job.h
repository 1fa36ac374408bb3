#ifndef VOREL_MODULE_JOB_H
#define VOREL_MODULE_JOB_H

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>

#include "module/abort.h"
#include "module/attribution.h"
#include "module/environment.h"
#include "module/errors.h"
#include "module/held_jobs.h"
#include "utilities/memory.h"

namespace vorel {

// The input subsystem describes each input (input/descriptor.h); the frame
// only owns the main one and asks it what its error rules need.
struct InputDescriptor;
struct InputFacts {
  bool failOnWarning = false;  // a warning fails the job
  std::string file;            // the file it reads, or empty for memory
};
InputFacts FactsOf(InputDescriptor const& input);

// What every job record has.
struct JobRecord {
  std::unique_ptr<InputDescriptor> input;
  std::string errorMessage;  // non-empty: the job failed
  ErrorCode errorCode = ErrorCode::Processing;  // the Error's "code" when it failed
  bool warningsAsError = false;
  // The caller's abort flag: non-zero once the caller gave up on the job.
  // Null when the caller cannot abort it.
  int32_t* abortFlag = nullptr;
  // The libvips errors and warnings of this job alone.
  std::shared_ptr<JobLog> log = std::make_shared<JobLog>();
  // What the job holds of the memory budget: given back as soon as its work
  // ends, before the caller hears of it and starts the next job.
  MemoryClaim memory;
  // The job met an input it leaves to decoder processes (isolate/placement.h).
  bool decodeElsewhere = false;

  // Fails the job with `message` and `code`, from any step that runs on the
  // worker pool (throwing JobError from the step does the same).
  void Fail(ErrorCode code, std::string const& message);
};

// Records the text and kind of a failure, by one rule for every job: the
// message `what`, or, where it is empty, what the input's failOn setting
// implies or the module's own message for `code`.
void SetJobError(JobRecord& job, std::string const& what, ErrorCode code);
// The same for a libvips failure: the text libvips recorded for this job
// alone; the input is corrupt when computing it failed.
void SetLibvipsError(JobRecord& job);

// The Error a failed job calls back with: its trimmed text and its "code".
Napi::Error JobErrorValue(Napi::Env env, JobRecord const& job);

// Reads the optional "abort" attribute of a job's options: an Int32Array,
// usually over a SharedArrayBuffer, whose first element the caller sets to
// abort the job. The options object, kept alive by the worker, keeps its
// memory alive.
void ReadAbortFlag(Napi::Object options, JobRecord& job);

// Whether the environment of `object` can still run JavaScript: not when its
// worker thread is being terminated.
bool CanRunJavaScript(Napi::Object object);

// Passes the job's own warnings to `debuglog`, or appends them to the error
// text when a warning was what failed the job.
void DrainWarnings(JobRecord& job, Napi::FunctionReference& debuglog, Napi::Object receiver);
// Counts a queued job (returning the new queue length); counts a job that
// starts running, and one that ends, in counterProcess too when `process`;
// frees libvips's per-thread state at the end of an execute step.
int32_t CountQueued();
void CountUnqueued();
void CountStarted(bool process);
void CountEnded(bool process);
void EndExecute();

// The frame shared by the asynchronous jobs:
// - the entry (JavaScript thread) fills the record, then calls Start();
// - Execute (worker pool) runs Run(), which reads and writes only the record
//   and libvips, and turns any exception into the record's error text;
// - OnOK (JavaScript thread) hands the job's libvips warnings to "debuglog",
//   then calls the callback with an Error or with null and Results().
// The counters follow the job whichever way it ends: completed, cancelled
// before it started, or abandoned by an environment that went away.
template <typename Record>
class JobWorker : public Napi::AsyncWorker {
 public:
  // `countsAsProcess`: the job is counted in counterProcess while it runs.
  JobWorker(Napi::Function callback, std::unique_ptr<Record> job, Napi::Function debuglog, bool countsAsProcess = false)
      : Napi::AsyncWorker(callback),
        job(std::move(job)),
        debuglog(Napi::Persistent(debuglog)),
        countsAsProcess(countsAsProcess),
        closing(EnvironmentClosing(callback.Env())) {}
  ~JobWorker() override;

  // Keeps `options`, and the buffers its inputs point into, alive until the
  // worker is destroyed; then queues the job. Returns the queue length.
  int32_t Start(Napi::Object options) {
    Receiver().Set("options", options);
    Queue();
    return CountQueued();
  }
  // The same, but the job waits to be queued with the others its environment
  // holds (module/held_jobs.h).
  int32_t Hold(Napi::Object options) {
    Receiver().Set("options", options);
    HoldJob(Env(), this);
    return CountQueued();
  }

 protected:
  // Worker pool: the job's work. Throws to fail.
  virtual void Run() = 0;
  // JavaScript thread: the values passed to the callback after null.
  virtual std::vector<napi_value> Results(Napi::Env env) = 0;
  // Once the callback has returned and the job is released.
  virtual void Notify(Napi::Object /*receiver*/) {}

  std::unique_ptr<Record> job;

 private:
  void Execute() final;
  void OnOK() final;
  // Releases the job and ends its count; once only.
  void Finish();

  Napi::FunctionReference debuglog;
  bool const countsAsProcess;
  ClosingFlag const closing;
  bool executed = false;
  bool finished = false;
};

template <typename Record>
JobWorker<Record>::~JobWorker() {
  if (!executed) {
    // Cancelled before it ran.
    CountUnqueued();
  } else {
    Finish();
  }
}

template <typename Record>
void JobWorker<Record>::Finish() {
  if (finished) {
    return;
  }
  finished = true;
  job.reset();
  CountEnded(countsAsProcess);
}

template <typename Record>
void JobWorker<Record>::Execute() {
  executed = true;
  CountStarted(countsAsProcess);
  {
    // Everything libvips records or logs for the job, on this thread or on
    // the threads that compute for it, goes to the job's own log.
    JobScope scope(job->log.get());
    try {
      if (closing->load()) {
        throw JobError(ErrorCode::Abort, "The environment that queued the job has ended");
      }
      // A job aborted while it waited in the queue reads nothing.
      if (Aborted(job->abortFlag)) {
        throw JobError(ErrorCode::Abort, "aborted before it started");
      }
      Run();
    } catch (DecodeElsewhere const& error) {
      job->decodeElsewhere = true;
      SetJobError(*job, error.what(), error.code);
    } catch (JobError const& error) {
      SetJobError(*job, error.what(), error.code);
    } catch (vips::VError const&) {
      SetLibvipsError(*job);
    } catch (std::exception const& error) {
      SetJobError(*job, error.what(), ErrorCode::Processing);
    }
  }
  job->memory.Release();
  EndExecute();
}

template <typename Record>
void JobWorker<Record>::OnOK() {
  Napi::Env env = Env();
  Napi::Object receiver = Receiver().Value();
  try {
    // An environment that is going away cannot be called back: nobody is left
    // to tell.
    if (!CanRunJavaScript(receiver)) {
      // The first job to complete in a teardown tells the jobs still queued
      // to skip their work: the teardown waits for every one of them.
      closing->store(true);
      Finish();
      return;
    }
    DrainWarnings(*job, debuglog, receiver);
    if (!job->errorMessage.empty()) {
      Callback().MakeCallback(receiver, {JobErrorValue(env, *job).Value()});
    } else {
      std::vector<napi_value> arguments = Results(env);
      arguments.insert(arguments.begin(), env.Null());
      Callback().MakeCallback(receiver, arguments);
    }
    Finish();
    Notify(receiver);
  } catch (...) {
    // A JavaScript function threw, or the environment began to go away
    // meanwhile: either way the job and its counts are released.
    Finish();
    if (!CanRunJavaScript(receiver)) {
      return;
    }
    throw;
  }
}

}  // namespace vorel

#endif
