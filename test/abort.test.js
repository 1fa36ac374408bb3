'use strict';

// Every job function takes { signal }: a job aborted in the queue never
// starts, a running one stops, and the promise rejects with an AbortError
// once the native job is over, so the counters are balanced by then.

const { test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');

const vorel = require('../lib');
const { corpus } = require('./native');

const jpeg = corpus('jpeg/baseline-420-testorig.jpg');
// Slow enough that a pool full of them is still busy when the signal fires.
const slow = { create: { width: 3000, height: 3000, channels: 3, noise: { type: 'gaussian' } } };

afterEach(() => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

const isAbortError = (reason) => (error) => {
  assert.equal(error.name, 'AbortError');
  assert.equal(error.code, 'ABORT_ERR');
  assert.equal(error.cause, reason);
  return true;
};

test('running and queued jobs stop when their signal fires, others carry on', async () => {
  const controller = new AbortController();
  const { signal } = controller;
  const jobs = Array.from({ length: 3 * os.availableParallelism() }, () =>
    vorel.transform(slow, { blur: 20, format: 'png' }, { signal }));
  const bystander = vorel.transform(jpeg, { resize: { width: 32 }, format: 'webp' });
  await new Promise((resolve) => setTimeout(resolve, 100));
  const reason = new Error('client went away');
  controller.abort(reason);
  const outcomes = await Promise.allSettled(jobs);
  for (const outcome of outcomes) {
    assert.equal(outcome.status, 'rejected');
    isAbortError(reason)(outcome.reason);
  }
  assert.equal((await bystander).info.width, 32);
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 }, 'no job is left counted once every promise settled');
});

test('every job function refuses to start with a signal already aborted', async () => {
  const reason = new Error('too late');
  const signal = AbortSignal.abort(reason);
  const calls = [];
  const original = { ...vorel.native };
  for (const name of ['pipeline', 'metadata', 'stats']) {
    vorel.native[name] = (...args) => calls.push(name, args);
  }
  try {
    await assert.rejects(vorel.transform(jpeg, {}, { signal }), isAbortError(reason));
    await assert.rejects(vorel.metadata(jpeg, {}, { signal }), isAbortError(reason));
    await assert.rejects(vorel.stats(jpeg, {}, { signal }), isAbortError(reason));
    await assert.rejects(vorel.transform(fs.createReadStream(jpeg), {}, { signal }), isAbortError(reason));
  } finally {
    Object.assign(vorel.native, original);
  }
  assert.deepEqual(calls, []);
});

test('a stats job stops when aborted, and a signal that never fires changes nothing', async () => {
  const controller = new AbortController();
  const big = { create: { width: 8000, height: 8000, channels: 3, noise: { type: 'gaussian' } } };
  const job = vorel.stats(big, {}, { signal: controller.signal });
  setTimeout(() => controller.abort(), 50);
  await assert.rejects(job, { name: 'AbortError', code: 'ABORT_ERR' });

  const quiet = new AbortController().signal;
  assert.equal((await vorel.metadata(jpeg, {}, { signal: quiet })).format, 'jpeg');
  assert.equal((await vorel.transform(jpeg, { resize: { width: 8 }, format: 'png' }, { signal: quiet })).info.width, 8);
});

test('a bad signal or call option is an invalid option', async () => {
  for (const call of [{ signal: 5 }, { signal: {} }, { sigal: AbortSignal.abort() }, 'fast']) {
    await assert.rejects(vorel.transform(jpeg, {}, call), { code: 'ERR_INVALID_OPTION' }, JSON.stringify(call));
    await assert.rejects(vorel.metadata(jpeg, {}, call), { code: 'ERR_INVALID_OPTION' }, JSON.stringify(call));
  }
});
