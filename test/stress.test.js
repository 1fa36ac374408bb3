'use strict';

// Many jobs at once: every kind of job and input in flight together while
// the process-wide settings change under them, and the module loaded in
// several worker threads at the same time. Every callback is called exactly
// once and the counters come back to zero.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('node:worker_threads');

const vorel = require('../lib/native');
const { start, fails } = require('./mixed-jobs');

const idle = { queue: 0, process: 0 };

function check(results, label) {
  for (const { i, calls, args } of results) {
    assert.equal(calls, 1, `${label}: job ${i} called back ${calls} times`);
    if (fails(i)) {
      assert.equal(args.length, 1, `${label}: job ${i}`);
      assert.ok(args[0] instanceof Error && args[0].message.length > 0, `${label}: job ${i}`);
    } else {
      assert.equal(args[0], null, `${label}: job ${i}: ${args[0]?.message}`);
    }
  }
}

test('hundreds of concurrent jobs of every kind, with settings changed under them, call back once each', async () => {
  const threads = vorel.concurrency();
  const limits = vorel.cache();
  let running = true;
  let changes = 0;
  const churn = () => {
    if (!running) {
      return;
    }
    vorel.concurrency(1 + (changes % 6));
    if (changes % 3 === 0) {
      vorel.cache(0, 0, 0);
    } else {
      vorel.cache(changes % 50, changes % 20, changes % 30);
    }
    changes++;
    setImmediate(churn);
  };
  try {
    const jobs = Array.from({ length: 240 }, (_, i) => start(vorel, i));
    churn();
    const results = await Promise.all(jobs);
    running = false;
    check(results, 'main thread');
    assert.ok(changes > 0);
  } finally {
    running = false;
    vorel.concurrency(threads);
    vorel.cache(limits.memory.max, limits.files.max, limits.items.max);
  }
  assert.deepEqual(vorel.counters(), idle);
});

test('the module loaded in several worker threads runs jobs in all of them at once', async () => {
  const script = `
    const { parentPort, workerData } = require('node:worker_threads');
    const vorel = require(${JSON.stringify(require.resolve('../lib/native'))});
    const { start } = require(${JSON.stringify(require.resolve('./mixed-jobs'))});
    const jobs = Promise.all(Array.from({ length: workerData.jobs }, (_, i) => start(vorel, i)));
    parentPort.postMessage('started');
    jobs.then((results) => {
      parentPort.postMessage(results.map(({ i, calls, args }) => ({
        i, calls, args: args.map((arg) => (arg instanceof Error ? { message: arg.message } : arg === null ? null : typeof arg)),
      })));
    });
  `;
  const run = (jobs) =>
    new Promise((resolve, reject) => {
      const worker = new Worker(script, { eval: true, workerData: { jobs } });
      worker.on('message', (message) => message !== 'started' && resolve(message));
      worker.once('error', reject);
    });
  // A worker that exits while its jobs are running.
  const abandoned = new Worker(script, { eval: true, workerData: { jobs: 60 } });
  const abandonedExit = new Promise((resolve) => abandoned.once('message', () => resolve(abandoned.terminate())));

  const [main, ...workers] = await Promise.all([
    Promise.all(Array.from({ length: 96 }, (_, i) => start(vorel, i))),
    run(60),
    run(60),
    run(60),
    run(60),
  ]);
  await abandonedExit;
  check(main, 'main thread');
  for (const [index, results] of workers.entries()) {
    assert.equal(results.length, 60);
    for (const { i, calls, args } of results) {
      assert.equal(calls, 1, `worker ${index}: job ${i}`);
      if (fails(i)) {
        assert.ok(args.length === 1 && args[0].message.length > 0, `worker ${index}: job ${i}`);
      } else {
        assert.equal(args[0], null, `worker ${index}: job ${i}: ${args[0]?.message}`);
      }
    }
  }
  // The jobs of the terminated worker count no more.
  check(await Promise.all(Array.from({ length: 24 }, (_, i) => start(vorel, i))), 'after the workers');
  assert.deepEqual(vorel.counters(), idle);
});
