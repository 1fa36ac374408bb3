'use strict';

// Turns a public input (a path, a Buffer or typed array, or a description of
// raw pixels, a canvas, text or joined inputs) and its read options into the
// native input object.

const enums = require('./enums');
const { inputDefaults } = require('./defaults');
const v = require('./validate');

const BYTES_PER_SAMPLE = {
  uchar: 1, char: 1, ushort: 2, short: 2, uint: 4, int: 4, float: 4, complex: 8, double: 8, dpcomplex: 16,
};

// The sample format a typed array implies when a raw input names none.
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

const positive = v.integer(1, 0x7fffffff);
const readSchema = {
  failOn: v.oneOf(enums.failOn),
  limitInputPixels: (value, name) =>
    value === false ? 0 : value === true ? inputDefaults().limitInputPixels : v.integer(0, Number.MAX_SAFE_INTEGER)(value, name),
  limitInputChannels: (value, name) => (value === false ? 0 : v.integer(0, 0x7fffffff)(value, name)),
  unlimited: v.boolean,
  autoOrient: v.boolean,
  sequentialRead: v.boolean,
  density: v.number(1, 100000),
  ignoreIcc: v.boolean,
  pages: (value, name) => (value === -1 ? -1 : v.integer(1, 100000)(value, name)),
  page: v.integer(0, 100000),
  subifd: v.integer(-1, 100000),
  level: v.integer(0, 256),
  pdfBackground: v.colour,
  jp2Oneshot: v.boolean,
  svgStylesheet: v.string,
  svgHighBitdepth: v.boolean,
};
const readOptions = v.object(readSchema);

const rawSchema = v.object({
  data: bytes,
  width: positive,
  height: positive,
  channels: v.integer(1, 64),
  depth: v.oneOf(enums.depth),
  premultiplied: v.boolean,
  pageHeight: positive,
});

const createSchema = v.object({
  width: positive,
  height: positive,
  channels: v.integer(1, 4),
  background: v.colour,
  noise: v.object({ type: v.oneOf(['gaussian']), mean: v.number(0, 255), sigma: v.number(0, 1e6) }),
  pageHeight: positive,
});

const textSchema = v.object({
  text: v.nonEmptyString,
  font: v.string,
  fontfile: v.string,
  width: positive,
  height: positive,
  align: v.oneOf(enums.align),
  justify: v.boolean,
  dpi: v.integer(1, 1000000),
  rgba: v.boolean,
  spacing: v.integer(0, 1000000),
  wrap: v.oneOf(enums.wrap),
});

const SOURCES = ['file', 'buffer', 'raw', 'create', 'text', 'join'];

function raw(description, name) {
  const r = rawSchema(description, name);
  for (const key of ['data', 'width', 'height', 'channels']) {
    if (r[key] === undefined) {
      throw new TypeError(`Expected ${name}.${key} to be given for raw pixels`);
    }
  }
  const depth = r.depth ?? depthOf(r.data);
  const needed = r.width * r.height * r.channels * BYTES_PER_SAMPLE[depth];
  if (r.data.byteLength < needed) {
    throw new RangeError(
      `Expected ${name}.data to hold ${needed} bytes for ${r.width}x${r.height}x${r.channels} ${depth}, got ${r.data.byteLength}`,
    );
  }
  if (r.pageHeight !== undefined && r.height % r.pageHeight !== 0) {
    throw new RangeError(`Expected ${name}.pageHeight to divide the height ${r.height}, got ${r.pageHeight}`);
  }
  return {
    buffer: r.data,
    rawChannels: r.channels,
    rawWidth: r.width,
    rawHeight: r.height,
    rawDepth: depth,
    rawPremultiplied: r.premultiplied ?? false,
    rawPageHeight: r.pageHeight ?? 0,
  };
}

function create(description, name) {
  const c = createSchema(description, name);
  for (const key of ['width', 'height', 'channels']) {
    if (c[key] === undefined) {
      throw new TypeError(`Expected ${name}.${key} to be given for a canvas`);
    }
  }
  if (c.pageHeight !== undefined && c.height % c.pageHeight !== 0) {
    throw new RangeError(`Expected ${name}.pageHeight to divide the height ${c.height}, got ${c.pageHeight}`);
  }
  const canvas = {
    createChannels: c.channels,
    createWidth: c.width,
    createHeight: c.height,
    createPageHeight: c.pageHeight ?? 0,
  };
  if (c.noise) {
    if (c.background !== undefined) {
      throw new TypeError(`Expected only one of ${name}.background and ${name}.noise`);
    }
    return { ...canvas, createNoiseType: 'gaussian', createNoiseMean: c.noise.mean ?? 128, createNoiseSigma: c.noise.sigma ?? 30 };
  }
  if (c.channels < 3) {
    throw new RangeError(`Expected ${name}.channels to be 3 or 4 for a solid canvas, got ${c.channels}`);
  }
  return { ...canvas, createBackground: c.background ?? [0, 0, 0, 255] };
}

function text(description, name) {
  const t = textSchema(description, name);
  if (t.text === undefined) {
    throw new TypeError(`Expected ${name}.text to be given`);
  }
  const native = { __proto__: null, textValue: t.text };
  const names = {
    font: 'textFont', fontfile: 'textFontfile', width: 'textWidth', height: 'textHeight', align: 'textAlign',
    justify: 'textJustify', dpi: 'textDpi', rgba: 'textRgba', spacing: 'textSpacing', wrap: 'textWrap',
  };
  for (const [key, nativeName] of Object.entries(names)) {
    if (t[key] !== undefined) {
      native[nativeName] = t[key];
    }
  }
  return native;
}

function readToNative(read) {
  const native = { __proto__: null };
  const names = { __proto__: null, subifd: 'tiffSubifd', level: 'openSlideLevel' };
  for (const [key, value] of Object.entries(read)) {
    native[names[key] ?? key] = value;
  }
  return native;
}

// The source part of one input; `allowJoin` only for the main input.
function source(input, name, allowJoin) {
  if (typeof input === 'string') {
    return { file: v.nonEmptyString(input, name) };
  }
  if (input instanceof ArrayBuffer || ArrayBuffer.isView(input)) {
    return { buffer: bytes(input, name) };
  }
  v.plainObject(input, name);
  const given = SOURCES.filter((key) => Object.hasOwn(input, key) && input[key] !== undefined);
  if (given.length !== 1) {
    throw new TypeError(`Expected ${name} to describe exactly one of ${SOURCES.join(', ')}, got ${given.length ? given.join(' and ') : 'none'}`);
  }
  const [kind] = given;
  const extra = Object.keys(input).filter((key) => key !== kind && !(kind === 'join' && Object.hasOwn(joinSchema, key)));
  if (extra.length > 0) {
    throw new TypeError(`Unknown option ${name}.${extra[0]}; ${name} describes its ${kind}`);
  }
  switch (kind) {
    case 'file':
      return { file: v.nonEmptyString(input.file, `${name}.file`) };
    case 'buffer':
      return { buffer: bytes(input.buffer, `${name}.buffer`) };
    case 'raw':
      return raw(input.raw, `${name}.raw`);
    case 'create':
      return create(input.create, `${name}.create`);
    case 'text':
      return text(input.text, `${name}.text`);
    default:
      if (!allowJoin) {
        throw new TypeError(`Expected ${name} not to join inputs: only the main input can`);
      }
      return { join: true };
  }
}

const joinSchema = {
  join: (value, name) => v.arrayOf((element) => element, { min: 1 })(value, name),
  across: positive,
  shim: v.integer(0, 100000),
  background: v.colour,
  halign: v.oneOf(enums.align),
  valign: v.oneOf(enums.align),
  animated: v.boolean,
};

// The native input object. For joined inputs it also returns the native
// descriptors of the joined images (read with the same options).
function toNative(input, read = {}, name = 'input', allowJoin = false) {
  const options = readToNative(readOptions(read, name === 'input' ? 'read' : `${name}.read`));
  const native = { __proto__: null, ...inputDefaults(), ...options, ...source(input, name, allowJoin) };
  // Pixels described as pages are processed as pages unless told otherwise.
  if ((native.rawPageHeight > 0 || native.createPageHeight > 0) && options.pages === undefined) {
    native.pages = -1;
  }
  if (!native.join) {
    return { __proto__: null, descriptor: native };
  }
  const j = v.object(joinSchema)(input, name);
  delete native.join;
  Object.assign(native, {
    joinAcross: j.across ?? 1,
    joinShim: j.shim ?? 0,
    joinBackground: j.background ?? [0, 0, 0, 255],
    joinHalign: j.halign ?? 'low',
    joinValign: j.valign ?? 'low',
    joinAnimated: j.animated ?? false,
  });
  const join = j.join.map((element, index) => {
    const { descriptor } = toNative(element, read, `${name}.join[${index}]`);
    return descriptor;
  });
  return { __proto__: null, descriptor: native, join };
}

module.exports = { toNative, readOptions };
