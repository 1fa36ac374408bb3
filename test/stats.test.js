'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib/native');
const { corpus, input } = require('./native');

function stats(source, warnings = []) {
  return new Promise((resolve, reject) => {
    vorel.stats({ input: input(source), debuglog: (warning) => warnings.push(warning) }, function (error, result) {
      if (error) {
        reject(error);
      } else {
        assert.equal(arguments.length, 2);
        resolve(result);
      }
    });
  });
}

function raw(data, width, height, channels, rawDepth = 'uchar') {
  return { buffer: data, rawChannels: channels, rawWidth: width, rawHeight: height, rawDepth, rawPremultiplied: false, rawPageHeight: 0 };
}

test('reports each band, in band order, with integer coordinates of its extremes', async () => {
  // 3x2 RGB: red rises left to right, green falls, blue is constant.
  const data = Buffer.from([0, 50, 9, 100, 40, 9, 200, 30, 9, 10, 20, 9, 110, 10, 9, 250, 0, 9]);
  const result = await stats(raw(data, 3, 2, 3));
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
  const result = await stats(raw(Buffer.from([30, 60, 90]), 1, 1, 3));
  assert.equal(result.channels.length, 3);
  assert.equal(result.sharpness, 0);
  assert.deepEqual(result.dominant, { r: 24, g: 56, b: 88 });
});

test('a solid red image is dominated by the centre of the top red bin', async () => {
  const canvas = { createChannels: 3, createWidth: 20, createHeight: 20, createPageHeight: 0, createBackground: [255, 0, 0, 255] };
  const result = await stats(canvas);
  assert.deepEqual(result.dominant, { r: 248, g: 8, b: 8 });
  assert.equal(result.entropy, 0);
});

test('opacity is judged by the alpha minimum at the full scale of the depth', async () => {
  const opaque = Buffer.alloc(4 * 4, 255);
  const oneTranslucent = Buffer.from(opaque);
  oneTranslucent[7] = 254;
  const sixteen = new Uint16Array(4 * 4).fill(65535);
  const sixteenTranslucent = Uint16Array.from(sixteen);
  sixteenTranslucent[15] = 65534;
  const cases = [
    [raw(opaque, 2, 2, 4), true],
    [raw(oneTranslucent, 2, 2, 4), false],
    [raw(Buffer.from(sixteen.buffer), 2, 2, 4, 'ushort'), true],
    [raw(Buffer.from(sixteenTranslucent.buffer), 2, 2, 4, 'ushort'), false],
    // 255 is not opaque on the 16-bit scale.
    [raw(Buffer.from(new Uint16Array(16).fill(255).buffer), 2, 2, 4, 'ushort'), false],
  ];
  for (const [source, isOpaque] of cases) {
    assert.equal((await stats(source)).isOpaque, isOpaque);
  }
});

test('greyscale images report their own bands and a grey dominant colour', async () => {
  const grey = await stats({ file: corpus('jpeg/grey-hopper.jpg') });
  assert.equal(grey.channels.length, 1);
  assert.equal(grey.dominant.r, grey.dominant.g);
  assert.equal(grey.dominant.g, grey.dominant.b);
  assert.ok(grey.entropy > 0 && grey.sharpness > 0);
  const withAlpha = await stats({ file: corpus('tiff/grey-alpha.tiff') });
  assert.equal(withAlpha.channels.length, 2);
});

test('a sharper image has the higher sharpness', async () => {
  const checks = Buffer.alloc(16 * 16);
  for (let i = 0; i < checks.length; i++) {
    checks[i] = (Math.floor(i / 16) + i) % 2 ? 255 : 0;
  }
  const ramp = Buffer.from(Array.from({ length: 256 }, (_, i) => i % 16 * 16));
  assert.ok((await stats(raw(checks, 16, 16, 1))).sharpness > (await stats(raw(ramp, 16, 16, 1))).sharpness);
});

test('failures reach the callback with the reading error', async () => {
  await assert.rejects(stats({ file: '/nonexistent.png' }), { message: 'Input file is missing: /nonexistent.png' });
  await assert.rejects(stats({ buffer: Buffer.from('nonsense') }), {
    message: 'Input buffer contains unsupported image format',
  });
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});
