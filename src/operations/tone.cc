/*
 * Adjusts the tones of an image: contrast, gamma, inversion, linear scaling and thresholding.
 * Where alpha must stay as it is, the change runs through KeepingAlpha, or the original band is
 * joined back on afterwards. Normalise has to measure the image before it can build its result, so
 * it evaluates pixels during the call.
 */
#include "operations/tone.h"

#include <cstdlib>
#include <stdexcept>

#include "image/alpha.h"
#include "image/colour.h"

namespace vorel {

vips::VImage Normalise(vips::VImage image, int lower, int upper) {
  VipsInterpretation const entry = RestorableInterpretation(image);
  vips::VImage lab = image.colourspace(VIPS_INTERPRETATION_LAB);
  vips::VImage luminance = lab[0];
  // The limits 0 and 100 take the true extremes rather than a percentile, cut to whole numbers.
  int const low = lower == 0 ? static_cast<int>(luminance.min()) : luminance.percent(lower);
  int const high = upper == 100 ? static_cast<int>(luminance.max()) : luminance.percent(upper);
  // A nearly flat image is returned untouched, which also keeps the division below away from zero.
  if (std::abs(high - low) <= 1) {
    return image;
  }
  // Maps low to 0 and high to 100: with low 20 and high 70, f is 2 and the offset -40, so a
  // lightness of 45 becomes 50.
  double const f = 100.0 / (high - low);
  vips::VImage chroma = lab.extract_band(1, vips::VImage::option()->set("n", 2));
  vips::VImage normalised = luminance.linear(f, -(low * f)).bandjoin(chroma).colourspace(entry);
  // The Lab steps kept three bands only, so alpha is taken from the input image.
  if (image.has_alpha()) {
    normalised = normalised.bandjoin(image[image.bands() - 1]);
  }
  return normalised;
}

vips::VImage Clahe(vips::VImage image, int width, int height, int maxSlope) {
  // Equalising the alpha band would change the transparency.
  return KeepingAlpha(image, [=](vips::VImage colour) {
    return colour.hist_local(width, height, vips::VImage::option()->set("max_slope", maxSlope));
  });
}

vips::VImage Gamma(vips::VImage image, double exponent) {
  return KeepingAlpha(image, [exponent](vips::VImage colour) {
    return colour.gamma(vips::VImage::option()->set("exponent", exponent));
  });
}

vips::VImage Negate(vips::VImage image, bool negateAlpha) {
  if (negateAlpha) {
    return image.invert();
  }
  return KeepingAlpha(image, [](vips::VImage colour) { return colour.invert(); });
}

vips::VImage Linear(vips::VImage image, std::vector<double> a, std::vector<double> b) {
  int const bands = image.bands();
  // More coefficients than bands would make libvips add bands to the result.
  if (static_cast<size_t>(bands) < a.size()) {
    throw std::runtime_error("Band expansion using linear is unsupported");
  }
  // 16-bit values would not survive the 8-bit rounding.
  bool const uchar = !Is16Bit(image.interpretation());
  auto linear = [&a, &b, uchar](vips::VImage in) {
    return in.linear(a, b, vips::VImage::option()->set("uchar", uchar));
  };
  int const n = static_cast<int>(a.size());
  // Coefficients that stop short of the alpha band apply to colour only.
  if (image.has_alpha() && n != bands && (n == 1 || n == bands - 1 || bands == 2)) {
    return KeepingAlpha(image, linear);
  }
  return linear(image);
}

vips::VImage Threshold(vips::VImage image, double threshold, bool thresholdGrayscale) {
  if (thresholdGrayscale) {
    // 8-bit grey, whatever the depth of the image.
    image = image.colourspace(VIPS_INTERPRETATION_B_W);
  }
  // The threshold is given on the 8-bit scale: 128 is compared as 128 with 8-bit values and as
  // 32768 with 16-bit ones.
  if (!Is16Bit(image.interpretation())) {
    return image >= threshold;
  }
  // A 16-bit image is compared on its own scale and stays 16-bit: 0 or 65535.
  return (image >= threshold * 256.0).linear(257.0, 0.0).cast(VIPS_FORMAT_USHORT);
}

}  // namespace vorel
