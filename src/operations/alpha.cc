#include "operations/alpha.h"

#include <stdexcept>

#include "image/alpha.h"
#include "image/colour.h"

namespace vorel {

vips::VImage Flatten(vips::VImage image, std::vector<double> flattenBackground) {
  if (flattenBackground.size() < 3) {
    throw std::runtime_error("Flatten background must have red, green and blue values");
  }
  double const multiplier = Is16Bit(image.interpretation()) ? 256.0 : 1.0;
  std::vector<double> background = {flattenBackground[0] * multiplier, flattenBackground[1] * multiplier,
                                    flattenBackground[2] * multiplier};
  if (RemoveAlpha(image).bands() < 3) {
    // libvips would take the red value alone as the grey: use the BT.709
    // luminance of the colour instead.
    background = {0.2126 * background[0] + 0.7152 * background[1] + 0.0722 * background[2]};
  }
  return image.flatten(vips::VImage::option()->set("background", background));
}

vips::VImage Unflatten(vips::VImage image) {
  vips::VImage colour = RemoveAlpha(image);
  vips::VImage notWhite;
  if (Is16Bit(colour.interpretation())) {
    // White and the mask on the 16-bit scale, so that the mask is an opaque
    // 16-bit alpha.
    notWhite = (colour.colourspace(VIPS_INTERPRETATION_GREY16) < 65535.0).linear(257.0, 0.0).cast(VIPS_FORMAT_USHORT);
  } else {
    notWhite = colour.colourspace(VIPS_INTERPRETATION_B_W) < 255.0;
  }
  vips::VImage alpha = image.has_alpha() ? (image[image.bands() - 1] & notWhite) : notWhite;
  return colour.bandjoin(alpha);
}

}  // namespace vorel
