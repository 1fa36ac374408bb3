#ifndef VOREL_MODULE_ERRORS_H
#define VOREL_MODULE_ERRORS_H

#include <stdexcept>
#include <string>

namespace vorel {

// What kind of failure ended a job. A job's Error carries the name of its
// kind as "code", one of the table of lib/errors.js.
enum class ErrorCode {
  Processing,        // anything not listed below
  InputNotFound,     // the input file does not exist
  UnsupportedInput,  // no loader recognises the input
  CorruptInput,      // a recognised input fails to decode (truncation, failOn)
  InputLimit,        // the input is over its pixel or channel limit
  OutputLimit,       // the result would be over the output limit
  MemoryLimit,       // the job cannot fit in the memory budget
  DecoderFailed,     // an isolated decoder crashed or hit its caps
  UnwritableOutput,  // the output cannot be written
  Timeout,           // the job's time limit passed
  Abort,             // the caller gave the job up
};

// The "code" of `code`, e.g. "ERR_CORRUPT_INPUT".
char const* ErrorCodeName(ErrorCode code);

// A failure whose kind is known where it is raised: throw it from any step
// of a job and the job's Error carries `code` and `what()`.
class JobError : public std::runtime_error {
 public:
  JobError(ErrorCode code, std::string const& message) : std::runtime_error(message), code(code) {}
  ErrorCode const code;
};

// Thrown by a job that opens an input its options leave to decoder
// processes (isolate/placement.h), before anything but the loader's sniff
// has read it: the caller runs the job there instead.
class DecodeElsewhere : public JobError {
 public:
  DecodeElsewhere() : JobError(ErrorCode::Processing, "The input is decoded in a decoder process") {}
};

}  // namespace vorel

#endif
