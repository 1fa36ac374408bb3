'use strict';

// Turns a public description of the work on one image into the native
// pipeline options. Every group is validated first; the native object
// starts from the complete defaults.

const enums = require('./enums');
const { pipelineDefaults } = require('./defaults');
const { toNative } = require('./input');
const v = require('./validate');

const KEEP_BITS = { exif: 1, xmp: 2, iptc: 4, icc: 8, other: 16, gainmap: 32 };
const GRAVITY = Object.fromEntries(enums.gravity.map((name, index) => [name, index]));
const STRATEGY = { entropy: 16, attention: 17 };

const size = v.integer(1, 0x7fffffff);
const offset = v.integer(0, 0x7fffffff);
const region = v.object({ left: offset, top: offset, width: size, height: size });
const quality = v.integer(1, 100);

const schemas = {
  resize: v.object({
    width: size,
    height: size,
    fit: v.oneOf(enums.fit),
    position: v.oneOf([...enums.gravity, ...enums.strategy]),
    background: v.colour,
    kernel: v.oneOf(enums.kernel),
    withoutEnlargement: v.boolean,
    withoutReduction: v.boolean,
    fastShrinkOnLoad: v.boolean,
  }),
  extract: region,
  crop: region,
  trim: v.either(
    v.boolean,
    v.object({ background: v.colour, threshold: v.number(0, 1e6), lineArt: v.boolean, margin: v.integer(0, 1e6) }),
    (value) => typeof value === 'boolean',
    'a boolean',
  ),
  rotate: v.either(
    v.number(-1e6, 1e6),
    v.object({ angle: v.number(-1e6, 1e6), background: v.colour, beforeResize: v.boolean }),
    (value) => typeof value === 'number',
    'a number',
  ),
  orientBeforeResize: v.boolean,
  flip: v.boolean,
  flop: v.boolean,
  extend: v.object({
    top: offset,
    bottom: offset,
    left: offset,
    right: offset,
    background: v.colour,
    with: v.oneOf(enums.extendWith),
  }),
  affine: v.object({
    matrix: v.arrayOf(v.number(), { min: 4, max: 4 }),
    background: v.colour,
    idx: v.number(),
    idy: v.number(),
    odx: v.number(),
    ody: v.number(),
    interpolator: v.oneOf(['nearest', 'bilinear', 'bicubic', 'lbb', 'nohalo', 'vsqbs']),
  }),
  median: v.integer(1, 1000),
  threshold: v.either(
    v.integer(0, 255),
    v.object({ value: v.integer(0, 255), greyscale: v.boolean }),
    (value) => typeof value === 'number',
    'a number',
  ),
  dilate: v.integer(1, 1000),
  erode: v.integer(1, 1000),
  blur: v.either(
    v.number(0.3, 1000),
    v.object({ sigma: v.number(0.3, 1000), precision: v.oneOf(enums.precision), minAmplitude: v.number(0.001, 1) }),
    (value) => typeof value === 'number',
    'a number',
  ),
  mildBlur: v.boolean,
  flatten: v.either(v.boolean, v.object({ background: v.colour }), (value) => typeof value === 'boolean', 'a boolean'),
  unflatten: v.boolean,
  convolve: v.object({
    width: v.integer(1, 1001),
    height: v.integer(1, 1001),
    kernel: v.arrayOf(v.number()),
    scale: v.number(),
    offset: v.number(),
  }),
  recomb: (value, name) => {
    const matrix = v.arrayOf(v.arrayOf(v.number(), { min: 3, max: 4 }), { min: 3, max: 4 })(value, name);
    if (matrix.some((row) => row.length !== matrix.length)) {
      throw new TypeError(`Expected ${name} to be a 3x3 or 4x4 matrix, got ${matrix.length} rows of other lengths`);
    }
    return matrix.flat();
  },
  modulate: v.object({
    brightness: v.number(0, 1e6),
    saturation: v.number(0, 1e6),
    hue: v.integer(-36000, 36000),
    lightness: v.number(-1e6, 1e6),
  }),
  sharpen: v.either(
    v.number(0.000001, 10),
    v.object({
      sigma: v.number(0.000001, 10),
      m1: v.number(0, 1e6),
      m2: v.number(0, 1e6),
      x1: v.number(0, 1e6),
      y2: v.number(0, 1e6),
      y3: v.number(0, 1e6),
    }),
    (value) => typeof value === 'number',
    'a number',
  ),
  mildSharpen: v.boolean,
  gamma: v.either(
    v.number(1, 3),
    v.object({ in: v.number(1, 3), out: v.number(1, 3) }),
    (value) => typeof value === 'number',
    'a number',
  ),
  linear: v.object({ a: v.arrayOf(v.number(), { min: 1 }), b: v.arrayOf(v.number(), { min: 1 }) }),
  normalise: v.either(
    v.boolean,
    v.object({ lower: v.integer(0, 99), upper: v.integer(1, 100) }),
    (value) => typeof value === 'boolean',
    'a boolean',
  ),
  clahe: v.object({ width: size, height: size, maxSlope: v.integer(0, 100) }),
  boolean: v.object({ input: (value) => value, read: v.plainObject, op: v.oneOf(enums.boolean) }),
  bandBoolean: v.oneOf(['and', 'or', 'eor']),
  tint: v.colour,
  greyscale: v.boolean,
  negate: v.either(v.boolean, v.object({ alpha: v.boolean }), (value) => typeof value === 'boolean', 'a boolean'),
  removeAlpha: v.boolean,
  ensureAlpha: v.number(0, 1),
  extractChannel: v.either(
    v.integer(0, 63),
    v.oneOf(['red', 'green', 'blue', 'alpha']),
    (value) => typeof value === 'number',
  ),
  joinChannels: v.arrayOf((value) => value, { min: 1 }),
  composite: v.arrayOf(v.plainObject),
  colourspace: v.oneOf(enums.colourspace),
  pipelineColourspace: v.oneOf(enums.colourspace),
  keep: v.arrayOf(v.oneOf([...enums.keep, 'all'])),
  icc: v.nonEmptyString,
  exif: v.plainObject,
  exifMerge: v.boolean,
  xmp: v.nonEmptyString,
  orientation: v.integer(1, 8),
  density: v.number(1, 100000),
  gainMap: v.oneOf(['keep', 'apply']),
  animation: v.object({ delay: v.either(v.integer(0, 0x7fffffff), v.arrayOf(v.integer(0, 0x7fffffff)), Number.isInteger), loop: v.integer(0, 65535) }),
  timeout: v.integer(0, 3600 * 24),
  format: v.oneOf(enums.format),
  file: v.nonEmptyString,
  copyData: v.boolean,
  read: v.plainObject,
  jpeg: v.object({
    quality,
    progressive: v.boolean,
    chromaSubsampling: v.oneOf(enums.chromaSubsampling),
    trellisQuantisation: v.boolean,
    quantisationTable: v.integer(0, 8),
    overshootDeringing: v.boolean,
    optimiseScans: v.boolean,
    optimiseCoding: v.boolean,
  }),
  png: v.object({
    progressive: v.boolean,
    compressionLevel: v.integer(0, 9),
    adaptiveFiltering: v.boolean,
    palette: v.boolean,
    quality,
    effort: v.integer(1, 10),
    bitdepth: v.oneOf([1, 2, 4, 8, 16]),
    dither: v.number(0, 1),
  }),
  webp: v.object({
    quality,
    alphaQuality: v.integer(0, 100),
    lossless: v.boolean,
    nearLossless: v.boolean,
    smartSubsample: v.boolean,
    smartDeblock: v.boolean,
    preset: v.oneOf(enums.webpPreset),
    effort: v.integer(0, 6),
    minSize: v.boolean,
    mixed: v.boolean,
    exact: v.boolean,
  }),
  gif: v.object({
    bitdepth: v.integer(1, 8),
    effort: v.integer(1, 10),
    dither: v.number(0, 1),
    interFrameMaxError: v.number(0, 32),
    interPaletteMaxError: v.number(0, 256),
    keepDuplicateFrames: v.boolean,
    reuse: v.boolean,
    progressive: v.boolean,
  }),
  tiff: v.object({
    quality,
    compression: v.oneOf(enums.tiffCompression),
    predictor: v.oneOf(enums.tiffPredictor),
    bigtiff: v.boolean,
    pyramid: v.boolean,
    bitdepth: v.oneOf([1, 2, 4, 8]),
    miniswhite: v.boolean,
    tile: v.boolean,
    tileWidth: v.integer(16, 32768),
    tileHeight: v.integer(16, 32768),
    xres: v.number(0.001, 1e6),
    yres: v.number(0.001, 1e6),
    resolutionUnit: v.oneOf(enums.tiffResolutionUnit),
  }),
  heif: v.object({
    quality,
    compression: v.oneOf(enums.heifCompression),
    effort: v.integer(0, 9),
    chromaSubsampling: v.oneOf(enums.chromaSubsampling),
    lossless: v.boolean,
    bitdepth: v.oneOf([8, 10, 12]),
    tune: v.nonEmptyString,
    encoder: v.nonEmptyString,
  }),
  jxl: v.object({
    distance: v.number(0, 15),
    decodingTier: v.integer(0, 4),
    bitdepth: v.oneOf([8, 16]),
    effort: v.integer(1, 9),
    lossless: v.boolean,
    progressive: v.boolean,
  }),
  jp2: v.object({
    quality,
    lossless: v.boolean,
    tileWidth: v.integer(1, 32768),
    tileHeight: v.integer(1, 32768),
    chromaSubsampling: v.oneOf(enums.chromaSubsampling),
  }),
  raw: v.object({ depth: v.oneOf(enums.depth) }),
  tile: v.object({
    size: v.integer(1, 8192),
    overlap: v.integer(0, 8192),
    angle: v.oneOf([0, 90, 180, 270]),
    background: v.colour,
    skipBlanks: v.integer(-1, 65535),
    container: v.oneOf(enums.tileContainer),
    layout: v.oneOf(enums.tileLayout),
    format: v.oneOf(enums.tileFormat),
    depth: v.oneOf(enums.tileDepth),
    centre: v.boolean,
    id: v.string,
  }),
};

const validateWork = v.object(schemas);

// Copies the present fields of `group` into `native` under new names.
function copy(native, group, names) {
  if (group === undefined) {
    return;
  }
  for (const [key, nativeName] of Object.entries(names)) {
    if (group[key] !== undefined) {
      native[nativeName] = group[key];
    }
  }
}

function compositeLayer(layer, index) {
  const name = `composite[${index}]`;
  const l = v.object({
    input: (value) => value,
    read: v.plainObject,
    blend: v.oneOf(enums.blend),
    gravity: v.oneOf(enums.gravity),
    left: v.integer(),
    top: v.integer(),
    tile: v.boolean,
    premultiplied: v.boolean,
  })(layer, name);
  if (l.input === undefined) {
    throw new TypeError(`Expected ${name}.input to be given`);
  }
  if ((l.left === undefined) !== (l.top === undefined)) {
    throw new TypeError(`Expected both or neither of ${name}.left and ${name}.top`);
  }
  return {
    __proto__: null,
    input: toNative(l.input, l.read, `${name}.input`).descriptor,
    blend: l.blend ?? 'over',
    gravity: GRAVITY[l.gravity ?? 'centre'],
    left: l.left ?? 0,
    top: l.top ?? 0,
    hasOffset: l.left !== undefined,
    tile: l.tile ?? false,
    premultiplied: l.premultiplied ?? false,
  };
}

function pipelineOptions(input, work = { __proto__: null }) {
  const w = validateWork(work, '');
  const o = pipelineDefaults();
  const { descriptor, join } = toNative(input, w.read, 'input', true);
  o.input = descriptor;
  if (join) {
    o.join = join;
  }

  if (w.resize) {
    const r = w.resize;
    copy(o, r, {
      width: 'width', height: 'height', fit: 'canvas', background: 'resizeBackground', kernel: 'kernel',
      withoutEnlargement: 'withoutEnlargement', withoutReduction: 'withoutReduction',
      fastShrinkOnLoad: 'fastShrinkOnLoad',
    });
    if (r.position !== undefined) {
      o.position = STRATEGY[r.position] ?? GRAVITY[r.position];
    }
  }
  copy(o, w.extract, { left: 'leftOffsetPre', top: 'topOffsetPre', width: 'widthPre', height: 'heightPre' });
  copy(o, w.crop, { left: 'leftOffsetPost', top: 'topOffsetPost', width: 'widthPost', height: 'heightPost' });
  for (const [group, prefix] of [[w.extract, 'Pre'], [w.crop, 'Post']]) {
    if (group && Object.keys(group).length !== 4) {
      throw new TypeError(`Expected ${prefix === 'Pre' ? 'extract' : 'crop'} to give left, top, width and height`);
    }
  }
  if (w.trim) {
    const t = w.trim === true ? { __proto__: null } : w.trim;
    o.trimThreshold = t.threshold ?? 10;
    o.trimLineArt = t.lineArt ?? false;
    o.trimMargin = t.margin ?? 0;
    if (t.background) {
      o.trimBackground = t.background;
    }
  }
  if (w.rotate !== undefined) {
    const r = typeof w.rotate === 'number' ? { __proto__: null, angle: w.rotate } : w.rotate;
    const angle = r.angle ?? 0;
    if (Number.isInteger(angle) && angle % 90 === 0) {
      o.angle = angle;
    } else {
      o.rotationAngle = angle;
    }
    copy(o, r, { background: 'rotationBackground', beforeResize: 'rotateBefore' });
  }
  copy(o, w, { orientBeforeResize: 'orientBefore', flip: 'flip', flop: 'flop' });
  if (w.extend) {
    copy(o, w.extend, {
      top: 'extendTop', bottom: 'extendBottom', left: 'extendLeft', right: 'extendRight',
      background: 'extendBackground', with: 'extendWith',
    });
  }
  if (w.affine) {
    if (!w.affine.matrix) {
      throw new TypeError('Expected affine.matrix to be given');
    }
    copy(o, w.affine, {
      matrix: 'affineMatrix', background: 'affineBackground', idx: 'affineIdx', idy: 'affineIdy', odx: 'affineOdx',
      ody: 'affineOdy', interpolator: 'affineInterpolator',
    });
  }

  copy(o, w, { median: 'medianSize', dilate: 'dilateWidth', erode: 'erodeWidth', unflatten: 'unflatten' });
  if (w.threshold !== undefined) {
    const t = typeof w.threshold === 'number' ? { __proto__: null, value: w.threshold } : w.threshold;
    o.threshold = t.value ?? 128;
    o.thresholdGrayscale = t.greyscale ?? true;
  }
  if (w.blur !== undefined) {
    const b = typeof w.blur === 'number' ? { __proto__: null, sigma: w.blur } : w.blur;
    copy(o, b, { sigma: 'blurSigma', precision: 'precision', minAmplitude: 'minAmpl' });
  }
  if (w.mildBlur) {
    o.blurSigma = -1;
  }
  if (w.flatten) {
    o.flatten = true;
    if (w.flatten !== true && w.flatten.background) {
      o.flattenBackground = w.flatten.background.slice(0, 3);
    }
  }
  if (w.convolve) {
    const c = w.convolve;
    if (!c.width || !c.height || !c.kernel) {
      throw new TypeError('Expected convolve to give width, height and kernel');
    }
    if (c.kernel.length !== c.width * c.height) {
      throw new RangeError(`Expected convolve.kernel to hold ${c.width * c.height} values, got ${c.kernel.length}`);
    }
    const sum = c.kernel.reduce((total, value) => total + value, 0);
    o.convKernel = {
      __proto__: null,
      width: c.width, height: c.height, kernel: c.kernel, scale: c.scale ?? (sum === 0 ? 1 : sum), offset: c.offset ?? 0,
    };
  }
  if (w.recomb) {
    o.recombMatrix = w.recomb;
  }
  copy(o, w.modulate, { brightness: 'brightness', saturation: 'saturation', hue: 'hue', lightness: 'lightness' });
  if (w.sharpen !== undefined) {
    const s = typeof w.sharpen === 'number' ? { __proto__: null, sigma: w.sharpen } : w.sharpen;
    copy(o, s, { sigma: 'sharpenSigma', m1: 'sharpenM1', m2: 'sharpenM2', x1: 'sharpenX1', y2: 'sharpenY2', y3: 'sharpenY3' });
  }
  if (w.mildSharpen) {
    o.sharpenSigma = -1;
  }
  if (w.gamma !== undefined) {
    const g = typeof w.gamma === 'number' ? { __proto__: null, in: w.gamma, out: w.gamma } : w.gamma;
    copy(o, g, { in: 'gamma', out: 'gammaOut' });
  }
  if (w.linear) {
    const { a = [1], b = [0] } = w.linear;
    if (a.length !== b.length && a.length !== 1 && b.length !== 1) {
      throw new RangeError(`Expected linear.a and linear.b to have the same length, got ${a.length} and ${b.length}`);
    }
    o.linearA = a;
    o.linearB = b;
  }
  if (w.normalise) {
    o.normalise = true;
    copy(o, w.normalise === true ? { __proto__: null } : w.normalise, { lower: 'normaliseLower', upper: 'normaliseUpper' });
    if (o.normaliseLower >= o.normaliseUpper) {
      throw new RangeError(`Expected normalise.lower to be below normalise.upper, got ${o.normaliseLower} and ${o.normaliseUpper}`);
    }
  }
  if (w.clahe) {
    if (!w.clahe.width || !w.clahe.height) {
      throw new TypeError('Expected clahe to give width and height');
    }
    copy(o, w.clahe, { width: 'claheWidth', height: 'claheHeight', maxSlope: 'claheMaxSlope' });
  }
  if (w.boolean) {
    if (w.boolean.input === undefined || w.boolean.op === undefined) {
      throw new TypeError('Expected boolean to give input and op');
    }
    o.boolean = toNative(w.boolean.input, w.boolean.read, 'boolean.input').descriptor;
    o.booleanOp = w.boolean.op;
  }
  if (w.bandBoolean) {
    o.bandBoolOp = w.bandBoolean;
  }
  if (w.tint) {
    o.tint = w.tint;
  }
  copy(o, w, { greyscale: 'greyscale', removeAlpha: 'removeAlpha', ensureAlpha: 'ensureAlpha' });
  if (w.negate) {
    o.negate = true;
    o.negateAlpha = w.negate === true ? true : w.negate.alpha ?? true;
  }
  if (w.extractChannel !== undefined) {
    o.extractChannel = typeof w.extractChannel === 'number'
      ? w.extractChannel
      : ['red', 'green', 'blue', 'alpha'].indexOf(w.extractChannel);
  }
  if (w.joinChannels) {
    o.joinChannelIn = w.joinChannels.map((element, index) => toNative(element, {}, `joinChannels[${index}]`).descriptor);
  }
  if (w.composite) {
    o.composite = w.composite.map(compositeLayer);
  }
  copy(o, w, { colourspace: 'colourspace', pipelineColourspace: 'colourspacePipeline' });

  let keep = 0;
  for (const name of w.keep ?? []) {
    keep |= name === 'all' ? 63 : KEEP_BITS[name];
  }
  if (w.exif) {
    keep |= KEEP_BITS.exif;
    o.withExif = exifFields(w.exif);
  }
  if (w.xmp) {
    keep |= KEEP_BITS.xmp;
    o.withXmp = w.xmp;
  }
  if (w.icc) {
    keep |= KEEP_BITS.icc;
    o.withIccProfile = w.icc;
  }
  o.keepMetadata = keep;
  copy(o, w, { exifMerge: 'withExifMerge', orientation: 'withMetadataOrientation', density: 'withMetadataDensity' });
  if (w.gainMap) {
    o.keepGainMap = w.gainMap === 'keep';
    o.withGainMap = w.gainMap === 'apply';
  }
  if (w.animation) {
    if (w.animation.delay !== undefined) {
      o.delay = Array.isArray(w.animation.delay) ? w.animation.delay : [w.animation.delay];
    }
    copy(o, w.animation, { loop: 'loop' });
  }
  copy(o, w, { timeout: 'timeoutSeconds', format: 'formatOut', file: 'fileOut', copyData: 'typedArrayOut' });
  if (w.file === undefined && o.formatOut === 'v') {
    throw new TypeError('Expected format "v" to be written to a file');
  }
  formatOptions(o, w);
  return o;
}

// { IFD0: { Copyright: "..." } } to libvips field names.
function exifFields(exif) {
  const fields = { __proto__: null };
  for (const [ifd, tags] of Object.entries(exif)) {
    if (!/^IFD[0-3]$/.test(ifd)) {
      throw new TypeError(`Unknown option exif.${ifd}; expected IFD0, IFD1, IFD2 or IFD3`);
    }
    v.plainObject(tags, `exif.${ifd}`);
    for (const [tag, value] of Object.entries(tags)) {
      fields[`exif-${ifd.toLowerCase()}-${tag}`] = v.string(value, `exif.${ifd}.${tag}`);
    }
  }
  return fields;
}

function formatOptions(o, w) {
  copy(o, w.jpeg, {
    quality: 'jpegQuality', progressive: 'jpegProgressive', chromaSubsampling: 'jpegChromaSubsampling',
    trellisQuantisation: 'jpegTrellisQuantisation', quantisationTable: 'jpegQuantisationTable',
    overshootDeringing: 'jpegOvershootDeringing', optimiseScans: 'jpegOptimiseScans',
    optimiseCoding: 'jpegOptimiseCoding',
  });
  copy(o, w.png, {
    progressive: 'pngProgressive', compressionLevel: 'pngCompressionLevel', adaptiveFiltering: 'pngAdaptiveFiltering',
    palette: 'pngPalette', quality: 'pngQuality', effort: 'pngEffort', bitdepth: 'pngBitdepth', dither: 'pngDither',
  });
  // A quality below 100 or fewer bits only make sense with a palette.
  if (w.png && (w.png.quality !== undefined || w.png.bitdepth !== undefined || w.png.dither !== undefined) &&
      w.png.palette === undefined) {
    o.pngPalette = true;
  }
  copy(o, w.webp, {
    quality: 'webpQuality', alphaQuality: 'webpAlphaQuality', lossless: 'webpLossless', nearLossless: 'webpNearLossless',
    smartSubsample: 'webpSmartSubsample', smartDeblock: 'webpSmartDeblock', preset: 'webpPreset', effort: 'webpEffort',
    minSize: 'webpMinSize', mixed: 'webpMixed', exact: 'webpExact',
  });
  copy(o, w.gif, {
    bitdepth: 'gifBitdepth', effort: 'gifEffort', dither: 'gifDither', interFrameMaxError: 'gifInterFrameMaxError',
    interPaletteMaxError: 'gifInterPaletteMaxError', keepDuplicateFrames: 'gifKeepDuplicateFrames', reuse: 'gifReuse',
    progressive: 'gifProgressive',
  });
  copy(o, w.tiff, {
    quality: 'tiffQuality', compression: 'tiffCompression', predictor: 'tiffPredictor', bigtiff: 'tiffBigtiff',
    pyramid: 'tiffPyramid', bitdepth: 'tiffBitdepth', miniswhite: 'tiffMiniswhite', tile: 'tiffTile',
    tileWidth: 'tiffTileWidth', tileHeight: 'tiffTileHeight', xres: 'tiffXres', yres: 'tiffYres',
    resolutionUnit: 'tiffResolutionUnit',
  });
  copy(o, w.heif, {
    quality: 'heifQuality', compression: 'heifCompression', effort: 'heifEffort',
    chromaSubsampling: 'heifChromaSubsampling', lossless: 'heifLossless', bitdepth: 'heifBitdepth', tune: 'heifTune',
    encoder: 'heifEncoder',
  });
  copy(o, w.jxl, {
    distance: 'jxlDistance', decodingTier: 'jxlDecodingTier', bitdepth: 'jxlBitdepth', effort: 'jxlEffort',
    lossless: 'jxlLossless', progressive: 'jxlProgressive',
  });
  copy(o, w.jp2, {
    quality: 'jp2Quality', lossless: 'jp2Lossless', tileWidth: 'jp2TileWidth', tileHeight: 'jp2TileHeight',
    chromaSubsampling: 'jp2ChromaSubsampling',
  });
  copy(o, w.raw, { depth: 'rawDepth' });
  copy(o, w.tile, {
    size: 'tileSize', overlap: 'tileOverlap', angle: 'tileAngle', background: 'tileBackground',
    skipBlanks: 'tileSkipBlanks', container: 'tileContainer', layout: 'tileLayout', format: 'tileFormat',
    depth: 'tileDepth', centre: 'tileCentre', id: 'tileId',
  });
}

module.exports = { pipelineOptions };
