'use strict';

// Encoding to memory: the format written, what each format's options change
// in the encoded data, raw pixels, and the formats that cannot be written.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');
const { pipeline, metadata, pixels } = require('./native');
const { zipEntries } = require('./zip');

const corpusFile = require('./corpus').corpus;
const corpus = (name) => ({ file: corpusFile(name) });
const canvas = (createChannels, createBackground, createWidth = 40, createHeight = 30) => ({
  createChannels,
  createWidth,
  createHeight,
  createPageHeight: 0,
  createBackground,
});
const rgb = canvas(3, [200, 100, 50, 255]);
const rgba = canvas(4, [200, 100, 50, 128]);
const animation = { ...corpus('gif/anim-traffic-light.gif'), pages: -1 };

async function encode(options) {
  const { data, info } = await pipeline(options);
  return { data, info, meta: await metadata({ buffer: data }) };
}

describe('each encoded format reads back as written', () => {
  // What a 40x30 RGBA image becomes: JPEG and JPEG-compressed TIFF (the
  // default) drop the alpha channel.
  const cases = [
    ['jpeg', 3, false],
    ['png', 4, true],
    ['webp', 4, true],
    ['gif', 4, true],
    ['tiff', 3, false],
    ['heif', 4, true],
    ['jxl', 4, true],
    ['jp2', 4, true],
  ];
  for (const [formatOut, channels, hasAlpha] of cases) {
    test(formatOut, async () => {
      const { data, info, meta } = await encode({ input: rgba, formatOut });
      assert.equal(info.format, formatOut);
      assert.equal(info.size, data.length);
      assert.deepEqual([info.width, info.height, info.channels, info.hasAlpha], [40, 30, channels, hasAlpha]);
      assert.deepEqual(
        [meta.format, meta.width, meta.height, meta.channels, meta.hasAlpha],
        [formatOut, 40, 30, channels, hasAlpha],
      );
    });
  }

  test('dz is a zipped pyramid even when a directory tree was asked for', async () => {
    const { data, info } = await pipeline({ input: rgb, formatOut: 'dz', tileContainer: 'fs' });
    assert.equal(info.format, 'dz');
    assert.equal(info.size, data.length);
    const entries = zipEntries(data);
    assert.ok(entries.some((name) => name.endsWith('.dzi')));
    assert.ok(entries.some((name) => name.endsWith('_files/0/0_0.jpeg')));
  });
});

describe('format options show in the encoded data', () => {
  // Through transform(), as a user gives them, on a 40x30 RGB canvas.
  const cases = [
    ['jpeg baseline, 4:2:0', { format: 'jpeg' }, { isProgressive: false, chromaSubsampling: '4:2:0' }],
    ['jpeg progressive', { format: 'jpeg', jpeg: { progressive: true } }, { isProgressive: true }],
    ['jpeg 4:4:4', { format: 'jpeg', jpeg: { chromaSubsampling: '4:4:4' } }, { chromaSubsampling: '4:4:4' }],
    ['png truecolour', { format: 'png' }, { isPalette: false }],
    ['png palette', { format: 'png', png: { palette: true } }, { isPalette: true }],
    ['png quality implies a palette', { format: 'png', png: { quality: 50 } }, { isPalette: true }],
    [
      'png of a 16-bit image is 16-bit whatever the bit depth asked',
      { input: corpusFile('tiff/rgb-16bit.tiff'), colourspace: 'rgb16', format: 'png', png: { bitdepth: 8 } },
      { depth: 'ushort', bitsPerSample: 16 },
    ],
    ['tiff with the float predictor is float', { format: 'tiff', tiff: { compression: 'lzw', predictor: 'float' } }, { depth: 'float' }],
    ['tiff resolution defaults to the density asked', { format: 'tiff', density: 300 }, { density: 300, resolutionUnit: 'inch' }],
    ['tiff resolution given stays as given', { format: 'tiff', density: 300, tiff: { xres: 4, yres: 4 } }, { density: 102 }],
    ['heif av1', { format: 'heif' }, { compression: 'av1', mediaType: 'image/avif' }],
    ['heif hevc', { format: 'heif', heif: { compression: 'hevc' } }, { compression: 'hevc', mediaType: 'image/heic' }],
    [
      'gif loop and delay',
      { input: corpusFile('gif/anim-traffic-light.gif'), read: { pages: -1 }, format: 'gif', animation: { loop: 3, delay: 50 } },
      { pages: 4, loop: 3, delay: [50, 50, 50, 50] },
    ],
  ];
  const solid = { create: { width: 40, height: 30, channels: 3, background: [200, 100, 50] } };
  for (const [name, { input = solid, ...work }, expected] of cases) {
    test(name, async () => {
      const { data } = await vorel.transform(input, work);
      const meta = await vorel.metadata(data);
      for (const [key, value] of Object.entries(expected)) {
        assert.deepEqual(meta[key], value, key);
      }
    });
  }

  test('a chroma subsampling libvips has no mode for is 4:2:0 natively', async () => {
    const { meta } = await encode({ input: rgb, formatOut: 'jpeg', jpegChromaSubsampling: '4:2:2' });
    assert.equal(meta.chromaSubsampling, '4:2:0');
  });

  describe('lossless options keep every pixel', () => {
    let noise;
    before(async () => {
      const { data } = await pipeline({
        input: { ...canvas(3), createNoiseType: 'gaussian', createNoiseMean: 128, createNoiseSigma: 40 },
        formatOut: 'png',
      });
      noise = data;
    });
    const cases = [
      ['webp', { webpLossless: true }, {}],
      ['jxl', { jxlLossless: true }, {}],
      ['jxl at effort 1', { jxlLossless: true, jxlEffort: 1 }, { jxlEffort: 1 }],
      ['jp2', { jp2Lossless: true }, {}],
    ];
    for (const [name, lossless, lossy] of cases) {
      test(name, async () => {
        const formatOut = name.split(' ')[0];
        const original = await pixels(noise);
        for (const [options, kept] of [
          [lossless, true],
          [lossy, false],
        ]) {
          const { data } = await pipeline({ input: { buffer: noise }, formatOut, ...options });
          assert.equal((await pixels(data)).data.equals(original.data), kept, JSON.stringify(options));
        }
      });
    }
  });
});

describe('channels of formats without alpha', () => {
  // Each input through JPEG and through JPEG-compressed TIFF: the channels
  // reported are the channels written.
  const inputs = [
    ['rgba', { input: rgba }, 3],
    ['cmyk kept as cmyk', { input: corpus('jpeg/cmyk-exif-xmp-iptc.jpg'), colourspace: 'cmyk' }, 4],
    ['cmyk with alpha', { input: corpus('jpeg/cmyk-exif-xmp-iptc.jpg'), colourspace: 'cmyk', ensureAlpha: 1 }, 4],
    ['grey with alpha', { input: corpus('tiff/grey-alpha.tiff'), colourspace: 'b-w' }, 1],
  ];
  for (const formatOut of ['jpeg', 'tiff']) {
    for (const [name, options, channels] of inputs) {
      test(`${formatOut}: ${name}`, async () => {
        const { info, meta } = await encode({ ...options, formatOut });
        assert.equal(info.channels, channels);
        assert.equal(info.hasAlpha, false);
        assert.equal(meta.channels, channels);
      });
    }
  }

  test('uncompressed tiff keeps alpha', async () => {
    const { info, meta } = await encode({ input: rgba, formatOut: 'tiff', tiffCompression: 'none' });
    assert.deepEqual([info.channels, info.hasAlpha, meta.channels], [4, true, 4]);
  });
});

describe('raw pixels', () => {
  const cases = [
    ['uchar', Uint8Array],
    ['ushort', Uint16Array],
    ['float', Float32Array],
  ];
  for (const [rawDepth, Samples] of cases) {
    test(`${rawDepth} samples hold the values unscaled`, async () => {
      const { data, info } = await pipeline({ input: rgb, formatOut: 'raw', rawDepth });
      assert.equal(info.format, 'raw');
      assert.equal(info.depth, rawDepth);
      assert.equal(info.size, 40 * 30 * 3 * Samples.BYTES_PER_ELEMENT);
      assert.equal(data.length, info.size);
      const samples = new Samples(data.buffer, data.byteOffset, data.length / Samples.BYTES_PER_ELEMENT);
      assert.deepEqual([...samples.subarray(0, 6)], [200, 100, 50, 200, 100, 50]);
    });
  }

  const single = [
    ['greyscale asked', { input: rgba, greyscale: true }, 40, 30],
    ['a b-w image', { input: corpus('jpeg/grey-hopper.jpg'), colourspace: 'b-w' }, 128, 128],
    ['a b-w image with alpha', { input: corpus('tiff/grey-alpha.tiff'), colourspace: 'b-w' }, 64, 64],
  ];
  for (const [name, options, width, height] of single) {
    test(`one band for ${name}`, async () => {
      const { data, info } = await pipeline({ ...options, formatOut: 'raw' });
      assert.deepEqual([info.width, info.height, info.channels, info.hasAlpha], [width, height, 1, false]);
      assert.equal(data.length, width * height);
    });
  }

  test('every page of an animation', async () => {
    const { data, info } = await pipeline({ input: animation, formatOut: 'raw' });
    assert.equal(info.height, info.pageHeight * info.pages);
    assert.equal(data.length, info.width * info.height * info.channels);
  });
});

describe('format chosen to match the input', () => {
  const cases = [
    ['jpeg', corpus('jpeg/grey-hopper.jpg'), 'jpeg'],
    ['svg', corpus('svg/plot-px.svg'), 'png'],
    ['gif', corpus('gif/interlaced.gif'), 'gif'],
    ['webp', corpus('webp/lossy-alpha.webp'), 'webp'],
    ['a generated canvas', rgb, 'raw'],
  ];
  for (const [name, input, format] of cases) {
    test(`${name} gives ${format}`, async () => {
      const { info } = await pipeline({ input, formatOut: 'input' });
      assert.equal(info.format, format);
    });
  }

  for (const [input, type] of [
    [corpus('pdf/letter-1-page.pdf'), 'pdf'],
    [corpus('ppm/rgb-8bit.ppm'), 'ppm'],
  ]) {
    test(`${type} cannot be matched`, async () => {
      await assert.rejects(pipeline({ input, formatOut: 'input' }), {
        message: `Unsupported output format when trying to match input format of ${type}`,
      });
    });
  }
});

describe('formats that cannot be written to memory', () => {
  for (const formatOut of ['v', 'bogus', 'JPEG']) {
    test(formatOut, async () => {
      await assert.rejects(pipeline({ input: rgb, formatOut }), { message: `Unsupported output format ${formatOut}` });
    });
  }

  const tooLarge = [
    ['jpeg', canvas(3, [0, 0, 0, 255], 65501, 2), {}, 'JPEG'],
    ['tiff', canvas(3, [0, 0, 0, 255], 2, 65501), {}, 'JPEG'],
    ['webp', canvas(3, [0, 0, 0, 255], 16384, 2), {}, 'WebP'],
  ];
  for (const [formatOut, input, options, limit] of tooLarge) {
    test(`${input.createWidth}x${input.createHeight} as ${formatOut}`, async () => {
      await assert.rejects(pipeline({ input, formatOut, ...options }), {
        message: `Processed image is too large for the ${limit} format`,
      });
    });
  }

  test('tiff without JPEG compression has no JPEG size limit', async () => {
    const input = canvas(3, [0, 0, 0, 255], 2, 65501);
    const { info } = await pipeline({ input, formatOut: 'tiff', tiffCompression: 'lzw' });
    assert.equal(info.height, 65501);
  });
});

describe('enumeration options with a name libvips does not know', () => {
  const cases = [
    ['webp', 'webpPreset'],
    ['tiff', 'tiffCompression'],
    ['tiff', 'tiffPredictor'],
    ['tiff', 'tiffResolutionUnit'],
    ['heif', 'heifCompression'],
    ['raw', 'rawDepth'],
    ['dz', 'tileLayout'],
    ['dz', 'webpPreset', { tileFormat: 'webp' }],
  ];
  for (const [formatOut, option, extra] of cases) {
    test(`${formatOut} fails on ${option}`, async () => {
      await assert.rejects(pipeline({ input: rgb, formatOut, ...extra, [option]: 'bogus' }), {
        message: `Unsupported value of ${option}`,
      });
    });
  }

  test('heif fails on an encoder this libvips does not have', async () => {
    await assert.rejects(pipeline({ input: rgb, formatOut: 'heif', heifEncoder: 'bogus' }), {
      message: 'Unsupported HEIF encoder bogus',
    });
  });

  test('matter only to the format they belong to', async () => {
    const { info } = await pipeline({ input: rgb, formatOut: 'png', tiffCompression: 'bogus', rawDepth: 'bogus' });
    assert.equal(info.format, 'png');
  });
});

describe('kept gain maps', () => {
  let dir;
  let withGainMap;
  // libvips keeps every metadata field of its native format, so a gain map
  // can be attached to a small image by editing its XML trailer.
  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-gainmap-'));
    withGainMap = path.join(dir, 'gainmap.v');
    await pipeline({ input: rgb, fileOut: withGainMap });
    const { data: gainMap } = await pipeline({ input: canvas(1, [128, 128, 128, 255], 20, 15), formatOut: 'jpeg' });
    const field = `<field type="VipsBlob" name="gainmap-data">${gainMap.toString('base64')}</field>\n  </meta>`;
    const text = fs.readFileSync(withGainMap, 'latin1');
    assert.ok(text.includes('</meta>'));
    fs.writeFileSync(withGainMap, text.replace('</meta>', field), 'latin1');
    assert.ok((await metadata({ file: withGainMap })).gainMap);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // This libvips has no Ultra HDR encoder: its own error reaches the caller.
  test('to memory the Ultra HDR encoder is required', async () => {
    await assert.rejects(pipeline({ input: { file: withGainMap }, formatOut: 'jpeg', keepGainMap: true }), {
      message: 'VipsOperation: class "uhdrsave_buffer" not found',
    });
  });

  test('to a file the Ultra HDR encoder is required', async () => {
    const fileOut = path.join(dir, 'out.jpg');
    await assert.rejects(pipeline({ input: { file: withGainMap }, fileOut, keepGainMap: true }), {
      message: 'VipsOperation: class "uhdrsave" not found',
    });
  });

  test('without keepGainMap the image is a plain JPEG', async () => {
    const { meta } = await encode({ input: { file: withGainMap }, formatOut: 'jpeg' });
    assert.equal(meta.format, 'jpeg');
    assert.equal(meta.gainMap, undefined);
  });

  test('a gain map this libvips does not read is not kept', async () => {
    const input = corpus('jpeg/icc-displayp3-gainmap.jpg');
    const { info, meta } = await encode({ input, formatOut: 'jpeg', keepGainMap: true });
    assert.deepEqual([info.format, meta.format, meta.width, meta.height], ['jpeg', 'jpeg', 384, 512]);
  });
});
