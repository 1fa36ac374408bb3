#include "pipeline/webp_encode.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <webp/encode.h>

namespace vorel {

namespace {

// Whether libvips's saver may embed metadata: with EXIF kept it writes an
// EXIF block even for an image that has none (from its resolution), so any
// metadata kept leaves the image to that saver.
bool KeepsMetadata(PipelineJob const& job) {
  return (job.keepMetadata & (VIPS_FOREIGN_KEEP_EXIF | VIPS_FOREIGN_KEEP_XMP | VIPS_FOREIGN_KEEP_IPTC |
                              VIPS_FOREIGN_KEEP_ICC | VIPS_FOREIGN_KEEP_OTHER)) != 0;
}

bool Applies(PipelineJob const& job, vips::VImage const& image) {
  int const bands = image.bands();
  bool const onePage = image.get_typeof(VIPS_META_PAGE_HEIGHT) == 0 ||
                       vips_image_get_page_height(image.get_image()) == image.height();
  return !job.webpLossless && !job.webpNearLossless && !job.webpMinSize && !job.webpMixed &&
         image.format() == VIPS_FORMAT_UCHAR && image.coding() == VIPS_CODING_NONE &&
         image.interpretation() == VIPS_INTERPRETATION_sRGB && (bands == 3 || (bands == 4 && image.has_alpha())) &&
         onePage && !KeepsMetadata(job);
}

int AppendToVector(uint8_t const* data, size_t size, WebPPicture const* picture) {
  auto* out = static_cast<std::vector<uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// Stops the encoder when the job is killed (time-out or abort), as the
// pipeline's own threads stop.
int StopWhenKilled(int, WebPPicture const* picture) {
  return vips_image_iskilled(static_cast<VipsImage*>(picture->user_data)) ? 0 : 1;
}

struct PictureFree {
  void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};

}  // namespace

bool EncodeWebpDirectly(PipelineJob& job, vips::VImage const& image) {
  if (!Applies(job, image)) {
    return false;
  }
  WebPConfig config;
  // The settings as libvips's saver makes them from the same options: the
  // preset at the quality first, then the options over it.
  if (!WebPConfigInit(&config) ||
      !WebPConfigPreset(&config, static_cast<WebPPreset>(job.webpPreset), static_cast<float>(job.webpQuality))) {
    throw std::runtime_error("webpsave: config version error");
  }
  config.alpha_quality = job.webpAlphaQuality;
  config.method = job.webpEffort;
  config.exact = job.webpExact;
  config.use_sharp_yuv = job.webpSmartSubsample;
  config.autofilter = job.webpSmartDeblock;
  // Alpha beside colour and a split analysis; the bytes are the same as
  // with one thread.
  config.thread_level = 1;
  if (!WebPValidateConfig(&config)) {
    throw std::runtime_error("webpsave: invalid configuration");
  }

  size_t length = 0;
  std::unique_ptr<void, void (*)(void*)> pixels(vips_image_write_to_memory(image.get_image(), &length), g_free);
  if (pixels == nullptr) {
    throw vips::VError();
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) {
    throw std::runtime_error("webpsave: picture version error");
  }
  std::unique_ptr<WebPPicture, PictureFree> owner(&picture);
  picture.width = image.width();
  picture.height = image.height();
  picture.use_argb = job.webpSmartSubsample;
  auto const* rgb = static_cast<uint8_t const*>(pixels.get());
  int const stride = image.width() * image.bands();
  if (!(image.bands() == 4 ? WebPPictureImportRGBA(&picture, rgb, stride)
                           : WebPPictureImportRGB(&picture, rgb, stride))) {
    throw std::runtime_error("webpsave: picture memory error");
  }
  pixels.reset();

  std::vector<uint8_t> out;
  picture.writer = AppendToVector;
  picture.custom_ptr = &out;
  picture.progress_hook = StopWhenKilled;
  picture.user_data = image.get_image();
  if (!WebPEncode(&config, &picture)) {
    if (vips_image_iskilled(image.get_image()) || picture.error_code == VP8_ENC_ERROR_USER_ABORT) {
      throw std::runtime_error("webpsave: encode aborted");
    }
    throw std::runtime_error("webpsave: unable to encode, error " + std::to_string(picture.error_code));
  }
  char* data = static_cast<char*>(g_malloc(out.size()));
  std::memcpy(data, out.data(), out.size());
  job.outputData.reset(data);
  job.outputLength = out.size();
  return true;
}

}  // namespace vorel
