'use strict';

// transform(input, [work, ...]): several outputs from one read.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');

const photo = corpus('jpeg/orientation/Landscape_6.jpg');

afterEach(() => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

// The native pipelines a call runs, by what they read.
function countReads(t) {
  const original = vorel.native.pipeline;
  const reads = [];
  t.mock.method(vorel.native, 'pipeline', (options, callback) => {
    reads.push(options.input.file ?? (options.input.rawWidth ? 'pixels' : 'other'));
    return original(options, callback);
  });
  return reads;
}

test('the input is decoded once and every output comes out as the work alone gives it', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const works = [
    { resize: { width: 300 }, format: 'webp' },
    { resize: { width: 150, height: 150 }, format: 'avif' },
    { resize: { height: 77 }, format: 'png', sharpen: 1 },
    { resize: { width: 64, height: 200, fit: 'max' }, file: path.join(dir, 'small.jpg') },
    { format: 'jpeg', jpeg: { quality: 50 } },
  ];
  const alone = [];
  for (const work of works) {
    alone.push(await vorel.transform(photo, work));
  }
  const reads = countReads(t);
  const results = await vorel.transform(photo, works);
  assert.deepEqual(reads.filter((read) => read === photo).length, 1, 'one read of the file');
  assert.equal(results.length, works.length);
  results.forEach((result, index) => {
    const info = result.info ?? result;
    const expected = alone[index].info ?? alone[index];
    const label = JSON.stringify(works[index]);
    assert.deepEqual([info.format, info.mediaType, info.channels], [expected.format, expected.mediaType, expected.channels], label);
    assert.ok(Math.abs(info.width - expected.width) <= 1 && Math.abs(info.height - expected.height) <= 1, label);
  });
  assert.equal((await vorel.metadata(path.join(dir, 'small.jpg'))).width, results[3].width);
});

test('a work with steps before the resize reads the input itself and gives exactly its own result', async (t) => {
  const works = [
    { resize: { width: 100 }, format: 'png' },
    { extract: { left: 10, top: 20, width: 300, height: 200 }, resize: { width: 60 }, format: 'png' },
    { resize: { width: 50 }, keep: ['exif'], format: 'jpeg' },
  ];
  const reads = countReads(t);
  const results = await vorel.transform(fs.readFileSync(photo), works);
  assert.equal(reads.length, 3, 'with one work to share, each work reads the input');
  assert.deepEqual(results[1].data, (await vorel.transform(photo, works[1])).data);
  assert.ok((await vorel.metadata(results[2].data)).exif);
});

test('one failing output fails the call once every job has ended; bad lists are invalid options', async () => {
  await assert.rejects(
    vorel.transform(photo, [{ resize: { width: 40 }, format: 'png' }, { resize: { width: 40 }, extractChannel: 7, format: 'png' }]),
    { code: 'ERR_PROCESSING' },
  );
  for (const works of [[], [5], [{ read: { page: 1 } }, { read: { page: 2 } }], [{ format: 'bmp' }, {}]]) {
    await assert.rejects(vorel.transform(photo, works), { code: 'ERR_INVALID_OPTION' }, JSON.stringify(works));
  }
  const signal = AbortSignal.abort();
  await assert.rejects(vorel.transform(photo, [{ format: 'png' }, { format: 'webp' }], { signal }), { code: 'ABORT_ERR' });
});
