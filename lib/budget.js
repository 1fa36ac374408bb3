'use strict';

// The memory budget. Before a job decodes anything its working set is
// estimated from the headers of its inputs and the work asked; the job runs
// once that estimate fits in what the running jobs leave of the budget, and
// waits in line otherwise. A job whose estimate alone is over the budget
// fails at once with ERR_MEMORY_LIMIT. The estimate and the bytes reserved
// are the add-on's (src/pipeline/memory_estimate.cc, src/utilities/memory.cc),
// so every JavaScript environment of the process (worker threads included)
// shares one budget.
//
// When the last job of this environment ends, freed memory is handed back
// to the system after a short pause (only once per burst, off the path of
// the jobs themselves).

const fs = require('node:fs');
const os = require('node:os');

const native = require('./native');
const isolate = require('./isolate');
const { threadsFor } = require('./threads');
const { withCode } = require('./errors');
const { aborted } = require('./abort');
const { jobInputs } = require('./input');

// Half of what the process may use: the machine's memory, or the limit of
// its control group where one is set.
function machineLimit() {
  let limit = os.totalmem();
  for (const file of ['/sys/fs/cgroup/memory.max', '/sys/fs/cgroup/memory/memory.limit_in_bytes']) {
    try {
      const value = Number(fs.readFileSync(file, 'utf8').trim());
      if (Number.isFinite(value) && value > 0) {
        limit = Math.min(limit, value);
      }
    } catch {
      // No such control group.
    }
  }
  return Math.floor(limit / 2);
}

// The first environment to load sets the default; the others share it.
if (native._memoryLimit() === 0) {
  native._memoryLimit(machineLimit());
}

// The budget in bytes; `bytes` sets it first.
function budget(bytes) {
  if (bytes !== undefined) {
    native._memoryLimit(bytes);
    wake();
  }
  return native._memoryLimit();
}

// The estimated peak bytes of a job, from the metadata() of its inputs
// (`headers`: { header, descriptor } of each input, the main input first,
// or every image of a join, then any others) and its native options `o`.
// `threads`: libvips's threads on the job (a lone job gets every core).
// The estimator is the add-on's: a job that reads its inputs in this
// process runs it on the headers it opens anyway.
function estimatePipeline(headers, o, threads = threadsFor(1)) {
  return native._memoryEstimate('pipeline', headers.map((h) => h.header), o, threads);
}

function estimateStats(headers, o, threads = threadsFor(1)) {
  return native._memoryEstimate('stats', headers.map((h) => h.header), o, threads);
}

// Every input descriptor of native pipeline options `o`, main first.
function descriptorsOf(o) {
  const inputs = jobInputs(o);
  // A join's input holds only its settings: the joined images are read.
  return o.join ? inputs.slice(1) : inputs;
}

// The header of one input, or undefined when it cannot be read: the job
// itself then fails with its own error.
// It is read where metadata() would read it: in a decoder process for the
// formats isolated there.
function header(descriptor) {
  const options = { __proto__: null, input: descriptor, debuglog: () => {} };
  const read = isolate.wanted(options) ? isolate.runner('metadata') : native.metadata;
  return new Promise((resolve) => {
    read(options, (error, result) => resolve(error ? undefined : result));
  });
}

// Jobs waiting for room, in the order they were called.
const waiting = [];
let calls = 0;
let running = 0;
let retry;
let trim;

// Reserves `bytes` when they fit and no job waits ahead of this one.
function tryReserve(bytes) {
  return native._memoryReserve(bytes);
}

// Starts the waiting jobs that fit now, first come first served. Jobs of
// other environments release bytes this one is not told of, so while jobs
// wait with none of ours running, look again shortly.
function wake() {
  while (waiting.length > 0 && tryReserve(waiting[0].bytes)) {
    waiting.shift().resolve();
  }
  if (waiting.length > 0 && running === 0 && retry === undefined) {
    retry = setTimeout(() => {
      retry = undefined;
      wake();
    }, 10);
  }
}

function memoryError(bytes) {
  return withCode(new Error(native._memoryOverBudget(bytes)), 'ERR_MEMORY_LIMIT');
}

// Once a burst is over, hand the memory its jobs freed back to the system.
// The pause keeps a steady stream of jobs from paying for it.
const TRIM_DELAY = 250;
// Under sustained load the line never empties, and the allocator's
// per-thread arenas keep every page a job freed in the middle of their
// heaps: RSS then creeps up job after job. A trim this often while busy
// holds it flat; refaulting the pages it gave back costs far less than a
// trim per job would.
const BUSY_TRIM_INTERVAL = 2000;
let lastTrim = 0;
let trimming = false;

function trimNow() {
  lastTrim = Date.now();
  trimming = true;
  native._memoryTrim(() => {
    trimming = false;
  });
}

function release(bytes) {
  native._memoryRelease(bytes);
  running--;
  wake();
  if (running === 0 && waiting.length === 0) {
    clearTimeout(trim);
    trim = setTimeout(trimNow, TRIM_DELAY);
    trim.unref();
  } else if (!trimming && Date.now() - lastTrim >= BUSY_TRIM_INTERVAL) {
    trimNow();
  }
}

function begin(bytes, options, start) {
  // A busy spell counts from its start: a burst shorter than the interval
  // is trimmed once, when it is over.
  if (running === 0 && waiting.length === 0) {
    lastTrim = Date.now();
  }
  running++;
  clearTimeout(trim);
  let promise;
  try {
    promise = start(options);
  } catch (error) {
    release(bytes);
    return Promise.reject(error);
  }
  return promise.finally(() => release(bytes));
}

// Starts the job now when it fits and none waits ahead of it; else it waits
// in line, leaving it if `signal` fires meanwhile. `call`: the job's place
// in the order of calls (its estimate may come back after a later one's).
function admitted(bytes, options, start, signal, call) {
  if (bytes > budget()) {
    return Promise.reject(memoryError(bytes));
  }
  if (signal?.aborted === true) {
    return Promise.reject(aborted(signal));
  }
  if (waiting.length === 0 && tryReserve(bytes)) {
    return begin(bytes, options, start);
  }
  return new Promise((resolve, reject) => {
    const entry = { bytes, call, resolve };
    if (signal !== undefined && typeof signal.addEventListener === 'function') {
      const leave = () => {
        waiting.splice(waiting.indexOf(entry), 1);
        reject(aborted(signal));
        wake();
      };
      signal.addEventListener('abort', leave, { once: true });
      entry.resolve = () => {
        signal.removeEventListener('abort', leave);
        resolve();
      };
    }
    const behind = waiting.findIndex((other) => other.call > call);
    waiting.splice(behind === -1 ? waiting.length : behind, 0, entry);
    wake();
  }).then(() => begin(bytes, options, start));
}

// A job that reads its inputs in this process admits itself: before it
// decodes anything it estimates its working set from the headers it opens
// and holds that much of the budget while it runs, or fails when that is
// over the budget. When the bytes do not fit (or other jobs wait ahead of
// it) it ends at once, telling what it needs, and waits here in line for
// JavaScript to reserve them and start it again. So a job that fits starts
// as soon as it is called, with no separate header read before it. A job
// that finds an input to be decoded in a decoder process ends before it
// decodes anything and runs there instead.
function selfAdmitted(options, estimate, start, signal, call) {
  // A file output is written under a temporary name set in the options: a
  // job sent back starts again from them as given. Others are made at once
  // and take the admission from the options themselves (a copy of their
  // couple of hundred attributes costs more than the rest of the call).
  const first = options.fileOut ? { __proto__: null, ...options } : options;
  first.memoryAdmit = waiting.length === 0 ? 'reserve' : 'estimate';
  // A job that met an input decoded in decoder processes runs there; any
  // other failure is the job's own.
  const elsewhere = (error) => {
    if (error?.decodeElsewhere !== true) {
      throw error;
    }
    takeCopies(options, error);
    isolate.checkHere(options);
    return inDecoders(options, estimate, start, signal, call);
  };
  return begin(0, first, start).catch((error) => {
    delete options.memoryAdmit;
    if (error?.memoryNeeded === undefined) {
      return elsewhere(error);
    }
    takeCopies(options, error);
    // The add-on counts the jobs sent back until they leave the line.
    let inLine = true;
    const leave = () => {
      if (inLine) {
        inLine = false;
        native._memoryUnwait();
      }
    };
    const again = (o) => {
      leave();
      return start(o);
    };
    // Its file may have become a format decoded elsewhere meanwhile; it
    // goes there once it has given back what it held here.
    return admitted(error.memoryNeeded, options, again, signal, call).finally(leave).catch(elsewhere);
  });
}

// Runs a job under the budget: `build()` gives its native options (throwing
// on a bad option), `estimate(inputs, options, threads)` its bytes from its
// inputs' headers where they are read in decoder processes, and
// `start(options)` the job's promise; `signal` is the caller's AbortSignal.
function run(build, estimate, start, signal) {
  let options;
  try {
    options = build();
  } catch (error) {
    return Promise.reject(error);
  }
  // An aborted job fails without reading anything.
  if (signal?.aborted === true) {
    return start(options);
  }
  let outside;
  try {
    isolate.checkInJob(options);
    outside = isolate.wanted(options);
  } catch (error) {
    return Promise.reject(error);
  }
  const call = ++calls;
  // A job that is made at once copies the bytes given and hands its copies
  // back if it must wait. Until a job is made (a file output is prepared
  // first, headers are read in decoder processes) it keeps a copy of them
  // here: the caller may change them or take them back meanwhile.
  if (outside || options.fileOut) {
    copyBuffers(options);
  }
  if (!outside) {
    return selfAdmitted(options, estimate, start, signal, call);
  }
  return inDecoders(options, estimate, start, signal, call);
}

// The job's own copies of the bytes given, as they were at the call, from
// the Error of a job sent back.
function takeCopies(options, error) {
  descriptorsOf(options).forEach((d, i) => {
    if (error.memoryInputs?.[i] !== undefined) {
      d.buffer = error.memoryInputs[i];
    }
  });
}

// A job whose inputs are decoded in decoder processes reads their headers
// there first; this process reserves for it.
function inDecoders(options, estimate, start, signal, call) {
  const descriptors = descriptorsOf(options);
  return Promise.all(descriptors.map(header)).then((headers) => {
    let bytes = 0;
    // An input whose header cannot be read fails the job with its own error.
    if (headers.every((h) => h !== undefined)) {
      const { queue, process } = native.counters();
      const threads = threadsFor(queue + process + 1);
      bytes = estimate(headers.map((h, i) => ({ header: h, descriptor: descriptors[i] })), options, threads);
    }
    return admitted(bytes, options, start, signal, call);
  });
}

function copyBuffers(options) {
  for (const d of descriptorsOf(options)) {
    if (d.buffer !== undefined && !d.rawWidth) {
      d.buffer = new Uint8Array(d.buffer.buffer, d.buffer.byteOffset, d.buffer.byteLength).slice();
    }
  }
}

module.exports = { run, budget, estimatePipeline, estimateStats, machineLimit };
