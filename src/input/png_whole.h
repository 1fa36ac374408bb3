#ifndef VOREL_INPUT_PNG_WHOLE_H
#define VOREL_INPUT_PNG_WHOLE_H

#include <vips/vips8>

#include "input/descriptor.h"

namespace vorel {

// The pixels of a PNG file or buffer decoded at once into memory, with the
// header and metadata fields of `header` (libvips's loader's image of the
// same input). libvips's loader inflates row by row with zlib; here the
// whole stream is inflated in one call, about twice as fast. Only for the
// plain case, whose pixels are the inflated rows unfiltered: 8-bit grey,
// grey with alpha, RGB or RGBA, not interlaced, no palette or transparency
// chunk, no chunk but IEND after the image data, every chunk's CRC, the
// stream's checksum and its length as the header says. For anything else,
// any damage included, and for images over 64 MB decoded, `header` is
// returned as it is, and libvips's loader reads it with its own rules.
vips::VImage DecodePngWhole(InputDescriptor const* descriptor, vips::VImage header);

}  // namespace vorel

#endif
