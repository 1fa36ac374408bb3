#include "module/job.h"

#include <vips/vips8>

#include "module/counters.h"
#include "module/options.h"
#include "module/text.h"
#include "module/warnings.h"

namespace vorel {

void JobRecord::Fail(ErrorCode code, std::string const& message) {
  errorMessage += message;
  errorCode = code;
}

namespace {

// Said where libvips recorded nothing for the job that it could be sure of.
std::string OwnMessage(JobRecord const& job, ErrorCode code) {
  switch (code) {
    case ErrorCode::CorruptInput:
      if (job.input != nullptr && !FactsOf(*job.input).file.empty()) {
        return "Input file could not be decoded: " + FactsOf(*job.input).file;
      }
      return "Input buffer could not be decoded";
    default:
      return "Unknown error";
  }
}

}  // namespace

void SetJobError(JobRecord& job, std::string const& what, ErrorCode code) {
  if (!what.empty()) {
    job.Fail(code, what);
  } else if (job.input != nullptr && FactsOf(*job.input).failOnWarning && job.log->HasWarnings()) {
    job.Fail(ErrorCode::CorruptInput, "Warning treated as error due to failOn setting");
    job.warningsAsError = true;
  } else {
    job.Fail(code, OwnMessage(job, code));
  }
}

void SetLibvipsError(JobRecord& job) {
  SetJobError(job, job.log->Errors(), job.log->inputFailed ? ErrorCode::CorruptInput : ErrorCode::Processing);
}

Napi::Error JobErrorValue(Napi::Env env, JobRecord const& job) {
  Napi::Error error = Napi::Error::New(env, TrimEnd(job.errorMessage));
  error.Set("code", ErrorCodeName(job.errorCode));
  // A job sent back to wait for room in the memory budget, or to run in a
  // decoder process: what it needs, and its copies of the bytes given.
  if (job.decodeElsewhere) {
    error.Set("decodeElsewhere", true);
  }
  if (job.memory.needed > 0) {
    error.Set("memoryNeeded", static_cast<double>(job.memory.needed));
  }
  if (job.memory.needed > 0 || job.decodeElsewhere) {
    Napi::Array bytes = Napi::Array::New(env, job.memory.inputBytes.size());
    for (size_t i = 0; i < job.memory.inputBytes.size(); i++) {
      auto const [data, length] = job.memory.inputBytes[i];
      if (data != nullptr) {
        bytes.Set(i, Napi::Buffer<char>::Copy(env, data, length));
      }
    }
    error.Set("memoryInputs", bytes);
  }
  return error;
}

void ReadAbortFlag(Napi::Object options, JobRecord& job) {
  if (!HasAttr(options, "abort")) {
    return;
  }
  Napi::Value value = OwnAttr(options, "abort");
  if (!value.IsTypedArray() || value.As<Napi::TypedArray>().TypedArrayType() != napi_int32_array ||
      value.As<Napi::TypedArray>().ElementLength() < 1) {
    throw Napi::TypeError::New(options.Env(), "Expected abort to be an Int32Array");
  }
  job.abortFlag = value.As<Napi::Int32Array>().Data();
}

bool CanRunJavaScript(Napi::Object object) {
  // Property access may run JavaScript, so it is refused once the
  // environment cannot; the receiver's own data property runs none.
  bool has = false;
  return napi_has_named_property(object.Env(), object, "options", &has) != napi_cannot_run_js;
}

void DrainWarnings(JobRecord& job, Napi::FunctionReference& debuglog, Napi::Object receiver) {
  for (std::string const& warning : job.log->TakeWarnings()) {
    if (job.warningsAsError) {
      job.errorMessage += "\n" + warning;
    } else {
      debuglog.MakeCallback(receiver, {Napi::String::New(receiver.Env(), warning)});
    }
  }
}

int32_t CountQueued() {
  return ++counterQueue;
}

void CountUnqueued() {
  counterQueue--;
}

void CountStarted(bool process) {
  counterQueue--;
  if (process) {
    counterProcess++;
  }
}

void CountEnded(bool process) {
  if (process) {
    counterProcess--;
  }
}

void EndExecute() {
  vips_error_clear();
  vips_thread_shutdown();
}

}  // namespace vorel
