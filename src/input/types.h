#ifndef VOREL_INPUT_TYPES_H
#define VOREL_INPUT_TYPES_H

#include <cstddef>
#include <map>
#include <string>

namespace vorel {

// The image formats the module knows. The values are fixed: they are compared
// and reported as numbers elsewhere.
enum class ImageType {
  JPEG,
  PNG,
  WEBP,
  JP2,
  TIFF,
  GIF,
  SVG,
  HEIF,
  PDF,
  MAGICK,
  OPENSLIDE,
  PPM,
  FITS,
  EXR,
  JXL,
  RAD,
  DCRAW,
  UHDR,
  VIPS,
  RAW,      // raw pixels, generated canvases and rendered text
  UNKNOWN,  // no known loader accepts the data
  MISSING   // the input file does not exist
};

// libvips loader class name -> format; filled before any call, then read-only.
extern const std::map<std::string, ImageType> loaderToType;

// Lower-case id of a format ("jpeg", ...), or "" for a value out of range.
std::string ImageTypeId(ImageType type);

// Format of an encoded buffer, or UNKNOWN. Never throws.
ImageType DetermineImageType(void* buffer, size_t length);
// Format of a file, MISSING when it does not exist, or UNKNOWN (also for
// anything but a regular file). Never throws. `loader`, when given, receives
// the name of the libvips loader found.
ImageType DetermineImageType(char const* file, char const** loader = nullptr);

// Loaders that take the page-selection options "n" and "page".
bool ImageTypeSupportsPage(ImageType type);
// Loaders that take the option "unlimited".
bool ImageTypeSupportsUnlimited(ImageType type);

// Case-sensitive suffix tests: only all-lower and all-upper forms match.
bool IsJpeg(std::string const& path);
bool IsPng(std::string const& path);
bool IsWebp(std::string const& path);
bool IsGif(std::string const& path);
bool IsJp2(std::string const& path);
bool IsTiff(std::string const& path);
bool IsHeic(std::string const& path);
bool IsAvif(std::string const& path);
bool IsHeif(std::string const& path);  // also true for IsHeic and IsAvif
bool IsJxl(std::string const& path);
bool IsDz(std::string const& path);
bool IsDzZip(std::string const& path);
bool IsV(std::string const& path);

// `str` without its trailing spaces, newlines, carriage returns and form feeds.
std::string TrimEnd(std::string const& str);

}  // namespace vorel

#endif
