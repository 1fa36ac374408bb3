'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { rawInput, canvasInput, transformRaw } = require('./fixtures');

// A black 20 x 20 image with the square (left, top, size) in white.
const square = (left, top, size, width = 20, height = 20) =>
  rawInput(width, height, 3, (x, y) => (x >= left && x < left + size && y >= top && y < top + size ? 255 : 0));

describe('trim', () => {
  test('cuts to the content and reports the cut as negated offsets', async () => {
    const result = await transformRaw(square(6, 4, 4), { trim: true });
    const { info } = result;
    assert.deepEqual([info.width, info.height], [4, 4]);
    assert.deepEqual([info.trimOffsetLeft, info.trimOffsetTop], [-6, -4]);
    assert.ok(result.data.every((v) => v === 255));
  });

  test('offsets are reported only when trimming was asked for', async () => {
    const input = square(6, 4, 4);
    for (const work of [{}, { trim: false }]) {
      const untrimmed = await transformRaw(input, work);
      assert.equal('trimOffsetLeft' in untrimmed.info, false);
      assert.equal('trimOffsetTop' in untrimmed.info, false);
    }
    const trimmed = await transformRaw(input, { trim: { threshold: 0 } });
    assert.deepEqual([trimmed.info.trimOffsetLeft, trimmed.info.trimOffsetTop], [-6, -4]);
  });

  test('a margin is kept around the content, within the image', async () => {
    const cases = [
      // [square, margin, size, offsets]
      [[6, 4, 4], 2, [8, 8], [-4, -2]],
      // Stopped by the top edge: no extra margin below.
      [[6, 4, 4], 5, [14, 13], [-1, 0]],
      [[0, 0, 4], 10, [14, 14], [0, 0]],
      [[14, 15, 5], 3, [9, 8], [-11, -12]],
    ];
    for (const [[left, top, size], margin, expected, offsets] of cases) {
      const { info } = await transformRaw(square(left, top, size), { trim: { background: '#000000', margin } });
      const label = `square at ${left},${top} margin ${margin}`;
      assert.deepEqual([info.width, info.height], expected, label);
      assert.deepEqual([info.trimOffsetLeft, info.trimOffsetTop], offsets, label);
    }
  });

  test('an image of one colour is left whole with no offsets', async () => {
    const black = canvasInput(20, 20, [0, 0, 0]);
    for (const work of [{}, { rotate: { angle: 45, beforeResize: true, background: '#000000' } }]) {
      const untouched = await transformRaw(black, work);
      const result = await transformRaw(black, { ...work, trim: true });
      const label = JSON.stringify(work);
      assert.deepEqual([result.info.width, result.info.height], [untouched.info.width, untouched.info.height], label);
      assert.deepEqual([result.info.trimOffsetLeft, result.info.trimOffsetTop], [0, 0], label);
    }
  });

  test('runs after a rotation before the resize, in the turned image', async () => {
    const { info } = await transformRaw(square(6, 4, 4), { rotate: { angle: 90, beforeResize: true }, trim: true });
    // The square at (6, 4) of a 20 x 20 image sits at (12, 6) once turned.
    assert.deepEqual([info.width, info.height, info.trimOffsetLeft, info.trimOffsetTop], [4, 4, -12, -6]);
  });

  test('the threshold decides what still counts as background', async () => {
    const faint = rawInput(20, 20, 3, (x, y) => (x >= 5 && x < 10 && y >= 5 && y < 10 ? 12 : 0));
    const loose = await transformRaw(faint, { trim: { threshold: 30 } });
    assert.deepEqual([loose.info.width, loose.info.height], [20, 20]);
    const strict = await transformRaw(faint, { trim: { threshold: 5 } });
    assert.deepEqual([strict.info.width, strict.info.height], [5, 5]);
  });

  test('against a given background instead of the top-left pixel', async () => {
    // A white frame around a black field holding a grey square.
    const framed = rawInput(20, 20, 3, (x, y) => {
      if (x < 2 || y < 2 || x >= 18 || y >= 18) return 255;
      return x >= 8 && x < 12 && y >= 9 && y < 12 ? 128 : 0;
    });
    const byCorner = await transformRaw(framed, { trim: true });
    assert.deepEqual([byCorner.info.width, byCorner.info.height, byCorner.info.trimOffsetLeft], [16, 16, -2]);
    const byBlack = await transformRaw(framed, { trim: { background: [0, 0, 0] } });
    assert.deepEqual([byBlack.info.width, byBlack.info.height], [20, 20]);
  });

  test('alpha content counts as well as colour content', async () => {
    // Opaque white with a black square, and a fully transparent square whose
    // colour is the background's.
    const input = rawInput(20, 20, 4, (x, y) => {
      if (x >= 14 && x < 17 && y >= 14 && y < 17) return [255, 255, 255, 0];
      return x >= 3 && x < 7 && y >= 5 && y < 8 ? [0, 0, 0, 255] : [255, 255, 255, 255];
    });
    const { info } = await transformRaw(input, { trim: true });
    assert.deepEqual([info.width, info.height, info.trimOffsetLeft, info.trimOffsetTop], [14, 12, -3, -5]);

    // Black throughout, the square visible only through its alpha.
    const alphaOnly = rawInput(20, 20, 4, (x, y) => [0, 0, 0, x >= 3 && x < 7 && y >= 5 && y < 8 ? 255 : 0]);
    const trimmed = await transformRaw(alphaOnly, { trim: true });
    assert.deepEqual([trimmed.info.width, trimmed.info.height, trimmed.info.trimOffsetLeft], [4, 3, -3]);
  });

  test('16-bit images trim against a background given on the 8-bit scale', async () => {
    const width = 20;
    const pixels = new Uint16Array(width * width * 3).fill(65535);
    for (let y = 6; y < 9; y++) {
      for (let x = 4; x < 10; x++) {
        pixels.fill(1000, (y * width + x) * 3, (y * width + x) * 3 + 3);
      }
    }
    const input = rawInput(width, width, 3, pixels);
    for (const trim of [{ background: '#ffffff' }, true]) {
      const { info } = await transformRaw(input, { trim });
      assert.deepEqual([info.width, info.height, info.trimOffsetLeft, info.trimOffsetTop], [6, 3, -4, -6], JSON.stringify(trim));
    }
  });

  test('line-art mode trims the same plain content', async () => {
    const { info } = await transformRaw(square(6, 4, 4), { trim: { lineArt: true } });
    assert.deepEqual([info.width, info.height], [4, 4]);
  });

  test('an image under 3 x 3 pixels cannot be trimmed', async () => {
    for (const [width, height] of [
      [2, 2],
      [2, 100],
      [100, 2],
    ]) {
      await assert.rejects(transformRaw(canvasInput(width, height, [0, 0, 0]), { trim: true }), {
        message: 'Image to trim must be at least 3x3 pixels',
      });
    }
    const { info } = await transformRaw(canvasInput(3, 3, [0, 0, 0]), { trim: true });
    assert.deepEqual([info.width, info.height], [3, 3]);
  });
});
