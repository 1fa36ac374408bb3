#ifndef VOREL_INPUT_FORMATS_H
#define VOREL_INPUT_FORMATS_H

#include <array>
#include <cstddef>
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
  MISSING,  // the input file does not exist
  DZ,       // tiled pyramids, only ever written
};

// Everything the module knows about one format, in one row.
struct ImageFormat {
  ImageType type;
  char const* id;          // reported to JavaScript ("jpeg", ...)
  char const* outputName;  // what the output format option calls it, or nullptr when never written
  char const* nickname;  // prefix of its libvips loader and saver nicknames ("jp2k"), or nullptr
  char const* saver;     // the libvips saver the pipeline writes it with, or nullptr
  bool toMemory;         // the pipeline can return it as bytes
  ImageType matchedBy;   // what an output asked to match an input of this format is written as
  // Output file suffixes in lower case (the all-upper form matches too),
  // the first being the usual one.
  std::array<char const*, 4> suffixes;
  int maxDimension;       // largest width and page height its encoder takes; 0: no limit
  char const* name;       // its name in messages
  char const* mediaType;  // "" when it has none of its own
  bool pages;             // its loader takes "n" and "page"
  bool unlimited;         // its loader takes "unlimited"
  bool tiles;             // tiled pyramids can hold tiles in it
  int listed;             // its place in the format listing, from 1; 0: not listed
};

// One row per ImageType, in the order of its values.
extern std::array<ImageFormat, static_cast<size_t>(ImageType::DZ) + 1> const& imageFormats;

ImageFormat const& FormatOf(ImageType type);
// The format an output format name ("jpeg", "v", ...) asks for, or nullptr.
ImageFormat const* FormatOfOutputName(std::string const& name);
// The format whose output suffix ends `path`, or nullptr.
ImageFormat const* FormatOfSuffix(std::string const& path);

// The format of a libvips loader class ("VipsForeignLoadJpegFile"), or
// UNKNOWN. An Ultra HDR image is a JPEG to every caller of detection.
ImageType TypeOfLoader(char const* loader);
// Whether libvips flags the loader class as unsafe for untrusted input.
bool LoaderIsUntrusted(char const* loader);

// Lower-case id of a format ("jpeg", ...), or "" for a value out of range.
std::string ImageTypeId(ImageType type);

// Format of an encoded buffer, or UNKNOWN. Never throws. `loader`, when
// given, receives the name of the libvips loader found.
ImageType DetermineImageType(void* buffer, size_t length, char const** loader = nullptr);
// Format of a file, MISSING when it does not exist, or UNKNOWN (also for
// anything but a regular file). Never throws. `loader`, when given, receives
// the name of the libvips loader found.
ImageType DetermineImageType(char const* file, char const** loader = nullptr);

// Loaders that take the page-selection options "n" and "page".
bool ImageTypeSupportsPage(ImageType type);
// Loaders that take the option "unlimited".
bool ImageTypeSupportsUnlimited(ImageType type);

// Whether `path` ends in `suffix` as given or in its all-upper form.
bool HasSuffix(std::string const& path, char const* suffix);
// A tiled pyramid written as one zip file rather than a tree of files.
bool IsDzZip(std::string const& path);

}  // namespace vorel

#endif
