#include "module/warnings.h"

namespace vorel {

std::queue<std::string> vipsWarnings;
std::mutex vipsWarningsMutex;

void VipsWarningCallback(const char* /*logDomain*/, GLogLevelFlags /*logLevel*/, const char* message,
                         void* /*userData*/) {
  std::lock_guard<std::mutex> lock(vipsWarningsMutex);
  vipsWarnings.emplace(message);
}

std::string VipsWarningPop() {
  std::string warning;
  std::lock_guard<std::mutex> lock(vipsWarningsMutex);
  if (!vipsWarnings.empty()) {
    warning = vipsWarnings.front();
    vipsWarnings.pop();
  }
  return warning;
}

void SetTimeout(vips::VImage image, int seconds) {
  if (seconds <= 0) {
    return;
  }
  VipsImage* raw = image.get_image();
  // A limit is armed at most once per image; it cannot be changed later.
  if (raw->progress_signal != nullptr) {
    return;
  }
  // Allocated on the image, so libvips frees it together with the image.
  int* timeout = static_cast<int*>(vips_malloc(VIPS_OBJECT(raw), sizeof(int)));
  *timeout = seconds;
  g_signal_connect(raw, "eval", G_CALLBACK(VipsProgressCallBack), timeout);
  vips_image_set_progress(raw, TRUE);
}

void VipsProgressCallBack(VipsImage* image, VipsProgress* progress, int* timeout) {
  if (*timeout <= 0 || progress->run < *timeout) {
    return;
  }
  vips_image_set_kill(image, TRUE);
  vips_error("timeout", "%d%% complete", progress->percent);
  // Fire once only.
  *timeout = 0;
}

}  // namespace vorel
