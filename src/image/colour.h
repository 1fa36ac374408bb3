#ifndef VOREL_IMAGE_COLOUR_H
#define VOREL_IMAGE_COLOUR_H

#include <tuple>
#include <vector>

#include <vips/vips8>

namespace vorel {

// Colours from callers are red, green, blue and alpha on the 8-bit sRGB scale;
// these helpers turn them into per-band values for a particular image.

// A coded image (LABQ, RAD) packs its pixels into four uchar bands that no
// band operation can take apart: libvips counts the fourth as alpha, and
// extracting bands gives the image back unchanged. Returns such an image
// decoded (to float LAB or scRGB), any other image as it is.
vips::VImage Uncoded(vips::VImage image);

// True for the 16-bit interpretations, whose colour values are 256 times the
// 8-bit ones.
bool Is16Bit(VipsInterpretation interpretation);

// The interpretation to convert back to after working in another colour space.
// libvips reads generic RGB as sRGB but has no route back into it, so that
// one comes back as sRGB.
VipsInterpretation RestorableInterpretation(vips::VImage image);

// A colour of three or more sRGB values (extra values carried as alpha) in
// `interpretation`, optionally premultiplied by its alpha; one or two values
// (grey, grey and alpha) come back unchanged.
std::vector<double> GetRgbaAsColourspace(std::vector<double> rgba, VipsInterpretation interpretation,
                                         bool premultiply);

// A background colour (exactly four values) as one value per band of the
// returned image, which gains an opaque alpha band when the colour is
// translucent and the image had none. Throws std::runtime_error for another
// number of values.
std::tuple<vips::VImage, std::vector<double>> ApplyAlpha(vips::VImage image, std::vector<double> colour,
                                                         bool premultiply);

}  // namespace vorel

#endif
