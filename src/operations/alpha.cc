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
  std::vector<double> const background = {flattenBackground[0] * multiplier, flattenBackground[1] * multiplier,
                                          flattenBackground[2] * multiplier};
  return image.flatten(vips::VImage::option()->set("background", background));
}

vips::VImage Unflatten(vips::VImage image) {
  vips::VImage colour = RemoveAlpha(image);
  vips::VImage notWhite = colour.colourspace(VIPS_INTERPRETATION_B_W) < 255.0;
  vips::VImage alpha = image.has_alpha() ? (image[image.bands() - 1] & notWhite) : notWhite;
  return colour.bandjoin(alpha);
}

}  // namespace vorel
