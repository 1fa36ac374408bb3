'use strict';

// What a stranger's upload, options or misuse of the API must not achieve:
// read memory or files it was not given, write where it was not told, make
// outputs past the limits, or get a misleading error. One table of hostile
// cases per kind, built at test time, through the public API and the CLI.

const { describe, test, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');
const { corpus, tempDir } = require('./native');

const CLI = path.join(__dirname, '..', 'bin', 'vorel');

// Runs the CLI; returns { status, stdout, stderr }.
function cli(args, options = {}) {
  const result = spawnSync(process.execPath, [CLI, ...args], { encoding: 'utf8', ...options });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

afterEach(() => {
  assert.deepEqual(vorel.counters(), { queue: 0, process: 0 });
});

describe('loaders off by default', () => {
  // A 2x2 MIFF, which only the ImageMagick loader reads.
  const miff = Buffer.concat([
    Buffer.from('id=ImageMagick\nclass=DirectClass colorspace=sRGB columns=2 rows=2 depth=8\n\f\n:\x1a'),
    Buffer.alloc(12, 200),
  ]);
  const files = (dir) => {
    fs.writeFileSync(path.join(dir, 'x.miff'), miff);
    return [
      ['an ImageMagick MIFF', miff, path.join(dir, 'x.miff'), 'VipsForeignLoadMagick7'],
      ['a FITS file', corpus('fits/m13.fits'), corpus('fits/m13.fits'), 'VipsForeignLoadFits'],
    ];
  };

  test('are refused as unsupported until enabled, and the table says so', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const table = vorel.loaders();
    for (const row of table) {
      assert.equal(row.enabled, row.default, row.loader);
      assert.ok(row.reads && row.why, row.loader);
    }
    for (const [label, input, file, loader] of files(dir)) {
      if (!table.some((row) => row.loader === loader)) {
        continue;
      }
      await assert.rejects(vorel.metadata(input), /unsupported image format/, label);
      await assert.rejects(vorel.transform(input, { format: 'png' }), /unsupported image format/, label);
      const shown = cli(['info', file]);
      assert.equal(shown.status, 1, label);
      assert.match(shown.stderr, /unsupported image format/, label);
      assert.equal(cli(['info', '--all-loaders', file]).status, 0, `${label}, with --all-loaders`);
    }
    vorel.enableLoaders();
    try {
      assert.ok(vorel.loaders().every((row) => row.enabled));
      // A worker thread loading vorel now keeps the process's choice.
      const { Worker } = require('node:worker_threads');
      const worker = new Worker(`
        const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
        require('node:worker_threads').parentPort.postMessage(vorel.loaders().every((row) => row.enabled));
      `, { eval: true });
      assert.equal(await new Promise((resolve) => worker.once('message', resolve)), true);
      await worker.terminate();
      for (const [label, input, , loader] of files(dir)) {
        if (!table.some((row) => row.loader === loader)) {
          continue;
        }
        assert.ok((await vorel.metadata(input)).width > 0, label);
      }
    } finally {
      vorel.block(table.filter((row) => !row.default).map((row) => row.loader));
    }
    assert.deepEqual(vorel.loaders(), table);
  });
});

describe('input bytes the caller takes back', () => {
  // Whatever the caller does to its ArrayBuffer once the call has returned,
  // the job reads the bytes it was given: here they are overwritten, shrunk,
  // moved or handed away, and garbage collected.
  const v8 = require('node:v8');
  v8.setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  v8.setFlagsFromString('--no-expose-gc');

  // Over 256 KB: such copies go through the pool of reused blocks.
  const width = 320;
  const height = 280;
  const pattern = (ab) => {
    const bytes = new Uint8Array(ab, 0, width * height * 3);
    bytes.forEach((_, index) => {
      bytes[index] = (index * 7) % 251;
    });
    return ab;
  };
  const raw = (ab) => ({ raw: { data: new Uint8Array(ab, 0, width * height * 3), width, height, channels: 3 } });
  const misuses = [
    ['resized to nothing', (ab) => ab.resize(0), true],
    ['transferred to 16 bytes', (ab) => new Uint8Array(ab.transfer(16)).fill(0)],
    ['transferred at the same length, then overwritten', (ab) => new Uint8Array(ab.transfer()).fill(255)],
    ['transferred by structuredClone and collected', (ab) => structuredClone(ab, { transfer: [ab] })],
  ];

  test('raw pixels and encoded uploads keep the bytes given', async () => {
    const expected = await vorel.transform(raw(pattern(new ArrayBuffer(width * height * 3))), { format: 'raw' });
    const png = await vorel.transform(raw(pattern(new ArrayBuffer(width * height * 3))), { format: 'png' });
    for (const [label, misuse, resizable] of misuses) {
      const jobs = [];
      for (let i = 0; i < 8; i++) {
        const size = width * height * 3;
        const rawBytes = pattern(resizable ? new ArrayBuffer(size, { maxByteLength: size }) : new ArrayBuffer(size));
        const upload = new ArrayBuffer(png.data.length, resizable ? { maxByteLength: png.data.length } : undefined);
        new Uint8Array(upload).set(png.data);
        jobs.push(vorel.transform(raw(rawBytes), { format: 'raw' }), vorel.transform(new Uint8Array(upload), { format: 'raw' }));
        misuse(rawBytes);
        misuse(upload);
      }
      gc();
      for (const result of await Promise.all(jobs)) {
        assert.deepEqual(result.info, expected.info, label);
        assert.ok(result.data.equals(expected.data), label);
      }
    }
  });
});

describe('options inherited from a polluted prototype', () => {
  // Another package in the process has added properties to the prototypes:
  // none of them may become an option, an input or an output.
  test('are never read, by the JavaScript layer or the native one', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const redirected = path.join(dir, 'redirected.png');
    const other = path.join(dir, 'other.png');
    fs.writeFileSync(other, (await vorel.transform({ create: { width: 5, height: 5, channels: 3 } }, { format: 'png' })).data);
    const upload = (await vorel.transform({ create: { width: 4, height: 3, channels: 3 } }, { format: 'png' })).data;
    const polluted = {
      file: redirected, buffer: fs.readFileSync(other), raw: 1, join: [other], text: 'x', textValue: 'x',
      createChannels: 3, fileOut: redirected, formatOut: 'jpeg', background: '#ff0000', angle: 90,
      rotationAngle: 45, blurSigma: 100, limitInputPixels: 1, unlimited: true, read: { page: 3 },
    };
    const cases = [
      ['a Buffer upload', () => vorel.transform(upload, { format: 'png' }), (r) => assert.equal(r.info.width, 4)],
      ['metadata of a Buffer', () => vorel.metadata(upload), (r) => assert.deepEqual([r.width, r.height], [4, 3])],
      ['stats of a Buffer', () => vorel.stats(upload), (r) => assert.equal(r.channels.length, 3)],
      ['a trim with defaults', () => vorel.transform(upload, { trim: true, rotate: 0, format: 'raw' }), (r) => assert.equal(r.info.width, 4)],
      ['an input object', () => vorel.transform({ buffer: upload }, { format: 'png' }), (r) => assert.equal(r.info.format, 'png')],
    ];
    Object.assign(Object.prototype, polluted);
    Array.prototype[0] = 1000;
    try {
      for (const [label, run, check] of cases) {
        check(await run());
        assert.ok(!fs.existsSync(redirected), label);
      }
      // A hole in an array reads as undefined, never as Array.prototype[0].
      await assert.rejects(vorel.transform(upload, { linear: { a: [, 2], b: [0, 0] } }), {
        name: 'TypeError', message: /linear\.a\[0\]/,
      });
    } finally {
      for (const key of Object.keys(polluted)) {
        delete Object.prototype[key];
      }
      delete Array.prototype[0];
    }
  });
});

describe('SVG references to other files', () => {
  // A directory of uploads: one user's SVG refers to another user's image
  // and text file, and to a style sheet, by relative and absolute names.
  async function uploads(dir) {
    const red = await vorel.transform({ create: { width: 8, height: 8, channels: 3, background: '#ff0000' } }, { format: 'png' });
    fs.mkdirSync(path.join(dir, 'alice'));
    fs.writeFileSync(path.join(dir, 'alice', 'private.png'), red.data);
    fs.writeFileSync(path.join(dir, 'style.css'), 'rect { fill: #00ff00; }');
    fs.writeFileSync(path.join(dir, 'config.txt'), 'password=hunter2');
    const svg = (body, extra = '') => `<svg xmlns="http://www.w3.org/2000/svg" ${extra} width="64" height="16">${body}</svg>`;
    const cases = [
      ['an <image> of a neighbour', svg('<image href="alice/private.png" width="8" height="8"/>')],
      ['an <image> by absolute file URL', svg(`<image href="file://${dir}/alice/private.png" width="8" height="8"/>`)],
      ['a CSS @import', svg('<style>@import url("style.css");</style><rect width="8" height="8"/>')],
      [
        'an XInclude of a text file',
        svg('<text y="14" font-size="14" fill="#fff"><xi:include href="config.txt" parse="text"/></text>', 'xmlns:xi="http://www.w3.org/2001/XInclude"'),
      ],
    ];
    return cases.map(([label, text], index) => {
      const file = path.join(dir, `upload-${index}.svg`);
      fs.writeFileSync(file, text);
      return [label, file];
    });
  }
  // Whether any colour was drawn: what each SVG draws itself is black or
  // transparent, and every file it refers to brings colour.
  const drawn = async (input, read) =>
    (await vorel.stats(input, read)).channels.slice(0, 3).some((channel) => channel.max > 0);

  test('are not followed unless read.svgReferences is set', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    for (const [label, file] of await uploads(dir)) {
      assert.equal(await drawn(file), false, label);
      assert.equal(await drawn(fs.readFileSync(file)), false, `${label}, as a Buffer`);
      const out = path.join(dir, `${path.basename(file)}.png`);
      assert.equal(cli(['convert', file, '-o', out]).status, 0, label);
      assert.equal(await drawn(out), false, `${label}, through the CLI`);
      assert.equal(await drawn(file, { svgReferences: true }), true, `${label}, opted in`);
    }
  });
});

describe('file names that look like more', () => {
  test('the name given is the file read or written, exactly', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const png = async (width) => (await vorel.transform({ create: { width, height: 2, channels: 3 } }, { format: 'png' })).data;
    fs.writeFileSync(path.join(dir, 'scan.png'), await png(3));
    fs.writeFileSync(path.join(dir, 'scan.png[1]'), await png(5));
    fs.writeFileSync(path.join(dir, 'x.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
    const read = [
      ['a name ending in [1]', 'scan.png[1]', { width: 5 }],
      ['a name ending in [] that is not there', 'scan.png[]', { code: 'ERR_INPUT_NOT_FOUND' }],
      ['load options that are not there', 'x.svg[unlimited]', { code: 'ERR_INPUT_NOT_FOUND' }],
    ];
    for (const [label, name, expected] of read) {
      const file = path.join(dir, name);
      if (expected.width) {
        assert.equal((await vorel.metadata(file)).width, expected.width, label);
        assert.equal((await vorel.transform(file, { format: 'png' })).info.width, expected.width, label);
        assert.equal(JSON.parse(cli(['info', file]).stdout).width, expected.width, `${label}, through the CLI`);
      } else {
        await assert.rejects(vorel.metadata(file), expected, label);
        assert.equal(cli(['info', file]).status, 1, `${label}, through the CLI`);
      }
    }
    // Written by the name given, with no options taken from it (a suffix
    // that names no format needs the format named).
    const out = path.join(dir, 'out.png[compression=0]');
    await vorel.transform(path.join(dir, 'scan.png'), { file: out, format: 'png' });
    assert.equal((await vorel.metadata(out)).width, 3);
    assert.ok(!fs.existsSync(path.join(dir, 'out.png')));
  });

  test('a NUL in any name or string is a TypeError naming the option', async () => {
    const canvas = { create: { width: 4, height: 4, channels: 3 } };
    const cases = [
      ['an input path', () => vorel.metadata('a.jpg\0.png'), /input/],
      ['an input file', () => vorel.stats({ file: 'a.jpg\0.png' }), /input\.file/],
      ['an output file', () => vorel.transform(canvas, { file: 'out.png\0.jpg' }), /file/],
      ['a text', () => vorel.transform({ text: { text: 'visible\0hidden' } }, { format: 'png' }), /input\.text\.text/],
      ['a font file', () => vorel.transform({ text: { text: 'x', fontfile: 'a.ttf\0' } }, { format: 'png' }), /fontfile/],
      ['an EXIF value', () => vorel.transform(canvas, { exif: { IFD0: { Copyright: 'a\0b' } }, format: 'jpeg' }), /exif\.IFD0\.Copyright/],
      ['an EXIF tag name', () => vorel.transform(canvas, { exif: { IFD0: { 'Copy\0right': 'a' } }, format: 'jpeg' }), /exif\.IFD0/],
    ];
    for (const [label, run, name] of cases) {
      await assert.rejects(run(), (error) => {
        assert.equal(error.name, 'TypeError', label);
        assert.match(error.message, name, label);
        assert.match(error.message, /NUL/, label);
        return true;
      }, label);
    }
  });
});

describe('outputs that would destroy data', () => {
  const png = async (width, colour = '#336699') =>
    (await vorel.transform({ create: { width, height: 4, channels: 3, background: colour } }, { format: 'png' })).data;
  const leftovers = (dir) => fs.readdirSync(dir).filter((name) => name.startsWith('.vorel-'));

  test('an output that is an input, or no regular file, is refused before anything is written', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const input = path.join(dir, 'in.png');
    const bytes = await png(6);
    fs.writeFileSync(input, bytes);
    fs.linkSync(input, path.join(dir, 'hard.png'));
    fs.symlinkSync(input, path.join(dir, 'soft.png'));
    execFileSync('mkfifo', [path.join(dir, 'fifo.png')]);
    const cases = [
      ['the input itself', input, { code: 'ERR_INVALID_OPTION', message: /not to be the input file/ }],
      ['the input by another spelling', path.join(dir, '.', 'in.png'), { code: 'ERR_INVALID_OPTION' }],
      ['a hard link to the input', path.join(dir, 'hard.png'), { code: 'ERR_INVALID_OPTION' }],
      ['a symbolic link to the input', path.join(dir, 'soft.png'), { code: 'ERR_INVALID_OPTION' }],
      ['a FIFO', path.join(dir, 'fifo.png'), { code: 'ERR_UNWRITABLE_OUTPUT', message: /not a regular file/ }],
      ['a device', '/dev/null', { code: 'ERR_UNWRITABLE_OUTPUT', message: /not a regular file/ }],
    ];
    for (const [label, file, expected] of cases) {
      await assert.rejects(vorel.transform(input, { resize: { width: 3 }, file, format: 'png' }), expected, label);
      // Also as a joined or composited input.
      await assert.rejects(vorel.transform({ join: [input, input] }, { file, format: 'png' }), expected, `${label}, joined`);
      assert.ok(fs.readFileSync(input).equals(bytes), label);
    }
    assert.deepEqual(leftovers(dir), []);
  });

  test('a failed job leaves the old output whole and no temporary file', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const out = path.join(dir, 'out.jpg');
    const old = await png(5);
    fs.writeFileSync(out, old);
    const failing = [
      ['over the JPEG size limit', { create: { width: 70000, height: 2, channels: 3 } }, { format: 'jpeg' }],
      ['past its time limit', { create: { width: 3000, height: 3000, channels: 3, noise: { type: 'gaussian' } } }, { blur: 200, timeout: 1 }],
    ];
    for (const [label, input, work] of failing) {
      await assert.rejects(vorel.transform(input, { ...work, file: out }), (error) => {
        assert.doesNotMatch(error.message, /\.vorel-/, label);
        return true;
      }, label);
      assert.ok(fs.readFileSync(out).equals(old), label);
      assert.deepEqual(leftovers(dir), [], label);
    }
    // Jobs racing to one output leave one of their outputs, whole.
    const widths = [7, 8, 9, 10, 11, 12];
    await Promise.all(widths.map(async (width) => vorel.transform(await png(width), { file: out })));
    assert.ok(widths.includes((await vorel.metadata(out)).width));
    assert.equal((await vorel.stats(out)).channels[0].mean, 0x33);
    assert.deepEqual(leftovers(dir), []);
    await assert.rejects(vorel.transform(old, { format: 'raw', file: path.join(dir, 'x.zip') }), { name: 'TypeError', message: /format "raw"/ });
  });

  test('the CLI refuses colliding outputs and cleans up when interrupted', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    for (const sub of ['a', 'b', 'out']) {
      fs.mkdirSync(path.join(dir, sub));
    }
    const bytes = await png(6);
    for (const file of ['a/x.png', 'b/x.png', 'y.png', 'existing.png']) {
      fs.writeFileSync(path.join(dir, file), bytes);
    }
    const usage = [
      ['inputs written over themselves', ['convert', 'y.png', 'existing.png', '-o', '.'], /would overwrite the input/],
      ['an input written over itself', ['convert', 'y.png', '-o', 'y.png'], /would overwrite the input/],
      ['two inputs of one base name', ['convert', 'a/x.png', 'b/x.png', '-o', 'out'], /would both be written/],
      ['several inputs to an existing file', ['convert', 'a/x.png', 'y.png', '-o', 'existing.png'], /must be a directory/],
    ];
    for (const [label, args, message] of usage) {
      const result = cli(args, { cwd: dir });
      assert.equal(result.status, 2, label);
      assert.match(result.stderr, message, label);
      assert.doesNotMatch(result.stderr, /\n\s+at /, `${label}: no stack trace`);
    }
    for (const file of ['a/x.png', 'b/x.png', 'y.png', 'existing.png']) {
      assert.ok(fs.readFileSync(path.join(dir, file)).equals(bytes), file);
    }
    assert.deepEqual(fs.readdirSync(path.join(dir, 'out')), []);

    // A slow conversion interrupted once it has started writing its output.
    const big = path.join(dir, 'big.png');
    await vorel.transform({ create: { width: 1200, height: 1200, channels: 3, noise: { type: 'gaussian' } } }, { file: big });
    const { spawn } = require('node:child_process');
    const child = spawn(process.execPath, [CLI, 'convert', big, '--blur', '300', '-o', path.join(dir, 'out', 'big.png')]);
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const started = () => leftovers(path.join(dir, 'out')).some((name) => fs.statSync(path.join(dir, 'out', name)).size > 0);
    while (!started()) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    child.kill('SIGINT');
    assert.deepEqual(await exited, { code: null, signal: 'SIGINT' });
    assert.deepEqual(fs.readdirSync(path.join(dir, 'out')), []);
  });
});

describe('outputs past the limit', () => {
  const small = { create: { width: 8, height: 8, channels: 3 } };
  const square = (side) => ({ create: { width: side, height: side, channels: 3 } });
  // Each would allocate gigabytes or run for minutes; each is refused when
  // the pipeline is built, naming the option.
  const bombs = [
    ['a join of limit-sized canvases', { join: Array(10000).fill(square(16383)) }, {}, /^join would make/],
    ['an extend to 200000x200000', small, { extend: { right: 200000, bottom: 200000 } }, /^extend would make an image of 200008x200008/],
    ['an affine scale of a million', small, { affine: { matrix: [1e6, 0, 0, 1e6] } }, /^affine would make/],
    ['an upscale to 100000x100000', small, { resize: { width: 100000, height: 100000, fit: 'ignore_aspect' } }, /^resize would make/],
    ['an embed into 100000x100000', small, { resize: { width: 100000, height: 100000, fit: 'embed' } }, /^resize would make/],
    ['a rotation of a limit-sized image', square(16383), { rotate: 45 }, /^rotate would make/],
    ['a median window of 1000', small, { median: 1000 }, /^median needs a window of 1000 pixels, larger than the 8 a 8x8 image can use/],
    ['a dilate of 1000', small, { dilate: 1000 }, /^dilate needs a window of 2001/],
    ['an erode of 1000', small, { erode: 1000 }, /^erode needs a window of 2001/],
    ['a blur of 1000', square(100), { blur: 1000 }, /^blur needs a window/],
    [
      'a 1001x1001 convolve',
      square(100),
      { convolve: { width: 1001, height: 1001, kernel: new Array(1001 * 1001).fill(1) } },
      /^convolve needs a window of 1001 pixels, larger than the 199 a 100x100 image can use/,
    ],
    ['a CLAHE window wider than the image', small, { clahe: { width: 100000, height: 3 } }, /^clahe needs a window/],
  ];

  test('are refused with ERR_OUTPUT_LIMIT naming the option', async (t) => {
    // The memory budget would refuse the largest of them first.
    const { memory } = vorel.limits();
    t.after(() => vorel.limits({ memory }));
    vorel.limits({ memory: 1e9 });
    for (const [label, input, work, message] of bombs) {
      await assert.rejects(vorel.transform(input, { ...work, format: 'png' }), { code: 'ERR_OUTPUT_LIMIT', message }, label);
    }
  });

  test('the limit follows the input limit, can be set or lifted, and small work passes', async () => {
    const tall = { extend: { bottom: 92 } };
    await assert.rejects(vorel.transform(small, { ...tall, limitOutputPixels: 799, format: 'raw' }), { code: 'ERR_OUTPUT_LIMIT' });
    assert.equal((await vorel.transform(small, { ...tall, limitOutputPixels: 800, format: 'raw' })).info.height, 100);
    await assert.rejects(vorel.transform(small, { ...tall, read: { limitInputPixels: 799 }, format: 'raw' }), { code: 'ERR_OUTPUT_LIMIT' });
    for (const lifted of [{ read: { limitInputPixels: false } }, { read: { limitInputPixels: 64 }, limitOutputPixels: false }]) {
      assert.equal((await vorel.transform(small, { ...tall, ...lifted, format: 'raw' })).info.height, 100, JSON.stringify(lifted));
    }
    // Lifted, a side beyond what libvips allows still names the option.
    await assert.rejects(vorel.transform(small, { extend: { left: 60000000, right: 60000000 }, limitOutputPixels: false, format: 'raw' }), {
      code: 'ERR_OUTPUT_LIMIT', message: /^extend would make an image of 120000008x8 pixels, beyond the largest side libvips allows/,
    });
    // Windows a tiny image can use, and filters of any size on larger ones.
    for (const work of [{ blur: 1 }, { median: 2 }, { dilate: 2 }, { convolve: { width: 3, height: 3, kernel: new Array(9).fill(1) } }]) {
      assert.equal((await vorel.transform(square(2), { ...work, format: 'raw' })).info.width, 2, JSON.stringify(work));
    }
    assert.equal((await vorel.transform(square(100), { median: 100, dilate: 99, format: 'raw' })).info.width, 100);
    await assert.rejects(vorel.transform(small, { limitOutputPixels: 0 }), { name: 'RangeError', message: /limitOutputPixels/ });
  });

  test('through the CLI', async (t) => {
    const { dir, remove } = tempDir();
    t.after(remove);
    const input = path.join(dir, 'small.png');
    await vorel.transform(small, { file: input });
    const result = cli(['convert', input, '--width', '100000', '--height', '100000', '--fit', 'ignore_aspect', '-o', path.join(dir, 'big.png')]);
    assert.equal(result.status, 1);
    assert.match(result.stderr, /resize would make an image of 100000x100000 pixels/);
    assert.deepEqual(fs.readdirSync(dir), ['small.png']);
  });
});

describe('errors that tell the truth', () => {
  // Run in a child process whose stderr must stay empty: nothing of vorel's
  // or of its libraries may print there.
  const script = `
    const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
    const cases = [
      ['a canvas wider than libvips allows', () => vorel.transform({ create: { width: 2 ** 31 - 1, height: 1, channels: 3 } }, { format: 'png' })],
      ['an extract wider than libvips allows', () => vorel.transform({ create: { width: 8, height: 8, channels: 3 } }, { extract: { left: 0, top: 0, width: 2 ** 31 - 1, height: 1 }, format: 'png' })],
      ['text at a million dpi', () => vorel.transform({ text: { text: 'hello', dpi: 1000000 } }, { format: 'png' })],
      ['text at a million dpi, unlimited', () => vorel.transform({ text: { text: 'hello', dpi: 1000000 } }, { read: { limitInputPixels: false }, format: 'png' })],
      ['/proc/self/mem', () => vorel.metadata('/proc/self/mem')],
      ['an SVG a billion pixels wide', () => vorel.metadata(Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="1000000000" height="10"/>'))],
    ];
    (async () => {
      const out = [];
      for (const [label, run] of cases) {
        out.push(await run().then(() => [label, 'resolved'], (error) => [label, error.name, error.code ?? null, error.message]));
      }
      process.stdout.write(JSON.stringify(out));
    })();
  `;

  test('out-of-range sizes, unrenderable text and unreadable files name their cause, and print nothing', () => {
    const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
    assert.equal(result.stderr, '');
    const outcomes = Object.fromEntries(JSON.parse(result.stdout).map(([label, ...rest]) => [label, rest]));
    assert.deepEqual(outcomes['a canvas wider than libvips allows'].slice(0, 2), ['RangeError', 'ERR_INVALID_OPTION']);
    assert.match(outcomes['a canvas wider than libvips allows'][2], /^Expected input\.create\.width to be an integer between 1 and \d+/);
    assert.match(outcomes['an extract wider than libvips allows'][2], /^Expected extract\.width to be an integer between/);
    // Measured at 72 dpi before it is drawn; drawn without a limit, the
    // renderer's failure is explained.
    assert.deepEqual(outcomes['text at a million dpi'].slice(1, 2), ['ERR_INPUT_LIMIT']);
    assert.match(outcomes['text at a million dpi'][2], /^Text at 1000000 dpi would be about \d+x\d+ pixels, over the input pixel limit$/);
    assert.match(outcomes['text at a million dpi, unlimited'][2], /^Text cannot be rendered at 1000000 dpi \(.+\)/);
    assert.deepEqual(outcomes['/proc/self/mem'].slice(1, 2), ['ERR_UNSUPPORTED_INPUT']);
    assert.match(outcomes['/proc/self/mem'][2], /^Input file cannot be read \(.+\): \/proc\/self\/mem$/);
    assert.deepEqual(outcomes['an SVG a billion pixels wide'].slice(1), [
      'ERR_INPUT_LIMIT', 'Input SVG is 1000000000 pixels wide, beyond the largest side libvips renders',
    ]);
  });

  test("worker.terminate() cancels the worker's queued jobs", { timeout: 120000 }, async (t) => {
    const { Worker } = require('node:worker_threads');
    const { dir, remove } = tempDir();
    t.after(remove);
    const count = 80;
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      const path = require('node:path');
      const vorel = require(${JSON.stringify(path.join(__dirname, '..', 'lib'))});
      const input = { create: { width: 1500, height: 1500, channels: 3, noise: { type: 'gaussian' } } };
      for (let i = 0; i < ${count}; i++) {
        vorel.transform(input, { blur: 4, file: path.join(${JSON.stringify(dir)}, 'out-' + i + '.png') }).catch(() => {});
      }
      // Once jobs run and the queue has stopped growing (what the memory
      // budget holds back waits in the worker, and ends with it).
      let last = -1;
      const poll = setInterval(() => {
        const { queue, process } = vorel.counters();
        if (process > 0 && queue + process === last) {
          clearInterval(poll);
          parentPort.postMessage(queue + process);
        }
        last = queue + process;
      }, 100);
    `, { eval: true });
    const queued = await new Promise((resolve) => worker.once('message', resolve));
    await worker.terminate();
    // The jobs that were running finish; the rest end at once. Bounded, so
    // that a fault shows as a failure rather than a hang.
    for (let wait = 0; vorel.counters().queue > 0 || vorel.counters().process > 0; wait++) {
      assert.ok(wait < 3000, `jobs still counted a minute after terminate(): ${JSON.stringify(vorel.counters())}`);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    // A job that ran wrote its temporary file; a cancelled one left it empty.
    const written = fs.readdirSync(dir).filter((name) => fs.statSync(path.join(dir, name)).size > 0);
    assert.ok(queued >= 16, `only ${queued} jobs were queued`);
    assert.ok(written.length < queued / 2, `${written.length} of ${queued} queued jobs ran after terminate()`);
  });
});
