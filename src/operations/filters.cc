/*
 * Filters each pixel from its neighbourhood, by convolution or by morphology. A sigma of exactly
 * -1 makes Blur and Sharpen skip libvips's own operations and convolve with a fixed 3x3 mask,
 * whereas Convolve builds its mask from the caller's values. Dilate and Erode differ only in the
 * operation they hand to Morph, which checks the width and restores the 16-bit scale.
 */
#include "operations/filters.h"

#include <climits>
#include <stdexcept>

#include "image/colour.h"
#include "image/sequential.h"

namespace vorel {

namespace {

vips::VImage MildBlurMask() {
  vips::VImage mask = vips::VImage::new_matrixv(3, 3,
    1.0, 1.0, 1.0,
    1.0, 1.0, 1.0,
    1.0, 1.0, 1.0);
  // conv divides the sum by this: nine pixels of 10 add up to 90 and give 10 again.
  mask.set("scale", 9.0);
  return mask;
}

vips::VImage MildSharpenMask() {
  vips::VImage mask = vips::VImage::new_matrixv(3, 3,
    -1.0, -1.0, -1.0,
    -1.0, 32.0, -1.0,
    -1.0, -1.0, -1.0);
  // The weights add up to 32 - 8 = 24, so dividing by 24 keeps a flat area at its value.
  mask.set("scale", 24.0);
  return mask;
}

vips::VImage Morph(vips::VImage image, int width, VipsOperationMorphology operation) {
  if (width < 0) {
    throw std::runtime_error("Morphology width must not be negative");
  }
  // Checked before the side is computed, which would overflow an int: the largest width let
  // through, 1073741823, gives a side of exactly INT_MAX.
  if (width > (INT_MAX - 1) / 2) {
    throw std::runtime_error("Morphology width is too large");
  }
  int const side = 2 * width + 1;
  // Zeros in the mask match dark pixels. With width 1 the side is 3: Dilate turns one dark pixel
  // into a 3x3 dark square, and Erode keeps a pixel dark only if all nine under the mask are dark.
  vips::VImage result = image.morph(vips::VImage::new_matrix(side, side), operation).invert();
  if (Is16Bit(image.interpretation())) {
    // morph answers with 8-bit 0 and 255.
    result = result.linear(257.0, 0.0).cast(VIPS_FORMAT_USHORT);
  }
  return result;
}

}  // namespace

vips::VImage Blur(vips::VImage image, double sigma, VipsPrecision precision, double minAmpl) {
  if (sigma == -1.0) {
    return image.conv(MildBlurMask());
  }
  // gaussblur reads its input in more than one pass.
  return StaySequential(image, true)
    .gaussblur(sigma, vips::VImage::option()->set("precision", precision)->set("min_ampl", minAmpl));
}

vips::VImage Convolve(vips::VImage image, int width, int height, double scale, double offset,
                      const std::vector<double>& kernel) {
  // Dividing the length avoids a width x height product that could overflow. For a 3x3 mask, 8
  // values give 8 / 3 = 2 rows and are refused; 9 give 3 and pass.
  if (width <= 0 || height <= 0 ||
      kernel.size() / static_cast<size_t>(width) < static_cast<size_t>(height)) {
    throw std::runtime_error("Convolution kernel must hold width x height values");
  }
  size_t const bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(double);
  vips::VImage mask = vips::VImage::new_from_memory(kernel.data(), bytes, width, height, 1, VIPS_FORMAT_DOUBLE);
  // conv reads scale and offset from the mask's metadata: a sum of 90 with scale 9 and offset 5
  // gives 15.
  mask.set("scale", scale);
  mask.set("offset", offset);
  return image.conv(mask);
}

vips::VImage Sharpen(vips::VImage image, double sigma, double m1, double m2, double x1, double y2, double y3) {
  if (sigma == -1.0) {
    return image.conv(MildSharpenMask());
  }
  // libvips sharpens in LABS and converts back to the interpretation it was
  // given, which fails for generic RGB: such images go in labelled as sRGB.
  VipsInterpretation const entry = RestorableInterpretation(image);
  if (entry != image.interpretation()) {
    // Only the label changes here; no pixel is converted.
    image = image.copy(vips::VImage::option()->set("interpretation", entry));
  }
  return image
    .sharpen(vips::VImage::option()
               ->set("sigma", sigma)
               ->set("m1", m1)
               ->set("m2", m2)
               ->set("x1", x1)
               ->set("y2", y2)
               ->set("y3", y3))
    .colourspace(entry);
}

vips::VImage Dilate(vips::VImage image, int width) {
  return Morph(image, width, VIPS_OPERATION_MORPHOLOGY_DILATE);
}

vips::VImage Erode(vips::VImage image, int width) {
  return Morph(image, width, VIPS_OPERATION_MORPHOLOGY_ERODE);
}

}  // namespace vorel
