'use strict';

// The stable `code` every rejection carries, so a server can map a failure
// to a response without reading its message, with the HTTP status such a
// server would send. The native side sets the code of the step that failed;
// the JavaScript layer sets it for what it refuses itself.

const codes = Object.freeze({
  ERR_INVALID_OPTION: 400, // a wrong type, name or value in the options
  ERR_INPUT_NOT_FOUND: 404, // the named input file does not exist
  ERR_UNSUPPORTED_INPUT: 415, // no enabled loader recognises the bytes
  ERR_CORRUPT_INPUT: 422, // a loader recognised the input but could not decode it
  ERR_INPUT_LIMIT: 413, // the input is over a pixel, channel or byte limit
  ERR_OUTPUT_LIMIT: 422, // the options ask for an image over the output limit
  ERR_MEMORY_LIMIT: 503, // the job cannot fit in the memory budget
  ERR_DECODER_FAILED: 422, // an isolated decoder crashed or hit its caps
  ERR_UNWRITABLE_OUTPUT: 500, // the output could not be written
  ERR_TIMEOUT: 503, // the job's time limit passed
  ABORT_ERR: 499, // the caller's AbortSignal fired
  ERR_PROCESSING: 500, // any other failure while processing
});

// Gives `error` the code `code` (one of the above) and returns it.
function withCode(error, code) {
  if (!Object.hasOwn(codes, code)) {
    throw new Error(`Unknown error code ${code}`);
  }
  Object.defineProperty(error, 'code', { value: code, enumerable: true, writable: true, configurable: true });
  return error;
}

module.exports = { codes, withCode };
