'use strict';

// Pixel effects of the pipeline, read back as raw pixels from small generated
// images.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { corpus, canvas, raw, grid, operand, run, pixel, assertNear } = require('./fixtures');
const { pipeline } = require('./native');

const rgba = (background) => canvas(2, 2, background, 4);

describe('tint', () => {
  test('tints mid-tones fully and leaves black and white neutral', async () => {
    const [r, g, b] = await pixel({ input: canvas(2, 2, [128, 128, 128, 255], 3), tint: [255, 0, 0, 255] });
    assert.ok(r > 200 && g < 40 && b < 40, `mid grey should turn red, got ${[r, g, b]}`);
    assert.deepEqual(await pixel({ input: canvas(2, 2, [0, 0, 0, 255], 3), tint: [255, 0, 0, 255] }), [0, 0, 0]);
    assert.deepEqual(await pixel({ input: canvas(2, 2, [255, 255, 255, 255], 3), tint: [255, 0, 0, 255] }), [255, 255, 255]);
  });

  test('keeps the alpha band', async () => {
    const [r, g, , a] = await pixel({ input: rgba([128, 128, 128, 100]), tint: [255, 0, 0, 255] });
    assert.ok(r > g + 100);
    assert.equal(a, 100);
  });

  test('tints a grey image instead of converting the result back to grey', async () => {
    const [r, g, b] = await pixel({ input: raw(2, 1, 1, [128, 128]), tint: [0, 0, 255, 255] });
    assert.ok(b > r + 100 && b > g + 50, `grey should turn blue, got ${[r, g, b]}`);
    const [r16, g16, b16] = await pixel(
      { input: raw(2, 1, 1, new Uint16Array([32768, 32768])), tint: [0, 0, 255, 255] },
      { sixteen: true },
    );
    assert.ok(b16 > r16 + 25600 && b16 > g16 + 12800, `16-bit grey should turn blue, got ${[r16, g16, b16]}`);
  });

  test('refuses a colour with fewer than three values', async () => {
    for (const tint of [[], [10]]) {
      await assert.rejects(pipeline({ input: canvas(2, 2, [128, 128, 128, 255], 3), tint }), {
        message: 'Tint colour must have red, green and blue values',
      });
    }
  });
});

describe('negate, gamma and linear', () => {
  const cases = [
    { name: 'negate inverts alpha too', options: { negate: true }, expected: [245, 235, 225, 215] },
    { name: 'negate keeps alpha', options: { negate: true, negateAlpha: false }, expected: [245, 235, 225, 40] },
    {
      name: 'linear with one coefficient leaves alpha',
      options: { linearA: [2], linearB: [1] },
      expected: [21, 41, 61, 40],
    },
    {
      name: 'linear with three coefficients leaves alpha',
      options: { linearA: [2, 3, 4], linearB: [1, 1, 1] },
      expected: [21, 61, 121, 40],
    },
    {
      name: 'linear with four coefficients changes alpha',
      options: { linearA: [2, 2, 2, 2], linearB: [1, 1, 1, 1] },
      expected: [21, 41, 61, 81],
    },
    { name: 'linear clips at 255', options: { linearA: [10], linearB: [0] }, expected: [100, 200, 255, 40] },
  ];
  for (const { name, options, expected } of cases) {
    test(name, async () => {
      assert.deepEqual(await pixel({ input: rgba([10, 20, 30, 40]), ...options }), expected);
    });
  }

  test('negate of a grey image with alpha keeps the alpha', async () => {
    const options = { input: raw(1, 1, 2, [10, 40]), negate: true, negateAlpha: false };
    assert.deepEqual(await pixel(options), [245, 245, 245, 40]);
  });

  test('linear refuses more coefficients than bands', async () => {
    await assert.rejects(pipeline({ input: canvas(2, 2, [10, 20, 30, 255], 3), linearA: [1, 1, 1, 1], linearB: [0, 0, 0, 0] }), {
      message: 'Band expansion using linear is unsupported',
    });
  });

  // 128 is 0.502 of full scale: 0.502^2.2 and 0.502^(1/2.2) of 255.
  const gammas = [
    { name: 'input gamma darkens', options: { gamma: 2.2 }, grey: 56 },
    { name: 'output gamma lightens', options: { gammaOut: 2.2 }, grey: 186 },
    { name: 'input and output gamma cancel out', options: { gamma: 2.2, gammaOut: 2.2 }, grey: 128 },
  ];
  for (const { name, options, grey } of gammas) {
    test(`${name} and keeps alpha`, async () => {
      assertNear(await pixel({ input: rgba([128, 128, 128, 100]), ...options }), [grey, grey, grey, 100], 2);
    });
  }
});

describe('modulate', () => {
  const base = [200, 50, 50];
  const cases = [
    {
      name: 'brightness scales lightness',
      options: { brightness: 1.5 },
      check: ([r, g, b]) => r > 240 && g > 90 && b > 90,
    },
    { name: 'saturation 0 gives grey', options: { saturation: 0 }, check: ([r, g, b]) => r === g && g === b && r > 80 },
    { name: 'hue 180 turns red to cyan', options: { hue: 180 }, check: ([r, g, b]) => r < 40 && g > 100 && b > 100 },
    {
      name: 'lightness adds to lightness',
      options: { lightness: 20 },
      check: ([r, g, b]) => r > base[0] && g > base[1] + 30 && b > base[2] + 30,
    },
  ];
  for (const { name, options, check } of cases) {
    test(name, async () => {
      const [r, g, b, a] = await pixel({ input: rgba([...base, 90]), ...options });
      assert.ok(check([r, g, b]), `got ${[r, g, b]}`);
      assert.equal(a, 90);
    });
  }
});

describe('recomb', () => {
  const swap = [0, 0, 1, 0, 1, 0, 1, 0, 0];
  test('a 3x3 matrix recombines the colour bands', async () => {
    assert.deepEqual(await pixel({ input: canvas(2, 2, [10, 20, 30, 255], 3), recombMatrix: swap }), [30, 20, 10]);
  });

  test('a 3x3 matrix passes alpha through', async () => {
    assert.deepEqual(await pixel({ input: rgba([10, 20, 30, 40]), recombMatrix: swap }), [30, 20, 10, 40]);
  });

  test('a 4x4 matrix reaches the alpha band', async () => {
    const exchangeRedAlpha = [0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0];
    assert.deepEqual(await pixel({ input: rgba([10, 20, 30, 40]), recombMatrix: exchangeRedAlpha }), [40, 20, 30, 10]);
  });

  test('a grey image is recombined as sRGB', async () => {
    const half = [0.5, 0, 0, 0, 1, 0, 0, 0, 0];
    assert.deepEqual(await pixel({ input: raw(1, 1, 1, [100]), recombMatrix: half }), [50, 100, 0]);
  });

  test('a matrix of another length is refused', async () => {
    for (const recombMatrix of [[1, 0, 0], new Array(12).fill(0)]) {
      await assert.rejects(pipeline({ input: canvas(2, 2, [10, 20, 30, 255], 3), recombMatrix }), {
        message: 'Recombination matrix must have 9 or 16 values',
      });
    }
  });
});

describe('threshold', () => {
  const cases = [
    { name: 'on grey, every band alike', options: {}, input: canvas(2, 2, [100, 150, 200, 255], 3), expected: [255, 255, 255] },
    {
      name: 'band by band',
      options: { thresholdGrayscale: false },
      input: canvas(2, 2, [100, 150, 200, 255], 3),
      expected: [0, 255, 255],
    },
    {
      name: 'band by band, alpha included',
      options: { thresholdGrayscale: false },
      input: rgba([100, 150, 200, 100]),
      expected: [0, 255, 255, 0],
    },
    { name: 'a dark grey falls below', options: {}, input: canvas(2, 2, [100, 100, 100, 255], 3), expected: [0, 0, 0] },
  ];
  for (const { name, options, input, expected } of cases) {
    test(name, async () => {
      assert.deepEqual(await pixel({ input, threshold: 128, ...options }), expected);
    });
  }

  test('a 16-bit image is compared on its own scale', async () => {
    const input = raw(1, 1, 4, new Uint16Array([51200, 25600, 12800, 40000]));
    const options = { input, threshold: 128, thresholdGrayscale: false };
    assert.deepEqual(await pixel(options, { sixteen: true }), [65535, 0, 0, 65535]);
  });
});

describe('normalise and clahe', () => {
  // Greys 60, 68, ... 180.
  const ramp = raw(16, 1, 3, grid(16, 1, (x) => 60 + x * 8).flatMap((v) => [v, v, v]));

  test('stretches the luminance to the full range', async () => {
    const { pixels } = await run({ input: ramp, normalise: true, normaliseLower: 0, normaliseUpper: 100 });
    assert.ok(pixels[0] <= 5, `darkest becomes black, got ${pixels[0]}`);
    assert.equal(pixels[pixels.length - 1], 255);
  });

  test('percentiles inside the range clip both ends', async () => {
    const { pixels } = await run({ input: ramp, normalise: true, normaliseLower: 10, normaliseUpper: 90 });
    assert.deepEqual([pixels[0], pixels.at(-4), pixels.at(-1)], [0, 255, 255]);
  });

  test('leaves an image whose bounds lie within one step unchanged', async () => {
    const flat = raw(2, 1, 3, [100, 100, 100, 101, 101, 101]);
    const { pixels } = await run({ input: flat, normalise: true, normaliseLower: 0, normaliseUpper: 100 });
    assert.deepEqual(pixels, [100, 100, 100, 101, 101, 101]);
  });

  test('normalise keeps the alpha band', async () => {
    const input = raw(16, 1, 4, grid(16, 1, (x) => x).flatMap((x) => [60 + x * 8, 60 + x * 8, 60 + x * 8, 100 + x]));
    const { pixels } = await run({ input, normalise: true, normaliseLower: 0, normaliseUpper: 100 });
    assert.deepEqual(
      pixels.filter((_, i) => i % 4 === 3),
      grid(16, 1, (x) => 100 + x),
    );
  });

  // A step edge between 100 and 140.
  const edge = (channels) =>
    raw(16, 16, channels, grid(16, 16, (x) => (x < 8 ? 100 : 140)).flatMap((v) => (channels === 4 ? [v, v, v, 77] : [v])));

  test('clahe raises the local contrast', async () => {
    const { pixels } = await run({ input: edge(1), claheWidth: 4, claheHeight: 4 });
    const at = (x, y) => pixels[(y * 16 + x) * 3];
    assert.ok(at(7, 8) < 100 && at(8, 8) > 140, `edge should sharpen, got ${at(7, 8)} and ${at(8, 8)}`);
  });

  test('clahe leaves the alpha band as it is', async () => {
    const { pixels } = await run({ input: edge(4), claheWidth: 4, claheHeight: 4 });
    assert.deepEqual(new Set(pixels.filter((_, i) => i % 4 === 3)), new Set([77]));
  });
});

describe('alpha', () => {
  test('flatten composites onto the background and drops alpha', async () => {
    assert.deepEqual(await pixel({ input: rgba([200, 100, 0, 128]), flatten: true, flattenBackground: [0, 0, 255] }), [
      100, 50, 127,
    ]);
    assert.deepEqual(
      await pixel({ input: canvas(2, 2, [200, 100, 0, 255], 3), flatten: true, flattenBackground: [0, 0, 255] }),
      [200, 100, 0],
    );
  });

  test('flatten of a grey image uses the luminance of the background', async () => {
    // Red has the luminance 0.2126 x 255 = 54, not 255.
    const [grey] = await pixel({ input: raw(1, 1, 2, [200, 128]), flatten: true, flattenBackground: [255, 0, 0] });
    assertNear([grey], [127], 1);
  });

  test('flatten of a 16-bit image scales the background', async () => {
    const input = raw(2, 1, 4, new Uint16Array([0, 0, 0, 0, 0, 0, 0, 65535]));
    const { pixels } = await run({ input, flatten: true, flattenBackground: [255, 128, 0] }, { sixteen: true });
    assert.deepEqual(pixels, [65280, 32768, 0, 0, 0, 0]);
  });

  test('flatten refuses a background without three values', async () => {
    await assert.rejects(pipeline({ input: rgba([1, 2, 3, 4]), flatten: true, flattenBackground: [0] }), {
      message: 'Flatten background must have red, green and blue values',
    });
  });

  test('unflatten makes pure white transparent, keeping other alpha', async () => {
    const opaque = raw(3, 1, 3, [255, 255, 255, 10, 20, 30, 240, 255, 255]);
    assert.deepEqual((await run({ input: opaque, unflatten: true })).pixels, [
      255, 255, 255, 0, 10, 20, 30, 255, 240, 255, 255, 255,
    ]);
    const translucent = raw(2, 1, 4, [255, 255, 255, 100, 10, 20, 30, 100]);
    assert.deepEqual((await run({ input: translucent, unflatten: true })).pixels, [255, 255, 255, 0, 10, 20, 30, 100]);
  });

  test('unflatten of a 16-bit image gives a 16-bit alpha', async () => {
    const input = raw(3, 1, 1, new Uint16Array([65535, 65280, 30000]));
    const { pixels } = await run({ input, unflatten: true }, { sixteen: true });
    assert.deepEqual(
      pixels.filter((_, i) => i % 4 === 3),
      [0, 65535, 65535],
    );
  });

  const cases = [
    { name: 'remove alpha', input: rgba([1, 2, 3, 4]), options: { removeAlpha: true }, expected: [1, 2, 3] },
    {
      name: 'ensure alpha adds it',
      input: canvas(2, 2, [1, 2, 3, 255], 3),
      options: { ensureAlpha: 0.5 },
      expected: [1, 2, 3, 127],
    },
    {
      name: 'ensure alpha keeps an existing one',
      input: rgba([1, 2, 3, 9]),
      options: { ensureAlpha: 0.5 },
      expected: [1, 2, 3, 9],
    },
    { name: 'ensure alpha 0', input: canvas(2, 2, [1, 2, 3, 255], 3), options: { ensureAlpha: 0 }, expected: [1, 2, 3, 0] },
  ];
  for (const { name, input, options, expected } of cases) {
    test(name, async () => {
      assert.deepEqual(await pixel({ input, ...options }), expected);
    });
  }
});

describe('extract channel', () => {
  const cases = [
    { name: 'a colour band', input: rgba([10, 20, 30, 40]), options: { extractChannel: 1 }, expected: [20] },
    { name: 'the alpha band', input: rgba([10, 20, 30, 40]), options: { extractChannel: 3 }, expected: [40] },
    {
      name: 'channel 3 of grey with alpha is its alpha',
      input: raw(1, 1, 2, [10, 40]),
      options: { extractChannel: 3, colourspace: 'b-w' },
      expected: [40],
    },
  ];
  for (const { name, input, options, expected } of cases) {
    test(name, async () => {
      const { pixels, info } = await run({ input, ...options });
      assert.equal(info.channels, 1);
      assert.deepEqual(pixels.slice(0, 1), expected);
    });
  }

  const failures = [
    {
      input: canvas(2, 2, [10, 20, 30, 255], 3),
      options: {},
      channel: 3,
      message: 'Cannot extract channel 3 from image with channels 0-2',
    },
    {
      input: raw(1, 1, 2, [10, 40]),
      options: { colourspace: 'b-w' },
      channel: 5,
      message: 'Cannot extract channel 5 from image with channels 0-1',
    },
  ];
  for (const { input, options, channel, message } of failures) {
    test(`fails with "${message}"`, async () => {
      await assert.rejects(pipeline({ input, extractChannel: channel, ...options }), { message });
    });
  }
});

describe('boolean', () => {
  const image = canvas(2, 2, [0b1100, 0b1010, 0b1110, 255], 3);
  const cases = [
    { op: 'and', expected: [0b0100, 0b0010, 0b0110] },
    { op: 'or', expected: [0b1110, 0b1110, 0b1110] },
    { op: 'eor', expected: [0b1010, 0b1100, 0b1000] },
  ];
  for (const { op, expected } of cases) {
    test(`${op} with an image operand, pixel by pixel`, async () => {
      const boolean = operand(canvas(2, 2, [0b0110, 0b0110, 0b0110, 255], 3));
      assert.deepEqual(await pixel({ input: image, boolean, booleanOp: op }), expected);
    });
  }

  test('a one-band operand applies to every band', async () => {
    const boolean = operand(raw(1, 1, 1, [0b0011]));
    const input = canvas(1, 1, [0b1100, 0b1010, 0b1110, 255], 3);
    assert.deepEqual(await pixel({ input, boolean, booleanOp: 'or' }), [0b1111, 0b1011, 0b1111]);
  });

  const bandCases = [
    { op: 'and', expected: 0b1000 },
    { op: 'or', expected: 0b1110 },
    { op: 'eor', expected: 0b1000 },
  ];
  for (const { op, expected } of bandCases) {
    test(`band ${op} combines the bands of each pixel into grey`, async () => {
      assert.deepEqual(await pixel({ input: image, bandBoolOp: op }), [expected, expected, expected]);
    });
  }

  test('band boolean of a 16-bit image keeps 16-bit values', async () => {
    // 51200 ^ 25600 ^ 12800 = 40448, 158 on the 8-bit scale.
    const input = raw(1, 1, 3, new Uint16Array([51200, 25600, 12800]));
    assert.deepEqual(await pixel({ input, bandBoolOp: 'eor' }), [158, 158, 158]);
  });

  test('an operation name libvips does not have leaves the image alone', async () => {
    assert.deepEqual(await pixel({ input: image, bandBoolOp: 'nand' }), [0b1100, 0b1010, 0b1110]);
  });
});

describe('premultiplied images', () => {
  // A mild blur of a flat image changes nothing, but makes the pipeline
  // premultiply the alpha around the filters.
  const translucent = canvas(4, 4, [200, 100, 50, 128]);
  const cases = [
    { name: 'threshold', options: { threshold: 80 } },
    { name: 'modulate', options: { brightness: 1.5, lightness: 10 } },
    {
      name: 'unflatten',
      input: canvas(4, 4, [255, 255, 255, 128]),
      options: { unflatten: true },
    },
  ];
  for (const { name, input = translucent, options } of cases) {
    test(`${name} judges straight colour`, async () => {
      const plain = await pixel({ input, ...options });
      const blurred = await pixel({ input, blurSigma: -1, ...options });
      if (plain[3] === 0) {
        assert.equal(blurred[3], 0);
      } else {
        assertNear(blurred, plain, 3);
      }
    });
  }
});

describe('filters', () => {
  // A 5x5 grey image: 0 everywhere but 90 in the middle.
  const spot = raw(5, 5, 1, grid(5, 5, (x, y) => (x === 2 && y === 2 ? 90 : 0)));
  const grey = async (options) => {
    const { pixels, info } = await run({ input: spot, colourspace: 'b-w', ...options });
    assert.equal(info.channels, 1);
    return (x, y) => pixels[y * 5 + x];
  };

  test('median removes an isolated pixel', async () => {
    const at = await grey({ medianSize: 3 });
    assert.equal(at(2, 2), 0);
  });

  test('mild blur is the mean of the 3x3 neighbourhood', async () => {
    const at = await grey({ blurSigma: -1 });
    assert.deepEqual([at(1, 1), at(2, 2), at(3, 2), at(0, 0)], [10, 10, 10, 0]);
  });

  test('gaussian blur spreads symmetrically, falling off with distance', async () => {
    const at = await grey({ blurSigma: 1 });
    assert.ok(at(2, 2) < 90 && at(2, 2) > at(2, 1) && at(2, 1) > at(1, 1) && at(1, 1) > at(0, 0));
    assert.deepEqual([at(1, 2), at(3, 2), at(2, 3)], [at(2, 1), at(2, 1), at(2, 1)]);
  });

  test('convolve applies the kernel, its scale and offset', async () => {
    const shiftRight = { width: 3, height: 3, scale: 1, offset: 0, kernel: [0, 0, 0, 1, 0, 0, 0, 0, 0] };
    const shifted = await grey({ convKernel: shiftRight });
    assert.deepEqual([shifted(2, 2), shifted(3, 2)], [0, 90]);
    const halve = { width: 1, height: 1, scale: 2, offset: 10, kernel: [1] };
    const halved = await grey({ convKernel: halve });
    assert.deepEqual([halved(2, 2), halved(0, 0)], [55, 10]);
  });

  test('mild sharpen weighs the centre 32 against its neighbours over 24', async () => {
    const at = await grey({ sharpenSigma: -1 });
    // (32 x 90) / 24 in the middle, (-90) / 24 clipped beside it.
    assert.deepEqual([at(2, 2), at(1, 2), at(0, 0)], [120, 0, 0]);
  });

  test('sharpen leaves flat areas and boosts detail', async () => {
    for (const sharpenSigma of [-1, 1]) {
      assert.deepEqual(await pixel({ input: canvas(2, 2, [100, 150, 200, 255], 3), sharpenSigma }), [100, 150, 200]);
    }
    const at = await grey({ sharpenSigma: 1 });
    assert.ok(at(2, 2) > 90);
  });

  // Morphology takes dark as the foreground: dilate grows dark shapes, erode
  // shrinks them.
  const dot = (value, background) => raw(5, 5, 1, grid(5, 5, (x, y) => (x === 2 && y === 2 ? value : background)));
  const shape = async (input, options) => {
    const { pixels } = await run({ input, colourspace: 'b-w', ...options });
    return grid(5, 5, (x, y) => (pixels[y * 5 + x] === 0 ? '#' : '.')).join('');
  };
  const square = grid(5, 5, (x, y) => (x >= 1 && x <= 3 && y >= 1 && y <= 3 ? '#' : '.')).join('');
  const cases = [
    { name: 'dilate grows a dark dot', input: dot(0, 255), options: { dilateWidth: 1 }, expected: square },
    { name: 'erode removes a dark dot', input: dot(0, 255), options: { erodeWidth: 1 }, expected: '.'.repeat(25) },
    {
      name: 'width 0 changes nothing',
      input: dot(0, 255),
      options: { erodeWidth: 0, dilateWidth: 0 },
      expected: '.'.repeat(12) + '#' + '.'.repeat(12),
    },
  ];
  for (const { name, input, options, expected } of cases) {
    test(name, async () => {
      assert.equal(await shape(input, options), expected);
    });
  }

  test('dilate and erode keep a 16-bit image on its scale', async () => {
    const samples = grid(3, 3, (x, y) => (x === 1 && y === 1 ? 0 : 65535)).flatMap((v) => [v, v, v]);
    const input = raw(3, 3, 3, new Uint16Array(samples));
    assert.deepEqual(new Set((await run({ input, erodeWidth: 1 }, { sixteen: true })).pixels), new Set([65535]));
    assert.deepEqual(new Set((await run({ input, dilateWidth: 1 }, { sixteen: true })).pixels), new Set([0]));
  });
});

describe('job limits', () => {
  test('the timeout stops a slow pipeline with the percentage reached', async () => {
    // A wide blur over 16 million pixels takes several seconds.
    const input = canvas(4000, 4000, [1, 2, 3, 255], 3);
    await assert.rejects(
      pipeline({ input, blurSigma: 60, precision: 'float', timeoutSeconds: 1, formatOut: 'jpeg' }),
      { message: /^timeout: \d+% complete$/, code: 'ERR_TIMEOUT' },
    );
  });

  test('a pipeline that finishes in time is not affected by the timeout', async () => {
    assert.deepEqual(await pixel({ input: canvas(2, 2, [1, 2, 3, 255], 3), blurSigma: 1, timeoutSeconds: 1 }), [1, 2, 3]);
  });

  // The TIFF loops back to its own directory: libvips warns, and under
  // failOn "warning" the read fails without a message of its own.
  const looping = corpus('tiff/corrupt-ifd-loop.tif');

  test('a failure without a message under failOn "warning" reports the warnings behind it', async () => {
    const warnings = [];
    const options = { input: { file: looping, failOn: 'warning' }, formatOut: 'raw' };
    const job = pipeline(options, warnings);
    await assert.rejects(job, (error) => {
      const [first, ...rest] = error.message.split('\n');
      assert.equal(first, 'Warning treated as error due to failOn setting');
      assert.ok(rest.some((line) => line.includes('IFD looping')), error.message);
      return true;
    });
    assert.deepEqual(warnings, []);
  });

  test('the same input under failOn "none" succeeds and passes the warnings to debuglog', async () => {
    const warnings = [];
    const { info } = await run({ input: { file: looping, failOn: 'none' } }, { warnings });
    assert.deepEqual([info.width, info.height], [20, 20]);
    assert.ok(warnings.some((warning) => warning.includes('IFD looping')));
  });
});
