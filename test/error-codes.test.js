'use strict';

// The "code" of a native job's Error names the step that failed.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { codes } = require('../lib/errors');
const { corpus, metadata, pipeline, stats, tempDir } = require('./native');

const jpeg = corpus('jpeg/baseline-420-testorig.jpg');
const jpegBytes = fs.readFileSync(jpeg);

const jobs = {
  metadata: (source) => metadata(source),
  stats: (source) => stats(source),
  pipeline: (source, extra = {}) => pipeline({ input: source, formatOut: 'png', ...extra }),
};

async function codeOf(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(Object.hasOwn(codes, error.code), `${error.code} is in the table of codes`);
    return error.code;
  }
  return 'resolved';
}

test('every job kind names the input step that failed', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const text = path.join(dir, 'notes.txt');
  fs.writeFileSync(text, 'not an image at all');
  const cases = [
    ['missing file', { file: path.join(dir, 'missing.jpg') }, 'ERR_INPUT_NOT_FOUND'],
    ['unsupported bytes', { buffer: Buffer.from('not an image at all') }, 'ERR_UNSUPPORTED_INPUT'],
    ['unsupported file', { file: text }, 'ERR_UNSUPPORTED_INPUT'],
    ['corrupt header', { buffer: jpegBytes.subarray(0, 200) }, 'ERR_CORRUPT_INPUT'],
    ['pixel limit', { file: jpeg, limitInputPixels: 5 }, 'ERR_INPUT_LIMIT'],
    ['channel limit', { file: jpeg, limitInputChannels: 1 }, 'ERR_INPUT_LIMIT'],
  ];
  for (const [kind, job] of Object.entries(jobs)) {
    for (const [label, source, code] of cases) {
      assert.equal(await codeOf(job(source)), code, `${kind}: ${label}`);
    }
  }
});

test('a pipeline names the output and processing steps that failed', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const cases = [
    ['missing directory', { fileOut: path.join(dir, 'no-such-dir', 'out.jpg'), formatOut: 'jpeg' }, 'ERR_UNWRITABLE_OUTPUT'],
    ['directory as file', { fileOut: dir, formatOut: 'png' }, 'ERR_UNWRITABLE_OUTPUT'],
    ['zipped pyramid in a missing directory', { fileOut: path.join(dir, 'none', 't.zip'), formatOut: 'dz' }, 'ERR_UNWRITABLE_OUTPUT'],
    ['a channel that is not there', { extractChannel: 9 }, 'ERR_PROCESSING'],
  ];
  for (const [label, extra, code] of cases) {
    assert.equal(await codeOf(jobs.pipeline({ file: jpeg }, extra)), code, label);
  }
  // The header reads, the pixels do not: the failure comes while the output
  // is computed, and is still the input's.
  const cut = { buffer: jpegBytes.subarray(0, jpegBytes.length / 2) };
  assert.equal(await codeOf(jobs.pipeline(cut)), 'ERR_CORRUPT_INPUT', 'pipeline of a truncated JPEG');
  assert.equal(await codeOf(jobs.pipeline(cut, { fileOut: path.join(dir, 'cut.png') })), 'ERR_CORRUPT_INPUT', 'to a file');
  assert.equal(await codeOf(jobs.stats(cut)), 'ERR_CORRUPT_INPUT', 'stats of a truncated JPEG');
  assert.equal(await codeOf(jobs.metadata(cut)), 'resolved', 'its header is whole');
});
