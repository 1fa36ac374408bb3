'use strict';

const { before, describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { canvasInput, transformRaw, temporaryDirectory } = require('./fixtures');

const encode = async (input, work, format) => (await vorel.transform(input, { ...work, format })).data;

// A 4000 x 3000 grey photograph with one skin-coloured 400 x 400 square at
// (2400, 1200): the point of attention of any resize of it. The attention
// point comes back multiplied by the JPEG shrink-on-load factor, so comparing
// it with that of the same picture as PNG (never reloaded) tells the factor.
const square = canvasInput(400, 400, [220, 170, 140]);
const picture = { extend: { left: 2400, right: 1200, top: 1200, bottom: 1400, background: [128, 128, 128, 255] } };

// An attention crop to half the height of the resized picture.
// `resize` adds to the resize options, `work` to the rest.
const attention = async (input, width, { resize = {}, ...work } = {}) =>
  (await transformRaw(input, { ...work, resize: { width, height: Math.round((width * 3) / 8), position: 'attention', ...resize } }))
    .info;

describe('shrink-on-load', () => {
  const encoded = {};
  before(async () => {
    for (const format of ['jpeg', 'png', 'webp']) {
      encoded[format] = await encode(square, picture, format);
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
      const png = await attention(encoded.png, width, { resize: { fastShrinkOnLoad } });
      const jpeg = await attention(encoded.jpeg, width, { resize: { fastShrinkOnLoad } });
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
    assert.deepEqual(await attention(file, 500), await attention(encoded.jpeg, 500));
  });

  test('steps that need the full-size pixels keep the JPEG at full size', async () => {
    const png = await attention(encoded.png, 500);
    const cases = [
      { gamma: 2.2 },
      { trim: { background: '#000000' } },
      { extract: { left: 0, top: 0, width: 4000, height: 3000 } },
      { pipelineColourspace: 'srgb' },
      { gainMap: 'keep' },
      { rotate: { angle: 180, beforeResize: true } },
    ];
    for (const work of cases) {
      const label = JSON.stringify(work);
      const jpeg = await attention(encoded.jpeg, 500, work);
      const reference = work.rotate ? await attention(encoded.png, 500, work) : png;
      assert.ok(Math.abs(jpeg.attentionX - reference.attentionX) <= 2, `${label}: ${jpeg.attentionX} ${reference.attentionX}`);
      assert.ok(Math.abs(jpeg.attentionY - reference.attentionY) <= 2, `${label}: ${jpeg.attentionY} ${reference.attentionY}`);
    }
  });

  test('an EXIF orientation applied before the resize keeps the JPEG at full size', async () => {
    const oriented = await encode(encoded.jpeg, { orientation: 3, keep: ['exif'] }, 'jpeg');
    const png = await attention(encoded.png, 500, { rotate: 180 });
    for (const [orientBeforeResize, factor] of [
      [false, 4],
      [true, 1],
    ]) {
      const jpeg = await attention(oriented, 500, { read: { autoOrient: true }, orientBeforeResize });
      const label = `orientBeforeResize ${orientBeforeResize}: ${jpeg.attentionX} ${png.attentionX}`;
      assert.ok(Math.abs(jpeg.attentionX - factor * png.attentionX) <= factor + 1, label);
    }
  });

  test('WebP is reloaded at scale only with fastShrinkOnLoad, and never to enlarge', async () => {
    const png = await attention(encoded.png, 500);
    const slow = await attention(encoded.webp, 500);
    assert.ok(Math.abs(slow.attentionX - png.attentionX) <= 2, `${slow.attentionX} ${png.attentionX}`);
    // Reloaded at 1/8 scale, the point comes back divided by that scale.
    const fast = await attention(encoded.webp, 500, { resize: { fastShrinkOnLoad: true } });
    assert.deepEqual([fast.width, fast.height], [500, 188]);
    assert.ok(Math.abs(fast.attentionX - 8 * png.attentionX) <= 16, `${fast.attentionX} ${png.attentionX}`);

    const small = await encode(encoded.webp, { resize: { width: 400 } }, 'webp');
    const smallPng = await encode(encoded.png, { resize: { width: 400 } }, 'png');
    const enlarged = await attention(small, 1000, { resize: { fastShrinkOnLoad: true } });
    const enlargedPng = await attention(smallPng, 1000);
    assert.ok(Math.abs(enlarged.attentionX - enlargedPng.attentionX) <= 3, `${enlarged.attentionX} ${enlargedPng.attentionX}`);
  });

  test('PNG is never reloaded', async () => {
    const slow = await attention(encoded.png, 250);
    const fast = await attention(encoded.png, 250, { resize: { fastShrinkOnLoad: true } });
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
    const result = await transformRaw(svg(10, 10), { resize: { width: 100 } });
    assert.deepEqual([result.info.width, result.info.height], [100, 100]);
    // Rendered straight at 100 x 100: nothing was resized, nothing blurred.
    assert.equal(result.info.premultiplied, false);
    assert.deepEqual(result.at(49, 50), [255, 0, 0, 255]);
    assert.deepEqual(result.at(50, 50), [255, 255, 255, 255]);
  });

  test('reducing renders it again at the smaller scale', async () => {
    const result = await transformRaw(svg(1000, 1000), { resize: { width: 10 } });
    assert.deepEqual([result.info.width, result.info.height, result.info.premultiplied], [10, 10, false]);
    assert.deepEqual(result.at(4, 5), [255, 0, 0, 255]);
    assert.deepEqual(result.at(5, 5), [255, 255, 255, 255]);
  });

  test('an image wider than 32767 pixels fails, before or after scaling', async () => {
    await assert.rejects(transformRaw(svg(40000, 10)), {
      message: 'Input SVG image exceeds 32767x32767 pixel limit',
    });
    await assert.rejects(transformRaw(svg(20000, 10), { resize: { width: 40000 } }), {
      message: 'Input SVG image will exceed 32767x32767 pixel limit when scaled',
    });
    const { info } = await transformRaw(svg(40000, 10), { resize: { width: 1000 } });
    assert.equal(info.width, 1000);
  });
});
