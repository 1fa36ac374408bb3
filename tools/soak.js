'use strict';

// Soak run: many mixed jobs (tools/jobs.js), a fixed number in flight, with
// the resident set sampled as they go. Prints the peak RSS, the RSS growth
// over the second half, open file descriptors before and after, and the job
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

  const samples = [];
  let peak = 0;
  let next = 0;
  let completed = 0;
  const started = Date.now();
  async function lane() {
    while (next < total) {
      const i = next++;
      await job(i);
      completed++;
      // Often enough that a tenth of the run holds many samples across
      // the allocator's trims.
      if (completed % 10 === 0) {
        if (completed % 500 === 0) {
          await settle();
        }
        const rss = process.memoryUsage.rss();
        peak = Math.max(peak, rss);
        samples.push({ completed, rss });
      }
    }
  }
  await Promise.all(Array.from({ length: concurrency }, lane));
  await settle();
  await settle();
  const seconds = (Date.now() - started) / 1000;

  // The lowest RSS over a tenth of the run (at least 500 jobs): what jobs
  // in flight hold at a given moment varies by tens of megabytes, and what
  // stays is what a leak would raise. Under load the allocator is trimmed
  // every 2 s, and 500 jobs take longer than that here.
  const window = Math.max(50, Math.round(samples.length / 10));
  const rssAt = (fraction) => {
    const from = samples.filter((s) => s.completed >= total * fraction).slice(0, window);
    return Math.min(...from.map((s) => s.rss));
  };
  const half = rssAt(0.5);
  const end = Math.min(...samples.slice(-window).map((s) => s.rss));
  const growth = end - half;
  const fds = openDescriptors();
  const counters = vorel.counters();
  fs.rmSync(dir, { recursive: true, force: true });

  console.log(`jobs: ${completed} in ${seconds.toFixed(1)} s, ${concurrency} at a time`);
  console.log(`peak RSS: ${megabytes(peak)} MB`);
  console.log(`RSS at half: ${megabytes(half)} MB, at end: ${megabytes(end)} MB, growth over the second half: ${megabytes(growth)} MB (${((100 * growth) / half).toFixed(1)}%)`);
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
