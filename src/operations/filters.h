#ifndef VOREL_OPERATIONS_FILTERS_H
#define VOREL_OPERATIONS_FILTERS_H

#include <vector>

#include <vips/vips8>

namespace vorel {

// Gaussian blur of `sigma`, or with sigma -1 a mild blur: the unweighted mean
// of each 3x3 neighbourhood.
vips::VImage Blur(vips::VImage image, double sigma, VipsPrecision precision, double minAmpl);

// Convolution with the first width x height values of `kernel`, row by row;
// each sum is divided by `scale`, then `offset` is added. The mask borrows the
// kernel's storage, which must outlive every evaluation of the result. Throws
// std::runtime_error for a non-positive size or too short a kernel.
vips::VImage Convolve(vips::VImage image, int width, int height, double scale, double offset,
                      const std::vector<double>& kernel);

// Unsharp masking with libvips' sharpen parameters, in the image's own colour
// space; with sigma -1 a mild fixed 3x3 sharpen that leaves flat areas alone.
vips::VImage Sharpen(vips::VImage image, double sigma, double m1, double m2, double x1, double y2, double y3);

// Morphology over a square of side 2 x width + 1; a zero mask and the final
// inversion make dark the foreground, so Dilate grows dark areas and Erode
// shrinks them. 16-bit images come back on their own scale. Throw
// std::runtime_error for a negative width.
vips::VImage Dilate(vips::VImage image, int width);
vips::VImage Erode(vips::VImage image, int width);

}  // namespace vorel

#endif
