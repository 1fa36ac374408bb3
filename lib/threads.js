'use strict';

// Thread defaults. Jobs run on Node's worker pool, one job per pool thread,
// and each job's pixels are computed by libvips's own threads, as many as
// its concurrency setting. Decoding a JPEG or PNG is sequential, so a job
// with one libvips thread keeps about one core busy: many small jobs are
// fastest side by side with one thread each, a lone job with all of them.
//
// - The pool gets one thread per core (at least Node's 4) by setting
//   UV_THREADPOOL_SIZE when the caller has not. Node reads it once, when the
//   pool first starts, so this only holds when vorel is loaded before
//   anything else used the pool.
// - Unless the caller fixes it with concurrency(n), libvips's concurrency is
//   set whenever a pipeline is queued or completes, to the cores shared
//   among the pipelines that can run at once.

const os = require('node:os');

if (process.env.UV_THREADPOOL_SIZE === undefined) {
  process.env.UV_THREADPOOL_SIZE = String(Math.max(4, os.availableParallelism()));
}
const poolSize = Math.min(1024, Math.max(1, Number.parseInt(process.env.UV_THREADPOOL_SIZE, 10) || 4));

const native = require('./native');

// libvips's own default: VIPS_CONCURRENCY, or the cores.
const cores = Number.parseInt(process.env.VIPS_CONCURRENCY, 10) > 0
  ? Number.parseInt(process.env.VIPS_CONCURRENCY, 10)
  : os.availableParallelism();
// How many shares of the cores each job gets while the pool is not full.
const OVERSUBSCRIPTION = 4;

// Called with the queue length when a pipeline is queued and when one
// completes; the counters are process-wide, so worker threads that loaded
// vorel agree on the setting. The add-on keeps whether it is fixed, for the
// whole process: a worker thread's jobs never undo another thread's choice.
function tune() {
  const { queue, process: running } = native.counters();
  const threads = threadsFor(queue + running);
  if (native.concurrency() !== threads) {
    native.concurrency(threads, 'tune');
  }
}

// The libvips threads a job starts with while `jobs` pipelines are queued
// or running. A job keeps the thread count it started with. While the pool
// is not full, the jobs that finish first leave their cores to the longest
// ones (a large AVIF beside small thumbnails), so each gets several times
// its share; a full pool keeps one share each, as many small jobs run
// fastest.
function threadsFor(jobs) {
  const side = Math.min(Math.max(1, jobs), poolSize);
  const share = side >= poolSize ? cores / side : (OVERSUBSCRIPTION * cores) / side;
  return Math.max(1, Math.min(cores, Math.round(share)));
}

// A number fixes libvips's concurrency; 0 returns to the default above.
function concurrency(threads) {
  if (threads === undefined) {
    return native.concurrency();
  }
  return threads === 0 ? native.concurrency(cores, 'automatic') : native.concurrency(threads, 'fixed');
}

module.exports = { tune, concurrency, threadsFor, poolSize, cores };
