#ifndef VOREL_OPERATIONS_TRIM_H
#define VOREL_OPERATIONS_TRIM_H

#include <vector>

#include <vips/vips8>

namespace vorel {

// The image cut to the union of its colour and alpha content boxes (pixels
// further than `threshold` from `background`), grown by `margin` within the
// image. `background` holds one 8-bit-scale value per band, alpha last; empty
// means the top-left pixel. The cut's left and top are left in the result's
// negated x and y offsets; with no content the image comes back uncut, with
// offsets of zero.
// Throws std::runtime_error for an image smaller than 3x3.
vips::VImage Trim(vips::VImage image, std::vector<double> background, double threshold, bool lineArt, int margin);

}  // namespace vorel

#endif
