// Effects stage: the pixel operations in their fixed order, compositing,
// output colour management, output metadata and the result fields.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "image/alpha.h"
#include "image/colour.h"
#include "image/geometry.h"
#include "image/metadata_fields.h"
#include "image/sequential.h"
#include "input/open.h"
#include "module/warnings.h"
#include "operations/alpha.h"
#include "operations/boolean.h"
#include "operations/colour.h"
#include "operations/filters.h"
#include "operations/tone.h"
#include "pipeline/colour_management.h"
#include "pipeline/guards.h"
#include "pipeline/output_limit.h"
#include "pipeline/stages.h"

namespace vorel {

namespace {

void Composite(PipelineJob& job, PipelineState& s) {
  // The base image comes first, so this list is one longer than the modes, xs and ys, which hold
  // one entry per layer in the same order.
  std::vector<vips::VImage> images = {s.image};
  std::vector<int> modes, xs, ys;
  int const width = s.image.width();
  int const height = s.image.height();
  for (auto& layer : job.composite) {
    layer->input->access = s.inputAccess;
    vips::VImage overlay;
    std::tie(overlay, std::ignore) = OpenDecoded(s, layer->input.get());
    if (layer->input->autoOrient) {
      auto const [rotation, flop] = OrientationTransform(ExifOrientation(overlay));
      // The tag is removed as its turn is carried out. This comes before the size check, so the
      // check sees the upright sides.
      overlay = RemoveExifOrientation(overlay);
      overlay = StaySequential(overlay, rotation != VIPS_ANGLE_D0);
      overlay = overlay.rot(rotation);
      if (flop) {
        overlay = overlay.flip(VIPS_DIRECTION_HORIZONTAL);
      }
    }
    if (overlay.width() > width || overlay.height() > height) {
      throw std::runtime_error("Image to composite must have same dimensions or smaller");
    }
    if (layer->tile) {
      // Rounded up so that the copies cover the whole base: an overlay 30 wide on a base of 100
      // needs 4.
      int across = static_cast<int>(std::ceil(static_cast<double>(width) / overlay.width()));
      int down = static_cast<int>(std::ceil(static_cast<double>(height) / overlay.height()));
      // Odd counts keep a copy centred on the axis the gravity centres on.
      if (layer->gravity == 0 || layer->gravity == 1 || layer->gravity == 3) {
        // Raises an even count to the next odd one: 4 copies of 30 become 5, 150 wide, and a
        // centred cut of 100 starts at 25, which puts the middle copy at 35 to 65.
        across |= 1;
      }
      if (layer->gravity == 0 || layer->gravity == 2 || layer->gravity == 4) {
        down |= 1;
      }
      if (across != 0 || down != 0) {
        overlay = StaySequential(overlay, true).replicate(across, down);
        int left, top;
        if (layer->hasOffset) {
          std::tie(left, top) =
            CalculateCrop(overlay.width(), overlay.height(), width, height, layer->left, layer->top);
        } else {
          std::tie(left, top) = CalculateCrop(overlay.width(), overlay.height(), width, height, layer->gravity);
        }
        // Cuts the tiled copies to exactly the base size, so the gravity has done its work and is
        // reset.
        overlay = overlay.extract_area(left, top, width, height);
      }
      layer->gravity = 0;
    }
    overlay = EnsureAlpha(overlay, 1.0);
    // The composite call below takes straight colour, so a layer supplied premultiplied is divided
    // by its alpha first.
    if (layer->premultiplied) {
      overlay = Unpremultiply(overlay, overlay.format());
    }
    int x, y;
    if (!layer->hasOffset) {
      std::tie(x, y) = CalculateCrop(width, height, overlay.width(), overlay.height(), layer->gravity);
    } else if (layer->tile) {
      std::tie(x, y) = CalculateCrop(width, height, overlay.width(), overlay.height(), layer->left, layer->top);
    } else {
      // The offsets of an untiled layer are used as they stand, with no adjustment to the base.
      x = layer->left;
      y = layer->top;
    }
    images.push_back(overlay);
    modes.push_back(layer->blend);
    xs.push_back(x);
    ys.push_back(y);
  }
  // A 16-bit image is composited at 16 bits rather than cut down to 8.
  VipsInterpretation const rgb =
    Is16Bit(s.image.interpretation()) ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
  // A pipeline colourspace set by the job takes the place of the RGB default.
  VipsInterpretation const space = job.colourspacePipeline == VIPS_INTERPRETATION_LAST ? rgb : job.colourspacePipeline;
  s.image = vips::VImage::composite(
    images, modes, vips::VImage::option()->set("compositing_space", space)->set("x", xs)->set("y", ys));
  s.image = RemoveGifPalette(s.image);
}

// Thresholds, the white test and the lightness scale judge colour values, so
// they see straight colour even while the image is premultiplied for the
// filters around them.
template <typename Operation>
vips::VImage OnStraightColour(PipelineState const& s, vips::VImage image, Operation operation) {
  if (!s.alphaPremultiplied) {
    return operation(image);
  }
  // Rounded both ways, so that the detour costs no more than the rounding.
  vips::VImage result = operation(image.unpremultiply().rint().cast(s.imageFormat));
  // The operation may return an image without alpha, such as a threshold on grey, and there is
  // then nothing to multiply by.
  return result.has_alpha() ? result.premultiply().rint().cast(s.imageFormat) : result;
}

void ExtractChannel(PipelineJob& job, PipelineState& s) {
  AssertNoGainMap(job.keepGainMap, "Extract channel");
  int const bands = s.image.bands();
  if (job.extractChannel >= bands) {
    // Index 3 also means alpha on images with fewer bands: grey with alpha has bands 0 and 1, so 3
    // becomes 1. Any other index past the last band is an error.
    if (job.extractChannel == 3 && s.image.has_alpha()) {
      job.extractChannel = bands - 1;
    } else {
      throw std::runtime_error("Cannot extract channel " + std::to_string(job.extractChannel) +
                               " from image with channels 0-" + std::to_string(bands - 1));
    }
  }
  bool const is16Bit = Is16Bit(s.image.interpretation());
  // A single band is no longer RGB, so it is retagged as grey of the same depth; the depth is read
  // before the extraction.
  s.image = s.image.extract_band(job.extractChannel)
              .copy(vips::VImage::option()->set(
                "interpretation", is16Bit ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W));
}

void SetOutputMetadata(PipelineJob& job, PipelineState& s) {
  // An orientation of -1 and a density of zero or less leave the image's own values alone.
  if (job.withMetadataOrientation != -1) {
    s.image = SetExifOrientation(s.image, job.withMetadataOrientation);
  }
  if (job.withMetadataDensity > 0) {
    s.image = SetDensity(s.image, job.withMetadataDensity);
  }
  if (job.keepMetadata & VIPS_FOREIGN_KEEP_EXIF) {
    s.image = s.image.copy();
    // Without merging, the existing EXIF goes first and only the given fields are written. With
    // merging they are written over it, so a field present in both takes the job's value.
    if (!job.withExifMerge) {
      s.image = RemoveExif(s.image);
    }
    for (auto const& [name, value] : job.withExif) {
      s.image.set(name.c_str(), value.c_str());
    }
  }
  if ((job.keepMetadata & VIPS_FOREIGN_KEEP_XMP) && !job.withXmp.empty()) {
    s.image = s.image.copy();
    // The image keeps its own copy of the bytes.
    vips_image_set_blob_copy(s.image.get_image(), VIPS_META_XMP_NAME, job.withXmp.data(), job.withXmp.size());
  }
}

}  // namespace

void ApplyEffects(PipelineJob& job, PipelineState& s) {
  uint64_t const limit = job.limitOutputPixels;
  if (job.medianSize > 0) {
    AssertWindow(limit, s.image, job.medianSize, "median", true);
    // The middle rank of the sorted window: a 3x3 window has 9 values and takes index 4. The
    // product is formed in 64 bits because a size of 65536 already gives an index one past
    // INT_MAX.
    int64_t const index = static_cast<int64_t>(job.medianSize) * job.medianSize / 2;
    if (index > INT_MAX) {
      throw std::runtime_error("Median window is too large");
    }
    s.image = s.image.rank(job.medianSize, job.medianSize, static_cast<int>(index));
  }
  if (job.threshold != 0) {
    s.image = OnStraightColour(s, s.image, [&job](vips::VImage image) {
      return Threshold(image, job.threshold, job.thresholdGrayscale);
    });
  }
  if (job.dilateWidth != 0) {
    // The width reaches out on both sides of the centre, so 2 means a window of 5. The sum is done
    // in floating point, where a large width cannot overflow an int.
    AssertWindow(limit, s.image, 2.0 * job.dilateWidth + 1, "dilate");
    s.image = Dilate(s.image, job.dilateWidth);
  }
  if (job.erodeWidth != 0) {
    AssertWindow(limit, s.image, 2.0 * job.erodeWidth + 1, "erode");
    s.image = Erode(s.image, job.erodeWidth);
  }
  if (job.blurSigma != 0.0) {
    // Only a positive sigma has a Gaussian mask to measure; a negative one goes to Blur without
    // the window check.
    if (job.blurSigma > 0.0) {
      AssertWindow(limit, s.image, GaussianMaskSide(job.blurSigma, job.minAmpl), "blur");
    }
    s.image = Blur(s.image, job.blurSigma, job.precision, job.minAmpl);
    // The kept gain map is blurred with the same settings, so that it does not hold sharper detail
    // than the image it belongs to.
    if (job.keepGainMap) {
      s.gainMap = Blur(s.gainMap, job.blurSigma, job.precision, job.minAmpl);
    }
  }
  if (job.unflatten) {
    s.image = OnStraightColour(s, s.image, Unflatten);
  }
  if (!job.convKernel.empty()) {
    AssertNoGainMap(job.keepGainMap, "Convolve");
    // The longer side of the kernel stands for the whole window in the check.
    AssertWindow(limit, s.image, std::max(job.convKernelWidth, job.convKernelHeight), "convolve");
    s.image = Convolve(s.image, job.convKernelWidth, job.convKernelHeight, job.convKernelScale, job.convKernelOffset,
                       job.convKernel);
  }
  if (!job.recombMatrix.empty()) {
    AssertNoGainMap(job.keepGainMap, "Recomb");
    s.image = Recomb(s.image, job.recombMatrix);
  }
  // These are the neutral values; a change to any one of them runs the whole step.
  if (job.brightness != 1.0 || job.saturation != 1.0 || job.hue != 0 || job.lightness != 0.0) {
    AssertNoGainMap(job.keepGainMap, "Modulate");
    s.image = OnStraightColour(s, s.image, [&job](vips::VImage image) {
      return Modulate(image, job.brightness, job.saturation, job.hue, job.lightness);
    });
  }
  if (job.sharpenSigma != 0.0) {
    s.image = Sharpen(s.image, job.sharpenSigma, job.sharpenM1, job.sharpenM2, job.sharpenX1, job.sharpenY2,
                      job.sharpenY3);
  }
  // The filters above work on premultiplied colour so that transparent pixels do not bleed into
  // their neighbours. From here on colour is straight, as compositing and the tone steps expect,
  // and OnStraightColour is no longer used.
  if (s.alphaPremultiplied) {
    s.image = Unpremultiply(s.image, s.imageFormat);
  }
  // Reports whether the pixels were premultiplied for the filters; the image itself is straight
  // again by now.
  job.premultiplied = s.alphaPremultiplied;
  if (!job.composite.empty()) {
    AssertNoGainMap(job.keepGainMap, "Composite");
    Composite(job, s);
  }
  // A gammaOut outside 1 to 3 skips the correction.
  if (job.gammaOut >= 1.0 && job.gammaOut <= 3.0) {
    s.image = Gamma(s.image, job.gammaOut);
  }
  if (!job.linearA.empty()) {
    s.image = Linear(s.image, job.linearA, job.linearB);
  }
  if (job.normalise) {
    AssertNoGainMap(job.keepGainMap, "Normalise");
    // Normalise needs the percentiles of the whole image before it can write the first row, so a
    // single top-to-bottom read is not enough.
    s.image = StaySequential(s.image, true);
    s.image = Normalise(s.image, job.normaliseLower, job.normaliseUpper);
  }
  if (job.claheWidth != 0 && job.claheHeight != 0) {
    AssertNoGainMap(job.keepGainMap, "Clahe");
    // The larger tile side is what the window check is given.
    AssertWindow(limit, s.image, std::max(job.claheWidth, job.claheHeight), "clahe");
    s.image = StaySequential(s.image, true);
    s.image = Clahe(s.image, job.claheWidth, job.claheHeight, job.claheMaxSlope);
  }
  if (job.boolean != nullptr) {
    AssertNoGainMap(job.keepGainMap, "Boolean");
    job.boolean->access = s.inputAccess;
    vips::VImage operand;
    std::tie(operand, std::ignore) = OpenDecoded(s, job.boolean.get());
    // Brings the operand to the pipeline colourspace, so that the bitwise operation meets values
    // on a matching scale.
    operand = EnsureColourspace(operand, job.colourspacePipeline);
    s.image = Boolean(s.image, operand, job.booleanOp);
    s.image = RemoveGifPalette(s.image);
  }
  // An unknown nickname (read as _LAST) means none.
  if (job.bandBoolOp < VIPS_OPERATION_BOOLEAN_LAST) {
    s.image = Bandbool(s.image, job.bandBoolOp);
  }
  // A negative first value means no tint; no value at all is refused by Tint.
  if (job.tint.empty() || job.tint[0] >= 0.0) {
    s.image = Tint(s.image, job.tint);
  }
  // Removal comes before adding, so a job that asks for both ends with a new constant alpha in
  // place of the image's own.
  if (job.removeAlpha) {
    s.image = RemoveAlpha(s.image);
  }
  if (job.ensureAlpha != -1.0) {
    s.image = EnsureAlpha(s.image, job.ensureAlpha);
  }
  // Comes before the channel is extracted, so that the index refers to the bands of the output
  // colourspace: for an sRGB output, 0 is red whatever space the effects worked in.
  ExportColour(job, s);
  if (job.extractChannel >= 0) {
    ExtractChannel(job, s);
  }
  ApplyOutputProfile(job, s);
  // Inverts the final output values, after the profile conversion; done earlier, the conversion
  // would bend the inverted values.
  if (job.negate) {
    s.image = Negate(s.image, job.negateAlpha);
    if (job.keepGainMap) {
      s.gainMap = Negate(s.gainMap, false);
    }
  }
  SetOutputMetadata(job, s);

  // A last check on the finished size, before it is reported.
  AssertOutputPixels(limit, s.image.width(), s.image.height(), "the options");
  job.channels = s.image.bands();
  // These fields held the requested size, which Decode reads as the resize target, and now carry
  // the result. For an animation the height is that of the whole strip; the page height is
  // reported separately below.
  job.width = s.image.width();
  job.height = s.image.height();
  s.image = SetAnimationProperties(s.image, s.nPages, s.targetPageHeight, job.delay, job.loop);
  // The type is checked as well as the presence, because get_int throws on a field that is missing
  // or not an integer.
  if (s.image.get_typeof(VIPS_META_PAGE_HEIGHT) == G_TYPE_INT) {
    job.pageHeight = s.image.get_int(VIPS_META_PAGE_HEIGHT);
    if (s.image.get_typeof(VIPS_META_N_PAGES) == G_TYPE_INT) {
      job.pages = s.image.get_int(VIPS_META_N_PAGES);
    }
  }
  job.hasAlpha = s.image.has_alpha();
  // Set on the finished image, since libvips computes most pixels only when the output is written,
  // after this function has returned.
  s.deadline->WatchOutput(s.image);
}

}  // namespace vorel
