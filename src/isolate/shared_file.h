#ifndef VOREL_ISOLATE_SHARED_FILE_H
#define VOREL_ISOLATE_SHARED_FILE_H

#include <napi.h>

// Bytes that cross between the host and a decoder process through a file
// in memory-backed storage, mapped rather than read, so that the receiver
// makes no copy of them.

// _mapFile(path) -> Buffer over the file's pages, private to the caller
// (writes to it stay in its own copy of the page written); unmapped when
// the Buffer is collected. Throws unless `path` names a regular file
// (a symbolic link is not followed).
Napi::Value _mapFile(const Napi::CallbackInfo& info);

#endif
