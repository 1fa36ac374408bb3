#include "image/sequential.h"

namespace vorel {

vips::VImage StaySequential(vips::VImage image, bool condition) {
  if (condition && vips_image_is_sequential(image.get_image())) {
    image = image.copy_memory().copy();
    // The memory copy inherits the mark; without it later steps may seek freely.
    image.remove("vips-sequential");
  }
  return image;
}

}  // namespace vorel
