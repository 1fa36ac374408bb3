'use strict';

// vorel through its public API. "fast" lets JPEG shrink-on-load go as far as
// the resize allows; "pinned" fixes libvips's concurrency at its default (all
// cores for every image), which with UV_THREADPOOL_SIZE=4 gives the thread
// settings of Node and libvips without vorel's defaults.
const vorel = require('../..');

module.exports = (job) => {
  if (job.pinned) {
    vorel.concurrency(vorel.concurrency());
  }
  const resize = { width: job.width, kernel: 'lanczos3', ...(job.fast ? { fastShrinkOnLoad: true } : {}) };
  return async (file, width, format) => {
    const { data } = await vorel.transform(file, { resize, format, [format]: { quality: 80 } });
    return data;
  };
};
