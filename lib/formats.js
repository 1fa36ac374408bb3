'use strict';

// The output format names of the public API, the file suffixes that name a
// format, and the media type of what was written. The public names add the
// ones people use to the native ones: "avif" and "heic" are HEIF with the
// AV1 and the HEVC codec, "jpg" and "tif" the usual short names.

const enums = require('./enums');

// Public name: the native format and, for HEIF, the codec it implies. The
// native names (the add-on's table) and the other names people use.
const NAMES = Object.freeze({
  __proto__: null,
  ...Object.fromEntries(enums.format.map((format) => [format, { format }])),
  jpg: { format: 'jpeg' },
  tif: { format: 'tiff' },
  avif: { format: 'heif', compression: 'av1' },
  heic: { format: 'heif', compression: 'hevc' },
});

// A file name's suffix (lower case): the public format name it implies. The
// suffixes are those of the add-on's format table; an AVIF or HEIC name also
// implies its codec.
const SUFFIXES = Object.freeze({
  __proto__: null,
  ...Object.fromEntries(enums.pipelineFormats.flatMap((format) => format.suffixes.map((suffix) => [suffix, format.id]))),
  '.avif': 'avif',
  '.heic': 'heic',
});

// Formats whose files can hold an animation, as this libvips writes them.
// Its HEIF saver writes the pages of an animation as one tall image, so an
// animation written as AVIF keeps its first page.
const ANIMATED = new Set(['gif', 'webp']);

// The media types of the add-on's format table; bytes of no format of their
// own (raw pixels, libvips's own files) are octet streams.
const MEDIA_TYPES = Object.freeze({
  __proto__: null,
  raw: 'application/octet-stream',
  v: 'application/octet-stream',
  ...Object.fromEntries(enums.pipelineFormats.filter((format) => format.mediaType).map((format) => [format.id, format.mediaType])),
});
const HEIF_MEDIA_TYPES = Object.freeze({ __proto__: null, av1: 'image/avif', hevc: 'image/heic' });

// A pyramid is a tree of files beside its index, or one zip file.
const PYRAMID_INDEX = enums.pipelineFormats.find((format) => format.id === 'dz').suffixes[0];

const suffixOf = (file) => {
  const match = /\.[^./\\]*$/.exec(file);
  return match ? match[0].toLowerCase() : '';
};

// The suffix's public format name, or undefined.
const formatOfFile = (file) => SUFFIXES[suffixOf(file)];

// Whether `file` names a pyramid in one zip file.
const isZipPyramid = (file) => formatOfFile(file) === 'dz' && suffixOf(file) !== PYRAMID_INDEX;

// The media type of an output of native format `format` (HEIF with codec
// `compression`), or undefined where there is none: a pyramid written as a
// directory tree of tiles.
function mediaType(format, compression, file) {
  if (format === 'heif') {
    return HEIF_MEDIA_TYPES[compression] ?? 'image/heif';
  }
  if (format === 'dz') {
    // In memory a pyramid is always one zip file.
    return !file || isZipPyramid(file) ? 'application/zip' : undefined;
  }
  return MEDIA_TYPES[format];
}

const list = (names) => names.map((name) => JSON.stringify(name)).join(', ');

module.exports = { NAMES, SUFFIXES, ANIMATED, formatOfFile, suffixOf, isZipPyramid, mediaType, list };
