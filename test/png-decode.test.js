'use strict';

// Plain 8-bit PNGs are inflated whole in the add-on; everything else goes to
// libvips's loader. A chunk after the image data sends any PNG to the
// loader, so the same file with one text chunk added before IEND is the
// reference: pixels, size and metadata must not depend on which decoded it,
// and damaged files must fail (or not) as the loader decides.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const vorel = require('../lib');
const { corpus } = require('./corpus');
const { pngChunk: chunk } = require('./hostile');

// The file with a tEXt chunk inserted before its IEND chunk.
function withTrailingText(png) {
  const end = png.lastIndexOf(Buffer.from('IEND', 'latin1'));
  if (end < 4) {
    return null;
  }
  return Buffer.concat([png.subarray(0, end - 4), chunk('tEXt', Buffer.from('note\0after the data', 'latin1')), png.subarray(end - 4)]);
}

async function decode(input) {
  try {
    const { data, info } = await vorel.transform(input, { format: 'raw' });
    return { data, info };
  } catch (error) {
    return { error: error.code ?? error.message };
  }
}

async function assertSameDecode(png, name) {
  const reference = withTrailingText(png);
  if (reference === null) {
    return;
  }
  const [ours, theirs] = [await decode(png), await decode(reference)];
  assert.equal(ours.error, theirs.error, name);
  if (!ours.error) {
    assert.deepEqual(ours.info, theirs.info, name);
    assert.equal(Buffer.compare(ours.data, theirs.data), 0, `${name}: pixels differ`);
  }
}

describe('PNG decoding matches libvips\'s loader', () => {
  const suite = corpus('png/pngsuite');
  test('every file of the PNG suite, as a buffer', async () => {
    for (const name of fs.readdirSync(suite).filter((file) => file.endsWith('.png'))) {
      await assertSameDecode(fs.readFileSync(path.join(suite, name)), name);
    }
  });

  // Generated images with every filter type on every row kind.
  for (const channels of [1, 2, 3, 4]) {
    test(`${channels} channels, adaptive filtering, from a file and a buffer`, async () => {
      const width = 67;
      const height = 41;
      const pixels = Buffer.alloc(width * height * channels);
      for (let i = 0; i < pixels.length; i++) {
        pixels[i] = (i * 7 + ((i / channels / width) | 0) * 13 + (i % 5) * 50) & 255;
      }
      const raw = { raw: { data: pixels, width, height, channels } };
      const png = (await vorel.transform(raw, {
        format: 'png',
        ...(channels < 3 ? { colourspace: 'b-w' } : {}),
        png: { adaptiveFiltering: true, compressionLevel: 9 },
      })).data;
      assert.equal(png[25], [0, 4, 2, 6][channels - 1], 'PNG colour type');
      await assertSameDecode(png, `${channels} channels`);
      const file = path.join(os.tmpdir(), `vorel-png-${process.pid}-${channels}.png`);
      fs.writeFileSync(file, png);
      try {
        const [fromFile, reference] = [await decode(file), await decode(withTrailingText(png))];
        assert.deepEqual(fromFile.info, reference.info);
        assert.equal(Buffer.compare(fromFile.data, reference.data), 0);
      } finally {
        fs.rmSync(file, { force: true });
      }
    });
  }

  test('many at once decode alike', async () => {
    const png = fs.readFileSync(corpus('png/pngsuite/f04n2c08.png'));
    const results = await Promise.all(Array.from({ length: 24 }, () => decode(png)));
    const [first] = results;
    assert.equal(first.error, undefined);
    for (const result of results) {
      assert.equal(Buffer.compare(result.data, first.data), 0);
    }
  });

  test('metadata before the image data is kept', async () => {
    const file = corpus('png/paris-iccp-ztxt-exif-xmp.png');
    const png = fs.readFileSync(file);
    await assertSameDecode(png, 'paris');
    const work = { format: 'png', keep: ['all'] };
    const [ours, theirs] = [await vorel.transform(png, work), await vorel.transform(withTrailingText(png), work)];
    const [a, b] = [await vorel.metadata(ours.data), await vorel.metadata(theirs.data)];
    assert.equal(a.hasProfile, true);
    assert.deepEqual(a.icc, b.icc);
    assert.deepEqual(a.exif, b.exif);
    assert.deepEqual(a.xmp, b.xmp);
  });

  // Damage the loader must judge, and fails by default: flipped bytes in
  // the image data (CRC and checksum wrong), a CRC fixed up over damaged
  // data, a stream cut short. Bytes after IEND are ignored, as the loader
  // ignores them.
  test('damaged data is left to the loader', async () => {
    const png = fs.readFileSync(corpus('png/pngsuite/basn6a08.png'));
    const idat = png.indexOf(Buffer.from('IDAT', 'latin1'));
    const length = png.readUInt32BE(idat - 4);
    const flipped = Buffer.from(png);
    flipped[idat + 4 + (length >> 1)] ^= 0x55;
    const recrc = Buffer.from(flipped);
    recrc.writeUInt32BE(zlib.crc32(recrc.subarray(idat, idat + 4 + length)), idat + 4 + length);
    const short = Buffer.concat([png.subarray(0, idat - 4), chunk('IDAT', png.subarray(idat + 4, idat + 4 + length - 9)),
      png.subarray(idat + 8 + length)]);
    for (const [name, input] of [['flipped', flipped], ['crc fixed', recrc], ['short', short]]) {
      assert.equal((await decode(input)).error, 'ERR_CORRUPT_INPUT', name);
    }
    // Well-formed chunks whose stream holds a row more than the header
    // says, or whose image data is interrupted by another chunk.
    const header = png.subarray(0, idat - 4);
    const rows = zlib.inflateSync(png.subarray(idat + 4, idat + 4 + length));
    const iend = chunk('IEND', Buffer.alloc(0));
    const extra = Buffer.concat([header, chunk('IDAT', zlib.deflateSync(Buffer.concat([rows, rows.subarray(0, 129)]))), iend]);
    const deflated = zlib.deflateSync(rows);
    const split = Buffer.concat([header, chunk('IDAT', deflated.subarray(0, 100)), chunk('tEXt', Buffer.from('a\0b')),
      chunk('IDAT', deflated.subarray(100)), iend]);
    for (const [name, input] of [['a row too many', extra], ['text between image data', split]]) {
      const [ours, theirs] = [await decode(input), await decode(withTrailingText(input))];
      assert.equal(ours.error, theirs.error, name);
      assert.deepEqual(ours.data, theirs.data, name);
    }
    const trailing = Buffer.concat([png, Buffer.from('garbage after the end')]);
    assert.deepEqual((await decode(trailing)).data, (await decode(png)).data);
  });
});
