'use strict';

// Leak check of the module under the sanitizer build (scripts/test-asan):
// runs mixed jobs (tools/jobs.js) in a child process with LeakSanitizer on,
// lets every result be collected, and fails on each leak whose allocation
// passed through the add-on. Node's own exit-time allocations never pass
// through it, so they are left out.
//
//   node tools/leaks.js [jobs]

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ADDON = 'vorel.node';

async function runJobs(count, doneFile) {
  const { mixedJobs } = require('./jobs');
  const vorel = require('../lib');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-leaks-'));
  const job = mixedJobs(dir);
  const lanes = 8;
  let next = 0;
  await Promise.all(
    Array.from({ length: lanes }, async () => {
      while (next < count) {
        await job(next++);
      }
    }),
  );
  fs.rmSync(dir, { recursive: true, force: true });
  // Buffers handed to JavaScript are freed by their finalisers, which run
  // after a collection.
  for (let i = 0; i < 4; i++) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  const counters = vorel.counters();
  if (counters.queue !== 0 || counters.process !== 0) {
    throw new Error(`counters not back to 0: ${JSON.stringify(counters)}`);
  }
  // The exit status is LeakSanitizer's once it finds any leak, Node's own
  // included: this file says the jobs themselves went well.
  fs.writeFileSync(doneFile, 'done');
}

function check(count) {
  const reports = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-lsan-'));
  const options = (process.env.ASAN_OPTIONS || '')
    .split(':')
    .filter((option) => option && !/^(detect_leaks|log_path)=/.test(option));
  const done = path.join(reports, 'done');
  const child = spawnSync(process.execPath, ['--expose-gc', __filename, '--child', String(count), done], {
    stdio: 'inherit',
    env: { ...process.env, ASAN_OPTIONS: [...options, 'detect_leaks=1', `log_path=${reports}/lsan`].join(':') },
  });
  const leaks = [];
  const finished = fs.existsSync(done);
  for (const file of fs.readdirSync(reports).filter((name) => name.startsWith('lsan'))) {
    const text = fs.readFileSync(path.join(reports, file), 'utf8');
    for (const block of text.split(/\n(?=(?:Direct|Indirect) leak of )/)) {
      if (/^(?:Direct|Indirect) leak of /.test(block) && block.includes(ADDON)) {
        leaks.push(block.trim());
      }
    }
  }
  fs.rmSync(reports, { recursive: true, force: true });
  if (!finished) {
    console.error(`leak check: the job run failed (status ${child.status}, signal ${child.signal})`);
    return 1;
  }
  if (leaks.length > 0) {
    console.error(`leak check: ${leaks.length} leaks from the add-on\n\n${leaks.join('\n\n')}`);
    return 1;
  }
  console.log(`leak check: ${count} jobs, no leaks from the add-on`);
  return 0;
}

if (process.argv[2] === '--child') {
  runJobs(Number(process.argv[3]), process.argv[4]).catch((error) => {
    console.error(error);
    process.exitCode = 1;
  });
} else {
  process.exitCode = check(Number(process.argv[2] || 400));
}
