'use strict';

// Compositing overlays onto the image: blend modes, placement, tiling and
// premultiplied overlays.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib');
const { canvasInput, rawInput, grid, transformPixels, firstPixel, assertNear } = require('./fixtures');

const composite = (input, layers) => transformPixels(input, { composite: layers });
const over = async (input, layers) => (await composite(input, layers)).pixels.slice(0, 4);

describe('blend modes', () => {
  const base = canvasInput(1, 1, [200, 100, 50]);
  const grey = (alpha) => canvasInput(1, 1, [100, 100, 100, alpha]);
  const cases = [
    { blend: 'over', expected: [100, 100, 100, 255] },
    { blend: 'over', alpha: 128, expected: [150, 100, 75, 255] },
    { blend: 'dest', expected: [200, 100, 50, 255] },
    { blend: 'clear', expected: [0, 0, 0, 0] },
    { blend: 'multiply', expected: [78, 39, 20, 255] },
    { blend: 'screen', expected: [222, 161, 130, 255] },
    { blend: 'darken', expected: [100, 100, 50, 255] },
    { blend: 'lighten', expected: [200, 100, 100, 255] },
    { blend: 'difference', expected: [100, 0, 50, 255] },
    { blend: 'add', expected: [255, 200, 150, 255] },
  ];
  for (const { blend, alpha = 255, expected } of cases) {
    test(`${blend} with overlay alpha ${alpha}`, async () => {
      assertNear(await over(base, [{ input: grey(alpha), blend }]), expected, 1, blend);
    });
  }

  test('over is the default blend', async () => {
    assert.deepEqual(await over(base, [{ input: grey(128) }]), await over(base, [{ input: grey(128), blend: 'over' }]));
  });

  test('an overlay without alpha and with fewer bands is composited opaque', async () => {
    assert.deepEqual(await over(base, [{ input: rawInput(1, 1, 1, [100]) }]), [100, 100, 100, 255]);
  });

  test('a 16-bit image is composited at 16 bits', async () => {
    const input = rawInput(2, 1, 3, new Uint16Array([10000, 20000, 30000, 10000, 20000, 30000]));
    const overlay = canvasInput(1, 1, [255, 0, 0, 128]);
    const { pixels } = await transformPixels(input, { composite: [{ input: overlay, gravity: 'northwest' }] }, { sixteen: true });
    // Half of 8-bit red over the first pixel, the second untouched.
    assertNear(pixels.slice(0, 4), [37768, 10000, 15000, 65535], 2);
    assert.deepEqual(pixels.slice(4), [10000, 20000, 30000, 65535]);
  });

  test('layers are composited in order', async () => {
    const red = canvasInput(1, 1, [255, 0, 0]);
    const blue = canvasInput(1, 1, [0, 0, 255]);
    assert.deepEqual(await over(base, [{ input: red }, { input: blue }]), [0, 0, 255, 255]);
  });
});

describe('placement', () => {
  // Where a white overlay lands on a black 4x4 image, row by row.
  async function shape(placement, size = 2) {
    const { pixels, info } = await composite(canvasInput(4, 4, [0, 0, 0]), [
      { input: canvasInput(size, size, [255, 255, 255]), ...placement },
    ]);
    return grid(info.width, info.height, (x, y) => (pixels[(y * info.width + x) * info.channels] > 128 ? '#' : '.'))
      .join('')
      .match(/.{4}/g)
      .join('|');
  }

  const gravities = [
    ['centre', '....|.##.|.##.|....'],
    ['north', '.##.|.##.|....|....'],
    ['east', '....|..##|..##|....'],
    ['south', '....|....|.##.|.##.'],
    ['west', '....|##..|##..|....'],
    ['northeast', '..##|..##|....|....'],
    ['southeast', '....|....|..##|..##'],
    ['southwest', '....|....|##..|##..'],
    ['northwest', '##..|##..|....|....'],
  ];
  for (const [gravity, expected] of gravities) {
    test(`gravity ${gravity}`, async () => {
      assert.equal(await shape({ gravity }), expected);
    });
  }

  test('centre is the default gravity', async () => {
    assert.equal(await shape({}), '....|.##.|.##.|....');
  });

  const offsets = [
    { left: 1, top: 0, expected: '.##.|.##.|....|....' },
    { left: 3, top: 3, expected: '....|....|....|...#' },
    { left: -1, top: -1, expected: '#...|....|....|....' },
  ];
  for (const { left, top, expected } of offsets) {
    test(`offset ${left}, ${top} wins over gravity, cut at the edges`, async () => {
      assert.equal(await shape({ left, top, gravity: 'southeast' }), expected);
    });
  }

  test('an overlay of the same size covers the image', async () => {
    assert.equal(await shape({}, 4), '####|####|####|####');
  });

  for (const [width, height] of [
    [5, 4],
    [4, 5],
  ]) {
    test(`an overlay of ${width}x${height} over 4x4 is refused`, async () => {
      await assert.rejects(composite(canvasInput(4, 4, [0, 0, 0]), [{ input: canvasInput(width, height, [255, 255, 255]) }]), {
        message: 'Image to composite must have same dimensions or smaller',
      });
    });
  }

  test('an overlay is oriented by its EXIF tag when read so, before it is measured and placed', async () => {
    // 2x1, white then black, tagged "rotate 90 clockwise": upright it is 1x2.
    const { data } = await vorel.transform(rawInput(2, 1, 3, [255, 255, 255, 0, 0, 0]), {
      orientation: 6,
      keep: ['exif'],
      format: 'png',
    });
    const base = canvasInput(1, 2, [128, 128, 128]);
    const { pixels } = await composite(base, [{ input: data, read: { autoOrient: true } }]);
    assert.deepEqual(pixels, [255, 255, 255, 255, 0, 0, 0, 255]);
    await assert.rejects(composite(base, [{ input: data }]), {
      message: 'Image to composite must have same dimensions or smaller',
    });
  });
});

describe('tiling', () => {
  // A 100x100 overlay whose red is its x and whose green is its y, so that
  // each output pixel tells which overlay pixel covers it.
  const coordinates = rawInput(100, 100, 3, (x, y) => [x, y, 0]);

  async function covering(width, height, placement) {
    const { pixels, info } = await composite(canvasInput(width, height, [0, 0, 0]), [
      { input: coordinates, tile: true, ...placement },
    ]);
    assert.deepEqual([info.width, info.height], [width, height]);
    return (x, y) => pixels.slice((y * width + x) * 4, (y * width + x) * 4 + 2);
  }

  test('gravity centre over 250x250: 3x3 copies cut centred', async () => {
    // 300x300 of copies, cut at (25, 25): a copy is centred on the image.
    const at = await covering(250, 250, { gravity: 'centre' });
    for (const [x, y] of [
      [0, 0],
      [74, 74],
      [75, 75],
      [125, 200],
      [249, 249],
    ]) {
      assert.deepEqual(at(x, y), [(x + 25) % 100, (y + 25) % 100], `at ${x}, ${y}`);
    }
  });

  test('gravity north over 400x300: 5 across, 3 down', async () => {
    // 500x300 of copies, cut at (50, 0): an odd count keeps a copy centred
    // across, none is needed down.
    const at = await covering(400, 300, { gravity: 'north' });
    for (const [x, y] of [
      [0, 0],
      [50, 99],
      [200, 150],
      [399, 299],
    ]) {
      assert.deepEqual(at(x, y), [(x + 50) % 100, y % 100], `at ${x}, ${y}`);
    }
  });

  test('gravity west over 400x300: 4 across, 3 down, cut from the left', async () => {
    const at = await covering(400, 300, { gravity: 'west' });
    assert.deepEqual([at(0, 0), at(399, 299)], [
      [0, 0],
      [99, 99],
    ]);
  });

  test('an offset picks where the tiles are cut', async () => {
    const at = await covering(250, 250, { left: 10, top: 40 });
    assert.deepEqual([at(0, 0), at(100, 100)], [
      [10, 40],
      [10, 40],
    ]);
  });
});

describe('premultiplied overlays', () => {
  // Red 128 at alpha 128 premultiplies to 64.
  const overlay = rawInput(1, 1, 4, [64, 0, 0, 128]);
  const white = canvasInput(1, 1, [255, 255, 255]);

  test('a premultiplied overlay is unpremultiplied before compositing', async () => {
    // 128 x 128 / 255 + 255 x 127 / 255 for red, 255 x 127 / 255 for the rest.
    assertNear(await firstPixel(white, { composite: [{ input: overlay, premultiplied: true }] }), [191, 127, 127, 255], 1);
  });

  test('the same values as a straight overlay give a darker red', async () => {
    assertNear(await firstPixel(white, { composite: [{ input: overlay }] }), [159, 127, 127, 255], 1);
  });
});
