'use strict';

// Several outputs from one read: transform(input, [work, ...]). The input is
// decoded once, at the largest size any of the works needs (with the
// decoder's own shrink where the format has one), into raw pixels in
// memory; every work then runs on those pixels, all at once. A work whose
// steps do not all come after the resize (an extract, a trim, a composite,
// metadata to keep...) could not give the same image from smaller pixels,
// so it reads the input itself, still alongside the others; so does every
// work when the input is not encoded bytes or a file, has more than 8 bits
// per sample, or is an animation.
//
// Sizes: an output made from the shared pixels is resampled twice, so its
// width or height may differ by a pixel from what the work alone gives.

const { isPlain, own, invalidOption, publicWork } = require('./transform');
const { isStreamInput, gatherInput } = require('./streams');

// The work options that act after the resize, or on the encoding, and so
// act alike on the shared pixels.
const SHAREABLE = new Set([
  'resize', 'format', 'file', 'read', 'timeout', 'timeoutMs', 'copyData', 'limitOutputPixels', 'density',
  'jpeg', 'png', 'webp', 'gif', 'tiff', 'heif', 'jxl', 'jp2',
  'sharpen', 'mildSharpen', 'modulate', 'greyscale', 'flatten', 'gamma', 'negate', 'tint', 'colourspace',
  'removeAlpha', 'ensureAlpha', 'median', 'blur', 'mildBlur',
]);
// A small margin over the size needed, so that rounding never leaves the
// shared pixels smaller than an output.
const MARGIN = 2;
const MAX_WORKS = 64;

const sameRead = (a, b) => JSON.stringify(a ?? {}) === JSON.stringify(b ?? {});

// The scale of the input (width W, height H) that `resize` needs.
function scaleNeeded(resize, W, H) {
  if (own(resize, 'width') === undefined && own(resize, 'height') === undefined) {
    return 1;
  }
  const w = own(resize, 'width');
  const h = own(resize, 'height');
  const fit = own(resize, 'fit') ?? 'crop';
  if (typeof w === 'number' && typeof h === 'number') {
    return fit === 'embed' || fit === 'max' ? Math.min(w / W, h / H) : Math.max(w / W, h / H);
  }
  return typeof w === 'number' ? w / W : typeof h === 'number' ? h / H : 1;
}

const shareable = (work) => Object.keys(work).every((key) => SHAREABLE.has(key));

function checkWorks(works) {
  if (works.length === 0 || works.length > MAX_WORKS) {
    throw new RangeError(`Expected work to list 1 to ${MAX_WORKS} works, got ${works.length}`);
  }
  works.forEach((work, index) => {
    if (!isPlain(work)) {
      throw new TypeError(`Expected work[${index}] to be an object`);
    }
    if (!sameRead(work.read, works[0].read)) {
      throw new TypeError(`Expected work[${index}].read to be the same as work[0].read: the input is read once`);
    }
  });
}

// transform(input, works) of the public API; `transform` is the public
// transform of one work, `metadata` the public metadata().
async function transformAll(transform, metadata, input, given, call) {
  const signal = own(call, 'signal');
  // Own properties only, as the option checks read them.
  const works = given.map((work) => (isPlain(work) ? { __proto__: null, ...work } : work));
  try {
    checkWorks(works);
    works.forEach((work) => publicWork(work));
    if (isStreamInput(input)) {
      input = await gatherInput(input, works[0].read, signal);
    }
  } catch (error) {
    throw invalidOption(error);
  }
  // One failure stops the other outputs.
  const controller = new AbortController();
  const shared = signal ? AbortSignal.any([signal, controller.signal]) : controller.signal;
  const run = (source, work) => transform(source, work, { signal: shared }).catch((error) => {
    controller.abort(error);
    throw error;
  });
  const read = isPlain(works[0].read) ? { __proto__: null, ...works[0].read } : works[0].read;
  const direct = () => works.map((work) => run(input, work));
  const encoded = typeof input === 'string' || input instanceof ArrayBuffer || ArrayBuffer.isView(input)
    || (isPlain(input) && (input.file !== undefined || input.buffer !== undefined));
  const share = works.filter(shareable);
  if (works.length === 1 || !encoded || share.length < 2) {
    return settle(direct(), signal);
  }
  const header = await metadata(input, read, { signal });
  const pages = isPlain(read) && (read.pages !== undefined || read.page !== undefined);
  if (header.depth !== 'uchar' || (header.pages > 1 && !pages)) {
    return settle(direct(), signal);
  }
  const upright = !(isPlain(read) && read.autoOrient === false) && header.autoOrient ? header.autoOrient : header;
  const { width: W, height: H } = upright;
  const scale = Math.min(1, Math.max(...share.map((work) => scaleNeeded(work.resize, W, H))));
  const width = Math.min(W, Math.ceil(W * scale) + MARGIN);
  // The shared read is held to the shortest time limit any work gives.
  const limits = works.map((work) => (work.timeoutMs ?? (work.timeout ?? 0) * 1000)).filter((ms) => ms > 0);
  const timeoutMs = limits.length > 0 ? Math.min(...limits) : undefined;
  // The shared read lets the decoder shrink as far as the largest output
  // allows, the longest step before any output can start, unless a work
  // asks for the slower, closer decode.
  const fastShrinkOnLoad = !share.some((work) => own(work.resize, 'fastShrinkOnLoad') === false);
  const pixels = run(input, {
    read, resize: { width, fit: 'max', fastShrinkOnLoad }, format: 'raw', ...(timeoutMs && { timeoutMs }),
  });
  const results = works.map((work) => {
    if (!shareable(work)) {
      return run(input, work);
    }
    return pixels.then(({ data, info }) => {
      const raw = { data, width: info.width, height: info.height, channels: info.channels, premultiplied: info.premultiplied };
      const { read: ignored, ...rest } = work;
      // The shared pixels have no density of their own: the input's is kept.
      const density = rest.density ?? header.density;
      return run({ raw }, { ...rest, ...(density !== undefined && { density }) });
    });
  });
  return settle(results, signal);
}

// Every result once all have settled, so that no job of the call is left
// running; the first failure otherwise.
async function settle(promises, signal) {
  const outcomes = await Promise.allSettled(promises);
  const failed = outcomes.find((outcome) => outcome.status === 'rejected');
  if (failed) {
    // The failure that stopped the others, not the aborts it caused.
    const cause = outcomes.find((outcome) => outcome.status === 'rejected' && outcome.reason?.name !== 'AbortError');
    throw signal?.aborted ? failed.reason : (cause ?? failed).reason;
  }
  return outcomes.map((outcome) => outcome.value);
}

module.exports = { transformAll };
