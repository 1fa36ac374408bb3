// Decode stage: open or join the input, orient, trim, pre-extract, plan the
// resize and reload at reduced size where the format allows.

#include <cmath>
#include <climits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "image/alpha.h"
#include "image/colour.h"
#include "image/geometry.h"
#include "image/metadata_fields.h"
#include "image/sequential.h"
#include "input/loader_options.h"
#include "input/open.h"
#include "input/png_whole.h"
#include "module/attribution.h"
#include "module/warnings.h"
#include "operations/alpha.h"
#include "operations/colour.h"
#include "operations/multipage.h"
#include "operations/trim.h"
#include "pipeline/colour_management.h"
#include "pipeline/guards.h"
#include "pipeline/output_limit.h"
#include "pipeline/stages.h"

namespace vorel {

namespace {

// Decode uses only whether the count is odd, since one or three turns swap width and height while
// none or two keep them.
int QuarterTurns(VipsAngle angle) {
  switch (angle) {
    case VIPS_ANGLE_D90:
      return 1;
    case VIPS_ANGLE_D180:
      return 2;
    case VIPS_ANGLE_D270:
      return 3;
    default:
      return 0;
  }
}

void Open(PipelineJob& job, PipelineState& s) {
  if (job.join.empty()) {
    std::tie(s.image, s.inputType) = OpenDecoded(s, job.input.get());
    return;
  }
  std::vector<vips::VImage> images;
  bool anyAlpha = false;
  // The joined image holds at least every pixel of its parts: counted as
  // they are opened, a join of too many stops early.
  double pixels = 0;
  for (auto& descriptor : job.join) {
    vips::VImage image;
    std::tie(image, std::ignore) = OpenDecoded(s, descriptor.get());
    pixels += static_cast<double>(image.width()) * image.height();
    AssertOutputPixelCount(job.limitOutputPixels, pixels, "join");
    // The parts are brought to one colourspace before joining, as each may come from a different
    // kind of file.
    image = EnsureColourspace(image, job.colourspacePipeline);
    anyAlpha |= image.has_alpha();
    images.push_back(image);
  }
  InputDescriptor& main = *job.input;
  // One part with alpha is enough to give every part an opaque alpha band, so that the band counts
  // agree. With no alpha at all, the background drops its last value, the alpha one.
  if (anyAlpha) {
    for (auto& image : images) {
      image = EnsureAlpha(image, 1.0);
    }
  } else if (!main.joinBackground.empty()) {
    main.joinBackground.pop_back();
  }
  // A joined image has no single source to load again. PNG matches none of the reload cases in
  // ShrinkOnLoad, which would otherwise replace the join with job.input alone.
  s.inputType = ImageType::PNG;
  s.image = vips::VImage::arrayjoin(images, vips::VImage::option()
                                              ->set("across", main.joinAcross)
                                              ->set("shim", main.joinShim)
                                              ->set("background", main.joinBackground)
                                              ->set("halign", main.joinHalign)
                                              ->set("valign", main.joinValign));
  // Checked again on the real size, because shims and cells padded to a common size add pixels
  // that the running sum did not count.
  AssertOutputPixels(job.limitOutputPixels, s.image.width(), s.image.height(), "join");
  if (main.joinAnimated) {
    int const count = static_cast<int>(images.size());
    // Metadata is set on a copy, since libvips images can be shared. The strip is split evenly:
    // three frames in a strip 300 high give a page height of 100.
    s.image = s.image.copy();
    s.image.set(VIPS_META_N_PAGES, count);
    s.image.set(VIPS_META_PAGE_HEIGHT, s.image.height() / count);
  }
}

void OrientEarly(PipelineJob& job, PipelineState& s) {
  s.rotation = ResolveAngle(job.angle);
  s.shouldRotateBefore =
    job.rotateBefore && (s.rotation != VIPS_ANGLE_D0 || job.flip || job.flop || job.rotationAngle != 0.0);
  // With nothing asking for early orientation, the EXIF transform is only noted as pending. Decode
  // reads the pending turn when it works out the target box.
  if (!s.shouldRotateBefore && !job.orientBefore) {
    s.pendingAutoRotation = s.autoRotation;
    s.pendingAutoFlop = s.autoFlop;
    return;
  }
  if (s.autoRotation != VIPS_ANGLE_D0 || s.autoFlop) {
    s.image = StaySequential(s.image, s.autoRotation != VIPS_ANGLE_D0);
    if (s.autoRotation != VIPS_ANGLE_D0) {
      // A half turn keeps each page's width and height, so animations may have one; a quarter turn
      // is limited to a single page.
      if (s.autoRotation != VIPS_ANGLE_D180) {
        AssertSinglePage(s.nPages, "Rotate");
      }
      s.image = RotMultiPage(s.image, s.autoRotation, s.nPages, s.inputPageHeight);
    }
    if (s.autoFlop) {
      s.image = s.image.flip(VIPS_DIRECTION_HORIZONTAL);
    }
    // Tells ShrinkOnLoad that the pixels already differ from the file, so that a reload does not
    // lose the turn.
    s.exifApplied = true;
  }
  s.gainMapRotation = s.autoRotation;
  s.gainMapFlop = s.autoFlop;
  if (!s.shouldRotateBefore) {
    return;
  }
  // job.flop is left out of the condition because mirroring left to right stays within a row,
  // while the others need rows out of their top-to-bottom order.
  s.image = StaySequential(s.image, s.rotation != VIPS_ANGLE_D0 || job.flip || job.rotationAngle != 0.0);
  if (job.flip) {
    s.image = FlipMultiPage(s.image, s.nPages, s.inputPageHeight);
    // Each request is cleared once it is carried out, so that the job no longer shows it as
    // outstanding; the gain map flags record it for HandleGainMap.
    job.flip = false;
    s.gainMapFlip = true;
  }
  if (job.flop) {
    s.image = s.image.flip(VIPS_DIRECTION_HORIZONTAL);
    job.flop = false;
    s.gainMapFlop = true;
  }
  if (s.rotation != VIPS_ANGLE_D0) {
    if (s.rotation != VIPS_ANGLE_D180) {
      AssertSinglePage(s.nPages, "Rotate");
    }
    s.image = RotMultiPage(s.image, s.rotation, s.nPages, s.inputPageHeight);
    s.gainMapRotation = s.rotation;
  }
  if (job.rotationAngle != 0.0) {
    AssertSinglePage(s.nPages, "Rotate");
    AssertNoGainMap(job.keepGainMap, "Rotate");
    std::vector<double> background;
    std::tie(s.image, background) = ApplyAlpha(s.image, job.rotationBackground, false);
    s.image = s.image.rotate(job.rotationAngle, vips::VImage::option()->set("background", background));
    // Turning by a free angle enlarges the canvas to hold the corners: a 100x100 image turned by
    // 45 degrees becomes about 141x141.
    AssertOutputPixels(job.limitOutputPixels, s.image.width(), s.image.height(), "rotate");
    job.rotationAngle = 0.0;
  }
  s.rotation = VIPS_ANGLE_D0;
}

// Loads the input again with one extra loader option.
template <typename T>
vips::VImage Reload(PipelineJob& job, PipelineState& s, char const* name, T value) {
  InputDescriptor* input = job.input.get();
  // The value keeps its own type through the template, so "shrink" is set as an integer and
  // "scale" as a double.
  vips::VOption* option = GetOptionsForImageType(s.inputType, input)->set(name, value);
  if (input->isBuffer) {
    return s.deadline->Watch(TrackInput(LoadBuffer(input, option)));
  }
  return s.deadline->Watch(TrackInput(LoadFile(input, option)));
}

// Returns whether the input was reloaded.
bool ShrinkOnLoad(PipelineJob& job, PipelineState& s) {
  // A reload starts from the file again and would discard whatever was done to s.image. It is
  // therefore considered only when no trim, pre-extract, early turn or pipeline colourspace
  // conversion applies, and when neither gamma nor a gain map is involved.
  bool const considered = (s.targetWidth > 0 || s.targetHeight > 0) && job.gamma == 0.0 && job.topOffsetPre == -1 &&
                          job.trimThreshold < 0.0 && !job.keepGainMap && !job.withGainMap &&
                          job.colourspacePipeline == VIPS_INTERPRETATION_LAST && !s.exifApplied &&
                          !s.shouldRotateBefore;
  if (!considered) {
    return false;
  }
  // The smaller factor governs, so that neither side is loaded below its target. With factors of
  // 10 and 5, a JPEG loaded at 1/4 still leaves 2.5 and 1.25 to the resize.
  double const shrink = std::min(s.hshrink, s.vshrink);
  switch (s.inputType) {
    case ImageType::JPEG: {
      // Without fastShrinkOnLoad the loader may do at most half of the reduction, leaving at least
      // a factor of two for the resize: a shrink of 9 loads at 1/4 rather than 1/8.
      int const factor = job.fastShrinkOnLoad ? 1 : 2;
      int reload = shrink >= 8 * factor ? 8 : shrink >= 4 * factor ? 4 : shrink >= 2 * factor ? 2 : 1;
      // Applies in fast mode only, when almost nothing would be left for the resize. A shrink of
      // 8.5 picks 8, which equals its whole part, and drops to 4; a shrink of 9 keeps 8. A shrink
      // of 2.5 ends at 1, so there is no reload.
      if (reload > 1 && static_cast<int>(shrink) == reload) {
        reload /= 2;
      }
      if (reload <= 1) {
        return false;
      }
      s.image = Reload(job, s, "shrink", reload);
      s.jpegShrinkOnLoad = reload;
      return true;
    }
    case ImageType::WEBP:
      if (!job.fastShrinkOnLoad || shrink <= 1.0) {
        return false;
      }
      s.scale = 1.0 / shrink;
      s.image = Reload(job, s, "scale", s.scale);
      return true;
    case ImageType::SVG:
    case ImageType::PDF:
      // Vector input is rendered at the wanted size in both directions: a shrink of 0.5 loads at
      // scale 2, sharper than enlarging pixels. Only a scale of exactly 1 has nothing to gain.
      if (1.0 / shrink == 1.0) {
        return false;
      }
      s.scale = 1.0 / shrink;
      s.image = Reload(job, s, "scale", s.scale);
      return true;
    default:
      return false;
  }
}

void HandleGainMap(PipelineJob& job, PipelineState& s) {
  vips::VImage map = s.image.gainmap();
  if (map.is_null()) {
    // Without a map both requests lapse, so the later AssertNoGainMap calls are given false and
    // the HDR signalling is removed below.
    job.keepGainMap = false;
    job.withGainMap = false;
  } else {
    // Keeping the map takes precedence over applying it: with both flags set the map is set aside
    // and the image is not converted to scRGB.
    if (!job.keepGainMap) {
      if (job.withGainMap) {
        s.image = s.image.uhdr2scRGB();
      }
    } else {
      s.gainMap = map;
      if (s.image.get_typeof("gainmap-scale-factor") == G_TYPE_INT) {
        s.gainMapScale = s.image.get_int("gainmap-scale-factor");
      }
      if (s.gainMapFlip) {
        s.gainMap = s.gainMap.flip(VIPS_DIRECTION_VERTICAL);
      }
      if (s.gainMapFlop) {
        s.gainMap = s.gainMap.flip(VIPS_DIRECTION_HORIZONTAL);
      }
      if (s.gainMapRotation != VIPS_ANGLE_D0) {
        s.gainMap = s.gainMap.rot(s.gainMapRotation);
      }
      if (job.topOffsetPre != -1) {
        // The crop is given in pixels of the main image and the map is smaller by this factor.
        // With a factor of 4, a left offset of 400 becomes 100; remainders are cut off.
        int const k = s.gainMapScale;
        s.gainMap = s.gainMap.extract_area(job.leftOffsetPre / k, job.topOffsetPre / k, job.widthPre / k,
                                           job.heightPre / k);
      }
    }
    // Copied before the metadata changes. The attached map goes in every case, whether it was
    // applied, set aside in s.gainMap or not wanted.
    s.image = s.image.copy();
    s.image.remove("gainmap");
    s.image.remove("gainmap-data");
  }
  if (!job.keepGainMap && !job.withGainMap) {
    s.image = RemoveHdrSignalling(s.image);
  }
}

}  // namespace

std::tuple<vips::VImage, ImageType> OpenDecoded(PipelineState& state, InputDescriptor* descriptor) {
  vips::VImage image;
  ImageType type = ImageType::UNKNOWN;
  bool reused = false;
  for (auto at = state.opened.begin(); at != state.opened.end(); ++at) {
    // An already opened image is used at most once, and only if its access mode still matches;
    // otherwise the entry is dropped and the input is opened afresh. The fields are read before
    // the erase, and the break leaves before the invalid iterator can be advanced.
    if (at->descriptor == descriptor) {
      reused = at->access == descriptor->access;
      image = at->image;
      type = at->type;
      state.opened.erase(at);
      break;
    }
  }
  if (!reused) {
    std::tie(image, type) = OpenInput(descriptor);
  }
  if (type == ImageType::PNG) {
    image = DecodePngWhole(descriptor, image);
  }
  return {state.deadline->Watch(Uncoded(image)), type};
}

vips::VImage ConvertToProcessingSpace(PipelineJob& job, PipelineState& s, vips::VImage image) {
  image = ImportColour(job, s, image);
  // Flattening follows the import so that the background is blended with pixels already in the
  // working space.
  if (job.flatten && image.has_alpha()) {
    image = Flatten(image, job.flattenBackground);
  }
  return image;
}

void Decode(PipelineJob& job, PipelineState& s) {
  InputDescriptor& input = *job.input;
  Open(job, s);
  // Composite and the boolean step later open their own images with this same access mode.
  s.inputAccess = input.access;

  PlanColour(job, s);

  s.nPages = input.pages;
  // A count of -1 means all pages from the first one read: ten pages starting at page 3 give 7. A
  // negative page index counts as 0.
  if (s.nPages == -1) {
    s.nPages = 1;
    if (s.image.get_typeof(VIPS_META_N_PAGES) != 0) {
      s.nPages = s.image.get_int(VIPS_META_N_PAGES) - std::max(input.page, 0);
    }
  }
  if (s.nPages == 1 && s.image.get_typeof(VIPS_META_PAGE_HEIGHT) != 0 &&
      s.image.get_int(VIPS_META_PAGE_HEIGHT) != s.image.height()) {
    // A strip of pages read as one page (a joined animation or a raw strip
    // without "pages"): its page height would not fit the resized image.
    s.image = s.image.copy();
    s.image.remove(VIPS_META_PAGE_HEIGHT);
  }
  s.inputPageHeight = GetPageHeight(s.image);

  if (input.autoOrient) {
    std::tie(s.autoRotation, s.autoFlop) = OrientationTransform(ExifOrientation(s.image));
  }
  OrientEarly(job, s);

  // Zero is a valid threshold; a negative one means no trim.
  if (job.trimThreshold >= 0.0) {
    AssertSinglePage(s.nPages, "Trim");
    AssertNoGainMap(job.keepGainMap, "Trim");
    s.image = StaySequential(s.image, true);
    s.image = Trim(s.image, job.trimBackground, job.trimThreshold, job.trimLineArt, job.trimMargin);
    // Read straight after Trim, because later operations set offsets of their own.
    job.trimOffsetLeft = s.image.xoffset();
    job.trimOffsetTop = s.image.yoffset();
  }

  // An offset of -1 means no pre-extract. The region is measured on the image as already oriented
  // and trimmed, and CropMultiPage updates the page height through its last argument.
  if (job.topOffsetPre != -1) {
    if (s.nPages < 2) {
      s.image = s.image.extract_area(job.leftOffsetPre, job.topOffsetPre, job.widthPre, job.heightPre);
    } else {
      s.image = CropMultiPage(s.image, job.leftOffsetPre, job.topOffsetPre, job.widthPre, job.heightPre, s.nPages,
                              &s.inputPageHeight);
    }
  }

  // Turning, trimming or cropping may have changed the height; a single page is as high as the
  // image itself.
  if (s.nPages == 1) {
    s.inputPageHeight = s.image.height();
  }
  s.targetWidth = job.width;
  s.targetHeight = job.height;
  // The box is for the upright image: an EXIF quarter turn still to come
  // after the resize swaps the sides that the resize must meet. The caller's
  // own turn after the resize turns the resized image as it is.
  if (QuarterTurns(s.pendingAutoRotation) % 2 == 1) {
    std::swap(s.targetWidth, s.targetHeight);
  }
  std::tie(s.hshrink, s.vshrink) = ResolveShrink(s.image.width(), s.inputPageHeight, s.targetWidth, s.targetHeight,
                                                 job.canvas, job.withoutEnlargement, job.withoutReduction);

  bool const reloaded = ShrinkOnLoad(job, s);
  if (s.inputType == ImageType::SVG && (s.image.width() > 32767 || s.image.height() > 32767)) {
    throw std::runtime_error(reloaded
                               ? "Input SVG image will exceed 32767x32767 pixel limit when scaled"
                               : "Input SVG image exceeds 32767x32767 pixel limit");
  }

  // Done after the reload, which brings the file's orientation tag back. The gain map metadata is
  // handled after it for the same reason.
  if (input.autoOrient) {
    s.image = RemoveExifOrientation(s.image);
  }
  HandleGainMap(job, s);

  if (reloaded) {
    s.inputPageHeight = GetPageHeight(s.image);
  }
  // Worked out again for what the loader left to do: a total shrink of 10 on a JPEG loaded at 1/8
  // leaves 1.25.
  std::tie(s.hshrink, s.vshrink) = ResolveShrink(s.image.width(), s.inputPageHeight, s.targetWidth, s.targetHeight,
                                                 job.canvas, job.withoutEnlargement, job.withoutReduction);
  s.targetPageHeight = static_cast<int>(std::nearbyint(s.inputPageHeight / s.vshrink));
  if (s.image.height() > s.inputPageHeight) {
    // Zero is tested first because the next test divides by it. That division checks that the
    // whole strip's height fits an int before the product below is formed.
    if (s.nPages == 0 || INT_MAX / s.nPages < s.targetPageHeight) {
      throw std::runtime_error("Invalid dimensions");
    }
    // Fits the shrink to whole pages. Three pages of 100 shrunk by 3 round to 33 each, so the
    // strip must become 99 high: 300 / 99 = 3.03. With the plain 3 it would be 100 high and the
    // pages would not line up.
    s.vshrink = static_cast<double>(s.image.height()) / (s.nPages * s.targetPageHeight);
  }

  // Comes last so that the profile and the bit depth are read from the image that goes on,
  // reloaded or converted.
  KeepInputProfile(job, s);
}

}  // namespace vorel
