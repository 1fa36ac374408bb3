#ifndef VOREL_METADATA_METADATA_JOB_H
#define VOREL_METADATA_METADATA_JOB_H

#include <napi.h>

// Prefix of the metadata fields that hold PNG text comments.
extern const char* PNG_COMMENT_START;

// metadata(options, callback): describes one image from its header, without
// decoding pixels. Returns undefined; the result reaches `callback` from the
// JavaScript thread once a worker-pool thread has read the image.
Napi::Value metadata(const Napi::CallbackInfo& info);

#endif
