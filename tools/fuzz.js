'use strict';

// Fuzzer: mutated images and random option objects fed to metadata, stats
// and the pipeline, through the native functions and the public API, in
// child processes so that a crash is caught. Checked for every case: the
// process survives, every failure is an Error with a message, every callback
// is called once, and the job counters return to zero.
//
//   node tools/fuzz.js [--iterations 100000] [--seconds 1800] [--seed 1]
//                      [--children 4] [--out build/fuzz] [--sanitizer]
//                      [--block VipsForeignLoadFits,...] [--isolated]
//   node tools/fuzz.js --replay DIR    run one saved case in this process
//   node tools/fuzz.js --save INDEX    save case INDEX of --seed under --out
//
// --sanitizer runs the cases against the sanitizer build of scripts/test-asan,
// whose reports then end the child like a crash; --block blocks libvips
// operations in the children, such as a loader whose crash is known.
// --isolated turns on every loader and feeds the public API the formats it
// decodes in decoder processes (mutated from the corpus files of those
// formats and the CPU and memory bombs), with small caps: decoders may crash
// or hit their caps, the process that runs the cases must not. Case i of a seed is always
// the same case. Every case that crashed, hung or
// broke a check is saved under --out as a directory that --replay and the
// regression test (test/robustness.test.js) read.

const { execFileSync, fork } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const { corpusDir } = require('../test/corpus');
const BATCH = 8;
const CHUNK = 400;
const HANG_SECONDS = 60;

// Deterministic random numbers: one generator per case.
function generator(seed, index) {
  let state = (Math.imul(seed ^ 0x9e3779b9, 0x85ebca6b) ^ Math.imul(index + 1, 0xc2b2ae35)) >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const random = {
    next,
    int: (min, max) => min + Math.floor(next() * (max - min + 1)),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    num: (min, max) => min + next() * (max - min),
  };
  return random;
}

// Seed images: the corpus by path, and hostile images made here; for
// --isolated, those of the formats decoded in decoder processes.
function seeds(isolated) {
  const hostile = require('../test/hostile');
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        walk(full);
      } else if (entry.name !== 'SOURCES.md' && fs.statSync(full).size < 400000) {
        files.push(full);
      }
    }
  };
  walk(corpusDir);
  files.sort();
  const made = [
    hostile.pngDeclaring(100000, 100000),
    hostile.pngDeclaring(3000, 3000),
    hostile.jpegDeclaring(65500, 65500),
    hostile.gif(65535, 65535, 2),
    hostile.gif(3, 2, 300),
    hostile.webpDeclaring(16383, 16383),
    hostile.webpDeclaring(100000, 100000),
    hostile.svgDeclaring(100000, 100000),
    hostile.svgDeclaring(3000, 2000),
    hostile.nestedSvg(300),
    hostile.hugeSvg(2000),
  ];
  if (!isolated) {
    return { files, buffers: [...files.map((file) => fs.readFileSync(file)), ...made] };
  }
  const native = require('../lib/native');
  const risky = files.filter((file) => native._inputFormat(file)?.untrusted);
  const bombs = [
    hostile.pdfPaths(200000), hostile.pgmDeclaring(16383, 16383), hostile.bmpRuns(2000, 2000), hostile.corruptFits(),
    hostile.svgDeclaring(100000, 100000), hostile.nestedSvg(300),
  ];
  return { files: risky, buffers: [...risky.map((file) => fs.readFileSync(file)), ...bombs] };
}

// The settings of --isolated cases, in the fuzzer's children and in --replay.
function isolateAll(vorel) {
  vorel.enableLoaders();
  vorel.isolation({ isolate: 'untrusted', memory: 256, time: 3 });
}

const MAGIC = [
  '\x89PNG\r\n\x1a\n', '\xff\xd8\xff\xe0', 'GIF89a', 'RIFF\x00\x00\x00\x00WEBPVP8X', 'II*\x00', 'MM\x00*',
  '<svg xmlns="http://www.w3.org/2000/svg">', '%PDF-1.4', '\x00\x00\x00\x1cftypavif', '\xff\x0a', 'P6\n',
  'SIMPLE  =', '#?RADIANCE', '\x00\x00\x00\x0cjP  ',
].map((text) => Buffer.from(text, 'latin1'));

// A mutated copy of `bytes`, the mutation drawn from `r`.
function mutate(r, bytes, pool) {
  const out = Buffer.from(bytes);
  if (r.chance(0.3)) {
    return out;
  }
  switch (r.int(1, 8)) {
    case 1:
      return out.subarray(0, r.int(0, out.length));
    case 2: {
      for (let n = r.int(1, 16); n > 0 && out.length > 0; n--) {
        out[r.int(0, out.length - 1)] ^= 1 << r.int(0, 7);
      }
      return out;
    }
    case 3: {
      for (let n = r.int(1, 8); n > 0 && out.length > 0; n--) {
        out[r.int(0, out.length - 1)] = r.pick([0, 0xff, 0x7f, 0x80, 0x01]);
      }
      return out;
    }
    case 4: {
      const other = r.pick(pool);
      const at = r.int(0, out.length);
      const from = r.int(0, other.length);
      return Buffer.concat([out.subarray(0, at), other.subarray(from, from + r.int(1, 4096)), out.subarray(at)]);
    }
    case 5: {
      // Huge declared dimensions: big numbers over header fields.
      for (let n = r.int(1, 3); n > 0 && out.length >= 4; n--) {
        const at = r.int(0, Math.min(out.length, 64) - 4);
        out.writeUInt32BE(r.pick([0xffffffff, 0x7fffffff, 0x00ffffff, 0x0000ffff, 0x80000000, 0x00010000]), at);
      }
      return out;
    }
    case 6: {
      const magic = r.pick(MAGIC);
      return Buffer.concat([magic, out.subarray(Math.min(magic.length, out.length))]);
    }
    case 7: {
      const at = r.int(0, out.length);
      return Buffer.concat([out.subarray(0, at), out.subarray(Math.min(out.length, at + r.int(1, 512)))]);
    }
    default: {
      const at = r.int(0, out.length);
      const piece = out.subarray(at, at + r.int(1, 256));
      return Buffer.concat([out.subarray(0, at), piece, piece, out.subarray(at)]);
    }
  }
}

// A value of the wrong kind or at the edge of every range.
function hostileValue(r) {
  return r.pick([
    -1, 0, 1, -0, 0.5, 2 ** 31 - 1, 2 ** 31, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32 - 1, 2 ** 32 + 7, 2 ** 53, 1e15,
    1e308, -1e308, NaN, Infinity, -Infinity, '', 'unknown', '5', 'x'.repeat(5000), true, false, null, undefined,
    {}, [], [NaN], [1, 2], new Array(1000).fill(3), { a: 1 }, Buffer.alloc(0), Buffer.alloc(3),
  ]);
}

const enums = require('../lib/enums');

const NATIVE_ENUMS = {
  canvas: enums.fit, kernel: enums.kernel, precision: enums.precision, extendWith: enums.extendWith,
  colourspace: enums.colourspace, colourspacePipeline: ['', ...enums.colourspace], formatOut: enums.format,
  jpegChromaSubsampling: enums.chromaSubsampling, jp2ChromaSubsampling: enums.chromaSubsampling,
  heifChromaSubsampling: enums.chromaSubsampling, webpPreset: enums.webpPreset, tiffCompression: enums.tiffCompression,
  tiffPredictor: enums.tiffPredictor, tiffResolutionUnit: enums.tiffResolutionUnit, heifCompression: enums.heifCompression,
  rawDepth: enums.depth, tileContainer: enums.tileContainer, tileLayout: enums.tileLayout, tileFormat: ['', ...enums.tileFormat],
  tileDepth: ['', ...enums.tileDepth], affineInterpolator: ['nearest', 'bilinear', 'bicubic', 'nohalo', 'bogus'],
  failOn: enums.failOn, textAlign: enums.align, textWrap: enums.wrap, joinHalign: enums.align, joinValign: enums.align,
  blend: enums.blend, booleanOp: enums.boolean, bandBoolOp: enums.boolean,
};

// A plausible value like `value` (the default), or sometimes a hostile one.
function valueLike(r, name, value) {
  if (r.chance(0.1)) {
    return hostileValue(r);
  }
  if (NATIVE_ENUMS[name]) {
    return r.pick(NATIVE_ENUMS[name]);
  }
  if (typeof value === 'boolean') {
    return r.chance(0.5);
  }
  if (typeof value === 'number') {
    return r.pick([r.int(-2, 8), r.int(0, 300), r.num(0, 5), value]);
  }
  if (name === 'affineMatrix') {
    return Array.from({ length: r.pick([4, 4, 4, 0, 3]) }, () => r.num(-2, 2));
  }
  if (name === 'fileOut') {
    return r.pick(['', 'out.png', 'out.jpg', 'out.webp', 'out.tif', 'out.zip', 'out.dzi', 'out.v', 'out', 'sub/out.png']);
  }
  if (Array.isArray(value)) {
    return Array.from({ length: r.pick([0, 1, 3, 4, 4, 4, 9, 16]) }, () => r.pick([0, 128, 255, r.num(-10, 300)]));
  }
  if (typeof value === 'string') {
    return r.pick(['', 'srgb', 'p3', '/nonexistent.icc', value]);
  }
  return value;
}

const INPUT_OPTIONAL = {
  density: 72, ignoreIcc: false, pages: 1, page: 0, svgStylesheet: '', svgHighBitdepth: false, openSlideLevel: 0,
  tiffSubifd: -1, pdfBackground: [255, 255, 255, 255], jp2Oneshot: false,
};

// A native input object over `bytes` (or another source), mutated.
function nativeInput(r, bytes, file) {
  const { inputDefaults } = require('../lib/defaults');
  const input = inputDefaults();
  switch (r.int(0, 9)) {
    case 0:
      Object.assign(input, {
        buffer: bytes, rawChannels: r.pick([1, 2, 3, 4, 5, 0, -1, 70]), rawWidth: r.int(0, 40), rawHeight: r.int(0, 40),
        rawDepth: r.pick(enums.depth), rawPremultiplied: r.chance(0.3), rawPageHeight: r.pick([0, 0, 1, 3, 7, -1]),
      });
      break;
    case 1:
      Object.assign(input, {
        createChannels: r.pick([1, 2, 3, 4, 0, 7]), createWidth: r.int(0, 300), createHeight: r.int(0, 300),
        createPageHeight: r.pick([0, 0, 10, 7]), createBackground: valueLike(r, 'createBackground', [1, 2, 3, 4]),
      });
      if (r.chance(0.3)) {
        Object.assign(input, { createNoiseType: r.pick(['gaussian', 'perlin']), createNoiseMean: r.num(0, 255), createNoiseSigma: r.num(0, 100) });
      }
      break;
    case 2:
      Object.assign(input, { textValue: r.pick(['vorel', '<b>x</b>', '<span foreground="red">a', 'é'.repeat(50), '']) });
      for (const [name, value] of [['textWidth', r.int(0, 200)], ['textHeight', r.int(0, 200)], ['textDpi', r.int(0, 600)], ['textRgba', r.chance(0.5)], ['textAlign', 'centre'], ['textWrap', 'char'], ['textSpacing', r.int(0, 20)], ['textFont', r.pick(['sans 12', 'bogus 999'])]]) {
        if (r.chance(0.5)) {
          input[name] = valueLike(r, name, value);
        }
      }
      break;
    case 3:
      input.file = file;
      break;
    default:
      input.buffer = bytes;
  }
  for (const [name, value] of Object.entries(INPUT_OPTIONAL)) {
    if (r.chance(0.08)) {
      input[name] = valueLike(r, name, value);
    }
  }
  for (const name of Object.keys(inputDefaults())) {
    if (r.chance(0.06)) {
      input[name] = valueLike(r, name, input[name]);
    }
  }
  if (r.chance(0.02)) {
    delete input[r.pick(Object.keys(input))];
  }
  return input;
}

function nativeOptions(r, fn, inputs) {
  const { pipelineDefaults } = require('../lib/defaults');
  if (fn !== 'pipeline') {
    const options = { input: inputs(), debuglog() {} };
    if (r.chance(0.02)) {
      delete options[r.pick(['input', 'debuglog'])];
    }
    return options;
  }
  const options = { ...pipelineDefaults(), input: inputs(), timeoutSeconds: 3, debuglog() {}, queueListener() {} };
  options.formatOut = r.pick([...enums.format, 'input', 'input', 'raw']);
  if (r.chance(0.7)) {
    options.width = r.int(1, 256);
    options.height = r.chance(0.5) ? r.int(1, 256) : -1;
  }
  const names = Object.keys(pipelineDefaults()).filter((name) => name !== 'input');
  for (let n = r.int(0, 6); n > 0; n--) {
    const name = r.pick(names);
    options[name] = valueLike(r, name, options[name]);
  }
  if (r.chance(0.15)) {
    options.composite = Array.from({ length: r.int(1, 3) }, () => ({
      input: inputs(), blend: r.pick(enums.blend), gravity: r.int(0, 9), left: r.int(-20, 40), top: r.int(-20, 40),
      hasOffset: r.chance(0.3), tile: r.chance(0.3), premultiplied: r.chance(0.2),
    }));
  }
  if (r.chance(0.05)) {
    options.join = Array.from({ length: r.int(1, 4) }, inputs);
    Object.assign(options.input, { joinAcross: r.int(0, 3), joinShim: r.int(0, 10), joinAnimated: r.chance(0.5) });
  }
  if (r.chance(0.05)) {
    options.joinChannelIn = [inputs()];
  }
  if (r.chance(0.05)) {
    options.boolean = inputs();
    options.booleanOp = r.pick(enums.boolean);
  }
  if (r.chance(0.05)) {
    const width = r.int(0, 5);
    const height = r.int(0, 5);
    options.convKernel = { width, height, scale: r.num(-1, 10), offset: r.num(-10, 10), kernel: Array.from({ length: r.pick([width * height, 1, 0]) }, () => r.num(-2, 2)) };
  }
  if (r.chance(0.04)) {
    options.recombMatrix = Array.from({ length: r.pick([9, 16, 4]) }, () => r.num(-1, 2));
  }
  if (r.chance(0.02)) {
    delete options[r.pick(Object.keys(options))];
  }
  return options;
}

// Public API work objects: plausible groups, some of them made hostile.
const WORK = {
  resize: (r) => ({ width: r.int(1, 400), height: r.chance(0.5) ? r.int(1, 400) : undefined, fit: r.pick(enums.fit), position: r.pick([...enums.gravity, ...enums.strategy]), kernel: r.pick(enums.kernel) }),
  extract: (r) => ({ left: r.int(0, 100), top: r.int(0, 100), width: r.int(1, 200), height: r.int(1, 200) }),
  crop: (r) => ({ left: r.int(0, 50), top: r.int(0, 50), width: r.int(1, 100), height: r.int(1, 100) }),
  trim: (r) => r.pick([true, { threshold: r.num(0, 100), lineArt: r.chance(0.5), margin: r.int(0, 5) }]),
  rotate: (r) => r.pick([90, 180, 270, -90, 45, 0.5, { angle: 30, background: '#ff000080' }]),
  flip: (r) => r.chance(0.5),
  flop: (r) => r.chance(0.5),
  extend: (r) => ({ top: r.int(0, 30), left: r.int(0, 30), with: r.pick(enums.extendWith), background: '#00ff00' }),
  affine: (r) => ({ matrix: [r.num(-2, 2), r.num(-2, 2), r.num(-2, 2), r.num(-2, 2)], interpolator: r.pick(['nearest', 'bicubic', 'nohalo']) }),
  median: (r) => r.int(1, 7),
  threshold: (r) => r.int(0, 255),
  dilate: (r) => r.int(1, 3),
  erode: (r) => r.int(1, 3),
  blur: (r) => r.num(0.3, 8),
  sharpen: (r) => r.num(0.1, 5),
  gamma: (r) => r.num(1, 3),
  linear: (r) => ({ a: [r.num(0, 2)], b: [r.num(-20, 20)] }),
  normalise: () => true,
  clahe: (r) => ({ width: r.int(1, 40), height: r.int(1, 40), maxSlope: r.int(0, 10) }),
  modulate: (r) => ({ brightness: r.num(0, 3), saturation: r.num(0, 3), hue: r.int(-360, 360) }),
  negate: (r) => r.pick([true, { alpha: false }]),
  greyscale: () => true,
  flatten: () => ({ background: '#123456' }),
  unflatten: () => true,
  removeAlpha: () => true,
  ensureAlpha: (r) => r.num(0, 1),
  extractChannel: (r) => r.pick([0, 1, 2, 3, 'red', 'alpha']),
  recomb: () => [[0.3, 0.6, 0.1], [0.3, 0.6, 0.1], [0.3, 0.6, 0.1]],
  convolve: () => ({ width: 3, height: 3, kernel: [-1, -1, -1, -1, 9, -1, -1, -1, -1] }),
  tint: () => '#ff8800',
  colourspace: (r) => r.pick(enums.colourspace),
  pipelineColourspace: (r) => r.pick(enums.colourspace),
  keep: (r) => r.pick([['all'], ['exif', 'icc'], []]),
  orientation: (r) => r.int(1, 8),
  density: (r) => r.num(1, 600),
  animation: (r) => ({ delay: r.int(0, 500), loop: r.int(0, 5) }),
  bandBoolean: (r) => r.pick(['and', 'or', 'eor']),
};

function publicCall(r, fn, bytes, file, pool) {
  const source = r.chance(0.8) ? (r.chance(0.8) ? bytes : file) : r.pick([
    { create: { width: r.int(1, 200), height: r.int(1, 200), channels: r.pick([3, 4]), background: '#336699' } },
    { text: { text: 'vorel', dpi: r.int(10, 300) } },
    { raw: { data: bytes, width: r.int(1, 30), height: r.int(1, 30), channels: r.int(1, 4) } },
    { join: [bytes, r.pick(pool)], across: r.int(1, 2) },
  ]);
  const read = {};
  if (r.chance(0.3)) read.pages = r.pick([-1, 1, 2]);
  if (r.chance(0.1)) read.page = r.int(0, 3);
  if (r.chance(0.1)) read.failOn = r.pick(enums.failOn);
  if (r.chance(0.1)) read.limitInputPixels = r.pick([false, 1000, 1e6]);
  if (r.chance(0.1)) read.autoOrient = true;
  if (r.chance(0.1)) read.sequentialRead = r.chance(0.5);
  if (r.chance(0.05)) read.unlimited = true;
  if (r.chance(0.05)) read.density = r.num(1, 600);
  if (fn !== 'transform') {
    return [source, r.chance(0.05) ? hostileValue(r) : read];
  }
  const work = { read, timeout: 3, format: r.pick(enums.format) };
  const keys = Object.keys(WORK);
  for (let n = r.int(0, 5); n > 0; n--) {
    const key = r.pick(keys);
    work[key] = r.chance(0.1) ? hostileValue(r) : WORK[key](r);
  }
  if (r.chance(0.1)) {
    work.composite = [{ input: r.pick(pool), blend: r.pick(enums.blend), gravity: r.pick(enums.gravity), tile: r.chance(0.3) }];
  }
  if (r.chance(0.05)) {
    work.boolean = { input: r.pick(pool), op: r.pick(enums.boolean) };
  }
  if (r.chance(0.05)) {
    work[r.pick(['bogus', 'resize', 'jpeg', 'png', 'tile'])] = hostileValue(r);
  }
  if (work.format === 'v') {
    work.file = path.join(os.tmpdir(), `vorel-fuzz-${process.pid}.v`);
  }
  return [source, work];
}

// Case `index` of `seed`: { api, fn, args } with its input written to `dir`
// when it is read from a file.
function makeCase(seed, index, material, dir, isolated) {
  const r = generator(seed, index);
  const pool = material.buffers;
  const bytes = mutate(r, r.pick(pool), pool);
  const file = path.join(dir, `input-${index}`);
  fs.writeFileSync(file, bytes);
  // Only the public API decides where a job runs.
  const api = isolated || r.chance(0.5) ? 'public' : 'native';
  if (api === 'native') {
    const fn = r.pick(['metadata', 'stats', 'pipeline', 'pipeline']);
    const inputs = () => nativeInput(r, r.chance(0.8) ? bytes : mutate(r, r.pick(pool), pool), file);
    return { api, fn, args: [nativeOptions(r, fn, inputs)], file };
  }
  const fn = r.pick(['metadata', 'stats', 'transform', 'transform']);
  return { api, fn, args: publicCall(r, fn, bytes, file, pool), file, isolated };
}

// Runs one case; resolves to null when every check held, else to what broke.
function runCase(testCase) {
  const vorel = require('../lib');
  const { api, fn, args } = testCase;
  const isError = (error) => error instanceof Error && typeof error.message === 'string' && error.message.length > 0;
  return new Promise((resolve) => {
    if (api === 'public') {
      let promise;
      try {
        promise = vorel[fn](...args);
      } catch (error) {
        resolve(`public ${fn} threw instead of rejecting: ${error}`);
        return;
      }
      promise.then(
        () => {
          testCase.outcome = 'succeeded';
          resolve(null);
        },
        (error) => {
          testCase.outcome = `failed ${error?.code ?? ''}`.trim();
          resolve(isError(error) ? null : `rejected with ${error}`);
        },
      );
      return;
    }
    let calls = 0;
    const callback = (error) => {
      calls++;
      if (calls > 1) {
        resolve(`callback called ${calls} times`);
        return;
      }
      setImmediate(() => {
        if (calls === 1) {
          testCase.outcome = error === null ? 'succeeded' : 'failed';
          resolve(error === null || isError(error) ? null : `called back with ${error}`);
        }
      });
    };
    try {
      vorel.native[fn](...args, callback);
    } catch (error) {
      testCase.outcome = 'threw';
      resolve(isError(error) ? (calls === 0 ? null : 'threw after calling back') : `threw ${error}`);
    }
  });
}

// Saving and loading cases: JSON with buffers in files beside it and the
// values JSON lacks spelled out.
function saveCase(testCase, dir) {
  fs.mkdirSync(dir, { recursive: true });
  let blobs = 0;
  const encode = (value) => {
    if (ArrayBuffer.isView(value)) {
      const name = `bytes-${blobs++}.bin`;
      fs.writeFileSync(path.join(dir, name), Buffer.from(value.buffer, value.byteOffset, value.byteLength));
      return { $bytes: name };
    }
    if (typeof value === 'function') return { $function: true };
    if (value === undefined) return { $undefined: true };
    if (typeof value === 'number' && !Number.isFinite(value)) return { $number: String(value) };
    if (Object.is(value, -0)) return { $number: '-0' };
    if (typeof value === 'string' && value === testCase.file) return { $file: true };
    if (Array.isArray(value)) return value.map(encode);
    if (value && typeof value === 'object') {
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, encode(item)]));
    }
    return value;
  };
  fs.copyFileSync(testCase.file, path.join(dir, 'input'));
  const saved = { api: testCase.api, fn: testCase.fn, args: encode(testCase.args), isolated: testCase.isolated };
  fs.writeFileSync(path.join(dir, 'case.json'), `${JSON.stringify(saved, null, 1)}\n`);
}

function loadCase(dir) {
  const saved = JSON.parse(fs.readFileSync(path.join(dir, 'case.json'), 'utf8'));
  const file = path.join(dir, 'input');
  const decode = (value) => {
    if (Array.isArray(value)) return value.map(decode);
    if (value && typeof value === 'object') {
      if ('$bytes' in value) return fs.readFileSync(path.join(dir, value.$bytes));
      if ('$function' in value) return () => {};
      if ('$undefined' in value) return undefined;
      if ('$number' in value) return Number(value.$number);
      if ('$file' in value) return file;
      return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, decode(item)]));
    }
    return value;
  };
  return { api: saved.api, fn: saved.fn, args: decode(saved.args), file, isolated: saved.isolated };
}

// Child: runs cases [from, to) of `seed` in batches, noting each batch in
// `progress` before it starts.
async function child(seed, from, to, progress, blocked, isolated) {
  const vorel = require('../lib');
  vorel.cache({ memory: 64 });
  if (isolated) {
    isolateAll(vorel);
  }
  if (blocked) {
    vorel.block(blocked.split(','));
  }
  const material = seeds(isolated);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-fuzz-'));
  // Output files with relative names land here.
  process.chdir(dir);
  const counts = { cases: 0 };
  for (let start = from; start < to; start += BATCH) {
    const end = Math.min(to, start + BATCH);
    fs.writeFileSync(progress, `${start} ${end}`);
    const cases = [];
    for (let i = start; i < end; i++) {
      cases.push(makeCase(seed, i, material, dir, isolated));
    }
    const outcomes = await Promise.all(cases.map(runCase));
    const counters = vorel.counters();
    const broken = outcomes.findIndex((outcome) => outcome !== null);
    if (broken >= 0 || counters.queue !== 0 || counters.process !== 0) {
      const what = broken >= 0 ? outcomes[broken] : `counters ${JSON.stringify(counters)} after the batch`;
      process.send({ broken: { from: broken >= 0 ? start + broken : start, to: broken >= 0 ? start + broken + 1 : end, what } });
      process.exit(3);
    }
    counts.cases += cases.length;
    for (const testCase of cases) {
      const key = `${testCase.api} ${testCase.fn} ${testCase.outcome}`;
      counts[key] = (counts[key] ?? 0) + 1;
      fs.rmSync(testCase.file, { force: true });
    }
  }
  fs.rmSync(dir, { recursive: true, force: true });
  process.send({ counts });
}

// Children running now, ended with the parent.
const running = new Set();

// The environment of children that load the sanitizer build.
function sanitizerEnvironment() {
  const runtime = (name) => execFileSync('g++', [`-print-file-name=${name}`], { encoding: 'utf8' }).trim();
  const addon = path.join(__dirname, '..', 'build-asan', 'build', 'Release', 'vorel.node');
  if (!fs.existsSync(addon)) {
    throw new Error(`${addon} is missing: npm run test:asan builds it`);
  }
  return {
    ...process.env,
    VOREL_ADDON: addon,
    LD_PRELOAD: `${runtime('libasan.so')} ${runtime('libubsan.so')}`,
    ASAN_OPTIONS: 'detect_leaks=0:allocator_may_return_null=1:detect_odr_violation=0:abort_on_error=1',
    UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
  };
}

function runChild(seed, from, to, out, env, blocked, isolated) {
  const progress = path.join(out, `.progress-${from}`);
  return new Promise((resolve) => {
    const args = ['--child', String(seed), String(from), String(to), progress, blocked, isolated ? 'isolated' : ''];
    const worker = fork(__filename, args, {
      stdio: ['ignore', 'ignore', 'pipe', 'ipc'],
      env,
    });
    running.add(worker);
    let stderr = '';
    let message = null;
    let lastProgress = Date.now();
    let lastText = '';
    worker.stderr.on('data', (data) => {
      stderr = (stderr + data).slice(-4000);
    });
    worker.on('message', (received) => {
      message = received;
    });
    const watch = setInterval(() => {
      const text = fs.existsSync(progress) ? fs.readFileSync(progress, 'utf8') : '';
      if (text !== lastText) {
        lastText = text;
        lastProgress = Date.now();
      } else if (Date.now() - lastProgress > HANG_SECONDS * 1000) {
        message = { hang: true };
        worker.kill('SIGKILL');
      }
    }, 1000);
    worker.on('exit', (code, signal) => {
      running.delete(worker);
      clearInterval(watch);
      const batch = (fs.existsSync(progress) ? fs.readFileSync(progress, 'utf8') : `${from} ${from}`).split(' ').map(Number);
      fs.rmSync(progress, { force: true });
      resolve({ code, signal, message, batch, stderr });
    });
  });
}

async function parent(options) {
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => {
      for (const worker of running) {
        worker.kill('SIGKILL');
      }
      process.exit(130);
    });
  }
  const seed = Number(options.seed);
  const iterations = Number(options.iterations);
  const deadline = Date.now() + Number(options.seconds) * 1000;
  const out = path.resolve(options.out);
  fs.mkdirSync(out, { recursive: true });
  const material = seeds(options.isolated);
  const env = options.sanitizer ? sanitizerEnvironment() : process.env;
  const findings = [];
  const outcomes = {};
  let next = 0;
  let done = 0;
  const started = Date.now();

  const record = (kind, index, detail) => {
    const dir = path.join(out, `${kind}-${seed}-${index}`);
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-fuzz-save-'));
    saveCase(makeCase(seed, index, material, scratch, options.isolated), dir);
    fs.rmSync(scratch, { recursive: true, force: true });
    fs.writeFileSync(path.join(dir, 'finding.txt'), `${detail}\n`);
    findings.push({ kind, index, dir, detail: detail.split('\n')[0] });
    console.log(`${kind}: case ${index} saved in ${dir}: ${detail.split('\n')[0]}`);
  };

  async function lane() {
    while (next < iterations && Date.now() < deadline) {
      let from = next;
      const to = Math.min(iterations, from + CHUNK);
      next = to;
      while (from < to && Date.now() < deadline) {
        const result = await runChild(seed, from, to, out, env, options.block, options.isolated);
        if (result.code === 0 && result.message?.counts) {
          done += result.message.counts.cases;
          for (const [key, count] of Object.entries(result.message.counts)) {
            if (key !== 'cases') outcomes[key] = (outcomes[key] ?? 0) + count;
          }
          break;
        }
        const [batchStart, batchEnd] = result.batch;
        if (result.message?.broken) {
          const { from: a, what } = result.message.broken;
          record('check', a, what);
          done += a + 1 - from;
          from = a + 1;
          continue;
        }
        // A crash or hang somewhere in the batch: each case alone tells which.
        const kind = result.message?.hang ? 'hang' : 'crash';
        let culprit = false;
        for (let i = batchStart; i < batchEnd; i++) {
          const alone = await runChild(seed, i, i + 1, out, env, options.block, options.isolated);
          if (alone.code !== 0) {
            culprit = true;
            record(alone.message?.hang ? 'hang' : alone.message?.broken ? 'check' : 'crash', i,
              alone.message?.broken?.what ?? `exit ${alone.code} ${alone.signal ?? ''}\n${alone.stderr}`);
          }
        }
        if (!culprit) {
          record(`${kind}-batch`, batchStart, `exit ${result.code} ${result.signal ?? ''}, not reproduced alone\n${result.stderr}`);
        }
        done += batchEnd - from;
        from = batchEnd;
      }
      const seconds = (Date.now() - started) / 1000;
      console.log(`${done} cases in ${seconds.toFixed(0)} s, ${findings.length} findings`);
    }
  }
  await Promise.all(Array.from({ length: Number(options.children) }, lane));
  const seconds = (Date.now() - started) / 1000;
  console.log(`fuzz: ${done} cases in ${seconds.toFixed(0)} s (seed ${seed}), ${findings.length} findings`);
  for (const key of Object.keys(outcomes).sort()) {
    console.log(`  ${key}: ${outcomes[key]}`);
  }
  for (const finding of findings) {
    console.log(`  ${finding.kind} ${finding.index}: ${finding.detail} (${finding.dir})`);
  }
  process.exitCode = findings.length > 0 ? 1 : 0;
}

if (require.main !== module) {
  // Loaded by the regression test for loadCase() and runCase().
} else if (process.argv[2] === '--child') {
  const [seed, from, to, progress, blocked, isolated] = process.argv.slice(3);
  child(Number(seed), Number(from), Number(to), progress, blocked, isolated === 'isolated').catch((error) => {
    console.error(error);
    process.exit(4);
  });
} else {
  const { values } = parseArgs({
    options: {
      iterations: { type: 'string', default: '100000' },
      seconds: { type: 'string', default: '1800' },
      seed: { type: 'string', default: '1' },
      children: { type: 'string', default: String(Math.max(1, Math.min(6, Math.floor(os.availableParallelism() / 2)))) },
      out: { type: 'string', default: path.join(__dirname, '..', 'build', 'fuzz') },
      replay: { type: 'string' },
      save: { type: 'string' },
      sanitizer: { type: 'boolean', default: false },
      block: { type: 'string', default: '' },
      isolated: { type: 'boolean', default: false },
    },
  });
  if (values.save) {
    const dir = path.join(path.resolve(values.out), `case-${values.seed}-${values.save}`);
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-fuzz-save-'));
    saveCase(makeCase(Number(values.seed), Number(values.save), seeds(values.isolated), scratch, values.isolated), dir);
    fs.rmSync(scratch, { recursive: true, force: true });
    console.log(dir);
  } else if (values.replay) {
    const testCase = loadCase(values.replay);
    if (testCase.isolated) {
      isolateAll(require('../lib'));
    }
    runCase(testCase).then((outcome) => {
      console.log(outcome ?? 'every check held');
      process.exitCode = outcome === null ? 0 : 1;
    });
  } else {
    parent(values);
  }
}

module.exports = { loadCase, runCase };
