#ifndef VOREL_IMAGE_ALPHA_H
#define VOREL_IMAGE_ALPHA_H

#include <vips/vips8>

namespace vorel {

// The image without its trailing alpha bands (as libvips recognises them);
// never drops the last remaining band. Unchanged when there is no alpha, and
// for a coded image (see Uncoded()).
vips::VImage RemoveAlpha(vips::VImage image);

// The image with a constant alpha band at `value` (a fraction, 1.0 opaque) of
// the maximum alpha of its interpretation. Unchanged when it has alpha already.
vips::VImage EnsureAlpha(vips::VImage image, double value);

// Colour bands multiplied by (or divided back from) the alpha band, in band
// format `format`: libvips works in float, the image keeps its own format.
vips::VImage Premultiply(vips::VImage image, VipsBandFormat format);
vips::VImage Unpremultiply(vips::VImage image, VipsBandFormat format);

// `operation` applied to the colour bands only, with the alpha band joined back
// untouched as the last band; applied to the whole image when it has no alpha.
template <typename Operation>
vips::VImage KeepingAlpha(vips::VImage image, Operation operation) {
  if (!image.has_alpha()) {
    return operation(image);
  }
  vips::VImage alpha = image[image.bands() - 1];
  return operation(RemoveAlpha(image)).bandjoin(alpha);
}

}  // namespace vorel

#endif
