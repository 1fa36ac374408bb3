'use strict';

// A fixed mix of jobs through the native functions, for the stress tests in
// the main thread and in worker threads: every job kind over files, buffers,
// raw pixels and canvases, to several output formats, three in eight of them
// failing.

const fs = require('node:fs');

const { inputDefaults, pipelineDefaults } = require('../lib/defaults');
const { corpus } = require('./native');

const jpeg = corpus('jpeg/baseline-420-testorig.jpg');
const png = fs.readFileSync(corpus('png/pngsuite/basn6a08.png'));
const gif = corpus('gif/anim-traffic-light.gif');
const input = (attributes) => ({ ...inputDefaults(), ...attributes });

const SOURCES = [
  input({ file: jpeg }),
  input({ buffer: png }),
  input({ file: gif, pages: -1 }),
  input({
    buffer: Buffer.alloc(6 * 5 * 3, 90), rawChannels: 3, rawWidth: 6, rawHeight: 5, rawDepth: 'uchar',
    rawPremultiplied: false, rawPageHeight: 0,
  }),
  input({ createChannels: 4, createWidth: 9, createHeight: 7, createPageHeight: 0, createBackground: [1, 2, 3, 4] }),
  input({ buffer: png.subarray(0, 24) }),
  input({ file: '/nonexistent/stress.png' }),
  input({ file: jpeg, limitInputPixels: 5 }),
];
const FAILING = new Set([5, 6, 7]);
const FORMATS = ['jpeg', 'png', 'webp', 'gif', 'tiff', 'raw', 'dz'];

// Starts job `i` with the native functions `vorel`; resolves to { i, calls,
// args }: what its callback received and how often it was called by the
// next turn of the event loop.
function start(vorel, i) {
  return new Promise((resolve) => {
    let calls = 0;
    let args;
    const done = (...received) => {
      calls++;
      args = received;
      setImmediate(() => resolve({ i, calls, args }));
    };
    const source = SOURCES[i % SOURCES.length];
    const kind = Math.floor(i / SOURCES.length) % 3;
    if (kind === 0) {
      vorel.metadata({ input: source, debuglog() {} }, done);
    } else if (kind === 1) {
      vorel.stats({ input: source, debuglog() {} }, done);
    } else {
      const options = {
        ...pipelineDefaults(),
        input: source,
        width: 5,
        height: 4,
        formatOut: FORMATS[i % FORMATS.length],
        debuglog() {},
        queueListener() {},
      };
      vorel.pipeline(options, done);
    }
  });
}

// Whether job `i` is meant to fail.
const fails = (i) => FAILING.has(i % SOURCES.length);

module.exports = { start, fails };
