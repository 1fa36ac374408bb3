'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { input } = require('./native');
const { corpus, raw, canvas, decode, page } = require('./fixtures');

const animations = [
  // 60 x 105, 4 pages, with alpha
  { name: 'GIF', file: corpus('gif/anim-traffic-light.gif'), width: 60, pageHeight: 105, pages: 4 },
  // 99 x 87, 4 pages, opaque
  { name: 'WebP', file: corpus('webp/anim-lossy.webp'), width: 99, pageHeight: 87, pages: 4 },
];

// Operations that change no pixel values, so that every page of the strip
// must equal that page processed alone. [label, options, page width, page height]
const operations = ({ width, pageHeight }) => [
  ['crop by gravity', { width: 30, height: 30, position: 6, withoutReduction: true }, 30, 30],
  ['crop of the width only', { width: 30, height: pageHeight, withoutReduction: true }, 30, pageHeight],
  ['embed', { width: 120, height: 120, canvas: 'embed', withoutEnlargement: true, resizeBackground: [255, 0, 0, 255] }, 120, 120],
  ['extend above and below', { extendTop: 5, extendBottom: 2, extendBackground: [0, 0, 255, 255] }, width, pageHeight + 7],
  ['extend left and right', { extendLeft: 4, extendRight: 1 }, width + 5, pageHeight],
  ['extend on every side', { extendLeft: 3, extendTop: 6 }, width + 3, pageHeight + 6],
  ['extend by mirroring', { extendTop: 5, extendLeft: 2, extendWith: 'mirror' }, width + 2, pageHeight + 5],
  ['extend rows by copying', { extendBottom: 4, extendWith: 'copy' }, width, pageHeight + 4],
  ['extract before the resize', { topOffsetPre: 10, leftOffsetPre: 5, widthPre: 20, heightPre: 30 }, 20, 30],
  ['extract after the resize', { topOffsetPost: 7, leftOffsetPost: 3, widthPost: 25, heightPost: 12 }, 25, 12],
  ['flip', { flip: true }, width, pageHeight],
  ['rotation by 180', { angle: 180 }, width, pageHeight],
  ['rotation by 180 before the resize', { angle: 180, rotateBefore: true }, width, pageHeight],
];

describe('animated images page by page', () => {
  for (const animation of animations) {
    test(`${animation.name}: each page as if processed alone`, async () => {
      const onePage = await Promise.all(
        Array.from({ length: animation.pages }, (_, index) => decode({ input: { file: animation.file, page: index, pages: 1 } })),
      );
      assert.equal(onePage[0].info.height, animation.pageHeight);
      for (const [label, options, width, pageHeight] of operations(animation)) {
        const strip = await decode({ input: { file: animation.file, pages: -1 }, ...options });
        const { info } = strip;
        assert.deepEqual(
          [info.width, info.pageHeight, info.pages, info.height],
          [width, pageHeight, animation.pages, pageHeight * animation.pages],
          label,
        );
        for (let index = 0; index < animation.pages; index++) {
          const alone = await decode({ input: { file: animation.file, page: index, pages: 1 }, ...options });
          assert.deepEqual([alone.info.width, alone.info.height], [width, pageHeight], label);
          assert.ok(page(strip, index).equals(alone.data), `${label}: page ${index}`);
        }
      }
    });

    test(`${animation.name}: resized to a box, every page fits it`, async () => {
      const input = { file: animation.file, pages: -1 };
      for (const [options, width, pageHeight] of [
        [{ width: 30, height: 30 }, 30, 30],
        [{ width: 40, height: 40, canvas: 'embed' }, 40, 40],
        [{ width: 40, height: 40, canvas: 'ignore_aspect' }, 40, 40],
        [{ width: 30, height: 20, extendTop: 2, extendLeft: 1 }, 31, 22],
      ]) {
        const { info } = await decode({ input, ...options });
        const label = JSON.stringify(options);
        assert.deepEqual([info.width, info.pageHeight, info.pages], [width, pageHeight, animation.pages], label);
        assert.equal(info.height, pageHeight * animation.pages, label);
      }
    });
  }

  test('a page range is cut page by page', async () => {
    // 3 pages of 4 x 2, every page telling its number, row and column.
    const strip = raw(4, 6, 1, (x, y) => Math.floor(y / 2) * 50 + (y % 2) * 10 + x, 2);
    const { info, data } = await decode({
      input: { ...strip, pages: -1 },
      topOffsetPost: 1,
      leftOffsetPost: 1,
      widthPost: 2,
      heightPost: 1,
    });
    assert.deepEqual([info.width, info.height, info.pageHeight, info.pages], [2, 3, 1, 3]);
    assert.deepEqual([...data].filter((_, i) => i % 3 === 0), [11, 12, 61, 62, 111, 112]);
  });
});

describe('strips read as one page', () => {
  test('a raw strip or joined animation without pages: -1 is one tall page', async () => {
    const strip = raw(4, 6, 1, (x, y) => y * 10, 2);
    const parts = [[255, 0, 0], [0, 255, 0], [0, 0, 255]].map((colour) => input(canvas(10, 10, colour)));
    const joined = { joinAnimated: true, joinAcross: 1, joinShim: 0, joinBackground: [0, 0, 0, 255] };
    for (const [label, options, pageHeight] of [
      ['raw', { input: strip, width: 2 }, 1],
      ['joined', { input: joined, join: parts, width: 5 }, 5],
    ]) {
      const whole = await decode(options);
      assert.equal(whole.info.pageHeight, undefined, label);
      const paged = await decode({ ...options, input: { ...options.input, pages: -1 } });
      assert.deepEqual([paged.info.pageHeight, paged.info.pages, paged.info.height], [pageHeight, 3, 3 * pageHeight], label);
      assert.equal(whole.info.height, paged.info.height, label);
    }
  });
});

describe('operations that need a single page', () => {
  test('are refused for an animation', async () => {
    const cases = [
      [{ angle: 90 }, 'Rotate'],
      [{ angle: 270, rotateBefore: true }, 'Rotate'],
      [{ rotationAngle: 10 }, 'Rotate'],
      [{ rotationAngle: 10, rotateBefore: true }, 'Rotate'],
      [{ width: 30, height: 30, position: 16 }, 'Resize strategy'],
      [{ width: 30, height: 30, position: 17 }, 'Resize strategy'],
      [{ affineMatrix: [1, 0, 0, 1] }, 'Affine'],
      [{ trimThreshold: 10 }, 'Trim'],
    ];
    for (const animation of animations) {
      for (const [options, operation] of cases) {
        await assert.rejects(
          decode({ input: { file: animation.file, pages: -1 }, ...options }),
          { message: `${operation} is not supported for multi-page images` },
          `${animation.name} ${JSON.stringify(options)}`,
        );
      }
    }
  });

  test('are allowed on a single page of an animation', async () => {
    const { info } = await decode({ input: { file: animations[0].file, page: 1, pages: 1 }, angle: 90, trimThreshold: 10 });
    assert.ok(info.width > 0);
  });

  test('a strip too tall for the page count has invalid dimensions', async () => {
    // 10000 pages of one row each, enlarged to 300000 rows a page.
    const strip = { ...raw(4, 10000, 1, (x, y) => y % 256, 1), pages: -1 };
    await assert.rejects(decode({ input: strip, width: 4, height: 300000, canvas: 'ignore_aspect' }), {
      message: 'Invalid dimensions',
    });
    const { info } = await decode({ input: strip, width: 4, height: 3, canvas: 'ignore_aspect' });
    assert.deepEqual([info.height, info.pageHeight, info.pages], [30000, 3, 10000]);
  });
});
