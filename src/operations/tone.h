#ifndef VOREL_OPERATIONS_TONE_H
#define VOREL_OPERATIONS_TONE_H

#include <vector>

#include <vips/vips8>

namespace vorel {

// Stretches luminance so that the `lower` and `upper` percentiles (0 and 100
// meaning the true extremes) span the full range; unchanged when they lie
// within one step of each other.
vips::VImage Normalise(vips::VImage image, int lower, int upper);

// Contrast limited adaptive histogram equalisation over width x height tiles,
// of the colour bands only.
vips::VImage Clahe(vips::VImage image, int width, int height, int maxSlope);

// Gamma correction of the colour bands; alpha stays as it is.
vips::VImage Gamma(vips::VImage image, double exponent);

// Inverts every band, or only the colour bands when `negateAlpha` is false.
vips::VImage Negate(vips::VImage image, bool negateAlpha);

// out = in * a + b per band; 8-bit results are rounded and clipped, 16-bit
// ones stay floating point. Coefficients for the colour bands only leave alpha
// untouched. Throws std::runtime_error when `a` has more values than the image
// has bands.
vips::VImage Linear(vips::VImage image, std::vector<double> a, std::vector<double> b);

// 255 where a band is at least `threshold`, else 0; with `thresholdGrayscale`
// the image is made one grey band first. A 16-bit image is compared with
// 256 x `threshold` and gives 65535 or 0.
vips::VImage Threshold(vips::VImage image, double threshold, bool thresholdGrayscale);

}  // namespace vorel

#endif
