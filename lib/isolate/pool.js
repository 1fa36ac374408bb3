'use strict';

// The decoder processes: started when a job first needs one, reused job
// after job, at most `processes` of them, one job each at a time. Each has a
// private directory in memory-backed storage with `in/`, where the host
// places the input files and large input buffers of its job (it may only
// read them), `out/`, where it writes the job's output files, which the host
// then moves into place, and `shared/`, where it leaves large results for
// the host to map. A process that crashes or hits a cap fails its job and is replaced
// by the next job that needs one.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { withCode } = require('../errors');
const native = require('../native');

const CHILD = path.join(__dirname, 'child.js');
// A job's kill comes this long after its time limit, so that the decoder's
// own time-out, or the kernel's processor-time limit, can report first.
const GRACE_MS = 500;
const STDERR_KEPT = 8192;
// Bytes from this size on cross as a file in shared/ or in/ that the other
// side maps (one copy in all, the writer's); smaller ones go through the
// pipe, which costs less than a file for them.
const SHARED_BYTES = 64 * 1024;
const ABORT_POLL_MS = 20;
// A decoder whose allocator kept this much of a large job is replaced
// rather than left holding it while idle.
const RECYCLE_BYTES = 256 * 2 ** 20;
const PAGE_BYTES = 4096;

// Memory-backed storage where there is some: inputs and outputs of decoder
// processes never touch a disk.
function stagingBase() {
  try {
    fs.accessSync('/dev/shm', fs.constants.W_OK);
    return '/dev/shm';
  } catch {
    return os.tmpdir();
  }
}

// What a decoder process may read besides its inputs: the runtime, the
// shared libraries and their data (fonts, colour and coder tables). Nothing
// that holds users' files.
function systemPaths() {
  const home = os.homedir();
  return [
    '/usr',
    '/etc/fonts',
    '/etc/ImageMagick-6',
    '/etc/ImageMagick-7',
    '/etc/ld.so.cache',
    '/etc/localtime',
    '/var/cache/fontconfig',
    path.join(home, '.cache', 'fontconfig'),
    path.dirname(process.execPath),
    path.join(__dirname, '..', '..'),
  ].filter((entry) => fs.existsSync(entry));
}

// Only what the runtime, libvips and its libraries read: no secrets from
// the host's environment reach a decoder.
const PASSED_ENV = /^(PATH|HOME|LANG|LANGUAGE|LC_[A-Z]+|TZ|VOREL_ADDON|VIPS_(CONCURRENCY|WARNING|INFO)|FONTCONFIG_[A-Z_]+|LD_PRELOAD|LD_LIBRARY_PATH|[A-Z]+SAN_OPTIONS)$/;

function childEnv() {
  // libvips decodes large images into a temporary file, which a decoder may
  // not write: there, they count against the memory cap instead.
  const env = { UV_THREADPOOL_SIZE: '2', VIPS_DISC_THRESHOLD: String(2 ** 40) };
  for (const [key, value] of Object.entries(process.env)) {
    if (PASSED_ENV.test(key) && env[key] === undefined) {
      env[key] = value;
    }
  }
  // A decoder uses glibc's allocator even where the host preloads jemalloc:
  // jemalloc keeps the address space it once mapped, and that counts
  // against the decoder's data limit as if in use (after a hundred small
  // JPEG XL jobs, 400 MB more of it than under glibc for 200 MB resident),
  // so that a later decode failed for want of memory it was not using.
  // Sanitizer runtimes and other preloads are kept.
  if (env.LD_PRELOAD !== undefined) {
    const kept = env.LD_PRELOAD.split(/[\s:]+/).filter((entry) => entry !== '' && !/^libjemalloc\b/.test(path.basename(entry)));
    if (kept.length > 0) {
      env.LD_PRELOAD = kept.join(':');
    } else {
      delete env.LD_PRELOAD;
    }
  }
  // A sanitizer report of a decoder process is its crash, told on its
  // standard error, not a failure of the host.
  if (env.ASAN_OPTIONS) {
    env.ASAN_OPTIONS = env.ASAN_OPTIONS.split(':').filter((option) => !option.startsWith('log_path=')).join(':');
  }
  return env;
}

const live = new Set();
process.once('exit', () => {
  for (const decoder of live) {
    decoder.destroy();
  }
});

class Decoder {
  constructor(pool) {
    this.pool = pool;
    this.dir = fs.mkdtempSync(path.join(stagingBase(), 'vorel-'));
    this.in = path.join(this.dir, 'in');
    this.out = path.join(this.dir, 'out');
    this.shared = path.join(this.dir, 'shared');
    // Where a coder spools what it reads, e.g. an ImageMagick delegate that
    // decodes a buffer from a file: emptied after every job like the rest.
    this.tmp = path.join(this.dir, 'tmp');
    for (const dir of [this.in, this.out, this.shared, this.tmp]) {
      fs.mkdirSync(dir);
    }
    const { memory, processes } = pool.settings;
    const config = {
      memory,
      concurrency: Math.max(1, Math.round(os.availableParallelism() / processes)),
      readable: [...systemPaths(), this.in],
      writable: [this.out, this.shared, this.tmp],
      shared: this.shared,
      sharedBytes: SHARED_BYTES,
      blocks: pool.blocks,
    };
    this.process = spawn(process.execPath, [CHILD, JSON.stringify(config)], {
      cwd: this.out,
      env: { ...childEnv(), TMPDIR: this.tmp, MAGICK_TEMPORARY_PATH: this.tmp },
      execArgv: [],
      serialization: 'advanced',
      stdio: ['ignore', 'ignore', 'pipe', 'ipc'],
    });
    this.ready = false;
    // The block() calls made after the spawn: a decoder that is not ready
    // may not yet listen, so it gets them when it is.
    this.blocksGiven = pool.blocks.length;
    this.blocks = pool.blocks;
    this.job = null;
    this.stderr = '';
    this.process.stderr.setEncoding('utf8');
    this.process.stderr.on('data', (text) => {
      this.stderr = (this.stderr + text).slice(-STDERR_KEPT);
    });
    this.process.on('message', (message) => this.message(message));
    this.process.on('exit', (code, signal) => this.exited(code, signal));
    this.process.on('error', () => {});
    live.add(this);
    this.idle();
  }

  // An idle decoder keeps no event loop alive.
  idle() {
    this.process.unref();
    this.process.channel?.unref();
    this.process.stderr.unref();
  }

  busy() {
    this.process.ref();
    this.process.channel?.ref();
    this.process.stderr.ref();
  }

  start(job) {
    this.job = job;
    this.busy();
    try {
      job.message = this.stage(job);
    } catch (error) {
      this.finish(error);
      return;
    }
    if (this.ready) {
      this.send();
    }
  }

  // The message for the decoder: the options without their functions, each
  // input file linked (or copied) into in/, an output file named in out/.
  stage(job) {
    const { debuglog, queueListener, abort, ...options } = job.options;
    job.debuglog = debuglog;
    job.abort = abort;
    // Staged names in messages are told as the caller's names.
    job.names = [];
    const staged = job.descriptors.map((descriptor, index) => {
      const dir = path.join(this.in, String(index));
      if (ArrayBuffer.isView(descriptor.buffer) && descriptor.buffer.byteLength >= SHARED_BYTES) {
        fs.mkdirSync(dir);
        const { buffer, ...rest } = descriptor;
        const file = path.join(dir, 'bytes');
        fs.writeFileSync(file, buffer);
        return { ...rest, sharedBuffer: file };
      }
      if (descriptor.file === undefined) {
        return descriptor;
      }
      fs.mkdirSync(dir);
      const source = fs.realpathSync(descriptor.file);
      const target = path.join(dir, path.basename(descriptor.file));
      try {
        fs.linkSync(source, target);
      } catch {
        fs.copyFileSync(source, target);
      }
      job.names.push([target, descriptor.file]);
      return { ...descriptor, file: target };
    });
    // In the order of jobInputs() in ../input.js.
    const [input, ...rest] = staged;
    const take = (count) => rest.splice(0, count);
    const message = { ...options, input, abortable: abort !== undefined };
    if (options.join) message.join = take(options.join.length);
    if (options.composite) message.composite = options.composite.map((layer) => ({ ...layer, input: take(1)[0] }));
    if (options.boolean) [message.boolean] = take(1);
    if (options.joinChannelIn) message.joinChannelIn = take(options.joinChannelIn.length);
    if (options.fileOut) {
      job.fileOut = options.fileOut;
      message.fileOut = path.join(this.out, path.basename(options.fileOut));
      job.names.push([message.fileOut, options.fileOut]);
    }
    return { name: job.name, options: message, seconds: job.seconds };
  }

  send() {
    const { job } = this;
    this.timer = setTimeout(() => {
      job.timedOut = true;
      this.process.kill('SIGKILL');
    }, job.seconds * 1000 + GRACE_MS);
    // The caller's abort flag, watched here and passed on; a decoder stuck
    // in a call that does not look at it is stopped.
    if (job.abort !== undefined) {
      this.watch = setInterval(() => {
        if (Atomics.load(job.abort, 0) !== 0) {
          clearInterval(this.watch);
          this.post({ abort: true });
          this.abortTimer = setTimeout(() => this.process.kill('SIGKILL'), GRACE_MS);
        }
      }, ABORT_POLL_MS);
    }
    this.process.send(job.message);
  }

  message(message) {
    if (message.ready) {
      this.ready = true;
      this.confined = message.confined;
      for (const block of this.blocks.slice(this.blocksGiven)) {
        this.post({ block });
      }
      if (this.job?.message) {
        this.send();
      }
      return;
    }
    if (!this.job) {
      return;
    }
    for (const warning of message.warnings) {
      this.job.debuglog?.(this.told(warning));
    }
    if (message.error) {
      this.finish(this.jobError(message.error));
      return;
    }
    try {
      this.deliver();
    } catch (error) {
      this.finish(withCode(new Error(`Unable to move the output into place: ${error.message}`), 'ERR_UNWRITABLE_OUTPUT'));
      return;
    }
    let results;
    try {
      results = message.results.map((result) => (result?.sharedResult ? this.mapped(result.sharedResult) : result));
    } catch (error) {
      this.finish(withCode(new Error(`Unable to take the result of isolated decoding: ${error.message}`), 'ERR_PROCESSING'));
      return;
    }
    this.finish(null, results);
  }

  // A result the decoder left in shared/, mapped, then unlinked. The name
  // comes from the decoder, which is not trusted: nothing else is taken.
  mapped(file) {
    if (path.dirname(file) !== this.shared || !/^result-\d+$/.test(path.basename(file))) {
      throw new Error(`unexpected result file ${file}`);
    }
    const bytes = native._mapFile(file);
    fs.rmSync(file);
    return bytes;
  }

  // The job's output files, written in out/, moved next to where they
  // were asked for (with a directory of tiles, if any). Only files and
  // directories: a link left by the decoder could point anywhere.
  deliver() {
    if (this.job.fileOut === undefined) {
      return;
    }
    const check = (dir) => {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        if (entry.isDirectory()) {
          check(path.join(dir, entry.name));
        } else if (!entry.isFile()) {
          throw new Error(`the decoder left ${entry.name}, neither a file nor a directory`);
        }
      }
    };
    check(this.out);
    const destination = path.dirname(path.resolve(this.job.fileOut));
    for (const entry of fs.readdirSync(this.out)) {
      const from = path.join(this.out, entry);
      const to = path.join(destination, entry);
      try {
        fs.renameSync(from, to);
      } catch (error) {
        if (error.code !== 'EXDEV' && error.code !== 'ENOTEMPTY' && error.code !== 'EEXIST') {
          throw error;
        }
        fs.cpSync(from, to, { recursive: true, force: true });
      }
    }
  }

  jobError(reported) {
    const { memory } = this.pool.settings;
    const text = this.told(reported.message);
    // Where the memory cap makes an allocation fail, decoders report it as
    // their own failure; ImageMagick then tries a pixel cache on disk.
    if (/out of memory|failed to allocate|memory allocation failed|pixel cache|cache resources exhausted/i.test(text)) {
      return withCode(new Error(`${text} (isolated decoding may use ${memory} MB)`), 'ERR_DECODER_FAILED');
    }
    const error = new Error(text);
    return reported.code === undefined ? error : withCode(error, reported.code);
  }

  told(text) {
    return this.job.names.reduce((result, [staged, original]) => result.replaceAll(staged, original), text);
  }

  // A decoder that ended while it had a job: the job's error says why.
  exitError(code, signal) {
    const { job } = this;
    const { memory } = this.pool.settings;
    if (job.abort !== undefined && Atomics.load(job.abort, 0) !== 0) {
      return withCode(new Error('The job was aborted'), 'ABORT_ERR');
    }
    if (job.timedOut) {
      return withCode(new Error(`Isolated decoding did not finish within its time limit of ${job.seconds} s`), 'ERR_TIMEOUT');
    }
    if (signal === 'SIGXCPU') {
      return withCode(new Error(`Isolated decoding used up its processor time limit of ${job.seconds} s`), 'ERR_TIMEOUT');
    }
    if (/out of memory|failed to allocate|Cannot allocate|allocation failed/i.test(this.stderr)) {
      return withCode(new Error(`Isolated decoding ran out of its memory limit of ${memory} MB`), 'ERR_DECODER_FAILED');
    }
    const how = signal ? `signal ${signal}` : `exit code ${code}`;
    return withCode(new Error(`Isolated decoder crashed on this input (${how})`), 'ERR_DECODER_FAILED');
  }

  exited(code, signal) {
    clearTimeout(this.timer);
    clearInterval(this.watch);
    clearTimeout(this.abortTimer);
    this.gone = true;
    live.delete(this);
    this.pool.forget(this);
    if (this.job) {
      this.finish(this.exitError(code, signal));
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // Ends the current job: its staged files go, then its callback runs.
  finish(error, results = []) {
    clearTimeout(this.timer);
    clearInterval(this.watch);
    clearTimeout(this.abortTimer);
    const { job } = this;
    this.job = null;
    for (const dir of [this.in, this.out, this.shared, this.tmp]) {
      for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        fs.rmSync(path.join(dir, entry.name), { recursive: true, force: true });
      }
    }
    if (!this.gone) {
      this.idle();
      this.pool.release(this);
    }
    // Like a native job's, never before run() has returned.
    process.nextTick(() => job.callback(error, ...results));
  }

  // Resident bytes of the decoder process, 0 where unknown.
  resident() {
    try {
      return Number(fs.readFileSync(`/proc/${this.process.pid}/statm`, 'latin1').split(' ')[1]) * PAGE_BYTES;
    } catch {
      return 0;
    }
  }

  // Sends a message to a running decoder; a dead one is past caring.
  post(message) {
    if (this.ready && !this.gone && this.process.connected) {
      this.process.send(message);
    }
  }

  destroy() {
    this.gone = true;
    this.process.kill('SIGKILL');
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

class Pool {
  constructor(settings, blocks) {
    this.settings = settings;
    this.blocks = blocks;
    this.decoders = new Set();
    this.idle = [];
    this.waiting = [];
    this.closing = false;
  }

  run(name, options, descriptors, seconds, callback) {
    this.waiting.push({ name, options, descriptors, seconds, callback });
    this.dispatch();
  }

  dispatch() {
    while (this.waiting.length > 0) {
      let decoder = this.idle.pop();
      if (decoder === undefined) {
        if (this.decoders.size >= this.settings.processes) {
          return;
        }
        decoder = new Decoder(this);
        this.decoders.add(decoder);
      }
      decoder.start(this.waiting.shift());
    }
  }

  release(decoder) {
    if (this.closing || decoder.resident() > RECYCLE_BYTES) {
      this.forget(decoder);
      decoder.destroy();
      return;
    }
    this.idle.push(decoder);
    this.dispatch();
  }

  forget(decoder) {
    this.decoders.delete(decoder);
    this.idle = this.idle.filter((other) => other !== decoder);
    this.dispatch();
  }

  block(operations, state) {
    for (const decoder of this.decoders) {
      decoder.post({ block: [operations, state] });
    }
  }

  // Idle decoders end now, busy ones after their job; queued jobs move to
  // the next pool.
  close() {
    this.closing = true;
    for (const decoder of this.idle) {
      this.decoders.delete(decoder);
      decoder.destroy();
    }
    this.idle = [];
    return this.waiting.splice(0);
  }
}

module.exports = { Pool };
