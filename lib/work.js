'use strict';

// Turns a public description of the work on one image into the native
// pipeline options, by the table of lib/options.js: every option is
// validated first, and the native object starts from the complete defaults.

const tables = require('./options');
const schema = require('./schema');
const { toNative } = require('./input');

// What the table's options need to turn inputs and composite layers into
// native objects.
const context = {
  input: (value, read, name) => toNative(value, read, name).descriptor,
  layer: (table, value, name) => schema.fill(table, value, schema.defaults(table), context, name),
};

function pipelineOptions(input, work = {}) {
  const w = schema.validate(tables.work, work, 'work');
  const o = schema.defaults(tables.work);
  const { descriptor, join } = toNative(input, w.read, 'input', true);
  o.input = descriptor;
  if (join) {
    o.join = join;
  }
  schema.fill(tables.work, w, o, context, 'work');
  if (w.limitOutputPixels === undefined) {
    o.limitOutputPixels = descriptor.limitInputPixels;
  }
  return o;
}

module.exports = { pipelineOptions };
