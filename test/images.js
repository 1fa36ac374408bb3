'use strict';

// Small images made at test time and ways to look at pipeline results.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { pipeline } = require('./native');

const corpus = path.join(__dirname, '..', '..', 'shared', 'corpus');

// Raw 8-bit input attributes; `pixel(x, y)` gives one value for every band or
// an array of per-band values. With `pageHeight` the rows form pages.
function raw(width, height, channels, pixel, pageHeight = 0) {
  const buffer = Buffer.alloc(width * height * channels);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const value = pixel(x, y);
      for (let c = 0; c < channels; c++) {
        buffer[(y * width + x) * channels + c] = Array.isArray(value) ? value[c] : value;
      }
    }
  }
  return {
    buffer,
    rawWidth: width,
    rawHeight: height,
    rawChannels: channels,
    rawDepth: 'uchar',
    rawPremultiplied: false,
    rawPageHeight: pageHeight,
  };
}

// Every pixel names its own position: red is x, green is y, blue is 255, so
// that a window cut from it tells where it was cut and the black background
// of an embed or extend stands out.
function coordinates(width, height) {
  return raw(width, height, 3, (x, y) => [x, y, 255]);
}

// A plain colour canvas.
function canvas(width, height, background, channels = background.length) {
  return { createChannels: channels, createWidth: width, createHeight: height, createBackground: background, createPageHeight: 0 };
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

// The encoded bytes of an input passed through the pipeline.
async function encode(options, formatOut) {
  return (await pipeline({ ...options, formatOut })).data;
}

// The rows of page `index` of a raw result of several pages.
function page({ data, info }, index) {
  const bytes = info.width * info.pageHeight * info.channels;
  return data.subarray(index * bytes, (index + 1) * bytes);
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

module.exports = { corpus, raw, coordinates, canvas, decode, encode, page, meanDifference, contentBox, temporaryDirectory };
