'use strict';

// Inputs and outputs meant to hurt, through the public API: pixel bombs, many
// pages, deep and huge SVG, the input limits, a slow job and its timeout,
// paths that cannot be read or written. Each fails cleanly with an Error (or
// succeeds) and leaves no job counted.

const { describe, test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');
const hostile = require('./hostile');

const canvas = { create: { width: 8, height: 8, channels: 3 } };
const pixelLimit = { message: 'Input image exceeds pixel limit' };

afterEach(() => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

describe('pixel bombs', () => {
  // Headers declaring far more pixels than the files hold: the limit is
  // checked on the header alone, so the missing pixels are never asked for.
  const bombs = [
    ['a PNG declaring 100000x100000', hostile.pngDeclaring(100000, 100000), pixelLimit],
    ['a JPEG declaring 65500x65500', hostile.jpegDeclaring(65500, 65500), pixelLimit],
    ['a GIF declaring 65535x65535', hostile.gif(65535, 65535, 1), pixelLimit],
    ['an SVG declaring 100000x100000', hostile.svgDeclaring(100000, 100000), pixelLimit],
    // Beyond what the decoders themselves accept.
    [
      'a JPEG declaring 65535x65535',
      hostile.jpegDeclaring(65535, 65535),
      { message: 'Input buffer has corrupt header: VipsJpeg: Maximum supported image dimension is 65500 pixels' },
    ],
    [
      'a WebP declaring 100000x100000',
      hostile.webpDeclaring(100000, 100000),
      { message: 'Input buffer has corrupt header: webp: unable to parse image' },
    ],
  ];

  test('fail with the limit or decoder message in metadata, stats and transform', async () => {
    for (const [label, bytes, error] of bombs) {
      // metadata() reads only the header, so by default it reports the size
      // of an image the limit refuses.
      if (error === pixelLimit) {
        const { width, height } = await vorel.metadata(bytes);
        assert.ok(width * height > 0x3fff * 0x3fff, `${label}: metadata`);
      }
      await assert.rejects(vorel.metadata(bytes, { limitInputPixels: true }), error, `${label}: metadata`);
      await assert.rejects(vorel.stats(bytes), error, `${label}: stats`);
      await assert.rejects(vorel.transform(bytes, { resize: { width: 10 }, format: 'png' }), error, `${label}: transform`);
    }
  });

  test('the header alone gives the declared size once the limit is lifted', async () => {
    const png = await vorel.metadata(hostile.pngDeclaring(100000, 100000), { limitInputPixels: false });
    assert.deepEqual([png.width, png.height], [100000, 100000]);
    const gif = await vorel.metadata(hostile.gif(65535, 65535, 1), { limitInputPixels: false });
    assert.deepEqual([gif.width, gif.height], [65535, 65535]);
  });

  test('an SVG canvas beyond what the renderer can draw fails even without a limit', async (t) => {
    // Without the memory budget too, which would refuse it first.
    const { memory } = vorel.limits();
    t.after(() => vorel.limits({ memory }));
    vorel.limits({ memory: 1e9 });
    await assert.rejects(
      vorel.transform(hostile.svgDeclaring(100000, 100000), { read: { limitInputPixels: false }, format: 'png' }),
      { message: 'Input SVG image exceeds 32767x32767 pixel limit' },
    );
  });

  test('every further input of a pipeline is limited like the main one', async () => {
    const bomb = hostile.pngDeclaring(100000, 100000);
    const works = [
      { composite: [{ input: bomb }] },
      { joinChannels: [bomb] },
      { boolean: { input: bomb, op: 'and' } },
    ];
    for (const work of works) {
      await assert.rejects(vorel.transform(canvas, { ...work, format: 'png' }), pixelLimit, Object.keys(work)[0]);
    }
    await assert.rejects(vorel.transform({ join: [canvas, bomb] }, { format: 'png' }), pixelLimit, 'join');
  });
});

describe('limits', () => {
  test('the pixel limit admits width x height up to the limit itself', async () => {
    // 16383x16383 is both the default limit and the largest WebP.
    const webp = hostile.webpDeclaring(16383, 16383);
    assert.equal((await vorel.metadata(webp)).width, 16383);
    await assert.rejects(vorel.metadata(webp, { limitInputPixels: 16383 * 16383 - 1 }), pixelLimit);
  });

  test('the channel limit counts bands before any pixel is read', async () => {
    const sixBands = { raw: { data: Buffer.alloc(2 * 2 * 6), width: 2, height: 2, channels: 6 } };
    const channelLimit = { message: 'Input image exceeds channel limit' };
    await assert.rejects(vorel.metadata(sixBands), channelLimit);
    await assert.rejects(vorel.transform(sixBands, { format: 'raw' }), channelLimit);
    assert.equal((await vorel.metadata(sixBands, { limitInputChannels: false })).channels, 6);
    assert.equal((await vorel.metadata(sixBands, { limitInputChannels: 6 })).channels, 6);
  });
});

describe('many pages and large documents', () => {
  test('a GIF of a thousand frames opens whole', async () => {
    const bytes = hostile.gif(1, 1, 1000);
    assert.equal((await vorel.metadata(bytes)).pages, 1000);
    const { info } = await vorel.transform(bytes, { read: { pages: -1 }, format: 'gif' });
    assert.deepEqual([info.pages, info.pageHeight, info.height], [1000, 1, 1000]);
  });

  test('a TIFF of a thousand pages opens whole', async () => {
    const strip = { raw: { data: Buffer.alloc(2 * 1000 * 3, 7), width: 2, height: 1000, channels: 3, pageHeight: 1 } };
    const { data } = await vorel.transform(strip, { format: 'tiff', tiff: { compression: 'lzw' } });
    assert.equal((await vorel.metadata(data)).pages, 1000);
    const { info } = await vorel.transform(data, { read: { pages: -1 }, resize: { width: 1 }, format: 'tiff' });
    assert.deepEqual([info.pages, info.width], [1000, 1]);
  });

  test('SVG nested past the parser depth fails; nesting within it and many elements render', async () => {
    await assert.rejects(vorel.transform(hostile.nestedSvg(100000), { format: 'png' }), (error) => {
      assert.match(error.message, /^Input buffer has corrupt header: .*depth/i);
      return true;
    });
    assert.equal((await vorel.transform(hostile.nestedSvg(200), { format: 'png' })).info.width, 16);
    assert.equal((await vorel.transform(hostile.hugeSvg(50000), { format: 'png' })).info.width, 64);
  });
});

describe('time limit', () => {
  test('a job running past its timeout is stopped with the percentage reached', async () => {
    const noise = { create: { width: 6000, height: 6000, channels: 3, noise: { type: 'gaussian', mean: 128, sigma: 30 } } };
    const slow = [
      ['a large blur', noise, { blur: 50 }],
      // A small output computed in a few long steps: the shrink of a pixel
      // bomb whose limit was lifted.
      [
        'a shrunk pixel bomb',
        hostile.pngDeclaring(300000, 300000),
        { read: { limitInputPixels: false, failOn: 'none' }, resize: { width: 10 } },
      ],
      // Work done before the output is written.
      ['a trim', noise, { trim: true, resize: { width: 10 } }],
    ];
    for (const [label, input, work] of slow) {
      await assert.rejects(vorel.transform(input, { ...work, timeout: 1, format: 'png' }), (error) => {
        assert.match(error.message, /^timeout: \d+% complete$/, label);
        assert.equal(error.code, 'ERR_TIMEOUT', label);
        return true;
      }, label);
    }
  });
});

describe('paths', () => {
  let dir;
  let remove;
  before(() => {
    ({ dir, remove } = tempDir());
  });
  after(() => remove());

  test('directories, devices and FIFOs are refused as inputs without being read', async () => {
    const fifo = path.join(dir, 'fifo.png');
    execFileSync('mkfifo', [fifo]);
    const unsupported = { code: 'ERR_UNSUPPORTED_INPUT', message: /^Input file cannot be read \((a directory|not a regular file)\)/ };
    // Reading /dev/zero or a FIFO to detect a format would never end.
    for (const input of [dir, '/dev/null', '/dev/zero', '/dev/urandom', fifo]) {
      await assert.rejects(vorel.metadata(input), unsupported, `${input}: metadata`);
      await assert.rejects(vorel.stats(input), unsupported, `${input}: stats`);
      await assert.rejects(vorel.transform(input, { format: 'png' }), unsupported, `${input}: transform`);
      await assert.rejects(vorel.transform(canvas, { composite: [{ input }], format: 'png' }), unsupported, `${input}: overlay`);
      assert.throws(() => vorel.native._maxColourDistance(input, corpus('png/pngsuite/basn2c08.png')), {
        message: 'Input file 1 is of an unsupported image format',
      });
    }
  });

  test('an output file that cannot be created fails in every format', async () => {
    const file = path.join(dir, 'file.txt');
    fs.writeFileSync(file, 'not a directory');
    fs.mkdirSync(path.join(dir, 'taken.png'));
    const targets = ['png', 'jpg', 'webp', 'gif', 'tif', 'avif', 'jxl', 'jp2', 'v', 'dzi', 'zip', 'szi'].map((suffix) =>
      path.join(file, `out.${suffix}`),
    );
    targets.push(path.join(dir, 'taken.png'));
    for (const target of targets) {
      await assert.rejects(vorel.transform(canvas, { file: target }), (error) => {
        assert.ok(error instanceof Error && error.message.length > 0, target);
        return true;
      }, target);
    }
    // A zip pyramid where it can be written has its size.
    const written = await vorel.transform(canvas, { file: path.join(dir, 'out.zip') });
    assert.ok(written.size > 0);
  });
});
