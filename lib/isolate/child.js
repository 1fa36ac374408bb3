'use strict';

// A decoder process (see ./pool.js). It loads vorel as the host does, then
// confines itself for good: a memory cap, only its staging directories and
// the system's libraries readable, no TCP, no signals to others. Each job
// gets a processor-time cap; the kernel ends the process when it passes.

const fs = require('node:fs');
const path = require('node:path');

const config = JSON.parse(process.argv[2]);
// The public module, so that the loader defaults are the host's; then the
// host's block() and unblock() calls in order.
const { native } = require('../index');

for (const [operations, state] of config.blocks) {
  native.block(operations, state);
}
native.concurrency(config.concurrency, 'fixed');
// libvips's threads for a job, and those of the runtime and the libraries.
const threads = config.concurrency + 8;
const confined = native._confine({ memory: config.memory, threads, readable: config.readable, writable: config.writable });

process.on('disconnect', () => process.exit(0));
// The abort flag of the running job, set when the host passes an abort on.
let abort;
process.on('message', (message) => {
  if (message.block) {
    native.block(...message.block);
    return;
  }
  if (message.abort) {
    if (abort !== undefined) {
      Atomics.store(abort, 0, 1);
    }
    return;
  }
  run(message);
});
process.send({ ready: true, confined });

// Large input buffers arrive as files in in/, mapped here.
function unshare(value) {
  if (Array.isArray(value)) {
    value.forEach(unshare);
  } else if (value !== null && typeof value === 'object' && !ArrayBuffer.isView(value)) {
    if (typeof value.sharedBuffer === 'string') {
      value.buffer = native._mapFile(value.sharedBuffer);
      delete value.sharedBuffer;
    }
    Object.values(value).forEach(unshare);
  }
}

// Large results leave as files in shared/ for the host to map.
function share(results) {
  return results.map((result, index) => {
    if (!ArrayBuffer.isView(result) || result.byteLength < config.sharedBytes) {
      return result;
    }
    const file = path.join(config.shared, `result-${index}`);
    fs.writeFileSync(file, result);
    return { sharedResult: file };
  });
}

function run({ name, options, seconds }) {
  const warnings = [];
  // The host stops a job at its time limit; this holds should the host
  // fail to, at that many seconds for each of the job's threads.
  native._confine({ cpu: seconds * config.concurrency });
  // The pool's own test of a decoder that dies in the middle of a job.
  if (name === '_crash') {
    process.abort();
  }
  unshare(options);
  const { abortable, ...rest } = options;
  abort = abortable ? new Int32Array(new SharedArrayBuffer(4)) : undefined;
  native[name]({ ...rest, ...(abort && { abort }), debuglog: (text) => warnings.push(text), queueListener: () => {} }, (error, ...results) => {
    process.send(error
      ? { warnings, error: { message: error.message, code: error.code } }
      : { warnings, results: share(results) });
  });
}
