'use strict';

// Shared by the tests of the asynchronous jobs: complete input objects, a
// Promise over metadata(), the shared image corpus and fixtures made with the
// vips command-line tool.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');

const corpusDir = path.resolve(__dirname, '..', '..', 'shared', 'corpus');

// Path of a file of the shared image corpus (see its SOURCES.md).
function corpus(name) {
  return path.join(corpusDir, name);
}

// The attributes the JavaScript layer always supplies, at its defaults.
const inputDefaults = {
  failOn: 'warning',
  limitInputPixels: 0x3fff * 0x3fff,
  limitInputChannels: 5,
  unlimited: false,
  autoOrient: false,
};

// A complete input object: the defaults above, then `attributes`.
function input(attributes = {}) {
  return { ...inputDefaults, ...attributes };
}

// metadata() on a complete input object built from `attributes`: resolves
// with the result object or rejects with the job's Error. Every text handed
// to "debuglog" is appended to `warnings`.
function metadata(attributes, warnings = []) {
  return new Promise((resolve, reject) => {
    const options = { input: input(attributes), debuglog: (warning) => warnings.push(warning) };
    vorel.metadata(options, (err, info) => (err ? reject(err) : resolve(info)));
  });
}

// A fresh temporary directory and a function that removes it.
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-test-'));
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Runs the vips command-line tool, e.g. vips('black', out, '4', '4').
function vips(...args) {
  execFileSync('vips', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

module.exports = { corpus, input, metadata, tempDir, vips };
