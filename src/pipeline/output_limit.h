#ifndef VOREL_PIPELINE_OUTPUT_LIMIT_H
#define VOREL_PIPELINE_OUTPUT_LIMIT_H

#include <cstdint>
#include <string>

#include <vips/vips8>

namespace vorel {

// The bound on what options make. Inputs are limited when they are opened,
// but a few options turn a small input into an enormous image (a join, an
// extend, an affine scale, an upscale) or into enormous work (a window or
// kernel far larger than the image). Each check runs when the pipeline is
// built, before libvips computes or allocates anything for the step, and
// fails the job with ERR_OUTPUT_LIMIT naming the option.

// Refuses an image of `width` x `height` from `option` when it has more
// pixels than `limit` (0: no limit), or a side longer than libvips allows.
void AssertOutputPixels(uint64_t limit, double width, double height, std::string const& option);

// Refuses at least `pixels` pixels from `option` over `limit`, for an image
// whose size is not known yet.
void AssertOutputPixelCount(uint64_t limit, double pixels, std::string const& option);

// Refuses a square window or kernel of `side` pixels over `image` that is
// wider than any window the image can use: one centred on any pixel that
// covers the whole image, 2 x its larger side - 1 (windows of up to 65
// pixels are always allowed). The margins libvips adds around the image for
// the window count against `limit`. A window that must fit inside the
// image (`inside`, as libvips's rank filter requires) is refused beyond the
// image's smaller side.
void AssertWindow(uint64_t limit, vips::VImage const& image, double side, std::string const& option,
                  bool inside = false);

// The side of the mask libvips builds for a gaussian blur of `sigma`, down
// to amplitude `minAmpl`.
double GaussianMaskSide(double sigma, double minAmpl);

}  // namespace vorel

#endif
