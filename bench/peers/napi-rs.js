'use strict';

const { readFile } = require('node:fs/promises');
const { Transformer, ResizeFilterType } = require('@napi-rs/image');

module.exports = () => async (file, width, format) => {
  const transformer = new Transformer(await readFile(file));
  transformer.resize(width, null, ResizeFilterType.Lanczos3);
  return format === 'webp' ? transformer.webp(80) : transformer.jpeg(80);
};
