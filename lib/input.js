'use strict';

// Turns a public input (a path, a Buffer or typed array, or a description of
// raw pixels, a canvas, text or joined inputs) and its read options into the
// native input object. The options themselves are the tables of
// lib/options.js.

const tables = require('./options');
const schema = require('./schema');
const v = require('./validate');

const SOURCES = { raw: tables.raw, create: tables.create, text: tables.text };
const SOURCE_NAMES = ['file', 'buffer', 'raw', 'create', 'text', 'join'];

// The source part of one input; `allowJoin` only for the main input.
function source(input, name, allowJoin) {
  if (typeof input === 'string') {
    return { file: v.nonEmptyString(input, name) };
  }
  if (input instanceof ArrayBuffer || ArrayBuffer.isView(input)) {
    return { buffer: tables.bytes(input, name) };
  }
  v.plainObject(input, name);
  const given = SOURCE_NAMES.filter((key) => Object.hasOwn(input, key) && input[key] !== undefined);
  if (given.length !== 1) {
    throw new TypeError(
      `Expected ${name} to describe exactly one of ${SOURCE_NAMES.join(', ')}, got ${given.length ? given.join(' and ') : 'none'}`,
    );
  }
  const [kind] = given;
  const extra = Object.keys(input).filter((key) => key !== kind && !(kind === 'join' && Object.hasOwn(tables.join.fields, key)));
  if (extra.length > 0) {
    throw new TypeError(`Unknown option ${name}.${extra[0]}; ${name} describes its ${kind}`);
  }
  switch (kind) {
    case 'file':
      return { file: v.nonEmptyString(input.file, `${name}.file`) };
    case 'buffer':
      return { buffer: tables.bytes(input.buffer, `${name}.buffer`) };
    case 'join':
      if (!allowJoin) {
        throw new TypeError(`Expected ${name} not to join inputs: only the main input can`);
      }
      return schema.toNative(tables.join, input, name);
    default:
      return schema.toNative(SOURCES[kind], input[kind], `${name}.${kind}`);
  }
}

// The native input object. For joined inputs it also returns the native
// descriptors of the joined images (read with the same options).
function toNative(input, read = {}, name = 'input', allowJoin = false) {
  const readName = name === 'input' ? 'read' : `${name}.read`;
  const readGiven = schema.validate(tables.read, read, readName);
  const options = schema.fill(tables.read, readGiven, schema.defaults(tables.read), {}, readName);
  const native = { __proto__: null, ...options, ...source(input, name, allowJoin) };
  // Pixels described as pages are processed as pages unless told otherwise.
  if ((native.rawPageHeight > 0 || native.createPageHeight > 0) && readGiven.pages === undefined) {
    native.pages = -1;
  }
  if (native.joinAcross === undefined) {
    return { __proto__: null, descriptor: native };
  }
  const join = input.join.map((element, index) => toNative(element, read, `${name}.join[${index}]`).descriptor);
  return { __proto__: null, descriptor: native, join };
}

// Every input descriptor of a job's native options, in one order: the
// input (with a join, it holds only the join's settings), the joined
// images, the composite layers, the boolean operand and the joined
// channels.
function jobInputs(options) {
  return [
    options.input,
    ...(options.join ?? []),
    ...(options.composite ?? []).map((layer) => layer.input),
    options.boolean,
    ...(options.joinChannelIn ?? []),
  ].filter((descriptor) => descriptor !== undefined);
}

module.exports = { toNative, jobInputs };
