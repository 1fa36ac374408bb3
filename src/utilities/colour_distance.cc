#include "utilities/colour_distance.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <vips/vips8>

#include "input/formats.h"
#include "module/attribution.h"
#include "module/options.h"

namespace {

// A comparison is a job of its own: its errors are told apart from those of
// the jobs running meanwhile. Frees the buffers the evaluation left on the
// JavaScript thread, which never exits.
struct ComparisonScope {
  ComparisonScope() = default;
  ComparisonScope(ComparisonScope const&) = delete;
  ComparisonScope& operator=(ComparisonScope const&) = delete;
  ~ComparisonScope() {
    vips_thread_shutdown();
  }
  std::shared_ptr<vorel::JobLog> log = std::make_shared<vorel::JobLog>();
  vorel::JobScope scope{log.get()};
};

// `number` (1 or 2) names the argument in the error texts.
vips::VImage OpenComparedFile(Napi::Env env, Napi::Value arg, int number) {
  std::string const path = vorel::AsStr(arg);
  std::string const input = "Input file " + std::to_string(number);
  // A missing file passes here and fails to open below.
  if (vorel::DetermineImageType(path.c_str()) == vorel::ImageType::UNKNOWN) {
    throw Napi::Error::New(env, input + " is of an unsupported image format");
  }
  try {
    return vips::VImage::new_from_file(path.c_str(), nullptr);
  } catch (vips::VError const&) {
    throw Napi::Error::New(env, input + " has corrupt header");
  }
}

// dE00 compares colour alone: the alpha band goes once it has weighted the
// colour bands, so that fully transparent pixels match whatever their colour.
// premultiply gives floats; casting back to the input's format keeps the value
// range its interpretation implies (0-255 for sRGB, 0-65535 for RGB16).
vips::VImage PremultipliedColour(vips::VImage image) {
  if (!image.has_alpha()) {
    return image;
  }
  return image.premultiply()
    .cast(image.format())
    .extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
}

}  // namespace

Napi::Value _maxColourDistance(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  ComparisonScope scope;
  vips::VImage image1 = OpenComparedFile(env, info[0], 1);
  vips::VImage image2 = OpenComparedFile(env, info[1], 2);
  if (image1.bands() != image2.bands()) {
    throw Napi::Error::New(env, "mismatchedBands");
  }
  if (image1.width() != image2.width() || image1.height() != image2.height()) {
    throw Napi::Error::New(env, "mismatchedDimensions");
  }
  try {
    double const maxDistance = PremultipliedColour(image1).dE00(PremultipliedColour(image2)).max();
    return Napi::Number::New(env, maxDistance);
  } catch (vips::VError const&) {
    std::string const reason = vorel::OwnErrorText();
    throw Napi::Error::New(env, reason.empty() ? "Unable to compare the images" : reason);
  }
}
