'use strict';

// Ending a command early: on a signal, when the reader of its output goes
// away (`vorel convert --json | head`), or for a worker process whose
// command is gone. The jobs in flight are aborted and the command waits for
// them to end before it exits: a job removes its own temporary file when it
// fails, and one still running could otherwise create its file after the
// clean-up, so that it stayed behind. A second signal, or jobs that do not
// end in time, exit at once after removing what is there.

const { removeTemporaries } = require('./output-file');

// How long aborted jobs get to end (they are stopped within some 10 ms; a
// few encoders only between steps).
const GRACE = 5000;

const controller = new AbortController();
const pending = new Set();
const stoppers = new Set();

// `promise` is work that must end before the command exits.
function track(promise) {
  pending.add(promise);
  const forget = () => pending.delete(promise);
  promise.then(forget, forget);
  return promise;
}

// `stop(signal)` ends other tracked work, such as worker processes, when the
// command shuts down; the function returned takes it back.
function onStop(stop) {
  stoppers.add(stop);
  return () => stoppers.delete(stop);
}

// Aborts the jobs in flight, has the other work stopped with `signal`, waits
// for the tracked work to end, removes any temporary file left and calls
// `exit`. Later calls exit at once.
function shutdown(signal, exit) {
  if (controller.signal.aborted) {
    removeTemporaries();
    exit();
    return;
  }
  controller.abort();
  for (const stop of stoppers) {
    stop(signal);
  }
  const grace = new Promise((resolve) => setTimeout(resolve, GRACE).unref());
  Promise.race([Promise.allSettled([...pending]), grace]).then(() => {
    removeTemporaries();
    exit();
  });
}

// Shuts down on SIGINT, SIGTERM and SIGHUP, then dies of the signal as the
// default action would, so the caller sees it.
function onSignals() {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    process.on(signal, () =>
      shutdown(signal, () => {
        process.removeAllListeners(signal);
        process.kill(process.pid, signal);
      }),
    );
  }
}

// A reader that goes away ends the command as it ends other tools, with
// SIGPIPE's exit status; any other failure to write the output is reported.
// Writes after that go nowhere.
function watchOutput() {
  process.stdout.on('error', (error) => {
    if (controller.signal.aborted) {
      return;
    }
    if (error.code !== 'EPIPE') {
      process.stderr.write(`vorel: cannot write to standard output: ${error.message}\n`);
    }
    shutdown('SIGTERM', () => process.exit(error.code === 'EPIPE' ? 141 : 1));
  });
}

const stopping = () => controller.signal.aborted;
const busy = () => pending.size > 0;

module.exports = { signal: controller.signal, stopping, busy, track, onStop, shutdown, onSignals, watchOutput };
