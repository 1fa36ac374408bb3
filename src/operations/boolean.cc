#include "operations/boolean.h"

namespace vorel {

vips::VImage Bandbool(vips::VImage image, VipsOperationBoolean boolean) {
  return image.bandbool(boolean).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
}

vips::VImage Boolean(vips::VImage image, vips::VImage imageR, VipsOperationBoolean boolean) {
  return image.boolean(imageR, boolean);
}

}  // namespace vorel
