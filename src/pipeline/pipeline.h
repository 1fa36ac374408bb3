#ifndef VOREL_PIPELINE_PIPELINE_H
#define VOREL_PIPELINE_PIPELINE_H

#include <memory>

#include <napi.h>

#include "pipeline/pipeline_job.h"

namespace vorel {
// The job the native options `options` ask for; throws on a bad option.
std::unique_ptr<PipelineJob> ReadPipelineJob(Napi::Object options);
}  // namespace vorel

// pipeline(options, callback): decodes, transforms and encodes one image on a
// worker-pool thread. Returns undefined; the callback receives an Error, or
// null, the output Buffer and the info object (only the info for a file).
// "queueListener" hears the queue length when the job is queued and when it
// completes. With "held" true the job is counted as queued but handed to the
// worker pool only by _queueHeld() (module/held_jobs.h).
Napi::Value pipeline(const Napi::CallbackInfo& info);

#endif
