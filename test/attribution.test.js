'use strict';

// Many jobs at once, as in a server: each failure carries its own reason and
// names no file but its own, and each job hears only its own warnings.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib/native');
const { metadata, pipeline, stats, tempDir, vips } = require('./native');

const JOBS = 1200;
const KINDS = ['metadata', 'stats', 'pipeline'];

// A small JPEG of noise, so that cutting it short cuts into its pixels.
async function smallJpeg() {
  const noise = {
    createChannels: 3, createWidth: 96, createHeight: 64, createPageHeight: 0, createBackground: [0, 0, 0],
    createNoiseType: 'gaussian', createNoiseMean: 128, createNoiseSigma: 40,
  };
  return (await pipeline({ input: noise, formatOut: 'jpeg' })).data;
}

// libjpeg warns about two stray bytes before the frame marker.
function withStrayBytes(jpeg) {
  const frame = jpeg.indexOf(Buffer.from([0xff, 0xc0]));
  return Buffer.concat([jpeg.subarray(0, frame), Buffer.from([0, 0]), jpeg.subarray(frame)]);
}

// The cases, each a function of the job's own name ("user17") giving what
// that job reads and writes: files are named after the job alone.
function cases(dir, jpeg) {
  const truncated = jpeg.subarray(0, Math.floor(jpeg.length * 0.6));
  const file = (name, bytes) => {
    fs.writeFileSync(path.join(dir, name), bytes);
    return path.join(dir, name);
  };
  return {
    'good buffer': (user) => ({ input: { buffer: jpeg }, fileOut: path.join(dir, `${user}-ok.png`) }),
    'good file': (user) => ({ input: { file: file(`${user}-photo.jpg`, jpeg) } }),
    'own warnings': () => ({ input: { buffer: withStrayBytes(jpeg), failOn: 'none' } }),
    'truncated buffer': (user) => ({ input: { buffer: truncated }, fileOut: path.join(dir, `${user}-cut.png`) }),
    'truncated file': (user) => ({ input: { file: file(`${user}-cut.jpg`, truncated) } }),
    'unsupported bytes': () => ({ input: { buffer: Buffer.from('GIF? no: plain text') } }),
    'missing file': (user) => ({ input: { file: path.join(dir, `${user}-missing.jpg`) } }),
    'unwritable output': (user) => ({
      input: { file: file(`${user}-private.jpg`, jpeg) },
      fileOut: path.join(dir, 'no-such-dir', `${user}-private.jpg`),
    }),
  };
}

// Runs `job` of `kind`; resolves to what it ended with.
async function outcome(kind, job) {
  const warnings = [];
  try {
    if (kind === 'pipeline') {
      await pipeline({ formatOut: 'png', width: 20, ...job }, warnings);
    } else {
      await (kind === 'metadata' ? metadata : stats)(job.input, warnings);
    }
    return { ok: true, warnings };
  } catch (error) {
    return { ok: false, message: error.message, code: error.code, warnings };
  }
}

test('a thousand concurrent jobs each fail for their own reason and hear only their own warnings', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  // As the public API leaves it: an input then closes within its own job,
  // and the warnings its loader gives at closing come at a fixed point.
  const { items, memory, files } = vorel.cache();
  vorel.cache(0, 0, 0);
  t.after(() => vorel.cache(memory.max, files.max, items.max));
  const made = cases(dir, await smallJpeg());
  const names = Object.keys(made);

  // What each case ends with when it runs alone, under the name "user-alone".
  const alone = {};
  for (const kind of KINDS) {
    for (const name of names) {
      alone[`${kind} ${name}`] = await outcome(kind, made[name]('user-alone'));
    }
  }
  assert.ok(alone['pipeline truncated buffer'].message.includes('JPEG'), 'libvips says why a cut JPEG fails');
  assert.ok(alone['metadata own warnings'].warnings.length > 0, 'the warning input warns');

  // A comparison on the JavaScript thread that libvips fails, meanwhile.
  const complex = path.join(dir, 'complex.v');
  vips('cast', path.join(dir, 'user-alone-photo.jpg'), path.join(dir, 'complex-srgb.v'), 'complex');
  vips('copy', path.join(dir, 'complex-srgb.v'), complex, '--interpretation', 'fourier');
  const compare = () => {
    try {
      return vorel._maxColourDistance(complex, complex);
    } catch (error) {
      return error.message;
    }
  };
  const compared = compare();
  assert.match(compared, /no known route/);

  const jobs = Array.from({ length: JOBS }, (_, i) => {
    const kind = KINDS[Math.floor(i / names.length) % KINDS.length];
    const name = names[i % names.length];
    return { i, kind, name, job: made[name](`user${i}`) };
  });
  const comparisons = [];
  const running = Promise.all(jobs.map(({ kind, job }, index) => {
    if (index % 100 === 0) {
      comparisons.push(compare());
    }
    return outcome(kind, job);
  }));
  for (let round = 0; round < 10; round++) {
    await new Promise((resolve) => setTimeout(resolve, 5));
    comparisons.push(compare());
  }
  const results = await running;
  assert.deepEqual(new Set(comparisons), new Set([compared]), 'each comparison fails for its own reason');

  let failures = 0;
  for (const [index, { i, kind, name }] of jobs.entries()) {
    const label = `job ${i}, ${kind} of ${name}`;
    const expected = alone[`${kind} ${name}`];
    const got = results[index];
    assert.equal(got.ok, expected.ok, label);
    if (got.ok) {
      assert.deepEqual(got.warnings, expected.warnings, label);
      continue;
    }
    failures++;
    for (const other of got.message.match(/user(\d+|-alone)/g) ?? []) {
      assert.equal(other, `user${i}`, `${label} names no other job's file: ${got.message}`);
    }
    // Its own reason first; each of libvips's worker threads that meets the
    // failure may echo it ("jpegload: load error"), or stop before it does.
    const own = expected.message.replaceAll('user-alone', `user${i}`).split('\n');
    const lines = got.message.split('\n');
    assert.equal(lines[0], own[0], label);
    for (const line of lines) {
      assert.ok(own.includes(line) || /^\w+: load error$/.test(line), `${label} carries only its own text: ${got.message}`);
    }
    assert.equal(got.code, expected.code, label);
    for (const warning of got.warnings) {
      assert.ok(expected.warnings.includes(warning), `${label} hears only its own warnings: ${warning}`);
    }
  }
  assert.ok(failures > JOBS / 3, `${failures} of the jobs fail`);
});
