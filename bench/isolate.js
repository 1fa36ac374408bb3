'use strict';

// What isolated decoding costs: per-job time of a small PDF, SVG and FITS
// file in a decoder process against the same job in this process, one job
// at a time and several at once, and the common formats' throughput (which
// should not move: they stay in process, at the cost of one format sniff).
// Runs alternate in-process and isolated rounds so that machine load hits
// both alike.
//
//   scripts/devenv node bench/isolate.js [rounds]

const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');

const corpus = (name) => path.join(__dirname, '..', '..', 'shared', 'corpus', name);
const rounds = Number(process.argv[2]) || 5;
const perRound = 40;

const CASES = [
  ['PDF, 1 page, to a 200-pixel PNG', corpus('pdf/letter-1-page.pdf'), { resize: { width: 200 }, format: 'png' }],
  ['SVG, to a 200-pixel PNG', corpus('svg/plot-px.svg'), { resize: { width: 200 }, format: 'png' }],
  ['FITS, 300 x 300, to PNG', corpus('fits/m13.fits'), { format: 'png' }],
  ['PDF metadata', corpus('pdf/letter-1-page.pdf'), null],
  ['PDF at 300 dpi to raw pixels (32 MB)', corpus('pdf/letter-1-page.pdf'), { read: { density: 300 }, format: 'raw' }],
  ['JPEG, to a 200-pixel JPEG', corpus('jpeg/baseline-420-testorig.jpg'), { resize: { width: 200 }, format: 'jpeg' }],
];

function job(input, work) {
  return work === null ? vorel.metadata(input) : vorel.transform(input, work);
}

// Milliseconds per job, `parallel` jobs in flight.
async function measure(input, work, parallel) {
  const started = process.hrtime.bigint();
  let next = 0;
  await Promise.all(Array.from({ length: parallel }, async () => {
    while (next++ < perRound) {
      await job(input, work);
    }
  }));
  return Number(process.hrtime.bigint() - started) / 1e6 / perRound;
}

// Resident megabytes of this process's children.
function childrenRss() {
  const fs = require('node:fs');
  return fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).flatMap((pid) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== process.pid) {
        return [];
      }
      return [Math.round(Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024)];
    } catch {
      return [];
    }
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  vorel.enableLoaders();
  const isolateDefault = vorel.isolation().isolate;
  console.log(`load average ${os.loadavg().map((load) => load.toFixed(1)).join(' ')}, ${os.availableParallelism()} cores,`
    + ` ${vorel.isolation().processes} decoder processes, median of ${rounds} rounds of ${perRound} jobs`);
  console.log('| job | in flight | in process (ms/job) | isolated (ms/job) | overhead | ratio |');
  console.log('|---|---|---|---|---|---|');
  for (const [name, input, work] of CASES) {
    for (const parallel of [1, 4]) {
      const times = { none: [], all: [] };
      for (let round = 0; round < rounds; round++) {
        for (const mode of ['none', 'all']) {
          vorel.isolation({ isolate: mode });
          // The first job of a round starts the decoders; it is not counted.
          await job(input, work);
          times[mode].push(await measure(input, work, parallel));
        }
      }
      const inside = median(times.none);
      const outside = median(times.all);
      console.log(`| ${name} | ${parallel} | ${inside.toFixed(2)} | ${outside.toFixed(2)} | `
        + `${(outside - inside).toFixed(2)} | ${(outside / inside).toFixed(2)} |`);
    }
  }
  // The common formats under the default setting against no isolation at
  // all: the difference is the format sniff on the JavaScript thread.
  console.log('\n| common format job | in flight | no isolation (ms/job) | default (ms/job) | ratio |');
  console.log('|---|---|---|---|---|');
  const common = [
    ['JPEG file, to a 200-pixel JPEG', corpus('jpeg/baseline-420-testorig.jpg')],
    ['PNG buffer, to a 200-pixel JPEG', require('node:fs').readFileSync(corpus('png/pngsuite/basn2c08.png'))],
  ];
  for (const [name, input] of common) {
    const work = { resize: { width: 200 }, format: 'jpeg' };
    for (const parallel of [1, 8]) {
      const times = { none: [], untrusted: [] };
      for (let round = 0; round < rounds; round++) {
        for (const mode of ['none', 'untrusted']) {
          vorel.isolation({ isolate: mode });
          times[mode].push(await measure(input, work, parallel));
        }
      }
      const inside = median(times.none);
      const sniffed = median(times.untrusted);
      console.log(`| ${name} | ${parallel} | ${inside.toFixed(2)} | ${sniffed.toFixed(2)} | ${(sniffed / inside).toFixed(2)} |`);
    }
    const started = process.hrtime.bigint();
    for (let i = 0; i < 1000; i++) {
      vorel.native._inputFormat(input);
    }
    console.log(`| ${name}: one format sniff | | | ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(3)} µs | |`);
  }
  console.log(`\nresident memory of each decoder process: ${childrenRss().join(', ')} MB`);
  vorel.isolation({ isolate: isolateDefault });
}

main();
