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
