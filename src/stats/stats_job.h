#ifndef VOREL_STATS_STATS_JOB_H
#define VOREL_STATS_STATS_JOB_H

#include <napi.h>

// stats(options, callback): per-band statistics, opacity, entropy, sharpness
// and dominant colour of one image, measured on a worker-pool thread.
// Returns undefined; the result reaches `callback` on the JavaScript thread.
Napi::Value stats(const Napi::CallbackInfo& info);

#endif
