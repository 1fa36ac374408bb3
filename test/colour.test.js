'use strict';

// Colour management (embedded profiles, output profiles, CMYK) and the output
// metadata, as transform() and metadata() give them.

const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');

const vorel = require('../lib');
const {
  corpus, canvas, canvasInput, rawInput, firstPixel, transformPixels, transformWarnings, assertNear, meanDifference,
} = require('./fixtures');
const { pipeline } = require('./native');

const GREEN = canvasInput(2, 2, [0, 255, 0]);
// sRGB green in other spaces.
const GREEN_IN_ADOBE_RGB = [144, 255, 60];
const GREEN_IN_P3 = [117, 251, 76];
const ADOBE_RGB = corpus('icc/compatibleWithAdobeRGB1998.icc');

const maxDifference = (a, b) => a.reduce((max, v, i) => Math.max(max, Math.abs(v - b[i])), 0);
const encoded = async (input, work) => (await vorel.transform(input, work)).data;

// A PNG of sRGB green converted to Adobe RGB, the profile embedded.
let adobeGreen;
before(async () => {
  adobeGreen = await encoded(GREEN, { icc: ADOBE_RGB, format: 'png' });
});

describe('output profile', () => {
  const cases = [
    { profile: 'p3', expected: GREEN_IN_P3 },
    { profile: ADOBE_RGB, expected: GREEN_IN_ADOBE_RGB },
    // The luminance of green, 0.7152, on the sRGB curve.
    { profile: corpus('icc/sGrey-v4.icc'), expected: [220] },
  ];

  test('converts to each profile without a warning and embeds it', async () => {
    const results = await transformWarnings(cases.map(({ profile }) => [GREEN, { icc: profile }]));
    for (const [index, { profile, expected }] of cases.entries()) {
      const name = profile.split('/').pop();
      assertNear(results[index].pixel, expected, 2, name);
      assert.deepEqual(results[index].warnings, [], name);
      const { icc } = await vorel.metadata(await encoded(GREEN, { icc: profile, format: 'png' }));
      assert.ok(icc, `${name}: profile embedded`);
    }
  });

  test('a profile file that does not exist is a warning, not a failure', async () => {
    const work = { icc: '/nonexistent/profile.icc' };
    const [result] = await transformWarnings([[GREEN, work]]);
    assert.deepEqual(result, { pixel: [0, 255, 0], warnings: ['Invalid profile'] });
    assert.equal((await vorel.metadata(await encoded(GREEN, { ...work, format: 'png' }))).icc, undefined);
  });
});

describe('embedded profile', () => {
  test('is used to convert to sRGB and then dropped', async () => {
    assertNear(await firstPixel(adobeGreen), [0, 255, 0], 2);
    assert.equal((await vorel.metadata(await encoded(adobeGreen, { format: 'png' }))).icc, undefined);
  });

  test('is kept with the pixels it describes when keep names icc', async () => {
    assertNear(await firstPixel(adobeGreen, { keep: ['icc'] }), GREEN_IN_ADOBE_RGB, 1);
    const data = await encoded(adobeGreen, { keep: ['icc'], format: 'png' });
    const [kept, original] = await Promise.all([vorel.metadata(data), vorel.metadata(adobeGreen)]);
    assert.ok(kept.icc.equals(original.icc));
  });

  for (const pipelineColourspace of ['lab', 'lch', 'xyz', 'scrgb']) {
    test(`imported into the ${pipelineColourspace} pipeline gives back the same colour`, async () => {
      assertNear(await firstPixel(adobeGreen, { pipelineColourspace }), [0, 255, 0], 3);
      assertNear(await firstPixel(adobeGreen, { pipelineColourspace, icc: 'p3' }), GREEN_IN_P3, 3);
    });
  }

  test('a 16-bit image keeps 16-bit precision through a LAB or XYZ pipeline', async () => {
    const file = corpus('tiff/rgba-16bit-icc-xmp.tiff');
    // More distinct greens than 8 bits can hold.
    for (const pipelineColourspace of ['lab', 'xyz']) {
      const { pixels } = await transformPixels(file, { pipelineColourspace }, { sixteen: true });
      const greens = new Set(pixels.filter((_, i) => i % 4 === 1));
      assert.ok(greens.size > 1000, `${pipelineColourspace}: ${greens.size} distinct values`);
    }
  });

  test('a corrupt embedded profile is a warning, and the pixels are taken as sRGB', async () => {
    const jpeg = await encoded(GREEN, { format: 'jpeg', jpeg: { quality: 100 } });
    // An APP2 ICC_PROFILE segment of 600 meaningless bytes after the SOI marker.
    const body = Buffer.concat([Buffer.from('ICC_PROFILE\0', 'latin1'), Buffer.from([1, 1]), Buffer.alloc(600, 7)]);
    const marker = Buffer.from([0xff, 0xe2, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
    const corrupt = Buffer.concat([jpeg.subarray(0, 2), marker, body, jpeg.subarray(2)]);
    const works = [{}, { pipelineColourspace: 'lab' }];
    const results = await transformWarnings(works.map((work) => [corrupt, work]));
    for (const [index, { pixel, warnings }] of results.entries()) {
      const name = JSON.stringify(works[index]);
      assertNear(pixel, [0, 255, 0], 3, name);
      assert.ok(warnings.some((warning) => /profile/.test(warning)), `${name}: ${warnings}`);
    }
  });

  describe('of corpus images', () => {
    const p3 = corpus('jpeg/icc-displayp3-gainmap.jpg');
    const adobe = corpus('jpeg/icc-adobergb-exif-xmp-iptc.jpg');

    test('Display P3 is converted, or kept with the unconverted pixels', async () => {
      const converted = (await transformPixels(p3)).pixels;
      const unconverted = (await transformPixels(p3, { keep: ['icc'] })).pixels;
      assert.ok(maxDifference(converted, unconverted) > 5);
      const kept = await encoded(p3, { keep: ['icc'], format: 'png' });
      const [keptInfo, original] = await Promise.all([vorel.metadata(kept), vorel.metadata(p3)]);
      assert.ok(keptInfo.icc.equals(original.icc));
      // The kept profile converts the kept pixels as the original did.
      assert.ok(maxDifference((await transformPixels(kept)).pixels, converted) <= 1);
    });

    const keeps = [
      { keep: [], icc: false },
      { keep: ['icc'], icc: true },
      { keep: ['exif'], icc: false },
    ];
    for (const { keep, icc } of keeps) {
      test(`Adobe RGB JPEG with keep ${JSON.stringify(keep)} ${icc ? 'keeps' : 'drops'} its profile`, async () => {
        const data = await encoded(adobe, { keep, format: 'jpeg' });
        const [output, original] = await Promise.all([vorel.metadata(data), vorel.metadata(adobe)]);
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
  for (const pipelineColourspace of [undefined, 'srgb', 'lab', 'xyz', 'scrgb']) {
    test(`a translucent background of a premultiplied image in the ${pipelineColourspace ?? 'default'} pipeline`, async () => {
      const resize = { width: 4, height: 4, fit: 'embed', background: translucentBlue };
      const pixel = await firstPixel(canvasInput(8, 4, [200, 200, 200, 255]), { pipelineColourspace, resize });
      assertNear(pixel, translucentBlue, 1);
    });
  }

  const cases = [
    { name: 'adds alpha to an opaque image', input: canvasInput(1, 1, [1, 2, 3]), expected: translucentBlue },
    {
      name: 'is scaled for a 16-bit image',
      input: rawInput(1, 1, 3, new Uint16Array([1000, 2000, 3000])),
      extra: { sixteen: true },
      expected: [0, 0, 65280, 32768],
    },
    // The luminance of blue, 0.0722 x 255.
    { name: 'is a grey of the same luminance for a grey image', input: rawInput(1, 1, 2, [7, 200]), expected: [18, 18, 18, 128] },
  ];
  for (const { name, input, extra, expected } of cases) {
    test(`a translucent background ${name}`, async () => {
      assertNear(await firstPixel(input, { extend: { top: 1, background: translucentBlue } }, extra), expected, 1);
    });
  }

  // The public API completes [r, g, b] with an opaque alpha before this.
  test('natively, a background colour without four values is refused', async () => {
    await assert.rejects(pipeline({ input: canvas(2, 2, [0, 255, 0, 255], 3), extendTop: 1, extendBackground: [0, 0, 255] }), {
      message: 'Background colour must have four values: red, green, blue and alpha',
    });
  });
});

describe('CMYK', () => {
  // Red lettering on black.
  const cmyk = corpus('jpeg/cmyk-exif-xmp-iptc.jpg');
  const mean = (pixels, channels) =>
    [...Array(channels).keys()].map(
      (c) => pixels.filter((_, i) => i % channels === c).reduce((a, b) => a + b) / (pixels.length / channels),
    );

  test('is converted to sRGB', async () => {
    const { pixels, info } = await transformPixels(cmyk);
    assert.equal(info.channels, 3);
    const [r, g, b] = mean(pixels, 3);
    assert.ok(r > 4 * g && r > 4 * b, `mean ${[r, g, b]} should be red`);
    const output = await vorel.metadata(await encoded(cmyk, { format: 'jpeg' }));
    assert.deepEqual([output.space, output.channels], ['srgb', 3]);
  });

  test('stays CMYK in a CMYK pipeline', async () => {
    const { info } = await transformPixels(cmyk, { pipelineColourspace: 'cmyk', colourspace: 'cmyk' });
    assert.equal(info.channels, 4);
  });
});

describe('output metadata', () => {
  // CMYK sample: EXIF Software "Adobe Photoshop CS Macintosh" and DateTime
  // "2009:03:06 22:15:00", and XMP.
  const tagged = corpus('jpeg/cmyk-exif-xmp-iptc.jpg');
  const exif = { IFD0: { Artist: 'Ada Example', Software: 'vorel' } };

  async function exifOf(work) {
    const { exif: written } = await vorel.metadata(await encoded(tagged, { format: 'jpeg', ...work }));
    return written === undefined ? undefined : written.toString('latin1');
  }

  test('EXIF fields are merged into the input EXIF, replacing tags of the same name', async () => {
    const written = await exifOf({ exif, keep: ['exif'], exifMerge: true });
    assert.ok(written.includes('Ada Example') && written.includes('vorel'));
    assert.ok(written.includes('2009:03:06'), 'other input tags stay');
    assert.ok(!written.includes('Photoshop'), 'the replaced tag is gone');
  });

  const alone = [
    { name: 'without merging', work: { exif, keep: ['exif'], exifMerge: false } },
    { name: 'when keep does not name EXIF', work: { exif } },
  ];
  for (const { name, work } of alone) {
    test(`${name} only the given EXIF fields remain`, async () => {
      const written = await exifOf(work);
      assert.ok(written.includes('Ada Example'));
      assert.ok(!written.includes('2009:03:06') && !written.includes('Photoshop'));
    });
  }

  test('when keep does not name EXIF the input EXIF is not written', async () => {
    assert.equal(await exifOf({ keep: ['xmp'] }), undefined);
  });

  // Natively the keep bits alone decide; the public options set the bit of
  // what they give.
  test('natively, without the EXIF bit no EXIF is written, even EXIF given', async () => {
    const { data } = await pipeline({
      input: { file: tagged }, formatOut: 'jpeg', withExif: { 'exif-ifd0-Artist': 'Ada Example' }, keepMetadata: 2,
    });
    assert.equal((await vorel.metadata(data)).exif, undefined);
  });

  const xmp = '<x:xmpmeta xmlns:x="adobe:ns:meta/">vorel</x:xmpmeta>';
  test('XMP given is written', async () => {
    assert.equal((await vorel.metadata(await encoded(GREEN, { xmp, format: 'png' }))).xmp?.toString(), xmp);
  });

  test('natively, XMP given is not written without the XMP bit', async () => {
    const { data } = await pipeline({ input: canvas(2, 2, [0, 255, 0, 255], 3), keepMetadata: 1, withXmp: xmp, formatOut: 'png' });
    assert.equal((await vorel.metadata(data)).xmp, undefined);
  });

  for (const format of ['jpeg', 'png']) {
    test(`orientation and density are written to ${format}`, async () => {
      const { orientation, density } = await vorel.metadata(await encoded(GREEN, { orientation: 6, density: 300, format }));
      assert.deepEqual({ orientation, density }, { orientation: 6, density: 300 });
    });
  }
});

describe('rendering intent', () => {
  test('CMYK input is brought into sRGB with the intent asked for, perceptual by default', async () => {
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
