#include "operations/multipage.h"

#include "image/sequential.h"

namespace vorel {

namespace {

// The pages stacked back into one strip, one per row.
vips::VImage Stack(std::vector<vips::VImage> const& pages) {
  return vips::VImage::arrayjoin(pages, vips::VImage::option()->set("across", 1));
}

vips::VOption* ExtendOptions(VipsExtend extendWith, std::vector<double> const& background) {
  return vips::VImage::option()->set("extend", extendWith)->set("background", background);
}

}  // namespace

vips::VImage CropMultiPage(vips::VImage image, int left, int top, int width, int height, int nPages,
                           int* pageHeight) {
  if (top == 0 && height == *pageHeight) {
    // Only the width changes: one cut through the whole strip does it.
    return image.extract_area(left, 0, width, image.height());
  }
  // Pages are read out of order.
  image = StaySequential(image, true);
  std::vector<vips::VImage> pages;
  pages.reserve(nPages);
  for (int i = 0; i < nPages; i++) {
    pages.push_back(image.extract_area(left, i * *pageHeight + top, width, height));
  }
  *pageHeight = height;
  return Stack(pages);
}

vips::VImage EmbedMultiPage(vips::VImage image, int left, int top, int width, int height, VipsExtend extendWith,
                            std::vector<double> background, int nPages, int* pageHeight) {
  if (top == 0 && height == *pageHeight) {
    // Columns only: one embed of the whole strip does it.
    return image.embed(left, 0, width, image.height(), ExtendOptions(extendWith, background));
  }

  std::vector<vips::VImage> pages;
  pages.reserve(nPages);
  if (left == 0 && width == image.width()) {
    // Rows only: lay the pages side by side and extend that row once.
    vips::VImage row = image.grid(*pageHeight, nPages, 1);
    row = row.embed(0, top, row.width(), height, ExtendOptions(extendWith, background));
    for (int i = 0; i < nPages; i++) {
      pages.push_back(row.extract_area(i * width, 0, width, height));
    }
  } else {
    for (int i = 0; i < nPages; i++) {
      pages.push_back(image.extract_area(0, i * *pageHeight, image.width(), *pageHeight)
                        .embed(left, top, width, height, ExtendOptions(extendWith, background)));
    }
  }
  *pageHeight = height;
  return Stack(pages);
}

vips::VImage FlipMultiPage(vips::VImage image, int nPages, int pageHeight) {
  vips::VImage flipped = image.flip(VIPS_DIRECTION_VERTICAL);
  if (nPages <= 1) {
    return flipped;
  }
  // The flipped strip holds its pages last to first: put them back in order.
  std::vector<vips::VImage> pages;
  pages.reserve(nPages);
  for (int i = nPages - 1; i >= 0; i--) {
    pages.push_back(flipped.extract_area(0, i * pageHeight, image.width(), pageHeight));
  }
  return Stack(pages);
}

vips::VImage RotMultiPage(vips::VImage image, VipsAngle angle, int nPages, int pageHeight) {
  if (nPages <= 1 || angle != VIPS_ANGLE_D180) {
    return image.rot(angle);
  }
  return FlipMultiPage(image.flip(VIPS_DIRECTION_HORIZONTAL), nPages, pageHeight);
}

}  // namespace vorel
