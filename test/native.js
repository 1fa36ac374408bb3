'use strict';

// Promise wrappers over the native functions with complete option objects,
// so that a test states only what differs from the defaults.

const { inputDefaults, pipelineDefaults } = require('../lib/defaults');
const vorel = require('../lib/native');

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

// Raw pixels of an encoded image, decoded by the module itself.
async function pixels(buffer) {
  const { data, info } = await pipeline({ input: { buffer }, formatOut: 'raw' });
  return { data, info };
}

module.exports = { input, pipeline, metadata, pixels };
