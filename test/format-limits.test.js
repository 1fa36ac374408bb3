'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');

const { canvas, encode } = require('./fixtures');

test('each format takes sides up to its limit and refuses one pixel more', async () => {
  // libjpeg stops at 65500 although the format could hold 65535.
  const cases = [
    ['jpeg', 65500, 'JPEG'],
    ['webp', 16383, 'WebP'],
    ['gif', 65535, 'GIF'],
    ['heif', 16384, 'HEIF'],
  ];
  for (const [format, limit, name] of cases) {
    const largest = await encode({ input: canvas(limit, 2, [10, 20, 30]) }, format);
    assert.ok(largest.length > 0, format);
    for (const input of [canvas(limit + 1, 2, [10, 20, 30]), canvas(2, limit + 1, [10, 20, 30])]) {
      await assert.rejects(encode({ input }, format), {
        message: `Processed image is too large for the ${name} format`,
      });
    }
  }
});

test('an animation is measured by its page height', async () => {
  const strip = { ...canvas(100, 30000, [10, 20, 30]), createPageHeight: 300 };
  assert.ok((await encode({ input: { ...strip, pages: -1 } }, 'webp')).length > 0);
  await assert.rejects(encode({ input: canvas(100, 30000, [10, 20, 30]) }, 'webp'), {
    message: 'Processed image is too large for the WebP format',
  });
});

test('formats without a limit take large sides', async () => {
  assert.ok((await encode({ input: canvas(70000, 1, [10, 20, 30]) }, 'png')).length > 0);
});
