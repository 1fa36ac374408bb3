'use strict';

// The one table of the public options. Each option is written once, as
//   public name: option(native attribute, check, native default, extra)
// inside the group that is its public path. The validator, the mapping to
// the native objects and the native defaults (lib/defaults.js) all come
// from here (lib/schema.js reads the tables); test/options.test.js compares
// the tables with the attributes the native readers read, with the native
// records' initial values and with index.d.ts.
//
// To add an option: add its row here, its type to index.d.ts and, for a
// new native attribute, its field and read in the native record.

const enums = require('./enums');
const native = require('./native');
const { option, group, validate } = require('./schema');
const v = require('./validate');
const { maxBytesCheck } = require('./streams');

const any = (value) => value;
// libvips's largest image side: a larger size would fail deep inside libvips
// with a message that names no option ("parameter width not set").
const MAX_SIDE = native.libvipsOption('black', 'width')?.max ?? 10000000;
const size = v.integer(1, MAX_SIDE);
const offset = v.integer(0, MAX_SIDE);
const quality = v.integer(1, 100);
const BLACK = [0, 0, 0, 255];

const GRAVITY = Object.fromEntries(enums.gravity.map((name, index) => [name, index]));
const STRATEGY = { entropy: 16, attention: 17 };
const KEEP_BITS = enums.keepBits;
const NORMALISE = { lower: 1, upper: 99 };
const DEFAULT_LIMIT_INPUT_PIXELS = 0x3fff * 0x3fff;

const BYTES_PER_SAMPLE = {
  uchar: 1, char: 1, ushort: 2, short: 2, uint: 4, int: 4, float: 4, complex: 8, double: 8, dpcomplex: 16,
};

// The check of an option that only some libvips builds have: where the
// linked libvips's `operation` lacks option `libvipsName`, any value is
// refused rather than left for the saver to ignore.
function where(operation, libvipsName, check) {
  if (enums.libvipsHas(operation, libvipsName)) {
    return check;
  }
  return (value, name) => {
    throw new TypeError(`Expected ${name} to be left out: this libvips's ${operation} has no "${libvipsName}" option`);
  };
}

// A name the saver gives files beside or inside its output: no directory
// part, so that it cannot lead the files anywhere else.
function fileName(value, name) {
  v.nonEmptyString(value, name);
  return /[/\\\0]/.test(value) || value === '.' || value === '..'
    ? v.fail(TypeError, name, 'a file name without a directory part', value)
    : value;
}

// A shorthand value standing for a group: `expand` turns it into the
// group's object.
function short(check, name, expand) {
  const is = name === 'a boolean' ? (value) => typeof value === 'boolean' : (value) => typeof value === 'number';
  return { is, check, expand, name };
}
const onOff = (on) => (on ? {} : undefined);

// The sample format a typed array implies when raw pixels name none.
function depthOf(array) {
  if (array instanceof Uint16Array) return 'ushort';
  if (array instanceof Int16Array) return 'short';
  if (array instanceof Uint32Array) return 'uint';
  if (array instanceof Int32Array) return 'int';
  if (array instanceof Float32Array) return 'float';
  if (array instanceof Float64Array) return 'double';
  if (array instanceof Int8Array) return 'char';
  return 'uchar';
}

function bytes(value, name) {
  if (value instanceof ArrayBuffer) {
    return new Uint8Array(value);
  }
  if (ArrayBuffer.isView(value) && !(value instanceof DataView)) {
    return value;
  }
  return v.fail(TypeError, name, 'a Buffer, typed array or ArrayBuffer', value);
}

function divides(name, height, pageHeight) {
  if (pageHeight !== undefined && height % pageHeight !== 0) {
    throw new RangeError(`Expected ${name}.pageHeight to divide the height ${height}, got ${pageHeight}`);
  }
}

// How one input is read: the "read" options of every input.
const read = group({
  failOn: option('failOn', v.oneOf(enums.failOn), 'warning'),
  limitInputPixels: option('limitInputPixels', (value, name) =>
    value === false ? 0 : value === true ? DEFAULT_LIMIT_INPUT_PIXELS : v.integer(0, Number.MAX_SAFE_INTEGER)(value, name),
  DEFAULT_LIMIT_INPUT_PIXELS),
  limitInputChannels: option('limitInputChannels', (value, name) => (value === false ? 0 : v.integer(0, 0x7fffffff)(value, name)), 5),
  unlimited: option('unlimited', v.boolean, false),
  autoOrient: option('autoOrient', v.boolean, false),
  sequentialRead: option('sequentialRead', v.boolean, true),
  density: option('density', v.number(1, 100000), 72),
  ignoreIcc: option('ignoreIcc', v.boolean, false),
  pages: option('pages', (value, name) => (value === -1 ? -1 : v.integer(1, 100000)(value, name)), 1),
  // -1: no page chosen by the caller.
  page: option('page', v.integer(0, 100000), -1),
  subifd: option('tiffSubifd', v.integer(-1, 100000), -1),
  level: option('openSlideLevel', v.integer(0, 256), 0),
  pdfBackground: option('pdfBackground', v.colour, [255, 255, 255, 255]),
  jp2Oneshot: option('jp2Oneshot', v.boolean, false),
  svgStylesheet: option('svgStylesheet', v.string, ''),
  svgHighBitdepth: option('svgHighBitdepth', v.boolean, false),
  // The cap on the bytes read from a stream input (lib/streams.js).
  maxBytes: option(null, maxBytesCheck),
  // Lets an SVG read by path embed images, text and style sheets from files
  // next to it, which may be other users' files: off unless asked for.
  svgReferences: option('svgReferences', v.boolean, false),
});

// The sources an input object can describe, other than a file or bytes.
const raw = group({
  data: option('buffer', bytes),
  width: option('rawWidth', size),
  height: option('rawHeight', size),
  channels: option('rawChannels', v.integer(1, 64)),
  depth: option('rawDepth', v.oneOf(enums.depth), undefined, { implied: (r) => depthOf(r.data) }),
  premultiplied: option('rawPremultiplied', v.boolean, undefined, { implied: false }),
  pageHeight: option('rawPageHeight', size, undefined, { implied: 0 }),
}, {
  required: ['data', 'width', 'height', 'channels'],
  refine: (r, name) => {
    const depth = r.depth ?? depthOf(r.data);
    const needed = r.width * r.height * r.channels * BYTES_PER_SAMPLE[depth];
    if (r.data.byteLength < needed) {
      throw new RangeError(
        `Expected ${name}.data to hold ${needed} bytes for ${r.width}x${r.height}x${r.channels} ${depth}, got ${r.data.byteLength}`,
      );
    }
    divides(name, r.height, r.pageHeight);
  },
});

const create = group({
  width: option('createWidth', size),
  height: option('createHeight', size),
  channels: option('createChannels', v.integer(1, 4)),
  // A noise canvas has no background colour.
  background: option('createBackground', v.colour, undefined, { implied: (c) => (c.noise ? undefined : BLACK) }),
  noise: group({
    type: option('createNoiseType', v.oneOf(['gaussian']), undefined, { implied: 'gaussian' }),
    mean: option('createNoiseMean', v.number(0, 255), undefined, { implied: 128 }),
    sigma: option('createNoiseSigma', v.number(0, 1e6), undefined, { implied: 30 }),
  }),
  pageHeight: option('createPageHeight', size, undefined, { implied: 0 }),
}, {
  required: ['width', 'height', 'channels'],
  refine: (c, name) => {
    divides(name, c.height, c.pageHeight);
    if (c.noise && c.background !== undefined) {
      throw new TypeError(`Expected only one of ${name}.background and ${name}.noise`);
    }
    if (!c.noise && c.channels < 3) {
      throw new RangeError(`Expected ${name}.channels to be 3 or 4 for a solid canvas, got ${c.channels}`);
    }
  },
});

const text = group({
  text: option('textValue', v.nonEmptyString),
  font: option('textFont', v.string),
  fontfile: option('textFontfile', v.string),
  width: option('textWidth', size),
  height: option('textHeight', size),
  align: option('textAlign', v.oneOf(enums.align)),
  justify: option('textJustify', v.boolean),
  dpi: option('textDpi', v.integer(1, 1000000)),
  rgba: option('textRgba', v.boolean),
  spacing: option('textSpacing', v.integer(0, 1000000)),
  wrap: option('textWrap', v.oneOf(enums.wrap)),
}, { required: ['text'] });

// The grid of a joined input; `join` itself lists the inputs.
const join = group({
  join: option(null, v.arrayOf(any, { min: 1 })),
  across: option('joinAcross', size, undefined, { implied: 1 }),
  shim: option('joinShim', v.integer(0, 100000), undefined, { implied: 0 }),
  background: option('joinBackground', v.colour, undefined, { implied: BLACK }),
  halign: option('joinHalign', v.oneOf(enums.align), undefined, { implied: 'low' }),
  valign: option('joinValign', v.oneOf(enums.align), undefined, { implied: 'low' }),
  animated: option('joinAnimated', v.boolean, undefined, { implied: false }),
});

// `context.input(value, read, name)` gives the native object of an input.
const input = (read) => (value, target, g, context, name) => context.input(value, read(g), name);

const compositeLayer = group({
  input: option('input', any, undefined, { to: input((l) => l.read) }),
  read: option(null, v.plainObject),
  blend: option('blend', v.oneOf(enums.blend), 'over'),
  gravity: option('gravity', v.oneOf(enums.gravity), GRAVITY.centre, { to: (name) => GRAVITY[name] }),
  left: [option('left', v.integer(), 0), option('hasOffset', null, false, { to: () => true })],
  top: option('top', v.integer(), 0),
  tile: option('tile', v.boolean, false),
  premultiplied: option('premultiplied', v.boolean, false),
}, {
  required: ['input'],
  refine: (l, name) => {
    if ((l.left === undefined) !== (l.top === undefined)) {
      throw new TypeError(`Expected both or neither of ${name}.left and ${name}.top`);
    }
  },
});

const region = (suffix) => group({
  left: option(`leftOffset${suffix}`, offset, -1),
  top: option(`topOffset${suffix}`, offset, -1),
  width: option(`width${suffix}`, size, -1),
  height: option(`height${suffix}`, size, -1),
}, { required: ['left', 'top', 'width', 'height'] });

const isRightAngle = (angle) => Number.isInteger(angle) && angle % 90 === 0;
const keepBit = (bit) => (value, target) => target.keepMetadata | bit;
const keepsExif = (keep) => Array.isArray(keep) && (keep.includes('exif') || keep.includes('all'));

// { IFD0: { Copyright: "..." } } to libvips field names.
function exifCheck(exif, name) {
  v.plainObject(exif, name);
  for (const [ifd, tags] of Object.entries(exif)) {
    if (!/^IFD[0-3]$/.test(ifd)) {
      throw new TypeError(`Unknown option ${name}.${ifd}; expected IFD0, IFD1, IFD2 or IFD3`);
    }
    v.plainObject(tags, `${name}.${ifd}`);
    for (const [tag, value] of Object.entries(tags)) {
      if (tag === '' || tag.includes('\0')) {
        throw new TypeError(`Expected the tag names of ${name}.${ifd} to be non-empty and without NUL characters, got ${JSON.stringify(tag)}`);
      }
      v.string(value, `${name}.${ifd}.${tag}`);
      // libvips writes EXIF text as ASCII and would spell other characters
      // differently ("(C)" for "©"): refused rather than changed.
      if (/[^\0-\x7f]/.test(value)) {
        throw new TypeError(
          `Expected ${name}.${ifd}.${tag} to be ASCII text (EXIF text is ASCII; XMP holds any text), got ${JSON.stringify(value)}`,
        );
      }
    }
  }
  return exif;
}

function exifFields(exif) {
  const fields = { __proto__: null };
  for (const [ifd, tags] of Object.entries(exif)) {
    for (const [tag, value] of Object.entries(tags)) {
      fields[`exif-${ifd.toLowerCase()}-${tag}`] = value;
    }
  }
  return fields;
}

function recombCheck(value, name) {
  const matrix = v.arrayOf(v.arrayOf(v.number(), { min: 3, max: 4 }), { min: 3, max: 4 })(value, name);
  if (matrix.some((row) => row.length !== matrix.length)) {
    throw new TypeError(`Expected ${name} to be a 3x3 or 4x4 matrix, got ${matrix.length} rows of other lengths`);
  }
  return matrix.flat();
}

// A palette is implied by the PNG options that only make sense with one.
const paletteImplied = (value, target, png) => png.palette ?? true;

// The work on one image: the second argument of transform().
const work = group({
  resize: group({
    width: option('width', size, -1),
    height: option('height', size, -1),
    fit: option('canvas', v.oneOf(enums.fit), 'crop'),
    position: option('position', v.oneOf([...enums.gravity, ...enums.strategy]), 0, {
      to: (name) => STRATEGY[name] ?? GRAVITY[name],
    }),
    background: option('resizeBackground', v.colour, BLACK),
    kernel: option('kernel', v.oneOf(enums.kernel), 'lanczos3'),
    withoutEnlargement: option('withoutEnlargement', v.boolean, false),
    withoutReduction: option('withoutReduction', v.boolean, false),
    fastShrinkOnLoad: option('fastShrinkOnLoad', v.boolean, false),
  }),
  extract: region('Pre'),
  crop: region('Post'),
  trim: group({
    background: option('trimBackground', v.colour, []),
    // -1: no trim.
    threshold: option('trimThreshold', v.number(0, 1e6), -1, { implied: 10 }),
    lineArt: option('trimLineArt', v.boolean, false),
    margin: option('trimMargin', v.integer(0, 1e6), 0),
  }, { short: short(v.boolean, 'a boolean', onOff) }),
  rotate: group({
    angle: [
      option('angle', v.number(-1e6, 1e6), 0, { to: (angle) => (isRightAngle(angle) ? angle : undefined) }),
      option('rotationAngle', null, 0, { to: (angle) => (isRightAngle(angle) ? undefined : angle) }),
    ],
    background: option('rotationBackground', v.colour, BLACK),
    beforeResize: option('rotateBefore', v.boolean, false),
  }, { short: short(v.number(-1e6, 1e6), 'a number', (angle) => ({ angle })) }),
  orientBeforeResize: option('orientBefore', v.boolean, false),
  flip: option('flip', v.boolean, false),
  flop: option('flop', v.boolean, false),
  extend: group({
    top: option('extendTop', offset, 0),
    bottom: option('extendBottom', offset, 0),
    left: option('extendLeft', offset, 0),
    right: option('extendRight', offset, 0),
    background: option('extendBackground', v.colour, BLACK),
    with: option('extendWith', v.oneOf(enums.extendWith), 'background'),
  }),
  affine: group({
    // Empty: no affine transform.
    matrix: option('affineMatrix', v.arrayOf(v.number(), { min: 4, max: 4 }), []),
    background: option('affineBackground', v.colour, BLACK),
    idx: option('affineIdx', v.number(), 0),
    idy: option('affineIdy', v.number(), 0),
    odx: option('affineOdx', v.number(), 0),
    ody: option('affineOdy', v.number(), 0),
    interpolator: option('affineInterpolator', v.oneOf(['nearest', 'bilinear', 'bicubic', 'lbb', 'nohalo', 'vsqbs']), 'bicubic'),
  }, { required: ['matrix'] }),
  median: option('medianSize', v.integer(1, 1000), 0),
  threshold: group({
    value: option('threshold', v.integer(0, 255), 0, { implied: 128 }),
    greyscale: option('thresholdGrayscale', v.boolean, true),
  }, { short: short(v.integer(0, 255), 'a number', (value) => ({ value })) }),
  dilate: option('dilateWidth', v.integer(1, 1000), 0),
  erode: option('erodeWidth', v.integer(1, 1000), 0),
  blur: group({
    sigma: option('blurSigma', v.number(0.3, 1000), 0),
    precision: option('precision', v.oneOf(enums.precision), 'integer'),
    minAmplitude: option('minAmpl', v.number(0.001, 1), 0.2),
  }, { short: short(v.number(0.3, 1000), 'a number', (sigma) => ({ sigma })) }),
  // A sigma of -1 asks for the fast mild blur.
  mildBlur: option('blurSigma', v.boolean, 0, { to: (on) => (on ? -1 : undefined) }),
  flatten: group({
    background: option('flattenBackground', v.colour, [0, 0, 0], { to: (colour) => colour.slice(0, 3) }),
  }, { short: short(v.boolean, 'a boolean', onOff), self: option('flatten', null, false, { to: () => true }) }),
  unflatten: option('unflatten', v.boolean, false),
  convolve: group({
    width: option('width', v.integer(1, 1001)),
    height: option('height', v.integer(1, 1001)),
    kernel: option('kernel', v.arrayOf(v.number())),
    // By default the kernel's sum, so that it keeps the brightness.
    scale: option('scale', v.number(), undefined, {
      implied: (c) => c.kernel.reduce((total, value) => total + value, 0) || 1,
    }),
    offset: option('offset', v.number(), undefined, { implied: 0 }),
  }, {
    into: 'convKernel',
    required: ['width', 'height', 'kernel'],
    refine: (c, name) => {
      if (c.kernel.length !== c.width * c.height) {
        throw new RangeError(`Expected ${name}.kernel to hold ${c.width * c.height} values, got ${c.kernel.length}`);
      }
    },
  }),
  recomb: option('recombMatrix', recombCheck),
  modulate: group({
    brightness: option('brightness', v.number(0, 1e6), 1),
    saturation: option('saturation', v.number(0, 1e6), 1),
    hue: option('hue', v.integer(-36000, 36000), 0),
    lightness: option('lightness', v.number(-1e6, 1e6), 0),
  }),
  sharpen: group({
    sigma: option('sharpenSigma', v.number(0.000001, 10), 0),
    m1: option('sharpenM1', v.number(0, 1e6), 1),
    m2: option('sharpenM2', v.number(0, 1e6), 2),
    x1: option('sharpenX1', v.number(0, 1e6), 2),
    y2: option('sharpenY2', v.number(0, 1e6), 10),
    y3: option('sharpenY3', v.number(0, 1e6), 20),
  }, { short: short(v.number(0.000001, 10), 'a number', (sigma) => ({ sigma })) }),
  // A sigma of -1 asks for the fast mild sharpen.
  mildSharpen: option('sharpenSigma', v.boolean, 0, { to: (on) => (on ? -1 : undefined) }),
  gamma: group({
    in: option('gamma', v.number(1, 3), 0),
    out: option('gammaOut', v.number(1, 3), 0),
  }, { short: short(v.number(1, 3), 'a number', (gamma) => ({ in: gamma, out: gamma })) }),
  linear: group({
    a: option('linearA', v.arrayOf(v.number(), { min: 1 }), [], { implied: [1] }),
    b: option('linearB', v.arrayOf(v.number(), { min: 1 }), [], { implied: [0] }),
  }, {
    refine: (l, name, effective) => {
      const [a, b] = [effective('a'), effective('b')];
      if (a.length !== b.length && a.length !== 1 && b.length !== 1) {
        throw new RangeError(`Expected ${name}.a and ${name}.b to have the same length, got ${a.length} and ${b.length}`);
      }
    },
  }),
  normalise: group({
    lower: option('normaliseLower', v.integer(0, 99), NORMALISE.lower),
    upper: option('normaliseUpper', v.integer(1, 100), NORMALISE.upper),
  }, {
    short: short(v.boolean, 'a boolean', onOff),
    self: option('normalise', null, false, { to: () => true }),
    refine: (n, name, effective) => {
      if (effective('lower') >= effective('upper')) {
        throw new RangeError(
          `Expected ${name}.lower to be below ${name}.upper, got ${effective('lower')} and ${effective('upper')}`,
        );
      }
    },
  }),
  clahe: group({
    width: option('claheWidth', size, 0),
    height: option('claheHeight', size, 0),
    maxSlope: option('claheMaxSlope', v.integer(0, 100), 3),
  }, { required: ['width', 'height'] }),
  boolean: group({
    input: option('boolean', any, undefined, { to: input((b) => b.read) }),
    read: option(null, v.plainObject),
    op: option('booleanOp', v.oneOf(enums.boolean)),
  }, { required: ['input', 'op'] }),
  bandBoolean: option('bandBoolOp', v.oneOf(['and', 'or', 'eor'])),
  // A negative first value: no tint.
  tint: option('tint', v.colour, [-1, 0, 0, 0]),
  greyscale: option('greyscale', v.boolean, false),
  negate: group({
    alpha: option('negateAlpha', v.boolean, true),
  }, { short: short(v.boolean, 'a boolean', onOff), self: option('negate', null, false, { to: () => true }) }),
  removeAlpha: option('removeAlpha', v.boolean, false),
  ensureAlpha: option('ensureAlpha', v.number(0, 1), -1),
  extractChannel: option('extractChannel', v.either(
    v.integer(0, 63),
    v.oneOf(['red', 'green', 'blue', 'alpha']),
    (value) => typeof value === 'number',
  ), -1, { to: (channel) => (typeof channel === 'number' ? channel : ['red', 'green', 'blue', 'alpha'].indexOf(channel)) }),
  joinChannels: option('joinChannelIn', v.arrayOf(any, { min: 1 }), undefined, {
    to: (inputs, target, w, context, name) =>
      inputs.map((element, index) => context.input(element, {}, `${name}[${index}]`)),
  }),
  composite: option('composite', v.arrayOf((layer, name) => validate(compositeLayer, layer, name)), [], {
    item: compositeLayer,
    to: (layers, target, w, context, name) =>
      layers.map((layer, index) => context.layer(compositeLayer, layer, `${name}[${index}]`)),
  }),
  colourspace: option('colourspace', v.oneOf(enums.colourspace), 'srgb'),
  // Of every conversion between ICC profiles: of the input's profile, or of
  // CMYK, into the working space and of the image to the output profile.
  renderingIntent: option('renderingIntent', v.oneOf(enums.intent), 'perceptual'),
  // Empty: no pipeline colourspace.
  pipelineColourspace: option('colourspacePipeline', v.oneOf(enums.colourspace), ''),
  keep: option('keepMetadata', v.arrayOf(v.oneOf([...enums.keep, 'all'])), 0, {
    to: (names) => names.reduce((bits, name) => bits | KEEP_BITS[name], 0),
  }),
  icc: [option('withIccProfile', v.nonEmptyString, ''), option('keepMetadata', null, 0, { to: keepBit(KEEP_BITS.icc) })],
  exif: [
    option('withExif', exifCheck, {}, { to: exifFields }),
    option('keepMetadata', null, 0, { to: keepBit(KEEP_BITS.exif) }),
  ],
  // Fields set on the output's EXIF start from the input's only when keep
  // names EXIF: setting one must not bring back what stripping removed.
  exifMerge: option('withExifMerge', v.boolean, true, { implied: (w) => keepsExif(w.keep) }),
  xmp: [option('withXmp', v.nonEmptyString, ''), option('keepMetadata', null, 0, { to: keepBit(KEEP_BITS.xmp) })],
  // -1: the orientation the image has.
  orientation: [
    option('withMetadataOrientation', v.integer(1, 8), -1),
    option('keepMetadata', null, 0, { to: keepBit(KEEP_BITS.exif) }),
  ],
  density: option('withMetadataDensity', v.number(1, 100000), 0),
  gainMap: [
    option('keepGainMap', v.oneOf(['keep', 'apply']), false, { to: (how) => how === 'keep' }),
    option('withGainMap', null, false, { to: (how) => how === 'apply' }),
  ],
  animation: group({
    delay: option('delay', v.either(v.integer(0, 0x7fffffff), v.arrayOf(v.integer(0, 0x7fffffff)), Number.isInteger), [], {
      to: (delay) => (Array.isArray(delay) ? delay : [delay]),
    }),
    // -1: the loop count the image has.
    loop: option('loop', v.integer(0, 65535), -1),
  }),
  timeout: option('timeoutSeconds', v.integer(0, 3600 * 24), 0),
  // Milliseconds, rounded up to the whole seconds the limit counts in.
  timeoutMs: option('timeoutSeconds', v.integer(0, 3600 * 24 * 1000), 0, { to: (ms) => Math.ceil(ms / 1000) }),
  // The largest image, in pixels, the options may make, as the result or on
  // the way (a join, an extend, an affine, an upscale, the margins of a
  // window); false lifts it. By default the input's pixel limit.
  limitOutputPixels: option('limitOutputPixels', (value, name) =>
    value === false ? 0 : v.integer(1, Number.MAX_SAFE_INTEGER)(value, name), DEFAULT_LIMIT_INPUT_PIXELS),
  format: option('formatOut', v.oneOf(enums.format), 'input'),
  file: option('fileOut', v.nonEmptyString, ''),
  copyData: option('typedArrayOut', v.boolean, false),
  read: option(null, v.plainObject),
  jpeg: group({
    quality: option('jpegQuality', quality, 80),
    progressive: option('jpegProgressive', v.boolean, false),
    chromaSubsampling: option('jpegChromaSubsampling', v.oneOf(enums.chromaSubsampling), '4:2:0'),
    trellisQuantisation: option('jpegTrellisQuantisation', v.boolean, false),
    quantisationTable: option('jpegQuantisationTable', v.integer(0, 8), 0),
    overshootDeringing: option('jpegOvershootDeringing', v.boolean, false),
    optimiseScans: option('jpegOptimiseScans', v.boolean, false),
    optimiseCoding: option('jpegOptimiseCoding', v.boolean, true),
  }),
  png: group({
    progressive: option('pngProgressive', v.boolean, false),
    compressionLevel: option('pngCompressionLevel', v.integer(0, 9), 6),
    adaptiveFiltering: option('pngAdaptiveFiltering', v.boolean, false),
    palette: option('pngPalette', v.boolean, false),
    quality: [option('pngQuality', quality, 100), option('pngPalette', null, false, { to: paletteImplied })],
    effort: option('pngEffort', v.integer(1, 10), 7),
    bitdepth: [option('pngBitdepth', v.oneOf([1, 2, 4, 8, 16]), 8), option('pngPalette', null, false, { to: paletteImplied })],
    dither: [option('pngDither', v.number(0, 1), 1), option('pngPalette', null, false, { to: paletteImplied })],
  }),
  webp: group({
    quality: option('webpQuality', quality, 80),
    alphaQuality: option('webpAlphaQuality', v.integer(0, 100), 100),
    lossless: option('webpLossless', v.boolean, false),
    nearLossless: option('webpNearLossless', v.boolean, false),
    smartSubsample: option('webpSmartSubsample', v.boolean, false),
    smartDeblock: option('webpSmartDeblock', v.boolean, false),
    preset: option('webpPreset', v.oneOf(enums.webpPreset), 'default'),
    effort: option('webpEffort', v.integer(0, 6), 4),
    minSize: option('webpMinSize', v.boolean, false),
    mixed: option('webpMixed', v.boolean, false),
    exact: option('webpExact', v.boolean, false),
  }),
  gif: group({
    bitdepth: option('gifBitdepth', v.integer(1, 8), 8),
    effort: option('gifEffort', v.integer(1, 10), 7),
    dither: option('gifDither', v.number(0, 1), 1),
    interFrameMaxError: option('gifInterFrameMaxError', v.number(0, 32), 0),
    interPaletteMaxError: option('gifInterPaletteMaxError', v.number(0, 256), 3),
    keepDuplicateFrames: option('gifKeepDuplicateFrames', v.boolean, false),
    reuse: option('gifReuse', v.boolean, true),
    progressive: option('gifProgressive', v.boolean, false),
  }),
  tiff: group({
    quality: option('tiffQuality', quality, 80),
    compression: option('tiffCompression', v.oneOf(enums.tiffCompression), 'jpeg'),
    predictor: option('tiffPredictor', v.oneOf(enums.tiffPredictor), 'horizontal'),
    bigtiff: option('tiffBigtiff', v.boolean, false),
    pyramid: option('tiffPyramid', v.boolean, false),
    // 0: the image's own.
    bitdepth: option('tiffBitdepth', v.oneOf([1, 2, 4, 8]), 0),
    miniswhite: option('tiffMiniswhite', v.boolean, false),
    tile: option('tiffTile', v.boolean, false),
    tileWidth: option('tiffTileWidth', v.integer(16, 32768), 256),
    tileHeight: option('tiffTileHeight', v.integer(16, 32768), 256),
    xres: option('tiffXres', v.number(0.001, 1e6), 1),
    yres: option('tiffYres', v.number(0.001, 1e6), 1),
    resolutionUnit: option('tiffResolutionUnit', v.oneOf(enums.tiffResolutionUnit), 'inch'),
  }),
  heif: group({
    quality: option('heifQuality', quality, 50),
    compression: option('heifCompression', v.oneOf(enums.heifCompression), 'av1'),
    effort: option('heifEffort', v.integer(0, 9), 4),
    chromaSubsampling: option('heifChromaSubsampling', v.oneOf(enums.chromaSubsampling), '4:4:4'),
    lossless: option('heifLossless', v.boolean, false),
    bitdepth: option('heifBitdepth', v.oneOf([8, 10, 12]), 8),
    tune: option('heifTune', v.nonEmptyString, 'auto'),
    encoder: option('heifEncoder', v.nonEmptyString, ''),
  }),
  jxl: group({
    distance: option('jxlDistance', v.number(0, 15), 1),
    decodingTier: option('jxlDecodingTier', v.integer(0, 4), 0),
    bitdepth: option('jxlBitdepth', v.oneOf([8, 16]), 8),
    effort: option('jxlEffort', v.integer(1, 9), 7),
    lossless: option('jxlLossless', v.boolean, false),
    progressive: option('jxlProgressive', where('jxlsave', 'interlace', v.boolean), false),
  }),
  jp2: group({
    quality: option('jp2Quality', quality, 80),
    lossless: option('jp2Lossless', v.boolean, false),
    tileWidth: option('jp2TileWidth', v.integer(1, 32768), 512),
    tileHeight: option('jp2TileHeight', v.integer(1, 32768), 512),
    chromaSubsampling: option('jp2ChromaSubsampling', v.oneOf(enums.chromaSubsampling), '4:4:4'),
  }),
  raw: group({ depth: option('rawDepth', v.oneOf(enums.depth), 'uchar') }),
  tile: group({
    size: option('tileSize', v.integer(1, 8192), 256),
    overlap: option('tileOverlap', v.integer(0, 8192), 0),
    angle: option('tileAngle', v.oneOf([0, 90, 180, 270]), 0),
    background: option('tileBackground', v.colour, [255, 255, 255, 255]),
    skipBlanks: option('tileSkipBlanks', v.integer(-1, 65535), -1),
    container: option('tileContainer', v.oneOf(enums.tileContainer), 'fs'),
    layout: option('tileLayout', v.oneOf(enums.tileLayout), 'dz'),
    // Empty: the format of the output's suffix.
    format: option('tileFormat', v.oneOf(enums.tileFormat), ''),
    depth: option('tileDepth', v.oneOf(enums.tileDepth), ''),
    centre: option('tileCentre', v.boolean, false),
    id: option('tileId', v.string, ''),
    basename: option('tileBasename', where('dzsave', 'basename', fileName), ''),
  }),
}, {
  root: true,
  refine: (w) => {
    if (w.file === undefined && w.format === 'v') {
      throw new TypeError('Expected format "v" to be written to a file');
    }
    if (w.timeout !== undefined && w.timeoutMs !== undefined) {
      throw new TypeError('Expected only one of timeout and timeoutMs');
    }
    // No saver writes raw pixels to a file: the file's suffix would choose
    // another format behind the caller's back.
    if (w.file !== undefined && w.format === 'raw') {
      throw new TypeError(`Expected format "raw" to be returned as data, not written to file ${JSON.stringify(w.file)}`);
    }
  },
});

module.exports = { read, raw, create, text, join, compositeLayer, work, bytes };
