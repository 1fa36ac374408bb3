/*
 * Compares the size an option would produce with the pixel limit and with libvips's largest side,
 * throwing a JobError that names the option when it is too big. Sizes are doubles, so multiplying
 * two large sides cannot wrap. AssertWindow checks the window first, then hands the padded image
 * size to AssertOutputPixels.
 */
#include "pipeline/output_limit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "module/errors.h"

namespace vorel {

namespace {

// Prints whole digits with no exponent; snprintf cuts the text at 31 characters, so a huge value
// cannot overrun the buffer.
std::string Figure(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.0f", value);
  return text;
}

}  // namespace

void AssertOutputPixels(uint64_t limit, double width, double height, std::string const& option) {
  // Beyond libvips's largest side an operation would fail with a message
  // that names no option, whatever the limit.
  double const largest = vips_max_coord_get();
  if (width > largest || height > largest) {
    throw JobError(ErrorCode::OutputLimit, option + " would make an image of " + Figure(width) + "x" + Figure(height) +
                                             " pixels, beyond the largest side libvips allows, " + Figure(largest));
  }
  // Exactly the limit passes: under 1000000, 1000x1000 is accepted and 1001x1000 refused.
  if (limit > 0 && width * height > static_cast<double>(limit)) {
    throw JobError(ErrorCode::OutputLimit, option + " would make an image of " + Figure(width) + "x" +
                                             Figure(height) + " pixels, over the output limit of " +
                                             Figure(static_cast<double>(limit)) + " (limitOutputPixels)");
  }
}

void AssertOutputPixelCount(uint64_t limit, double pixels, std::string const& option) {
  if (limit > 0 && pixels > static_cast<double>(limit)) {
    throw JobError(ErrorCode::OutputLimit, option + " would make an image of at least " + Figure(pixels) +
                                             " pixels, over the output limit of " + Figure(static_cast<double>(limit)) +
                                             " (limitOutputPixels)");
  }
}

void AssertWindow(uint64_t limit, vips::VImage const& image, double side, std::string const& option, bool inside) {
  // Small windows cost little on any image, and tiny images use them.
  double const usable = inside ? std::min(image.width(), image.height())
                               : std::max(2.0 * std::max(image.width(), image.height()) - 1, 65.0);
  // For a 100x40 image the bound is 199, or 40 with `inside`; for 20x10 it is 65, since 39 is
  // below the floor.
  if (side > usable) {
    throw JobError(ErrorCode::OutputLimit, option + " needs a window of " + Figure(side) + " pixels, larger than the " +
                                             Figure(usable) + " a " + std::to_string(image.width()) + "x" +
                                             std::to_string(image.height()) + " image can use");
  }
  // A window of 5 over 100x40 counts as 104x44 pixels.
  AssertOutputPixels(limit, image.width() + side - 1, image.height() + side - 1, option);
}

double GaussianMaskSide(double sigma, double minAmpl) {
  // Solves exp(-x² / 2σ²) = minAmpl for the radius x, rounds it up and adds the centre pixel:
  // sigma 2 and minAmpl 0.2 give 3.59, then 4, so 9.
  return 2 * std::ceil(sigma * std::sqrt(-2 * std::log(minAmpl))) + 1;
}

}  // namespace vorel
