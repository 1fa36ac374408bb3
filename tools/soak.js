'use strict';

// Soak run: many mixed jobs (tools/jobs.js), a fixed number in flight, with
// the resident set sampled as they go and at a quiet checkpoint every tenth
// of the run. Prints the peak RSS, the RSS growth over the second half (from
// the checkpoints), open file descriptors before and after, and the job
// counters; fails when the RSS keeps growing, descriptors stay open or
// counters do not return to zero.
//
//   node --expose-gc --max-semi-space-size=8 tools/soak.js [--jobs 10000] [--concurrency 16]
//
// (npm run soak passes those flags.) The cap on V8's young generation keeps
// V8 from doubling it partway through the run, which is no leak (the heap
// in use stays flat) but adds some 35 MB at a moment that happens to fall
// in the second half.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const vorel = require('../lib');
const { mixedJobs } = require('./jobs');

const { values } = parseArgs({
  options: {
    jobs: { type: 'string', default: '10000' },
    concurrency: { type: 'string', default: '16' },
  },
});
const total = Number(values.jobs);
const concurrency = Number(values.concurrency);
// Growth over the second half beyond this share of the halfway RSS counts
// as a leak; allocator and cache settling stay well below it.
const FLAT = 0.05;

const openDescriptors = () => fs.readdirSync('/proc/self/fd').length;
const megabytes = (bytes) => (bytes / 1048576).toFixed(1);

function settle() {
  global.gc?.();
  return new Promise((resolve) => setImmediate(resolve));
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-soak-'));
  const job = mixedJobs(dir);
  // Warm up: load every loader and saver once before the baseline, as many
  // at a time as the run has, so that the decoder processes of isolated
  // formats have all started.
  let warm = 0;
  await Promise.all(Array.from({ length: concurrency }, async () => {
    while (warm < 160) {
      await job(warm++);
    }
  }));
  await settle();
  const baselineFds = openDescriptors();

  // The RSS is judged at checkpoints, each a tenth of the run: no job is
  // then in flight, and the allocator has been trimmed as it is once a burst
  // is over. What jobs in flight hold, and the freed pages a busy allocator
  // keeps, vary by tens of megabytes from one moment to the next; what stays
  // at a quiet moment is what a leak would raise.
  const CHECKPOINTS = 10;
  // Longer than the pause before the trim after the last job, plus the trim.
  const QUIET = 750;
  const every = Math.max(1, Math.ceil(total / CHECKPOINTS));
  const checkpoints = [];
  let peak = 0;
  let next = 0;
  let completed = 0;
  let inFlight = 0;
  let gate;
  const idle = async () => {
    while (inFlight > 0) {
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    await new Promise((resolve) => setTimeout(resolve, QUIET));
    await settle();
    checkpoints.push({ completed, rss: process.memoryUsage.rss() });
  };
  const started = Date.now();
  async function lane() {
    while (next < total) {
      if (next > 0 && next % every === 0 && gate?.at !== next) {
        gate = { at: next, done: idle() };
      }
      if (gate !== undefined) {
        await gate.done;
      }
      if (next >= total) {
        break;
      }
      const i = next++;
      inFlight++;
      await job(i);
      inFlight--;
      completed++;
      if (completed % 10 === 0) {
        peak = Math.max(peak, process.memoryUsage.rss());
      }
    }
  }
  await Promise.all(Array.from({ length: concurrency }, lane));
  await idle();
  const seconds = (Date.now() - started) / 1000;

  const half = checkpoints.find((c) => c.completed >= total / 2).rss;
  const end = checkpoints[checkpoints.length - 1].rss;
  const growth = end - half;
  const fds = openDescriptors();
  const counters = vorel.counters();
  fs.rmSync(dir, { recursive: true, force: true });

  console.log(`jobs: ${completed} in ${seconds.toFixed(1)} s, ${concurrency} at a time`);
  console.log(`peak RSS: ${megabytes(peak)} MB`);
  console.log(`RSS at half: ${megabytes(half)} MB, at end: ${megabytes(end)} MB, growth over the second half: ${megabytes(growth)} MB (${((100 * growth) / half).toFixed(1)}%)`);
  console.log(`RSS at the checkpoints (MB): ${checkpoints.map((c) => megabytes(c.rss)).join(' ')}`);
  console.log(`open file descriptors: ${baselineFds} before, ${fds} after`);
  console.log(`counters: ${JSON.stringify(counters)}`);
  console.log(`libvips cache: ${JSON.stringify(vorel.cache())}`);

  const failures = [];
  if (growth > FLAT * half) failures.push('RSS grows');
  if (fds > baselineFds) failures.push('file descriptors left open');
  if (counters.queue !== 0 || counters.process !== 0) failures.push('counters not back to 0');
  if (failures.length > 0) {
    console.log(`FAILED: ${failures.join(', ')}`);
    process.exitCode = 1;
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
