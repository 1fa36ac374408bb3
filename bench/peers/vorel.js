'use strict';

// vorel through its public API. "fast" lets JPEG shrink-on-load go as far as
// the resize allows; "pinned" keeps libvips's thread count fixed, as the
// library was before it adapted it to the jobs in flight.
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
