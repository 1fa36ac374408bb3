'use strict';

// The memory budget. Before a job decodes anything its working set is
// estimated from the headers of its inputs and the work asked; the job runs
// once that estimate fits in what the running jobs leave of the budget, and
// waits in line otherwise. A job whose estimate alone is over the budget
// fails at once with ERR_MEMORY_LIMIT. The bytes reserved are counted in
// the add-on, so every JavaScript environment of the process (worker
// threads included) shares one budget.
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

const MB = 1048576;

const BYTES_PER_SAMPLE = {
  uchar: 1, char: 1, ushort: 2, short: 2, uint: 4, int: 4, float: 4, complex: 8, double: 8, dpcomplex: 16,
};

// What a decoder holds beyond the rows in flight, as a share of the decoded
// pages (width × height × bands × bytes per sample), measured with
// bench/memory.js on 4000×4000 pictures reduced to thumbnails. Formats that
// stream rows or tiles hold only those; the others decode whole frames into
// memory, some in wider samples than they hand on.
const DECODER = {
  jpeg: (h) => (h.isProgressive ? 2.2 : 0),
  // An 8-bit PNG of up to 64 MB is inflated whole in the add-on
  // (src/input/png_whole.cc): its file and its rows, then the rows.
  png: (h) => (h.isProgressive ? 1.2 : h.depth === 'uchar' && h.width * h.height * h.channels <= 64 * MB ? 2 : 0),
  webp: () => 3.2,
  gif: () => 1.8,
  heif: (h) => (h.compression === 'hevc' ? 2 : 3.1),
  jxl: () => 2.7,
  jp2: () => 1.5,
  tiff: () => 0,
  svg: () => 1.1,
  pdf: () => 0.3,
  raw: () => 0,
  create: () => 0,
  text: () => 1,
};
// Formats not listed (the generic loaders) are assumed to decode whole.
const OTHER_DECODER = 1.5;
// Rows of the input in flight in a streaming pipeline: the decoder's, the
// sequential read's cache and the shrink's.
const STREAM_ROWS = 1600;

// Encoders that take the whole image at once, as a share of its size.
const ENCODER = { webp: 2.5, gif: 2, heif: 3, jxl: 3, raw: 1, jp2: 1.5, dz: 1 };

// A job's own overhead: libvips's threads, buffers of the rows in flight,
// encoder state.
const JOB_BASE = 12 * MB;
// Each of libvips's threads on a job works on its own region, in float
// samples between the decoder and the encoder: measured as some 160 rows of
// the input per thread (a burst of 4000-pixel AVIF jobs took 7.5 MB more
// per job and thread).
const THREAD_ROWS = 160;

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

const pixelsOf = (width, height) => Math.max(0, width) * Math.max(0, height);

// Bytes of one input's decoded pages and what its decoder holds, from its
// header (the metadata of that input, read with the job's options).
// `shrink`: the factor a JPEG is reloaded at, which narrows the rows and
// regions in flight but not what a progressive decoder holds.
function decoded(header, descriptor, threads, shrink = 1) {
  const sample = BYTES_PER_SAMPLE[header.depth] ?? 1;
  const frameHeight = header.pageHeight ?? header.height;
  const pages = header.pages ?? 1;
  const wanted = descriptor.pages === -1 ? pages : Math.min(descriptor.pages ?? 1, pages);
  const kind = descriptor.rawWidth ? 'raw' : descriptor.createWidth ? 'create' : descriptor.textValue ? 'text' : header.format;
  // libvips stacks the pages read into one tall image.
  const height = pages > 1 ? frameHeight * Math.max(1, wanted) : header.height;
  const bytes = pixelsOf(header.width, height) * header.channels * sample;
  const factor = (DECODER[kind] ?? (() => OTHER_DECODER))(header);
  const row = Math.ceil(header.width / shrink) * header.channels;
  const rows = Math.min(bytes, row * sample * STREAM_ROWS);
  const regions = threads * Math.min(bytes, row * 4 * THREAD_ROWS);
  return { width: header.width, height, channels: header.channels, sample, bytes, held: bytes * factor + rows + regions };
}

// The size the pipeline works at after its resize, or the input size.
function workSize(o, width, height) {
  let w = width;
  let h = height;
  if (o.widthPre > 0 && o.heightPre > 0) {
    [w, h] = [o.widthPre, o.heightPre];
  }
  if (o.width > 0 || o.height > 0) {
    const sx = o.width > 0 ? o.width / w : undefined;
    const sy = o.height > 0 ? o.height / h : undefined;
    if (sx !== undefined && sy !== undefined) {
      if (o.canvas === 'max' || o.canvas === 'min') {
        const s = o.canvas === 'max' ? Math.min(sx, sy) : Math.max(sx, sy);
        [w, h] = [Math.ceil(w * s), Math.ceil(h * s)];
      } else {
        [w, h] = [o.width, o.height];
      }
    } else {
      const s = sx ?? sy;
      [w, h] = [Math.ceil(w * s), Math.ceil(h * s)];
    }
  }
  w += (o.extendLeft ?? 0) + (o.extendRight ?? 0);
  h += (o.extendTop ?? 0) + (o.extendBottom ?? 0);
  if (o.rotationAngle) {
    const r = (o.rotationAngle * Math.PI) / 180;
    [w, h] = [
      Math.ceil(Math.abs(w * Math.cos(r)) + Math.abs(h * Math.sin(r))),
      Math.ceil(Math.abs(w * Math.sin(r)) + Math.abs(h * Math.cos(r))),
    ];
  }
  return [w, h];
}

// Operations that need the whole image in memory (random access to a
// sequentially decoded input), at the input size when done before the
// resize, else at the working size.
function wholeImageSteps(o, header) {
  const before = [];
  const after = [];
  const turned = header.orientation >= 5 || header.orientation === 3 || header.orientation === 4;
  if (o.input.autoOrient !== false && turned) {
    (o.orientBefore ? before : after).push('orientation');
  }
  const late = o.rotateBefore ? before : after;
  if (o.flip) late.push('flip');
  if (o.angle % 180 !== 0) late.push('rotate');
  if (o.rotationAngle) late.push('rotate');
  if (o.affineMatrix?.length) after.push('affine');
  if (o.trimThreshold >= 0) before.push('trim');
  if (o.normalise) after.push('normalise');
  if (o.claheWidth > 0) after.push('clahe');
  if (o.position === 16 || o.position === 17) after.push('smart crop');
  return { before: before.length, after: after.length };
}

// The factor a JPEG main input is reloaded at: the largest of 8, 4 and 2
// that leaves the resize a reduction of 2 or more, unless a step needs the
// full-size pixels first.
function jpegShrink(header, o) {
  if (header.format !== 'jpeg' || o.join || !(o.width > 0 || o.height > 0) || o.trimThreshold >= 0 || o.widthPre > 0) {
    return 1;
  }
  const [w, h] = workSize(o, header.width, header.height);
  for (const factor of [8, 4, 2]) {
    if (header.width / factor >= 2 * w && header.height / factor >= 2 * h) {
      return factor;
    }
  }
  return 1;
}

// `count` whole-image steps over `pixels`: a copy each, and the first one's
// render and conversion on the way out (measured: a flip without a resize
// takes the copy plus twice the 8-bit image).
function wholeImageBytes(count, pixels, pixel, channels) {
  return count === 0 ? 0 : count * pixels * pixel + 2 * pixels * channels;
}

// The estimated peak bytes of a pipeline job whose inputs have `headers`
// (the main input first, or every image of a join, then any others).
// `threads`: libvips's threads on the job (a lone job gets every core).
function estimatePipeline(headers, o, threads = threadsFor(1)) {
  const shrink = jpegShrink(headers[0].header, o);
  const inputs = headers.map(({ header, descriptor }, i) => decoded(header, descriptor, threads, i === 0 ? shrink : 1));
  const main = inputs[0];
  let bytes = JOB_BASE;
  for (const input of inputs) {
    bytes += input.held;
  }
  // A join lays its images side by side into one image of their sum.
  const joined = o.join ? inputs.slice(0, o.join.length) : [main];
  const width = o.join ? Math.max(...joined.map((i) => i.width)) : main.width;
  const height = o.join ? joined.reduce((sum, i) => sum + i.height, 0) : main.height;
  const pixel = Math.max(...joined.map((i) => i.channels * i.sample)) + (o.ensureAlpha >= 0 ? main.sample : 0);
  const steps = wholeImageSteps(o, headers[0].header);
  const channels = Math.max(...joined.map((i) => i.channels));
  bytes += wholeImageBytes(steps.before, pixelsOf(width, height), pixel, channels);
  const [w, h] = workSize(o, width, height);
  const work = pixelsOf(w, h) * pixel;
  bytes += wholeImageBytes(steps.after, pixelsOf(w, h), pixel, channels);
  // Later inputs (overlays, joined bands) are placed whole.
  for (const input of inputs.slice(joined.length)) {
    bytes += input.bytes;
  }
  const format = o.formatOut === 'input' ? headers[0].header.format : o.formatOut;
  bytes += (ENCODER[format] ?? 0) * work;
  return Math.ceil(bytes);
}

// The estimated peak bytes of a stats job: its decoder and one pass.
function estimateStats(headers, o, threads = threadsFor(1)) {
  const input = decoded(headers[0].header, headers[0].descriptor, threads);
  return Math.ceil(JOB_BASE + input.held);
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

const waiting = [];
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
  const error = new Error(
    `The job needs an estimated ${Math.ceil(bytes / MB)} MB, more than the memory budget of ${Math.floor(budget() / MB)} MB`,
  );
  return withCode(error, 'ERR_MEMORY_LIMIT');
}

// Once a burst is over, hand the memory its jobs freed back to the system.
// The pause keeps a steady stream of jobs from paying for it.
const TRIM_DELAY = 250;

function release(bytes) {
  native._memoryRelease(bytes);
  running--;
  wake();
  if (running === 0 && waiting.length === 0) {
    clearTimeout(trim);
    trim = setTimeout(() => native._memoryTrim(() => {}), TRIM_DELAY);
    trim.unref();
  }
}

// The header of an input made in memory, known without reading anything.
function knownHeader(d) {
  if (d.rawWidth) {
    const pages = d.rawPageHeight ? d.rawHeight / d.rawPageHeight : 1;
    return { format: 'raw', width: d.rawWidth, height: d.rawHeight, channels: d.rawChannels, depth: d.rawDepth, pages };
  }
  if (d.createWidth) {
    return { format: 'create', width: d.createWidth, height: d.createHeight, channels: d.createChannels, depth: 'uchar' };
  }
  return undefined;
}

function begin(bytes, options, start) {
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
// in line, leaving it if `signal` fires meanwhile.
function admitted(bytes, options, start, signal) {
  if (bytes > budget()) {
    return Promise.reject(memoryError(bytes));
  }
  if (waiting.length === 0 && tryReserve(bytes)) {
    return begin(bytes, options, start);
  }
  return new Promise((resolve, reject) => {
    const entry = { bytes, resolve };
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
    waiting.push(entry);
    wake();
  }).then(() => begin(bytes, options, start));
}

// Runs a job under the budget: `build()` gives its native options (throwing
// on a bad option), `estimate(inputs, options)` its bytes from its inputs'
// headers, and `start(options)` the job's promise; `signal` is the caller's
// AbortSignal. A job whose inputs are made in memory and that fits is
// started before this returns.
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
  const descriptors = descriptorsOf(options);
  // The threads the job will start with: as many as the jobs then in the
  // add-on leave it by vorel's own thread setting (a count fixed with
  // concurrency(n) is not known here).
  const estimated = (headers) => {
    if (!headers.every((h) => h !== undefined)) {
      return JOB_BASE;
    }
    const { queue, process } = native.counters();
    const threads = threadsFor(queue + process + 1);
    return estimate(headers.map((h, i) => ({ header: h, descriptor: descriptors[i] })), options, threads);
  };
  const known = descriptors.map(knownHeader);
  if (known.every((h) => h !== undefined)) {
    return admitted(estimated(known), options, start, signal);
  }
  // The job is made once its headers are read: until then it keeps a copy
  // of the bytes given, which the caller may change or take back meanwhile.
  for (const d of descriptors) {
    if (d.buffer !== undefined && !d.rawWidth) {
      d.buffer = new Uint8Array(d.buffer.buffer, d.buffer.byteOffset, d.buffer.byteLength).slice();
    }
  }
  return Promise.all(descriptors.map((d, i) => known[i] ?? header(d))).then((headers) =>
    admitted(estimated(headers), options, start, signal),
  );
}

module.exports = { run, budget, estimatePipeline, estimateStats, machineLimit };
