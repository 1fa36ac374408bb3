#ifndef VOREL_OPERATIONS_COLOUR_H
#define VOREL_OPERATIONS_COLOUR_H

#include <vector>

#include <vips/vips8>

namespace vorel {

// A duotone of the sRGB colour `tint` (red, green, blue on the 8-bit scale,
// further values ignored) that keeps each pixel's lightness: mid-tones take the
// full tint, black and white stay neutral. A grey image becomes sRGB (RGB16
// when 16-bit). Throws std::runtime_error for fewer than three values.
vips::VImage Tint(vips::VImage image, std::vector<double> tint);

// Scales brightness and saturation, rotates hue by `hue` degrees and adds
// `lightness`, in LCh; alpha stays as it is.
vips::VImage Modulate(vips::VImage image, double brightness, double saturation, int hue, double lightness);

// sRGB bands recombined by a 3x3 (9 values, alpha passed through) or 4x4
// (16 values) matrix, row by row. Throws std::runtime_error for another length.
vips::VImage Recomb(vips::VImage image, const std::vector<double>& matrix);

// The image in `colourspace`, unless that is VIPS_INTERPRETATION_LAST (none
// requested) or already the image's interpretation.
vips::VImage EnsureColourspace(vips::VImage image, VipsInterpretation colourspace);

}  // namespace vorel

#endif
