'use strict';

// Opening inputs, seen through metadata(): raw pixels, generated canvases,
// rendered text, how the source is chosen, and every failure to open.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { corpus, metadata, tempDir, vips } = require('./native');

const jpegBytes = fs.readFileSync(corpus('jpeg/baseline-420-testorig.jpg'));

let temp;
before(() => {
  temp = tempDir();
});
after(() => temp.remove());

// Raw pixels in `array`, described by the remaining attributes.
function raw(array, rawChannels, rawWidth, rawHeight, more = {}) {
  return {
    buffer: array, rawDepth: 'uchar', rawChannels, rawWidth, rawHeight, rawPremultiplied: false, rawPageHeight: 0,
    ...more,
  };
}

function canvas(createChannels, more = {}) {
  return {
    createChannels, createWidth: 5, createHeight: 6, createPageHeight: 0, createBackground: [10, 20, 30, 128],
    ...more,
  };
}

function noise(createChannels, createNoiseType = 'gaussian') {
  return {
    createChannels, createWidth: 5, createHeight: 6, createPageHeight: 0, createNoiseType,
    createNoiseMean: 128, createNoiseSigma: 30,
  };
}

// Checks the properties of `expect` and that generated inputs carry no
// format-specific ones.
function assertGenerated(info, expect, label) {
  assert.equal(info.format, 'raw', label);
  for (const key of ['mediaType', 'pages', 'pageHeight', 'orientation', 'exif', 'icc']) {
    if (!(key in expect)) {
      assert.ok(!(key in info), `${label}: no ${key}`);
    }
  }
  for (const [key, value] of Object.entries(expect)) {
    assert.deepEqual(info[key], value, `${label}: ${key}`);
  }
}

test('raw pixels take their interpretation from band count and sample size', async () => {
  const cases = [
    {
      input: raw(Buffer.alloc(5 * 6), 1, 5, 6),
      expect: { space: 'b-w', channels: 1, depth: 'uchar', hasAlpha: false, size: 30 },
    },
    {
      input: raw(Buffer.alloc(5 * 6 * 4), 4, 5, 6),
      expect: { space: 'srgb', channels: 4, depth: 'uchar', hasAlpha: true, size: 120 },
    },
    {
      input: raw(new Uint16Array(5 * 6 * 2), 2, 5, 6, { rawDepth: 'ushort' }),
      expect: { space: 'grey16', channels: 2, depth: 'ushort', hasAlpha: true, size: 120 },
    },
    // The size of a typed array is its byte length, not its element count.
    {
      input: raw(new Float32Array(5 * 6 * 3), 3, 5, 6, { rawDepth: 'float' }),
      expect: { space: 'rgb16', channels: 3, depth: 'float', size: 360 },
    },
    {
      input: raw(Buffer.alloc(4 * 300), 1, 4, 300, { rawPageHeight: 100 }),
      expect: { width: 4, height: 300, pages: 3, pageHeight: 100 },
    },
    // The page count is rounded down.
    {
      input: raw(Buffer.alloc(4 * 300), 1, 4, 300, { rawPageHeight: 128 }),
      expect: { height: 300, pages: 2, pageHeight: 128 },
    },
  ];
  for (const { input, expect } of cases) {
    const info = await metadata(input);
    assertGenerated(info, { width: input.rawWidth, height: input.rawHeight, ...expect }, JSON.stringify(expect));
    assert.ok(!('density' in info));
  }
});

test('buffers are read in place from any typed array at any offset', async () => {
  const whole = await metadata({ buffer: jpegBytes });
  const padded = Buffer.concat([Buffer.alloc(100, 0xff), jpegBytes, Buffer.alloc(100, 0xff)]);
  assert.deepEqual(await metadata({ buffer: padded.subarray(100, 100 + jpegBytes.length) }), whole);
  assert.deepEqual(await metadata({ buffer: new Uint8Array(jpegBytes) }), whole);

  const pixels = Buffer.alloc(7 + 12);
  const info = await metadata(raw(pixels.subarray(7), 3, 2, 2));
  assert.equal(info.size, 12);
});

test('generated canvases: a solid colour or gaussian noise', async () => {
  const cases = [
    { label: 'solid rgb', input: canvas(3), expect: { space: 'srgb', channels: 3, depth: 'uchar', hasAlpha: false } },
    { label: 'solid rgba', input: canvas(4), expect: { space: 'srgb', channels: 4, hasAlpha: true } },
    {
      label: 'solid pages',
      input: canvas(3, { createHeight: 6, createPageHeight: 2 }),
      expect: { height: 6, pages: 3, pageHeight: 2 },
    },
    { label: 'grey noise', input: noise(1), expect: { space: 'b-w', channels: 1, depth: 'uchar' } },
    { label: 'colour noise', input: noise(3), expect: { space: 'srgb', channels: 3, depth: 'uchar' } },
    // An unknown noise type gives the default solid canvas.
    { label: 'other noise', input: noise(3, 'perlin'), expect: { space: 'srgb', channels: 3 } },
  ];
  for (const { label, input, expect } of cases) {
    const info = await metadata(input);
    assertGenerated(info, { width: 5, height: 6, ...expect }, label);
    assert.ok(!('size' in info), `${label}: no size`);
  }
});

test('a solid canvas needs a value for each colour band of its background', async () => {
  await assert.rejects(metadata(canvas(3, { createBackground: [10, 20] })), {
    message: 'Expected 3 values for the canvas background',
  });
  await assert.rejects(metadata(canvas(4, { createBackground: [10, 20, 30] })), {
    message: 'Expected 4 values for the canvas background',
  });
});

test('rendered text: grey or colour, at a resolution or fitted to a box', async () => {
  const at72 = await metadata({ textValue: 'vorel', textDpi: 72 });
  assertGenerated(at72, { space: 'b-w', channels: 1, depth: 'uchar', density: 72, hasAlpha: false }, 'grey');
  assert.ok(at72.width > 0 && at72.height > 0);

  const at144 = await metadata({ textValue: 'vorel', textDpi: 144 });
  assert.equal(at144.density, 144);
  assert.ok(at144.width > 1.5 * at72.width, 'twice the resolution, about twice the width');

  const colour = await metadata({ textValue: '<span foreground="red">vorel</span>', textRgba: true });
  assertGenerated(colour, { space: 'srgb', channels: 4, hasAlpha: true }, 'rgba');

  // No resolution at all leaves the renderer's own.
  const unset = await metadata({ textValue: 'vorel', textDpi: 0 });
  assert.deepEqual([unset.width, unset.height, unset.density], [at72.width, at72.height, 72]);

  const line = await metadata({ textValue: 'one two three four', textDpi: 72 });
  const wrapped = await metadata({ textValue: 'one two three four', textWidth: 40, textDpi: 72 });
  assert.ok(wrapped.width <= 40 && wrapped.height > line.height, 'wrapped onto several lines');

  // A box chooses the resolution; textDpi is not used.
  const boxed = await metadata({ textValue: 'vorel', textWidth: 200, textHeight: 100, textDpi: 10 });
  assert.ok(boxed.width <= 200 && boxed.height <= 100);
  assert.ok(boxed.density > 72, `fitted at ${boxed.density} dpi`);

  await assert.rejects(metadata({ textValue: '<b>unclosed' }), { message: 'text: invalid markup in text' });
});

test('a file wins over a buffer; attributes of another source are not read', async () => {
  const png = await metadata({ file: corpus('png/pngsuite/basn0g08.png'), buffer: jpegBytes });
  assert.equal(png.format, 'png');
  assert.ok(!('size' in png));

  // Each would throw if it were read.
  const file = corpus('png/pngsuite/basn0g08.png');
  for (const ignored of [
    { file, rawWidth: 'wide' },
    { file, textFont: 12, textDpi: 'high' },
    { ...noise(1), createBackground: 'red' },
  ]) {
    await metadata(ignored);
  }
});

test('paths are passed on as UTF-8', async () => {
  const file = path.join(temp.dir, 'bild-äöü-画像.png');
  vips('black', file, '3', '2');
  const info = await metadata({ file });
  assert.deepEqual([info.format, info.width, info.height], ['png', 3, 2]);
  const missing = path.join(temp.dir, 'fehlt-ß.png');
  await assert.rejects(metadata({ file: missing }), { message: `Input file is missing: ${missing}` });
});

test('every failure to open an input has its own message', async () => {
  const missing = path.join(temp.dir, 'missing.png');
  const truncated = path.join(temp.dir, 'truncated.jpg');
  fs.writeFileSync(truncated, jpegBytes.subarray(0, 300));
  const exr = corpus('exr/corrupt-fuzzed-header.exr');
  const exrError = `exr2vips: EXR error: Invalid or missing attribute when attempting to open '${exr}' for read`;
  const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>';

  const cases = [
    [{ buffer: Buffer.from('not an image at all') }, 'Input buffer contains unsupported image format'],
    [{ buffer: Buffer.alloc(0) }, 'Input buffer contains unsupported image format'],
    [{ file: corpus('png/pngsuite/xs1n0g01.png') }, 'Input file contains unsupported image format'],
    [{ file: corpus('png') }, `Input file cannot be read (a directory): ${corpus('png')}`],
    [
      { buffer: fs.readFileSync(corpus('jp2/corrupt-stream-too-short.jp2')) },
      'Input buffer has corrupt header: jp2kload_buffer: Stream too short',
    ],
    [{ file: corpus('jp2/corrupt-stream-too-short.jp2') }, 'Input file has corrupt header: jp2kload: Stream too short'],
    [{ buffer: jpegBytes.subarray(0, 300) }, 'Input buffer has corrupt header: VipsJpeg: premature end of JPEG image'],
    [{ file: truncated }, 'Input file has corrupt header: VipsJpeg: premature end of JPEG image'],
    // libvips records this one twice: the job says it once.
    [{ file: exr }, `Input file has corrupt header: ${exrError}`],
    [{ file: missing }, `Input file is missing: ${missing}`],
    [{}, 'Input file is missing:'],
    [{ file: svg }, "Input file is missing, did you mean vorel(Buffer.from('<svg xml...')?"],
    [{ file: '<svg' }, "Input file is missing, did you mean vorel(Buffer.from('<svg...')?"],
    [raw(Buffer.alloc(5), 3, 2, 2), 'VipsImage: memory area too small -- should be 12 bytes, you passed 5'],
  ];
  for (const [input, message] of cases) {
    await assert.rejects(metadata(input), (err) => {
      assert.ok(err instanceof Error);
      assert.equal(err.message, message);
      return true;
    });
  }
});

test('the pixel limit counts width times height in 64 bits; 0 lifts it', async () => {
  const png = corpus('png/pngsuite/basn0g08.png'); // 32 x 32
  const pixelLimit = { message: 'Input image exceeds pixel limit' };
  await assert.rejects(metadata({ file: png, limitInputPixels: 1023 }), pixelLimit);
  assert.equal((await metadata({ file: png, limitInputPixels: 1024 })).width, 32);

  // 65536 x 65536 is 2^32 pixels, which wraps to 0 in 32 bits.
  const huge = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="65536" height="65536"/>');
  await assert.rejects(metadata({ buffer: huge }), pixelLimit);
  assert.equal((await metadata({ buffer: huge, limitInputPixels: 0 })).width, 65536);

  // Generated inputs are limited too.
  await assert.rejects(metadata({ ...canvas(3), limitInputPixels: 29 }), pixelLimit);
});

test('the channel limit counts bands; 0 lifts it', async () => {
  const sixBands = path.join(temp.dir, 'six-bands.tif');
  vips('black', sixBands, '4', '4', '--bands', '6');

  const channelLimit = { message: 'Input image exceeds channel limit' };
  await assert.rejects(metadata({ file: sixBands }), channelLimit);
  await assert.rejects(metadata({ file: sixBands, limitInputChannels: 5 }), channelLimit);
  assert.equal((await metadata({ file: sixBands, limitInputChannels: 6 })).channels, 6);
  assert.equal((await metadata({ file: sixBands, limitInputChannels: 0 })).channels, 6);
  // Pixels are checked first.
  await assert.rejects(metadata({ file: sixBands, limitInputPixels: 15 }), {
    message: 'Input image exceeds pixel limit',
  });
});
