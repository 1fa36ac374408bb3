'use strict';

// The latency workload (a 6000x4000 JPEG to a 320-pixel-wide JPEG, as
// bench/peers/vorel.js runs it) from a path and from a Buffer, with the
// add-on that VOREL_ADDON names (default: this checkout's build). Prints the
// median of 21 runs after 2 warm-ups of each, as one JSON line. Run it in
// turn against two builds to compare them, e.g. with and without the copy
// of input bytes:
//   for i in 1 2 3 4 5 6; do
//     scripts/devenv node bench/input-bytes.js
//     VOREL_ADDON=/path/to/other/vorel.node scripts/devenv node bench/input-bytes.js
//   done

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('..');
const { corpusDir } = require('../test/corpus');

const RUNS = 21;
const WARM = 2;

async function main() {
  const file = path.join(os.tmpdir(), 'vorel-bench-6000x4000.jpg');
  if (!fs.existsSync(file)) {
    await vorel.transform(path.join(corpusDir, 'jpeg/progressive-420-flower.jpg'), {
      resize: { width: 6000, height: 4000, fit: 'ignore_aspect' },
      file,
      jpeg: { quality: 90 },
    });
  }
  const work = { resize: { width: 320, kernel: 'lanczos3' }, format: 'jpeg', jpeg: { quality: 80 } };
  const result = { addon: process.env.VOREL_ADDON || 'build/Release', load: os.loadavg()[0] };
  for (const [label, input] of [['path', file], ['buffer', fs.readFileSync(file)]]) {
    const times = [];
    for (let i = 0; i < RUNS + WARM; i++) {
      const start = process.hrtime.bigint();
      await vorel.transform(input, work);
      if (i >= WARM) {
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
      }
    }
    times.sort((a, b) => a - b);
    result[label] = Number(times[RUNS >> 1].toFixed(2));
  }
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

main();
