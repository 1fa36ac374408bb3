'use strict';

// Small images made at test time, raw-pixel runs of the native pipeline and
// ways to look at their results.

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { corpus } = require('./corpus');
const { input, pipeline } = require('./native');

// Raw input attributes of a width x height image of `channels` bands.
// `pixels` is either the samples row by row (16-bit ones as a Uint16Array)
// or a function (x, y) giving one value for every band or an array of
// per-band values. With `pageHeight` the rows form pages.
function raw(width, height, channels, pixels, pageHeight = 0) {
  let samples = pixels;
  if (typeof pixels === 'function') {
    samples = [];
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const value = pixels(x, y);
        for (let c = 0; c < channels; c++) {
          samples.push(Array.isArray(value) ? value[c] : value);
        }
      }
    }
  }
  const sixteen = samples instanceof Uint16Array;
  return {
    buffer: sixteen ? Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength) : Buffer.from(samples),
    rawWidth: width,
    rawHeight: height,
    rawChannels: channels,
    rawDepth: sixteen ? 'ushort' : 'uchar',
    rawPremultiplied: false,
    rawPageHeight: pageHeight,
  };
}

// The same kinds of image as inputs of the public API: raw pixels (as for
// raw()) and a solid canvas.
function rawInput(width, height, channels, pixels, pageHeight) {
  const native = raw(width, height, channels, pixels);
  const data = native.buffer;
  return { raw: { data: native.rawDepth === 'ushort' ? new Uint16Array(data.buffer, data.byteOffset, data.length / 2) : data, width, height, channels, pageHeight } };
}

function canvasInput(width, height, background) {
  return { create: { width, height, channels: background.length, background } };
}

// Every pixel names its own position: red is x, green is y, blue is 255, so
// that a window cut from it tells where it was cut and the black background
// of an embed or extend stands out.
function coordinates(width, height) {
  return raw(width, height, 3, (x, y) => [x, y, 255]);
}

function coordinatesInput(width, height) {
  return rawInput(width, height, 3, (x, y) => [x, y, 255]);
}

// A plain colour canvas; `background` is red, green, blue(, alpha) on the
// 8-bit scale.
function canvas(width, height, background, channels = background.length) {
  return { createChannels: channels, createWidth: width, createHeight: height, createBackground: background, createPageHeight: 0 };
}

// A width x height single-band image's samples, from f(x, y).
function grid(width, height, f) {
  const samples = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      samples.push(f(x, y));
    }
  }
  return samples;
}

// A complete further input (composite overlay, boolean operand).
function operand(source) {
  return input(source);
}

// Runs the pipeline to raw pixels: { pixels (array of samples), info }.
// `sixteen` asks for 16-bit RGB output read back as 16-bit samples.
async function run(options, { warnings = [], sixteen = false } = {}) {
  const depth = sixteen ? { colourspace: 'rgb16', rawDepth: 'ushort' } : {};
  const { data, info } = await pipeline({ formatOut: 'raw', ...depth, ...options }, warnings);
  const samples = sixteen ? new Uint16Array(data.buffer, data.byteOffset, data.length / 2) : data;
  return { pixels: [...samples], info };
}

// The first pixel of a raw run.
async function pixel(options, extra) {
  const { pixels, info } = await run(options, extra);
  return pixels.slice(0, info.channels);
}

// The pipeline with raw output; `at(x, y)` reads the values of one pixel.
async function decode(options) {
  const { data, info } = await pipeline({ ...options, formatOut: 'raw' });
  const at = (x, y) => {
    const offset = (y * info.width + x) * info.channels;
    return [...data.subarray(offset, offset + info.channels)];
  };
  return { data, info, at };
}

// transform() with raw output, read as decode() reads the native pipeline's.
async function transformRaw(input, work = {}) {
  const vorel = require('../lib');
  const { data, info } = await vorel.transform(input, { ...work, format: 'raw' });
  const at = (x, y) => {
    const offset = (y * info.width + x) * info.channels;
    return [...data.subarray(offset, offset + info.channels)];
  };
  return { data, info, at };
}

// transform() to raw pixels: { pixels (array of samples), info }. `sixteen`
// asks for 16-bit RGB output read back as 16-bit samples.
async function transformPixels(input, work = {}, { sixteen = false } = {}) {
  const depth = sixteen ? { colourspace: 'rgb16', raw: { depth: 'ushort' } } : {};
  const { data, info } = await transformRaw(input, { ...depth, ...work });
  const samples = sixteen ? new Uint16Array(data.buffer, data.byteOffset, data.length / 2) : data;
  return { pixels: [...samples], info };
}

// The first pixel of transformPixels().
async function firstPixel(input, work, extra) {
  const { pixels, info } = await transformPixels(input, work, extra);
  return pixels.slice(0, info.channels);
}

// Runs transform() jobs one after another in a child process under
// NODE_DEBUG=vorel, the public way to see libvips's warnings, which the
// library never prints otherwise. Each job is [input, work] (a Buffer input
// crosses as base64); each result is { pixel, warnings } (pixel: the first
// pixel of the raw output) or { error, warnings }.
function transformWarnings(jobs) {
  const script = `
    const vorel = require(${JSON.stringify(path.resolve(__dirname, '..', 'lib'))});
    const jobs = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
    (async () => {
      const results = [];
      for (const [input, work] of jobs) {
        const source = input && input.base64 !== undefined ? Buffer.from(input.base64, 'base64') : input;
        try {
          const { data, info } = await vorel.transform(source, { ...work, format: 'raw' });
          results.push({ pixel: [...data.subarray(0, info.channels)] });
        } catch (error) {
          results.push({ error: error.message });
        }
        process.stderr.write('\\0job\\n');
      }
      process.stdout.write(JSON.stringify(results));
    })();`;
  const sent = jobs.map(([input, work]) => [Buffer.isBuffer(input) ? { base64: input.toString('base64') } : input, work]);
  return new Promise((resolve, reject) => {
    const child = execFile(process.execPath, ['-e', script], {
      env: { ...process.env, NODE_DEBUG: 'vorel' }, maxBuffer: 64 << 20,
    }, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`${error.message}\n${stderr}`));
        return;
      }
      const logs = stderr.split('\0job\n');
      resolve(JSON.parse(stdout).map((result, index) => ({
        ...result,
        warnings: logs[index].split(/^VOREL \d+: /m).slice(1).map((warning) => warning.replace(/\n$/, '')),
      })));
    });
    child.stdin.end(JSON.stringify(sent));
  });
}

// The encoded bytes of an input passed through the pipeline.
async function encode(options, formatOut) {
  return (await pipeline({ ...options, formatOut })).data;
}

// The rows of page `index` of a raw result of several pages.
function page({ data, info }, index) {
  const bytes = info.width * info.pageHeight * info.channels;
  return data.subarray(index * bytes, (index + 1) * bytes);
}

// Each sample within `tolerance` of the expected one.
function assertNear(actual, expected, tolerance = 1, message = '') {
  const close = actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
  if (!close) {
    assert.fail(`${message}${message ? ': ' : ''}[${actual}] is not within ${tolerance} of [${expected}]`);
  }
}

// Mean absolute difference of two equally long byte arrays.
function meanDifference(a, b) {
  assert.equal(a.length, b.length, 'lengths differ');
  let sum = 0;
  for (let i = 0; i < a.length; i++) {
    sum += Math.abs(a[i] - b[i]);
  }
  return sum / a.length;
}

// The box (left, top, width, height) of the pixels of a raw result that
// `isContent` accepts.
function contentBox(result, isContent) {
  const { info, at } = result;
  let left = Infinity;
  let top = Infinity;
  let right = -1;
  let bottom = -1;
  for (let y = 0; y < info.height; y++) {
    for (let x = 0; x < info.width; x++) {
      if (isContent(at(x, y))) {
        left = Math.min(left, x);
        top = Math.min(top, y);
        right = Math.max(right, x);
        bottom = Math.max(bottom, y);
      }
    }
  }
  return right < 0 ? null : { left, top, width: right - left + 1, height: bottom - top + 1 };
}

// A temporary directory, removed when the test `t` ends.
function temporaryDirectory(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = {
  corpus, raw, rawInput, canvasInput, coordinates, coordinatesInput, canvas, grid, transformRaw, transformPixels, firstPixel, transformWarnings, operand, run, pixel, decode, encode, page, assertNear, meanDifference,
  contentBox, temporaryDirectory,
};
