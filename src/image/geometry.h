#ifndef VOREL_IMAGE_GEOMETRY_H
#define VOREL_IMAGE_GEOMETRY_H

#include <tuple>
#include <utility>

#include <vips/vips8>

namespace vorel {

// How a resize fits the requested width x height box. The values are fixed:
// the pipeline maps the "canvas" option onto them.
enum class Canvas {
  CROP = 0,           // cover the box; the excess is cropped afterwards
  EMBED = 1,          // fit inside the box; the rest is filled afterwards
  MAX = 2,            // fit inside the box
  MIN = 3,            // cover the box
  IGNORE_ASPECT = 4,  // each axis reaches its own target
};

// Gravity arguments below use libvips' VipsCompassDirection numbering
// (0 centre, 1 north, 2 east, 3 south, 4 west, 5 north-east, 6 south-east,
// 7 south-west, 8 north-west); any other value counts as centre.

// Horizontal and vertical shrink factors (input size / output size, above 1
// reduces) for a target box, a non-positive side meaning "follow the other";
// never shrinks an axis below one pixel. Unrounded.
std::pair<double, double> ResolveShrink(int width, int height, int targetWidth, int targetHeight, Canvas canvas,
                                        bool withoutEnlargement, bool withoutReduction);

// (left, top) of an inWidth x inHeight image placed on an outWidth x outHeight
// canvas by gravity; an odd margin leaves the extra pixel right or below.
std::tuple<int, int> CalculateEmbedPosition(int inWidth, int inHeight, int outWidth, int outHeight, int gravity);

// (left, top) of an outWidth x outHeight window cut from an inWidth x inHeight
// image by gravity; an odd excess cuts the extra pixel from the left or top.
std::tuple<int, int> CalculateCrop(int inWidth, int inHeight, int outWidth, int outHeight, int gravity);

// (left, top) of such a window at the requested position, pulled back so that
// the window ends inside the image; callers pass non-negative positions.
std::tuple<int, int> CalculateCrop(int inWidth, int inHeight, int outWidth, int outHeight, int x, int y);

}  // namespace vorel

#endif
