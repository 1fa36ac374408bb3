#include "input/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <utility>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/alpha.h"
#include "image/metadata_fields.h"
#include "input/loader_options.h"
#include "isolate/placement.h"
#include "module/attribution.h"
#include "module/errors.h"
#include "module/text.h"

namespace vorel {

namespace {

// The image reads the descriptor's copy of the bytes in place, and holds a
// reference to it for as long as the image lives, which may be longer than
// the job (the operation cache keeps images).
vips::VImage OpenRaw(InputDescriptor* d) {
  vips::VImage image = vips::VImage::new_from_memory(d->buffer, d->bufferLength, d->rawWidth, d->rawHeight,
                                                     d->rawChannels, d->rawDepth);
  VipsArea* bytes = vips_area_copy(VIPS_AREA(d->bytes.get()));
  g_signal_connect_data(image.get_image(), "postclose", G_CALLBACK(+[](VipsImage*, gpointer) {}), bytes,
                        [](gpointer area, GClosure*) { vips_area_unref(static_cast<VipsArea*>(area)); },
                        G_CONNECT_DEFAULT);
  bool const is8bit = vips_band_format_is8bit(d->rawDepth);
  if (d->rawChannels < 3) {
    image.get_image()->Type = is8bit ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_GREY16;
  } else {
    image.get_image()->Type = is8bit ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16;
  }
  if (d->rawPageHeight > 0) {
    image.set(VIPS_META_PAGE_HEIGHT, d->rawPageHeight);
    image.set(VIPS_META_N_PAGES, d->rawHeight / d->rawPageHeight);
  }
  if (d->rawPremultiplied) {
    image = Unpremultiply(image, d->rawDepth);
  }
  return image;
}

vips::VImage OpenCanvas(InputDescriptor* d) {
  vips::VImage image;
  if (d->createNoiseType == "gaussian") {
    std::vector<vips::VImage> bands;
    for (int band = 0; band < d->createChannels; band++) {
      bands.push_back(vips::VImage::gaussnoise(
        d->createWidth, d->createHeight,
        vips::VImage::option()->set("mean", d->createNoiseMean)->set("sigma", d->createNoiseSigma)));
    }
    image = vips::VImage::bandjoin(bands).copy(vips::VImage::option()->set(
      "interpretation", d->createChannels < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
  } else {
    size_t const colours = d->createChannels == 4 ? 4 : 3;
    if (d->createBackground.size() < colours) {
      throw std::runtime_error("Expected " + std::to_string(colours) + " values for the canvas background");
    }
    std::vector<double> background(d->createBackground.begin(), d->createBackground.begin() + colours);
    std::vector<double> multipliers(d->createChannels, 0.0);
    image = vips::VImage::black(d->createWidth, d->createHeight, vips::VImage::option()->set("bands", d->createChannels))
              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
              .linear(multipliers, background, vips::VImage::option()->set("uchar", true));
  }
  if (d->createPageHeight > 0) {
    // Operation results may be shared through the libvips cache: edit a copy.
    image = image.copy();
    image.set(VIPS_META_PAGE_HEIGHT, d->createPageHeight);
    image.set(VIPS_META_N_PAGES, d->createHeight / d->createPageHeight);
  }
  return image.cast(VIPS_FORMAT_UCHAR);
}

// The font a text input names, the same for its probe and its drawing.
void SetFontOptions(vips::VOption* option, InputDescriptor const* d) {
  if (!d->textFont.empty()) {
    option->set("font", d->textFont.c_str());
  }
  if (!d->textFontfile.empty()) {
    option->set("fontfile", d->textFontfile.c_str());
  }
}

// Text is drawn in full when it is opened, before any limit can see its
// size: at a high resolution it is first drawn at 72 dpi (wrapped at the
// same width in points), and refused when its size scaled up would be over
// the input pixel limit.
void AssertTextSize(InputDescriptor* d) {
  constexpr int probeDpi = 72;
  bool const fitted = d->textWidth > 0 && d->textHeight > 0;
  if (fitted || d->textDpi <= 4 * probeDpi || d->limitInputPixels == 0) {
    return;
  }
  double const scale = static_cast<double>(d->textDpi) / probeDpi;
  vips::VOption* option = vips::VImage::option()->set("dpi", probeDpi)->set("spacing", d->textSpacing)->set("wrap", d->textWrap);
  if (d->textWidth > 0) {
    option->set("width", std::max(1, static_cast<int>(d->textWidth / scale)));
  }
  SetFontOptions(option, d);
  vips::VImage probe;
  try {
    probe = vips::VImage::text(d->textValue.c_str(), option);
  } catch (vips::VError const&) {
    ClearOwnErrors();
    return;  // the text itself fails, with its own message, when drawn
  }
  double const width = probe.width() * scale;
  double const height = probe.height() * scale;
  if (width * height > static_cast<double>(d->limitInputPixels)) {
    char size[64];
    std::snprintf(size, sizeof(size), "%.0fx%.0f", width, height);
    throw JobError(ErrorCode::InputLimit, std::string("Text at ") + std::to_string(d->textDpi) + " dpi would be about " +
                                            size + " pixels, over the input pixel limit");
  }
}

vips::VImage OpenText(InputDescriptor* d) {
  AssertTextSize(d);
  vips::VOption* option = vips::VImage::option()
                            ->set("align", d->textAlign)
                            ->set("justify", d->textJustify)
                            ->set("rgba", d->textRgba)
                            ->set("spacing", d->textSpacing)
                            ->set("wrap", d->textWrap)
                            ->set("autofit_dpi", &d->textAutofitDpi);
  if (d->textWidth > 0) {
    option->set("width", d->textWidth);
  }
  // Fitting to a box chooses the resolution itself.
  if (d->textWidth > 0 && d->textHeight > 0) {
    option->set("height", d->textHeight);
  } else if (d->textDpi > 0) {
    option->set("dpi", d->textDpi);
  }
  SetFontOptions(option, d);
  vips::VImage image;
  try {
    image = vips::VImage::text(d->textValue.c_str(), option);
  } catch (vips::VError const&) {
    // Pango and cairo give up on glyphs too large to draw; their messages
    // ("no text to render") do not say so.
    std::string const what = OwnErrorText();
    if (what.find("no text to render") == std::string::npos && what.find("too big") == std::string::npos) {
      throw;
    }
    throw JobError(ErrorCode::Processing, "Text cannot be rendered at " + std::to_string(d->textDpi) +
                                            " dpi (" + TrimEnd(what) + "); a lower dpi may render");
  }
  if (!d->textRgba) {
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  }
  return image;
}

// Without a page chosen by the caller, a multi-image HEIF opens at its
// primary image. Returns true when the input must be loaded again; the
// descriptor keeps the page so that every later reload agrees.
bool SelectHeifPrimary(vips::VImage const& image, InputDescriptor* d) {
  if (image.get_typeof(VIPS_META_N_PAGES) != G_TYPE_INT || image.get_typeof("heif-primary") != G_TYPE_INT) {
    return false;
  }
  if (image.get_int(VIPS_META_N_PAGES) <= 1 || d->pages != 1 || d->page != -1) {
    return false;
  }
  int const primary = image.get_int("heif-primary");
  if (primary == 0) {
    return false;
  }
  d->page = primary;
  return true;
}

// Loads an encoded input with `load`, then applies the format's fix-ups.
// The width and height the root element of an SVG declares, in pixels at
// `density`, when given as plain numbers or in px; 0 for any other form.
std::pair<double, double> DeclaredSvgSize(InputDescriptor* d) {
  std::string head;
  if (d->isBuffer) {
    head.assign(d->buffer, std::min<size_t>(d->bufferLength, 65536));
  } else {
    std::ifstream stream(d->file, std::ios::binary);
    head.resize(65536);
    stream.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(stream.gcount()));
  }
  std::smatch root;
  if (!std::regex_search(head, root, std::regex("<svg\\b[^>]*>"))) {
    return {0, 0};
  }
  std::string const tag = root.str();
  auto side = [&](char const* name) {
    std::smatch value;
    std::regex const pattern(std::string("\\s") + name + "\\s*=\\s*[\"']\\s*([0-9.eE+]+)\\s*(px)?\\s*[\"']");
    return std::regex_search(tag, value, pattern) ? std::atof(value[1].str().c_str()) * d->density / 72.0 : 0.0;
  };
  return {side("width"), side("height")};
}

// libvips gives an SVG whose declared side is beyond its largest image side
// a side of 1 pixel, which would pass every limit and report a wrong size:
// such an SVG is refused.
void AssertSvgSize(vips::VImage const& image, InputDescriptor* d) {
  if (image.width() != 1 && image.height() != 1) {
    return;
  }
  auto const [width, height] = DeclaredSvgSize(d);
  double const largest = vips_max_coord_get();
  bool const wide = image.width() == 1 && width > largest;
  if (wide || (image.height() == 1 && height > largest)) {
    char size[32];
    std::snprintf(size, sizeof(size), "%.0f", wide ? width : height);
    throw JobError(ErrorCode::InputLimit, std::string("Input SVG is ") + size + " pixels " + (wide ? "wide" : "high") +
                                            ", beyond the largest side libvips renders");
  }
}

template <typename Load>
vips::VImage LoadEncoded(ImageType type, InputDescriptor* d, Load load, std::string const& corrupt) {
  try {
    vips::VImage image = load(GetOptionsForImageType(type, d));
    if (type == ImageType::SVG) {
      AssertSvgSize(image, d);
    }
    if (type == ImageType::SVG || type == ImageType::PDF || type == ImageType::MAGICK) {
      // The result carries the density it was rendered at.
      image = SetDensity(image, d->density);
    } else if (type == ImageType::HEIF && SelectHeifPrimary(image, d)) {
      image = load(GetOptionsForImageType(type, d));
    }
    return image;
  } catch (vips::VError const&) {
    throw JobError(ErrorCode::CorruptInput, corrupt + OwnErrorText());
  }
}

// Why a file no loader recognised may not be an image at all: it is no
// regular file, it is empty, or reading it fails (as /proc/self/mem does);
// empty when its first byte reads.
std::string UnreadableReason(std::string const& file) {
  struct stat status;
  if (stat(file.c_str(), &status) != 0) {
    return g_strerror(errno);
  }
  if (!S_ISREG(status.st_mode)) {
    return S_ISDIR(status.st_mode) ? "a directory" : "not a regular file";
  }
  int const descriptor = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return g_strerror(errno);
  }
  char byte;
  ssize_t const count = read(descriptor, &byte, 1);
  int const error = errno;
  close(descriptor);
  if (count < 0) {
    return g_strerror(error);
  }
  return count == 0 ? "it has no bytes to read" : "";
}

}  // namespace

// The loader that recognised the file is called by name: libvips's
// new_from_file would search every loader again, and would take a trailing
// "[...]" of the name as load options rather than as part of the name.
vips::VImage LoadFile(InputDescriptor* d, vips::VOption* option) {
  if (d->loader == nullptr) {
    delete option;
    throw std::runtime_error("Input file contains unsupported image format");
  }
  vips::VImage image;
  // Loaded from a file, an SVG resolves its references (<image>, XInclude,
  // CSS @import) against the file's directory, which may hold other users'
  // files; loaded from a source, which has no name, it resolves none.
  if (std::strcmp(d->loader, "VipsForeignLoadSvgFile") == 0 && !d->svgReferences) {
    return vips::VImage::svgload_source(vips::VSource::new_from_file(d->file.c_str()), option);
  }
  vips::VImage::call(d->loader, option->set("filename", d->file.c_str())->set("out", &image));
  return image;
}

// The loader that recognised the bytes gets the descriptor's own blob, so
// the bytes live as long as any image or cached operation that reads them.
vips::VImage LoadBuffer(InputDescriptor* d, vips::VOption* option) {
  if (d->loader == nullptr) {
    delete option;
    throw vips::VError();
  }
  vips::VImage image;
  vips::VImage::call(d->loader, option->set("buffer", d->bytes.get())->set("out", &image));
  return image;
}

std::tuple<vips::VImage, ImageType> OpenInput(InputDescriptor* d) {
  vips::VImage image;
  ImageType type;
  if (d->isBuffer && d->rawChannels > 0) {
    image = OpenRaw(d);
    type = ImageType::RAW;
  } else if (d->isBuffer) {
    type = DetermineImageType(d->buffer, d->bufferLength, &d->loader);
    if (type == ImageType::UNKNOWN) {
      throw JobError(ErrorCode::UnsupportedInput, "Input buffer contains unsupported image format");
    }
    AssertDecodedHere(*d, d->loader);
    image = TrackInput(LoadEncoded(
      type, d,
      [d](vips::VOption* option) { return LoadBuffer(d, option); },
      "Input buffer has corrupt header: "));
  } else if (d->createChannels > 0) {
    image = OpenCanvas(d);
    type = ImageType::RAW;
  } else if (!d->textValue.empty()) {
    image = OpenText(d);
    type = ImageType::RAW;
  } else {
    type = DetermineImageType(d->file.c_str(), &d->loader);
    if (type == ImageType::MISSING) {
      if (d->file.find("<svg") != std::string::npos) {
        throw JobError(ErrorCode::InputNotFound,
                       "Input file is missing, did you mean vorel(Buffer.from('" + d->file.substr(0, 8) + "...')?");
      }
      throw JobError(ErrorCode::InputNotFound, "Input file is missing: " + d->file);
    }
    if (type == ImageType::UNKNOWN) {
      std::string const reason = UnreadableReason(d->file);
      throw JobError(ErrorCode::UnsupportedInput,
                     reason.empty() ? "Input file contains unsupported image format"
                                    : "Input file cannot be read (" + reason + "): " + d->file);
    }
    AssertDecodedHere(*d, d->loader);
    image = TrackInput(LoadEncoded(
      type, d, [d](vips::VOption* option) { return LoadFile(d, option); },
      "Input file has corrupt header: "));
  }

  if (d->limitInputPixels > 0 &&
      static_cast<uint64_t>(image.width()) * static_cast<uint64_t>(image.height()) > d->limitInputPixels) {
    throw JobError(ErrorCode::InputLimit, "Input image exceeds pixel limit");
  }
  if (d->limitInputChannels > 0 && static_cast<uint64_t>(image.bands()) > d->limitInputChannels) {
    throw JobError(ErrorCode::InputLimit, "Input image exceeds channel limit");
  }
  return {image, type};
}

}  // namespace vorel
