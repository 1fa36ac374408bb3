/*
 * Reads, sets and strips the header fields that travel with an image; pixels change only in the
 * CICP colour conversion. The ICC, orientation and CICP fields have their type checked before they
 * are read, since the libvips getters throw when a field is missing. The block that GetProfile
 * returns can be handed to SetProfile, which takes it over. RemoveHdrSignalling runs CicpToSrgb
 * first, because the conversion needs the code points that are then dropped.
 */
#include "image/metadata_fields.h"

#include <cmath>
#include <cstring>
#include <string>

#include "module/attribution.h"

namespace vorel {

namespace {

constexpr double mmPerInch = 25.4;

}  // namespace

bool HasProfile(vips::VImage image) {
  return image.get_typeof(VIPS_META_ICC_NAME) == VIPS_TYPE_BLOB;
}

std::pair<char*, size_t> GetProfile(vips::VImage image) {
  if (!HasProfile(image)) {
    return {nullptr, 0};
  }
  size_t length;
  void const* data = image.get_blob(VIPS_META_ICC_NAME, &length);
  // The blob's memory belongs to the image, so the bytes are copied to outlive it.
  char* copy = static_cast<char*>(g_malloc(length));
  std::memcpy(copy, data, length);
  return {copy, length};
}

vips::VImage SetProfile(vips::VImage image, std::pair<char*, size_t> icc) {
  if (icc.first == nullptr) {
    return image;
  }
  image = image.copy();
  // The callback releases the block with g_free when the metadata goes, so the caller must not
  // free it or attach it a second time.
  vips_image_set_blob(image.get_image(), VIPS_META_ICC_NAME, reinterpret_cast<VipsCallbackFn>(vips_area_free_cb),
                      icc.first, icc.second);
  return image;
}

vips::VImage RemoveExif(vips::VImage image) {
  // Names are gathered first because removing fields inside vips_image_map would change the list
  // while it is being walked.
  std::vector<std::string> names;
  vips_image_map(
    image.get_image(),
    [](VipsImage*, char const* name, GValue*, void* user) -> void* {
      if (std::strncmp(name, "exif-ifd", 8) == 0) {
        static_cast<std::vector<std::string>*>(user)->emplace_back(name);
      }
      return nullptr;
    },
    &names);
  for (auto const& name : names) {
    image.remove(name.c_str());
  }
  // The saver starts from the original block, which holds the IFD1
  // thumbnail, and from the thumbnail field: without them the block it
  // writes holds only the fields set afterwards.
  image.remove(VIPS_META_EXIF_NAME);
  image.remove("jpeg-thumbnail-data");
  return image;
}

int ExifOrientation(vips::VImage image) {
  if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
    return 0;
  }
  return image.get_int(VIPS_META_ORIENTATION);
}

std::tuple<VipsAngle, bool> OrientationTransform(int orientation) {
  // The order matters: 5 turns by 90 degrees and then mirrors, which swaps rows and columns. 0, 1
  // and unknown values ask for nothing.
  switch (orientation) {
    case 2:
      return {VIPS_ANGLE_D0, true};
    case 3:
      return {VIPS_ANGLE_D180, false};
    case 4:
      return {VIPS_ANGLE_D180, true};
    case 5:
      return {VIPS_ANGLE_D90, true};
    case 6:
      return {VIPS_ANGLE_D90, false};
    case 7:
      return {VIPS_ANGLE_D270, true};
    case 8:
      return {VIPS_ANGLE_D270, false};
    default:
      return {VIPS_ANGLE_D0, false};
  }
}

vips::VImage SetExifOrientation(vips::VImage image, int orientation) {
  vips::VImage copy = image.copy();
  copy.set(VIPS_META_ORIENTATION, orientation);
  return copy;
}

vips::VImage RemoveExifOrientation(vips::VImage image) {
  vips::VImage copy = image.copy();
  // Orientation is held twice, as libvips's own field and as the parsed EXIF tag, so both have to
  // go.
  copy.remove(VIPS_META_ORIENTATION);
  copy.remove("exif-ifd0-Orientation");
  return copy;
}

vips::VImage SetAnimationProperties(vips::VImage image, int nPages, int pageHeight, std::vector<int> delay,
                                    int loop) {
  bool hasDelay = !delay.empty();
  vips::VImage copy = image.copy();
  if (nPages > 1) {
    copy.set(VIPS_META_PAGE_HEIGHT, pageHeight);
    copy.set(VIPS_META_N_PAGES, nPages);
  }
  if (hasDelay) {
    // With 3 pages, a delay of {100} becomes {100, 100, 100}.
    if (delay.size() == 1 && nPages > 1) {
      delay.assign(nPages, delay[0]);
    }
    copy.set("delay", delay);
  }
  // A single page with no delay gets a loop count of 1, so -1 leaves the existing field alone only
  // when nPages is not 1 or a delay is given.
  if (nPages == 1 && !hasDelay && loop == -1) {
    loop = 1;
  }
  if (loop != -1) {
    copy.set("loop", loop);
  }
  return copy;
}

vips::VImage RemoveAnimationProperties(vips::VImage image) {
  vips::VImage copy = image.copy();
  copy.remove(VIPS_META_PAGE_HEIGHT);
  copy.remove("delay");
  copy.remove("loop");
  return copy;
}

vips::VImage RemoveGifPalette(vips::VImage image) {
  vips::VImage copy = image.copy();
  copy.remove("gif-palette");
  return copy;
}

bool HasDensity(vips::VImage image) {
  return image.xres() > 1.0;
}

int GetDensity(vips::VImage image) {
  // Rounding absorbs the conversion error: 2.835 pixels per mm gives 72.009, so 72. Only the
  // horizontal resolution is read.
  return static_cast<int>(std::round(image.xres() * mmPerInch));
}

vips::VImage SetDensity(vips::VImage image, double density) {
  double const pixelsPerMm = density / mmPerInch;
  return image.copy(vips::VImage::option()->set("xres", pixelsPerMm)->set("yres", pixelsPerMm));
}

int GetPageHeight(vips::VImage image) {
  return vips_image_get_page_height(image.get_image());
}

vips::VImage CicpToSrgb(vips::VImage image) {
  if (image.get_typeof("cicp-colour-primaries") != G_TYPE_INT ||
      image.get_typeof("cicp-transfer-characteristics") != G_TYPE_INT) {
    return image;
  }
  int const primaries = image.get_int("cicp-colour-primaries");
  int const transfer = image.get_int("cicp-transfer-characteristics");
  VipsInterpretation const interpretation = image.interpretation();
  bool const alreadySrgb = primaries == 1 && transfer == 13;
  // An embedded profile takes precedence over the code points, 1 with 13 is sRGB already, and one
  // or two bands hold no colour to convert.
  if (HasProfile(image) || alreadySrgb || image.bands() <= 2 ||
      (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_RGB16)) {
    return image;
  }
  try {
    // Called by name: libvips builds without this operation still load.
    vips::VImage linear;
    vips::VImage::call("CICP2scRGB", vips::VImage::option()->set("in", image)->set("out", &linear));
    // Going back to the starting interpretation keeps a 16-bit image 16-bit.
    return linear.colourspace(interpretation);
  } catch (vips::VError const&) {
    ClearOwnErrors();
    return image;
  }
}

vips::VImage RemoveHdrSignalling(vips::VImage image) {
  // CicpToSrgb may return its input as it is, so the copy keeps the removals below off the
  // caller's image.
  vips::VImage copy = CicpToSrgb(image).copy();
  for (char const* field : {"cicp-colour-primaries", "cicp-transfer-characteristics", "cicp-matrix-coefficients",
                            "cicp-full-range-flag", "gainmap-max-content-boost", "gainmap-min-content-boost",
                            "gainmap-gamma", "gainmap-offset-sdr", "gainmap-offset-hdr"}) {
    copy.remove(field);
  }
  return copy;
}

}  // namespace vorel
