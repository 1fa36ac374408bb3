/*
 * Maps a regular file's pages as private memory and wraps them in a Buffer whose finalizer unmaps
 * them, so the mapping outlasts the descriptor and ends with the Buffer.
 */
#include "isolate/shared_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

void Unmap(Napi::Env, void* data, size_t* length) {
  munmap(data, *length);
  delete length;
}

}  // namespace

Napi::Value _mapFile(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::string const path = info[0].As<Napi::String>().Utf8Value();
  // The writer may not be trusted: a link could name any file, and opening
  // a FIFO would wait for ever.
  int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    throw Napi::Error::New(env, "Cannot open " + path + ": " + std::strerror(errno));
  }
  struct stat status;
  int const statResult = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? 0 : -1;
  size_t const length = statResult == 0 ? static_cast<size_t>(status.st_size) : 0;
  // mmap refuses a length of zero, so an empty file skips it and gets an empty Buffer below.
  void* data = length > 0 ? mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0) : nullptr;
  // Kept before close, which may overwrite errno. EINVAL stands for a failed fstat or a file that
  // is not regular.
  int const mapError = statResult == 0 ? errno : EINVAL;
  close(fd);
  if (statResult != 0 || data == MAP_FAILED) {
    throw Napi::Error::New(env, "Cannot map " + path + ": " + std::strerror(mapError));
  }
  if (length == 0) {
    return Napi::Buffer<uint8_t>::New(env, 0);
  }
  return Napi::Buffer<uint8_t>::New(env, static_cast<uint8_t*>(data), length, Unmap, new size_t(length));
}
