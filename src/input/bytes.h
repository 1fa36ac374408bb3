#ifndef VOREL_INPUT_BYTES_H
#define VOREL_INPUT_BYTES_H

#include <cstddef>

#include <vips/vips8>

namespace vorel {

// A blob holding a copy of `length` bytes at `data`, made on the JavaScript
// thread when a job is queued: the caller may detach, resize or transfer
// its ArrayBuffer at any time after the call, so no job reads the caller's
// memory. The blocks of large copies are kept for reuse once released
// (a few, up to 64 MB in all): a fresh block of megabytes costs a page fault
// per page on every job, several times the copy itself.
VipsBlob* CopyBytes(void const* data, size_t length);

}  // namespace vorel

#endif
