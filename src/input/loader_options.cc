/*
 * Builds the option set handed to a libvips load call, from the descriptor and the format
 * detected. Access and failure level go to every format, the format table decides on the shared
 * optional ones, and the switch adds those particular to one format.
 */
#include "input/loader_options.h"

#include <cstdio>

#include "module/introspection.h"

namespace vorel {

// LoadEncoded calls this again for a HEIF reload, since each load uses up its set and the page may
// have changed.
vips::VOption* GetOptionsForImageType(ImageType type, InputDescriptor* descriptor) {
  vips::VOption* option = vips::VImage::option()
                            ->set("access", descriptor->access)
                            ->set("fail_on", descriptor->failOn);
  if (descriptor->unlimited && ImageTypeSupportsUnlimited(type)) {
    option->set("unlimited", true);
  }
  if (ImageTypeSupportsPage(type)) {
    // Not every libvips's JPEG 2000 loader can load several pages.
    if (type != ImageType::JP2 || OperationHasOption("jp2kload", "n")) {
      // Left out, the loader falls back to its own default page count.
      option->set("n", descriptor->pages);
    }
    // A page of -1 means the caller chose none: the first.
    option->set("page", descriptor->page < 0 ? 0 : descriptor->page);
  }
  switch (type) {
    case ImageType::SVG:
      option->set("dpi", descriptor->density)
        ->set("stylesheet", descriptor->svgStylesheet.c_str())
        ->set("high_bitdepth", descriptor->svgHighBitdepth);
      break;
    case ImageType::TIFF:
      option->set("subifd", descriptor->tiffSubifd);
      break;
    case ImageType::PDF:
      option->set("dpi", descriptor->density)->set("background", descriptor->pdfBackground);
      break;
    case ImageType::OPENSLIDE:
      option->set("level", descriptor->openSlideLevel);
      break;
    case ImageType::JP2:
      option->set("oneshot", descriptor->jp2Oneshot);
      break;
    case ImageType::MAGICK: {
      // This loader takes density as a string: 72.0 becomes "72.000000".
      char density[64];
      std::snprintf(density, sizeof(density), "%f", descriptor->density);
      option->set("density", density);
      break;
    }
    default:
      break;
  }
  return option;
}

}  // namespace vorel
