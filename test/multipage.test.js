'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { corpus, rawInput, canvasInput, transformRaw, page } = require('./fixtures');

const animations = [
  // 60 x 105, 4 pages, with alpha
  { name: 'GIF', file: corpus('gif/anim-traffic-light.gif'), width: 60, pageHeight: 105, pages: 4 },
  // 99 x 87, 4 pages, opaque
  { name: 'WebP', file: corpus('webp/anim-lossy.webp'), width: 99, pageHeight: 87, pages: 4 },
];
const allPages = { read: { pages: -1 } };
const onePage = (index) => ({ read: { page: index, pages: 1 } });

// Operations that change no pixel values, so that every page of the strip
// must equal that page processed alone. [label, work, page width, page height]
const operations = ({ width, pageHeight }) => [
  ['crop by gravity', { resize: { width: 30, height: 30, position: 'southeast', withoutReduction: true } }, 30, 30],
  ['crop of the width only', { resize: { width: 30, height: pageHeight, withoutReduction: true } }, 30, pageHeight],
  [
    'embed',
    { resize: { width: 120, height: 120, fit: 'embed', withoutEnlargement: true, background: [255, 0, 0, 255] } },
    120,
    120,
  ],
  ['extend above and below', { extend: { top: 5, bottom: 2, background: '#0000ff' } }, width, pageHeight + 7],
  ['extend left and right', { extend: { left: 4, right: 1 } }, width + 5, pageHeight],
  ['extend on every side', { extend: { left: 3, top: 6 } }, width + 3, pageHeight + 6],
  ['extend by mirroring', { extend: { top: 5, left: 2, with: 'mirror' } }, width + 2, pageHeight + 5],
  ['extend rows by copying', { extend: { bottom: 4, with: 'copy' } }, width, pageHeight + 4],
  ['extract before the resize', { extract: { left: 5, top: 10, width: 20, height: 30 } }, 20, 30],
  ['extract after the resize', { crop: { left: 3, top: 7, width: 25, height: 12 } }, 25, 12],
  ['flip', { flip: true }, width, pageHeight],
  ['rotation by 180', { rotate: 180 }, width, pageHeight],
  ['rotation by 180 before the resize', { rotate: { angle: 180, beforeResize: true } }, width, pageHeight],
];

describe('animated images page by page', () => {
  for (const animation of animations) {
    test(`${animation.name}: each page as if processed alone`, async () => {
      const first = await transformRaw(animation.file, onePage(0));
      assert.equal(first.info.height, animation.pageHeight);
      for (const [label, work, width, pageHeight] of operations(animation)) {
        const strip = await transformRaw(animation.file, { ...allPages, ...work });
        const { info } = strip;
        assert.deepEqual(
          [info.width, info.pageHeight, info.pages, info.height],
          [width, pageHeight, animation.pages, pageHeight * animation.pages],
          label,
        );
        for (let index = 0; index < animation.pages; index++) {
          const alone = await transformRaw(animation.file, { ...onePage(index), ...work });
          assert.deepEqual([alone.info.width, alone.info.height], [width, pageHeight], label);
          assert.ok(page(strip, index).equals(alone.data), `${label}: page ${index}`);
        }
      }
    });

    test(`${animation.name}: resized to a box, every page fits it`, async () => {
      for (const [work, width, pageHeight] of [
        [{ resize: { width: 30, height: 30 } }, 30, 30],
        [{ resize: { width: 40, height: 40, fit: 'embed' } }, 40, 40],
        [{ resize: { width: 40, height: 40, fit: 'ignore_aspect' } }, 40, 40],
        [{ resize: { width: 30, height: 20 }, extend: { top: 2, left: 1 } }, 31, 22],
      ]) {
        const { info } = await transformRaw(animation.file, { ...allPages, ...work });
        const label = JSON.stringify(work);
        assert.deepEqual([info.width, info.pageHeight, info.pages], [width, pageHeight, animation.pages], label);
        assert.equal(info.height, pageHeight * animation.pages, label);
      }
    });
  }

  test('a page range is cut page by page', async () => {
    // 3 pages of 4 x 2, every page telling its number, row and column.
    const strip = rawInput(4, 6, 1, (x, y) => Math.floor(y / 2) * 50 + (y % 2) * 10 + x, 2);
    const { info, data } = await transformRaw(strip, { crop: { left: 1, top: 1, width: 2, height: 1 } });
    assert.deepEqual([info.width, info.height, info.pageHeight, info.pages], [2, 3, 1, 3]);
    assert.deepEqual([...data].filter((_, i) => i % 3 === 0), [11, 12, 61, 62, 111, 112]);
  });
});

describe('strips read as one page', () => {
  test('raw pages or a joined animation read as one page are one tall page', async () => {
    const strip = rawInput(4, 6, 1, (x, y) => y * 10, 2);
    const joined = { join: [[255, 0, 0], [0, 255, 0], [0, 0, 255]].map((colour) => canvasInput(10, 10, colour)), animated: true };
    for (const [label, input, width, pageHeight] of [
      ['raw', strip, 2, 1],
      ['joined', joined, 5, 5],
    ]) {
      const whole = await transformRaw(input, { read: { pages: 1 }, resize: { width } });
      assert.equal(whole.info.pageHeight, undefined, label);
      const paged = await transformRaw(input, { ...allPages, resize: { width } });
      assert.deepEqual([paged.info.pageHeight, paged.info.pages, paged.info.height], [pageHeight, 3, 3 * pageHeight], label);
      assert.equal(whole.info.height, paged.info.height, label);
    }
  });
});

describe('operations that need a single page', () => {
  test('are refused for an animation', async () => {
    const box = { width: 30, height: 30 };
    const cases = [
      [{ rotate: 90 }, 'Rotate'],
      [{ rotate: { angle: 270, beforeResize: true } }, 'Rotate'],
      [{ rotate: 10 }, 'Rotate'],
      [{ rotate: { angle: 10, beforeResize: true } }, 'Rotate'],
      [{ resize: { ...box, position: 'entropy' } }, 'Resize strategy'],
      [{ resize: { ...box, position: 'attention' } }, 'Resize strategy'],
      [{ affine: { matrix: [1, 0, 0, 1] } }, 'Affine'],
      [{ trim: true }, 'Trim'],
    ];
    for (const animation of animations) {
      for (const [work, operation] of cases) {
        await assert.rejects(
          transformRaw(animation.file, { ...allPages, ...work }),
          { message: `${operation} is not supported for multi-page images` },
          `${animation.name} ${JSON.stringify(work)}`,
        );
      }
    }
  });

  test('are allowed on a single page of an animation', async () => {
    const { info } = await transformRaw(animations[0].file, { ...onePage(1), rotate: 90, trim: true });
    assert.ok(info.width > 0);
  });

  test('a strip too tall for the page count has invalid dimensions', async () => {
    // 10000 pages of one row each, enlarged to 300000 rows a page.
    const strip = rawInput(4, 10000, 1, (x, y) => y % 256, 1);
    const tall = { resize: { width: 4, height: 300000, fit: 'ignore_aspect' }, limitOutputPixels: false };
    await assert.rejects(transformRaw(strip, tall), { message: 'Invalid dimensions' });
    const { info } = await transformRaw(strip, { resize: { width: 4, height: 3, fit: 'ignore_aspect' } });
    assert.deepEqual([info.height, info.pageHeight, info.pages], [30000, 3, 10000]);
  });
});
