'use strict';

// Whether the failures of jobs that run at once carry their own text, as a
// server sees them through the public API:
// - `--jobs` pipelines at once (default 300), one in three a truncated JPEG
//   buffer to PNG: each failure is compared with what the same job says
//   when it runs alone;
// - `--rounds` rounds (default 20) of 8 jobs at once writing into a missing
//   directory, each to a file named after its user: does an error name
//   another user's file?
//
//   scripts/devenv node tools/attribution.js [--jobs 300] [--rounds 20]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { parseArgs } = require('node:util');

const vorel = require('../lib');

const { values } = parseArgs({ options: { jobs: { type: 'string' }, rounds: { type: 'string' } } });
const JOBS = Number(values.jobs ?? 300);
const ROUNDS = Number(values.rounds ?? 20);

const jpeg = fs.readFileSync(path.join(__dirname, '..', '..', 'shared', 'corpus', 'jpeg', 'baseline-420-testorig.jpg'));
const truncated = jpeg.subarray(0, Math.floor(jpeg.length / 2));

async function message(promise) {
  try {
    await promise;
    return null;
  } catch (error) {
    return error.message;
  }
}

const percent = (count, total) => `${((100 * count) / Math.max(1, total)).toFixed(1)} %`;

async function truncatedJobs() {
  const alone = (await message(vorel.transform(truncated, { format: 'png' }))).split('\n');
  const results = await Promise.all(
    Array.from({ length: JOBS }, (_, i) => message(vorel.transform(i % 3 === 0 ? truncated : jpeg, { format: 'png' }))),
  );
  const failures = results.filter((text, i) => i % 3 === 0 || text !== null);
  const lines = (text) => (text ?? '').split('\n');
  const exact = failures.filter((text) => text === alone.join('\n')).length;
  const reason = failures.filter((text) => lines(text).includes(alone[0])).length;
  const foreign = failures.filter((text) => lines(text).some((line) => !alone.includes(line))).length;
  const goodFailed = results.filter((text, i) => i % 3 !== 0 && text !== null).length;
  console.log(`${JOBS} pipelines at once, ${failures.length} failures (alone: ${JSON.stringify(alone.join('\n'))})`);
  console.log(`  exactly the text the job gives alone: ${exact} (${percent(exact, failures.length)})`);
  console.log(`  libvips's reason kept ("${alone[0]}"): ${reason} (${percent(reason, failures.length)})`);
  console.log(`  with a line the job does not give alone: ${foreign} (${percent(foreign, failures.length)})`);
  console.log(`  good inputs that failed: ${goodFailed}`);
}

async function unwritableJobs() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-attribution-'));
  let errors = 0;
  let foreign = 0;
  try {
    for (let round = 0; round < ROUNDS; round++) {
      const texts = await Promise.all(
        Array.from({ length: 8 }, (_, i) =>
          message(vorel.transform(jpeg, { file: path.join(dir, 'no-such-dir', `user${i}-private.jpg`), format: 'jpeg' })),
        ),
      );
      for (const [i, text] of texts.entries()) {
        if (text === null) {
          continue;
        }
        errors++;
        if ((text.match(/user\d+/g) ?? []).some((name) => name !== `user${i}`)) {
          foreign++;
        }
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log(`${ROUNDS} rounds of 8 jobs writing into a missing directory: ${errors} errors`);
  console.log(`  naming another job's file: ${foreign} (${percent(foreign, errors)})`);
}

(async () => {
  console.log(`load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}, ${os.availableParallelism()} cores`);
  await truncatedJobs();
  await unwritableJobs();
})();
