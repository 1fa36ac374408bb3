'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { rawInput, canvasInput, coordinates, coordinatesInput, decode, transformRaw, contentBox } = require('./fixtures');

const isContent = ([, , blue]) => blue === 255;

describe('fitting the box', () => {
  test('each fit with and without enlargement or reduction', async () => {
    // [fit, box, flags, output size] for a 100 x 50 input
    const cases = [
      ['crop', [40, 40], {}, [40, 40]],
      ['embed', [40, 40], {}, [40, 40]],
      ['max', [40, 40], {}, [40, 20]],
      ['min', [40, 40], {}, [80, 40]],
      ['ignore_aspect', [40, 40], {}, [40, 40]],
      ['crop', [200, 200], {}, [200, 200]],
      ['embed', [200, 200], {}, [200, 200]],
      ['max', [200, 200], {}, [200, 100]],
      ['min', [200, 200], {}, [400, 200]],
      ['ignore_aspect', [200, 200], {}, [200, 200]],
      ['crop', [200, 200], { withoutEnlargement: true }, [100, 50]],
      ['embed', [200, 200], { withoutEnlargement: true }, [200, 200]],
      ['max', [200, 200], { withoutEnlargement: true }, [100, 50]],
      ['min', [200, 200], { withoutEnlargement: true }, [100, 50]],
      ['ignore_aspect', [200, 200], { withoutEnlargement: true }, [100, 50]],
      ['max', [40, 40], { withoutEnlargement: true }, [40, 20]],
      ['crop', [40, 40], { withoutReduction: true }, [40, 40]],
      ['max', [40, 40], { withoutReduction: true }, [100, 50]],
      ['min', [40, 40], { withoutReduction: true }, [100, 50]],
      ['ignore_aspect', [40, 40], { withoutReduction: true }, [100, 50]],
      ['max', [200, 200], { withoutReduction: true }, [200, 100]],
      ['max', [40, 40], { withoutReduction: true, withoutEnlargement: true }, [100, 50]],
      ['ignore_aspect', [40, undefined], {}, [40, 50]],
      ['ignore_aspect', [undefined, 25], {}, [100, 25]],
    ];
    const input = canvasInput(100, 50, [10, 20, 30]);
    for (const [fit, [width, height], flags, expected] of cases) {
      const { info } = await transformRaw(input, { resize: { fit, width, height, ...flags } });
      assert.deepEqual([info.width, info.height], expected, `${fit} ${width}x${height} ${JSON.stringify(flags)}`);
    }
  });

  test('one side given follows the other; none leaves the size', async () => {
    const input = coordinatesInput(100, 50);
    const untouched = await transformRaw(input);
    for (const [resize, expected] of [
      [{}, [100, 50]],
      [{ width: 30 }, [30, 15]],
      [{ height: 25 }, [50, 25]],
    ]) {
      const result = await transformRaw(input, { resize });
      assert.deepEqual([result.info.width, result.info.height], expected, JSON.stringify(resize));
      if (expected[0] === 100) {
        assert.deepEqual(result.data, untouched.data);
      }
    }
  });

  // 1000 x 500, every pixel different enough to tell a shifted window.
  const wide = rawInput(1000, 500, 3, (x, y) => [x % 251, y % 241, (x * 7 + y * 13) % 256]);

  test('embed fits the box and centres the image on the background', async () => {
    const embedded = await transformRaw(wide, { resize: { fit: 'embed', width: 200, height: 200, background: '#000000' } });
    const fitted = await transformRaw(wide, { resize: { fit: 'max', width: 200, height: 200 } });
    assert.deepEqual([embedded.info.width, embedded.info.height], [200, 200]);
    assert.deepEqual([fitted.info.width, fitted.info.height], [200, 100]);
    const row = 200 * 3;
    assert.deepEqual(embedded.data.subarray(50 * row, 150 * row), fitted.data);
    assert.ok(embedded.data.subarray(0, 50 * row).every((v) => v === 0));
    assert.ok(embedded.data.subarray(150 * row).every((v) => v === 0));
  });

  test('crop covers the box and cuts the centre', async () => {
    const cropped = await transformRaw(wide, { resize: { fit: 'crop', width: 200, height: 200 } });
    const cut = await transformRaw(wide, { resize: { fit: 'max', width: 400 }, crop: { left: 100, top: 0, width: 200, height: 200 } });
    assert.deepEqual([cropped.info.width, cropped.info.height], [200, 200]);
    assert.deepEqual(cropped.data, cut.data);
  });

  test('crop by gravity, an odd excess cut from the left or top', async () => {
    // [position, (left, top) in a 41 x 20 image, (left, top) in a 20 x 41 image]
    const cases = [
      ['centre', [11, 0], [0, 11]],
      ['north', [11, 0], [0, 0]],
      ['east', [21, 0], [0, 11]],
      ['south', [11, 0], [0, 21]],
      ['west', [0, 0], [0, 11]],
      ['northeast', [21, 0], [0, 0]],
      ['southeast', [21, 0], [0, 21]],
      ['southwest', [0, 0], [0, 21]],
      ['northwest', [0, 0], [0, 0]],
    ];
    for (const [position, inWide, inTall] of cases) {
      for (const [[width, height], expected] of [
        [[41, 20], inWide],
        [[20, 41], inTall],
      ]) {
        const result = await transformRaw(coordinatesInput(width, height), { resize: { width: 20, height: 20, position } });
        assert.deepEqual([result.info.width, result.info.height], [20, 20]);
        assert.deepEqual(result.at(0, 0), [...expected, 255], `position ${position} of ${width}x${height}`);
        assert.equal(result.info.cropOffsetLeft, undefined);
      }
    }
  });

  test('embed by gravity, an odd margin left on the right or below', async () => {
    // A 21 x 11 image on a 30 x 30 canvas: margins of 9 and 19.
    const cases = [
      ['centre', [4, 9]],
      ['north', [4, 0]],
      ['east', [9, 9]],
      ['south', [4, 19]],
      ['west', [0, 9]],
      ['northeast', [9, 0]],
      ['southeast', [9, 19]],
      ['southwest', [0, 19]],
      ['northwest', [0, 0]],
    ];
    const red = [255, 0, 0];
    for (const [position, [left, top]] of cases) {
      const result = await transformRaw(coordinatesInput(21, 11), {
        resize: { fit: 'embed', width: 30, height: 30, withoutEnlargement: true, background: red, position },
      });
      assert.deepEqual(contentBox(result, isContent), { left, top, width: 21, height: 11 }, `position ${position}`);
      assert.deepEqual(result.at(left, top), [0, 0, 255]);
      assert.deepEqual(result.at(left === 0 ? 29 : 0, top === 0 ? 29 : 0), red);
    }
  });

  test('embed keeps the whole image along a side it may not be reduced to', async () => {
    const input = coordinatesInput(100, 50);
    const inside = await transformRaw(input, { resize: { fit: 'embed', width: 40, height: 40, withoutReduction: true } });
    assert.deepEqual([inside.info.width, inside.info.height], [100, 50]);
    assert.deepEqual(inside.at(0, 0), [0, 0, 255]);
    assert.deepEqual(inside.at(99, 49), [99, 49, 255]);

    const taller = await transformRaw(input, { resize: { fit: 'embed', width: 40, height: 80, withoutReduction: true } });
    assert.deepEqual([taller.info.width, taller.info.height], [100, 80]);
    assert.deepEqual(contentBox(taller, isContent), { left: 0, top: 15, width: 100, height: 50 });
    assert.deepEqual(taller.at(0, 15), [0, 0, 255]);
  });
});

describe('resizing with alpha', () => {
  test('is done premultiplied, so hidden colour does not bleed into the visible', async () => {
    // Opaque red on the left, transparent green on the right.
    const input = rawInput(40, 10, 4, (x) => (x < 20 ? [255, 0, 0, 255] : [0, 255, 0, 0]));
    const resized = await transformRaw(input, { resize: { width: 20 } });
    assert.equal(resized.info.premultiplied, true);
    for (let x = 0; x < 20; x++) {
      const [red, green, , alpha] = resized.at(x, 2);
      assert.equal(green, 0, `column ${x}`);
      if (alpha > 0) {
        assert.ok(red >= 250, `column ${x}: ${resized.at(x, 2)}`);
      }
    }
    const untouched = await transformRaw(input, { resize: { width: 40, height: 10 } });
    assert.equal(untouched.info.premultiplied, false);
    assert.deepEqual(untouched.data, input.raw.data);
  });
});

describe('smart crop', () => {
  // Flat on the left, busy on the right; red and green give the position.
  const busy = (width, height) =>
    rawInput(width, height, 3, (x, y) => [x % 256, y % 256, x > width * 0.75 && y < height / 2 ? (x * 37 + y * 91) % 256 : 0]);

  test('entropy and attention report where they cut', async () => {
    for (const position of ['entropy', 'attention']) {
      const result = await transformRaw(busy(200, 100), { resize: { width: 100, height: 100, position } });
      const { info } = result;
      assert.deepEqual([info.width, info.height], [100, 100]);
      // libvips keeps the cut as the negated offsets of the window.
      assert.deepEqual(result.at(0, 0).slice(0, 2), [0 - info.cropOffsetLeft, 0 - info.cropOffsetTop], `position ${position}`);
      assert.equal(info.cropOffsetTop, 0);
      assert.ok(info.cropOffsetLeft < -50, `the window moved to the busy side: ${info.cropOffsetLeft}`);
      assert.equal(typeof info.attentionX, 'number');
      assert.equal(typeof info.attentionY, 'number');
    }
  });

  test('the window is placed in the resized image', async () => {
    const input = busy(400, 200);
    for (const position of ['entropy', 'attention']) {
      const cropped = await transformRaw(input, { resize: { width: 100, height: 100, position } });
      const left = -cropped.info.cropOffsetLeft;
      const top = -cropped.info.cropOffsetTop;
      const resized = await transformRaw(input, { resize: { width: 200, fit: 'max' }, crop: { left, top, width: 100, height: 100 } });
      assert.deepEqual(cropped.data, resized.data, `position ${position} at ${left},${top}`);
    }
  });

  test('attention points into the image and lies inside the window', async () => {
    const { info } = await transformRaw(busy(200, 100), { resize: { width: 100, height: 100, position: 'attention' } });
    assert.ok(info.attentionX >= -info.cropOffsetLeft && info.attentionX < -info.cropOffsetLeft + 100, JSON.stringify(info));
    assert.ok(info.attentionY >= 0 && info.attentionY < 100);
  });

  test('an image that already fits is not cut and reports no offsets', async () => {
    const { info } = await transformRaw(busy(100, 100), { resize: { width: 100, height: 100, position: 'entropy' } });
    assert.equal(info.cropOffsetLeft, undefined);
    assert.equal(info.attentionX, undefined);
  });
});

describe('rotation', () => {
  // Where output pixel (x, y) of a w x h image rotated clockwise comes from.
  const sources = {
    90: (x, y, w, h) => [y, h - 1 - x],
    180: (x, y, w, h) => [w - 1 - x, h - 1 - y],
    270: (x, y, w, h) => [w - 1 - y, x],
  };

  test('by right angles, negative and beyond a full turn', async () => {
    const cases = [
      [90, 90],
      [180, 180],
      [270, 270],
      [-90, 270],
      [450, 90],
      [-360, 0],
    ];
    for (const [angle, turn] of cases) {
      for (const beforeResize of [false, true]) {
        const result = await transformRaw(coordinatesInput(30, 20), { rotate: { angle, beforeResize } });
        const quarter = turn === 90 || turn === 270;
        assert.deepEqual([result.info.width, result.info.height], quarter ? [20, 30] : [30, 20], `angle ${angle}`);
        for (const [x, y] of [
          [0, 0],
          [result.info.width - 1, 0],
          [3, 7],
        ]) {
          const source = turn === 0 ? [x, y] : sources[turn](x, y, 30, 20);
          assert.deepEqual(result.at(x, y), [...source, 255], `angle ${angle} at ${x},${y}`);
        }
      }
    }
  });

  test('a quarter turn after the resize turns the resized image; before it, the box is that of the turned image', async () => {
    const input = coordinatesInput(40, 20);
    for (const [resize, angle, beforeResize, expected] of [
      [{ width: 10 }, 90, false, [5, 10]],
      [{ width: 10 }, 270, false, [5, 10]],
      [{ width: 10 }, 90, true, [10, 20]],
      // Resized to cover 30x15 or fit 20x10, turned, then fitted to the box.
      [{ fit: 'crop', width: 30, height: 10 }, 90, false, [15, 10]],
      [{ fit: 'embed', width: 30, height: 10 }, 90, false, [30, 20]],
      [{ fit: 'max', width: 30, height: 10 }, 270, false, [10, 20]],
      [{ fit: 'crop', width: 30, height: 10 }, 90, true, [30, 10]],
      [{ fit: 'crop', width: 30, height: 10 }, 180, false, [30, 10]],
    ]) {
      const { info } = await transformRaw(input, { rotate: { angle, beforeResize }, resize });
      assert.deepEqual([info.width, info.height], expected, `${JSON.stringify(resize)} ${angle} ${beforeResize}`);
    }
  });

  test('beforeResize turns the image ahead of the extract', async () => {
    const input = coordinatesInput(40, 20);
    const extract = { left: 0, top: 0, width: 5, height: 10 };
    // The region of the image as given, turned afterwards.
    const after = await transformRaw(input, { rotate: 90, extract });
    assert.deepEqual([after.info.width, after.info.height], [10, 5]);
    assert.deepEqual(after.at(0, 0), [0, 9, 255]);
    // The region of the turned image.
    const before = await transformRaw(input, { rotate: { angle: 90, beforeResize: true }, extract });
    assert.deepEqual([before.info.width, before.info.height], [5, 10]);
    assert.deepEqual(before.at(0, 0), [0, 19, 255]);
    assert.deepEqual(before.at(4, 9), [9, 15, 255]);
  });

  test('by any angle, the corners filled with the rotation background', async () => {
    const input = canvasInput(20, 20, [0, 0, 255]);
    const red = [255, 0, 0];
    for (const [work, size] of [
      [{}, 28],
      [{ resize: { width: 10 } }, 14],
      [{ resize: { width: 10 }, beforeResize: true }, 10],
    ]) {
      const { resize, beforeResize } = work;
      const result = await transformRaw(input, { rotate: { angle: 45, background: red, beforeResize }, resize });
      const { width, height } = result.info;
      assert.deepEqual([width, height], [size, size], JSON.stringify(work));
      for (const [x, y] of [
        [0, 0],
        [width - 1, 0],
        [0, height - 1],
        [width - 1, height - 1],
      ]) {
        assert.deepEqual(result.at(x, y), red);
      }
      assert.deepEqual(result.at(width >> 1, height >> 1), [0, 0, 255]);
    }
  });

  test('a transparent rotation background on an image with alpha', async () => {
    const result = await transformRaw(canvasInput(20, 20, [0, 0, 255, 255]), { rotate: { angle: 30, background: '#ffffff00' } });
    assert.equal(result.info.channels, 4);
    assert.equal(result.at(0, 0)[3], 0);
    assert.deepEqual(result.at(result.info.width >> 1, result.info.height >> 1), [0, 0, 255, 255]);
  });
});

describe('extract and crop', () => {
  test('extract is before the resize, in input coordinates', async () => {
    const input = coordinatesInput(60, 40);
    const extract = { left: 10, top: 5, width: 20, height: 10 };
    const cut = await transformRaw(input, { extract });
    assert.deepEqual([cut.info.width, cut.info.height], [20, 10]);
    assert.deepEqual(cut.at(0, 0), [10, 5, 255]);
    assert.deepEqual(cut.at(19, 9), [29, 14, 255]);

    const shrunk = await transformRaw(input, { extract, resize: { width: 10 } });
    const separately = await transformRaw(rawInput(20, 10, 3, (x, y) => cut.at(x, y)), { resize: { width: 10 } });
    assert.deepEqual([shrunk.info.width, shrunk.info.height], [10, 5]);
    assert.deepEqual(shrunk.data, separately.data);
  });

  test('crop is after the resize, in output coordinates', async () => {
    const input = coordinatesInput(60, 40);
    const resized = await transformRaw(input, { resize: { width: 30 } });
    const cut = await transformRaw(input, { resize: { width: 30 }, crop: { left: 2, top: 3, width: 10, height: 5 } });
    assert.deepEqual([cut.info.width, cut.info.height], [10, 5]);
    for (const [x, y] of [
      [0, 0],
      [9, 4],
    ]) {
      assert.deepEqual(cut.at(x, y), resized.at(x + 2, y + 3));
    }
  });

  test('extract and crop together', async () => {
    const cut = await transformRaw(coordinatesInput(60, 40), {
      extract: { left: 20, top: 10, width: 30, height: 20 },
      crop: { left: 6, top: 4, width: 5, height: 5 },
    });
    assert.deepEqual([cut.info.width, cut.info.height], [5, 5]);
    assert.deepEqual(cut.at(0, 0), [26, 14, 255]);
  });

  test('a region outside the image fails', async () => {
    const input = coordinatesInput(10, 10);
    await assert.rejects(transformRaw(input, { extract: { left: 5, top: 5, width: 10, height: 2 } }), /bad extract area/);
    await assert.rejects(transformRaw(input, { crop: { left: 0, top: 0, width: 11, height: 2 } }), /bad extract area/);
  });
});

describe('affine', () => {
  test('scales, transposes and shifts by the matrix and offsets', async () => {
    const doubled = await transformRaw(coordinatesInput(10, 10), { affine: { matrix: [2, 0, 0, 2], interpolator: 'nearest' } });
    assert.deepEqual([doubled.info.width, doubled.info.height], [20, 20]);
    assert.deepEqual(doubled.at(3, 5), [1, 2, 255]);
    assert.deepEqual(doubled.at(19, 19), [9, 9, 255]);

    const transposed = await transformRaw(coordinatesInput(30, 20), { affine: { matrix: [0, 1, 1, 0], interpolator: 'nearest' } });
    assert.deepEqual([transposed.info.width, transposed.info.height], [20, 30]);
    assert.deepEqual(transposed.at(3, 7), [7, 3, 255]);

    const shifted = await transformRaw(coordinatesInput(10, 10), {
      affine: { matrix: [1, 0, 0, 1], odx: 3, background: '#00ff00', interpolator: 'nearest' },
    });
    assert.deepEqual(shifted.at(0, 0), [0, 255, 0]);
    assert.deepEqual(shifted.at(3, 0), [0, 0, 255]);
    assert.deepEqual(shifted.at(9, 5), [6, 5, 255]);
  });
});

describe('extend', () => {
  test('with a background colour on every side', async () => {
    const green = [0, 255, 0];
    const result = await transformRaw(coordinatesInput(10, 10), { extend: { top: 2, left: 3, bottom: 4, right: 5, background: green } });
    assert.deepEqual([result.info.width, result.info.height], [18, 16]);
    assert.deepEqual(contentBox(result, isContent), { left: 3, top: 2, width: 10, height: 10 });
    assert.deepEqual(result.at(3, 2), [0, 0, 255]);
    assert.deepEqual(result.at(0, 0), green);
    assert.deepEqual(result.at(17, 15), green);
  });

  test('with a transparent background on an image with alpha', async () => {
    const result = await transformRaw(canvasInput(4, 4, [0, 0, 255, 255]), { extend: { left: 2, background: [255, 255, 255, 0] } });
    assert.deepEqual([result.info.width, result.info.channels], [6, 4]);
    assert.equal(result.at(0, 0)[3], 0);
    assert.deepEqual(result.at(2, 0), [0, 0, 255, 255]);
  });

  test('by copying, repeating or mirroring the edge', async () => {
    const cases = [
      ['copy', [0, 0, 0, 0, 1]],
      ['repeat', [7, 8, 9, 0, 1]],
      ['mirror', [2, 1, 0, 0, 1]],
    ];
    for (const [extendWith, columns] of cases) {
      const result = await transformRaw(coordinatesInput(10, 10), { extend: { left: 3, top: 1, with: extendWith } });
      assert.deepEqual([result.info.width, result.info.height], [13, 11]);
      assert.deepEqual(
        columns.map((_, x) => result.at(x, 5)[0]),
        columns,
        extendWith,
      );
      assert.equal(result.at(3, 0)[2], 255, `${extendWith} fills with image pixels`);
    }
  });

  test('after the resize', async () => {
    const { info } = await transformRaw(coordinatesInput(40, 20), { resize: { width: 20 }, extend: { left: 1, bottom: 2 } });
    assert.deepEqual([info.width, info.height], [21, 12]);
  });
});

// Values the public API never sends, which native callers may.
describe('native resize values', () => {
  test('a width or height of 0 or -1 follows the other side or leaves the size', async () => {
    const input = coordinates(100, 50);
    const untouched = await decode({ input });
    for (const [width, height, expected] of [
      [0, 0, [100, 50]],
      [-1, -1, [100, 50]],
      [0, -1, [100, 50]],
      [30, 0, [30, 15]],
      [-1, 25, [50, 25]],
    ]) {
      const result = await decode({ input, width, height });
      assert.deepEqual([result.info.width, result.info.height], expected, `${width}x${height}`);
      if (expected[0] === 100) {
        assert.deepEqual(result.data, untouched.data);
      }
    }
  });

  test('a position outside the compass crops by the centre; a non-right angle is no quarter turn', async () => {
    const centre = await decode({ input: coordinates(41, 20), width: 20, height: 20, position: 0 });
    const outside = await decode({ input: coordinates(41, 20), width: 20, height: 20, position: -1 });
    assert.deepEqual(outside.data, centre.data);
    const turned = await decode({ input: coordinates(30, 20), angle: 45 });
    assert.deepEqual([turned.info.width, turned.info.height, ...turned.at(3, 7)], [30, 20, 3, 7, 255]);
  });

  test('an interpolator libvips does not have fails', async () => {
    await assert.rejects(
      decode({ input: coordinates(10, 10), affineMatrix: [2, 0, 0, 2], affineInterpolator: 'fancy' }),
      /class "fancy" not found/,
    );
  });
});
