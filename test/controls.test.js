'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');

const vorel = require('../lib/native');

test('cache reports figures and sets each limit given as a number', () => {
  const before = vorel.cache();
  assert.deepEqual(Object.keys(before), ['memory', 'files', 'items']);
  assert.deepEqual(Object.keys(before.memory), ['current', 'high', 'max']);
  assert.deepEqual(Object.keys(before.files), ['current', 'max']);
  assert.deepEqual(Object.keys(before.items), ['current', 'max']);
  assert.deepEqual(vorel.cache(), before, 'reporting changes nothing');

  const set = vorel.cache(50, 20, 100);
  assert.equal(set.memory.max, 50);
  assert.equal(set.files.max, 20);
  assert.equal(set.items.max, 100);

  // Arguments that are not numbers leave their limit alone.
  for (const args of [[false], [undefined, '5', null], ['64', {}, [1]]]) {
    const after = vorel.cache(...args);
    assert.equal(after.memory.max, 50);
    assert.equal(after.files.max, 20);
    assert.equal(after.items.max, 100);
  }
  assert.equal(vorel.cache(undefined, undefined, 7).items.max, 7);
  assert.equal(vorel.cache(0, 0, 0).memory.max, 0);
  vorel.cache(before.memory.max, before.files.max, before.items.max);
});

test('cache memory figures are whole megabytes, rounded down', () => {
  // 1.5 MB read as an unsigned 32-bit integer is 1.
  assert.equal(vorel.cache(1.5).memory.max, 1);
  for (const figure of Object.values(vorel.cache().memory)) {
    assert.ok(Number.isInteger(figure));
  }
  vorel.cache(100);
});

test('concurrency reports the pool size and sets it only from a number', () => {
  const before = vorel.concurrency();
  assert.ok(Number.isInteger(before) && before > 0);
  assert.equal(vorel.concurrency('4'), before);
  assert.equal(vorel.concurrency(true), before);
  assert.equal(vorel.concurrency(3), 3);
  assert.equal(vorel.concurrency(), 3);
  assert.equal(vorel.concurrency(before), before);
});

test('simd switches only on a boolean', () => {
  const before = vorel.simd();
  assert.equal(typeof before, 'boolean');
  assert.equal(vorel.simd(1), before);
  assert.equal(vorel.simd('false'), before);
  assert.equal(vorel.simd(false), false);
  assert.equal(vorel.simd(), false);
  vorel.simd(before);
});

test('counters start at zero', () => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
  assert.deepEqual(Object.keys(vorel.counters()), ['queue', 'process']);
});

test('libvipsVersion gives the linked version as semver', () => {
  const version = vorel.libvipsVersion();
  assert.deepEqual(Object.keys(version), ['semver', 'isGlobal', 'isWasm']);
  assert.match(version.semver, /^\d+\.\d+\.\d+$/);
  assert.ok(version.semver.length <= 8);
  assert.equal(version.isGlobal, false);
  assert.equal(version.isWasm, false);
  const cli = execFileSync('vips', ['--version'], { encoding: 'utf8' });
  assert.ok(cli.startsWith(`vips-${version.semver}`), cli);
});

test('block accepts operation names and a state', () => {
  assert.equal(vorel.block([], true), undefined);
  assert.equal(vorel.block(['VipsForeignLoadPng', 'VipsForeignLoadGif'], true), undefined);
  assert.equal(vorel.block(['VipsForeignLoadPng', 'VipsForeignLoadGif'], false), undefined);
});

test('block rejects a state that is not a boolean or names that are not strings', () => {
  const cases = [
    { args: [['VipsForeignLoadPng']], name: 'TypeError', message: 'A boolean was expected' },
    { args: [['VipsForeignLoadPng'], 1], name: 'TypeError', message: 'A boolean was expected' },
    { args: ['VipsForeignLoadPng', true], name: 'Error', message: 'An array was expected' },
    { args: [{ length: 1 }, true], name: 'Error', message: 'An array was expected' },
    { args: [['VipsForeignLoadPng', 3], true], name: 'TypeError', message: 'A string was expected' },
  ];
  for (const { args, name, message } of cases) {
    assert.throws(() => vorel.block(...args), { name, message }, JSON.stringify(args));
  }
  vorel.block(['VipsForeignLoadPng'], false);
});

test('the probes of the process report booleans', () => {
  assert.equal(vorel._isUsingJemalloc(), false);
  const sse42 = /\bsse4_2\b/.test(fs.readFileSync('/proc/cpuinfo', 'utf8'));
  assert.equal(vorel._isUsingX64V2(), sse42);
});
