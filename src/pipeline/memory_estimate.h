#ifndef VOREL_PIPELINE_MEMORY_ESTIMATE_H
#define VOREL_PIPELINE_MEMORY_ESTIMATE_H

#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>
#include <vips/vips8>

#include "input/descriptor.h"
#include "input/formats.h"
#include "pipeline/pipeline_job.h"
#include "pipeline/state.h"

// The estimated peak bytes of a job, from the headers of its inputs and the
// work asked, for the memory budget. The one estimator: jobs run it on
// their own headers before they decode anything; the JavaScript side runs it
// through _memoryEstimate on headers read elsewhere (in a decoder process).

namespace vorel {

// What the estimate needs of one input's header.
struct InputHeader {
  std::string format;  // as metadata() names it
  double width = 0.0;
  double height = 0.0;  // every page read, stacked
  int channels = 1;
  int sample = 1;  // bytes per sample
  int pages = 1;   // in the file
  int pageHeight = 0;  // 0: not paged
  bool progressive = false;  // progressive JPEG, interlaced PNG
  std::string compression;  // HEIF: "hevc", "av1"
  int orientation = 0;
};

InputHeader HeaderOfImage(vips::VImage const& image, ImageType type);

struct HeaderOfInput {
  InputHeader header;
  InputDescriptor const* descriptor;
};

// `inputs`: the main input first, or every image of a join, then the
// others; `threads`: libvips's threads on the job.
int64_t EstimatePipeline(std::vector<HeaderOfInput> const& inputs, PipelineJob const& job, int threads);
int64_t EstimateStats(HeaderOfInput const& input, int threads);

// In a job that admits itself: opens every input (headers only, kept in
// `state` for the stages), estimates and settles the job's claim
// (utilities/memory.h).
void AdmitPipeline(PipelineJob& job, PipelineState& state);

}  // namespace vorel

// _memoryEstimate("pipeline" | "stats", headers, options, threads) -> bytes,
// for native options and the metadata() of each input in the order above.
Napi::Value _memoryEstimate(const Napi::CallbackInfo& info);

#endif
