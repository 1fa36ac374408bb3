#ifndef VOREL_PIPELINE_WEBP_ENCODE_H
#define VOREL_PIPELINE_WEBP_ENCODE_H

#include <vips/vips8>

#include "pipeline/pipeline_job.h"

namespace vorel {

// Encodes a lossy still WebP into the job's output bytes with libwebp itself
// and returns true, where the result is the one libvips's saver writes: 8-bit
// sRGB with 3 or 4 bands, one page, no metadata kept, none of the
// animation options. libwebp then runs the alpha plane's encoder beside the
// colour encoder, which libvips's saver does not ask for. Returns false,
// having done nothing, for every other image or option.
bool EncodeWebpDirectly(PipelineJob& job, vips::VImage const& image);

}  // namespace vorel

#endif
