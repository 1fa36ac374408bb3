'use strict';

// Lossy WebP written to memory is encoded by libwebp itself (threaded);
// written to a file it goes through libvips's saver. Both must give the same
// bytes, and an image with alpha must come out of the premultiplied resize
// without dark fringes.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');

// A noisy gradient with a soft-edged alpha disc: enough detail that every
// encoder setting changes the bytes.
function noisyRgba(width, height, channels) {
  const data = Buffer.alloc(width * height * channels);
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * channels;
      data[i] = (x * 255) / width;
      data[i + 1] = (y * 255) / height;
      data[i + 2] = random();
      if (channels === 4) {
        const r = Math.hypot(x - width / 2, y - height / 2) / (width / 2);
        data[i + 3] = Math.max(0, Math.min(255, (1.1 - r) * 600));
      }
    }
  }
  return { raw: { data, width, height, channels } };
}

describe('WebP to memory is the bytes of the file saver', () => {
  let dir;
  before(() => (dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-webp-'))));
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const settings = [
    {},
    { quality: 35, alphaQuality: 60 },
    { effort: 0 },
    { effort: 6 },
    { smartSubsample: true },
    { smartDeblock: true },
    { preset: 'photo' },
    { preset: 'text', quality: 95 },
    { exact: true },
    // Not encoded directly: the file saver's own path on both sides.
    { lossless: true },
    { nearLossless: true, quality: 60 },
  ];
  for (const channels of [3, 4]) {
    for (const webp of settings) {
      test(`${channels} channels, ${JSON.stringify(webp)}`, async () => {
        const input = noisyRgba(160, 120, channels);
        const work = { resize: { width: 100 }, format: 'webp', webp };
        const { data, info } = await vorel.transform(input, work);
        const file = path.join(dir, `out-${channels}.webp`);
        const written = await vorel.transform(input, { ...work, file });
        assert.equal(Buffer.compare(data, fs.readFileSync(file)), 0);
        assert.equal(written.size, data.length);
        assert.equal(written.width, info.width);
        assert.equal(info.channels, channels);
      });
    }
  }

  // Metadata kept leaves the image to libvips's saver, which writes an EXIF
  // block even for an image that had none.
  for (const work of [{ keep: ['all'] }, { keep: ['exif'] }, { density: 300, keep: ['exif'] }, { orientation: 3 }]) {
    test(`metadata: ${JSON.stringify(work)}`, async () => {
      const input = { create: { width: 30, height: 20, channels: 4, background: [10, 200, 30, 255] } };
      const file = path.join(dir, 'meta.webp');
      const { data } = await vorel.transform(input, { format: 'webp', ...work });
      await vorel.transform(input, { format: 'webp', ...work, file });
      assert.equal(Buffer.compare(data, fs.readFileSync(file)), 0);
    });
  }

  test('an image with a profile to keep still carries it', async () => {
    const { data } = await vorel.transform(noisyRgba(64, 48, 4), {
      format: 'webp',
      icc: 'p3',
    });
    assert.equal((await vorel.metadata(data)).hasProfile, true);
  });
});

describe('alpha PNG to WebP keeps transparent edges clean', () => {
  // White opaque disc on transparent black. A resize of straight colour
  // would blend the black into the edge; the premultiplied one keeps the
  // edge white at every partial alpha.
  test('no dark fringe on the resized edge', async () => {
    const width = 400;
    const data = Buffer.alloc(width * width * 4);
    for (let y = 0; y < width; y++) {
      for (let x = 0; x < width; x++) {
        if (Math.hypot(x - 200, y - 200) < 150) {
          data.fill(255, (y * width + x) * 4, (y * width + x + 1) * 4);
        }
      }
    }
    const png = (await vorel.transform({ raw: { data, width, height: width, channels: 4 } }, { format: 'png' })).data;
    const webp = (await vorel.transform(png, { resize: { width: 77, kernel: 'lanczos3' }, format: 'webp', webp: { quality: 80 } })).data;
    const { data: pixels, info } = await vorel.transform(webp, { format: 'raw' });
    assert.equal(info.channels, 4);
    let edge = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const alpha = pixels[i + 3];
      if (alpha >= 48 && alpha <= 224) {
        edge++;
        assert.ok(Math.min(pixels[i], pixels[i + 1], pixels[i + 2]) >= 200, `pixel ${i / 4} at alpha ${alpha}: ${pixels.subarray(i, i + 3).join(',')}`);
      }
    }
    assert.ok(edge > 50, `only ${edge} edge pixels`);
  });
});
