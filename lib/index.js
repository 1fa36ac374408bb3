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
const isolate = require('./isolate');
const { version } = require('../package.json');

// libvips warnings are never printed; NODE_DEBUG=vorel shows them.
const log = debuglog('vorel');

// The operation cache starts off: pipelines read each input once, top to
// bottom, so it only adds work under one process-wide lock (inserting and
// evicting every operation of every job), and it would serve a file that
// changed on disk from its old header. cache() turns it on.
native.cache(0, 0, 0);

// Loaders unsafe for strangers' files start blocked (lib/loaders.js), once
// per process: a worker thread loading vorel keeps the process's choices.
native.block(disabledByDefault, true, true);

// Runs native job `name` with the options `build` returns. A bad option
// rejects the promise before anything is queued.
function job(name, build, resolveWith) {
  return new Promise((resolve, reject) => {
    const options = { __proto__: null, ...build(), debuglog: log };
    (isolate.wanted(options) ? isolate.runner(name) : native[name])(options, (error, ...results) =>
      error ? reject(error) : resolve(resolveWith(...results)),
    );
  });
}

const single = (result) => result;

// Resolves to the image's metadata, read from its header only.
function metadata(input, read) {
  return job('metadata', () => ({ __proto__: null, input: toNative(input, read).descriptor }), single);
}

// Resolves to per-band statistics, opacity, entropy, sharpness and the
// dominant colour.
function stats(input, read) {
  return budget.run(
    () => ({ __proto__: null, input: toNative(input, read).descriptor }),
    budget.estimateStats,
    (options) => job('stats', () => options, single),
  );
}

// Runs one pipeline over `input`; resolves to { data, info }, or to the info
// alone when `work.file` names an output file.
function transform(input, work) {
  const resolveWith = (data, info) => (info === undefined ? data : { data, info });
  return budget.run(
    () => ({ __proto__: null, ...pipelineOptions(input, work), queueListener: threads.tune }),
    budget.estimatePipeline,
    (options) => {
      if (options.fileOut === '') {
        return job('pipeline', () => options, resolveWith);
      }
      return outputFile.prepare(options).then((output) =>
        job('pipeline', () => options, resolveWith).then(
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
  );
}

const limit = v.integer(0, 0x7fffffff);
const cacheLimits = v.object({ memory: limit, files: limit, items: limit });

// Sets the operation-cache limits given (memory in MB); `false` turns the
// cache off. Returns the current figures.
function cache(limits) {
  if (limits === false) {
    return native.cache(0, 0, 0);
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
  const names = operationNames(operations, 'block');
  native.block(names, true);
  isolate.blocked(names, true);
}

function unblock(operations) {
  const names = operationNames(operations, 'unblock');
  native.block(names, false);
  isolate.blocked(names, false);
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
  native.block(disabledByDefault, false);
  isolate.blocked(disabledByDefault, false);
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

// What the linked libvips can read and write, per format.
function formats() {
  return native.format();
}

module.exports = {
  metadata,
  stats,
  transform,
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
