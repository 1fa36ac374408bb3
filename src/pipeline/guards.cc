/*
 * Guards that stop a job by throwing an error naming the refused operation, and the reduction of
 * degrees to libvips's quarter turns.
 */
#include "pipeline/guards.h"

#include <stdexcept>

namespace vorel {

void AssertSinglePage(int pages, std::string operation) {
  if (pages > 1) {
    throw std::runtime_error(operation + " is not supported for multi-page images");
  }
}

void AssertNoGainMap(bool keepGainMap, std::string operation) {
  if (keepGainMap) {
    throw std::runtime_error(operation + " is not supported when keeping gain maps");
  }
}

VipsAngle ResolveAngle(int degrees) {
  int angle = degrees % 360;
  // The remainder keeps the sign of `degrees`: -90 stays -90 and becomes 270 here, while 450 is
  // already 90.
  if (angle < 0) {
    angle += 360;
  }
  switch (angle) {
    case 90:
      return VIPS_ANGLE_D90;
    case 180:
      return VIPS_ANGLE_D180;
    case 270:
      return VIPS_ANGLE_D270;
    default:
      return VIPS_ANGLE_D0;
  }
}

}  // namespace vorel
