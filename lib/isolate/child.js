'use strict';

// A decoder process (see ./pool.js). It loads vorel as the host does, then
// confines itself for good: a memory cap, only its staging directories and
// the system's libraries readable, no network, no signals to others. Each
// job gets a processor-time cap; the kernel ends the process when it passes.

const config = JSON.parse(process.argv[2]);
// The public module, so that the loader defaults are the host's; then the
// host's block() and unblock() calls in order.
const { native } = require('../index');

for (const [operations, state] of config.blocks) {
  native.block(operations, state);
}
native.concurrency(config.concurrency);
// libvips's threads for a job, and those of the runtime and the libraries.
const threads = config.concurrency + 16;
const confined = native._confine({ memory: config.memory, threads, readable: config.readable, writable: config.writable });

process.on('disconnect', () => process.exit(0));
process.on('message', (message) => {
  if (message.block) {
    native.block(...message.block);
    return;
  }
  run(message);
});
process.send({ ready: true, confined });

function run({ name, options, seconds }) {
  const warnings = [];
  native._confine({ cpu: seconds });
  // The pool's own test of a decoder that dies in the middle of a job.
  if (name === '_crash') {
    process.abort();
  }
  native[name]({ ...options, debuglog: (text) => warnings.push(text), queueListener: () => {} }, (error, ...results) => {
    process.send(error
      ? { warnings, error: { message: error.message, code: error.code } }
      : { warnings, results });
  });
}
