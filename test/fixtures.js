'use strict';

const assert = require('node:assert/strict');

// Small generated inputs and raw-pixel runs of the pipeline.

const { corpus, input, pipeline } = require('./native');

const CORPUS = corpus('');

// A solid canvas; `background` is red, green, blue, alpha on the 8-bit scale.
function canvas(background, { channels = 3, width = 2, height = 2 } = {}) {
  return {
    createChannels: channels,
    createWidth: width,
    createHeight: height,
    createPageHeight: 0,
    createBackground: background,
  };
}

// Raw pixels, row by row; 16-bit samples as a Uint16Array.
function raw(samples, channels, width, height) {
  const sixteen = samples instanceof Uint16Array;
  return {
    buffer: sixteen ? Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength) : Buffer.from(samples),
    rawChannels: channels,
    rawWidth: width,
    rawHeight: height,
    rawDepth: sixteen ? 'ushort' : 'uchar',
    rawPremultiplied: false,
    rawPageHeight: 0,
  };
}

// A width x height single-band image whose samples come from f(x, y).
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

// Each sample within `tolerance` of the expected one.
function assertNear(actual, expected, tolerance = 1, message = '') {
  const close = actual.length === expected.length && actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
  if (!close) {
    assert.fail(`${message}${message ? ': ' : ''}[${actual}] is not within ${tolerance} of [${expected}]`);
  }
}

module.exports = { CORPUS, canvas, raw, grid, operand, run, pixel, assertNear };
