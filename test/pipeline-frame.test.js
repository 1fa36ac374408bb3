'use strict';

// The pipeline job frame: reading the options, the callback and its
// arguments, queue notifications and counters, the info object and the
// bytes handed over.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const vorel = require('../lib/native');
const { inputDefaults, pipelineDefaults } = require('../lib/defaults');
const { pipeline, metadata, pixels } = require('./native');

const corpusFile = require('./corpus').corpus;
const corpus = (name) => ({ file: corpusFile(name) });
const rgb = {
  createChannels: 3,
  createWidth: 40,
  createHeight: 30,
  createPageHeight: 0,
  createBackground: [200, 100, 50, 255],
};
const idle = { queue: 0, process: 0 };

// A complete options object for calling the native function directly.
function options(extra = {}) {
  const { input, ...rest } = extra;
  return {
    ...pipelineDefaults(),
    formatOut: 'png',
    debuglog: () => {},
    queueListener: () => {},
    ...rest,
    input: { ...inputDefaults(), ...rgb, ...input },
  };
}

// Calls pipeline directly; resolves to what the callback received.
function call(opts, self = vorel) {
  return new Promise((resolve) => {
    vorel.pipeline.call(self, opts, function (...args) {
      resolve({ receiver: this, args, counters: vorel.counters() });
    });
  });
}

describe('reading the options', () => {
  const omit = (name) => {
    const opts = options();
    delete opts[name];
    return opts;
  };
  // Each is thrown by the call itself: no job is queued.
  const cases = [
    ['a missing number', omit('jpegQuality'), TypeError, 'A number was expected'],
    ['a missing string', omit('tileId'), TypeError, 'A string was expected'],
    ['a missing composite list', omit('composite'), Error, 'An array was expected'],
    ['a missing input', omit('input'), TypeError, 'Cannot convert undefined or null to object'],
    ['a number given as a string', options({ width: '10' }), TypeError, 'A number was expected'],
    ['a boolean given as a number', options({ flip: 1 }), TypeError, 'A boolean was expected'],
    ['a wrong input option', options({ input: { limitInputPixels: '1' } }), TypeError, 'A number was expected'],
    [
      'a convolution kernel shorter than width x height',
      options({ convKernel: { width: 3, height: 3, scale: 1, offset: 0, kernel: [1, 1, 1, 1, 1, 1, 1, 1] } }),
      TypeError,
      'A number was expected',
    ],
    ['a queue listener that is not a function', options({ queueListener: 'no' }), TypeError, 'A function was expected'],
  ];
  for (const [name, opts, type, message] of cases) {
    test(`${name} throws at once`, async () => {
      let called = false;
      assert.throws(
        () => vorel.pipeline(opts, () => (called = true)),
        (error) => error instanceof type && error.message === message,
      );
      assert.deepEqual(vorel.counters(), idle);
      await new Promise(setImmediate);
      assert.equal(called, false);
    });
  }

  test('a callback that is not a function throws at once', () => {
    assert.throws(() => vorel.pipeline(options(), 'no'), TypeError);
    assert.deepEqual(vorel.counters(), idle);
  });

  test('a canvas name of none of the five means crop', async () => {
    const input = corpus('jpeg/baseline-420-testorig.jpg');
    const fit = async (canvas) => (await pipeline({ input, width: 60, height: 60, canvas, formatOut: 'raw' })).data;
    const unknown = await fit('cover');
    assert.deepEqual(unknown, await fit('crop'));
    assert.notDeepEqual(unknown, await fit('ignore_aspect'));
    assert.notDeepEqual(unknown, await fit('embed'));
  });

  test('an unknown colourspace means srgb, an unknown pipeline colourspace none', async () => {
    const input = corpus('jpeg/grey-hopper.jpg');
    const unknown = { colourspace: 'no-such-space', colourspacePipeline: 'no-such-pipeline' };
    const { data, info } = await pipeline({ input, ...unknown });
    assert.equal(info.channels, 3);
    const meta = await metadata({ buffer: data });
    assert.deepEqual([meta.space, meta.channels], ['srgb', 3]);
    assert.deepEqual(data, (await pipeline({ input, colourspace: 'srgb' })).data);
  });

  test('withExif takes only the object own properties', async () => {
    const exif = Object.create({ 'exif-ifd0-Copyright': 'Inherited notice' });
    exif['exif-ifd0-Artist'] = 'Own artist';
    const { data } = await pipeline({ input: rgb, formatOut: 'jpeg', keepMetadata: 1, withExif: exif });
    const written = (await metadata({ buffer: data })).exif.toString('latin1');
    assert.ok(written.includes('Own artist'));
    assert.ok(!written.includes('Inherited notice'));
  });
});

describe('the callback', () => {
  test('in memory: null, the bytes and the info; this carries the options', async () => {
    const opts = options();
    const { receiver, args } = await call(opts);
    assert.equal(args.length, 3);
    assert.equal(args[0], null);
    assert.ok(Buffer.isBuffer(args[1]));
    assert.equal(args[2].size, args[1].length);
    assert.equal(receiver.options, opts);
  });

  test('to a file: null and the info', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-frame-'));
    try {
      const { args } = await call(options({ fileOut: path.join(dir, 'out.png') }));
      assert.equal(args.length, 2);
      assert.equal(args[0], null);
      assert.equal(args[1].format, 'png');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('on failure: one Error with its own text only, without trailing white space', async () => {
    // Options read as libvips enumerations default to "", which names no
    // member: their lookup must leave nothing behind for this message.
    const opts = options({ fileOut: '/proc/version/out.png' });
    assert.equal(opts.colourspacePipeline, '');
    const { receiver, args } = await call(opts);
    assert.equal(args.length, 1);
    assert.ok(args[0] instanceof Error);
    assert.match(args[0].message, /^\/proc\/version\/out\.png: unable to open for write\n/);
    assert.doesNotMatch(args[0].message, /\s$/);
    assert.equal(receiver.options, opts);
  });

  test('an exception thrown by the callback is uncaught and the job is still released', () => {
    const script = `
      const vorel = require(${JSON.stringify(require.resolve('../lib/native'))});
      const { inputDefaults, pipelineDefaults } = require(${JSON.stringify(require.resolve('../lib/defaults'))});
      const heard = [];
      process.on('uncaughtException', (error) => {
        setImmediate(() => {
          const report = { message: error.message, calls: heard.length, counters: vorel.counters() };
          console.log(JSON.stringify(report));
        });
      });
      vorel.pipeline({
        ...pipelineDefaults(),
        input: { ...inputDefaults(), ...${JSON.stringify(rgb)} },
        formatOut: 'png',
        debuglog: () => {},
        queueListener: (length) => heard.push(length),
      }, () => { throw new Error('thrown by the callback'); });
    `;
    const report = JSON.parse(execFileSync(process.execPath, ['-e', script], { encoding: 'utf8' }));
    // The completion's queue notification is skipped, not the counting.
    assert.deepEqual(report, { message: 'thrown by the callback', calls: 1, counters: idle });
  });

  test('warnings go to debuglog, not into the result', async () => {
    const warnings = [];
    const input = { ...corpus('tiff/corrupt-ifd-loop.tif'), failOn: 'none' };
    const { info } = await pipeline({ input }, warnings);
    assert.equal(info.format, 'tiff');
    assert.ok(warnings.length > 0);
    assert.ok(warnings.every((warning) => typeof warning === 'string' && warning.includes('IFD looping')));
  });
});

describe('queue notifications and counters', () => {
  test('queueListener hears the queue on entry and on completion', async () => {
    const heard = [];
    const self = { name: 'caller' };
    const opts = options({
      queueListener(length) {
        heard.push({ length, self: this, counters: vorel.counters() });
      },
    });
    const done = call(opts, self);
    assert.equal(heard.length, 1, 'the entry call is synchronous');
    assert.equal(heard[0].self, self);
    const { receiver, counters } = await done;
    // The running job is counted until its callback has returned.
    assert.deepEqual(counters, { queue: 0, process: 1 });
    await new Promise(setImmediate);
    assert.equal(heard.length, 2);
    assert.equal(heard[1].self, receiver);
    assert.equal(heard[1].length, 0);
    assert.deepEqual(heard[1].counters, idle);
  });

  test('jobs waiting for a worker thread are counted in the queue', async () => {
    // Every thread of the pool is held in an open() of a FIFO without a
    // writer, so jobs queued after those opens cannot start.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-queue-'));
    try {
      const fifo = path.join(dir, 'fifo');
      execFileSync('mkfifo', [fifo]);
      const threads = Number(process.env.UV_THREADPOOL_SIZE) || 4;
      const holds = Array.from({ length: threads }, () => fs.promises.open(fifo, 'r'));
      const heard = [];
      const jobs = [];
      try {
        for (let i = 0; i < 3; i++) {
          jobs.push(call(options({ queueListener: (length) => heard.push(length) })));
        }
        assert.deepEqual(heard, [1, 2, 3]);
        assert.deepEqual(vorel.counters(), { queue: 3, process: 0 });
      } finally {
        const writer = fs.openSync(fifo, 'w');
        const handles = await Promise.all(holds);
        fs.closeSync(writer);
        await Promise.all(handles.map((handle) => handle.close()));
      }
      const results = await Promise.all(jobs);
      for (const { args, counters } of results) {
        assert.equal(args[0], null);
        assert.ok(counters.process >= 1);
      }
      await new Promise(setImmediate);
      assert.equal(heard.length, 6);
      assert.equal(heard[5], 0);
      assert.deepEqual(vorel.counters(), idle);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('counters return to zero after many jobs at once, failed ones included', async () => {
    const jobs = [];
    for (let i = 0; i < 24; i++) {
      const formatOut = ['png', 'jpeg', 'raw', 'bogus'][i % 4];
      jobs.push(call(options({ formatOut, width: 10 + i })));
    }
    const results = await Promise.all(jobs);
    assert.equal(results.filter(({ args }) => args.length === 1).length, 6);
    assert.deepEqual(vorel.counters(), idle);
  });
});

describe('the info object', () => {
  const base = ['format', 'width', 'height', 'channels'];
  const tail = ['premultiplied'];
  const cases = [
    ['plain', {}, [...base, ...tail, 'hasAlpha', 'size']],
    ['raw adds the depth', { formatOut: 'raw' }, [...base, 'depth', ...tail, 'hasAlpha', 'size']],
    [
      'a smart crop adds its offset and point of interest',
      { input: corpus('jpeg/baseline-420-testorig.jpg'), width: 50, height: 50, position: 16 },
      [...base, ...tail, 'cropOffsetLeft', 'cropOffsetTop', 'attentionX', 'attentionY', 'hasAlpha', 'size'],
    ],
    ['a crop by gravity adds nothing', { width: 20, height: 20, position: 0 }, [...base, ...tail, 'hasAlpha', 'size']],
    [
      'trimming adds its offsets',
      { trimThreshold: 0 },
      [...base, ...tail, 'trimOffsetLeft', 'trimOffsetTop', 'hasAlpha', 'size'],
    ],
    [
      'text fitted into a box adds its dpi',
      { input: { textValue: 'Vorel', textWidth: 100, textHeight: 40 } },
      [...base, ...tail, 'textAutofitDpi', 'hasAlpha', 'size'],
    ],
    [
      'an animation adds its page height and pages',
      { input: { ...corpus('gif/anim-traffic-light.gif'), pages: -1 }, formatOut: 'gif' },
      [...base, ...tail, 'pageHeight', 'pages', 'hasAlpha', 'size'],
    ],
  ];
  for (const [name, extra, keys] of cases) {
    test(name, async () => {
      const { input, ...rest } = extra;
      const { info } = await pipeline({ input: input ?? rgb, formatOut: 'png', ...rest });
      assert.deepEqual(Object.keys(info), keys);
    });
  }

  test('sizes reported after a post-extract and for an animation', async () => {
    const input = corpus('jpeg/baseline-420-testorig.jpg');
    const extract = (await pipeline({ input, topOffsetPost: 2, leftOffsetPost: 3, widthPost: 7, heightPost: 5 })).info;
    assert.deepEqual([extract.width, extract.height], [7, 5]);
    const animation = { ...corpus('gif/anim-traffic-light.gif'), pages: -1 };
    const frames = (await pipeline({ input: animation, formatOut: 'gif' })).info;
    assert.deepEqual([frames.width, frames.height, frames.pageHeight, frames.pages], [60, 420, 105, 4]);
  });

  test('text fitted into a box reports the dpi it was rendered at', async () => {
    const input = { textValue: 'Vorel', textWidth: 100, textHeight: 40 };
    const { data, info } = await pipeline({ input, formatOut: 'png' });
    assert.ok(info.textAutofitDpi > 0);
    assert.equal((await metadata({ buffer: data })).density, info.textAutofitDpi);
  });
});

describe('typedArrayOut', () => {
  test('gives a copy that JavaScript owns, with the same bytes', async () => {
    const shared = await pipeline({ input: rgb, formatOut: 'png' });
    const copied = await pipeline({ input: rgb, formatOut: 'png', typedArrayOut: true });
    assert.deepEqual(copied.data, shared.data);
    assert.equal(copied.info.size, copied.data.length);
    // Only memory owned by JavaScript can move to another owner.
    const moved = structuredClone(copied.data.buffer, { transfer: [copied.data.buffer] });
    assert.equal(moved.byteLength, copied.info.size);
    assert.equal(copied.data.buffer.detached, true);
    assert.throws(() => structuredClone(shared.data.buffer, { transfer: [shared.data.buffer] }), {
      name: 'DataCloneError',
    });
    assert.deepEqual((await pixels(Buffer.from(moved))).info.width, 40);
  });
});
