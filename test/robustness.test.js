'use strict';

// The native functions given option objects the JavaScript layer would never
// build, and the inputs that ever broke a job: every call throws at once or
// calls back exactly once, and failures carry their own message only.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const api = require('../lib');
const vorel = require('../lib/native');
const { corpus, metadata, pipeline, tempDir } = require('./native');
const { jpegDeclaring } = require('./hostile');

const ENUM_OPTIONS = [
  'kernel', 'precision', 'extendWith', 'colourspacePipeline', 'colourspace', 'webpPreset', 'tiffCompression',
  'tiffPredictor', 'tiffResolutionUnit', 'heifCompression', 'tileContainer', 'tileLayout', 'tileDepth', 'rawDepth',
  'bandBoolOp',
];

test('an unknown nickname of any enumeration leaves no message behind for a later failure', async () => {
  // libjpeg refuses the header: the failure has a loader message.
  const corrupt = jpegDeclaring(65535, 65535);
  const loaderMessage = await metadata({ buffer: corrupt }).then(assert.fail, (error) => error.message);
  for (const name of ENUM_OPTIONS) {
    for (const formatOut of ['dz', 'png']) {
      const canvas = { createChannels: 3, createWidth: 4, createHeight: 4, createPageHeight: 0 };
      await pipeline({ input: canvas, [name]: 'unknown', formatOut }).then(
        () => {},
        (error) => assert.ok(error instanceof Error && !error.message.includes('has no member'), `${name}: ${error.message}`),
      );
    }
    // The message of a failing job is its own, not that of an option read
    // on the JavaScript thread.
    await assert.rejects(pipeline({ input: { buffer: corrupt }, [name]: 'unknown' }), { message: loaderMessage }, name);
  }
  await assert.rejects(metadata({ buffer: corrupt, failOn: 'unknown' }), { message: loaderMessage });
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

test('a coded image is measured and processed as the pixels it stands for', { timeout: 60000 }, async () => {
  // Radiance packs RGBE into four bands; taken for colour and alpha, removing
  // the "alpha" never ended.
  const hdr = corpus('hdr/image1.hdr');
  const { channels, isOpaque } = await api.stats(hdr);
  assert.equal(channels.length, 3);
  assert.equal(isOpaque, true);
  for (const [work, bands] of [[{ removeAlpha: true }, 3], [{ unflatten: true }, 4], [{ ensureAlpha: 1 }, 4]]) {
    const { info } = await api.transform(hdr, { ...work, format: 'png' });
    assert.equal(info.channels, bands, Object.keys(work)[0]);
  }
});

test('option values no caller would pass fail the one job, not the process', async () => {
  const sparse = [];
  sparse.length = 2 ** 32 - 1;
  const canvas = { createChannels: 3, createWidth: 4, createHeight: 4, createPageHeight: 0, createBackground: [1, 2, 3] };
  const cases = [
    // Arrays claiming billions of elements were allocated at their length.
    [{ resizeBackground: sparse }, 'A number was expected'],
    [{ recombMatrix: sparse }, 'A number was expected'],
    [{ convKernel: { width: 70000, height: 70000, scale: 1, offset: 0, kernel: [1] } }, 'A number was expected'],
    [{ input: { ...canvas, createBackground: sparse } }, 'A number was expected'],
    // Sizes whose arithmetic overflowed: windows far wider than the image.
    [{ medianSize: 2 ** 31 - 1 }, /^median needs a window of 2147483647 pixels/],
    [{ dilateWidth: 2 ** 31 - 1 }, /^dilate needs a window of 4294967295 pixels/],
    [{ erodeWidth: 2 ** 30 }, /^erode needs a window of 2147483649 pixels/],
    [{ extendLeft: 2 ** 31 - 1, extendRight: 2 ** 31 - 1 }, 'Invalid dimensions'],
    [{ extendTop: 2 ** 31 - 1, extendBottom: 1 }, 'Invalid dimensions'],
  ];
  for (const [options, message] of cases) {
    await assert.rejects(pipeline({ input: canvas, formatOut: 'png', ...options }), { message }, Object.keys(options).join());
  }
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

test('a corrupt FITS file that crashes libvips is refused while its loader is blocked, as it is by default', async (t) => {
  // A run of compressed tile data cut out of the corpus file makes libvips's
  // own FITS loader, which only reads files, read out of bounds; no check on
  // this side can stop that, so the loader is off by default.
  const whole = fs.readFileSync(corpus('fits/m13-rice.fits'));
  const { dir, remove } = tempDir();
  t.after(remove);
  const corrupt = path.join(dir, 'corrupt.fits');
  fs.writeFileSync(corrupt, Buffer.concat([whole.subarray(0, 52186), whole.subarray(52548)]));
  const jobs = [api.metadata(corrupt), api.stats(corrupt), api.transform(corrupt, { unflatten: true, format: 'raw' })];
  for (const outcome of await Promise.allSettled(jobs)) {
    assert.equal(outcome.reason?.code, 'ERR_UNSUPPORTED_INPUT');
  }
  api.unblock(['VipsForeignLoadFits']);
  try {
    assert.equal((await api.metadata(corpus('fits/m13.fits'))).format, 'fits');
  } finally {
    api.block(['VipsForeignLoadFits']);
  }
});

test('a packed pipeline colourspace is worked in unpacked', async () => {
  // LABQ packs Lab into four bands; filling a background in it overran
  // libvips's buffers (seen under the address sanitizer).
  const png = corpus('png/pngsuite/basn3p04.png');
  for (const work of [{ rotate: 0.5 }, { affine: { matrix: [-1.7, -1.8, 1, 0.5] } }, { extend: { top: 3, background: '#ff000080' } }]) {
    const { info } = await api.transform(png, { ...work, pipelineColourspace: 'labq', format: 'png' });
    assert.ok(info.width > 0, Object.keys(work)[0]);
  }
});
