'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { metadata } = require('./native');
const { corpus, decode, encode, meanDifference } = require('./fixtures');

// The same photograph stored with EXIF orientations 1 to 8; turned upright
// they differ only by JPEG noise (a mean difference near 1), while a wrong
// turn or mirror differs by more than 60.
const photo = (kind, orientation) => corpus(`jpeg/orientation/${kind}_${orientation}.jpg`);
const close = 5;

// Small enough to compare quickly, the same size whatever the orientation.
const thumbnail = { width: 48, height: 32, canvas: 'ignore_aspect' };

describe('EXIF orientation', () => {
  test('every orientation comes out upright, oriented before or after the resize', async () => {
    for (const [kind, upright] of [
      ['Landscape', [300, 200]],
      ['Portrait', [300, 450]],
    ]) {
      const reference = await decode({ input: { file: photo(kind, 1) }, ...thumbnail });
      for (let orientation = 1; orientation <= 8; orientation++) {
        for (const orientBefore of [false, true]) {
          const label = `${kind}_${orientation} orientBefore ${orientBefore}`;
          const input = { file: photo(kind, orientation), autoOrient: true };
          const small = await decode({ input, orientBefore, ...thumbnail });
          assert.ok(meanDifference(small.data, reference.data) < close, label);
          const { info } = await decode({ input, orientBefore, width: 300 });
          assert.deepEqual([info.width, info.height], upright, label);
        }
      }
    }
  });

  test('without autoOrient the pixels stay as stored', async () => {
    const stored = await decode({ input: { file: photo('Landscape', 6) }, width: 300 });
    assert.deepEqual([stored.info.width, stored.info.height], [300, 450]);
  });

  test('the output carries no orientation that would turn it again', async () => {
    const jpeg = await encode({ input: { file: photo('Landscape', 6), autoOrient: true }, width: 60, keepMetadata: 1 }, 'jpeg');
    const { width, height, orientation } = await metadata({ buffer: jpeg });
    assert.deepEqual([width, height], [60, 40]);
    assert.ok(!orientation || orientation === 1, `orientation ${orientation}`);
  });

  test('a box is met by the upright image', async () => {
    const reference = await decode({ input: { file: photo('Landscape', 1) }, width: 200, height: 100 });
    for (const orientation of [5, 6, 7, 8]) {
      const result = await decode({ input: { file: photo('Landscape', orientation), autoOrient: true }, width: 200, height: 100 });
      assert.deepEqual([result.info.width, result.info.height], [200, 100]);
      assert.ok(meanDifference(result.data, reference.data) < close, `orientation ${orientation}`);
    }
  });

  test('a requested flop on top of an EXIF mirror mirrors the upright image', async () => {
    const flopped = await decode({ input: { file: photo('Landscape', 1) }, flop: true, ...thumbnail });
    for (const orientation of [2, 4, 5, 7]) {
      for (const orientBefore of [false, true]) {
        const input = { file: photo('Landscape', orientation), autoOrient: true };
        const result = await decode({ input, flop: true, orientBefore, ...thumbnail });
        assert.ok(meanDifference(result.data, flopped.data) < close, `orientation ${orientation} orientBefore ${orientBefore}`);
      }
    }
  });

  test('orientation 2 with a flop leaves the stored pixels unmirrored', async () => {
    const stored = await decode({ input: { file: photo('Landscape', 2) }, ...thumbnail });
    const cancelled = await decode({ input: { file: photo('Landscape', 2), autoOrient: true }, flop: true, ...thumbnail });
    assert.deepEqual(cancelled.data, stored.data);
  });

  test('a flip on an oriented image flips the upright image', async () => {
    const flipped = await decode({ input: { file: photo('Portrait', 1) }, flip: true, ...thumbnail });
    for (const orientation of [3, 6, 7]) {
      const result = await decode({ input: { file: photo('Portrait', orientation), autoOrient: true }, flip: true, ...thumbnail });
      assert.ok(meanDifference(result.data, flipped.data) < close, `orientation ${orientation}`);
    }
  });

  test('a requested rotation turns the upright image', async () => {
    const box = { width: 32, height: 48, canvas: 'ignore_aspect' };
    for (const options of [{}, { orientBefore: true }, { rotateBefore: true }]) {
      const reference = await decode({ input: { file: photo('Landscape', 1) }, angle: 90, ...box, ...options });
      for (const orientation of [3, 6, 8]) {
        const input = { file: photo('Landscape', orientation), autoOrient: true };
        const result = await decode({ input, angle: 90, ...box, ...options });
        assert.ok(
          meanDifference(result.data, reference.data) < close,
          `orientation ${orientation} ${JSON.stringify(options)}`,
        );
      }
    }
  });
});
