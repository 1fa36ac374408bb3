'use strict';

// Clients that give up: 8 requests at once for a 4096-pixel-wide AVIF of
// the 6000x4000 JPEG, each abandoned after 0.3 s.
//   scripts/devenv node bench/abort.js [--rounds=N]
// Two modes, each in processes of its own, taken in turn:
// - "no signal": the server cannot tell the job to stop, so it finishes
//   work nobody waits for;
// - "signal": each job is given the client's AbortSignal.
// Reported per mode: from the abort until the last job has ended (counters
// back to 0), the slowest promise to settle after the abort, and the
// process's peak RSS; medians over the rounds.

const { execFileSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const CLIENTS = 8;
const GIVE_UP_MS = 300;

async function child(mode) {
  const vorel = require('../lib');
  const { large } = require('./inputs')(path.join(__dirname, 'cache'));
  const work = { resize: { width: 4096 }, format: 'avif' };
  const controllers = Array.from({ length: CLIENTS }, () => new AbortController());
  const settled = [];
  const jobs = controllers.map((controller) =>
    vorel.transform(large.file, work, mode === 'signal' ? { signal: controller.signal } : undefined)
      .catch((error) => error)
      .finally(() => settled.push(process.hrtime.bigint())));
  await new Promise((resolve) => setTimeout(resolve, GIVE_UP_MS));
  const aborted = process.hrtime.bigint();
  controllers.forEach((controller) => controller.abort());
  await Promise.all(jobs);
  while (vorel.counters().process > 0 || vorel.counters().queue > 0) {
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  const idle = process.hrtime.bigint();
  const ms = (t) => Number(t - aborted) / 1e6;
  process.stdout.write(JSON.stringify({
    busy: ms(idle),
    settled: Math.max(...settled.map(ms)),
    rss: process.resourceUsage().maxRSS / 1024,
  }));
}

function main() {
  const rounds = Number((process.argv.find((arg) => arg.startsWith('--rounds=')) ?? '--rounds=5').slice(9));
  require('./inputs')(path.join(__dirname, 'cache'));
  const results = { 'no signal': [], signal: [] };
  for (let round = 0; round < rounds; round++) {
    for (const mode of Object.keys(results)) {
      results[mode].push(JSON.parse(execFileSync(process.execPath, [__filename, '--child', mode], { encoding: 'utf8' })));
    }
  }
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  console.log(`${CLIENTS} clients, 4096 px AVIF from 6000x4000 JPEG, abandoned after ${GIVE_UP_MS} ms; ${rounds} rounds; `
    + `${os.availableParallelism()} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log('mode        busy after abort   last promise settled   peak RSS');
  for (const [mode, list] of Object.entries(results)) {
    const pick = (key) => median(list.map((result) => result[key]));
    console.log(`${mode.padEnd(11)} ${pick('busy').toFixed(0).padStart(8)} ms ${pick('settled').toFixed(0).padStart(16)} ms `
      + `${pick('rss').toFixed(0).padStart(13)} MB   (busy: ${list.map((r) => r.busy.toFixed(0)).join(', ')})`);
  }
}

if (process.argv[2] === '--child') {
  child(process.argv[3]);
} else {
  main();
}
