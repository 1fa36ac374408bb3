'use strict';

// Isolated decoding: jobs over risky formats run in decoder processes with
// caps on memory and processor time. Whatever the input does there, the job
// gets its own Error in time and this process and its other jobs go on.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const api = require('../lib');
const native = require('../lib/native');
const isolate = require('../lib/isolate');
const { corpus, tempDir } = require('./native');
const hostile = require('./hostile');

const MAGICK = ['VipsForeignLoadMagick', 'VipsForeignLoadMagick7'];
const FITS = ['VipsForeignLoadFits'];
const sanitized = Boolean(process.env.VOREL_ADDON);

// Runs `body` with isolation settings `changes`, then restores them.
async function withIsolation(changes, body) {
  const before = api.isolation();
  api.isolation(changes);
  try {
    return await body();
  } finally {
    api.isolation(before);
  }
}

// Good jobs in and out of process, run while a hostile one fails.
function goodJobs() {
  return [
    api.transform(corpus('png/pngsuite/basn2c08.png'), { resize: { width: 8 }, format: 'png' }),
    api.transform(corpus('pdf/letter-1-page.pdf'), { resize: { width: 16 }, format: 'png' }),
    api.metadata(corpus('svg/plot-px.svg')),
  ];
}

test('hostile inputs fail their own job within the time limit, with the host and other jobs unharmed', { timeout: 60000 }, async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const write = (name, bytes) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, bytes);
    return file;
  };
  const fits = write('corrupt.fits', hostile.corruptFits());
  const pdf = write('paths.pdf', hostile.pdfPaths(500000));
  const pgm = write('declared.pgm', hostile.pgmDeclaring(16383, 16383));
  const bmp = write('runs.bmp', hostile.bmpRuns(4000, 4000));
  const seconds = 1;
  const cases = [
    // Reads out of bounds in libvips's FITS loader: a crash, or garbage the
    // loader notices, or the sanitizer stops it.
    ['a corrupt FITS file', () => api.transform(fits, { format: 'png', timeout: seconds }), null],
    ['a PDF page of half a million segments', () => api.transform(pdf, { format: 'png', timeout: seconds }), ['ERR_TIMEOUT']],
    // Runs out of time, or of memory for its 256 MB of pixels.
    ['a PGM declaring 16383 x 16383 with 100 samples', () => api.stats(pgm), ['ERR_TIMEOUT', 'ERR_DECODER_FAILED']],
    // The sanitizer's shadow memory leaves no room for a memory cap.
    ...sanitized ? [] : [['a BMP expanding to 128 MB', () => api.metadata(bmp), ['ERR_DECODER_FAILED']]],
    ['a decoder that dies on purpose', () => new Promise((resolve, reject) => {
      isolate.runner('_crash')({ input: { file: pgm } }, (error) => (error ? reject(error) : resolve()));
    }), ['ERR_DECODER_FAILED']],
  ];
  // Each test file runs in a process of its own: the loaders stay on.
  api.unblock([...MAGICK, ...FITS]);
  await withIsolation({ memory: 64, time: seconds }, async () => {
    await Promise.all(goodJobs());
    const rss = process.memoryUsage().rss;
    for (const [name, hostileJob, codes] of cases) {
      // Every decoder running (one that failed is replaced): the time taken
      // is the job's own, not a start-up's.
      await Promise.all([...goodJobs(), ...goodJobs()]);
      const started = Date.now();
      const others = goodJobs();
      const error = await hostileJob().then(() => assert.fail(`${name}: succeeded`), (failure) => failure);
      const elapsed = (Date.now() - started) / 1000;
      assert.ok(error instanceof Error && (codes === null || codes.includes(error.code)), `${name}: ${error.code} ${error.message}`);
      assert.doesNotMatch(error.message, /\/in\/\d+\//, `${name}: names the staged file`);
      // The sanitizer build runs everything a few times slower.
      assert.ok(elapsed < seconds + (sanitized ? 2 : 1), `${name}: took ${elapsed} s`);
      await Promise.all(others);
    }
    assert.ok(process.memoryUsage().rss - rss < 64 * 2 ** 20, 'the host grew');
  });
});

test('an isolated job gives what the same job gives in this process', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const inputs = [
    [corpus('pdf/letter-3-pages.pdf'), { read: { page: 1 }, resize: { width: 40 }, format: 'png' }],
    [fs.readFileSync(corpus('svg/plot-px.svg')), { resize: { width: 30 }, format: 'webp' }],
    [corpus('fits/m13.fits'), { format: 'png' }],
    [corpus('pdf/letter-1-page.pdf'), { composite: [{ input: corpus('ppm/rgb-16bit.ppm') }], format: 'png' }],
    // Inputs and results large enough to cross as mapped files.
    [hostile.hugeSvg(3000), { format: 'raw' }],
  ];
  api.unblock(FITS);
  for (const [input, work] of inputs) {
    // Statistics are compared by what does not depend on the order of
    // libvips's threads (positions of ties, the last digits of sums).
    const run = async () => {
      const { channels, entropy } = await api.stats(input);
      return [await api.transform(input, work), await api.metadata(input), channels.map((c) => c.max), entropy];
    };
    const inside = await withIsolation({ isolate: 'none' }, run);
    assert.deepEqual(await run(), inside, typeof input === 'string' ? input : 'svg buffer');
  }
  // A file output is written where it was asked for, the staged names of
  // inputs never show.
  const out = path.join(dir, 'page.png');
  const info = await api.transform(corpus('pdf/letter-1-page.pdf'), { file: out });
  assert.equal(info.format, 'png');
  assert.equal((await api.metadata(out)).width, info.width);
  const missing = path.join(dir, 'none', 'page.png');
  await assert.rejects(api.transform(corpus('pdf/letter-1-page.pdf'), { file: missing }), (error) =>
    error.message.includes(missing) || error.code === 'ERR_UNWRITABLE_OUTPUT');
});

test('the settings choose what is isolated and its caps', async () => {
  const jpeg = corpus('jpeg/baseline-420-testorig.jpg');
  // A 64 MB cap fails a 290 MB enlargement of the JPEG only when it is isolated.
  await withIsolation({ isolate: 'all', memory: 64 }, async () => {
    const big = await api.transform(jpeg, { resize: { width: 12000 }, format: 'raw' }).then(() => null, (error) => error);
    if (!sanitized) {
      assert.equal(big?.code, 'ERR_DECODER_FAILED');
    }
  });
  await withIsolation({ isolate: ['jpeg'] }, async () => {
    const { info } = await api.transform(jpeg, { resize: { width: 8 }, format: 'png' });
    assert.equal(info.width, 8);
  });
  assert.deepEqual(Object.keys(api.isolation()), ['isolate', 'memory', 'time', 'processes']);
  assert.equal(api.isolation().isolate, 'untrusted');
  for (const wrong of [{ isolate: 'some' }, { isolate: [''] }, { memory: 63 }, { time: 0 }, { processes: 1.5 }, { spare: 1 }]) {
    assert.throws(() => api.isolation(wrong), (error) => error instanceof TypeError || error instanceof RangeError, JSON.stringify(wrong));
  }
});

test('a job in this process finds an input to isolate as it opens it, wherever the input is among its inputs', async () => {
  const jpeg = corpus('jpeg/baseline-420-testorig.jpg');
  const png = fs.readFileSync(corpus('png/pngsuite/basn2c08.png'));
  // Each job reads a listed PNG somewhere; a 64 MB cap fails its 290 MB
  // enlargement only when the job was sent to a decoder process.
  const big = { resize: { width: 12000 }, format: 'raw' };
  const cases = [
    ['the main input, a file', () => api.transform(corpus('png/pngsuite/basn2c08.png'), big)],
    ['the main input, a buffer', () => api.transform(png, big)],
    ['a composite layer behind a JPEG', () => api.transform(jpeg, { ...big, composite: [{ input: png }] })],
    ['a joined image', () => api.transform({ join: [jpeg, png] }, big)],
    ['the input of stats()', () => api.stats(hostile.pgmDeclaring(16383, 16383))],
  ];
  await withIsolation({ isolate: ['png', 'ppm'], memory: 64 }, async () => {
    for (const [name, job] of cases) {
      const error = await job().then(() => null, (failure) => failure);
      if (!sanitized) {
        assert.equal(error?.code, 'ERR_DECODER_FAILED', `${name}: ${error?.message}`);
      }
      assert.ok(error === null || error.decodeElsewhere === undefined, `${name}: the send-back shows`);
    }
  });
  // Bytes the caller changes after the call are read as they were at it,
  // whether the job ran here first or not.
  for (const isolate of [['png'], 'none']) {
    const expected = await api.transform(png, { resize: { width: 8 }, format: 'png' });
    const bytes = Buffer.from(png);
    const pending = withIsolation({ isolate }, () => {
      const job = api.transform(bytes, { resize: { width: 8 }, format: 'png' });
      bytes.fill(0);
      return job;
    });
    assert.deepEqual(await pending, expected, JSON.stringify(isolate));
  }
});

test('a confined process opens only what it was given, signals no one else and allocates within its cap', { skip: process.platform !== 'linux' }, (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  fs.mkdirSync(path.join(dir, 'in'));
  fs.mkdirSync(path.join(dir, 'out'));
  fs.writeFileSync(path.join(dir, 'in', 'a'), 'a');
  fs.writeFileSync(path.join(dir, 'secret'), 's');
  const script = `
    const native = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'native'))});
    const fs = require('fs');
    const dir = ${JSON.stringify(dir)};
    const confined = native._confine({ memory: 64, readable: [dir + '/in'], writable: [dir + '/out'] });
    const attempt = (fn) => { try { fn(); return 'ok'; } catch (error) { return error.code || error.name; } };
    console.log(JSON.stringify({
      confined,
      input: attempt(() => fs.readFileSync(dir + '/in/a')),
      write: attempt(() => fs.writeFileSync(dir + '/out/b', 'b')),
      writeInput: attempt(() => fs.writeFileSync(dir + '/in/a', 'x')),
      secret: attempt(() => fs.readFileSync(dir + '/secret')),
      signal: attempt(() => process.kill(process.ppid, 0)),
      allocate: attempt(() => Buffer.alloc(256 * 2 ** 20)),
    }));`;
  const result = JSON.parse(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' }));
  if (!result.confined.files) {
    t.skip('the kernel has no Landlock');
    return;
  }
  assert.deepEqual({ ...result, confined: undefined }, {
    confined: undefined,
    input: 'ok',
    write: 'ok',
    writeInput: 'EACCES',
    secret: 'EACCES',
    signal: 'EPERM',
    allocate: result.confined.memory ? 'RangeError' : 'ok',
  });
});

test('decoder processes leave a preloaded jemalloc out, and the host keeps it', { skip: process.platform !== 'linux' }, (t) => {
  // Its kept address space counts against a decoder's memory cap: under it,
  // a few hundred JPEG XL jobs failed for memory they were not using.
  const jemalloc = '/usr/lib/x86_64-linux-gnu/libjemalloc.so.2';
  if (sanitized || !fs.existsSync(jemalloc)) {
    t.skip('no jemalloc, or a sanitizer build');
    return;
  }
  const script = `
    const fs = require('fs');
    const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
    vorel.isolation({ isolate: 'all' });
    const mapsJemalloc = (pid) => fs.readFileSync('/proc/' + pid + '/maps', 'latin1').includes('libjemalloc');
    // Other processes of the machine come and go while /proc is read.
    const parentOf = (pid) => {
      try {
        return fs.readFileSync('/proc/' + pid + '/stat', 'latin1').split(') ')[1].split(' ')[1];
      } catch {
        return null;
      }
    };
    vorel.metadata(${JSON.stringify(corpus('jxl/sunset-logo-10bit-alpha.jxl'))}).then((metadata) => {
      const decoders = fs.readdirSync('/proc').filter((pid) => /^[0-9]+$/.test(pid) && parentOf(pid) === String(process.pid));
      console.log(JSON.stringify({ format: metadata.format, host: mapsJemalloc('self'), decoders: decoders.map(mapsJemalloc) }));
      process.exit(0);
    });`;
  const output = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', env: { ...process.env, LD_PRELOAD: jemalloc } });
  assert.deepEqual(JSON.parse(output), { format: 'jxl', host: true, decoders: [false] });
});

test('a mapped file is a private copy of a regular file, and nothing else is mapped', (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const file = path.join(dir, 'bytes');
  fs.writeFileSync(file, 'mapped');
  const bytes = native._mapFile(file);
  assert.equal(bytes.toString(), 'mapped');
  bytes[0] = 0x4d;
  assert.equal(fs.readFileSync(file, 'utf8'), 'mapped');
  fs.writeFileSync(path.join(dir, 'empty'), '');
  assert.equal(native._mapFile(path.join(dir, 'empty')).length, 0);
  fs.symlinkSync(file, path.join(dir, 'link'));
  execFileSync('mkfifo', [path.join(dir, 'fifo')]);
  for (const name of ['link', 'fifo', 'missing', '.']) {
    assert.throws(() => native._mapFile(path.join(dir, name)), /Cannot (open|map)/, name);
  }
});

test('an aborted isolated job ends long before its time limit, even inside a call that never looks at its signal', async (t) => {
  const { dir, remove } = tempDir();
  t.after(remove);
  const pdf = path.join(dir, 'paths.pdf');
  fs.writeFileSync(pdf, hostile.pdfPaths(500000));
  const controller = new AbortController();
  const job = api.transform(pdf, { format: 'png', timeout: 60 }, { signal: controller.signal });
  const started = Date.now();
  setTimeout(() => controller.abort(), 300);
  await assert.rejects(job, { code: 'ABORT_ERR' });
  assert.ok(Date.now() - started < 10000);
  const { info } = await api.transform(corpus('pdf/letter-1-page.pdf'), { resize: { width: 10 }, format: 'png' });
  assert.equal(info.width, 10);
});
