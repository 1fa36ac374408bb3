// Resize stage: resize, orient after the resize, join extra channels, fit the
// requested box, then rotate, extract, transform and extend.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "image/alpha.h"
#include "image/colour.h"
#include "image/geometry.h"
#include "image/metadata_fields.h"
#include "image/sequential.h"
#include "input/open.h"
#include "operations/colour.h"
#include "operations/multipage.h"
#include "operations/tone.h"
#include "pipeline/colour_management.h"
#include "pipeline/guards.h"
#include "pipeline/page_geometry.h"
#include "pipeline/output_limit.h"
#include "pipeline/stages.h"

namespace vorel {

namespace {

// Does the conversion that Resize put off, on the resized pixels. Profile import, CMYK conversion
// and flattening need plain colour values, so for these the alpha is divided out first and
// multiplied back in afterwards; otherwise the image is converted as it is.
void ConvertDeferred(PipelineJob& job, PipelineState& s) {
  bool const straighten = ShouldImportEmbeddedProfile(job, s.image) || NeedsCmykConversion(job, s.image) ||
                          (job.flatten && s.image.has_alpha());
  // Decided before the conversion, which may change the very properties it is based on.
  bool const unpremultiplied = straighten && s.alphaPremultiplied;
  if (unpremultiplied) {
    s.image = Unpremultiply(s.image, s.imageFormat);
  }
  s.image = ConvertToProcessingSpace(job, s, s.image);
  if (unpremultiplied) {
    // Flattening can remove the alpha channel. The flag has to follow what is left, because later
    // steps pass it on to ApplyAlpha and smartcrop.
    s.alphaPremultiplied = s.image.has_alpha();
    if (s.alphaPremultiplied) {
      s.image = Premultiply(s.image, s.imageFormat);
    }
  }
}

// Applies the EXIF turn, then the mirrors, then the caller's turn. The order is fixed because a
// quarter turn and a mirror give different pictures when swapped.
void OrientAfterResize(PipelineJob& job, PipelineState& s) {
  // Turns and vertical flips read rows out of order, which a sequential source cannot deliver. A
  // horizontal flop stays within its row and so is not part of the condition.
  s.image = StaySequential(s.image, s.pendingAutoRotation != VIPS_ANGLE_D0 || s.rotation != VIPS_ANGLE_D0 || job.flip);
  if (s.pendingAutoRotation != VIPS_ANGLE_D0) {
    RotatePages(job, s, s.pendingAutoRotation);
  }
  if (job.flip) {
    FlipPages(job, s, VIPS_DIRECTION_VERTICAL);
  }
  // An EXIF mirror and a requested flop cancel out.
  if (job.flop != s.pendingAutoFlop) {
    FlipPages(job, s, VIPS_DIRECTION_HORIZONTAL);
  }
  if (s.rotation != VIPS_ANGLE_D0) {
    RotatePages(job, s, s.rotation);
  }
}

void JoinChannels(PipelineJob& job, PipelineState& s) {
  if (job.joinChannelIn.empty()) {
    return;
  }
  for (auto& descriptor : job.joinChannelIn) {
    // The extra inputs are read in step with the main image, so they take its access pattern.
    descriptor->access = s.inputAccess;
    vips::VImage channels;
    std::tie(channels, std::ignore) = OpenDecoded(s, descriptor.get());
    s.image = s.image.bandjoin(EnsureColourspace(channels, job.colourspacePipeline));
  }
  // Changes the label and converts no pixels. It works on a copy because libvips images can be
  // shared between operations.
  s.image = s.image.copy(vips::VImage::option()->set("interpretation", job.colourspace));
  s.image = RemoveGifPalette(s.image);
}

// Brings the resized image to the requested box by padding or cutting, and returns early when it
// already fits. Sizes are those of one page when there are several.
void FitBox(PipelineJob& job, PipelineState& s) {
  int const inputWidth = s.image.width();
  int const inputHeight = s.nPages <= 1 ? s.image.height() : s.targetPageHeight;
  // A missing side takes the image's own: a 300x200 image with only a width of 400 asked for gets
  // a box of 400x200.
  if (job.width <= 0) {
    job.width = inputWidth;
  }
  if (job.height <= 0) {
    job.height = inputHeight;
  }
  if (job.width == inputWidth && job.height == inputHeight) {
    return;
  }
  if (job.canvas == Canvas::EMBED) {
    std::vector<double> background;
    std::tie(s.image, background) = ApplyAlpha(s.image, job.resizeBackground, s.alphaPremultiplied);
    int left, top;
    std::tie(left, top) = CalculateEmbedPosition(inputWidth, inputHeight, job.width, job.height, job.position);
    // Along a side where the image is the larger (it may not be reduced), the
    // canvas is the image itself: a negative position would cut it off.
    left = std::max(left, 0);
    top = std::max(top, 0);
    // The canvas covers the larger of image and box on each side: a 300x200 image in a 200x400 box
    // gives 300x400.
    int const width = std::max(inputWidth, job.width);
    int const height = std::max(inputHeight, job.height);
    // The cast makes height times pages a double product, which cannot overflow an int.
    AssertOutputPixels(job.limitOutputPixels, width, static_cast<double>(height) * std::max(s.nPages, 1), "resize");
    EmbedPages(job, s, left, top, width, height, VIPS_EXTEND_BACKGROUND, background);
  } else if (job.canvas == Canvas::CROP) {
    // A crop cannot reach beyond the image, so a 400x100 box on a 300x200 image becomes 300x100.
    job.width = std::min(job.width, inputWidth);
    job.height = std::min(job.height, inputHeight);
    if (job.position <= 8) {
      int left, top;
      std::tie(left, top) = CalculateCrop(inputWidth, inputHeight, job.width, job.height, job.position);
      CropPages(job, s, left, top, job.width, job.height);
    } else {
      AssertSinglePage(s.nPages, "Resize strategy");
      AssertNoGainMap(job.keepGainMap, "Resize strategy");
      // The choice of area depends on the whole image, so its pixels are read once to decide and
      // again to produce the output.
      s.image = StaySequential(s.image, true);
      int attentionX = 0, attentionY = 0;
      s.image = s.image.smartcrop(
        job.width, job.height,
        vips::VImage::option()
          ->set("interesting", job.position == 16 ? VIPS_INTERESTING_ENTROPY : VIPS_INTERESTING_ATTENTION)
          ->set("premultiplied", s.alphaPremultiplied)
          ->set("attention_x", &attentionX)
          ->set("attention_y", &attentionY));
      job.cropOffsetValid = true;
      // Read straight after the crop, since later operations set these offsets anew.
      job.cropOffsetLeft = s.image.xoffset();
      job.cropOffsetTop = s.image.yoffset();
      // Reported in the coordinates of the input as given, before any
      // shrink-on-load.
      job.attentionValid = true;
      // With a load shrink of 2 and a scale of 0.5, an x of 50 is reported as 2 * 50 / 0.5 = 200.
      // Fractions are cut off.
      job.attentionX = static_cast<int>(s.jpegShrinkOnLoad * attentionX / s.scale);
      job.attentionY = static_cast<int>(s.jpegShrinkOnLoad * attentionY / s.scale);
    }
  }
}

// A side with both margins added; larger than any image can be, it fails.
int ExtendedSize(int side, int before, int after) {
  // Added in 64 bits so that the sum can be compared at all: 2147483600 + 100 would already
  // overflow an int.
  int64_t const size = static_cast<int64_t>(side) + before + after;
  if (size > INT_MAX) {
    throw std::runtime_error("Invalid dimensions");
  }
  return static_cast<int>(size);
}

void Extend(PipelineJob& job, PipelineState& s) {
  if (job.extendTop <= 0 && job.extendBottom <= 0 && job.extendLeft <= 0 && job.extendRight <= 0) {
    return;
  }
  // The job's size now includes the margins, for each page separately: 300 wide with 10 left and
  // 20 right becomes 330.
  job.width = ExtendedSize(s.image.width(), job.extendLeft, job.extendRight);
  job.height = ExtendedSize(s.nPages < 2 ? s.image.height() : s.targetPageHeight, job.extendTop, job.extendBottom);
  AssertOutputPixels(job.limitOutputPixels, job.width, static_cast<double>(job.height) * std::max(s.nPages, 1), "extend");
  bool const withBackground = job.extendWith == VIPS_EXTEND_BACKGROUND;
  std::vector<double> background;
  if (withBackground) {
    std::tie(s.image, background) = ApplyAlpha(s.image, job.extendBackground, s.alphaPremultiplied);
  }
  // Modes other than a plain background fill the margins from the image's own pixels, and several
  // pages are handled apart, so rows may be needed out of order.
  s.image = StaySequential(s.image, s.nPages > 1 || !withBackground);
  EmbedPages(job, s, job.extendLeft, job.extendTop, job.width, job.height, job.extendWith, background);
}

}  // namespace

// Works on s.image in place, each step taking the result of the one before. The format and
// premultiplied flag recorded in the state before the resize are used by every later step that
// touches alpha, so they must stay true to the image.
void Resize(PipelineJob& job, PipelineState& s) {
  s.shouldResize = s.hshrink != 1.0 || s.vshrink != 1.0;
  bool const gammaIn = job.gamma >= 1.0 && job.gamma <= 3.0;
  // Gamma, greyscale and compositing need the processing space now, and without a resize there is
  // nothing to wait for. In the remaining cases ConvertDeferred does it after ResizePages.
  if (!s.shouldResize || s.colour.profileToPcs || gammaIn || job.greyscale || !job.composite.empty()) {
    s.image = ConvertToProcessingSpace(job, s, s.image);
  } else {
    s.conversionDeferred = true;
  }
  if (gammaIn) {
    s.image = Gamma(s.image, 1.0 / job.gamma);
  }
  if (job.greyscale) {
    s.image = s.image.colourspace(VIPS_INTERPRETATION_B_W);
  }
  // Has to come before the premultiply decision below, which asks whether the image has alpha.
  if (!job.composite.empty() && !s.image.has_alpha()) {
    s.image = EnsureAlpha(s.image, 1.0);
  }

  // Taken before premultiplying, which in libvips yields floating-point pixels; ConvertDeferred
  // hands this format to Unpremultiply.
  s.imageFormat = s.image.format();
  // Resizing, blurring, convolving and sharpening mix neighbouring pixels. Without premultiplied
  // alpha, the hidden colour of transparent pixels would bleed into visible edges.
  s.alphaPremultiplied = s.image.has_alpha() && (job.blurSigma != 0.0 || s.shouldResize ||
                                                 !job.convKernel.empty() ||
                                                 job.sharpenSigma != 0.0);
  if (s.alphaPremultiplied) {
    s.image = Premultiply(s.image, s.imageFormat);
  }
  if (s.shouldResize) {
    // Checked before any work is set up. A shrink below 1 enlarges: 1000 pixels at 0.5 become
    // 2000, at 2.5 they become 400.
    AssertOutputPixels(job.limitOutputPixels, std::round(s.image.width() / s.hshrink),
                       std::round(s.image.height() / s.vshrink), "resize");
    ResizePages(job, s);
  }
  if (s.conversionDeferred) {
    ConvertDeferred(job, s);
  }

  OrientAfterResize(job, s);
  JoinChannels(job, s);
  FitBox(job, s);

  if (!job.rotateBefore && job.rotationAngle != 0.0) {
    AssertSinglePage(s.nPages, "Rotate");
    AssertNoGainMap(job.keepGainMap, "Rotate");
    s.image = StaySequential(s.image, true);
    std::vector<double> background;
    std::tie(s.image, background) = ApplyAlpha(s.image, job.rotationBackground, s.alphaPremultiplied);
    s.image = s.image.rotate(job.rotationAngle, vips::VImage::option()->set("background", background));
    // A free angle grows the canvas to hold the turned corners, so the size is known only once the
    // operation is built.
    AssertOutputPixels(job.limitOutputPixels, s.image.width(), s.image.height(), "rotate");
  }

  // These offsets count in the image as resized, fitted and rotated, not in the input.
  if (job.topOffsetPost != -1) {
    CropPages(job, s, job.leftOffsetPost, job.topOffsetPost, job.widthPost, job.heightPost);
  }

  if (!job.affineMatrix.empty()) {
    AssertSinglePage(s.nPages, "Affine");
    AssertNoGainMap(job.keepGainMap, "Affine");
    s.image = StaySequential(s.image, true);
    std::vector<double> background;
    std::tie(s.image, background) = ApplyAlpha(s.image, job.affineBackground, s.alphaPremultiplied);
    // Throws when libvips knows no interpolator of this name.
    vips::VInterpolate interpolator = vips::VInterpolate::new_from_name(job.affineInterpolator.c_str());
    s.image = s.image.affine(job.affineMatrix, vips::VImage::option()
                                                 ->set("background", background)
                                                 ->set("idx", job.affineIdx)
                                                 ->set("idy", job.affineIdy)
                                                 ->set("odx", job.affineOdx)
                                                 ->set("ody", job.affineOdy)
                                                 ->set("interpolate", interpolator));
    AssertOutputPixels(job.limitOutputPixels, s.image.width(), s.image.height(), "affine");
  }

  // Kept last so that the margins surround the finished picture and are neither cropped nor
  // transformed.
  Extend(job, s);
}

}  // namespace vorel
