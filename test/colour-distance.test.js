'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib/native');

describe('_maxColourDistance', () => {
  let dir;
  const file = (name) => path.join(dir, name);
  const vips = (...args) => execFileSync('vips', args.map(String));

  // A file of one colour, `pixel` holding one value per band, in the format
  // its suffix selects; `depth` 16 makes 16-bit RGB.
  function solid(name, pixel, { width = 4, height = 3, depth = 8 } = {}) {
    const black = file(`${name}-black.v`);
    vips('black', black, width, height, '--bands', pixel.length);
    const zeros = pixel.map(() => 0).join(' ');
    if (depth === 8) {
      vips('linear', black, file(name), zeros, pixel.join(' '), '--uchar');
    } else {
      vips('linear', black, file(`${name}-float.v`), zeros, pixel.join(' '));
      vips('cast', file(`${name}-float.v`), file(`${name}-ushort.v`), 'ushort');
      vips('copy', file(`${name}-ushort.v`), file(name), '--interpretation', 'rgb16');
    }
    return file(name);
  }

  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-distance-'));
    solid('white.png', [255, 255, 255]);
    solid('black.png', [0, 0, 0]);
    vips('copy', file('white.png'), file('white.tif'));
    solid('red-alpha.png', [255, 0, 0, 255]);
    solid('black-alpha.png', [0, 0, 0, 255]);
    solid('clear-red.png', [255, 0, 0, 0]);
    solid('clear-blue.png', [0, 0, 255, 0]);
    solid('red-alpha16.png', [65535, 0, 0, 65535], { depth: 16 });
    solid('black-alpha16.png', [0, 0, 0, 65535], { depth: 16 });
    solid('grey-alpha.png', [200, 255]);
    solid('dark-alpha.png', [20, 255]);
    solid('white-wide.png', [255, 255, 255], { width: 5 });
    solid('white-tall.png', [255, 255, 255], { height: 4 });
    solid('white-wide-alpha.png', [255, 255, 255, 255], { width: 5 });
    // Complex pixels have no route to a colour space.
    vips('cast', file('black.png'), file('complex-srgb.v'), 'complex');
    vips('copy', file('complex-srgb.v'), file('complex.v'), '--interpretation', 'fourier');
    fs.writeFileSync(file('text.txt'), 'not an image\n');
    // A PNG signature, so the type is known, before a header of bit depth 3.
    const png = fs.readFileSync(file('white.png'));
    png[24] = 3;
    fs.writeFileSync(file('bad-depth.png'), png);
  });

  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  test('measures the largest colour difference between the pixels', () => {
    const cases = [
      { files: ['white.png', 'white.png'], distance: 0 },
      { files: ['white.png', 'white.tif'], distance: 0, why: 'only pixels count, not the format' },
      { files: ['white.png', 'black.png'], distance: 100 },
      { files: ['clear-red.png', 'clear-blue.png'], distance: 0, why: 'transparent pixels match' },
    ];
    for (const { files, distance, why } of cases) {
      const measured = vorel._maxColourDistance(file(files[0]), file(files[1]));
      assert.ok(Math.abs(measured - distance) < 1e-3, `${files}: ${measured} ${why ?? ''}`);
    }
  });

  test('drops alpha, not a colour band, at 8 and 16 bits', () => {
    // Each pair differs only in its first colour band.
    const pairs = [
      ['red-alpha.png', 'black-alpha.png'],
      ['red-alpha16.png', 'black-alpha16.png'],
      ['grey-alpha.png', 'dark-alpha.png'],
    ];
    for (const [a, b] of pairs) {
      const measured = vorel._maxColourDistance(file(a), file(b));
      assert.ok(measured > 40, `${a} ${b}: ${measured}`);
    }
  });

  test('rejects files it cannot compare, checking the first file first', () => {
    const cases = [
      [['text.txt', 'missing.png'], 'Input file 1 is of an unsupported image format'],
      [['white.png', 'text.txt'], 'Input file 2 is of an unsupported image format'],
      [['missing.png', 'text.txt'], 'Input file 1 has corrupt header'],
      [['white.png', 'missing.png'], 'Input file 2 has corrupt header'],
      [['bad-depth.png', 'white.png'], 'Input file 1 has corrupt header'],
      [['white.png', 'white-wide-alpha.png'], 'mismatchedBands'],
      [['white.png', 'white-wide.png'], 'mismatchedDimensions'],
      [['white-tall.png', 'white.png'], 'mismatchedDimensions'],
    ];
    for (const [files, message] of cases) {
      assert.throws(() => vorel._maxColourDistance(...files.map(file)), { name: 'Error', message }, String(files));
    }
  });

  test('throws a TypeError for a path that is not a string', () => {
    for (const args of [[1, file('white.png')], [file('white.png')], [file('white.png'), Buffer.from('x')]]) {
      assert.throws(() => vorel._maxColourDistance(...args), { name: 'TypeError', message: 'A string was expected' });
    }
  });

  test('passes on the libvips message, without text left by an earlier failure', () => {
    assert.throws(() => vorel._maxColourDistance(file('missing.png'), file('white.png')));
    assert.throws(
      () => vorel._maxColourDistance(file('complex.v'), file('complex.v')),
      (error) => error.name === 'Error' && /no known route/.test(error.message) && !/missing/.test(error.message),
    );
  });
});
