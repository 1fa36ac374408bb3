'use strict';

// A fixed, repeating mix of jobs of every kind through the public API, for
// the soak run and the leak check: metadata and stats of files and buffers,
// the pipeline to every output format in memory and to files, and jobs that
// fail. Job `i` is always the same job.

const fs = require('node:fs');
const path = require('node:path');

const vorel = require('../lib');

const { corpusDir } = require('../test/corpus');

const SOURCES = [
  'jpeg/progressive-420-flower.jpg',
  'jpeg/icc-adobergb-exif-xmp-iptc.jpg',
  'png/paris-iccp-ztxt-exif-xmp.png',
  'png/pngsuite/basn6a16.png',
  'webp/anim-alpha.webp',
  'gif/anim-traffic-light.gif',
  'tiff/multipage-3.tiff',
  'avif/fox-8bit-420.avif',
  'jxl/sunset-logo-10bit-alpha.jxl',
  'jp2/test-card-lossy-tiled.jp2',
  'svg/plot-px.svg',
  'pdf/letter-1-page.pdf',
].map((name) => path.join(corpusDir, name));

const ANIMATED = new Set([4, 5]);
const MEMORY_FORMATS = ['jpeg', 'png', 'webp', 'gif', 'tiff', 'heif', 'jxl', 'jp2', 'dz', 'raw'];
const FILE_NAMES = ['out.jpg', 'out.png', 'out.webp', 'out.gif', 'out.tif', 'out.avif', 'out.jxl', 'out.jp2', 'out.v', 'out.zip'];

// What job `i` runs, with its outputs in `dir`. Failing jobs resolve to their
// Error; the promise rejects only for a failure the job was not meant to have.
function mixedJobs(dir) {
  const buffers = SOURCES.map((file) => fs.readFileSync(file));
  const truncated = buffers.map((bytes) => bytes.subarray(0, Math.floor(bytes.length / 3)));
  const expectFailure = (promise) =>
    promise.then(
      () => {
        throw new Error('a job meant to fail succeeded');
      },
      (error) => error,
    );

  return function job(i) {
    const n = i % SOURCES.length;
    const source = i % 2 === 0 ? SOURCES[n] : buffers[n];
    // Every page of the animations, every third time.
    const read = { pages: i % 3 === 0 && ANIMATED.has(n) ? -1 : 1 };
    const round = Math.floor(i / SOURCES.length);
    switch (i % 8) {
      case 0:
        return vorel.metadata(source, read);
      case 1:
        return vorel.stats(source);
      case 2:
      case 3:
        return vorel.transform(source, {
          read,
          resize: { width: 48, height: 40, fit: i % 3 === 0 ? 'embed' : 'crop' },
          format: MEMORY_FORMATS[round % MEMORY_FORMATS.length],
          heif: { effort: 0 },
          jxl: { effort: 1 },
        });
      case 4:
        // One page: an animation read whole cannot be turned.
        return vorel.transform(source, {
          read: { pages: 1 },
          resize: { width: 40 },
          rotate: 90,
          sharpen: 1,
          composite: [{ input: { text: { text: 'vorel', dpi: 60 } }, gravity: 'southeast' }],
          file: path.join(dir, `${i % 4}-${FILE_NAMES[round % FILE_NAMES.length]}`),
          heif: { effort: 0 },
          jxl: { effort: 1 },
        });
      case 5:
        return expectFailure(vorel.transform(truncated[n], { resize: { width: 32 }, format: 'png' }));
      case 6:
        return expectFailure(vorel.metadata(source, { limitInputPixels: 10 }));
      default:
        return expectFailure(vorel.stats(path.join(dir, 'missing.png')));
    }
  };
}

module.exports = { mixedJobs };
