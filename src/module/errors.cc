/*
 * Maps each ErrorCode to the string JavaScript sees as the Error's code.
 */
#include "module/errors.h"

namespace vorel {

char const* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::InputNotFound:
      return "ERR_INPUT_NOT_FOUND";
    case ErrorCode::UnsupportedInput:
      return "ERR_UNSUPPORTED_INPUT";
    case ErrorCode::CorruptInput:
      return "ERR_CORRUPT_INPUT";
    case ErrorCode::InputLimit:
      return "ERR_INPUT_LIMIT";
    case ErrorCode::OutputLimit:
      return "ERR_OUTPUT_LIMIT";
    case ErrorCode::MemoryLimit:
      return "ERR_MEMORY_LIMIT";
    case ErrorCode::DecoderFailed:
      return "ERR_DECODER_FAILED";
    case ErrorCode::UnwritableOutput:
      return "ERR_UNWRITABLE_OUTPUT";
    case ErrorCode::Timeout:
      return "ERR_TIMEOUT";
    case ErrorCode::Abort:
      return "ABORT_ERR";
    // Leaves the switch for the fallback return. With no default label, the compiler can warn when
    // a new enumerator has no case.
    case ErrorCode::Processing:
      break;
  }
  return "ERR_PROCESSING";
}

}  // namespace vorel
