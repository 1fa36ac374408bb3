#include "isolate/confine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "input/formats.h"

namespace {

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Bytes of private writable memory the process has mapped (VmData), which
// is what RLIMIT_DATA limits: Node reserves hundreds of megabytes at start,
// so a cap is only meaningful on top of them.
uint64_t MappedData() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmData:", 0) == 0) {
      return std::stoull(line.substr(7)) << 10;
    }
  }
  return 0;
}

bool SetLimit(int resource, uint64_t soft) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0) {
    return false;
  }
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? soft : std::min<rlim_t>(soft, limit.rlim_max);
  return setrlimit(resource, &limit) == 0;
}

// Processor seconds used so far, rounded up: RLIMIT_CPU counts whole seconds.
uint64_t CpuSecondsUsed() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  double const seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return static_cast<uint64_t>(std::ceil(seconds));
}

std::vector<std::string> Paths(Napi::Value value) {
  std::vector<std::string> paths;
  if (value.IsArray()) {
    Napi::Array array = value.As<Napi::Array>();
    for (uint32_t i = 0; i < array.Length(); i++) {
      Napi::Value element = array.Get(i);
      if (element.IsString()) {
        paths.push_back(element.As<Napi::String>().Utf8Value());
      }
    }
  }
  return paths;
}

// Rights Landlock knows at each version of its interface.
uint64_t FileRights(int abi) {
  uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                    LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                    LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) {
    rights |= LANDLOCK_ACCESS_FS_REFER;
  }
  if (abi >= 3) {
    rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  }
  if (abi >= 5) {
    rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
  }
  return rights;
}

void AllowBeneath(int ruleset, std::string const& path, uint64_t rights) {
  Descriptor fd(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) {
    return;
  }
  struct stat status;
  if (fstat(fd.get(), &status) != 0) {
    return;
  }
  // Rights over a directory's entries do not apply to a single file.
  if (!S_ISDIR(status.st_mode)) {
    rights &= LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
              LANDLOCK_ACCESS_FS_TRUNCATE | LANDLOCK_ACCESS_FS_IOCTL_DEV;
  }
  struct landlock_path_beneath_attr rule = {};
  rule.allowed_access = rights;
  rule.parent_fd = fd.get();
  syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
}

// Only `readable` (read and execute) and `writable` (everything) can be
// opened from now on, no TCP port can be bound or connected, and no signal
// reaches a process outside this one. Irreversible; false when the kernel
// has no Landlock.
bool RestrictFiles(std::vector<std::string> const& readable, std::vector<std::string> const& writable) {
  int const abi = static_cast<int>(syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION));
  if (abi < 1) {
    return false;
  }
  uint64_t const rights = FileRights(abi);
  struct landlock_ruleset_attr attributes = {};
  attributes.handled_access_fs = rights;
  size_t size = offsetof(struct landlock_ruleset_attr, handled_access_net);
  if (abi >= 4) {
    attributes.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    size = offsetof(struct landlock_ruleset_attr, scoped);
  }
  if (abi >= 6) {
    attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    size = sizeof(attributes);
  }
  Descriptor ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
  if (ruleset.get() < 0) {
    return false;
  }
  uint64_t const read = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  for (std::string const& path : readable) {
    AllowBeneath(ruleset.get(), path, read);
  }
  for (std::string const& path : writable) {
    AllowBeneath(ruleset.get(), path, rights);
  }
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

}  // namespace

Napi::Value _inputFormat(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  char const* loader = nullptr;
  if (info[0].IsString()) {
    vorel::DetermineImageType(info[0].As<Napi::String>().Utf8Value().c_str(), &loader);
  } else if (info[0].IsTypedArray()) {
    Napi::TypedArray array = info[0].As<Napi::TypedArray>();
    auto* bytes = static_cast<uint8_t*>(array.ArrayBuffer().Data()) + array.ByteOffset();
    vorel::DetermineImageType(bytes, array.ByteLength(), &loader);
  }
  if (loader == nullptr) {
    return env.Null();
  }
  Napi::Object result = Napi::Object::New(env);
  result.Set("format", vorel::ImageTypeId(vorel::TypeOfLoader(loader)));
  result.Set("untrusted", vorel::LoaderIsUntrusted(loader));
  return result;
}

Napi::Value _confine(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object options = info[0].IsObject() ? info[0].As<Napi::Object>() : Napi::Object::New(env);
  Napi::Object result = Napi::Object::New(env);
  if (options.Get("memory").IsNumber()) {
    // The sanitizer's shadow memory is mapped as private writable memory
    // of many terabytes: no data limit leaves it room.
#if defined(__SANITIZE_ADDRESS__)
    result.Set("memory", false);
#else
    uint64_t const cap = static_cast<uint64_t>(options.Get("memory").As<Napi::Number>().DoubleValue()) << 20;
    // Thread stacks are mapped whole at creation, though little of them is
    // used: room for `threads` of them comes on top of the cap.
    struct rlimit stack;
    uint64_t const stackSize = getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY
                                   ? stack.rlim_cur : 8 << 20;
    uint64_t const threads = options.Get("threads").IsNumber() ? options.Get("threads").As<Napi::Number>().Uint32Value() : 0;
    result.Set("memory", SetLimit(RLIMIT_DATA, MappedData() + cap + threads * stackSize));
    // A crash leaves no core file to fill the disk or keep the input.
    SetLimit(RLIMIT_CORE, 0);
#endif
  }
  if (options.Get("readable").IsArray() || options.Get("writable").IsArray()) {
    result.Set("files", RestrictFiles(Paths(options.Get("readable")), Paths(options.Get("writable"))));
  }
  if (options.Get("cpu").IsNumber()) {
    auto const seconds = static_cast<uint64_t>(std::max(1.0, options.Get("cpu").As<Napi::Number>().DoubleValue()));
    SetLimit(RLIMIT_CPU, CpuSecondsUsed() + seconds);
  }
  return result;
}
