/*
 * Works out how far to shrink an image for a requested box, and where the result sits in a larger
 * canvas or where a window is cut from it. The functions are plain arithmetic: they share no state
 * and never touch pixels. Shrink factors stay fractional, so rounding the output size is left to
 * the caller.
 */
#include "image/geometry.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vorel {

std::pair<double, double> ResolveShrink(int width, int height, int targetWidth, int targetHeight, Canvas canvas,
                                        bool withoutEnlargement, bool withoutReduction) {
  double hshrink = 1.0;
  double vshrink = 1.0;
  if (targetWidth > 0 && targetHeight > 0) {
    hshrink = static_cast<double>(width) / targetWidth;
    vshrink = static_cast<double>(height) / targetHeight;
    // For 1000x500 into 200x200 the factors are 5 and 2.5: the smaller gives 400x200, which covers
    // the box, and the larger gives 200x100, which fits inside it.
    switch (canvas) {
      case Canvas::CROP:
      case Canvas::MIN:
        hshrink = vshrink = std::min(hshrink, vshrink);
        break;
      case Canvas::EMBED:
      case Canvas::MAX:
        hshrink = vshrink = std::max(hshrink, vshrink);
        break;
      case Canvas::IGNORE_ASPECT:
        break;
    }
  } else if (targetWidth > 0) {
    hshrink = vshrink = static_cast<double>(width) / targetWidth;
    if (canvas == Canvas::IGNORE_ASPECT) {
      vshrink = 1.0;
    }
  } else if (targetHeight > 0) {
    hshrink = vshrink = static_cast<double>(height) / targetHeight;
    if (canvas == Canvas::IGNORE_ASPECT) {
      hshrink = 1.0;
    }
  }

  // Tested first, so withoutReduction wins when both flags are set.
  if (withoutReduction) {
    hshrink = std::min(hshrink, 1.0);
    vshrink = std::min(vshrink, 1.0);
  } else if (withoutEnlargement) {
    hshrink = std::max(hshrink, 1.0);
    vshrink = std::max(vshrink, 1.0);
  }

  // A 1000x10 image at target width 10 gets a factor of 100 on both axes; the cap lowers the
  // vertical one to 10, which leaves one row.
  hshrink = std::min(hshrink, static_cast<double>(width));
  vshrink = std::min(vshrink, static_cast<double>(height));
  return {hshrink, vshrink};
}

std::tuple<int, int> CalculateEmbedPosition(int inWidth, int inHeight, int outWidth, int outHeight, int gravity) {
  int const dx = outWidth - inWidth;
  int const dy = outHeight - inHeight;
  switch (gravity) {
    case 1: return {dx / 2, 0};
    case 2: return {dx, dy / 2};
    case 3: return {dx / 2, dy};
    case 4: return {0, dy / 2};
    case 5: return {dx, 0};
    case 6: return {dx, dy};
    case 7: return {0, dy};
    case 8: return {0, 0};
    default: return {dx / 2, dy / 2};
  }
}

std::tuple<int, int> CalculateCrop(int inWidth, int inHeight, int outWidth, int outHeight, int gravity) {
  int const dx = inWidth - outWidth;
  int const dy = inHeight - outHeight;
  // Adding one before halving rounds up: an excess of 5 gives an offset of 3.
  int const cx = (dx + 1) / 2;
  int const cy = (dy + 1) / 2;
  switch (gravity) {
    case 1: return {cx, 0};
    case 2: return {dx, cy};
    case 3: return {cx, dy};
    case 4: return {0, cy};
    case 5: return {dx, 0};
    case 6: return {dx, dy};
    case 7: return {0, dy};
    case 8: return {0, 0};
    default: return {cx, cy};
  }
}

std::tuple<int, int> CalculateCrop(int inWidth, int inHeight, int outWidth, int outHeight, int x, int y) {
  // Expects a window no larger than the image; otherwise the limit itself is negative.
  return {std::min(x, inWidth - outWidth), std::min(y, inHeight - outHeight)};
}

}  // namespace vorel
