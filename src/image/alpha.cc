#include "image/alpha.h"

namespace vorel {

vips::VImage RemoveAlpha(vips::VImage image) {
  // A coded image has no band to drop: extracting gives it back whole, and
  // the loop below would never end.
  if (image.coding() != VIPS_CODING_NONE) {
    return image;
  }
  // An image can carry several extra bands that libvips counts as alpha.
  while (image.bands() > 1 && image.has_alpha()) {
    image = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
  }
  return image;
}

vips::VImage EnsureAlpha(vips::VImage image, double value) {
  if (image.has_alpha()) {
    return image;
  }
  return image.bandjoin_const({value * vips_interpretation_max_alpha(image.interpretation())});
}

vips::VImage Premultiply(vips::VImage image, VipsBandFormat format) {
  return image.premultiply().cast(format);
}

vips::VImage Unpremultiply(vips::VImage image, VipsBandFormat format) {
  return image.unpremultiply().cast(format);
}

}  // namespace vorel
