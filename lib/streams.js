'use strict';

// Inputs that arrive over time (a Node Readable, a web ReadableStream, a
// Blob or any async iterable of bytes) are gathered into one buffer under a
// size cap before anything is decoded, and stream() gives a Duplex that
// reads encoded bytes and writes the encoded result, for
// stream.pipeline(request, vorel.stream(work), response).

const { Duplex } = require('node:stream');

const v = require('./validate');
const { withCode } = require('./errors');
const { aborted } = require('./abort');

// The cap on the bytes gathered from a stream when read.maxBytes is not
// given: far above any image a web form uploads, far below what a process
// can hold many of at once.
const DEFAULT_MAX_BYTES = 256 * 1024 * 1024;

const maxBytesCheck = v.integer(1, Number.MAX_SAFE_INTEGER);

function isStreamInput(input) {
  if (input === null || typeof input !== 'object' || ArrayBuffer.isView(input) || input instanceof ArrayBuffer) {
    return false;
  }
  return input instanceof Blob || typeof input[Symbol.asyncIterator] === 'function';
}

function overLimit(maxBytes) {
  return withCode(
    new RangeError(`Expected the input stream to hold at most ${maxBytes} bytes (read.maxBytes), got more`),
    'ERR_INPUT_LIMIT',
  );
}

function chunkBytes(chunk) {
  if (chunk instanceof Uint8Array) {
    return chunk;
  }
  if (chunk instanceof ArrayBuffer) {
    return new Uint8Array(chunk);
  }
  if (ArrayBuffer.isView(chunk)) {
    return new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  }
  throw withCode(
    new TypeError(`Expected the input stream to yield bytes, got ${chunk === null ? 'null' : typeof chunk}`),
    'ERR_INVALID_OPTION',
  );
}

// The bytes of a stream input, or a rejection: ERR_INPUT_LIMIT once more
// than `maxBytes` arrived (the stream is then closed and nothing is
// decoded), an AbortError once `signal` fired.
async function gather(input, maxBytes = DEFAULT_MAX_BYTES, signal = undefined) {
  if (signal?.aborted) {
    throw aborted(signal);
  }
  if (input instanceof Blob) {
    if (input.size > maxBytes) {
      throw overLimit(maxBytes);
    }
    return Buffer.from(await input.arrayBuffer());
  }
  const chunks = [];
  let total = 0;
  // Leaving the loop early closes the stream: a Node stream is destroyed,
  // a web stream cancelled.
  for await (const chunk of input) {
    if (signal?.aborted) {
      throw aborted(signal);
    }
    const bytes = chunkBytes(chunk);
    total += bytes.byteLength;
    if (total > maxBytes) {
      throw overLimit(maxBytes);
    }
    chunks.push(bytes);
  }
  return Buffer.concat(chunks, total);
}

// The bytes of stream input `input` read with `read` (its maxBytes, when
// it is an object that gives one).
function gatherInput(input, read, signal) {
  const given = read !== null && typeof read === 'object' && Object.hasOwn(read, 'maxBytes') ? read.maxBytes : undefined;
  const maxBytes = given === undefined ? DEFAULT_MAX_BYTES : maxBytesCheck(given, 'read.maxBytes');
  return gather(input, maxBytes, signal);
}

// A Duplex whose writable side takes the encoded input and whose readable
// side gives the encoded output of `run(bytes, signal)`, which resolves to
// { data, info }; 'info' is emitted before the data. Destroying the Duplex
// (as stream.pipeline does when the response closes) aborts the job.
function duplex(run, maxBytes, signal) {
  const controller = new AbortController();
  const combined = signal ? AbortSignal.any([signal, controller.signal]) : controller.signal;
  const chunks = [];
  let total = 0;
  const result = new Duplex({
    write(chunk, encoding, callback) {
      const bytes = typeof chunk === 'string' ? Buffer.from(chunk, encoding) : chunk;
      total += bytes.length;
      if (total > maxBytes) {
        callback(overLimit(maxBytes));
        return;
      }
      chunks.push(bytes);
      callback();
    },
    final(callback) {
      const input = Buffer.concat(chunks, total);
      chunks.length = 0;
      run(input, combined).then(({ data, info }) => {
        result.emit('info', info);
        result.push(data);
        result.push(null);
        callback();
      }, callback);
    },
    read() {},
    destroy(error, callback) {
      controller.abort(error ?? undefined);
      callback(error);
    },
  });
  return result;
}

module.exports = { DEFAULT_MAX_BYTES, maxBytesCheck, isStreamInput, gather, gatherInput, duplex };
