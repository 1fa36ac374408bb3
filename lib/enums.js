'use strict';

// The names the options accept for enumerated values, checked before a job
// reaches native code. Where libvips defines the enumeration, the names are
// asked of the linked libvips, so that a value this build lacks is refused
// here instead of reaching a saver that would quietly use its default; the
// formats come from the add-on's format table.

const native = require('./native');

// The nicknames of the enumeration that option `option` of libvips operation
// `operation` takes, as this libvips has them, less `without`; none when the
// operation or the option is missing.
function nicknames(operation, option, without = []) {
  const found = native.libvipsOption(operation, option);
  return Object.keys(found?.values ?? {}).filter((nick) => !without.includes(nick));
}

const pipelineFormats = native.pipelineFormats();

// Whether the linked libvips's `operation` has the option `option`.
const libvipsHas = (operation, option) => native.libvipsOption(operation, option) !== undefined;

module.exports = {
  failOn: nicknames('jpegload', 'fail_on'),
  kernel: nicknames('resize', 'kernel'),
  // The pipeline's own fits and positions.
  fit: ['crop', 'embed', 'max', 'min', 'ignore_aspect'],
  gravity: ['centre', 'north', 'east', 'south', 'west', 'northeast', 'southeast', 'southwest', 'northwest'],
  strategy: ['entropy', 'attention'],
  blend: nicknames('composite2', 'mode'),
  precision: nicknames('gaussblur', 'precision'),
  extendWith: nicknames('embed', 'extend'),
  boolean: nicknames('boolean', 'boolean'),
  // "error" marks a failure, not an interpretation.
  colourspace: nicknames('colourspace', 'space', ['error']),
  // "notset" marks a missing format.
  depth: nicknames('cast', 'format', ['notset']),
  intent: nicknames('icc_transform', 'intent'),
  align: nicknames('text', 'align'),
  wrap: nicknames('text', 'wrap'),
  // With "all", named by the options themselves.
  keep: nicknames('jpegsave', 'keep', ['none', 'all']),
  keepBits: native.libvipsOption('jpegsave', 'keep')?.values ?? {},
  format: ['input', ...pipelineFormats.map((format) => format.id)],
  webpPreset: nicknames('webpsave', 'preset'),
  tiffCompression: nicknames('tiffsave', 'compression'),
  tiffPredictor: nicknames('tiffsave', 'predictor'),
  tiffResolutionUnit: nicknames('tiffsave', 'resunit'),
  heifCompression: nicknames('heifsave', 'compression'),
  chromaSubsampling: ['4:2:0', '4:4:4'],
  tileContainer: nicknames('dzsave', 'container'),
  tileLayout: nicknames('dzsave', 'layout'),
  tileDepth: nicknames('dzsave', 'depth'),
  tileFormat: pipelineFormats.filter((format) => format.tiles).map((format) => format.id),
  pipelineFormats,
  libvipsHas,
};
