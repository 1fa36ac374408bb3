/*
 * Applies each geometric step to the image in the state and, when the job keeps a gain map,
 * repeats it there so the two stay aligned. Steps replace s.image and s.gainMap in place, so their
 * order matters. Crop and embed also pass the address of s.targetPageHeight to the multi-page
 * helpers, while rotate and flip only pass it for cutting the strip.
 */
#include "pipeline/page_geometry.h"

#include "operations/multipage.h"
#include "pipeline/guards.h"

namespace vorel {

void CropPages(PipelineJob const& job, PipelineState& s, int left, int top, int width, int height) {
  if (s.nPages <= 1) {
    s.image = s.image.extract_area(left, top, width, height);
  } else {
    s.image = CropMultiPage(s.image, left, top, width, height, s.nPages, &s.targetPageHeight);
  }
  if (job.keepGainMap) {
    // Integer division rounds down to whole gain map pixels: with k = 4, left 102 and width 400
    // become 25 and 100.
    int const k = s.gainMapScale;
    s.gainMap = s.gainMap.extract_area(left / k, top / k, width / k, height / k);
  }
}

void EmbedPages(PipelineJob const& job, PipelineState& s, int left, int top, int width, int height,
                VipsExtend extend, std::vector<double> const& background) {
  if (s.nPages <= 1) {
    vips::VOption* option = vips::VImage::option()->set("extend", extend);
    if (!background.empty()) {
      option->set("background", background);
    }
    s.image = s.image.embed(left, top, width, height, option);
  } else {
    s.image = EmbedMultiPage(s.image, left, top, width, height, extend, background, s.nPages, &s.targetPageHeight);
  }
  if (job.keepGainMap) {
    int const k = s.gainMapScale;
    s.gainMap = s.gainMap.embed(left / k, top / k, width / k, height / k,
                                vips::VImage::option()->set("extend", extend)->set("background", std::vector<double>{0.0}));
  }
}

void RotatePages(PipelineJob const& job, PipelineState& s, VipsAngle angle) {
  // A quarter turn would lay the stacked pages side by side, which one page height cannot
  // describe.
  if (angle != VIPS_ANGLE_D180) {
    AssertSinglePage(s.nPages, "Rotate");
  }
  s.image = RotMultiPage(s.image, angle, s.nPages, s.targetPageHeight);
  if (job.keepGainMap) {
    s.gainMap = s.gainMap.rot(angle);
  }
}

// Flipping a whole strip top to bottom would also reverse the page order, so that direction goes
// page by page.
void FlipPages(PipelineJob const& job, PipelineState& s, VipsDirection direction) {
  // Left to right, a strip of pages mirrors as one image.
  s.image = direction == VIPS_DIRECTION_VERTICAL ? FlipMultiPage(s.image, s.nPages, s.targetPageHeight)
                                                 : s.image.flip(direction);
  if (job.keepGainMap) {
    s.gainMap = s.gainMap.flip(direction);
  }
}

void ResizePages(PipelineJob const& job, PipelineState& s) {
  // Shrink factors are inverted into scales: hshrink 4 gives 0.25, taking 2000 pixels to 500.
  // Using the same factors for both images keeps gainMapScale valid.
  auto resize = [&](vips::VImage image) {
    return image.resize(1.0 / s.hshrink, vips::VImage::option()->set("vscale", 1.0 / s.vshrink)->set("kernel", job.kernel));
  };
  s.image = resize(s.image);
  if (job.keepGainMap) {
    s.gainMap = resize(s.gainMap);
  }
}

}  // namespace vorel
