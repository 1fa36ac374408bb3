'use strict';

// A responsive image set: 4 widths x WebP and AVIF of the 6000x4000 JPEG.
//   scripts/devenv node bench/outputs.js [--runs=N]
// Rows, each the median wall time of N runs taken in turn (first run of
// each row discarded as warm-up):
// - 8 vipsthumbnail processes started at once, each writing one output;
// - vorel: transform(input, [8 works]), defaults;
// - vorel: Promise.all of 8 transform() calls, defaults;
// - vorel: transform(input, [8 works]) with each fixed concurrency in
//   --concurrency (default 1,2,4,8,cores), to show what the automatic split
//   leaves on the table.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');
const inputs = require('./inputs');

const args = Object.fromEntries(process.argv.slice(2).map((arg) => arg.replace(/^--/, '').split('=')));
const runs = Number(args.runs ?? 7);
const cores = os.availableParallelism();
const fixed = (args.concurrency ?? `1,2,4,8,${cores}`).split(',').map(Number);

const { large } = inputs(path.join(__dirname, 'cache'));
const WIDTHS = [320, 640, 1280, 1920];
const FORMATS = ['webp', 'avif'];
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-outputs-'));
const works = WIDTHS.flatMap((width) => FORMATS.map((format) => ({ resize: { width }, format })));

function vipsthumbnail() {
  return Promise.all(works.map(({ resize, format }) => new Promise((resolve, reject) => {
    const file = path.join(out, `t${resize.width}.${format}`);
    const child = spawn('vipsthumbnail', [large.file, '-s', `${resize.width}x`, '-o', `${file}[${format === "avif" ? "Q=50,subsample_mode=off" : "Q=80"},keep=none]`]);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`vipsthumbnail exited with ${code}`))));
  })));
}

const rows = {
  '8 vipsthumbnail processes': vipsthumbnail,
  'vorel transform(input, [8 works])': () => vorel.transform(large.file, works),
  'vorel Promise.all of 8 transform()': () => Promise.all(works.map((work) => vorel.transform(large.file, work))),
  ...Object.fromEntries(fixed.map((n) => [`vorel transform(input, [8 works]), concurrency(${n})`, async () => {
    vorel.concurrency(n);
    try {
      await vorel.transform(large.file, works);
    } finally {
      vorel.concurrency(0);
    }
  }])),
};

async function main() {
  const times = Object.fromEntries(Object.keys(rows).map((name) => [name, []]));
  for (let run = 0; run <= runs; run++) {
    for (const [name, row] of Object.entries(rows)) {
      const start = process.hrtime.bigint();
      await row();
      const ms = Number(process.hrtime.bigint() - start) / 1e6;
      if (run > 0) {
        times[name].push(ms);
      }
    }
  }
  const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
  const base = median([...times['8 vipsthumbnail processes']]);
  console.log(`${large.width}x${large.height} JPEG, widths ${WIDTHS.join(', ')} x ${FORMATS.join(', ')}; ${runs} runs; `
    + `${cores} cores, load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  for (const [name, values] of Object.entries(times)) {
    const m = median(values);
    console.log(`${name.padEnd(56)} ${m.toFixed(0).padStart(6)} ms  ${(m / base).toFixed(2)}x`);
  }
  fs.rmSync(out, { recursive: true, force: true });
}

main();
