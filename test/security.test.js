'use strict';

// What a stranger's upload, options or misuse of the API must not achieve:
// read memory or files it was not given, write where it was not told, make
// outputs past the limits, or get a misleading error. One table of hostile
// cases per kind, built at test time, through the public API and the CLI.

const { describe, test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');

const CLI = path.join(__dirname, '..', 'bin', 'vorel');

// Runs the CLI; returns { status, stdout, stderr }.
function cli(args, options = {}) {
  const result = spawnSync(process.execPath, [CLI, ...args], { encoding: 'utf8', ...options });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

afterEach(() => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

describe('loaders off by default', () => {
  // A 2x2 MIFF, which only the ImageMagick loader reads.
  const miff = Buffer.concat([
    Buffer.from('id=ImageMagick\nclass=DirectClass colorspace=sRGB columns=2 rows=2 depth=8\n\f\n:\x1a'),
    Buffer.alloc(12, 200),
  ]);
  const files = (dir) => {
    fs.writeFileSync(path.join(dir, 'x.miff'), miff);
    return [
      ['an ImageMagick MIFF', miff, path.join(dir, 'x.miff'), 'VipsForeignLoadMagick7'],
      ['a FITS file', corpus('fits/m13.fits'), corpus('fits/m13.fits'), 'VipsForeignLoadFits'],
    ];
  };

  test('are refused as unsupported until enabled, and the table says so', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const table = vorel.loaders();
    for (const row of table) {
      assert.equal(row.enabled, row.default, row.loader);
      assert.ok(row.reads && row.why, row.loader);
    }
    for (const [label, input, file, loader] of files(dir)) {
      if (!table.some((row) => row.loader === loader)) {
        continue;
      }
      await assert.rejects(vorel.metadata(input), /unsupported image format/, label);
      await assert.rejects(vorel.transform(input, { format: 'png' }), /unsupported image format/, label);
      const shown = cli(['info', file]);
      assert.equal(shown.status, 1, label);
      assert.match(shown.stderr, /unsupported image format/, label);
    }
    vorel.enableLoaders();
    try {
      assert.ok(vorel.loaders().every((row) => row.enabled));
      for (const [label, input, , loader] of files(dir)) {
        if (!table.some((row) => row.loader === loader)) {
          continue;
        }
        assert.ok((await vorel.metadata(input)).width > 0, label);
      }
    } finally {
      vorel.block(table.filter((row) => !row.default).map((row) => row.loader));
    }
    assert.deepEqual(vorel.loaders(), table);
  });
});

describe('input bytes the caller takes back', () => {
  // Whatever the caller does to its ArrayBuffer once the call has returned,
  // the job reads the bytes it was given: here they are overwritten, shrunk,
  // moved or handed away, and garbage collected.
  const v8 = require('node:v8');
  v8.setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  v8.setFlagsFromString('--no-expose-gc');

  const width = 64;
  const height = 48;
  const pattern = (ab) => {
    const bytes = new Uint8Array(ab, 0, width * height * 3);
    bytes.forEach((_, index) => {
      bytes[index] = (index * 7) % 251;
    });
    return ab;
  };
  const raw = (ab) => ({ raw: { data: new Uint8Array(ab, 0, width * height * 3), width, height, channels: 3 } });
  const misuses = [
    ['resized to nothing', (ab) => ab.resize(0), true],
    ['transferred to 16 bytes', (ab) => new Uint8Array(ab.transfer(16)).fill(0)],
    ['transferred at the same length, then overwritten', (ab) => new Uint8Array(ab.transfer()).fill(255)],
    ['transferred by structuredClone and collected', (ab) => structuredClone(ab, { transfer: [ab] })],
  ];

  test('raw pixels and encoded uploads keep the bytes given', async () => {
    const expected = await vorel.transform(raw(pattern(new ArrayBuffer(width * height * 3))), { format: 'raw' });
    const png = await vorel.transform(raw(pattern(new ArrayBuffer(width * height * 3))), { format: 'png' });
    for (const [label, misuse, resizable] of misuses) {
      const jobs = [];
      for (let i = 0; i < 8; i++) {
        const size = width * height * 3;
        const rawBytes = pattern(resizable ? new ArrayBuffer(size, { maxByteLength: size }) : new ArrayBuffer(size));
        const upload = new ArrayBuffer(png.data.length, resizable ? { maxByteLength: png.data.length } : undefined);
        new Uint8Array(upload).set(png.data);
        jobs.push(vorel.transform(raw(rawBytes), { format: 'raw' }), vorel.transform(new Uint8Array(upload), { format: 'raw' }));
        misuse(rawBytes);
        misuse(upload);
      }
      gc();
      for (const result of await Promise.all(jobs)) {
        assert.deepEqual(result.info, expected.info, label);
        assert.ok(result.data.equals(expected.data), label);
      }
    }
  });
});

describe('options inherited from a polluted prototype', () => {
  // Another package in the process has added properties to the prototypes:
  // none of them may become an option, an input or an output.
  test('are never read, by the JavaScript layer or the native one', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const redirected = path.join(dir, 'redirected.png');
    const other = path.join(dir, 'other.png');
    fs.writeFileSync(other, (await vorel.transform({ create: { width: 5, height: 5, channels: 3 } }, { format: 'png' })).data);
    const upload = (await vorel.transform({ create: { width: 4, height: 3, channels: 3 } }, { format: 'png' })).data;
    const polluted = {
      file: redirected, buffer: fs.readFileSync(other), raw: 1, join: [other], text: 'x', textValue: 'x',
      createChannels: 3, fileOut: redirected, formatOut: 'jpeg', background: '#ff0000', angle: 90,
      rotationAngle: 45, blurSigma: 100, limitInputPixels: 1, unlimited: true, read: { page: 3 },
    };
    const cases = [
      ['a Buffer upload', () => vorel.transform(upload, { format: 'png' }), (r) => assert.equal(r.info.width, 4)],
      ['metadata of a Buffer', () => vorel.metadata(upload), (r) => assert.deepEqual([r.width, r.height], [4, 3])],
      ['stats of a Buffer', () => vorel.stats(upload), (r) => assert.equal(r.channels.length, 3)],
      ['a trim with defaults', () => vorel.transform(upload, { trim: true, rotate: 0, format: 'raw' }), (r) => assert.equal(r.info.width, 4)],
      ['an input object', () => vorel.transform({ buffer: upload }, { format: 'png' }), (r) => assert.equal(r.info.format, 'png')],
    ];
    Object.assign(Object.prototype, polluted);
    Array.prototype[0] = 1000;
    try {
      for (const [label, run, check] of cases) {
        check(await run());
        assert.ok(!fs.existsSync(redirected), label);
      }
      // A hole in an array reads as undefined, never as Array.prototype[0].
      await assert.rejects(vorel.transform(upload, { linear: { a: [, 2], b: [0, 0] } }), {
        name: 'TypeError', message: /linear\.a\[0\]/,
      });
    } finally {
      for (const key of Object.keys(polluted)) {
        delete Object.prototype[key];
      }
      delete Array.prototype[0];
    }
  });
});
