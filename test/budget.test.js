'use strict';

const { describe, test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

const vorel = require('../lib');
const hostile = require('./hostile');
const { corpus } = require('./native');

// 246 bytes of lossless WebP that decode to 16383x16383.
const losslessWebp = path.join(__dirname, 'data', 'lossless-16383.webp');

// A PNG whose header declares 16-bit RGB at width x height over the pixels of
// a tiny one: only a job that decodes finds out that the rows run out.
function png16(width, height) {
  const bytes = Buffer.from(hostile.pngDeclaring(width, height));
  bytes[24] = 16;
  bytes[25] = 2;
  bytes.writeUInt32BE(zlib.crc32(bytes.subarray(12, 29)), 29);
  return bytes;
}

// A little-endian TIFF with one 32-bit float sample per pixel whose header
// declares width x height, one strip of zstd data that holds almost nothing.
function floatTiff(width, height) {
  const tags = [
    [256, 4, width], [257, 4, height], [258, 3, 32], [259, 3, 50000], [262, 3, 1], [273, 4, 0],
    [277, 3, 1], [278, 4, height], [279, 4, 16], [339, 3, 3],
  ];
  const ifd = Buffer.alloc(2 + tags.length * 12 + 4);
  ifd.writeUInt16LE(tags.length, 0);
  const dataOffset = 8 + ifd.length;
  tags.forEach(([tag, type, value], i) => {
    const at = 2 + i * 12;
    ifd.writeUInt16LE(tag, at);
    ifd.writeUInt16LE(type, at + 2);
    ifd.writeUInt32LE(1, at + 4);
    const v = tag === 273 ? dataOffset : value;
    if (type === 3) ifd.writeUInt16LE(v, at + 8);
    else ifd.writeUInt32LE(v, at + 8);
  });
  const header = Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0]);
  return Buffer.concat([header, ifd, Buffer.alloc(16)]);
}

describe('memory budget', () => {
  const { memory } = vorel.limits();
  after(() => vorel.limits({ memory }));

  test('defaults to half the machine and checks its settings', () => {
    const os = require('node:os');
    assert.ok(memory > 0 && memory <= Math.ceil(os.totalmem() / 2 / 1048576), String(memory));
    assert.deepEqual(vorel.limits({ memory: 300 }), { memory: 300 });
    assert.deepEqual(vorel.limits(), { memory: 300 });
    for (const [settings, error] of [
      [{ memory: 0 }, RangeError],
      [{ memory: 1.5 }, TypeError],
      [{ memory: '512' }, TypeError],
      [{ memory: 512, pixels: 1 }, TypeError],
      ['512', TypeError],
    ]) {
      assert.throws(() => vorel.limits(settings), error, JSON.stringify(settings));
    }
    assert.deepEqual(vorel.limits(), { memory: 300 });
  });

  test('small files that need gigabytes are refused from their headers, before decoding', async () => {
    vorel.limits({ memory: 512 });
    const cases = [
      ['lossless WebP to a thumbnail', losslessWebp, { resize: { width: 64 }, format: 'jpeg' }],
      ['16-bit PNG flipped', png16(16000, 16000), { flip: true, format: 'png' }],
      ['float TIFF flipped', floatTiff(12000, 12000), { flip: true, format: 'tiff' }],
      ['JPEG turned a quarter', hostile.jpegDeclaring(30000, 8000), { rotate: 90, format: 'jpeg' }],
    ];
    for (const [label, input, work] of cases) {
      await assert.rejects(
        vorel.transform(input, work),
        { code: 'ERR_MEMORY_LIMIT', message: /^The job needs an estimated \d+ MB, more than the memory budget of 512 MB$/ },
        label,
      );
    }
    await assert.rejects(vorel.stats(losslessWebp), { code: 'ERR_MEMORY_LIMIT' }, 'stats');
    // Estimated from the header a decoder process read: the same refusal.
    vorel.limits({ memory: 1 });
    await assert.rejects(vorel.transform(corpus('jxl/sunset-logo-10bit-alpha.jxl'), { flip: true, format: 'png' }), {
      code: 'ERR_MEMORY_LIMIT',
      message: /^The job needs an estimated \d+ MB, more than the memory budget of 1 MB$/,
    });
    vorel.limits({ memory: 512 });
    // A tall one flipped is refused; reduced, which streams, it fits, and the
    // decoder finds the rows missing.
    const tall = png16(2000, 60000);
    await assert.rejects(vorel.transform(tall, { flip: true, format: 'png' }), { code: 'ERR_MEMORY_LIMIT' });
    await assert.rejects(vorel.transform(tall, { resize: { width: 64 }, format: 'png' }), (error) => {
      assert.notEqual(error.code, 'ERR_MEMORY_LIMIT');
      return true;
    });
    // Nothing stays reserved by refused or failed jobs.
    vorel.limits({ memory: 60 });
    await vorel.transform(corpus('jpeg/grey-hopper.jpg'), { resize: { width: 32 } });
  });

  test('jobs that do not fit together wait their turn, first come first served', async () => {
    // Each big job takes most of the budget, whatever the number of cores.
    // Two are called while a slow one holds the budget and wait in the order
    // of their calls; the small one, called once they wait, would fit beside
    // the slow one or the second but queues behind the third.
    vorel.limits({ memory: 100 });
    const budget = 100 * 1048576;
    const slow = { create: { width: 200, height: 20000, channels: 3, noise: { sigma: 40 } } };
    const big = { create: { width: 200, height: 20000, channels: 3, background: '#102030' } };
    const small = { create: { width: 8, height: 8, channels: 3 } };
    const ended = [];
    // What the add-on holds reserved for the jobs running.
    const reserved = () => vorel.native._memoryRelease(0);
    let most = 0;
    const sampler = setInterval(() => {
      most = Math.max(most, reserved());
    }, 1);
    const start = (input, i, work = {}) =>
      vorel.transform(input, { flip: true, format: 'raw', ...work }).then(({ info }) => {
        ended.push(i);
        return info;
      });
    const jobs = [start(slow, 0, { blur: 8 })];
    while (reserved() === 0) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    jobs.push(start(big, 1), start(big, 2));
    // Until both have been estimated and sent back (or the slow one ended).
    while (vorel.counters().queue > 0 || vorel.counters().process > 1) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    jobs.push(start(small, 3));
    const infos = await Promise.all(jobs);
    clearInterval(sampler);
    assert.deepEqual(ended.filter((i) => i < 3), [0, 1, 2]);
    assert.ok(ended.indexOf(3) > ended.indexOf(1), `the small job waited behind the big ones: ${ended}`);
    assert.ok(most > 0 && most <= budget, `reserved at most the budget: ${most}`);
    assert.equal(reserved(), 0);
    assert.deepEqual(infos.map((info) => info.width), [200, 200, 200, 8]);
  });

  test('the estimate counts the libvips threads the job starts with, also a count fixed by concurrency()', async (t) => {
    // 12 MB of pixels, streamed: each thread's region is counted, so the
    // job fits in 100 MB with one thread and not with eight.
    vorel.limits({ memory: 100 });
    const input = { create: { width: 20000, height: 200, channels: 3 } };
    t.after(() => vorel.concurrency(0));
    vorel.concurrency(8);
    await assert.rejects(vorel.transform(input, { format: 'raw' }), { code: 'ERR_MEMORY_LIMIT' });
    vorel.concurrency(1);
    const { info } = await vorel.transform(input, { format: 'raw' });
    assert.equal(info.width, 20000);
  });

  test('the add-on\'s estimator refuses a job without its main input\'s header', async (t) => {
    // Jobs decoded in decoder processes are estimated from the headers read
    // there; the native call is reachable by anyone who loads the add-on.
    const estimate = vorel.native._memoryEstimate;
    const calls = [];
    vorel.native._memoryEstimate = (...args) => calls.push(args) && estimate(...args);
    t.after(() => {
      vorel.native._memoryEstimate = estimate;
    });
    await vorel.transform(corpus('jxl/sunset-logo-10bit-alpha.jxl'), { resize: { width: 8 }, format: 'png' });
    const [kind, headers, options, threads] = calls.find(([name]) => name === 'pipeline');
    assert.ok(estimate(kind, headers, options, threads) > 0);
    for (const name of ['pipeline', 'stats']) {
      assert.throws(() => estimate(name, [], options, threads), { name: 'TypeError', message: /main input/ }, name);
    }
  });

  test('a job waiting for room leaves the line when its signal fires', async () => {
    vorel.limits({ memory: 100 });
    const slow = { create: { width: 200, height: 20000, channels: 3, noise: { sigma: 40 } } };
    const big = { create: { width: 200, height: 20000, channels: 3 } };
    const controller = new AbortController();
    const first = vorel.transform(slow, { flip: true, blur: 8, format: 'raw' });
    const waiting = vorel.transform(big, { flip: true, format: 'raw' }, { signal: controller.signal });
    const behind = vorel.transform(big, { flip: true, format: 'raw' });
    // Aborted before it started: it reads nothing.
    const early = new AbortController();
    const never = vorel.transform(big, { flip: true, format: 'raw' }, { signal: early.signal });
    early.abort();
    await assert.rejects(never, { name: 'AbortError', code: 'ABORT_ERR' });
    // Aborted once it waits in line, sent back by the add-on.
    while (vorel.counters().queue > 0 || vorel.counters().process > 1) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    controller.abort();
    await assert.rejects(waiting, { name: 'AbortError', code: 'ABORT_ERR' });
    const results = await Promise.all([first, behind]);
    assert.deepEqual(results.map(({ info }) => info.width), [200, 200]);
    assert.equal(vorel.native._memoryRelease(0), 0);
  });

  test('a job that waits for room reads the bytes given at the call, whatever the caller does with them', async () => {
    vorel.limits({ memory: 100 });
    const width = 200;
    const height = 20000;
    const pixels = new Uint8Array(width * height * 3).map((_, i) => (i * 7) % 251);
    const raw = (data) => ({ raw: { data, width, height, channels: 3 } });
    const work = { flip: true, format: 'raw' };
    const { data: png } = await vorel.transform(raw(pixels), { format: 'png', png: { compressionLevel: 1 } });
    const expected = await vorel.transform(raw(pixels), work);
    const slow = vorel.transform({ create: { width, height, channels: 3, noise: { sigma: 40 } } }, { ...work, blur: 8 });
    while (vorel.native._memoryRelease(0) === 0) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    const upload = Uint8Array.from(png);
    const rawCopy = Uint8Array.from(pixels);
    const jobs = [vorel.transform(upload, work), vorel.transform(raw(rawCopy), work)];
    upload.fill(0);
    rawCopy.fill(255);
    await slow;
    for (const result of await Promise.all(jobs)) {
      assert.deepEqual(result.info, expected.info);
      assert.ok(result.data.equals(expected.data));
    }
  });

  test('a file job sent back to wait whose file has meanwhile become a format decoded in decoder processes runs there', async (t) => {
    vorel.limits({ memory: 100 });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-budget-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, 'upload');
    const work = { flip: true, format: 'raw' };
    const image = { create: { width: 200, height: 20000, channels: 3 } };
    fs.writeFileSync(file, (await vorel.transform(image, { format: 'png' })).data);
    const slow = vorel.transform({ create: { ...image.create, noise: { sigma: 40 } } }, { ...work, blur: 8 });
    while (vorel.native._memoryRelease(0) === 0) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    const job = vorel.transform(file, work);
    // Sent back once it has read the header of the PNG.
    while (vorel.counters().queue > 0 || vorel.counters().process > 1) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    const jxl = corpus('jxl/sunset-logo-10bit-alpha.jxl');
    fs.copyFileSync(jxl, file);
    // Room for it decoded whole there.
    vorel.limits({ memory: 200 });
    await slow;
    const { info } = await job;
    assert.deepEqual([info.format, info.width], ['raw', (await vorel.metadata(jxl)).width]);
  });

  test('what a terminated worker thread had reserved goes back to the budget', async () => {
    const { Worker } = require('node:worker_threads');
    // A job reserved for in JavaScript and still running when the worker is
    // terminated never runs its release there.
    const script = `
      const { parentPort } = require('node:worker_threads');
      const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
      parentPort.postMessage(vorel.native._memoryReserve(5 * 1048576));
      setInterval(() => {}, 1000);
    `;
    const before = vorel.native._memoryRelease(0);
    const worker = new Worker(script, { eval: true });
    assert.equal(await new Promise((resolve) => worker.once('message', resolve)), true);
    assert.equal(vorel.native._memoryRelease(0), before + 5 * 1048576);
    await worker.terminate();
    assert.equal(vorel.native._memoryRelease(0), before);
  });

  test('a worker thread shares the budget of the process', async () => {
    const { Worker } = require('node:worker_threads');
    vorel.limits({ memory: 100 });
    // The worker's quick job is queued while a slow one of the main thread
    // holds most of the budget, so it ends after it.
    const script = `
      const { parentPort } = require('node:worker_threads');
      const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
      parentPort.once('message', async () => {
        await vorel.transform({ create: { width: 200, height: 20000, channels: 3 } }, { flip: true, format: 'raw' });
        parentPort.postMessage(performance.timeOrigin + performance.now());
      });
    `;
    const worker = new Worker(script, { eval: true });
    await new Promise((resolve) => worker.once('online', resolve));
    const slow = vorel
      .transform({ create: { width: 200, height: 20000, channels: 3, noise: { sigma: 40 } } }, { flip: true, blur: 8, format: 'raw' })
      .then(() => performance.timeOrigin + performance.now());
    worker.postMessage('go');
    const [mainEnded, workerEnded] = await Promise.all([slow, new Promise((resolve) => worker.once('message', resolve))]);
    await worker.terminate();
    assert.ok(workerEnded > mainEnded, `the worker's job waited: ended ${(workerEnded - mainEnded).toFixed(1)} ms after`);
  });
});
