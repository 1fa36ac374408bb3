'use strict';

// Shared by the tests of the native functions: Promise wrappers over them
// with complete option objects (so that a test states only what differs
// from the defaults), the shared image corpus and fixtures made with the
// vips command-line tool.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { inputDefaults, pipelineDefaults } = require('../lib/defaults');
const vorel = require('../lib/native');
const { corpus } = require('./corpus');


// A fresh temporary directory and a function that removes it.
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-test-'));
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Runs the vips command-line tool, e.g. vips('black', out, '4', '4').
function vips(...args) {
  execFileSync('vips', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A complete input object: the defaults, then `attributes`.
function input(attributes) {
  return { ...inputDefaults(), ...attributes };
}

// Resolves to { data, info } (info alone for a file), or rejects with the
// job's Error. `warnings` collects what reached "debuglog".
function pipeline(options, warnings = []) {
  const { input: source, ...rest } = options;
  const complete = {
    ...pipelineDefaults(),
    ...rest,
    input: input(source),
    debuglog: (warning) => warnings.push(warning),
    queueListener: () => {},
  };
  return new Promise((resolve, reject) => {
    vorel.pipeline(complete, (error, data, info) => {
      if (error) {
        reject(error);
      } else if (info === undefined) {
        resolve({ info: data });
      } else {
        resolve({ data, info });
      }
    });
  });
}

function metadata(source, warnings = []) {
  return new Promise((resolve, reject) => {
    vorel.metadata({ input: input(source), debuglog: (warning) => warnings.push(warning) }, (error, info) =>
      error ? reject(error) : resolve(info),
    );
  });
}

function stats(source, warnings = []) {
  return new Promise((resolve, reject) => {
    vorel.stats({ input: input(source), debuglog: (warning) => warnings.push(warning) }, (error, result) =>
      error ? reject(error) : resolve(result),
    );
  });
}

// Raw pixels of an encoded image, decoded by the module itself.
async function pixels(buffer) {
  const { data, info } = await pipeline({ input: { buffer }, formatOut: 'raw' });
  return { data, info };
}

module.exports = { corpus, input, metadata, pipeline, pixels, stats, tempDir, vips };
