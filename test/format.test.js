'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');

const vorel = require('../lib/native');

// Reported id -> prefix of the libvips loader and saver nicknames.
const probes = [
  ['jpeg', 'jpeg'],
  ['png', 'png'],
  ['webp', 'webp'],
  ['tiff', 'tiff'],
  ['magick', 'magick'],
  ['openslide', 'openslide'],
  ['dz', 'dz'],
  ['ppm', 'ppm'],
  ['fits', 'fits'],
  ['gif', 'gif'],
  ['svg', 'svg'],
  ['heif', 'heif'],
  ['pdf', 'pdf'],
  ['vips', 'vips'],
  ['jp2', 'jp2k'],
  ['jxl', 'jxl'],
  ['rad', 'rad'],
  ['dcraw', 'dcraw'],
];

// Nickname -> file suffixes (undefined when none are listed) of every
// load and save operation, as the vips command lists them.
function foreignOperations() {
  const operations = new Map();
  for (const line of execFileSync('vips', ['-l', 'foreign'], { encoding: 'utf8' }).split('\n')) {
    const match = /^\s*\w+ \((\w+)\), (.*)$/.exec(line);
    if (match) {
      const suffixes = /\((\.[^)]*)\)/.exec(match[2]);
      operations.set(match[1], suffixes ? suffixes[1].split(', ') : undefined);
    }
  }
  return operations;
}

test('format lists the probed formats, then raw, in a fixed order', () => {
  const formats = vorel.format();
  assert.deepEqual(Object.keys(formats), [...probes.map(([id]) => id), 'raw']);
  for (const [id, entry] of Object.entries(formats)) {
    assert.equal(entry.id, id);
    assert.deepEqual(Object.keys(entry), ['id', 'input', 'output']);
    assert.deepEqual(Object.keys(entry.input).slice(0, 3), ['file', 'buffer', 'stream']);
    assert.deepEqual(Object.keys(entry.output), ['file', 'buffer', 'stream']);
  }
});

test('format reports the loaders and savers of the running libvips', () => {
  const operations = foreignOperations();
  const formats = vorel.format();
  for (const [id, probe] of probes) {
    const buffer = operations.has(`${probe}load_buffer`);
    const input = { file: operations.has(`${probe}load`), buffer, stream: buffer };
    const suffixes = operations.get(`${probe}load`);
    if (suffixes) {
      input.fileSuffix = suffixes;
    }
    const saveBuffer = operations.has(`${probe}save_buffer`);
    const output = { file: operations.has(`${probe}save`), buffer: saveBuffer, stream: saveBuffer };
    assert.deepEqual(formats[id], { id, input, output }, id);
  }
});

test('format entries this libvips build is known to give', () => {
  const formats = vorel.format();
  assert.deepEqual(formats.jpeg.input.fileSuffix, ['.jpg', '.jpeg', '.jpe', '.jfif']);
  assert.deepEqual(formats.jp2.input.fileSuffix, ['.j2k', '.jp2', '.jpt', '.j2c', '.jpc']);
  // A loader that takes any file name lists no suffixes.
  assert.equal(formats.magick.input.file, true);
  assert.equal('fileSuffix' in formats.magick.input, false);
  // Tiled pyramids are written, never read.
  assert.deepEqual(formats.dz.input, { file: false, buffer: false, stream: false });
  assert.deepEqual(formats.dz.output, { file: true, buffer: true, stream: true });
  const none = { file: false, buffer: false, stream: false };
  assert.deepEqual(formats.dcraw, { id: 'dcraw', input: none, output: none });
  const memory = { file: false, buffer: true, stream: true };
  assert.deepEqual(formats.raw, { id: 'raw', input: memory, output: memory });
});
