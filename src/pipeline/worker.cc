/*
 * Takes one image job through its stages on a worker thread, then turns what the stages left in
 * the job into the values handed to the callback. The job is the shared record: it carries the
 * options in and the sizes, offsets and output bytes out, while a PipelineState local to the run
 * links the stages to one another and to the deadline. Run must have finished before Results reads
 * the job. Optional figures are left out of the info object when they don't apply, not set to a
 * placeholder.
 */
#include "pipeline/worker.h"

#include <cstdint>
#include <filesystem>

#include "input/formats.h"
#include "module/buffers.h"
#include "module/counters.h"
#include "module/deadline.h"
#include "pipeline/memory_estimate.h"
#include "pipeline/stages.h"

namespace vorel {

// A plain Napi::Function is valid only during the current call, so the listener is held by a
// persistent reference until Notify needs it.
PipelineWorker::PipelineWorker(Napi::Function callback, std::unique_ptr<PipelineJob> job, Napi::Function debuglog,
                               Napi::Function queueListener)
    : JobWorker(callback, std::move(job), debuglog, true), queueListener(Napi::Persistent(queueListener)) {}

void PipelineWorker::Run() {
  // Declared before the state that points to it, so it is destroyed after it.
  Deadline deadline(job->timeoutSeconds, job->abortFlag);
  PipelineState state;
  state.deadline = &deadline;
  try {
    AdmitPipeline(*job, state);
    Decode(*job, state);
    Resize(*job, state);
    ApplyEffects(*job, state);
    if (job->fileOut.empty()) {
      WriteToMemory(*job, state);
    } else {
      WriteToFile(*job, state);
    }
  } catch (std::exception const&) {
    // An expired deadline may surface as an ordinary error from whichever stage it interrupted.
    // Asking the deadline first lets its own error win; otherwise the original exception is
    // rethrown unchanged.
    deadline.ThrowIfExpired();
    throw;
  }
}

std::vector<napi_value> PipelineWorker::Results(Napi::Env env) {
  PipelineJob& j = *job;
  // The size of the image written, whatever followed a post-resize extract.
  Napi::Object info = Napi::Object::New(env);
  info.Set("format", j.formatOut);
  info.Set("width", static_cast<uint32_t>(j.width));
  info.Set("height", static_cast<uint32_t>(j.height));
  info.Set("channels", static_cast<uint32_t>(j.channels));
  if (j.formatOut == "raw") {
    info.Set("depth", vips_enum_nick(VIPS_TYPE_BAND_FORMAT, j.rawDepth));
  }
  info.Set("premultiplied", j.premultiplied);
  if (j.cropOffsetValid) {
    info.Set("cropOffsetLeft", j.cropOffsetLeft);
    info.Set("cropOffsetTop", j.cropOffsetTop);
  }
  if (j.attentionValid) {
    info.Set("attentionX", j.attentionX);
    info.Set("attentionY", j.attentionY);
  }
  // A negative threshold means no trim was asked for, so no trim offsets are reported.
  if (j.trimThreshold >= 0.0) {
    info.Set("trimOffsetLeft", j.trimOffsetLeft);
    info.Set("trimOffsetTop", j.trimOffsetTop);
  }
  if (j.input->textAutofitDpi != 0) {
    info.Set("textAutofitDpi", static_cast<uint32_t>(j.input->textAutofitDpi));
  }
  if (j.pageHeight != 0) {
    info.Set("pageHeight", j.pageHeight);
    info.Set("pages", j.pages);
  }
  info.Set("hasAlpha", j.hasAlpha);

  if (j.outputLength > 0) {
    // "size" is a 32-bit figure: larger outputs report the low 32 bits.
    info.Set("size", static_cast<uint32_t>(j.outputLength));
    // release() gives the bytes up to the buffer helper, so the job no longer owns them and this
    // can be done only once.
    Napi::Buffer<char> data = j.typedArrayOut
                                ? NewCopiedBuffer(env, j.outputData.release(), j.outputLength)
                                : NewExternalBuffer(env, j.outputData.release(), j.outputLength);
    return {data, info};
  }
  // A pyramid written as a directory tree has no single size.
  if (j.formatOut != "dz" || IsDzZip(j.fileOut)) {
    std::error_code error;
    // The error_code overload doesn't throw: if the file can't be measured, the job still succeeds
    // and "size" is left out.
    auto const size = std::filesystem::file_size(std::filesystem::path(j.fileOut), error);
    if (!error) {
      info.Set("size", static_cast<uint32_t>(size));
    }
  }
  return {info};
}

void PipelineWorker::Notify(Napi::Object receiver) {
  queueListener.MakeCallback(receiver, {Napi::Number::New(receiver.Env(), counterQueue.load())});
}

}  // namespace vorel
