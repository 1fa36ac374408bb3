'use strict';

// Which libvips loaders the public API enables by default. vorel is built
// for servers that read strangers' uploads, so a loader is off unless it
// reads only the bytes it is given, can read a header without decoding the
// pixels, and has no known crash on hostile input. Each row names a libvips
// base class (blocking it blocks its file, buffer and source forms) and
// says why. `enableLoaders()` turns on the rest in one call; `block()` and
// `unblock()` adjust single loaders.
//
// Loaders not listed are on: the common raster formats (JPEG, PNG, WebP,
// TIFF, GIF, HEIF/AVIF, JPEG 2000, JPEG XL, Radiance, OpenEXR, matrix).
//
// Where an enabled loader decodes is lib/isolate's choice: by default every
// loader libvips marks untrusted (all of these, and JPEG 2000, JPEG XL,
// Radiance and OpenEXR) runs in a confined decoder process.

const LOADERS = Object.freeze([
  {
    loader: 'VipsForeignLoadMagick',
    reads: 'anything ImageMagick reads (version 6)',
    enabled: false,
    why: 'decodes the whole image even to read its header (a small file can cost seconds and gigabytes), '
      + 'and its many coders can read other files named inside the input',
  },
  {
    loader: 'VipsForeignLoadMagick7',
    reads: 'anything ImageMagick reads (version 7)',
    enabled: false,
    why: 'decodes the whole image even to read its header (a small file can cost seconds and gigabytes), '
      + 'and its many coders can read other files named inside the input',
  },
  {
    loader: 'VipsForeignLoadFits',
    reads: 'FITS astronomy images',
    enabled: false,
    why: 'a corrupt file crashes the process inside the FITS library',
  },
  {
    loader: 'VipsForeignLoadMat',
    reads: 'MATLAB .mat files',
    enabled: false,
    why: 'a general data-file parser, not an image decoder, rarely needed for uploads',
  },
  {
    loader: 'VipsForeignLoadOpenslide',
    reads: 'whole-slide microscopy images',
    enabled: false,
    why: 'several of its formats read companion files next to the one named',
  },
  {
    loader: 'VipsForeignLoadAnalyze',
    reads: 'Analyze 6 medical images (.hdr with .img)',
    enabled: false,
    why: 'reads the companion .img file next to the .hdr named',
  },
  {
    loader: 'VipsForeignLoadCsv',
    reads: 'comma-separated numbers',
    enabled: false,
    why: 'chosen by file suffix alone, so any text file named .csv is taken for an image',
  },
  {
    loader: 'VipsForeignLoadPdf',
    reads: 'PDF pages',
    enabled: true,
    why: 'a common upload; rendered by a library with a large attack surface, in a confined decoder process (isolation())',
  },
  {
    loader: 'VipsForeignLoadSvg',
    reads: 'SVG drawings',
    enabled: true,
    why: 'a common upload; references to other files are never followed unless read.svgReferences is set',
  },
  {
    loader: 'VipsForeignLoadPpm',
    reads: 'PBM, PGM, PPM, PFM and PNM',
    enabled: true,
    why: 'a simple uncompressed format whose header gives the size',
  },
  {
    loader: 'VipsForeignLoadVips',
    reads: 'libvips .v files',
    enabled: true,
    why: 'vorel writes them itself; the header gives the size and the pixels are mapped, not decoded',
  },
]);

// The class names of the loaders off by default.
const disabledByDefault = Object.freeze(LOADERS.filter((row) => !row.enabled).map((row) => row.loader));

module.exports = { LOADERS, disabledByDefault };
