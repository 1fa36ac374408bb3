'use strict';

// Pixel effects of the pipeline, asked for through transform() and read back
// as raw pixels from small generated images; the native contract (values
// the public API refuses first, warnings reaching debuglog) at the end.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib');
const { corpus, canvas, canvasInput, rawInput, raw, grid, run, pixel, assertNear, transformPixels: transformed, firstPixel: first } =
  require('./fixtures');
const { pipeline } = require('./native');

const rgb = (background) => canvasInput(2, 2, background);
const rgba = (background) => canvasInput(2, 2, background);

describe('tint', () => {
  test('tints mid-tones fully and leaves black and white neutral', async () => {
    const red = [255, 0, 0, 255];
    const [r, g, b] = await first(rgb([128, 128, 128]), { tint: red });
    assert.ok(r > 200 && g < 40 && b < 40, `mid grey should turn red, got ${[r, g, b]}`);
    assert.deepEqual(await first(rgb([0, 0, 0]), { tint: red }), [0, 0, 0]);
    assert.deepEqual(await first(rgb([255, 255, 255]), { tint: '#ff0000' }), [255, 255, 255]);
  });

  test('keeps the alpha band', async () => {
    const [r, g, , a] = await first(rgba([128, 128, 128, 100]), { tint: '#ff0000' });
    assert.ok(r > g + 100);
    assert.equal(a, 100);
  });

  test('tints a grey image instead of converting the result back to grey', async () => {
    const [r, g, b] = await first(rawInput(2, 1, 1, [128, 128]), { tint: '#0000ff' });
    assert.ok(b > r + 100 && b > g + 50, `grey should turn blue, got ${[r, g, b]}`);
    const [r16, g16, b16] = await first(rawInput(2, 1, 1, new Uint16Array([32768, 32768])), { tint: '#0000ff' }, { sixteen: true });
    assert.ok(b16 > r16 + 25600 && b16 > g16 + 12800, `16-bit grey should turn blue, got ${[r16, g16, b16]}`);
  });
});

describe('negate, gamma and linear', () => {
  const cases = [
    { name: 'negate inverts alpha too', work: { negate: true }, expected: [245, 235, 225, 215] },
    { name: 'negate keeps alpha', work: { negate: { alpha: false } }, expected: [245, 235, 225, 40] },
    { name: 'linear with one coefficient leaves alpha', work: { linear: { a: [2], b: [1] } }, expected: [21, 41, 61, 40] },
    {
      name: 'linear with three coefficients leaves alpha',
      work: { linear: { a: [2, 3, 4], b: [1, 1, 1] } },
      expected: [21, 61, 121, 40],
    },
    {
      name: 'linear with four coefficients changes alpha',
      work: { linear: { a: [2, 2, 2, 2], b: [1, 1, 1, 1] } },
      expected: [21, 41, 61, 81],
    },
    { name: 'linear clips at 255', work: { linear: { a: [10] } }, expected: [100, 200, 255, 40] },
  ];
  for (const { name, work, expected } of cases) {
    test(name, async () => {
      assert.deepEqual(await first(rgba([10, 20, 30, 40]), work), expected);
    });
  }

  test('negate of a grey image with alpha keeps the alpha', async () => {
    assert.deepEqual(await first(rawInput(1, 1, 2, [10, 40]), { negate: { alpha: false } }), [245, 245, 245, 40]);
  });

  test('linear refuses more coefficients than bands', async () => {
    await assert.rejects(vorel.transform(rgb([10, 20, 30]), { linear: { a: [1, 1, 1, 1], b: [0, 0, 0, 0] } }), {
      message: 'Band expansion using linear is unsupported',
    });
  });

  // 128 is 0.502 of full scale: 0.502^2.2 and 0.502^(1/2.2) of 255.
  const gammas = [
    { name: 'input gamma darkens', gamma: { in: 2.2 }, grey: 56 },
    { name: 'output gamma lightens', gamma: { out: 2.2 }, grey: 186 },
    { name: 'input and output gamma cancel out', gamma: 2.2, grey: 128 },
  ];
  for (const { name, gamma, grey } of gammas) {
    test(`${name} and keeps alpha`, async () => {
      assertNear(await first(rgba([128, 128, 128, 100]), { gamma }), [grey, grey, grey, 100], 2);
    });
  }
});

describe('modulate', () => {
  const base = [200, 50, 50];
  const cases = [
    { name: 'brightness scales lightness', modulate: { brightness: 1.5 }, check: ([r, g, b]) => r > 240 && g > 90 && b > 90 },
    { name: 'saturation 0 gives grey', modulate: { saturation: 0 }, check: ([r, g, b]) => r === g && g === b && r > 80 },
    { name: 'hue 180 turns red to cyan', modulate: { hue: 180 }, check: ([r, g, b]) => r < 40 && g > 100 && b > 100 },
    {
      name: 'lightness adds to lightness',
      modulate: { lightness: 20 },
      check: ([r, g, b]) => r > base[0] && g > base[1] + 30 && b > base[2] + 30,
    },
  ];
  for (const { name, modulate, check } of cases) {
    test(name, async () => {
      const [r, g, b, a] = await first(rgba([...base, 90]), { modulate });
      assert.ok(check([r, g, b]), `got ${[r, g, b]}`);
      assert.equal(a, 90);
    });
  }
});

describe('recomb', () => {
  const swap = [
    [0, 0, 1],
    [0, 1, 0],
    [1, 0, 0],
  ];
  test('a 3x3 matrix recombines the colour bands', async () => {
    assert.deepEqual(await first(rgb([10, 20, 30]), { recomb: swap }), [30, 20, 10]);
  });

  test('a 3x3 matrix passes alpha through', async () => {
    assert.deepEqual(await first(rgba([10, 20, 30, 40]), { recomb: swap }), [30, 20, 10, 40]);
  });

  test('a 4x4 matrix reaches the alpha band', async () => {
    const exchangeRedAlpha = [
      [0, 0, 0, 1],
      [0, 1, 0, 0],
      [0, 0, 1, 0],
      [1, 0, 0, 0],
    ];
    assert.deepEqual(await first(rgba([10, 20, 30, 40]), { recomb: exchangeRedAlpha }), [40, 20, 30, 10]);
  });

  test('a grey image is recombined as sRGB', async () => {
    const half = [
      [0.5, 0, 0],
      [0, 1, 0],
      [0, 0, 0],
    ];
    assert.deepEqual(await first(rawInput(1, 1, 1, [100]), { recomb: half }), [50, 100, 0]);
  });
});

describe('threshold', () => {
  const cases = [
    { name: 'on grey, every band alike', threshold: 128, input: rgb([100, 150, 200]), expected: [255, 255, 255] },
    { name: 'band by band', threshold: { value: 128, greyscale: false }, input: rgb([100, 150, 200]), expected: [0, 255, 255] },
    {
      name: 'band by band, alpha included',
      threshold: { value: 128, greyscale: false },
      input: rgba([100, 150, 200, 100]),
      expected: [0, 255, 255, 0],
    },
    { name: 'a dark grey falls below', threshold: {}, input: rgb([100, 100, 100]), expected: [0, 0, 0] },
  ];
  for (const { name, threshold, input, expected } of cases) {
    test(name, async () => {
      assert.deepEqual(await first(input, { threshold }), expected);
    });
  }

  test('a 16-bit image is compared on its own scale', async () => {
    const input = rawInput(1, 1, 4, new Uint16Array([51200, 25600, 12800, 40000]));
    assert.deepEqual(await first(input, { threshold: { value: 128, greyscale: false } }, { sixteen: true }), [65535, 0, 0, 65535]);
  });
});

describe('normalise and clahe', () => {
  // Greys 60, 68, ... 180.
  const ramp = rawInput(16, 1, 3, grid(16, 1, (x) => 60 + x * 8).flatMap((v) => [v, v, v]));

  test('stretches the luminance to the full range', async () => {
    const { pixels } = await transformed(ramp, { normalise: { lower: 0, upper: 100 } });
    assert.ok(pixels[0] <= 5, `darkest becomes black, got ${pixels[0]}`);
    assert.equal(pixels[pixels.length - 1], 255);
  });

  test('percentiles inside the range clip both ends', async () => {
    const { pixels } = await transformed(ramp, { normalise: { lower: 10, upper: 90 } });
    assert.deepEqual([pixels[0], pixels.at(-4), pixels.at(-1)], [0, 255, 255]);
  });

  test('leaves an image whose bounds lie within one step unchanged', async () => {
    const flat = rawInput(2, 1, 3, [100, 100, 100, 101, 101, 101]);
    const { pixels } = await transformed(flat, { normalise: { lower: 0, upper: 100 } });
    assert.deepEqual(pixels, [100, 100, 100, 101, 101, 101]);
  });

  test('normalise keeps the alpha band', async () => {
    const input = rawInput(16, 1, 4, grid(16, 1, (x) => x).flatMap((x) => [60 + x * 8, 60 + x * 8, 60 + x * 8, 100 + x]));
    const { pixels } = await transformed(input, { normalise: { lower: 0, upper: 100 } });
    assert.deepEqual(
      pixels.filter((_, i) => i % 4 === 3),
      grid(16, 1, (x) => 100 + x),
    );
  });

  // A step edge between 100 and 140.
  const edge = (channels) =>
    rawInput(16, 16, channels, grid(16, 16, (x) => (x < 8 ? 100 : 140)).flatMap((v) => (channels === 4 ? [v, v, v, 77] : [v])));

  test('clahe raises the local contrast', async () => {
    const { pixels } = await transformed(edge(1), { clahe: { width: 4, height: 4 } });
    const at = (x, y) => pixels[(y * 16 + x) * 3];
    assert.ok(at(7, 8) < 100 && at(8, 8) > 140, `edge should sharpen, got ${at(7, 8)} and ${at(8, 8)}`);
  });

  test('clahe leaves the alpha band as it is', async () => {
    const { pixels } = await transformed(edge(4), { clahe: { width: 4, height: 4 } });
    assert.deepEqual(new Set(pixels.filter((_, i) => i % 4 === 3)), new Set([77]));
  });
});

describe('alpha', () => {
  test('flatten composites onto the background and drops alpha', async () => {
    const flatten = { background: [0, 0, 255] };
    assert.deepEqual(await first(rgba([200, 100, 0, 128]), { flatten }), [100, 50, 127]);
    assert.deepEqual(await first(rgb([200, 100, 0]), { flatten }), [200, 100, 0]);
  });

  test('flatten of a grey image uses the luminance of the background', async () => {
    // Red has the luminance 0.2126 x 255 = 54, not 255.
    const [grey] = await first(rawInput(1, 1, 2, [200, 128]), { flatten: { background: '#ff0000' } });
    assertNear([grey], [127], 1);
  });

  test('flatten of a 16-bit image scales the background', async () => {
    const input = rawInput(2, 1, 4, new Uint16Array([0, 0, 0, 0, 0, 0, 0, 65535]));
    const { pixels } = await transformed(input, { flatten: { background: [255, 128, 0] } }, { sixteen: true });
    assert.deepEqual(pixels, [65280, 32768, 0, 0, 0, 0]);
  });

  test('unflatten makes pure white transparent, keeping other alpha', async () => {
    const opaque = rawInput(3, 1, 3, [255, 255, 255, 10, 20, 30, 240, 255, 255]);
    assert.deepEqual((await transformed(opaque, { unflatten: true })).pixels, [255, 255, 255, 0, 10, 20, 30, 255, 240, 255, 255, 255]);
    const translucent = rawInput(2, 1, 4, [255, 255, 255, 100, 10, 20, 30, 100]);
    assert.deepEqual((await transformed(translucent, { unflatten: true })).pixels, [255, 255, 255, 0, 10, 20, 30, 100]);
  });

  test('unflatten of a 16-bit image gives a 16-bit alpha', async () => {
    const input = rawInput(3, 1, 1, new Uint16Array([65535, 65280, 30000]));
    const { pixels } = await transformed(input, { unflatten: true }, { sixteen: true });
    assert.deepEqual(
      pixels.filter((_, i) => i % 4 === 3),
      [0, 65535, 65535],
    );
  });

  const cases = [
    { name: 'remove alpha', input: rgba([1, 2, 3, 4]), work: { removeAlpha: true }, expected: [1, 2, 3] },
    { name: 'ensure alpha adds it', input: rgb([1, 2, 3]), work: { ensureAlpha: 0.5 }, expected: [1, 2, 3, 127] },
    { name: 'ensure alpha keeps an existing one', input: rgba([1, 2, 3, 9]), work: { ensureAlpha: 0.5 }, expected: [1, 2, 3, 9] },
    { name: 'ensure alpha 0', input: rgb([1, 2, 3]), work: { ensureAlpha: 0 }, expected: [1, 2, 3, 0] },
  ];
  for (const { name, input, work, expected } of cases) {
    test(name, async () => {
      assert.deepEqual(await first(input, work), expected);
    });
  }
});

describe('extract channel', () => {
  const cases = [
    { name: 'a colour band', input: rgba([10, 20, 30, 40]), work: { extractChannel: 'green' }, expected: [20] },
    { name: 'the alpha band', input: rgba([10, 20, 30, 40]), work: { extractChannel: 'alpha' }, expected: [40] },
    {
      name: 'channel 3 of grey with alpha is its alpha',
      input: rawInput(1, 1, 2, [10, 40]),
      work: { extractChannel: 3, colourspace: 'b-w' },
      expected: [40],
    },
  ];
  for (const { name, input, work, expected } of cases) {
    test(name, async () => {
      const { pixels, info } = await transformed(input, work);
      assert.equal(info.channels, 1);
      assert.deepEqual(pixels.slice(0, 1), expected);
    });
  }

  const failures = [
    { input: rgb([10, 20, 30]), work: { extractChannel: 3 }, message: 'Cannot extract channel 3 from image with channels 0-2' },
    {
      input: rawInput(1, 1, 2, [10, 40]),
      work: { extractChannel: 5, colourspace: 'b-w' },
      message: 'Cannot extract channel 5 from image with channels 0-1',
    },
  ];
  for (const { input, work, message } of failures) {
    test(`fails with "${message}"`, async () => {
      await assert.rejects(vorel.transform(input, { ...work, format: 'raw' }), { message });
    });
  }
});

describe('boolean', () => {
  const image = rgb([0b1100, 0b1010, 0b1110]);
  const cases = [
    { op: 'and', expected: [0b0100, 0b0010, 0b0110] },
    { op: 'or', expected: [0b1110, 0b1110, 0b1110] },
    { op: 'eor', expected: [0b1010, 0b1100, 0b1000] },
  ];
  for (const { op, expected } of cases) {
    test(`${op} with an image operand, pixel by pixel`, async () => {
      assert.deepEqual(await first(image, { boolean: { input: rgb([0b0110, 0b0110, 0b0110]), op } }), expected);
    });
  }

  test('a one-band operand applies to every band', async () => {
    const input = canvasInput(1, 1, [0b1100, 0b1010, 0b1110]);
    assert.deepEqual(await first(input, { boolean: { input: rawInput(1, 1, 1, [0b0011]), op: 'or' } }), [0b1111, 0b1011, 0b1111]);
  });

  const bandCases = [
    { op: 'and', expected: 0b1000 },
    { op: 'or', expected: 0b1110 },
    { op: 'eor', expected: 0b1000 },
  ];
  for (const { op, expected } of bandCases) {
    test(`band ${op} combines the bands of each pixel into grey`, async () => {
      assert.deepEqual(await first(image, { bandBoolean: op }), [expected, expected, expected]);
    });
  }

  test('band boolean of a 16-bit image keeps 16-bit values', async () => {
    // 51200 ^ 25600 ^ 12800 = 40448, 158 on the 8-bit scale.
    const input = rawInput(1, 1, 3, new Uint16Array([51200, 25600, 12800]));
    assert.deepEqual(await first(input, { bandBoolean: 'eor' }), [158, 158, 158]);
  });
});

describe('premultiplied images', () => {
  // A mild blur of a flat image changes nothing, but makes the pipeline
  // premultiply the alpha around the filters.
  const translucent = canvasInput(4, 4, [200, 100, 50, 128]);
  const cases = [
    { name: 'threshold', work: { threshold: 80 } },
    { name: 'modulate', work: { modulate: { brightness: 1.5, lightness: 10 } } },
    { name: 'unflatten', input: canvasInput(4, 4, [255, 255, 255, 128]), work: { unflatten: true } },
  ];
  for (const { name, input = translucent, work } of cases) {
    test(`${name} judges straight colour`, async () => {
      const plain = await first(input, work);
      const blurred = await first(input, { mildBlur: true, ...work });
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
  const spot = rawInput(5, 5, 1, grid(5, 5, (x, y) => (x === 2 && y === 2 ? 90 : 0)));
  const grey = async (work) => {
    const { pixels, info } = await transformed(spot, { colourspace: 'b-w', ...work });
    assert.equal(info.channels, 1);
    return (x, y) => pixels[y * 5 + x];
  };

  test('median removes an isolated pixel', async () => {
    const at = await grey({ median: 3 });
    assert.equal(at(2, 2), 0);
  });

  test('mild blur is the mean of the 3x3 neighbourhood', async () => {
    const at = await grey({ mildBlur: true });
    assert.deepEqual([at(1, 1), at(2, 2), at(3, 2), at(0, 0)], [10, 10, 10, 0]);
  });

  test('gaussian blur spreads symmetrically, falling off with distance', async () => {
    const at = await grey({ blur: 1 });
    assert.ok(at(2, 2) < 90 && at(2, 2) > at(2, 1) && at(2, 1) > at(1, 1) && at(1, 1) > at(0, 0));
    assert.deepEqual([at(1, 2), at(3, 2), at(2, 3)], [at(2, 1), at(2, 1), at(2, 1)]);
  });

  test('convolve applies the kernel, its scale and offset; the scale is the kernel sum by default', async () => {
    const shifted = await grey({ convolve: { width: 3, height: 3, kernel: [0, 0, 0, 1, 0, 0, 0, 0, 0] } });
    assert.deepEqual([shifted(2, 2), shifted(3, 2)], [0, 90]);
    const halved = await grey({ convolve: { width: 1, height: 1, scale: 2, offset: 10, kernel: [1] } });
    assert.deepEqual([halved(2, 2), halved(0, 0)], [55, 10]);
    const summed = await grey({ convolve: { width: 1, height: 3, kernel: [0, 2, 0] } });
    assert.deepEqual([summed(2, 2), summed(2, 1)], [90, 0]);
  });

  test('mild sharpen weighs the centre 32 against its neighbours over 24', async () => {
    const at = await grey({ mildSharpen: true });
    // (32 x 90) / 24 in the middle, (-90) / 24 clipped beside it.
    assert.deepEqual([at(2, 2), at(1, 2), at(0, 0)], [120, 0, 0]);
  });

  test('sharpen leaves flat areas and boosts detail', async () => {
    for (const work of [{ mildSharpen: true }, { sharpen: 1 }]) {
      assert.deepEqual(await first(rgb([100, 150, 200]), work), [100, 150, 200]);
    }
    const at = await grey({ sharpen: 1 });
    assert.ok(at(2, 2) > 90);
  });

  // Morphology takes dark as the foreground: dilate grows dark shapes, erode
  // shrinks them.
  const dot = (value, background) => rawInput(5, 5, 1, grid(5, 5, (x, y) => (x === 2 && y === 2 ? value : background)));
  const shape = async (input, work) => {
    const { pixels } = await transformed(input, { colourspace: 'b-w', ...work });
    return grid(5, 5, (x, y) => (pixels[y * 5 + x] === 0 ? '#' : '.')).join('');
  };
  const square = grid(5, 5, (x, y) => (x >= 1 && x <= 3 && y >= 1 && y <= 3 ? '#' : '.')).join('');

  test('dilate grows a dark dot, erode removes it', async () => {
    assert.equal(await shape(dot(0, 255), { dilate: 1 }), square);
    assert.equal(await shape(dot(0, 255), { erode: 1 }), '.'.repeat(25));
  });

  test('dilate and erode keep a 16-bit image on its scale', async () => {
    const samples = grid(3, 3, (x, y) => (x === 1 && y === 1 ? 0 : 65535)).flatMap((v) => [v, v, v]);
    const input = rawInput(3, 3, 3, new Uint16Array(samples));
    assert.deepEqual(new Set((await transformed(input, { erode: 1 }, { sixteen: true })).pixels), new Set([65535]));
    assert.deepEqual(new Set((await transformed(input, { dilate: 1 }, { sixteen: true })).pixels), new Set([0]));
  });
});

describe('job limits', () => {
  test('the timeout stops a slow pipeline with the percentage reached', async () => {
    // A wide blur over 16 million pixels takes several seconds.
    const input = canvasInput(4000, 4000, [1, 2, 3]);
    await assert.rejects(vorel.transform(input, { blur: { sigma: 60, precision: 'float' }, timeout: 1, format: 'jpeg' }), {
      message: /^timeout: \d+% complete$/,
      code: 'ERR_TIMEOUT',
    });
  });

  test('a pipeline that finishes in time is not affected by the timeout', async () => {
    assert.deepEqual(await first(rgb([1, 2, 3]), { blur: 1, timeout: 1 }), [1, 2, 3]);
  });
});

// What only a native caller can send, and what only the native frame sees.
describe('native contract of the effects', () => {
  test('a tint, a recombination or a flatten background with too few values is refused', async () => {
    const input = canvas(2, 2, [128, 128, 128, 255], 3);
    for (const tint of [[], [10]]) {
      await assert.rejects(pipeline({ input, tint }), { message: 'Tint colour must have red, green and blue values' });
    }
    for (const recombMatrix of [[1, 0, 0], new Array(12).fill(0)]) {
      await assert.rejects(pipeline({ input, recombMatrix }), { message: 'Recombination matrix must have 9 or 16 values' });
    }
    await assert.rejects(pipeline({ input: canvas(2, 2, [1, 2, 3, 4]), flatten: true, flattenBackground: [0] }), {
      message: 'Flatten background must have red, green and blue values',
    });
  });

  test('an operation name libvips does not have leaves the image alone', async () => {
    const image = canvas(2, 2, [0b1100, 0b1010, 0b1110, 255], 3);
    assert.deepEqual(await pixel({ input: image, bandBoolOp: 'nand' }), [0b1100, 0b1010, 0b1110]);
  });

  test('a dilate or erode width of 0 changes nothing', async () => {
    const input = raw(5, 5, 1, grid(5, 5, (x, y) => (x === 2 && y === 2 ? 0 : 255)));
    const { pixels } = await run({ input, colourspace: 'b-w', erodeWidth: 0, dilateWidth: 0 });
    assert.deepEqual(pixels, grid(5, 5, (x, y) => (x === 2 && y === 2 ? 0 : 255)));
  });

  // The TIFF loops back to its own directory: libvips warns, and under
  // failOn "warning" the read fails without a message of its own.
  const looping = corpus('tiff/corrupt-ifd-loop.tif');

  test('a failure without a message under failOn "warning" reports the warnings behind it', async () => {
    const warnings = [];
    const options = { input: { file: looping, failOn: 'warning' }, formatOut: 'raw' };
    const job = pipeline(options, warnings);
    await assert.rejects(job, (error) => {
      const [firstLine, ...rest] = error.message.split('\n');
      assert.equal(firstLine, 'Warning treated as error due to failOn setting');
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
