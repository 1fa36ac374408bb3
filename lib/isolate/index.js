'use strict';

// Isolated decoding: jobs that read a format whose decoder cannot be trusted
// with strangers' bytes run in a decoder process (./pool.js, ./child.js)
// with hard caps on memory and processor time and no access to other files.
// A crash or a cap there fails that job alone; the common formats stay in
// this process, where nothing is copied.

const os = require('node:os');

const native = require('../native');
const v = require('../validate');
const { jobInputs } = require('../input');
const { Pool } = require('./pool');

// 'untrusted': the loaders libvips itself marks untrusted, which include
// every format whose decoder has crashed, run away or decoded whole images
// for a header (FITS, PDF, PGM, the ImageMagick loader), but none of the
// common raster formats (JPEG, PNG, WebP, TIFF, GIF, HEIF/AVIF).
// 'all' isolates every decode, 'none' none; or a list of format names.
const DEFAULTS = Object.freeze({
  isolate: 'untrusted',
  memory: 1024,
  time: 30,
  processes: Math.max(1, Math.min(4, os.availableParallelism())),
});

// Format names as metadata() reports them, of the formats libvips reads.
const formatName = (value, name) => v.oneOf(Object.keys(native.format()))(value, name);

const validate = v.object({
  isolate: (value, name) => (Array.isArray(value)
    ? v.arrayOf(formatName)(value, name)
    : v.oneOf(['untrusted', 'all', 'none'])(value, name)),
  memory: v.integer(64, 1 << 20),
  time: v.integer(1, 3600 * 24),
  processes: v.integer(1, 256),
});

let settings = { ...DEFAULTS };
let pool = null;
// block() and unblock() calls in order, replayed in every decoder process
// so that it picks the loaders this process would.
const blocks = [];

function currentPool() {
  pool ??= new Pool(settings, blocks);
  return pool;
}

// Sets the isolation settings given; returns them all. New caps and sizes
// apply to decoder processes started from then on: running ones finish
// their jobs and are replaced.
function isolation(changes) {
  if (changes !== undefined) {
    const next = { ...settings, ...validate(changes, 'isolation') };
    if (pool && (next.memory !== settings.memory || next.processes !== settings.processes)) {
      const queued = pool.close();
      pool = new Pool(next, blocks);
      pool.waiting.push(...queued);
      pool.dispatch();
    }
    settings = next;
  }
  return { ...settings, isolate: Array.isArray(settings.isolate) ? [...settings.isolate] : settings.isolate };
}

function blocked(operations, state) {
  blocks.push([operations, state]);
  pool?.block(operations, state);
}

// The format of a descriptor's input, found once per descriptor: a job asks
// for its header first (the memory budget) and then for itself, and the
// sniff reads the file on the JavaScript thread each time.
const sniffed = new WeakMap();
function formatOf(descriptor) {
  const source = descriptor.file ?? descriptor.buffer;
  const known = sniffed.get(descriptor);
  if (known !== undefined && known.source === source) {
    return known.found;
  }
  const found = native._inputFormat(source);
  sniffed.set(descriptor, { source, found });
  return found;
}

function decodedOutside(descriptor) {
  const { isolate } = settings;
  if (isolate === 'none' || descriptor.rawChannels > 0 || descriptor.createChannels > 0 || descriptor.textValue
    || descriptor.isolateCheck !== undefined) {
    return false;
  }
  // What no loader takes fails here, with the same message either way.
  const found = formatOf(descriptor);
  if (found === null || found.format === 'unknown') {
    return false;
  }
  // A caller who lets an SVG read the files it names trusts it, and only
  // this process can read them.
  if (found.format === 'svg' && descriptor.svgReferences) {
    return false;
  }
  if (isolate === 'all') {
    return true;
  }
  return isolate === 'untrusted' ? found.untrusted : isolate.includes(found.format);
}

// Whether the job with these native options runs in a decoder process: any
// of its inputs is decoded there.
function wanted(options) {
  return jobInputs(options).some(decodedOutside);
}

// Leaves it to the job with these native options to check, as it opens each
// input on the worker pool, whether the input is one decoded in a decoder
// process, by the rules of decodedOutside(): the job then ends before it
// decodes anything, with "decodeElsewhere" set on its Error. That spares the
// JavaScript thread a sniff of every input at the call. Not with 'all',
// where every job that reads an encoded input goes out anyway.
function checkInJob(options) {
  const { isolate } = settings;
  if (isolate === 'none' || isolate === 'all') {
    return;
  }
  for (const descriptor of jobInputs(options)) {
    if (descriptor.file !== undefined || (descriptor.buffer !== undefined && !(descriptor.rawChannels > 0))) {
      descriptor.isolateCheck = isolate;
    }
  }
}

// Undoes checkInJob(): the job is then placed here, by a sniff.
function checkHere(options) {
  for (const descriptor of jobInputs(options)) {
    delete descriptor.isolateCheck;
  }
}

// The function that runs native job `name` in a decoder process, with the
// native function's signature.
function runner(name) {
  return (options, callback) => {
    const seconds = options.timeoutSeconds > 0 ? options.timeoutSeconds : settings.time;
    currentPool().run(name, options, jobInputs(options), seconds, callback);
  };
}

module.exports = { isolation, blocked, wanted, checkInJob, checkHere, runner, DEFAULTS };
