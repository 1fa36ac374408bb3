'use strict';

// The asynchronous job frame, through metadata(): reading options, calling
// back, handing libvips warnings to "debuglog", counting jobs.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');

const vorel = require('../lib/native');
const { corpus, input, metadata } = require('./native');

const png = corpus('png/pngsuite/basn0g08.png');
const idle = { queue: 0, process: 0 };

// Calls metadata directly and resolves with what the callback received.
function call(options) {
  return new Promise((resolve) => {
    const returned = vorel.metadata(options, function callback(...args) {
      resolve({ args, receiver: this });
    });
    assert.equal(returned, undefined);
  });
}

// A JPEG whose header makes libjpeg warn: two stray bytes before the frame marker.
function jpegWithStrayBytes() {
  const bytes = fs.readFileSync(corpus('jpeg/baseline-420-testorig.jpg'));
  const frame = bytes.indexOf(Buffer.from([0xff, 0xc0]));
  return Buffer.concat([bytes.subarray(0, frame), Buffer.from([0, 0]), bytes.subarray(frame)]);
}

test('a job calls back with null and the result, or with the error alone', async () => {
  const options = { input: input({ file: png }), debuglog() {} };
  const done = await call(options);
  assert.equal(done.args.length, 2);
  assert.equal(done.args[0], null);
  assert.equal(done.args[1].format, 'png');
  assert.equal(done.receiver.options, options);

  const missing = { input: input({ file: '/nonexistent/image.png' }), debuglog() {} };
  const failed = await call(missing);
  assert.equal(failed.args.length, 1);
  assert.ok(failed.args[0] instanceof Error);
  assert.equal(failed.args[0].message, 'Input file is missing: /nonexistent/image.png');
  assert.equal(failed.args[0].code, 'ERR_INPUT_NOT_FOUND');
  assert.equal(failed.receiver.options, missing);
});

test('options that cannot be read throw at the call, and no job is queued', async () => {
  const without = (name) => {
    const object = input({ file: png });
    delete object[name];
    return object;
  };
  const options = (inputObject) => ({ input: inputObject, debuglog() {} });
  const cases = [
    ['failOn absent', options(without('failOn')), 'TypeError', 'A string was expected'],
    ['limitInputPixels absent', options(without('limitInputPixels')), 'TypeError', 'A number was expected'],
    ['limitInputChannels absent', options(without('limitInputChannels')), 'TypeError', 'A number was expected'],
    ['unlimited absent', options(without('unlimited')), 'TypeError', 'A boolean was expected'],
    ['autoOrient absent', options(without('autoOrient')), 'TypeError', 'A boolean was expected'],
    ['number as a string', options(input({ file: png, limitInputPixels: '1000' })), 'TypeError', 'A number was expected'],
    ['boolean as a number', options(input({ file: png, autoOrient: 1 })), 'TypeError', 'A boolean was expected'],
    // An optional attribute that is present is read, even when undefined.
    ['optional but undefined', options(input({ file: png, density: undefined })), 'TypeError', 'A number was expected'],
    // Raw pixels need all their attributes once rawChannels is given.
    ['raw depth absent', options(input({ buffer: Buffer.alloc(12), rawChannels: 3 })), 'TypeError', 'A string was expected'],
    ['canvas width absent', options(input({ createChannels: 3 })), 'TypeError', 'A number was expected'],
    // Not a typed array: the runtime reports an invalid argument, not a type.
    ['buffer as a string', options(input({ buffer: 'bytes' })), 'Error', 'Invalid argument'],
    ['buffer as an array', options(input({ buffer: [1, 2, 3] })), 'Error', 'Invalid argument'],
    ['buffer as an ArrayBuffer', options(input({ buffer: new ArrayBuffer(8) })), 'Error', 'Invalid argument'],
    ['input absent', { debuglog() {} }, 'TypeError', 'Cannot convert undefined or null to object'],
    ['debuglog absent', { input: input({ file: png }) }, 'TypeError', 'A function was expected'],
    ['debuglog not a function', { input: input({ file: png }), debuglog: 'log' }, 'TypeError', 'A function was expected'],
  ];
  let called = 0;
  for (const [label, badOptions, name, message] of cases) {
    assert.throws(() => vorel.metadata(badOptions, () => called++), { name, message }, label);
    assert.deepEqual(vorel.counters(), idle, label);
  }
  const good = { input: input({ file: png }), debuglog() {} };
  assert.throws(() => vorel.metadata(good), { name: 'TypeError', message: 'A function was expected' });
  assert.throws(() => vorel.metadata(), { name: 'TypeError' });
  assert.deepEqual(vorel.counters(), idle);

  await metadata({ file: png });
  assert.equal(called, 0);
});

test('warnings logged while a header is read reach debuglog, bound to the job', async () => {
  const logged = [];
  const options = {
    input: input({ file: corpus('tiff/corrupt-ifd-loop.tif') }),
    debuglog(...args) {
      logged.push({ args, receiver: this });
    },
  };
  const done = await call(options);
  assert.equal(done.args[1].width, 20);
  assert.equal(logged.length, 1);
  assert.deepEqual(logged[0].args, ['TIFF directory 0 has IFD looping to directory 0 at offset 0x198 (408)']);
  assert.equal(logged[0].receiver, done.receiver);
  assert.equal(logged[0].receiver.options, options);
});

test('a job hears its own warnings, oldest first, and none raised outside it', async () => {
  const threads = vorel.concurrency();
  try {
    // Logged on the JavaScript thread, outside any job.
    vorel.concurrency(5000);
    vorel.concurrency(threads);
    const own = [];
    await metadata({ buffer: jpegWithStrayBytes() }, own);
    assert.deepEqual(own, [
      'read gave 1 warnings',
      'VipsJpeg: Corrupt JPEG data: 2 extraneous bytes before marker 0xc0\n',
    ]);

    vorel.concurrency(5000);
    vorel.concurrency(threads);
    const clean = [];
    await metadata({ file: png }, clean);
    assert.deepEqual(clean, []);
    const failing = [];
    await assert.rejects(metadata({ file: '/nonexistent/image.png' }, failing), {
      message: 'Input file is missing: /nonexistent/image.png',
    });
    assert.deepEqual(failing, []);
  } finally {
    vorel.concurrency(threads);
  }
});

test('a loader that fails without a message of its own leaves its warnings to debuglog', async () => {
  // libpng only warns about this IHDR before giving up. Opening always words
  // its own error, so the failure is never put down to the failOn setting.
  const warnings = [];
  await assert.rejects(metadata({ file: corpus('png/pngsuite/xc1n0g08.png'), failOn: 'warning' }, warnings), {
    message: 'Input file has corrupt header:',
  });
  assert.ok(warnings.includes('Invalid color type in IHDR'), warnings.join(' | '));
  assert.ok(warnings.includes('Invalid IHDR data'), warnings.join(' | '));
});

test('many concurrent jobs each call back once and leave counters and input untouched', async () => {
  const bytes = fs.readFileSync(corpus('jpeg/baseline-444-exif-xmp-srgb.jpg'));
  const original = Buffer.from(bytes);
  const reference = await metadata({ buffer: bytes });
  const unsupported = Buffer.from('not an image');

  const kinds = [
    { attributes: { buffer: bytes } },
    { attributes: { buffer: bytes, limitInputPixels: 1 }, error: 'Input image exceeds pixel limit' },
    { attributes: { buffer: unsupported }, error: 'Input buffer contains unsupported image format' },
  ];
  const calls = new Array(200).fill(0);
  const jobs = calls.map((_, i) => new Promise((resolve) => {
    const kind = kinds[i % kinds.length];
    vorel.metadata({ input: input(kind.attributes), debuglog() {} }, (...args) => {
      calls[i]++;
      resolve({ kind, args });
    });
  }));
  assert.equal(vorel.counters().process, 0, 'metadata jobs are not counted as processing');

  for (const { kind, args } of await Promise.all(jobs)) {
    if (kind.error) {
      assert.equal(args.length, 1);
      assert.equal(args[0].message, kind.error);
    } else {
      assert.equal(args.length, 2);
      assert.deepEqual(args[1], reference);
    }
  }
  assert.deepEqual(vorel.counters(), idle);
  assert.ok(calls.every((count) => count === 1));
  assert.deepEqual(bytes, original);
});
