#ifndef VOREL_OPERATIONS_MULTIPAGE_H
#define VOREL_OPERATIONS_MULTIPAGE_H

#include <vector>

#include <vips/vips8>

namespace vorel {

// A multi-page image is one strip of `nPages` pages stacked top to bottom,
// each `*pageHeight` rows high. Both functions act on every page alike and
// set `*pageHeight` to the page height of the result. Rectangles are in page
// coordinates and must lie inside a page for the crop.

// The rectangle (left, top, width, height) cut from every page.
vips::VImage CropMultiPage(vips::VImage image, int left, int top, int width, int height, int nPages,
                           int* pageHeight);

// Every page placed at (left, top) on a new width x height page, the new area
// filled by `extendWith` (with `background` for the background mode).
vips::VImage EmbedMultiPage(vips::VImage image, int left, int top, int width, int height, VipsExtend extendWith,
                            std::vector<double> background, int nPages, int* pageHeight);

// Every page mirrored upside down, the pages kept in their order.
vips::VImage FlipMultiPage(vips::VImage image, int nPages, int pageHeight);

// Every page rotated by the right angle `angle`, the pages kept in their
// order. Only d0 and d180 keep a strip of pages a strip; other angles are for
// single pages.
vips::VImage RotMultiPage(vips::VImage image, VipsAngle angle, int nPages, int pageHeight);

}  // namespace vorel

#endif
