#include "input/bytes.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace vorel {

namespace {

// Copies below this size come from the allocator's own free lists.
constexpr size_t kPooledFrom = 256 * 1024;
constexpr size_t kPoolBytes = 64 * 1024 * 1024;
constexpr size_t kPoolBlocks = 8;
// Each block starts with its capacity, ahead of the bytes.
constexpr size_t kHeader = 16;

struct Pool {
  std::mutex mutex;
  std::vector<std::pair<char*, size_t>> blocks;  // block, capacity
  size_t bytes = 0;
};

Pool& ThePool() {
  static auto* pool = new Pool();
  return *pool;
}

// A block of at least `size` bytes after its header: a kept one not more
// than twice as large, or a new one.
char* TakeBlock(size_t size) {
  if (size >= kPooledFrom) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    size_t best = pool.blocks.size();
    for (size_t i = 0; i < pool.blocks.size(); i++) {
      size_t const capacity = pool.blocks[i].second;
      if (capacity >= size && capacity <= 2 * size && (best == pool.blocks.size() || capacity < pool.blocks[best].second)) {
        best = i;
      }
    }
    if (best < pool.blocks.size()) {
      char* block = pool.blocks[best].first;
      pool.bytes -= pool.blocks[best].second;
      pool.blocks.erase(pool.blocks.begin() + static_cast<std::ptrdiff_t>(best));
      return block;
    }
  }
  auto* block = static_cast<char*>(g_malloc(kHeader + size));
  std::memcpy(block, &size, sizeof(size));
  return block;
}

int ReleaseBlock(void* data, void*) {
  char* block = static_cast<char*>(data) - kHeader;
  size_t capacity;
  std::memcpy(&capacity, block, sizeof(capacity));
  if (capacity >= kPooledFrom) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (pool.blocks.size() < kPoolBlocks && pool.bytes + capacity <= kPoolBytes) {
      pool.blocks.emplace_back(block, capacity);
      pool.bytes += capacity;
      return 0;
    }
  }
  g_free(block);
  return 0;
}

}  // namespace

VipsBlob* CopyBytes(void const* data, size_t length) {
  // A blob of zero bytes would hold no block at all: it keeps one byte.
  size_t const size = length > 0 ? length : 1;
  char* bytes = TakeBlock(size) + kHeader;
  if (length > 0) {
    std::memcpy(bytes, data, length);
  } else {
    bytes[0] = 0;
  }
  return vips_blob_new(ReleaseBlock, bytes, size);
}

}  // namespace vorel
