/*
 * Applies bitwise operators across the bands of one image or between two images.
 */
#include "operations/boolean.h"

#include "image/colour.h"

namespace vorel {

vips::VImage Bandbool(vips::VImage image, VipsOperationBoolean boolean) {
  // The bits of 16-bit values stay 16-bit grey.
  VipsInterpretation const grey =
    Is16Bit(image.interpretation()) ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
  // The copy only relabels the result as grey: pixel values stay as bandbool left them.
  return image.bandbool(boolean).copy(vips::VImage::option()->set("interpretation", grey));
}

vips::VImage Boolean(vips::VImage image, vips::VImage imageR, VipsOperationBoolean boolean) {
  return image.boolean(imageR, boolean);
}

}  // namespace vorel
