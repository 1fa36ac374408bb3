'use strict';

// jimp has no lanczos kernel: bicubic is its closest.
const { Jimp, ResizeStrategy } = require('jimp');

module.exports = () => async (file, width) => {
  const image = await Jimp.read(file);
  image.resize({ w: width, mode: ResizeStrategy.BICUBIC });
  return image.getBuffer('image/jpeg', { quality: 80 });
};
