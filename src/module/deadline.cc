#include "module/deadline.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "module/abort.h"

namespace vorel {

namespace {

// "copy" built outside the operation cache, so that the result is this
// caller's own image.
vips::VImage PrivateCopy(vips::VImage image) {
  VipsOperation* operation = vips_operation_new("copy");
  if (operation == nullptr) {
    throw vips::VError();
  }
  g_object_set(operation, "in", image.get_image(), nullptr);
  if (vips_object_build(VIPS_OBJECT(operation)) != 0) {
    vips_object_unref_outputs(VIPS_OBJECT(operation));
    g_object_unref(operation);
    throw vips::VError();
  }
  VipsImage* out = nullptr;
  g_object_get(operation, "out", &out, nullptr);
  vips_object_unref_outputs(VIPS_OBJECT(operation));
  g_object_unref(operation);
  return vips::VImage(out);
}

}  // namespace

Deadline::Deadline(int seconds, int32_t* abortFlag) {
  if (seconds <= 0 && abortFlag == nullptr) {
    return;
  }
  watcher = std::thread([this, seconds, abortFlag]() {
    // How often the abort flag is read: well inside the few tens of
    // milliseconds a caller that gave up may wait for the job to stop.
    constexpr auto poll = std::chrono::milliseconds(10);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      auto const now = std::chrono::steady_clock::now();
      auto const wake = abortFlag == nullptr ? end : seconds > 0 ? std::min(end, now + poll) : now + poll;
      if (finished.wait_until(lock, wake, [this]() { return done; })) {
        return;
      }
      if (Aborted(abortFlag)) {
        Expire(ErrorCode::Abort);
        break;
      }
      if (seconds > 0 && std::chrono::steady_clock::now() >= end) {
        Expire(ErrorCode::Timeout);
        break;
      }
    }
    // libvips clears an image's kill flag once it has seen it: keep the
    // images stopped until the job is over.
    while (!finished.wait_for(lock, std::chrono::milliseconds(20), [this]() { return done; })) {
      for (vips::VImage& image : watched) {
        vips_image_set_kill(image.get_image(), TRUE);
      }
    }
  });
}

Deadline::~Deadline() {
  if (!watcher.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  finished.notify_one();
  watcher.join();
}

vips::VImage Deadline::Watch(vips::VImage image) {
  if (!watcher.joinable()) {
    return image;
  }
  vips::VImage own = PrivateCopy(image);
  std::lock_guard<std::mutex> lock(mutex);
  watched.push_back(own);
  return own;
}

void Deadline::WatchOutput(vips::VImage image) {
  if (!watcher.joinable()) {
    return;
  }
  // Progress signalling makes libvips keep the output's percentage.
  vips_image_set_progress(image.get_image(), TRUE);
  std::lock_guard<std::mutex> lock(mutex);
  output = image;
  watched.push_back(image);
}

void Deadline::ThrowIfExpired() {
  std::lock_guard<std::mutex> lock(mutex);
  if (expired) {
    char const* const what = reason == ErrorCode::Abort ? "aborted: " : "timeout: ";
    throw JobError(reason, what + std::to_string(percent) + "% complete");
  }
}

// The reason is the job's own: libvips's error buffer is shared by every job.
void Deadline::Expire(ErrorCode why) {
  VipsImage const* out = output.is_null() ? nullptr : output.get_image();
  percent = out != nullptr && out->time != nullptr ? out->time->percent : 0;
  expired = true;
  reason = why;
  for (vips::VImage& image : watched) {
    vips_image_set_kill(image.get_image(), TRUE);
  }
}

}  // namespace vorel
