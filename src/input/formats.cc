#include "input/formats.h"

#include <cctype>
#include <filesystem>

#include <vips/vips8>

namespace vorel {

namespace {

using T = ImageType;

// clang-format off
constexpr std::array<ImageFormat, static_cast<size_t>(ImageType::DZ) + 1> formats = {{
  // type, id, outputName, nickname, saver, toMemory, matchedBy, suffixes, maxDimension, name, mediaType, pages, unlimited, tiles, listed
  // libjpeg refuses more than 65500 pixels, although the format allows 65535.
  {T::JPEG, "jpeg", "jpeg", "jpeg", "jpegsave", true, T::JPEG, {".jpg", ".jpeg"}, 65500, "JPEG", "image/jpeg", false, true, true, 1},
  {T::PNG, "png", "png", "png", "pngsave", true, T::PNG, {".png"}, 0, "PNG", "image/png", false, true, true, 2},
  {T::WEBP, "webp", "webp", "webp", "webpsave", true, T::WEBP, {".webp"}, 16383, "WebP", "image/webp", true, false, true, 3},
  {T::JP2, "jp2", "jp2", "jp2k", "jp2ksave", true, T::JP2, {".jp2", ".jpx", ".j2k", ".j2c"}, 0, "JPEG 2000", "image/jp2", true, false, false, 15},
  {T::TIFF, "tiff", "tiff", "tiff", "tiffsave", true, T::TIFF, {".tif", ".tiff"}, 0, "TIFF", "image/tiff", true, true, false, 4},
  {T::GIF, "gif", "gif", "gif", "gifsave", true, T::GIF, {".gif"}, 65535, "GIF", "image/gif", true, false, false, 10},
  // Vector images are written as PNG when the output is to match them.
  {T::SVG, "svg", nullptr, "svg", nullptr, false, T::PNG, {}, 0, "SVG", "image/svg+xml", false, true, false, 11},
  // Its media type depends on the compression: see the metadata job.
  {T::HEIF, "heif", "heif", "heif", "heifsave", true, T::HEIF, {".avif", ".heic", ".heif"}, 16384, "HEIF", "", true, true, false, 12},
  {T::PDF, "pdf", nullptr, "pdf", nullptr, false, T::UNKNOWN, {}, 0, "PDF", "application/pdf", true, false, false, 13},
  {T::MAGICK, "magick", nullptr, "magick", nullptr, false, T::UNKNOWN, {}, 0, "ImageMagick", "", true, false, false, 5},
  {T::OPENSLIDE, "openslide", nullptr, "openslide", nullptr, false, T::UNKNOWN, {}, 0, "OpenSlide", "image/tiff", false, false, false, 6},
  {T::PPM, "ppm", nullptr, "ppm", nullptr, false, T::UNKNOWN, {}, 0, "PPM", "image/x-portable-pixmap", false, false, false, 8},
  {T::FITS, "fits", nullptr, "fits", nullptr, false, T::UNKNOWN, {}, 0, "FITS", "image/fits", false, false, false, 9},
  {T::EXR, "exr", nullptr, "openexr", nullptr, false, T::UNKNOWN, {}, 0, "OpenEXR", "image/x-exr", false, false, false, 0},
  {T::JXL, "jxl", "jxl", "jxl", "jxlsave", true, T::JXL, {".jxl"}, 0, "JPEG XL", "image/jxl", true, false, false, 16},
  {T::RAD, "rad", nullptr, "rad", nullptr, false, T::UNKNOWN, {}, 0, "Radiance", "image/vnd.radiance", false, false, false, 17},
  {T::DCRAW, "dcraw", nullptr, "dcraw", nullptr, false, T::UNKNOWN, {}, 0, "camera raw", "", false, false, false, 18},
  {T::UHDR, "uhdr", nullptr, "uhdr", nullptr, false, T::UNKNOWN, {}, 0, "Ultra HDR", "image/jpeg", false, false, false, 0},
  // libvips's own format, written to files only.
  {T::VIPS, "vips", "v", "vips", "vipssave", false, T::VIPS, {".v", ".vips"}, 0, "vips", "", false, false, false, 14},
  // Raw pixels need no loader or saver: they only ever come from and go to memory.
  {T::RAW, "raw", "raw", "raw", nullptr, true, T::RAW, {}, 0, "raw", "", false, false, false, 19},
  {T::UNKNOWN, "unknown", nullptr, nullptr, nullptr, false, T::UNKNOWN, {}, 0, "unknown", "", false, false, false, 0},
  {T::MISSING, "missing", nullptr, nullptr, nullptr, false, T::UNKNOWN, {}, 0, "missing", "", false, false, false, 0},
  // A pyramid in one file (".zip", ".szi") or as a tree of tiles beside its ".dzi".
  {T::DZ, "dz", "dz", "dz", "dzsave", true, T::UNKNOWN, {".dzi", ".zip", ".szi"}, 0, "Deep Zoom", "", false, false, false, 7},
}};
// clang-format on

constexpr bool RowsInTypeOrder() {
  for (size_t i = 0; i < formats.size(); i++) {
    if (static_cast<size_t>(formats[i].type) != i) {
      return false;
    }
  }
  return true;
}

static_assert(RowsInTypeOrder(), "the format table holds one row per ImageType, in the order of its values");

}  // namespace

std::array<ImageFormat, static_cast<size_t>(ImageType::DZ) + 1> const& imageFormats = formats;

ImageFormat const& FormatOf(ImageType type) {
  auto const index = static_cast<size_t>(type);
  return imageFormats[index < imageFormats.size() ? index : static_cast<size_t>(ImageType::UNKNOWN)];
}

ImageFormat const* FormatOfOutputName(std::string const& name) {
  for (ImageFormat const& format : imageFormats) {
    if (format.outputName != nullptr && name == format.outputName) {
      return &format;
    }
  }
  return nullptr;
}

bool HasSuffix(std::string const& path, char const* suffix) {
  std::string lower = suffix;
  std::string upper = lower;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (std::string const* form : {&lower, &upper}) {
    if (path.size() >= form->size() && path.compare(path.size() - form->size(), form->size(), *form) == 0) {
      return true;
    }
  }
  return false;
}

ImageFormat const* FormatOfSuffix(std::string const& path) {
  for (ImageFormat const& format : imageFormats) {
    for (char const* suffix : format.suffixes) {
      if (suffix != nullptr && HasSuffix(path, suffix)) {
        return &format;
      }
    }
  }
  return nullptr;
}

bool IsDzZip(std::string const& path) {
  return FormatOfSuffix(path) == &FormatOf(ImageType::DZ) && !HasSuffix(path, FormatOf(ImageType::DZ).suffixes[0]);
}

bool LoaderIsUntrusted(char const* loader) {
  auto* operation = static_cast<VipsOperationClass*>(g_type_class_ref(g_type_from_name(loader)));
  bool const untrusted = (operation->flags & VIPS_OPERATION_UNTRUSTED) != 0;
  g_type_class_unref(operation);
  return untrusted;
}

// Found by the nickname of the class ("jpegload", "jpegload_buffer").
ImageType TypeOfLoader(char const* loader) {
  char const* nickname = vips_nickname_find(g_type_from_name(loader));
  if (nickname == nullptr) {
    return ImageType::UNKNOWN;
  }
  std::string base = nickname;
  base = base.substr(0, base.find('_'));
  if (base.size() <= 4 || base.compare(base.size() - 4, 4, "load") != 0) {
    return ImageType::UNKNOWN;
  }
  base.resize(base.size() - 4);
  for (ImageFormat const& format : imageFormats) {
    if (format.nickname != nullptr && base == format.nickname && format.type != ImageType::DZ) {
      return format.type == ImageType::UHDR ? ImageType::JPEG : format.type;
    }
  }
  return ImageType::UNKNOWN;
}

std::string ImageTypeId(ImageType type) {
  auto const index = static_cast<size_t>(type);
  return index < imageFormats.size() ? imageFormats[index].id : "";
}

ImageType DetermineImageType(void* buffer, size_t length, char const** found) {
  char const* loader = vips_foreign_find_load_buffer(buffer, length);
  if (found != nullptr) {
    *found = loader;
  }
  return loader == nullptr ? ImageType::UNKNOWN : TypeOfLoader(loader);
}

namespace {

// The first file loader, in libvips's order of priority, that is not
// blocked and recognises the file by its content (or, for a loader that
// cannot tell, by its suffix). libvips's own search takes a trailing
// "[...]" of the name as load options and would read another file; this
// one reads the file named.
void* RecognisesFile(VipsForeignLoadClass* loadClass, char const* file, void*) {
  char const* nickname = VIPS_OBJECT_CLASS(loadClass)->nickname;
  if (g_str_has_suffix(nickname, "_buffer") || g_str_has_suffix(nickname, "_source") ||
      (VIPS_OPERATION_CLASS(loadClass)->flags & VIPS_OPERATION_BLOCKED) != 0) {
    return nullptr;
  }
  char const** suffixes = VIPS_FOREIGN_CLASS(loadClass)->suffs;
  bool const recognised = loadClass->is_a != nullptr
                            ? loadClass->is_a(file)
                            : suffixes != nullptr && vips_filename_suffix_match(file, suffixes);
  return recognised ? loadClass : nullptr;
}

}  // namespace

ImageType DetermineImageType(char const* file, char const** found) {
  if (found != nullptr) {
    *found = nullptr;
  }
  std::string const path = file;
  std::error_code error;
  std::filesystem::file_status const status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    return ImageType::MISSING;
  }
  // Format detection reads the file, and reading a device, a FIFO or a
  // socket may never end.
  if (!std::filesystem::is_regular_file(status)) {
    return ImageType::UNKNOWN;
  }
  auto* loadClass = static_cast<VipsObjectClass*>(vips_foreign_map(
    "VipsForeignLoad", reinterpret_cast<VipsSListMap2Fn>(RecognisesFile), const_cast<char*>(file), nullptr));
  char const* loader = loadClass == nullptr ? nullptr : G_OBJECT_CLASS_NAME(loadClass);
  if (found != nullptr) {
    *found = loader;
  }
  return loader == nullptr ? ImageType::UNKNOWN : TypeOfLoader(loader);
}

bool ImageTypeSupportsPage(ImageType type) {
  return FormatOf(type).pages;
}

bool ImageTypeSupportsUnlimited(ImageType type) {
  return FormatOf(type).unlimited;
}

}  // namespace vorel
