'use strict';

// Pipelines called in one turn of the event loop: the first is queued at
// once, the others are made at once and handed to the worker pool together
// when the turn ends, or as soon as they fill the pool.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const vorel = require('../lib');
const { poolSize } = require('../lib/threads');

const idle = { queue: 0, process: 0 };
const work = { resize: { width: 24 }, format: 'png' };
const images = Array.from({ length: 6 }, (_, i) => ({
  create: { width: 40 + i, height: 30, channels: 3, background: [40 * i, 200 - 30 * i, 90] },
}));

// Keeps the JavaScript thread busy without ending the turn.
function spin(ms, until = () => false) {
  const end = Date.now() + ms;
  while (Date.now() < end && !until()) {
    // Nothing: the held jobs must not need this thread to start.
  }
}

test('jobs called in one turn wait for it to end, all but the first, and give what each gives alone', async () => {
  const alone = [];
  for (const image of images) {
    alone.push(await vorel.transform(image, work));
  }
  // Bytes given are taken at the call, also by a held job.
  const bytes = Buffer.from(alone[0].data);
  const controller = new AbortController();
  const jobs = images.map((image) => vorel.transform(image, work));
  jobs.push(vorel.transform(bytes, work));
  jobs.push(vorel.transform(images[1], work, { signal: controller.signal }));
  bytes.fill(0);
  controller.abort();
  spin(150);
  const { queue, process } = vorel.counters();
  assert.ok(queue >= jobs.length - 1, `the jobs after the first are still queued: ${queue}`);
  assert.equal(queue + process, jobs.length);
  await assert.rejects(jobs.pop(), { name: 'AbortError' });
  const results = await Promise.all(jobs);
  const fromBytes = results.pop();
  results.forEach((result, i) => {
    assert.deepEqual(result.info, alone[i].info);
    assert.ok(result.data.equals(alone[i].data), `image ${i}`);
  });
  assert.equal(fromBytes.info.width, 24);
  assert.deepEqual(vorel.counters(), idle);
});

test('the held jobs of a turn start as soon as they fill the pool, and so do the turn\'s later jobs', async () => {
  const count = poolSize + 3;
  const jobs = Array.from({ length: count }, (_, i) => vorel.transform(images[i % images.length], work));
  // Every job leaves the queue while the turn goes on; held ones never would.
  spin(10000, () => vorel.counters().queue === 0);
  assert.equal(vorel.counters().queue, 0);
  assert.equal((await Promise.all(jobs)).length, count);
  assert.deepEqual(vorel.counters(), idle);
});

test('a worker thread terminated while it holds jobs leaves none of them counted', async () => {
  const script = `
    const { parentPort } = require('node:worker_threads');
    const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
    const image = { create: { width: 40, height: 30, channels: 3 } };
    for (let i = 0; i < 4; i++) {
      vorel.transform(image, { format: 'png' });
    }
    parentPort.postMessage(vorel.counters().queue + vorel.counters().process);
    // The turn never ends.
    for (;;) {}
  `;
  const worker = new Worker(script, { eval: true });
  assert.equal(await new Promise((resolve) => worker.once('message', resolve)), 4);
  await worker.terminate();
  assert.deepEqual(vorel.counters(), idle);
  // Jobs of this thread still run, with nothing left over in the counts.
  await vorel.transform(images[0], work);
  assert.deepEqual(vorel.counters(), idle);
});
