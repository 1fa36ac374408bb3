'use strict';

// Cancelling jobs with an AbortSignal. A job carries an abort flag, one
// Int32Array element over shared memory that the signal sets: the native
// side reads it when the job leaves the queue (an aborted job reads
// nothing) and every few milliseconds while it runs, stopping it as the
// time limit does. The promise settles when the native job has ended, so
// the counters are balanced by then, and rejects with an AbortError
// whatever the job's own outcome once the signal has fired.

const v = require('./validate');
const { withCode } = require('./errors');

class AbortError extends Error {
  constructor(message = 'The operation was aborted', options = undefined) {
    super(message, options);
    this.name = 'AbortError';
    withCode(this, 'ABORT_ERR');
  }
}

function isSignal(value) {
  return value instanceof AbortSignal
    || (value !== null && typeof value === 'object' && typeof value.aborted === 'boolean'
      && typeof value.addEventListener === 'function' && typeof value.removeEventListener === 'function');
}

const signalCheck = (value, name) => (isSignal(value) ? value : v.fail(TypeError, name, 'an AbortSignal', value));

// The options every job function takes after its own: { signal }.
const callOptions = v.object({ signal: signalCheck });

const aborted = (signal) => new AbortError(undefined, { cause: signal.reason });

// Runs `start(flag)`, which queues a native job with abort flag `flag`
// (undefined without a signal) and returns its promise.
async function abortable(signal, start) {
  if (signal === undefined) {
    return start(undefined);
  }
  if (signal.aborted) {
    throw aborted(signal);
  }
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const onAbort = () => Atomics.store(flag, 0, 1);
  signal.addEventListener('abort', onAbort, { once: true });
  let result;
  try {
    result = await start(flag);
  } catch (error) {
    if (signal.aborted) {
      throw aborted(signal);
    }
    throw error;
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
  if (signal.aborted) {
    throw aborted(signal);
  }
  return result;
}

module.exports = { AbortError, abortable, callOptions, aborted };
