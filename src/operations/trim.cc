#include "operations/trim.h"

#include <algorithm>
#include <stdexcept>

#include "image/colour.h"

namespace vorel {

namespace {

struct Box {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool IsEmpty() const { return width <= 0 || height <= 0; }
};

Box FindTrim(vips::VImage image, std::vector<double> background, bool lineArt, double threshold) {
  Box box;
  box.left = image.find_trim(&box.top, &box.width, &box.height,
                             vips::VImage::option()
                               ->set("background", background)
                               ->set("line_art", lineArt)
                               ->set("threshold", threshold));
  return box;
}

Box Union(Box const& a, Box const& b) {
  Box box;
  box.left = std::min(a.left, b.left);
  box.top = std::min(a.top, b.top);
  box.width = std::max(a.left + a.width, b.left + b.width) - box.left;
  box.height = std::max(a.top + a.height, b.top + b.height) - box.top;
  return box;
}

}  // namespace

vips::VImage Trim(vips::VImage image, std::vector<double> background, double threshold, bool lineArt, int margin) {
  if (image.width() < 3 || image.height() < 3) {
    throw std::runtime_error("Image to trim must be at least 3x3 pixels");
  }
  if (background.empty()) {
    // Sampled from the image itself, so already on its own scale.
    background = image.extract_area(0, 0, 1, 1).getpoint(0, 0);
  } else if (Is16Bit(image.interpretation())) {
    for (double& value : background) {
      value *= 256.0;
    }
    threshold *= 256.0;
  }

  bool const hasAlpha = image.has_alpha();
  std::vector<double> const alphaBackground = {background.back()};
  // find_trim flattens an image with alpha against the colour background. A
  // single value stays, to stand for every band, rather than leave none.
  if (!hasAlpha) {
    background.resize(image.bands(), 0.0);
  } else if (background.size() > 1) {
    background.pop_back();
  }

  Box const colour = FindTrim(image, background, lineArt, threshold);
  Box box = colour;
  if (hasAlpha) {
    Box const alpha = FindTrim(image[image.bands() - 1], alphaBackground, lineArt, threshold);
    if (!alpha.IsEmpty()) {
      box = colour.IsEmpty() ? alpha : Union(colour, alpha);
    }
  }
  if (box.IsEmpty()) {
    // Nothing is cut. The offsets report the cut, so clear whatever an earlier
    // step (a rotation, say) left in them.
    return image.copy(vips::VImage::option()->set("xoffset", 0)->set("yoffset", 0));
  }

  if (margin > 0) {
    // Each side moves out by the margin on its own, so that a side stopped
    // by the image edge gives none of its margin to the opposite side.
    int const left = std::max(box.left - margin, 0);
    int const top = std::max(box.top - margin, 0);
    int const right = std::min(box.left + box.width + margin, image.width());
    int const bottom = std::min(box.top + box.height + margin, image.height());
    box = {left, top, right - left, bottom - top};
  }
  return image.extract_area(box.left, box.top, box.width, box.height);
}

}  // namespace vorel
