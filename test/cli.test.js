'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const vorel = require('../lib/native');

const bin = path.join(__dirname, '..', 'bin', 'vorel');

test('vorel --json reports the library it runs on', () => {
  const run = spawnSync(bin, ['--json'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const report = JSON.parse(run.stdout);
  assert.equal(report.libvips, vorel.libvipsVersion().semver);
  assert.equal(report.concurrency, vorel.concurrency());
  assert.deepEqual(Object.keys(report.cache), ['memory', 'files', 'items']);
});

test('vorel rejects an unknown option with usage on stderr', () => {
  const run = spawnSync(bin, ['--frobnicate'], { encoding: 'utf8' });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /Unknown option '--frobnicate'/);
  assert.match(run.stderr, /^Usage: vorel/m);
  assert.equal(run.stdout, '');
});
