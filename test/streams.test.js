'use strict';

// Encoded inputs that arrive over time, gathered under a size cap, and the
// Duplex of vorel.stream() between a request and a response.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { Readable, PassThrough, Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');

const vorel = require('../lib');
const { corpus } = require('./native');

const jpeg = corpus('jpeg/baseline-420-testorig.jpg');
const bytes = fs.readFileSync(jpeg);

afterEach(() => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

// The same bytes in small pieces, in every form a caller may have them.
const pieces = () => Array.from({ length: Math.ceil(bytes.length / 1000) }, (_, i) => bytes.subarray(i * 1000, (i + 1) * 1000));
const forms = {
  'a Node Readable': () => fs.createReadStream(jpeg, { highWaterMark: 1000 }),
  'a web ReadableStream': () => Readable.toWeb(Readable.from(pieces())),
  'a Blob': () => new Blob([bytes]),
  'an async generator': () => (async function* generate() {
    for (const piece of pieces()) {
      yield new Uint8Array(piece);
    }
  })(),
};

function collect() {
  const chunks = [];
  const sink = new Writable({
    write(chunk, encoding, callback) {
      chunks.push(chunk);
      callback();
    },
  });
  return { sink, bytes: () => Buffer.concat(chunks) };
}

test('every job function reads stream inputs', async () => {
  const direct = await vorel.transform(bytes, { resize: { width: 20 }, format: 'png' });
  for (const [label, make] of Object.entries(forms)) {
    const { data, info } = await vorel.transform(make(), { resize: { width: 20 }, format: 'png' });
    assert.deepEqual(data, direct.data, label);
    assert.equal(info.mediaType, 'image/png');
    assert.equal((await vorel.metadata(make())).size, bytes.length, label);
    assert.equal((await vorel.stats(make())).channels.length, 3, label);
  }
});

test('a stream over read.maxBytes is refused before anything is decoded', async (t) => {
  const calls = [];
  for (const name of ['pipeline', 'metadata', 'stats']) {
    t.mock.method(vorel.native, name, (...args) => calls.push(name, args));
  }
  const over = { code: 'ERR_INPUT_LIMIT', name: 'RangeError', message: /at most 1000 bytes \(read\.maxBytes\)/ };
  for (const [label, make] of Object.entries(forms)) {
    await assert.rejects(vorel.transform(make(), { read: { maxBytes: 1000 } }), over, label);
    await assert.rejects(vorel.metadata(make(), { maxBytes: 1000 }), over, label);
    await assert.rejects(vorel.stats(make(), { maxBytes: 1000 }), over, label);
  }
  // The reader stops once the cap is passed, closing the stream.
  const endless = new Readable({ read() { this.push(Buffer.alloc(65536)); } });
  await assert.rejects(vorel.transform(endless, { read: { maxBytes: 1 << 20 } }), { code: 'ERR_INPUT_LIMIT' });
  assert.equal(endless.destroyed, true);
  assert.deepEqual(calls, []);

  await assert.rejects(vorel.transform(forms['a Blob'](), { read: { maxBytes: 0 } }), { code: 'ERR_INVALID_OPTION' });
  await assert.rejects(vorel.transform(Readable.from(['text, not bytes'], { objectMode: true }), {}), {
    code: 'ERR_INVALID_OPTION',
    message: /Expected the input stream to yield bytes, got string/,
  });
});

test('stream() sits between a request and a response', async () => {
  const { sink, bytes: written } = collect();
  const duplex = vorel.stream({ resize: { width: 24 }, format: 'avif' });
  let info;
  duplex.on('info', (value) => {
    info = value;
  });
  await pipeline(fs.createReadStream(jpeg), duplex, sink);
  assert.equal(info.mediaType, 'image/avif');
  const header = await vorel.metadata(written());
  assert.deepEqual([header.format, header.compression, header.width], ['heif', 'av1', 24]);
  assert.equal(info.size, written().length);
});

test('stream() checks its work at once and fails the pipeline on bad input', async () => {
  assert.throws(() => vorel.stream({ resize: { width: -1 } }), { code: 'ERR_INVALID_OPTION' });
  assert.throws(() => vorel.stream({ file: 'out.png' }), { code: 'ERR_INVALID_OPTION', message: /file not to be given/ });
  await assert.rejects(
    pipeline(Readable.from([Buffer.from('not an image')]), vorel.stream({ format: 'png' }), collect().sink),
    { code: 'ERR_UNSUPPORTED_INPUT' },
  );
  await assert.rejects(
    pipeline(fs.createReadStream(jpeg), vorel.stream({ read: { maxBytes: 100 } }), collect().sink),
    { code: 'ERR_INPUT_LIMIT' },
  );
});

test('a response that closes early aborts the job', async () => {
  const noise = await vorel.transform(
    { create: { width: 3000, height: 3000, channels: 3, noise: { type: 'gaussian' } } },
    { format: 'png', png: { compressionLevel: 0 } },
  );
  const response = new PassThrough();
  const duplex = vorel.stream({ blur: 40, format: 'png' });
  const done = pipeline(Readable.from([noise.data]), duplex, response);
  setTimeout(() => response.destroy(new Error('client went away')), 100);
  await assert.rejects(done, { message: 'client went away' });
  // The job was stopped, not left to finish: wait for it to be uncounted.
  while (vorel.counters().process > 0 || vorel.counters().queue > 0) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
});

test('formats() says what streams can read and write', () => {
  const formats = vorel.formats();
  for (const entry of Object.values(formats)) {
    assert.equal(entry.output.stream, entry.output.buffer, entry.id);
  }
  assert.equal(formats.jpeg.input.stream, true);
  assert.equal(formats.raw.input.stream, false);
});
