'use strict';

// A worker process of `vorel convert --processes` (lib/cli-processes.js):
// converts each task it is sent with the command's options and sends back
// the outcome.

const { convertTask, applySettings } = require('./cli');
const vorel = require('./index');
const shutdown = require('./cli-shutdown');

let values;

// Interrupted, or orphaned by a command that died: stop the jobs, remove
// the files they were writing and go (see the command's own handlers).
shutdown.onSignals();
process.on('disconnect', () => {
  if (shutdown.busy()) {
    shutdown.shutdown('SIGTERM', () => process.exit(1));
  }
});
process.on('message', async (message) => {
  if (message.settings) {
    ({ values } = message.settings);
    applySettings(values);
    if (message.settings.memory !== undefined) {
      vorel.limits({ memory: message.settings.memory });
    }
    return;
  }
  const { index, task } = message;
  let reply;
  try {
    reply = { index, info: await convertTask(values, task) };
  } catch (error) {
    reply = { index, error: { message: error.message, code: error.code } };
  }
  if (process.connected) {
    process.send(reply);
  }
});
