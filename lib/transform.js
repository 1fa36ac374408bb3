'use strict';

// The public transform() over the native pipeline: what the public API does
// differently from the native defaults, before the options are checked.
// - The EXIF orientation is applied unless read.autoOrient is false.
// - Format names include "avif", "heic", "jpg" and "tif"; an output file's
//   suffix decides its format (and codec) when no format is named, and a
//   suffix that names none is refused rather than written as the input's
//   format.
// - An animated input stays animated when the output format can hold an
//   animation and no page was asked for.
// - Every result's info gives the output's media type.
// - Stream inputs are gathered first (lib/streams.js); an array of works is
//   several outputs from one read (lib/outputs.js).

const fs = require('node:fs/promises');

const { NAMES, ANIMATED, SUFFIXES, formatOfFile, mediaType, list } = require('./formats');
const { withCode } = require('./errors');
const { gatherInput, isStreamInput, duplex, DEFAULT_MAX_BYTES } = require('./streams');
const { callOptions } = require('./abort');
const { pipelineOptions } = require('./work');

const isPlain = (value) => value !== null && typeof value === 'object' && !Array.isArray(value) && !ArrayBuffer.isView(value);

// The value of `object`'s own property `key`: like the option checks, this
// layer never reads what an object inherits.
const own = (object, key) => (isPlain(object) && Object.hasOwn(object, key) ? object[key] : undefined);

// Gives validation errors (a TypeError or RangeError raised before anything
// is queued) the code ERR_INVALID_OPTION.
function invalidOption(error) {
  if ((error instanceof TypeError || error instanceof RangeError) && error.code === undefined) {
    withCode(error, 'ERR_INVALID_OPTION');
  }
  return error;
}

// Runs `run(input)` at once, or once a stream input has been gathered
// under read.maxBytes; a stream over the cap fails as ERR_INVALID_OPTION.
function gathered(input, read, signal, run) {
  if (!isStreamInput(input)) {
    return run(input);
  }
  return (async () => {
    let bytes;
    try {
      bytes = await gatherInput(input, read, signal);
    } catch (error) {
      throw invalidOption(error);
    }
    return run(bytes);
  })();
}

// `object` with `key` set to `value` unless it gives one; anything that is
// not an object is left for the checks to refuse.
function withDefault(object, key, value) {
  if (object === undefined) {
    return { __proto__: null, [key]: value };
  }
  if (!isPlain(object)) {
    return object;
  }
  return { __proto__: null, ...object, ...(own(object, key) === undefined && { [key]: value }) };
}

// The work as the native side takes it, and what the result's media type
// depends on.
function publicWork(work) {
  if (work === undefined) {
    work = {};
  }
  if (!isPlain(work)) {
    return { work, compression: undefined };
  }
  const w = { __proto__: null, ...work, read: withDefault(own(work, 'read'), 'autoOrient', true) };
  let name = w.format;
  if (name === undefined && typeof w.file === 'string' && w.file !== '') {
    name = formatOfFile(w.file);
    if (name === undefined) {
      throw new TypeError(
        `Expected file to end in a suffix that names a format (${list(Object.keys(SUFFIXES))}) or format `
        + `to name one, got ${JSON.stringify(w.file)}`,
      );
    }
  }
  if (name !== undefined) {
    const entry = typeof name === 'string' ? NAMES[name] : undefined;
    if (entry === undefined) {
      throw new TypeError(`Expected format to be one of ${list(Object.keys(NAMES))}, got ${JSON.stringify(name)}`);
    }
    w.format = entry.format;
    if (entry.compression !== undefined && (w.heif === undefined || isPlain(w.heif))) {
      const given = own(w.heif, 'compression');
      if (given !== undefined && given !== entry.compression) {
        throw new TypeError(
          `Expected heif.compression to be ${JSON.stringify(entry.compression)} for ${name}, got ${JSON.stringify(given)}`,
        );
      }
      w.heif = { __proto__: null, ...w.heif, compression: entry.compression };
    }
  }
  const compression = own(w.heif, 'compression') ?? 'av1';
  return { work: w, compression };
}

// Whether `input` names a file or holds encoded bytes.
const fileOf = (input) => (typeof input === 'string' ? input : isPlain(input) && typeof input.file === 'string' ? input.file : undefined);
function bytesOf(input) {
  const bytes = isPlain(input) && input.buffer !== undefined ? input.buffer : input;
  if (bytes instanceof ArrayBuffer) {
    return new Uint8Array(bytes);
  }
  return ArrayBuffer.isView(bytes) ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : undefined;
}

// Whether the first bytes of an input may start an animation: GIF, WebP,
// or an ISO media file (HEIF, AVIF). The header read that follows decides.
function mayAnimate(head) {
  if (head === undefined || head.length < 12) {
    return false;
  }
  const text = (start, end) => String.fromCharCode(...head.subarray(start, end));
  return text(0, 4) === 'GIF8' || (text(0, 4) === 'RIFF' && text(8, 12) === 'WEBP') || text(4, 8) === 'ftyp';
}

// The first bytes of a file input, or undefined.
async function fileHead(file) {
  try {
    const handle = await fs.open(file, 'r');
    try {
      const head = new Uint8Array(12);
      const { bytesRead } = await handle.read(head, 0, 12, 0);
      return head.subarray(0, bytesRead);
    } finally {
      await handle.close();
    }
  } catch {
    // The pipeline itself reports a file it cannot read.
    return undefined;
  }
}

// Whether the work has a step the pipeline refuses on several pages (a
// rotation, an affine transform, a trim, a smart crop): such a work gets
// the first page, as it did before animations were kept.
function onePageSteps(w) {
  const angle = isPlain(w.rotate) ? own(w.rotate, 'angle') : w.rotate;
  const position = own(w.resize, 'position');
  return (angle !== undefined && angle !== 0) || w.affine !== undefined || (w.trim !== undefined && w.trim !== false)
    || position === 'entropy' || position === 'attention';
}

// Reads every page of an animated input when the output can be animated
// and the caller asked for no page. Returns the work to run, or a promise
// of it when the input's header must be read first.
function keepAnimation(input, w, metadata, signal) {
  if (!isPlain(w) || !isPlain(w.read) || w.read.pages !== undefined || w.read.page !== undefined || onePageSteps(w)) {
    return w;
  }
  const format = w.format ?? 'input';
  if (format !== 'input' && !ANIMATED.has(format)) {
    return w;
  }
  const bytes = bytesOf(input);
  const file = bytes === undefined ? fileOf(input) : undefined;
  if ((bytes === undefined && file === undefined) || (bytes !== undefined && !mayAnimate(bytes))) {
    return w;
  }
  return (async () => {
    if (file !== undefined && !mayAnimate(await fileHead(file))) {
      return w;
    }
    let header;
    try {
      header = await metadata(input, { ...w.read, autoOrient: undefined }, { signal });
    } catch {
      // The pipeline reports what is wrong with the input.
      return w;
    }
    if (!(header.pages > 1) || !ANIMATED.has(header.format)) {
      return w;
    }
    return { ...w, read: { ...w.read, pages: -1 } };
  })();
}

function withMediaType(result, compression, w) {
  const info = result.info ?? result;
  const type = mediaType(info.format, compression, isPlain(w) ? w.file : undefined);
  if (type !== undefined) {
    info.mediaType = type;
  }
  return result;
}

// transform() of the public API; `pipeline(input, work, call)` runs one
// native pipeline, `metadata` is the public metadata(). The job is queued
// at once unless a stream must be gathered or a header read first.
function transform(pipeline, metadata, input, work, call) {
  const signal = own(call, 'signal');
  let prepared;
  try {
    prepared = publicWork(work);
  } catch (error) {
    return Promise.reject(invalidOption(error));
  }
  const { work: w, compression } = prepared;
  const run = (bytes, final) => pipeline(bytes, final, call).then((result) => withMediaType(result, compression, final));
  const start = (bytes) => {
    const final = keepAnimation(bytes, w, metadata, signal);
    return final instanceof Promise ? final.then((f) => run(bytes, f)) : run(bytes, final);
  };
  return gathered(input, isPlain(w) ? w.read : undefined, signal, start);
}

// stream() of the public API: the work is checked at once, not once the
// upload has arrived.
function stream(pipeline, metadata, work, call) {
  let maxBytes;
  let signal;
  try {
    ({ signal } = callOptions(call ?? {}, 'options'));
    const { work: w } = publicWork(work);
    if (isPlain(w) && w.file !== undefined) {
      throw new TypeError('Expected file not to be given: a stream gives its output as its readable side');
    }
    pipelineOptions({ create: { width: 1, height: 1, channels: 3 } }, w);
    maxBytes = own(w.read, 'maxBytes') ?? DEFAULT_MAX_BYTES;
  } catch (error) {
    throw invalidOption(error);
  }
  return duplex((bytes, combined) => transform(pipeline, metadata, bytes, work, { signal: combined }), maxBytes, signal);
}

// Checks `work` as transform() would, without running it; throws an
// ERR_INVALID_OPTION error.
function checkWork(work) {
  try {
    pipelineOptions({ create: { width: 1, height: 1, channels: 3 } }, publicWork(work).work);
  } catch (error) {
    throw invalidOption(error);
  }
}

// The read options of metadata(): the header of an image over the pixel
// limit is read too, so that a server can report the size of what it
// refuses to process.
const metadataRead = (read) => withDefault(read, 'limitInputPixels', false);

module.exports = { transform, stream, checkWork, publicWork, invalidOption, gathered, metadataRead, isPlain, own };
