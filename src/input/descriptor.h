#ifndef VOREL_INPUT_DESCRIPTOR_H
#define VOREL_INPUT_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <napi.h>
#include <vips/vips8>

namespace vorel {

// Everything needed to open one input: its source (file, encoded or raw
// buffer, generated canvas, rendered text), how to load it, its limits and
// the parameters for joining several inputs. Filled on the JavaScript thread,
// read on a worker thread. Fields read from an attribute bear its name and
// start from its default in lib/options.js.
struct InputDescriptor {
  std::string file;
  bool autoOrient = false;
  // The bytes of a buffer input, copied from the caller's typed array when
  // the job is made: the caller may detach, resize or transfer its
  // ArrayBuffer at any time, so nothing may read its memory later. `buffer`
  // points into `bytes`, which the images that read it share.
  std::unique_ptr<VipsBlob, void (*)(VipsBlob*)> bytes{nullptr, [](VipsBlob* blob) { vips_area_unref(VIPS_AREA(blob)); }};
  char* buffer = nullptr;
  VipsFailOn failOn = VIPS_FAIL_ON_WARNING;
  uint64_t limitInputPixels = 0x3FFF * 0x3FFF;
  uint64_t limitInputChannels = 5;
  bool unlimited = false;
  VipsAccess access = VIPS_ACCESS_SEQUENTIAL;
  size_t bufferLength = 0;
  bool isBuffer = false;
  double density = 72.0;
  bool ignoreIcc = false;
  VipsBandFormat rawDepth = VIPS_FORMAT_UCHAR;
  int rawChannels = 0;
  int rawWidth = 0;
  int rawHeight = 0;
  bool rawPremultiplied = false;
  int rawPageHeight = 0;
  int pages = 1;
  int page = -1;  // -1: not chosen by the caller
  int createChannels = 0;
  int createWidth = 0;
  int createHeight = 0;
  int createPageHeight = 0;
  std::vector<double> createBackground{0.0, 0.0, 0.0, 255.0};
  std::string createNoiseType;
  double createNoiseMean = 0.0;
  double createNoiseSigma = 0.0;
  std::string textValue;
  std::string textFont;
  std::string textFontfile;
  int textWidth = 0;
  int textHeight = 0;
  VipsAlign textAlign = VIPS_ALIGN_LOW;
  bool textJustify = false;
  int textDpi = 72;
  bool textRgba = false;
  int textSpacing = 0;
  VipsTextWrap textWrap = VIPS_TEXT_WRAP_WORD;
  int textAutofitDpi = 0;  // chosen by the renderer when fitting text to a box
  bool joinAnimated = false;
  int joinAcross = 1;
  int joinShim = 0;
  std::vector<double> joinBackground{0.0, 0.0, 0.0, 255.0};
  VipsAlign joinHalign = VIPS_ALIGN_LOW;
  VipsAlign joinValign = VIPS_ALIGN_LOW;
  std::string svgStylesheet;
  bool svgHighBitdepth = false;
  bool svgReferences = false;  // an SVG file may read the files it refers to
  int tiffSubifd = -1;
  int openSlideLevel = 0;
  std::vector<double> pdfBackground{255.0, 255.0, 255.0, 255.0};
  bool jp2Oneshot = false;
  char const* loader = nullptr;  // the libvips loader that recognised `file` or the bytes
  // Where the input is decoded, for the job to check as it opens it (the
  // "isolateCheck" attribute): inputs of libvips's untrusted loaders, or of
  // the formats listed, belong in a decoder process. Empty: no check.
  std::string isolateCheck;  // "", "untrusted" or "formats"
  std::vector<std::string> isolateFormats;
};

// Reads one JavaScript input object. Throws the Node-API conversion error of
// a missing or mistyped attribute; nothing is leaked then.
std::unique_ptr<InputDescriptor> CreateInputDescriptor(Napi::Object input);

}  // namespace vorel

#endif
