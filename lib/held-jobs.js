'use strict';

// Jobs called in one turn of the event loop start together. A pipeline
// takes its libvips thread count (lib/threads.js) when it starts, from the
// jobs queued or running at that moment. Handed to the worker pool one by
// one as they are called, the first jobs of a burst would each see only
// the few called before them and start several shares of the cores each:
// threads the full pool then leaves idle, each keeping what its allocator
// arena holds. So the first pipeline of a turn is queued at once (a lone
// job waits for nothing, and it keeps the cores busy while the rest are
// called); the others are made at once (options read, bytes taken, counted
// as queued) and handed to the pool together when the turn ends, or as soon
// as they fill the pool, after which the rest of the turn's jobs go
// straight to it.

const native = require('./native');
const { poolSize } = require('./threads');

let turn = false;
let open = false;
let held = 0;

function release() {
  if (held > 0) {
    held = 0;
    native._queueHeld();
  }
}

// Whatever JavaScript did between making a job and counting it here, no job
// outlives its turn held.
function endTurn() {
  turn = false;
  open = false;
  held = 0;
  native._queueHeld();
}

// Whether the pipeline about to be made is held; call made() once it is.
function hold() {
  if (!turn) {
    turn = true;
    queueMicrotask(endTurn);
    return false;
  }
  return !open;
}

function made(wasHeld) {
  // The job queued at once and those held fill the pool.
  if (wasHeld && ++held + 1 >= poolSize) {
    open = true;
    release();
  }
}

module.exports = { hold, made };
