'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const vorel = require('../lib/native');

// The build that lib/native.js loads.
const addon = process.env.VOREL_ADDON || path.join(__dirname, '..', 'build', 'Release', 'vorel.node');

test('exports the native functions in table order, each a function', () => {
  assert.deepEqual(Object.keys(vorel), [
    'metadata',
    'pipeline',
    'cache',
    'concurrency',
    'counters',
    'simd',
    'libvipsVersion',
    'format',
    'pipelineFormats',
    'libvipsOption',
    'block',
    'blocked',
    '_maxColourDistance',
    '_isUsingJemalloc',
    '_isUsingX64V2',
    'stats',
    '_inputFormat',
    '_confine',
    '_mapFile',
    '_memoryLimit',
    '_memoryReserve',
    '_memoryRelease',
    '_memoryTrim',
    '_memoryUnwait',
    '_memoryOverBudget',
    '_memoryEstimate',
    '_queueHeld',
  ]);
  for (const fn of Object.values(vorel)) {
    assert.equal(typeof fn, 'function');
  }
});

test('exports the two Node-API entry points and, of its own, only the libvips ones that tell jobs apart', () => {
  const symbols = execFileSync('nm', ['-D', '--defined-only', addon], { encoding: 'utf8' })
    .split('\n')
    .filter((line) => / T /.test(line))
    .map((line) => line.split(' ').pop());
  assert.deepEqual(symbols.sort(), [
    'napi_register_module_v1',
    'node_api_module_get_api_version_v1',
    'vips_error_buffer',
    'vips_error_buffer_copy',
    'vips_error_clear',
    'vips_error_freeze',
    'vips_error_thaw',
    'vips_thread_execute',
    'vips_threadpool_run',
    'vips_verror',
  ]);
});

test('a worker thread gets its own functions over the same libvips and counters', async () => {
  const before = vorel.concurrency();
  const script = `
    const { parentPort } = require('node:worker_threads');
    const vorel = require(${JSON.stringify(require.resolve('../lib/native'))});
    parentPort.postMessage({
      keys: Object.keys(vorel),
      counters: vorel.counters(),
      concurrency: vorel.concurrency(${before + 1}),
      semver: vorel.libvipsVersion().semver,
    });
  `;
  const reply = await new Promise((resolve, reject) => {
    const worker = new Worker(script, { eval: true });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.deepEqual(reply.keys, Object.keys(vorel));
  assert.deepEqual(reply.counters, { queue: 0, process: 0 });
  assert.equal(reply.semver, vorel.libvipsVersion().semver);
  // A setting changed in the worker is the main thread's setting too.
  assert.equal(reply.concurrency, before + 1);
  assert.equal(vorel.concurrency(), before + 1);
  vorel.concurrency(before);
});
