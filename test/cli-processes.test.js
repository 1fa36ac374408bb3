'use strict';

// vorel convert --processes: a batch spread over worker processes, run as a
// user runs it.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');

const bin = path.join(__dirname, '..', 'bin', 'vorel');

// The command's processes carry a mark in their environment, which its
// children inherit: the live processes with it, the command excluded.
function marked(mark, except) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`VOREL_TEST_BATCH=${mark}`)) {
        const state = fs.readFileSync(`/proc/${entry}/stat`, 'latin1').split(') ')[1][0];
        if (state !== 'Z') pids.push(Number(entry));
      }
    } catch {
      // Gone meanwhile, or not ours.
    }
  }
  return pids;
}

async function until(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return true;
}

function start(args) {
  const mark = crypto.randomUUID();
  const child = spawn(process.execPath, [bin, ...args], {
    env: { ...process.env, VOREL_TEST_BATCH: mark },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const done = new Promise((resolve) => child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr })));
  return { child, mark, done };
}

describe('vorel convert --processes', () => {
  let dir;
  let remove;
  let inputs;
  before(async () => {
    ({ dir, remove } = tempDir());
    inputs = path.join(dir, 'in');
    fs.mkdirSync(inputs);
    // Inputs of different sizes, so the outputs show each got its own work.
    for (let i = 0; i < 12; i++) {
      const width = 200 + 40 * i;
      await vorel.transform({ create: { width, height: 150, channels: 3, noise: { type: 'gaussian' } } },
        { file: path.join(inputs, `p${String(i).padStart(2, '0')}.jpg`) });
    }
    fs.writeFileSync(path.join(inputs, 'p05-broken.jpg'), fs.readFileSync(corpus('jpeg/baseline-420-testorig.jpg')).subarray(0, 300));
    // Slow enough to be caught in flight: a few seconds in all.
    const big = path.join(dir, 'big');
    fs.mkdirSync(big);
    await vorel.transform({ create: { width: 2400, height: 2400, channels: 3, noise: { type: 'gaussian' } } }, { file: path.join(big, 'b00.png') });
    for (let i = 1; i < 48; i++) fs.symlinkSync(path.join(big, 'b00.png'), path.join(big, `b${String(i).padStart(2, '0')}.png`));
  });
  after(() => remove());

  test('converts every input in the children, reports the bad one and exits 1, and leaves no child behind', async () => {
    const out = path.join(dir, 'out');
    const { child, mark, done } = start(['convert', inputs, '-o', out, '-H', '50', '-f', 'webp', '--processes', '3', '--json']);
    const result = await done;
    assert.equal(result.status, 1, result.stderr);
    const lines = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(lines.length, 13);
    const failed = lines.filter((line) => !line.ok);
    assert.deepEqual(failed.map((line) => [path.basename(line.input), line.error.code]), [['p05-broken.jpg', 'ERR_CORRUPT_INPUT']]);
    assert.match(result.stderr, /p05-broken\.jpg: /);
    for (let i = 0; i < 12; i++) {
      const file = path.join(out, `p${String(i).padStart(2, '0')}.webp`);
      const header = await vorel.metadata(file);
      assert.deepEqual([header.format, header.width, header.height], ['webp', Math.round((200 + 40 * i) / 3), 50], file);
      assert.ok(lines.some((line) => line.ok && line.output === file && line.width === header.width));
    }
    assert.deepEqual(marked(mark, child.pid), []);
    assert.deepEqual(fs.readdirSync(out).filter((name) => name.startsWith('.vorel-')), []);
  });

  test('the summary, --processes auto and a usage error', () => {
    const result = spawnSync(process.execPath, [bin, 'convert', inputs, '-o', path.join(dir, 'auto'), '-w', '20', '--processes', 'auto'], { encoding: 'utf8' });
    assert.equal(result.status, 1);
    assert.match(result.stdout, /^Converted 12 of 13 images \(1 failed\) in \d+\.\d\d s$/m);
    const usage = spawnSync(process.execPath, [bin, 'convert', inputs, '-o', path.join(dir, 'none'), '--processes', '0'], { encoding: 'utf8' });
    assert.equal(usage.status, 2);
    assert.match(usage.stderr, /--processes expects a whole number of at least 1/);
    assert.ok(!fs.existsSync(path.join(dir, 'none')));
  });

  test('--memory is split among the processes; an image too large for a share runs after them with the whole budget', async () => {
    // Estimated at about 25 MB for a 64-pixel thumbnail, the small one at 13.
    const large = path.join(dir, 'large.jpg');
    await vorel.transform({ create: { width: 3000, height: 3000, channels: 3, background: [20, 90, 160] } }, { file: large });
    const small = corpus('jpeg/grey-hopper.jpg');
    const convert = (memory) => spawnSync(process.execPath, [bin, 'convert', large, small, '-o', path.join(dir, `budget-${memory}`),
      '-w', '64', '--memory', String(memory), '--processes', '2', '--json'], { encoding: 'utf8' });
    const fits = convert(40);
    assert.equal(fits.status, 0, fits.stderr);
    assert.equal((await vorel.metadata(path.join(dir, 'budget-40', 'large.jpg'))).width, 64);
    // 16 MB: a share of 8 holds neither; the whole budget holds the small one.
    const tight = convert(16);
    assert.equal(tight.status, 1, tight.stderr);
    const lines = tight.stdout.trim().split('\n').map((line) => JSON.parse(line))
      .sort((a, b) => path.basename(a.input).localeCompare(path.basename(b.input)));
    assert.deepEqual(lines.map((line) => [path.basename(line.input), line.ok]), [['grey-hopper.jpg', true], ['large.jpg', false]]);
    assert.match(lines[1].error.message, /^The job needs an estimated \d+ MB, more than the memory budget of 16 MB$/);
  });

  test('a child that dies fails only its images; the others are converted by a fresh one', async () => {
    const out = path.join(dir, 'killed');
    const { child, mark, done } = start(['convert', path.join(dir, 'big'), '-o', out, '-w', '300', '-f', 'jpeg', '--processes', '2', '--json']);
    assert.ok(await until(() => fs.existsSync(out) && fs.readdirSync(out).some((name) => name.endsWith('.jpg'))), 'no output appeared');
    const [victim] = marked(mark, child.pid);
    process.kill(victim, 'SIGKILL');
    const result = await done;
    assert.equal(result.status, 1, result.stderr);
    const lines = result.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(lines.length, 48);
    const failed = lines.filter((line) => !line.ok);
    // At most the images the child held: one batch's share of the cores, twice.
    assert.ok(failed.length >= 1 && failed.length <= 24, `${failed.length} failed`);
    for (const line of failed) {
      assert.equal(line.error.message, 'The worker process converting it ended (signal SIGKILL)');
      assert.ok(!fs.existsSync(line.output));
    }
    assert.equal(fs.readdirSync(out).filter((name) => name.endsWith('.jpg')).length, 48 - failed.length);
    assert.deepEqual(marked(mark, child.pid), []);
  });

  for (const processes of ['1', '3']) {
    test(`a reader that goes away (--processes ${processes}) stops the command with SIGPIPE's status and no file or child left behind`, async () => {
      const out = path.join(dir, `piped-${processes}`);
      const { child, mark, done } = start(['convert', path.join(dir, 'big'), '-o', out, '-w', '300', '-f', 'jpeg', '--processes', processes, '--json']);
      child.stdout.once('data', () => child.stdout.destroy());
      const result = await done;
      assert.equal(result.status, 141, result.stderr);
      assert.equal(result.stderr, '');
      assert.ok(await until(() => marked(mark, child.pid).length === 0), 'children outlived the command');
      assert.deepEqual(fs.readdirSync(out).filter((name) => !name.endsWith('.jpg')), []);
      assert.ok(fs.readdirSync(out).length < 48, 'the batch was not stopped');
    });
  }

  for (const signal of ['SIGINT', 'SIGTERM', 'SIGKILL']) {
    test(`the command killed with ${signal} takes its children with it and leaves no partial file`, async () => {
      const out = path.join(dir, `stopped-${signal}`);
      const { child, mark, done } = start(['convert', path.join(dir, 'big'), '-o', out, '-w', '300', '-f', 'jpeg', '--processes', '3']);
      assert.ok(await until(() => marked(mark, child.pid).length === 3), 'the children did not start');
      assert.ok(await until(() => fs.existsSync(out) && fs.readdirSync(out).length > 0), 'no output appeared');
      child.kill(signal);
      const result = await done;
      assert.equal(result.signal, signal);
      assert.ok(await until(() => marked(mark, child.pid).length === 0), 'children outlived the command');
      assert.deepEqual(fs.readdirSync(out).filter((name) => !name.endsWith('.jpg')), []);
      assert.ok(fs.readdirSync(out).length < 48, 'the batch was not stopped');
    });
  }
});
