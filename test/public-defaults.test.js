'use strict';

// What transform() and metadata() do by default that the native functions
// do not: orientation applied, the format names people use, the format of
// an output file taken from its suffix, the media type of every result and
// animations kept.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');

const red = { create: { width: 8, height: 6, channels: 3, background: '#ff0000' } };

test('the EXIF orientation is applied unless autoOrient is false', async () => {
  const phone = corpus('jpeg/orientation/Landscape_6.jpg');
  const upright = await vorel.transform(phone, { resize: { width: 200 }, format: 'jpeg', keep: ['exif'] });
  assert.deepEqual([upright.info.width, upright.info.height], [200, 133]);
  assert.ok([undefined, 1].includes((await vorel.metadata(upright.data)).orientation));
  const stored = await vorel.transform(phone, { resize: { width: 200 }, format: 'jpeg', read: { autoOrient: false } });
  assert.deepEqual([stored.info.width, stored.info.height], [200, 300]);
});

test('format names and file suffixes choose the format and the codec', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const cases = [
    // name or file, native format, HEIF codec, media type
    [{ format: 'avif' }, 'heif', 'av1', 'image/avif'],
    [{ format: 'heic' }, 'heif', 'hevc', 'image/heic'],
    [{ format: 'heif' }, 'heif', 'av1', 'image/avif'],
    [{ format: 'jpg' }, 'jpeg', undefined, 'image/jpeg'],
    [{ format: 'tif' }, 'tiff', undefined, 'image/tiff'],
    [{ format: 'webp' }, 'webp', undefined, 'image/webp'],
    [{ file: 'a.avif' }, 'heif', 'av1', 'image/avif'],
    [{ file: 'a.heic' }, 'heif', 'hevc', 'image/heic'],
    [{ file: 'a.HEIC' }, 'heif', 'hevc', 'image/heic'],
    [{ file: 'a.JPG' }, 'jpeg', undefined, 'image/jpeg'],
    [{ file: 'a.tiff' }, 'tiff', undefined, 'image/tiff'],
    [{ file: 'named.png', format: 'jpg' }, 'jpeg', undefined, 'image/jpeg'],
  ];
  for (const [work, format, compression, mediaType] of cases) {
    const label = JSON.stringify(work);
    const file = work.file && path.join(dir, work.file);
    const result = await vorel.transform(red, { ...work, ...(file && { file }) });
    const info = file ? result : result.info;
    assert.deepEqual([info.format, info.mediaType], [format, mediaType], label);
    const header = await vorel.metadata(file ?? result.data);
    assert.deepEqual([header.format, header.compression, header.mediaType], [format, compression, mediaType], label);
  }
  assert.equal((await vorel.transform(red, { format: 'raw' })).info.mediaType, 'application/octet-stream');
});

test('an output file whose suffix names no format is refused before anything is written', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  for (const name of ['photo.jpe', 'photo', 'photo.avif.bak']) {
    await assert.rejects(vorel.transform(red, { file: path.join(dir, name) }), {
      code: 'ERR_INVALID_OPTION',
      message: /Expected file to end in a suffix that names a format/,
    }, name);
  }
  // Naming the format, or asking for the input's, writes any name.
  await vorel.transform(red, { file: path.join(dir, 'photo.bin'), format: 'png' });
  assert.deepEqual(fs.readdirSync(dir), ['photo.bin']);
});

test('an animation stays animated where the output format can hold one', async () => {
  const frames = { create: { width: 20, height: 60, channels: 3, pageHeight: 20, noise: { type: 'gaussian' } } };
  const gif = (await vorel.transform(frames, { format: 'gif' })).data;
  const cases = [
    [{ format: 'webp' }, 3],
    [{}, 3],
    [{ format: 'gif', read: { page: 1 } }, undefined],
    [{ format: 'webp', read: { pages: 2 } }, 2],
    [{ format: 'png' }, undefined],
    // Steps the pipeline refuses on several pages get the first one.
    [{ format: 'webp', rotate: 90 }, undefined],
    [{ format: 'gif', trim: true }, undefined],
  ];
  for (const [work, pages] of cases) {
    const { data, info } = await vorel.transform(gif, { resize: { width: 10 }, ...work });
    const header = await vorel.metadata(data, { pages: -1 });
    const label = JSON.stringify(work);
    assert.equal(info.pages, pages, label);
    assert.deepEqual([info.width, info.height], [header.width, header.height], label);
    if (pages !== undefined) {
      assert.deepEqual([info.pages, info.pageHeight], [header.pages, header.pageHeight], label);
      assert.equal(info.pageHeight, 10, label);
    }
  }
});

test('names a polluted prototype gives are never read by these defaults', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const planted = { read: { autoOrient: false, maxBytes: 1 }, file: path.join(dir, 'planted.png'), format: 'heic', heif: { compression: 'hevc' } };
  Object.assign(Object.prototype, planted);
  try {
    const phone = corpus('jpeg/orientation/Landscape_6.jpg');
    const { info } = await vorel.transform(phone, { resize: { width: 200 }, format: 'avif' });
    assert.deepEqual([info.width, info.height, info.mediaType], [200, 133, 'image/avif']);
    const set = await vorel.transform(fs.createReadStream(phone), [{ resize: { width: 100 }, format: 'webp' }, { resize: { width: 50 }, format: 'png' }]);
    assert.deepEqual(set.map((result) => result.info.width), [100, 50]);
  } finally {
    for (const key of Object.keys(planted)) {
      delete Object.prototype[key];
    }
  }
  assert.deepEqual(fs.readdirSync(dir), []);
});
