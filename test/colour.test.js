'use strict';

// Colour management (embedded profiles, output profiles, CMYK) and the output
// metadata of the pipeline.

const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');

const { corpus, canvas, raw, run, pixel, assertNear, meanDifference } = require('./fixtures');
const { pipeline, metadata } = require('./native');

const GREEN = canvas(2, 2, [0, 255, 0, 255], 3);
// sRGB green in other spaces.
const GREEN_IN_ADOBE_RGB = [144, 255, 60];
const GREEN_IN_P3 = [117, 251, 76];
const ADOBE_RGB = corpus('icc/compatibleWithAdobeRGB1998.icc');

const maxDifference = (a, b) => a.reduce((max, v, i) => Math.max(max, Math.abs(v - b[i])), 0);

// A PNG of sRGB green converted to Adobe RGB, the profile embedded.
let adobeGreen;
before(async () => {
  const options = { input: GREEN, withIccProfile: ADOBE_RGB, keepMetadata: 8, formatOut: 'png' };
  ({ data: adobeGreen } = await pipeline(options));
});

describe('output profile', () => {
  const cases = [
    { profile: 'p3', expected: GREEN_IN_P3 },
    { profile: ADOBE_RGB, expected: GREEN_IN_ADOBE_RGB },
    // The luminance of green, 0.7152, on the sRGB curve.
    { profile: corpus('icc/sGrey-v4.icc'), expected: [220] },
  ];
  for (const { profile, expected } of cases) {
    test(`converts to ${profile.split('/').pop()} and embeds it`, async () => {
      const warnings = [];
      assertNear(await pixel({ input: GREEN, withIccProfile: profile }, { warnings }), expected, 2);
      const { data } = await pipeline({ input: GREEN, withIccProfile: profile, keepMetadata: 8, formatOut: 'png' });
      assert.ok((await metadata({ buffer: data })).icc, 'profile embedded');
      assert.deepEqual(warnings, []);
    });
  }

  test('a profile file that does not exist is a warning, not a failure', async () => {
    const warnings = [];
    const options = { input: GREEN, withIccProfile: '/nonexistent/profile.icc', keepMetadata: 8 };
    assert.deepEqual(await pixel(options, { warnings }), [0, 255, 0]);
    assert.deepEqual(warnings, ['Invalid profile']);
    const { data } = await pipeline({ ...options, formatOut: 'png' });
    assert.equal((await metadata({ buffer: data })).icc, undefined);
  });
});

describe('embedded profile', () => {
  test('is used to convert to sRGB and then dropped', async () => {
    assertNear(await pixel({ input: { buffer: adobeGreen } }), [0, 255, 0], 2);
    const { data } = await pipeline({ input: { buffer: adobeGreen }, formatOut: 'png' });
    assert.equal((await metadata({ buffer: data })).icc, undefined);
  });

  test('is kept with the pixels it describes under the ICC bit', async () => {
    assertNear(await pixel({ input: { buffer: adobeGreen }, keepMetadata: 8 }), GREEN_IN_ADOBE_RGB, 1);
    const { data } = await pipeline({ input: { buffer: adobeGreen }, keepMetadata: 8, formatOut: 'png' });
    const [kept, original] = await Promise.all([metadata({ buffer: data }), metadata({ buffer: adobeGreen })]);
    assert.ok(kept.icc.equals(original.icc));
  });

  const pipelines = ['lab', 'lch', 'xyz', 'scrgb'];
  for (const colourspacePipeline of pipelines) {
    test(`imported into the ${colourspacePipeline} pipeline gives back the same colour`, async () => {
      assertNear(await pixel({ input: { buffer: adobeGreen }, colourspacePipeline }), [0, 255, 0], 3);
      assertNear(
        await pixel({ input: { buffer: adobeGreen }, colourspacePipeline, withIccProfile: 'p3' }),
        GREEN_IN_P3,
        3,
      );
    });
  }

  test('a 16-bit image keeps 16-bit precision through a LAB or XYZ pipeline', async () => {
    const input = { file: corpus('tiff/rgba-16bit-icc-xmp.tiff') };
    // More distinct greens than 8 bits can hold.
    for (const colourspacePipeline of ['lab', 'xyz']) {
      const { pixels } = await run({ input, colourspacePipeline }, { sixteen: true });
      const greens = new Set(pixels.filter((_, i) => i % 4 === 1));
      assert.ok(greens.size > 1000, `${colourspacePipeline}: ${greens.size} distinct values`);
    }
  });

  test('a corrupt embedded profile is a warning, and the pixels are taken as sRGB', async () => {
    const { data: jpeg } = await pipeline({ input: GREEN, formatOut: 'jpeg', jpegQuality: 100 });
    // An APP2 ICC_PROFILE segment of 600 meaningless bytes after the SOI marker.
    const body = Buffer.concat([Buffer.from('ICC_PROFILE\0', 'latin1'), Buffer.from([1, 1]), Buffer.alloc(600, 7)]);
    const marker = Buffer.from([0xff, 0xe2, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
    const corrupt = Buffer.concat([jpeg.subarray(0, 2), marker, body, jpeg.subarray(2)]);
    for (const colourspacePipeline of ['last', 'lab']) {
      const warnings = [];
      assertNear(await pixel({ input: { buffer: corrupt }, colourspacePipeline }, { warnings }), [0, 255, 0], 3);
      assert.ok(warnings.some((warning) => /profile/.test(warning)), `${colourspacePipeline}: ${warnings}`);
    }
  });

  describe('of corpus images', () => {
    const p3 = { file: corpus('jpeg/icc-displayp3-gainmap.jpg') };
    const adobe = { file: corpus('jpeg/icc-adobergb-exif-xmp-iptc.jpg') };

    test('Display P3 is converted, or kept with the unconverted pixels', async () => {
      const converted = (await run({ input: p3 })).pixels;
      const unconverted = (await run({ input: p3, keepMetadata: 8 })).pixels;
      assert.ok(maxDifference(converted, unconverted) > 5);
      const { data: kept } = await pipeline({ input: p3, keepMetadata: 8, formatOut: 'png' });
      const [keptInfo, original] = await Promise.all([metadata({ buffer: kept }), metadata(p3)]);
      assert.ok(keptInfo.icc.equals(original.icc));
      // The kept profile converts the kept pixels as the original did.
      assert.ok(maxDifference((await run({ input: { buffer: kept } })).pixels, converted) <= 1);
    });

    const keeps = [
      { keepMetadata: 0, icc: false },
      { keepMetadata: 8, icc: true },
      { keepMetadata: 1, icc: false },
    ];
    for (const { keepMetadata, icc } of keeps) {
      test(`Adobe RGB JPEG with keepMetadata ${keepMetadata} ${icc ? 'keeps' : 'drops'} its profile`, async () => {
        const { data } = await pipeline({ input: adobe, keepMetadata, formatOut: 'jpeg' });
        const [output, original] = await Promise.all([metadata({ buffer: data }), metadata(adobe)]);
        assert.equal(output.icc !== undefined, icc);
        if (icc) {
          assert.ok(output.icc.equals(original.icc));
        }
      });
    }
  });
});

describe('background colours', () => {
  const translucentBlue = [0, 0, 255, 128];

  // Resizing an image with alpha premultiplies it, and with it the colour
  // that the embed fills in.
  for (const colourspacePipeline of ['last', 'srgb', 'lab', 'xyz', 'scrgb']) {
    test(`a translucent background of a premultiplied image in the ${colourspacePipeline} pipeline`, async () => {
      const input = canvas(8, 4, [200, 200, 200, 255]);
      const resize = { width: 4, height: 4, canvas: 'embed', resizeBackground: translucentBlue };
      const options = { input, colourspacePipeline, ...resize };
      assertNear(await pixel(options), translucentBlue, 1);
    });
  }

  const cases = [
    {
      name: 'adds alpha to an opaque image',
      input: canvas(1, 1, [1, 2, 3, 255], 3),
      expected: translucentBlue,
    },
    {
      name: 'is scaled for a 16-bit image',
      input: raw(1, 1, 3, new Uint16Array([1000, 2000, 3000])),
      extra: { sixteen: true },
      expected: [0, 0, 65280, 32768],
    },
    // The luminance of blue, 0.0722 x 255.
    {
      name: 'is a grey of the same luminance for a grey image',
      input: raw(1, 1, 2, [7, 200]),
      expected: [18, 18, 18, 128],
    },
  ];
  for (const { name, input, extra, expected } of cases) {
    test(`a translucent background ${name}`, async () => {
      assertNear(await pixel({ input, extendTop: 1, extendBackground: translucentBlue }, extra), expected, 1);
    });
  }

  test('a background colour without four values is refused', async () => {
    await assert.rejects(pipeline({ input: GREEN, extendTop: 1, extendBackground: [0, 0, 255] }), {
      message: 'Background colour must have four values: red, green, blue and alpha',
    });
  });
});

describe('CMYK', () => {
  // Red lettering on black.
  const cmyk = { file: corpus('jpeg/cmyk-exif-xmp-iptc.jpg') };
  const mean = (pixels, channels) =>
    [...Array(channels).keys()].map(
      (c) => pixels.filter((_, i) => i % channels === c).reduce((a, b) => a + b) / (pixels.length / channels),
    );

  test('is converted to sRGB', async () => {
    const { pixels, info } = await run({ input: cmyk });
    assert.equal(info.channels, 3);
    const [r, g, b] = mean(pixels, 3);
    assert.ok(r > 4 * g && r > 4 * b, `mean ${[r, g, b]} should be red`);
    const { data } = await pipeline({ input: cmyk, formatOut: 'jpeg' });
    const output = await metadata({ buffer: data });
    assert.deepEqual([output.space, output.channels], ['srgb', 3]);
  });

  test('stays CMYK in a CMYK pipeline', async () => {
    const { info } = await run({ input: cmyk, colourspacePipeline: 'cmyk', colourspace: 'cmyk' });
    assert.equal(info.channels, 4);
  });
});

describe('output metadata', () => {
  // CMYK sample: EXIF Software "Adobe Photoshop CS Macintosh" and DateTime
  // "2009:03:06 22:15:00", and XMP.
  const tagged = { file: corpus('jpeg/cmyk-exif-xmp-iptc.jpg') };
  const withExif = { 'exif-ifd0-Artist': 'Ada Example', 'exif-ifd0-Software': 'vorel' };

  async function exifOf(options) {
    const { data } = await pipeline({ input: tagged, formatOut: 'jpeg', withExif, ...options });
    const { exif } = await metadata({ buffer: data });
    return exif === undefined ? undefined : exif.toString('latin1');
  }

  test('EXIF pairs are merged into the input EXIF, replacing tags of the same name', async () => {
    const exif = await exifOf({ keepMetadata: 1, withExifMerge: true });
    assert.ok(exif.includes('Ada Example') && exif.includes('vorel'));
    assert.ok(exif.includes('2009:03:06'), 'other input tags stay');
    assert.ok(!exif.includes('Photoshop'), 'the replaced tag is gone');
  });

  test('without merging only the given EXIF pairs remain', async () => {
    const exif = await exifOf({ keepMetadata: 1, withExifMerge: false });
    assert.ok(exif.includes('Ada Example'));
    assert.ok(!exif.includes('2009:03:06') && !exif.includes('Photoshop'));
  });

  test('without the EXIF bit no EXIF is written', async () => {
    assert.equal(await exifOf({ keepMetadata: 2 }), undefined);
  });

  const xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/">vorel</x:xmpmeta>';
  const xmps = [
    { keepMetadata: 2, expected: xmp },
    { keepMetadata: 1, expected: undefined },
  ];
  for (const { keepMetadata, expected } of xmps) {
    test(`XMP with keepMetadata ${keepMetadata}`, async () => {
      const { data } = await pipeline({ input: GREEN, keepMetadata, withXmp: xmp, formatOut: 'png' });
      assert.equal((await metadata({ buffer: data })).xmp?.toString(), expected);
    });
  }

  const tags = [
    { formatOut: 'jpeg', keepMetadata: 1 },
    { formatOut: 'png', keepMetadata: 1 },
  ];
  for (const { formatOut, keepMetadata } of tags) {
    test(`orientation and density are written to ${formatOut}`, async () => {
      const { data } = await pipeline({
        input: GREEN,
        withMetadataOrientation: 6,
        withMetadataDensity: 300,
        keepMetadata,
        formatOut,
      });
      const { orientation, density } = await metadata({ buffer: data });
      assert.deepEqual({ orientation, density }, { orientation: 6, density: 300 });
    });
  }
});

describe('rendering intent', () => {
  test('CMYK input is brought into sRGB with the intent asked for, perceptual by default', async () => {
    const vorel = require('../lib');
    const cmyk = corpus('jpeg/cmyk-exif-xmp-iptc.jpg');
    const rgb = async (work) => (await vorel.transform(cmyk, { ...work, resize: { width: 32 }, format: 'raw' })).data;
    const [byDefault, perceptual, relative] = await Promise.all([
      rgb({}), rgb({ renderingIntent: 'perceptual' }), rgb({ renderingIntent: 'relative' }),
    ]);
    assert.deepEqual(byDefault, perceptual);
    // The CMYK profile maps its gamut differently for the two intents.
    assert.ok(meanDifference(perceptual, relative) > 10);
    await assert.rejects(vorel.transform(cmyk, { renderingIntent: 'vivid' }), /Expected renderingIntent to be one of "perceptual"/);
  });
});
