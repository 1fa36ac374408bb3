'use strict';

const { before, describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { decode, encode, temporaryDirectory } = require('./fixtures');

// A 4000 x 3000 grey photograph with one skin-coloured 400 x 400 square at
// (2400, 1200): the point of attention of any resize of it. The attention
// point comes back multiplied by the JPEG shrink-on-load factor, so comparing
// it with that of the same picture as PNG (never reloaded) tells the factor.
const picture = {
  input: {
    createChannels: 3,
    createWidth: 400,
    createHeight: 400,
    createBackground: [220, 170, 140],
    createPageHeight: 0,
  },
  extendLeft: 2400,
  extendRight: 1200,
  extendTop: 1200,
  extendBottom: 1400,
  extendBackground: [128, 128, 128, 255],
};

// An attention crop to half the height of the resized picture.
const attention = async (input, width, options = {}) =>
  (await decode({ input, width, height: Math.round((width * 3) / 8), position: 17, ...options })).info;

describe('shrink-on-load', () => {
  const encoded = {};
  before(async () => {
    for (const format of ['jpeg', 'png', 'webp']) {
      encoded[format] = await encode(picture, format);
    }
  });

  test('JPEG reload factors follow the shrink, halved when it is a whole factor', async () => {
    // [target width, fastShrinkOnLoad, factor]; the shrink is 4000 / width.
    const cases = [
      [500, false, 4],
      [500, true, 4],
      [421, false, 4],
      [421, true, 8],
      [250, false, 8],
      [1000, false, 2],
      [1000, true, 2],
      [800, true, 4],
      [1334, true, 1],
      [2105, false, 1],
      [2105, true, 1],
    ];
    for (const [width, fastShrinkOnLoad, factor] of cases) {
      const label = `width ${width} fastShrinkOnLoad ${fastShrinkOnLoad}`;
      const png = await attention({ buffer: encoded.png }, width, { fastShrinkOnLoad });
      const jpeg = await attention({ buffer: encoded.jpeg }, width, { fastShrinkOnLoad });
      assert.deepEqual([jpeg.width, jpeg.height], [png.width, png.height], label);
      // The square as resized, so the PNG point is in resized coordinates.
      const shrink = 4000 / width;
      assert.ok(png.attentionX >= 2400 / shrink && png.attentionX <= 2800 / shrink, `${label}: ${png.attentionX}`);
      assert.ok(Math.abs(jpeg.attentionX - factor * png.attentionX) <= factor, `${label}: ${jpeg.attentionX} ${png.attentionX}`);
      assert.ok(Math.abs(jpeg.attentionY - factor * png.attentionY) <= factor, `${label}: ${jpeg.attentionY} ${png.attentionY}`);
    }
  });

  test('a JPEG file reloads like a JPEG buffer', async (t) => {
    const file = path.join(temporaryDirectory(t), 'picture.jpg');
    fs.writeFileSync(file, encoded.jpeg);
    assert.deepEqual(await attention({ file }, 500), await attention({ buffer: encoded.jpeg }, 500));
  });

  test('steps that need the full-size pixels keep the JPEG at full size', async () => {
    const png = await attention({ buffer: encoded.png }, 500);
    const cases = [
      { gamma: 2.2 },
      { trimThreshold: 10, trimBackground: [0, 0, 0] },
      { topOffsetPre: 0, leftOffsetPre: 0, widthPre: 4000, heightPre: 3000 },
      { colourspacePipeline: 'srgb' },
      { keepGainMap: true },
      { rotateBefore: true, angle: 180 },
    ];
    for (const options of cases) {
      const label = JSON.stringify(options);
      const jpeg = await attention({ buffer: encoded.jpeg }, 500, options);
      const reference = options.angle ? await attention({ buffer: encoded.png }, 500, options) : png;
      assert.ok(Math.abs(jpeg.attentionX - reference.attentionX) <= 2, `${label}: ${jpeg.attentionX} ${reference.attentionX}`);
      assert.ok(Math.abs(jpeg.attentionY - reference.attentionY) <= 2, `${label}: ${jpeg.attentionY} ${reference.attentionY}`);
    }
  });

  test('an EXIF orientation applied before the resize keeps the JPEG at full size', async () => {
    const oriented = await encode({ input: { buffer: encoded.jpeg }, withMetadataOrientation: 3, keepMetadata: 1 }, 'jpeg');
    const png = await attention({ buffer: encoded.png }, 500, { angle: 180 });
    const input = { buffer: oriented, autoOrient: true };
    for (const [orientBefore, factor] of [
      [false, 4],
      [true, 1],
    ]) {
      const jpeg = await attention(input, 500, { orientBefore });
      const label = `orientBefore ${orientBefore}: ${jpeg.attentionX} ${png.attentionX}`;
      assert.ok(Math.abs(jpeg.attentionX - factor * png.attentionX) <= factor + 1, label);
    }
  });

  test('WebP is reloaded at scale only with fastShrinkOnLoad, and never to enlarge', async () => {
    const png = await attention({ buffer: encoded.png }, 500);
    const slow = await attention({ buffer: encoded.webp }, 500);
    assert.ok(Math.abs(slow.attentionX - png.attentionX) <= 2, `${slow.attentionX} ${png.attentionX}`);
    // Reloaded at 1/8 scale, the point comes back divided by that scale.
    const fast = await attention({ buffer: encoded.webp }, 500, { fastShrinkOnLoad: true });
    assert.deepEqual([fast.width, fast.height], [500, 188]);
    assert.ok(Math.abs(fast.attentionX - 8 * png.attentionX) <= 16, `${fast.attentionX} ${png.attentionX}`);

    const small = await encode({ input: { buffer: encoded.webp }, width: 400 }, 'webp');
    const smallPng = await encode({ input: { buffer: encoded.png }, width: 400 }, 'png');
    const enlarged = await attention({ buffer: small }, 1000, { fastShrinkOnLoad: true });
    const enlargedPng = await attention({ buffer: smallPng }, 1000);
    assert.ok(Math.abs(enlarged.attentionX - enlargedPng.attentionX) <= 3, `${enlarged.attentionX} ${enlargedPng.attentionX}`);
  });

  test('PNG is never reloaded', async () => {
    const slow = await attention({ buffer: encoded.png }, 250);
    const fast = await attention({ buffer: encoded.png }, 250, { fastShrinkOnLoad: true });
    assert.deepEqual(fast, slow);
    assert.ok(slow.attentionX >= 150 && slow.attentionX <= 175, `${slow.attentionX}`);
  });
});

describe('SVG rendering at the output scale', () => {
  // Left half red, right half white, in user units.
  const svg = (width, height) =>
    Buffer.from(
      `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}">` +
        `<rect width="${width}" height="${height}" fill="white"/>` +
        `<rect width="${width / 2}" height="${height}" fill="red"/></svg>`,
    );

  test('enlarging renders the vector image again, edges stay sharp', async () => {
    const result = await decode({ input: { buffer: svg(10, 10) }, width: 100 });
    assert.deepEqual([result.info.width, result.info.height], [100, 100]);
    // Rendered straight at 100 x 100: nothing was resized, nothing blurred.
    assert.equal(result.info.premultiplied, false);
    assert.deepEqual(result.at(49, 50), [255, 0, 0, 255]);
    assert.deepEqual(result.at(50, 50), [255, 255, 255, 255]);
  });

  test('reducing renders it again at the smaller scale', async () => {
    const result = await decode({ input: { buffer: svg(1000, 1000) }, width: 10 });
    assert.deepEqual([result.info.width, result.info.height, result.info.premultiplied], [10, 10, false]);
    assert.deepEqual(result.at(4, 5), [255, 0, 0, 255]);
    assert.deepEqual(result.at(5, 5), [255, 255, 255, 255]);
  });

  test('an image wider than 32767 pixels fails, before or after scaling', async () => {
    await assert.rejects(decode({ input: { buffer: svg(40000, 10) } }), {
      message: 'Input SVG image exceeds 32767x32767 pixel limit',
    });
    await assert.rejects(decode({ input: { buffer: svg(20000, 10) }, width: 40000 }), {
      message: 'Input SVG image will exceed 32767x32767 pixel limit when scaled',
    });
    const { info } = await decode({ input: { buffer: svg(40000, 10) }, width: 1000 });
    assert.equal(info.width, 1000);
  });
});
