/*
 * Works out which format an input has, and answers questions about formats and file names for the
 * rest of the module. Detection asks libvips which loader accepts the data and turns that loader's
 * class name into an ImageType through one shared table. A buffer goes to libvips's own search,
 * while a file is first checked on disk and then offered to the loaders one by one. The suffix
 * tests are separate from detection: they look at the text of a path and never open it.
 */
#include "input/types.h"

#include <array>
#include <filesystem>
#include <initializer_list>

#include <vips/vips8>

namespace vorel {

// Keyed by GObject class name, the form in which both searches below report a loader. A loader
// absent from the table is reported as UNKNOWN even though libvips can read the data.
const std::map<std::string, ImageType> loaderToType = {
  {"VipsForeignLoadJpegFile", ImageType::JPEG},
  {"VipsForeignLoadJpegBuffer", ImageType::JPEG},
  {"VipsForeignLoadPngFile", ImageType::PNG},
  {"VipsForeignLoadPngBuffer", ImageType::PNG},
  {"VipsForeignLoadWebpFile", ImageType::WEBP},
  {"VipsForeignLoadWebpBuffer", ImageType::WEBP},
  {"VipsForeignLoadTiffFile", ImageType::TIFF},
  {"VipsForeignLoadTiffBuffer", ImageType::TIFF},
  {"VipsForeignLoadGifFile", ImageType::GIF},
  {"VipsForeignLoadGifBuffer", ImageType::GIF},
  {"VipsForeignLoadNsgifFile", ImageType::GIF},
  {"VipsForeignLoadNsgifBuffer", ImageType::GIF},
  {"VipsForeignLoadJp2kBuffer", ImageType::JP2},
  {"VipsForeignLoadJp2kFile", ImageType::JP2},
  {"VipsForeignLoadSvgFile", ImageType::SVG},
  {"VipsForeignLoadSvgBuffer", ImageType::SVG},
  {"VipsForeignLoadHeifFile", ImageType::HEIF},
  {"VipsForeignLoadHeifBuffer", ImageType::HEIF},
  {"VipsForeignLoadPdfFile", ImageType::PDF},
  {"VipsForeignLoadPdfBuffer", ImageType::PDF},
  {"VipsForeignLoadMagickFile", ImageType::MAGICK},
  {"VipsForeignLoadMagickBuffer", ImageType::MAGICK},
  {"VipsForeignLoadMagick7File", ImageType::MAGICK},
  {"VipsForeignLoadMagick7Buffer", ImageType::MAGICK},
  {"VipsForeignLoadOpenslideFile", ImageType::OPENSLIDE},
  {"VipsForeignLoadPpmFile", ImageType::PPM},
  {"VipsForeignLoadFitsFile", ImageType::FITS},
  {"VipsForeignLoadOpenexr", ImageType::EXR},
  {"VipsForeignLoadJxlFile", ImageType::JXL},
  {"VipsForeignLoadJxlBuffer", ImageType::JXL},
  {"VipsForeignLoadRadFile", ImageType::RAD},
  {"VipsForeignLoadRadBuffer", ImageType::RAD},
  {"VipsForeignLoadDcRawFile", ImageType::DCRAW},
  {"VipsForeignLoadDcRawBuffer", ImageType::DCRAW},
  {"VipsForeignLoadUhdr", ImageType::UHDR},
  {"VipsForeignLoadUhdrFile", ImageType::UHDR},
  {"VipsForeignLoadUhdrBuffer", ImageType::UHDR},
  {"VipsForeignLoadVips", ImageType::VIPS},
  {"VipsForeignLoadVipsFile", ImageType::VIPS},
  {"VipsForeignLoadRaw", ImageType::RAW},
};

namespace {

// Indexed by the numeric value of ImageType, so the order must follow the enum: JPEG is 0 and
// "jpeg" comes first, MISSING is 21 and "missing" comes last. With too few strings the array would
// end in null pointers, from which ImageTypeId cannot build a string.
constexpr std::array<char const*, 22> imageTypeIds = {
  "jpeg", "png", "webp", "jp2",  "tiff", "gif",  "svg",  "heif",    "pdf",     "magick",  "openslide",
  "ppm",  "fits", "exr", "jxl",  "rad",  "dcraw", "uhdr", "vips",   "raw",     "unknown", "missing",
};

// An Ultra HDR image is a JPEG to every caller of detection.
ImageType TypeOfLoader(char const* loader) {
  // The lookup builds a std::string from `loader`, so it must not be null; the callers below test
  // for that first.
  auto it = loaderToType.find(loader);
  if (it == loaderToType.end()) {
    return ImageType::UNKNOWN;
  }
  return it->second == ImageType::UHDR ? ImageType::JPEG : it->second;
}

bool EndsWith(std::string const& path, std::initializer_list<char const*> suffixes) {
  for (std::string suffix : suffixes) {
    // The length test has to come first: for "a.v" and ".vips" the subtraction 3 - 5 would wrap
    // around to a huge position, and compare would throw.
    if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ImageTypeId(ImageType type) {
  // A negative value becomes a very large size_t, so the single upper bound rejects it too.
  auto index = static_cast<size_t>(type);
  return index < imageTypeIds.size() ? imageTypeIds[index] : "";
}

ImageType DetermineImageType(void* buffer, size_t length) {
  char const* loader = vips_foreign_find_load_buffer(buffer, length);
  return loader == nullptr ? ImageType::UNKNOWN : TypeOfLoader(loader);
}

namespace {

// The first file loader, in libvips's order of priority, that is not
// blocked and recognises the file by its content (or, for a loader that
// cannot tell, by its suffix). libvips's own search takes a trailing
// "[...]" of the name as load options and would read another file; this
// one reads the file named.
void* RecognisesFile(VipsForeignLoadClass* loadClass, char const* file, void*) {
  // The nickname tells the variants of a loader apart, as in "jpegload" and "jpegload_buffer";
  // those reading from memory or a stream cannot take a file name.
  char const* nickname = VIPS_OBJECT_CLASS(loadClass)->nickname;
  if (vips_ispostfix(nickname, "_buffer") || vips_ispostfix(nickname, "_source") ||
      (VIPS_OPERATION_CLASS(loadClass)->flags & VIPS_OPERATION_BLOCKED) != 0) {
    return nullptr;
  }
  char const** suffixes = VIPS_FOREIGN_CLASS(loadClass)->suffs;
  bool const recognised = loadClass->is_a != nullptr
                            ? loadClass->is_a(file)
                            : suffixes != nullptr && vips_filename_suffix_match(file, suffixes);
  // A non-null result ends vips_foreign_map's walk and becomes its return value; null moves it on
  // to the next loader.
  return recognised ? loadClass : nullptr;
}

}  // namespace

ImageType DetermineImageType(char const* file, char const** found) {
  // Cleared before the early returns, so that a missing or irregular file leaves null rather than
  // the caller's old value.
  if (found != nullptr) {
    *found = nullptr;
  }
  std::string const path = file;
  std::error_code error;
  // Symbolic links are followed, so a link counts as what it points to. The error_code overload
  // reports failure without throwing, and any failure, such as a directory that may not be
  // searched, ends as MISSING.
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
  // The caller gets the class name as found, which still tells an Ultra HDR loader from a plain
  // JPEG one although the returned type is JPEG for both. The string belongs to GObject's type
  // system and must not be freed.
  if (found != nullptr) {
    *found = loader;
  }
  return loader == nullptr ? ImageType::UNKNOWN : TypeOfLoader(loader);
}

bool ImageTypeSupportsPage(ImageType type) {
  // A format added to ImageType answers false until it is listed here.
  switch (type) {
    case ImageType::WEBP:
    case ImageType::JP2:
    case ImageType::TIFF:
    case ImageType::GIF:
    case ImageType::HEIF:
    case ImageType::PDF:
    case ImageType::MAGICK:
    case ImageType::JXL:
      return true;
    default:
      return false;
  }
}

bool ImageTypeSupportsUnlimited(ImageType type) {
  switch (type) {
    case ImageType::JPEG:
    case ImageType::PNG:
    case ImageType::TIFF:
    case ImageType::SVG:
    case ImageType::HEIF:
      return true;
    default:
      return false;
  }
}

bool IsJpeg(std::string const& path) { return EndsWith(path, {".jpg", ".jpeg", ".JPG", ".JPEG"}); }
bool IsPng(std::string const& path) { return EndsWith(path, {".png", ".PNG"}); }
bool IsWebp(std::string const& path) { return EndsWith(path, {".webp", ".WEBP"}); }
bool IsGif(std::string const& path) { return EndsWith(path, {".gif", ".GIF"}); }
bool IsJp2(std::string const& path) {
  return EndsWith(path, {".jp2", ".jpx", ".j2k", ".j2c", ".JP2", ".JPX", ".J2K", ".J2C"});
}
bool IsTiff(std::string const& path) { return EndsWith(path, {".tif", ".tiff", ".TIF", ".TIFF"}); }
bool IsHeic(std::string const& path) { return EndsWith(path, {".heic", ".HEIC"}); }
bool IsAvif(std::string const& path) { return EndsWith(path, {".avif", ".AVIF"}); }
bool IsHeif(std::string const& path) { return EndsWith(path, {".heif", ".HEIF"}) || IsHeic(path) || IsAvif(path); }
bool IsJxl(std::string const& path) { return EndsWith(path, {".jxl", ".JXL"}); }
bool IsDz(std::string const& path) { return EndsWith(path, {".dzi", ".DZI"}); }
bool IsDzZip(std::string const& path) { return EndsWith(path, {".zip", ".ZIP", ".szi", ".SZI"}); }
// The dot is part of the suffix, so "a.v" matches but "a.mov" does not.
bool IsV(std::string const& path) { return EndsWith(path, {".v", ".V", ".vips", ".VIPS"}); }

std::string TrimEnd(std::string const& str) {
  // For "ab \n" the last kept character is at 1, so two characters remain. When nothing is kept
  // the search gives npos, and npos + 1 wraps to 0, which yields an empty string. Tabs are not
  // trimmed.
  return str.substr(0, str.find_last_not_of(" \n\r\f") + 1);
}

}  // namespace vorel
