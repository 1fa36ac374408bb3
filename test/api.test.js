'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib');

const { corpus } = require('./corpus');
const jpeg = corpus('jpeg/orientation/Landscape_6.jpg');
const red = { create: { width: 8, height: 6, channels: 3, background: '#ff0000' } };

describe('inputs', () => {
  test('every kind of input reaches the pipeline', async () => {
    const buffer = fs.readFileSync(jpeg);
    const cases = [
      [jpeg, 1800, 1200],
      [{ file: jpeg }, 1800, 1200],
      [buffer, 1800, 1200],
      [new Uint8Array(buffer), 1800, 1200],
      [buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.length), 1800, 1200],
      [{ raw: { data: Buffer.alloc(4 * 3 * 3), width: 4, height: 3, channels: 3 } }, 4, 3],
      [{ raw: { data: new Uint16Array(2 * 2), width: 2, height: 2, channels: 1 } }, 2, 2],
      [red, 8, 6],
      [{ create: { width: 5, height: 5, channels: 1, noise: { type: 'gaussian', mean: 100, sigma: 10 } } }, 5, 5],
      [{ join: [red, red, red], across: 3, shim: 2 }, 28, 6],
    ];
    for (const [input, width, height] of cases) {
      const { info } = await vorel.transform(input, { format: 'png' });
      assert.deepEqual([info.width, info.height], [width, height], String(input.constructor.name));
    }
  });

  test('text is rendered, and fitted to a box when both sides are given', async () => {
    const { info } = await vorel.transform({ text: { text: 'vorel', width: 120, height: 40 } }, { format: 'png' });
    assert.ok(info.width <= 120 && info.height <= 40);
    assert.ok(info.textAutofitDpi > 0);
  });

  test('metadata and stats take the same inputs and read options', async () => {
    const upright = await vorel.metadata(jpeg, { autoOrient: true });
    assert.equal(upright.orientation, 6);
    assert.deepEqual(upright.autoOrient, { width: 1800, height: 1200 });
    const buffered = await vorel.metadata(fs.readFileSync(jpeg));
    assert.equal(buffered.size, fs.statSync(jpeg).size);
    const { dominant, channels, isOpaque } = await vorel.stats(red);
    assert.deepEqual(dominant, { r: 248, g: 8, b: 8 });
    assert.equal(channels.length, 3);
    assert.equal(isOpaque, true);
  });

  test('raw pixels carry their sample format through', async () => {
    const data = new Uint16Array([1000, 2000, 30000, 65535]);
    const { data: out, info } = await vorel.transform(
      { raw: { data, width: 2, height: 2, channels: 1 } },
      { format: 'raw', raw: { depth: 'ushort' }, colourspace: 'grey16' },
    );
    assert.equal(info.depth, 'ushort');
    assert.deepEqual([...new Uint16Array(out.buffer.slice(out.byteOffset, out.byteOffset + 8))], [...data]);
  });
});

describe('work', () => {
  test('resize, rotate, crop and extend compose in the pipeline order', async () => {
    const { info } = await vorel.transform(jpeg, {
      read: { autoOrient: true },
      resize: { width: 300, height: 300, fit: 'max' },
      crop: { left: 10, top: 10, width: 100, height: 80 },
      rotate: 90,
      extend: { top: 5, bottom: 5, left: 0, right: 0, background: '#00ff00' },
      format: 'jpeg',
    });
    // 1800x1200 upright -> 300x200 -> rotated 200x300 -> cut 100x80 -> 100x90
    assert.deepEqual([info.width, info.height], [100, 90]);
  });

  test('a turn after the resize turns the resized image; beforeResize turns first and the box is the turned image\'s', async () => {
    const wide = { create: { width: 40, height: 20, channels: 3, background: [0, 0, 255] } };
    for (const [rotate, resize, expected] of [
      [90, { width: 10 }, [5, 10]],
      [-90, { width: 30, height: 10, fit: 'crop' }, [15, 10]],
      [{ angle: 270, beforeResize: true }, { width: 10 }, [10, 20]],
      [{ angle: 90, beforeResize: true }, { width: 30, height: 10, fit: 'crop' }, [30, 10]],
      [180, { width: 10 }, [10, 5]],
    ]) {
      const { info } = await vorel.transform(wide, { rotate, resize, format: 'raw' });
      assert.deepEqual([info.width, info.height], expected, JSON.stringify({ rotate, resize }));
    }
  });

  test('effects and composite layers change the pixels', async () => {
    const { data } = await vorel.transform(red, {
      negate: true,
      composite: [{ input: { create: { width: 2, height: 2, channels: 3, background: [0, 0, 255] } }, gravity: 'northwest' }],
      format: 'raw',
    });
    // Negation follows compositing: blue becomes yellow, red becomes cyan.
    assert.deepEqual([...data.subarray(0, 3)], [255, 255, 0]);
    assert.deepEqual([...data.subarray(3 * 8 * 5, 3 * 8 * 5 + 3)], [0, 255, 255]);
  });

  test('metadata can be written and read back', async () => {
    const { data } = await vorel.transform(red, {
      exif: { IFD0: { Copyright: 'vorel tests' } },
      xmp: '<x:xmpmeta xmlns:x="adobe:ns:meta/"></x:xmpmeta>',
      density: 300,
      format: 'jpeg',
    });
    const info = await vorel.metadata(data);
    assert.equal(info.density, 300);
    assert.ok(info.exif.includes('vorel tests'));
    assert.match(info.xmpAsString, /xmpmeta/);
  });

  test('a named file receives the output and the info comes back alone', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-api-'));
    try {
      const file = path.join(dir, 'out.webp');
      const info = await vorel.transform(red, { file });
      assert.equal(info.format, 'webp');
      assert.equal(info.size, fs.statSync(file).size);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('image errors keep the native messages', async () => {
    await assert.rejects(vorel.transform('/nonexistent.png', {}), { message: 'Input file is missing: /nonexistent.png' });
    await assert.rejects(vorel.metadata(Buffer.from('not an image')), {
      message: 'Input buffer contains unsupported image format',
    });
    await assert.rejects(vorel.transform(red, { resize: { width: 2 }, crop: { left: 5, top: 5, width: 9, height: 9 } }), {
      message: /^extract_area: /,
    });
  });
});

describe('invalid options never reach native code', () => {
  const cases = [
    [{ resize: { widht: 10 } }, TypeError, /Unknown option resize\.widht; expected one of width, height/],
    [{ sharpne: 1 }, TypeError, /Unknown option sharpne/],
    [{ resize: { width: 0 } }, RangeError, /Expected resize\.width to be an integer between 1 and \d+, got 0/],
    [{ resize: { width: '10' } }, TypeError, /Expected resize\.width to be an integer.*, got '10'/],
    [{ resize: { fit: 'cover' } }, TypeError, /Expected resize\.fit to be one of "crop", "embed".*got 'cover'/],
    [{ format: 'jpe' }, TypeError, /Expected format to be one of .*"avif".*got "jpe"/],
    [{ file: 'out.jpe' }, TypeError, /Expected file to end in a suffix that names a format/],
    [{ format: 'avif', heif: { compression: 'hevc' } }, TypeError, /Expected heif\.compression to be "av1" for avif/],
    [{ timeout: 1, timeoutMs: 1000 }, TypeError, /Expected only one of timeout and timeoutMs/],
    [{ jpeg: { quality: 101 } }, RangeError, /Expected jpeg\.quality to be an integer between 1 and 100, got 101/],
    [{ blur: 'soft' }, TypeError, /Expected blur to be a number or an object, got 'soft'/],
    [{ blur: 0.1 }, RangeError, /Expected blur to be a number between 0.3 and 1000, got 0.1/],
    [{ tint: '#12' }, TypeError, /Expected tint to be a colour/],
    [{ recomb: [[1, 0], [0, 1]] }, TypeError, /Expected recomb to be an array of 3 to 4 values/],
    [{ convolve: { width: 3, height: 3, kernel: [1, 2] } }, RangeError, /convolve\.kernel to hold 9 values, got 2/],
    [{ extract: { left: 0, top: 0, width: 5 } }, TypeError, /extract to give left, top, width and height/],
    [{ keep: ['exif', 'gps'] }, TypeError, /Expected keep\[1\] to be one of/],
    [{ read: { failOn: 'sometimes' } }, TypeError, /Expected read\.failOn to be one of/],
    [{ composite: [{ input: red, gravity: 'up' }] }, TypeError, /Expected composite\[0\]\.gravity to be one of/],
    [{ composite: [{ gravity: 'north' }] }, TypeError, /Expected composite\[0\]\.input to be given/],
    [{ timeout: -1 }, RangeError, /Expected timeout/],
    [{ format: 'v' }, TypeError, /format "v" to be written to a file/],
    [null, TypeError, /^Expected work to be an object, got null$/],
  ];

  test('each bad option rejects with an error naming it', async (t) => {
    const pipeline = t.mock.method(vorel.native, 'pipeline', () => {});
    for (const [work, ErrorType, message] of cases) {
      await assert.rejects(vorel.transform(red, work), (error) => {
        assert.ok(error instanceof ErrorType, `${JSON.stringify(work)}: ${error}`);
        assert.match(error.message, message);
        assert.equal(error.code, 'ERR_INVALID_OPTION', error.message);
        return true;
      });
    }
    assert.equal(pipeline.mock.callCount(), 0);
  });

  test('bad inputs are refused the same way', async () => {
    const inputs = [
      [42, /Expected input to be an object, got 42/],
      ['', /Expected input to be a non-empty string/],
      [{ file: 'a.jpg', buffer: Buffer.alloc(1) }, /exactly one of file, buffer, raw, create, text, join, got file and buffer/],
      [{ raw: { data: Buffer.alloc(3), width: 2, height: 2, channels: 3 } }, /Expected input\.raw\.data to hold 12 bytes/],
      [{ create: { width: 4, height: 4, channels: 2 } }, /channels to be 3 or 4 for a solid canvas/],
      [{ text: { text: '' } }, /Expected input\.text\.text to be a non-empty string/],
    ];
    for (const [input, message] of inputs) {
      await assert.rejects(vorel.transform(input, {}), message);
    }
    await assert.rejects(vorel.metadata({ join: [red] }), /only the main input can/);
    await assert.rejects(vorel.stats(red, { density: 'high' }), /Expected read\.density to be a number/);
  });
});

describe('library controls', () => {
  test('check their arguments and report process-wide settings', () => {
    const before = vorel.concurrency();
    assert.equal(vorel.concurrency(2), 2);
    vorel.concurrency(before);
    assert.throws(() => vorel.concurrency('2'), TypeError);
    assert.equal(vorel.cache({ items: 42 }).items.max, 42);
    assert.throws(() => vorel.cache({ memroy: 1 }), /Unknown option cache\.memroy/);
    assert.equal(typeof vorel.simd(), 'boolean');
    assert.throws(() => vorel.block('VipsForeignLoadPng'), TypeError);
    assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
    assert.equal(vorel.versions().libvips, vorel.native.libvipsVersion().semver);
    assert.equal(vorel.formats().jpeg.id, 'jpeg');
  });

  test('block stops a loader until it is unblocked', async () => {
    const loaders = ['VipsForeignLoad'];
    vorel.block(loaders);
    try {
      await assert.rejects(vorel.metadata(corpus('gif/interlaced.gif')), {
        message: 'Input file contains unsupported image format',
      });
    } finally {
      vorel.unblock(loaders);
    }
    assert.equal((await vorel.metadata(corpus('gif/interlaced.gif'))).format, 'gif');
  });

  test('defaults on load: a pool thread per core, libvips threads per core, no operation cache', () => {
    const cores = os.availableParallelism();
    const clean = Object.fromEntries(
      Object.entries(process.env).filter(([name]) => !['UV_THREADPOOL_SIZE', 'VIPS_CONCURRENCY'].includes(name)),
    );
    const load = (env) =>
      JSON.parse(
        execFileSync(
          process.execPath,
          ['-e', `const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
            console.log(JSON.stringify({ pool: process.env.UV_THREADPOOL_SIZE, threads: vorel.concurrency(),
              items: vorel.cache().items.max }));`],
          { env: { ...clean, ...env }, encoding: 'utf8' },
        ),
      );
    const cases = [
      [{}, { pool: String(Math.max(4, cores)), threads: cores, items: 0 }],
      [{ UV_THREADPOOL_SIZE: '2' }, { pool: '2', threads: cores, items: 0 }],
      [{ VIPS_CONCURRENCY: '3' }, { pool: String(Math.max(4, cores)), threads: 3, items: 0 }],
    ];
    for (const [env, expected] of cases) {
      assert.deepEqual(load(env), expected, JSON.stringify(env));
    }
  });

  test('libvips threads per image follow the pipelines in flight until fixed', async () => {
    const cores = os.availableParallelism();
    assert.ok(Number(process.env.UV_THREADPOOL_SIZE) >= cores, 'the pool has a thread per core');
    const many = () => Array.from({ length: 3 * cores }, () => vorel.transform(red, { format: 'png' }));

    assert.equal(vorel.concurrency(0), cores);
    const running = many();
    assert.equal(vorel.concurrency(), 1, 'a pool full of jobs: one thread each');
    await Promise.all(running);
    assert.equal(vorel.concurrency(), cores, 'a lone job gets them all');

    assert.equal(vorel.concurrency(2), 2);
    const fixed = many();
    assert.equal(vorel.concurrency(), 2);
    await Promise.all(fixed);
    assert.equal(vorel.concurrency(), 2);
    assert.equal(vorel.concurrency(0), cores);
  });

  test('a worker thread loading vorel keeps the cache and thread count the process chose', async () => {
    const { Worker } = require('node:worker_threads');
    vorel.cache({ items: 50 });
    vorel.concurrency(3);
    try {
      const script = `
        const { parentPort } = require('node:worker_threads');
        const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
        Promise.all([1, 2, 3].map(() => vorel.transform(${JSON.stringify(red)}, { format: 'png' }))).then(() =>
          parentPort.postMessage({ items: vorel.cache().items.max, threads: vorel.concurrency() }));
      `;
      const reply = await new Promise((resolve, reject) => {
        const worker = new Worker(script, { eval: true });
        worker.once('message', resolve);
        worker.once('error', reject);
      });
      assert.deepEqual(reply, { items: 50, threads: 3 });
      assert.deepEqual([vorel.cache().items.max, vorel.concurrency()], [50, 3]);
    } finally {
      vorel.cache(false);
      vorel.concurrency(0);
    }
  });
});

describe('options only some libvips builds have', () => {
  test('tile.basename names the pyramid inside its zip, or is refused where dzsave lacks it', async () => {
    const work = { format: 'dz', tile: { basename: 'atlas' } };
    if (vorel.native.libvipsOption('dzsave', 'basename') === undefined) {
      await assert.rejects(vorel.transform(red, work), /tile\.basename to be left out: this libvips's dzsave has no "basename"/);
      return;
    }
    for (const basename of ['../atlas', 'a/b', '..', 'a\\b']) {
      await assert.rejects(vorel.transform(red, { format: 'dz', tile: { basename } }), /Expected tile\.basename to be a file name/);
    }
    const { data } = await vorel.transform(red, work);
    const roots = new Set(require('./zip').zipEntries(data).map((name) => name.split('/')[0]));
    assert.deepEqual([...roots].sort(), ['atlas.dzi', 'atlas_files']);
  });

  test('jxl.progressive is refused where jxlsave cannot interlace, instead of being ignored', async () => {
    const work = { format: 'jxl', jxl: { progressive: true } };
    if (vorel.native.libvipsOption('jxlsave', 'interlace') === undefined) {
      await assert.rejects(vorel.transform(red, work), /jxl\.progressive to be left out: this libvips's jxlsave has no "interlace"/);
    } else {
      assert.equal((await vorel.transform(red, work)).info.format, 'jxl');
    }
  });
});
