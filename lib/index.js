'use strict';

// The public API: promises over the native jobs, with every option checked
// before it reaches native code, and the library controls.

const { debuglog } = require('node:util');

// First: it sets the worker pool's size before anything can start the pool.
const threads = require('./threads');
const native = require('./native');
const budget = require('./budget');
const { toNative } = require('./input');
const { pipelineOptions } = require('./work');
const outputFile = require('./output-file');
const v = require('./validate');
const { LOADERS, disabledByDefault } = require('./loaders');
const { abortable, callOptions } = require('./abort');
const publicApi = require('./transform');
const outputs = require('./outputs');
const isolate = require('./isolate');
const heldJobs = require('./held-jobs');
const { version } = require('../package.json');

// libvips warnings are never printed; NODE_DEBUG=vorel shows them.
const log = debuglog('vorel');

// The operation cache starts off: pipelines read each input once, top to
// bottom, so it only adds work under one process-wide lock (inserting and
// evicting every operation of every job), and it would serve a file that
// changed on disk from its old header. cache() turns it on.
native.cache(0, 0, 0, true);

// Loaders unsafe for strangers' files start blocked (lib/loaders.js), once
// per process: a worker thread loading vorel keeps the process's choices.
native.block(disabledByDefault, true, true);

// Runs native job `name` with the options `build` returns, a fresh object
// the job may add to (copying its couple of hundred attributes would cost
// more than the rest of the call); `call` holds the caller's { signal }. A
// bad option rejects the promise with ERR_INVALID_OPTION before anything is
// queued.
async function job(name, build, resolveWith, call) {
  let options;
  let signal;
  try {
    ({ signal } = callOptions(call ?? {}, 'options'));
    options = build();
    options.debuglog = log;
  } catch (error) {
    throw publicApi.invalidOption(error);
  }
  return abortable(signal, (abort) => new Promise((resolve, reject) => {
    if (abort !== undefined) {
      options.abort = abort;
    }
    try {
      const outside = isolate.wanted(options);
      const held = name === 'pipeline' && !outside && heldJobs.hold();
      options.held = held;
      (outside ? isolate.runner(name) : native[name])(options, (error, ...results) =>
        error ? reject(error) : resolve(resolveWith(...results)),
      );
      heldJobs.made(held);
    } catch (error) {
      reject(publicApi.invalidOption(error));
    }
  }));
}

const single = (result) => result;

// `build` with a bad option failing as ERR_INVALID_OPTION.
const checked = (build) => () => {
  try {
    return build();
  } catch (error) {
    throw publicApi.invalidOption(error);
  }
};
const signalOf = (call) => publicApi.own(call, 'signal');

// Resolves to the image's metadata, read from its header only, also for an
// image over the pixel limit unless read.limitInputPixels is given.
function metadata(input, read, call) {
  const r = publicApi.metadataRead(read);
  return publicApi.gathered(input, read, signalOf(call), (bytes) =>
    job('metadata', () => ({ __proto__: null, input: toNative(bytes, r).descriptor }), single, call));
}

// Resolves to per-band statistics, opacity, entropy, sharpness and the
// dominant colour.
function stats(input, read, call) {
  return publicApi.gathered(input, read, signalOf(call), (bytes) =>
    budget.run(
      checked(() => ({ __proto__: null, input: toNative(bytes, read).descriptor })),
      budget.estimateStats,
      (options) => job('stats', () => options, single, call),
      signalOf(call),
    ));
}

// One native pipeline over `input`; a file output is written to a
// temporary name first (lib/output-file.js).
function pipeline(input, work, call) {
  const resolveWith = (data, info) => (info === undefined ? data : { data, info });
  return budget.run(
    checked(() => Object.assign(pipelineOptions(input, work), { queueListener: threads.tune })),
    budget.estimatePipeline,
    (options) => {
      if (options.fileOut === '') {
        return job('pipeline', () => options, resolveWith, call);
      }
      return outputFile.prepare(options).then((output) =>
        job('pipeline', () => options, resolveWith, call).then(
          async (result) => {
            await output.commit();
            return result;
          },
          async (error) => {
            await output.discard();
            throw output.rename(error);
          },
        ));
    },
    signalOf(call),
  );
}

// Runs the work on `input`; resolves to { data, info }, or to the info
// alone when `work.file` names an output file. `call` may give { signal }.
// An array of works gives several outputs from one read (lib/outputs.js),
// resolving to one result per work.
function transform(input, work, call) {
  const one = (source, w, c) => publicApi.transform(pipeline, metadata, source, w, c);
  return Array.isArray(work) ? outputs.transformAll(one, metadata, input, work, call) : one(input, work, call);
}

// A Duplex that takes encoded bytes and gives the encoded result of `work`,
// for stream.pipeline(request, vorel.stream(work), response).
function stream(work = {}, call = undefined) {
  return publicApi.stream(pipeline, metadata, work, call);
}

const limit = v.integer(0, 0x7fffffff);
const cacheLimits = v.object({ memory: limit, files: limit, items: limit });

// Sets the operation-cache limits given (memory in MB); `false` turns the
// cache off. Returns the current figures.
function cache(limits) {
  if (limits === false) {
    return native.cache(0, 0, 0, true);
  }
  const l = limits === undefined ? {} : cacheLimits(limits, 'cache');
  return native.cache(l.memory, l.files, l.items);
}

// Fixes the number of libvips threads per image when given (0: adapt it to
// the jobs in flight again); returns it.
function concurrency(count) {
  return threads.concurrency(count === undefined ? undefined : v.integer(0, 1024)(count, 'concurrency'));
}

// Turns SIMD code paths on or off when given; returns whether they are on.
function simd(enabled) {
  return native.simd(enabled === undefined ? undefined : v.boolean(enabled, 'simd'));
}

const operationNames = v.arrayOf(v.nonEmptyString);

// Blocks or unblocks libvips operations by class name, e.g. "VipsForeignLoadPdf".
function block(operations) {
  setBlocked(operationNames(operations, 'block'), true);
}

function unblock(operations) {
  setBlocked(operationNames(operations, 'unblock'), false);
}

// Blocks or unblocks in this process and in its decoder processes alike.
function setBlocked(names, state) {
  native.block(names, state);
  isolate.blocked(names, state);
}

// The rows of the loader table this libvips has, with each loader's
// current state.
function loaders() {
  const blocked = native.blocked(LOADERS.map((row) => row.loader));
  return LOADERS.flatMap((row, index) =>
    blocked[index] === null ? [] : [{ ...row, default: row.enabled, enabled: !blocked[index] }]);
}

// Enables every loader the defaults leave off, for trusted files only.
function enableLoaders() {
  setBlocked(disabledByDefault, false);
}

// Sets the memory budget when given ({ memory } in MB); returns it.
function limits(settings) {
  const l = settings === undefined ? {} : v.object({ memory: v.integer(1, 0x7fffffff) })(settings, 'limits');
  return { memory: Math.floor(budget.budget(l.memory === undefined ? undefined : l.memory * 1048576) / 1048576) };
}

// Jobs queued and pipelines running.
function counters() {
  return native.counters();
}

function versions() {
  return { vorel: version, libvips: native.libvipsVersion().semver };
}

// What the linked libvips can read and write, per format. Streams are read
// into memory and written from it, so they go where buffers go, except raw
// pixels, which come as a description, not as bytes.
function formats() {
  const table = native.format();
  for (const entry of Object.values(table)) {
    entry.input.stream = entry.input.buffer && entry.id !== 'raw';
    entry.output.stream = entry.output.buffer;
  }
  return table;
}

module.exports = {
  metadata,
  stats,
  transform,
  stream,
  cache,
  concurrency,
  simd,
  limits,
  block,
  unblock,
  loaders,
  enableLoaders,
  counters,
  isolation: isolate.isolation,
  versions,
  formats,
  native,
};
