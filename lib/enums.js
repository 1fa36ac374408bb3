'use strict';

// libvips enumeration nicknames accepted by the options, checked before a
// job reaches native code.

module.exports = {
  failOn: ['none', 'truncated', 'error', 'warning'],
  kernel: ['nearest', 'linear', 'cubic', 'mitchell', 'lanczos2', 'lanczos3', 'mks2013', 'mks2021'],
  fit: ['crop', 'embed', 'max', 'min', 'ignore_aspect'],
  gravity: ['centre', 'north', 'east', 'south', 'west', 'northeast', 'southeast', 'southwest', 'northwest'],
  strategy: ['entropy', 'attention'],
  blend: [
    'clear', 'source', 'over', 'in', 'out', 'atop', 'dest', 'dest-over', 'dest-in', 'dest-out', 'dest-atop',
    'xor', 'add', 'saturate', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'colour-dodge',
    'colour-burn', 'hard-light', 'soft-light', 'difference', 'exclusion',
  ],
  precision: ['integer', 'float', 'approximate'],
  extendWith: ['background', 'copy', 'repeat', 'mirror', 'black', 'white'],
  boolean: ['and', 'or', 'eor', 'lshift', 'rshift'],
  colourspace: [
    'multiband', 'b-w', 'histogram', 'xyz', 'lab', 'cmyk', 'labq', 'rgb', 'cmc', 'lch', 'labs', 'srgb',
    'yxy', 'fourier', 'rgb16', 'grey16', 'matrix', 'scrgb', 'hsv', 'oklab', 'oklch',
  ],
  depth: ['uchar', 'char', 'ushort', 'short', 'uint', 'int', 'float', 'complex', 'double', 'dpcomplex'],
  align: ['low', 'centre', 'high'],
  wrap: ['word', 'char', 'word-char', 'none'],
  keep: ['exif', 'xmp', 'iptc', 'icc', 'other', 'gainmap'],
  format: ['input', 'jpeg', 'png', 'webp', 'gif', 'tiff', 'heif', 'jxl', 'jp2', 'dz', 'raw', 'v'],
  webpPreset: ['default', 'picture', 'photo', 'drawing', 'icon', 'text'],
  tiffCompression: ['none', 'jpeg', 'deflate', 'packbits', 'ccittfax4', 'lzw', 'webp', 'zstd', 'jp2k'],
  tiffPredictor: ['none', 'horizontal', 'float'],
  tiffResolutionUnit: ['cm', 'inch'],
  heifCompression: ['hevc', 'avc', 'jpeg', 'av1'],
  chromaSubsampling: ['4:2:0', '4:4:4'],
  tileContainer: ['fs', 'zip', 'szi'],
  tileLayout: ['dz', 'zoomify', 'google', 'iiif', 'iiif3'],
  tileDepth: ['onepixel', 'onetile', 'one'],
  tileFormat: ['jpeg', 'png', 'webp'],
};
