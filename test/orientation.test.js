'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib');
const { corpus, transformRaw, meanDifference } = require('./fixtures');

// The same photograph stored with EXIF orientations 1 to 8; turned upright
// they differ only by JPEG noise (a mean difference near 1), while a wrong
// turn or mirror differs by more than 60.
const photo = (kind, orientation) => corpus(`jpeg/orientation/${kind}_${orientation}.jpg`);
const close = 5;
const upright = { read: { autoOrient: true } };

// Small enough to compare quickly, the same size whatever the orientation.
const thumbnail = { resize: { width: 48, height: 32, fit: 'ignore_aspect' } };

describe('EXIF orientation', () => {
  test('every orientation comes out upright, oriented before or after the resize', async () => {
    for (const [kind, size] of [
      ['Landscape', [300, 200]],
      ['Portrait', [300, 450]],
    ]) {
      const reference = await transformRaw(photo(kind, 1), thumbnail);
      for (let orientation = 1; orientation <= 8; orientation++) {
        for (const orientBeforeResize of [false, true]) {
          const label = `${kind}_${orientation} orientBeforeResize ${orientBeforeResize}`;
          const input = photo(kind, orientation);
          const small = await transformRaw(input, { ...upright, orientBeforeResize, ...thumbnail });
          assert.ok(meanDifference(small.data, reference.data) < close, label);
          const { info } = await transformRaw(input, { ...upright, orientBeforeResize, resize: { width: 300 } });
          assert.deepEqual([info.width, info.height], size, label);
        }
      }
    }
  });

  test('without autoOrient the pixels stay as stored', async () => {
    const stored = await transformRaw(photo('Landscape', 6), { read: { autoOrient: false }, resize: { width: 300 } });
    assert.deepEqual([stored.info.width, stored.info.height], [300, 450]);
  });

  test('the output carries no orientation that would turn it again', async () => {
    const { data } = await vorel.transform(photo('Landscape', 6), {
      ...upright, resize: { width: 60 }, keep: ['exif'], format: 'jpeg',
    });
    const { width, height, orientation } = await vorel.metadata(data);
    assert.deepEqual([width, height], [60, 40]);
    assert.ok(!orientation || orientation === 1, `orientation ${orientation}`);
  });

  test('a box is met by the upright image', async () => {
    const box = { resize: { width: 200, height: 100 } };
    const reference = await transformRaw(photo('Landscape', 1), box);
    for (const orientation of [5, 6, 7, 8]) {
      const result = await transformRaw(photo('Landscape', orientation), { ...upright, ...box });
      assert.deepEqual([result.info.width, result.info.height], [200, 100]);
      assert.ok(meanDifference(result.data, reference.data) < close, `orientation ${orientation}`);
    }
  });

  test('a requested flop on top of an EXIF mirror mirrors the upright image', async () => {
    const flopped = await transformRaw(photo('Landscape', 1), { flop: true, ...thumbnail });
    for (const orientation of [2, 4, 5, 7]) {
      for (const orientBeforeResize of [false, true]) {
        const result = await transformRaw(photo('Landscape', orientation), { ...upright, flop: true, orientBeforeResize, ...thumbnail });
        assert.ok(
          meanDifference(result.data, flopped.data) < close,
          `orientation ${orientation} orientBeforeResize ${orientBeforeResize}`,
        );
      }
    }
  });

  test('orientation 2 with a flop leaves the stored pixels unmirrored', async () => {
    const stored = await transformRaw(photo('Landscape', 2), { read: { autoOrient: false }, ...thumbnail });
    const cancelled = await transformRaw(photo('Landscape', 2), { ...upright, flop: true, ...thumbnail });
    assert.deepEqual(cancelled.data, stored.data);
  });

  test('a flip on an oriented image flips the upright image', async () => {
    const flipped = await transformRaw(photo('Portrait', 1), { flip: true, ...thumbnail });
    for (const orientation of [3, 6, 7]) {
      const result = await transformRaw(photo('Portrait', orientation), { ...upright, flip: true, ...thumbnail });
      assert.ok(meanDifference(result.data, flipped.data) < close, `orientation ${orientation}`);
    }
  });

  test('a requested rotation turns the upright image', async () => {
    const box = { resize: { width: 32, height: 48, fit: 'ignore_aspect' } };
    for (const work of [{ rotate: 90 }, { rotate: 90, orientBeforeResize: true }, { rotate: { angle: 90, beforeResize: true } }]) {
      // A turn before the resize meets the box; one after it turns the result.
      const reference = await transformRaw(photo('Landscape', 1), { ...box, ...work });
      for (const orientation of [3, 6, 8]) {
        const result = await transformRaw(photo('Landscape', orientation), { ...upright, ...box, ...work });
        assert.ok(meanDifference(result.data, reference.data) < close, `orientation ${orientation} ${JSON.stringify(work)}`);
      }
    }
  });
});
