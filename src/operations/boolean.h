#ifndef VOREL_OPERATIONS_BOOLEAN_H
#define VOREL_OPERATIONS_BOOLEAN_H

#include <vips/vips8>

namespace vorel {

// One grey band (16-bit grey for a 16-bit image): the bands of each pixel
// combined by `boolean`.
vips::VImage Bandbool(vips::VImage image, VipsOperationBoolean boolean);

// `image` and `imageR` combined pixel by pixel by `boolean`.
vips::VImage Boolean(vips::VImage image, vips::VImage imageR, VipsOperationBoolean boolean);

}  // namespace vorel

#endif
