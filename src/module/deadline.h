#ifndef VOREL_MODULE_DEADLINE_H
#define VOREL_MODULE_DEADLINE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <vips/vips8>

#include "module/errors.h"

namespace vorel {

// The time limit of one job, counted from its construction. Every image the
// job reads passes through Watch(); once the limit has passed, the watched
// images fail the next region anything computes from them, so that every
// evaluation of the job stops, the ones it makes before the output too (trim,
// normalise). The output image alone would not do: libvips reports progress
// only between the tiles it computes, and a large shrink computes a small
// output in a few tiles that each take as long as the whole job.
// The job that stops fails with "timeout: N% complete", the percentage the
// output had reached, and the code ERR_TIMEOUT.
// The caller's abort flag stops the job the same way, read every few
// milliseconds; the job fails with "aborted: N% complete" and ABORT_ERR.
class Deadline {
 public:
  // No limit for a non-positive `seconds`; no abort for a null `abortFlag`.
  explicit Deadline(int seconds, int32_t* abortFlag = nullptr);
  ~Deadline();
  Deadline(Deadline const&) = delete;
  Deadline& operator=(Deadline const&) = delete;

  // A pass-through of `image` of the job's own, which the limit stops. It is
  // made outside the operation cache: a cached image may serve other jobs.
  // `image` itself when there is no limit.
  vips::VImage Watch(vips::VImage image);
  // The job's output, whose progress gives the percentage reached.
  void WatchOutput(vips::VImage image);
  // Once the limit has passed or the job was aborted, throws that failure;
  // call it where a failure of the job is caught.
  void ThrowIfExpired();

 private:
  void Expire(ErrorCode reason);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool expired = false;
  ErrorCode reason = ErrorCode::Timeout;
  int percent = 0;
  std::vector<vips::VImage> watched;
  vips::VImage output;
  std::thread watcher;
};

}  // namespace vorel

#endif
