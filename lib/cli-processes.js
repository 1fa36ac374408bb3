'use strict';

// `vorel convert --processes N`: a batch spread over worker processes.
//
// One process converting many images at once loses about a quarter of its
// throughput to locks that libvips and GLib take for every operation and
// every finished pipeline (the operation cache's, the one around
// minimising a pipeline, GObject's signal lock) and to page faults in one
// address space. Several processes, each with its share of the cores, do
// not contend. The command stays the one process the user sees: it hands
// out the files one at a time to the children that have room, and prints
// every outcome, the progress and the summary itself.
//
// A child is lib/cli-child.js run with an IPC channel. It converts what it
// is sent and exits when the channel closes: when the command is done, and
// also when the command dies, so no child outlives it.

const { fork } = require('node:child_process');
const path = require('node:path');

const { removeTemporariesOf } = require('./output-file');
// libvips's thread count for the whole machine, as in one process.
const { cores } = require('./threads');

// Below this many inputs a process each would cost more in start-up
// (loading Node and libvips, about 0.1 s) than the batch loses in one.
const INPUTS_PER_PROCESS = 64;
// With `auto`, a child gets this many cores: on 15 cores, a batch of 640
// photos took 1.3 s in 8 processes, the same in 15 (with twice the memory),
// 1.4 s in 5 and 1.8 s in one.
const CORES_PER_PROCESS = 2;
// With `auto`, each child's share of the memory budget is at least this
// (MB): a tight budget is a request for little memory, and every child
// holds some 100 MB of its own (Node and libvips) outside it.
const MEMORY_PER_PROCESS = 512;

// The processes `--processes` asks for: a number, or `auto` (also the
// default), which is one process for a small batch or a small budget
// (`memory`, MB).
function processCount(value, tasks, memory) {
  if (value === undefined || value === 'auto') {
    const byCores = Math.max(1, Math.round(cores / CORES_PER_PROCESS));
    return Math.max(1, Math.min(byCores, Math.floor(tasks / INPUTS_PER_PROCESS), Math.floor(memory / MEMORY_PER_PROCESS)));
  }
  return Math.min(value, tasks);
}

// Converts `tasks` in `count` children. `settings`: the parsed options
// (`values`), the images in flight in all (`jobs`, or undefined for the
// default) and the memory budget of each child in MB. `report(task,
// outcome)` gets { info } or { error: { message, code } } for each task, in
// the order they finish. Resolves when every task is reported; `stop(signal)`
// sends `signal` to every child.
function convertInProcesses(tasks, count, settings, report) {
  const threads = Math.max(1, Math.round(cores / count));
  // Twice as many images as threads: one waits in each child for every one
  // converting, so a core never idles while the next file comes over the
  // channel (1.16 s instead of 1.28 s for 640 photos in 8 processes).
  const perChild = settings.jobs === undefined ? 2 * threads : Math.max(1, Math.ceil(settings.jobs / count));
  // A pool as large as the images in flight gives each image one libvips
  // thread, as a whole machine's pool does in one process. (This process's
  // own pool size is no guide: vorel has set it for the whole machine.)
  const env = { ...process.env, VIPS_CONCURRENCY: String(threads), UV_THREADPOOL_SIZE: String(perChild) };
  const children = new Set();
  let next = 0;
  let reported = 0;
  let resolve;
  const finished = new Promise((r) => {
    resolve = r;
  });

  const settle = (task, outcome) => {
    reported++;
    report(task, outcome);
    if (reported === tasks.length) {
      resolve();
    }
  };

  // Keeps a child at its share of images in flight; closes its channel once
  // nothing is left for it, which lets it exit.
  const feed = (child) => {
    while (child.inFlight.size < perChild && next < tasks.length) {
      const index = next++;
      child.inFlight.add(index);
      child.send({ index, task: tasks[index] });
    }
    if (child.inFlight.size === 0 && child.connected) {
      child.disconnect();
    }
  };

  const start = () => {
    const child = fork(path.join(__dirname, 'cli-child.js'), [], {
      env,
      stdio: ['ignore', 'ignore', 'inherit', 'ipc'],
      serialization: 'advanced',
    });
    child.inFlight = new Set();
    child.done = 0;
    children.add(child);
    child.send({ settings: { values: settings.values, memory: settings.memory } });
    child.on('message', ({ index, info, error }) => {
      child.inFlight.delete(index);
      child.done++;
      settle(tasks[index], error ? { error } : { info });
      feed(child);
    });
    // A child that dies (a crash, a kill, memory exhausted) fails only the
    // images it held; a fresh one takes over the rest, unless the child
    // died before converting anything, which a fresh one would repeat.
    child.on('exit', (code, signal) => {
      children.delete(child);
      const why = signal ? `signal ${signal}` : `exit status ${code}`;
      for (const index of child.inFlight) {
        removeTemporariesOf(tasks[index].file);
        settle(tasks[index], {
          error: { message: `The worker process converting it ended (${why})`, code: 'ERR_PROCESSING' },
        });
      }
      child.inFlight.clear();
      if (next < tasks.length) {
        if (child.done > 0 || children.size > 0) {
          feed(start());
        } else {
          while (next < tasks.length) {
            settle(tasks[next++], {
              error: { message: `The worker process ended before converting anything (${why})`, code: 'ERR_PROCESSING' },
            });
          }
        }
      }
    });
    child.on('error', () => {
      // A send to a child that has just died: its exit settles its images.
    });
    return child;
  };

  for (let i = 0; i < count; i++) {
    feed(start());
  }
  const stop = (signal) => {
    for (const child of children) {
      child.kill(signal);
    }
  };
  const exited = () =>
    Promise.all([...children].map((child) => new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)))));
  return { finished: finished.then(exited), stop };
}

module.exports = { convertInProcesses, processCount };
