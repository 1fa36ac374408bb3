'use strict';

// Encoding to memory: the format written, what each format's options change
// in the encoded data, raw pixels, and the formats that cannot be written.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');
const { pipeline, metadata } = require('./native');
const { transformRaw } = require('./fixtures');
const { zipEntries } = require('./zip');

const corpusFile = require('./corpus').corpus;
const solid = (channels, background, width = 40, height = 30) => ({ create: { width, height, channels, background } });
const rgb = solid(3, [200, 100, 50]);
const rgba = solid(4, [200, 100, 50, 128]);
// The same canvas as the native side takes it, for the values only a
// native caller can send.
const nativeRgb = { createChannels: 3, createWidth: 40, createHeight: 30, createPageHeight: 0, createBackground: [200, 100, 50, 255] };

async function encode(input, work) {
  const { data, info } = await vorel.transform(input, work);
  return { data, info, meta: await vorel.metadata(data) };
}

describe('each encoded format reads back as written', () => {
  // What a 40x30 RGBA image becomes: JPEG and JPEG-compressed TIFF (the
  // default) drop the alpha channel.
  const cases = [
    ['jpeg', 3, false, 'image/jpeg'],
    ['png', 4, true, 'image/png'],
    ['webp', 4, true, 'image/webp'],
    ['gif', 4, true, 'image/gif'],
    ['tiff', 3, false, 'image/tiff'],
    ['heif', 4, true, 'image/avif'],
    ['jxl', 4, true, 'image/jxl'],
    ['jp2', 4, true, 'image/jp2'],
  ];
  for (const [format, channels, hasAlpha, mediaType] of cases) {
    test(format, async () => {
      const { data, info, meta } = await encode(rgba, { format });
      assert.deepEqual([info.format, info.mediaType], [format, mediaType]);
      assert.equal(info.size, data.length);
      assert.deepEqual([info.width, info.height, info.channels, info.hasAlpha], [40, 30, channels, hasAlpha]);
      assert.deepEqual(
        [meta.format, meta.width, meta.height, meta.channels, meta.hasAlpha],
        [format, 40, 30, channels, hasAlpha],
      );
    });
  }

  test('dz is a zipped pyramid even when a directory tree was asked for', async () => {
    const { data, info } = await vorel.transform(rgb, { format: 'dz', tile: { container: 'fs' } });
    assert.deepEqual([info.format, info.mediaType], ['dz', 'application/zip']);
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
    const { data } = await pipeline({ input: nativeRgb, formatOut: 'jpeg', jpegChromaSubsampling: '4:2:2' });
    assert.equal((await metadata({ buffer: data })).chromaSubsampling, '4:2:0');
  });

  describe('lossless options keep every pixel', () => {
    let noise;
    before(async () => {
      ({ data: noise } = await vorel.transform({ create: { width: 40, height: 30, channels: 3, noise: { mean: 128, sigma: 40 } } }, { format: 'png' }));
    });
    const cases = [
      ['webp', { webp: { lossless: true } }, {}],
      ['jxl', { jxl: { lossless: true } }, {}],
      ['jxl at effort 1', { jxl: { lossless: true, effort: 1 } }, { jxl: { effort: 1 } }],
      ['jp2', { jp2: { lossless: true } }, {}],
    ];
    for (const [name, lossless, lossy] of cases) {
      test(name, async () => {
        const format = name.split(' ')[0];
        const original = await transformRaw(noise);
        for (const [work, kept] of [
          [lossless, true],
          [lossy, false],
        ]) {
          const { data } = await vorel.transform(noise, { format, ...work });
          assert.equal((await transformRaw(data)).data.equals(original.data), kept, JSON.stringify(work));
        }
      });
    }
  });
});

describe('channels of formats without alpha', () => {
  // Each input through JPEG and through JPEG-compressed TIFF: the channels
  // reported are the channels written.
  const cmyk = corpusFile('jpeg/cmyk-exif-xmp-iptc.jpg');
  const inputs = [
    ['rgba', rgba, {}, 3],
    ['cmyk kept as cmyk', cmyk, { colourspace: 'cmyk' }, 4],
    ['cmyk with alpha', cmyk, { colourspace: 'cmyk', ensureAlpha: 1 }, 4],
    ['grey with alpha', corpusFile('tiff/grey-alpha.tiff'), { colourspace: 'b-w' }, 1],
  ];
  for (const format of ['jpeg', 'tiff']) {
    for (const [name, input, work, channels] of inputs) {
      test(`${format}: ${name}`, async () => {
        const { info, meta } = await encode(input, { ...work, format });
        assert.equal(info.channels, channels);
        assert.equal(info.hasAlpha, false);
        assert.equal(meta.channels, channels);
      });
    }
  }

  test('uncompressed tiff keeps alpha', async () => {
    const { info, meta } = await encode(rgba, { format: 'tiff', tiff: { compression: 'none' } });
    assert.deepEqual([info.channels, info.hasAlpha, meta.channels], [4, true, 4]);
  });
});

describe('raw pixels', () => {
  const cases = [
    ['uchar', Uint8Array],
    ['ushort', Uint16Array],
    ['float', Float32Array],
  ];
  for (const [depth, Samples] of cases) {
    test(`${depth} samples hold the values unscaled`, async () => {
      const { data, info } = await vorel.transform(rgb, { format: 'raw', raw: { depth } });
      assert.deepEqual([info.format, info.mediaType], ['raw', 'application/octet-stream']);
      assert.equal(info.depth, depth);
      assert.equal(info.size, 40 * 30 * 3 * Samples.BYTES_PER_ELEMENT);
      assert.equal(data.length, info.size);
      const samples = new Samples(data.buffer, data.byteOffset, data.length / Samples.BYTES_PER_ELEMENT);
      assert.deepEqual([...samples.subarray(0, 6)], [200, 100, 50, 200, 100, 50]);
    });
  }

  const single = [
    ['greyscale asked', rgba, { greyscale: true }, 40, 30],
    ['a b-w image', corpusFile('jpeg/grey-hopper.jpg'), { colourspace: 'b-w' }, 128, 128],
    ['a b-w image with alpha', corpusFile('tiff/grey-alpha.tiff'), { colourspace: 'b-w' }, 64, 64],
  ];
  for (const [name, input, work, width, height] of single) {
    test(`one band for ${name}`, async () => {
      const { data, info } = await vorel.transform(input, { ...work, format: 'raw' });
      assert.deepEqual([info.width, info.height, info.channels, info.hasAlpha], [width, height, 1, false]);
      assert.equal(data.length, width * height);
    });
  }

  test('every page of an animation', async () => {
    const { data, info } = await vorel.transform(corpusFile('gif/anim-traffic-light.gif'), { format: 'raw', read: { pages: -1 } });
    assert.equal(info.pages, 4);
    assert.equal(info.height, info.pageHeight * info.pages);
    assert.equal(data.length, info.width * info.height * info.channels);
  });
});

describe('format chosen to match the input', () => {
  const cases = [
    ['jpeg', corpusFile('jpeg/grey-hopper.jpg'), 'jpeg'],
    ['svg', corpusFile('svg/plot-px.svg'), 'png'],
    ['gif', corpusFile('gif/interlaced.gif'), 'gif'],
    ['webp', corpusFile('webp/lossy-alpha.webp'), 'webp'],
    ['a generated canvas', rgb, 'raw'],
  ];
  for (const [name, input, format] of cases) {
    test(`${name} gives ${format}, also when no format is named`, async () => {
      for (const work of [{ format: 'input' }, {}]) {
        const { data, info } = await vorel.transform(input, work);
        assert.equal(info.format, format, JSON.stringify(work));
        if (format !== 'raw') {
          assert.equal((await vorel.metadata(data)).format, format);
        }
      }
    });
  }

  for (const [input, type] of [
    [corpusFile('pdf/letter-1-page.pdf'), 'pdf'],
    [corpusFile('ppm/rgb-8bit.ppm'), 'ppm'],
  ]) {
    test(`${type} cannot be matched`, async () => {
      await assert.rejects(vorel.transform(input, { format: 'input' }), {
        message: `Unsupported output format when trying to match input format of ${type}`,
      });
    });
  }
});

describe('formats that cannot be written to memory', () => {
  const refused = [
    ['v', /^Expected format "v" to be written to a file$/],
    ['bogus', /^Expected format to be one of "input", "jpeg"/],
    ['JPEG', /^Expected format to be one of "input", "jpeg"/],
  ];
  for (const [format, message] of refused) {
    test(format, async () => {
      await assert.rejects(vorel.transform(rgb, { format }), { code: 'ERR_INVALID_OPTION', message });
      // The native side refuses them too, for a caller that skips the checks.
      await assert.rejects(pipeline({ input: nativeRgb, formatOut: format }), { message: `Unsupported output format ${format}` });
    });
  }

  const tooLarge = [
    ['jpeg', solid(3, [0, 0, 0], 65501, 2), {}, 'JPEG'],
    ['tiff', solid(3, [0, 0, 0], 2, 65501), {}, 'JPEG'],
    ['webp', solid(3, [0, 0, 0], 16384, 2), {}, 'WebP'],
  ];
  for (const [format, input, work, limit] of tooLarge) {
    test(`${input.create.width}x${input.create.height} as ${format}`, async () => {
      await assert.rejects(vorel.transform(input, { format, ...work }), {
        message: `Processed image is too large for the ${limit} format`,
      });
    });
  }

  test('tiff without JPEG compression has no JPEG size limit', async () => {
    const { info } = await vorel.transform(solid(3, [0, 0, 0], 2, 65501), { format: 'tiff', tiff: { compression: 'lzw' } });
    assert.equal(info.height, 65501);
  });
});

// The public options refuse these names first; natively they fail too.
describe('natively, enumeration options with a name libvips does not know', () => {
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
      await assert.rejects(pipeline({ input: nativeRgb, formatOut, ...extra, [option]: 'bogus' }), {
        message: `Unsupported value of ${option}`,
      });
    });
  }

  test('heif fails on an encoder this libvips does not have', async () => {
    await assert.rejects(pipeline({ input: nativeRgb, formatOut: 'heif', heifEncoder: 'bogus' }), {
      message: 'Unsupported HEIF encoder bogus',
    });
  });

  test('matter only to the format they belong to', async () => {
    const { info } = await pipeline({ input: nativeRgb, formatOut: 'png', tiffCompression: 'bogus', rawDepth: 'bogus' });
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
    await vorel.transform(rgb, { file: withGainMap });
    const { data: gainMap } = await vorel.transform(solid(3, [128, 128, 128], 20, 15), { greyscale: true, format: 'jpeg' });
    const field = `<field type="VipsBlob" name="gainmap-data">${gainMap.toString('base64')}</field>\n  </meta>`;
    const text = fs.readFileSync(withGainMap, 'latin1');
    assert.ok(text.includes('</meta>'));
    fs.writeFileSync(withGainMap, text.replace('</meta>', field), 'latin1');
    assert.ok((await vorel.metadata(withGainMap)).gainMap);
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  // This libvips has no Ultra HDR encoder: its own error reaches the caller.
  test('to memory the Ultra HDR encoder is required', async () => {
    await assert.rejects(vorel.transform(withGainMap, { format: 'jpeg', gainMap: 'keep' }), {
      message: 'VipsOperation: class "uhdrsave_buffer" not found',
    });
  });

  test('to a file the Ultra HDR encoder is required, and nothing is written', async () => {
    const file = path.join(dir, 'out.jpg');
    await assert.rejects(vorel.transform(withGainMap, { file, gainMap: 'keep' }), {
      message: 'VipsOperation: class "uhdrsave" not found',
    });
    assert.deepEqual(fs.readdirSync(dir), ['gainmap.v']);
  });

  test('without keeping it the image is a plain JPEG', async () => {
    const { meta } = await encode(withGainMap, { format: 'jpeg' });
    assert.equal(meta.format, 'jpeg');
    assert.equal(meta.gainMap, undefined);
  });

  test('a gain map this libvips does not read is not kept', async () => {
    const { info, meta } = await encode(corpusFile('jpeg/icc-displayp3-gainmap.jpg'), { format: 'jpeg', gainMap: 'keep' });
    assert.deepEqual([info.format, meta.format, meta.width, meta.height], ['jpeg', 'jpeg', 384, 512]);
  });
});
