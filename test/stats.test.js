'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib');
const native = require('../lib/native');
const { input } = require('./native');
const { corpus } = require('./corpus');
const { rawInput, canvasInput } = require('./fixtures');

test('reports each band, in band order, with integer coordinates of its extremes', async () => {
  // 3x2 RGB: red rises left to right, green falls, blue is constant.
  const data = [0, 50, 9, 100, 40, 9, 200, 30, 9, 10, 20, 9, 110, 10, 9, 250, 0, 9];
  const result = await vorel.stats(rawInput(3, 2, 3, data));
  assert.deepEqual(Object.keys(result), ['channels', 'isOpaque', 'entropy', 'sharpness', 'dominant']);
  const [red, green, blue] = result.channels;
  assert.deepEqual(Object.keys(red), ['min', 'max', 'sum', 'squaresSum', 'mean', 'stdev', 'minX', 'minY', 'maxX', 'maxY']);
  assert.deepEqual([red.min, red.max, red.sum, red.minX, red.minY, red.maxX, red.maxY], [0, 250, 670, 0, 0, 2, 1]);
  assert.deepEqual([green.min, green.max, green.minX, green.minY, green.maxX, green.maxY], [0, 50, 2, 1, 0, 0]);
  assert.equal(red.squaresSum, 0 + 100 ** 2 + 200 ** 2 + 10 ** 2 + 110 ** 2 + 250 ** 2);
  assert.ok(Math.abs(red.mean - 670 / 6) < 1e-9, 'the mean is not rounded');
  assert.deepEqual([blue.min, blue.max, blue.stdev], [9, 9, 0]);
  assert.equal(result.isOpaque, true);
});

test('a 1x1 image has statistics and a dominant colour but no sharpness', async () => {
  const result = await vorel.stats(rawInput(1, 1, 3, [30, 60, 90]));
  assert.equal(result.channels.length, 3);
  assert.equal(result.sharpness, 0);
  assert.deepEqual(result.dominant, { r: 24, g: 56, b: 88 });
});

test('a solid red image is dominated by the centre of the top red bin', async () => {
  const result = await vorel.stats(canvasInput(20, 20, [255, 0, 0]));
  assert.deepEqual(result.dominant, { r: 248, g: 8, b: 8 });
  assert.equal(result.entropy, 0);
});

test('opacity is judged by the alpha minimum at the full scale of the depth', async () => {
  const opaque = new Array(4 * 4).fill(255);
  const oneTranslucent = [...opaque];
  oneTranslucent[7] = 254;
  const sixteen = new Uint16Array(4 * 4).fill(65535);
  const sixteenTranslucent = Uint16Array.from(sixteen);
  sixteenTranslucent[15] = 65534;
  const cases = [
    [rawInput(2, 2, 4, opaque), true],
    [rawInput(2, 2, 4, oneTranslucent), false],
    [rawInput(2, 2, 4, sixteen), true],
    [rawInput(2, 2, 4, sixteenTranslucent), false],
    // 255 is not opaque on the 16-bit scale.
    [rawInput(2, 2, 4, new Uint16Array(16).fill(255)), false],
  ];
  for (const [source, isOpaque] of cases) {
    assert.equal((await vorel.stats(source)).isOpaque, isOpaque);
  }
});

test('greyscale images report their own bands and a grey dominant colour', async () => {
  const grey = await vorel.stats(corpus('jpeg/grey-hopper.jpg'));
  assert.equal(grey.channels.length, 1);
  assert.equal(grey.dominant.r, grey.dominant.g);
  assert.equal(grey.dominant.g, grey.dominant.b);
  assert.ok(grey.entropy > 0 && grey.sharpness > 0);
  const withAlpha = await vorel.stats(corpus('tiff/grey-alpha.tiff'));
  assert.equal(withAlpha.channels.length, 2);
});

test('a sharper image has the higher sharpness', async () => {
  const checks = Array.from({ length: 16 * 16 }, (_, i) => ((Math.floor(i / 16) + i) % 2 ? 255 : 0));
  const ramp = Array.from({ length: 256 }, (_, i) => i % 16 * 16);
  const [sharp, soft] = await Promise.all([vorel.stats(rawInput(16, 16, 1, checks)), vorel.stats(rawInput(16, 16, 1, ramp))]);
  assert.ok(sharp.sharpness > soft.sharpness);
});

test('failures reject with the reading error and its code', async () => {
  await assert.rejects(vorel.stats('/nonexistent.png'), { message: 'Input file is missing: /nonexistent.png', code: 'ERR_INPUT_NOT_FOUND' });
  await assert.rejects(vorel.stats(Buffer.from('nonsense')), {
    message: 'Input buffer contains unsupported image format',
    code: 'ERR_UNSUPPORTED_INPUT',
  });
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

test('natively, the callback gets exactly (error, result)', async () => {
  const results = await new Promise((resolve) => {
    native.stats({ input: input({ file: corpus('jpeg/grey-hopper.jpg') }), debuglog: () => {} }, (...args) => resolve(args));
  });
  assert.equal(results.length, 2);
  assert.equal(results[0], null);
  assert.equal(results[1].channels.length, 1);
});
