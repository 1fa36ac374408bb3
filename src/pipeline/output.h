#ifndef VOREL_PIPELINE_OUTPUT_H
#define VOREL_PIPELINE_OUTPUT_H

#include <string>

#include <vips/vips8>

#include "input/formats.h"
#include "pipeline/pipeline_job.h"
#include "pipeline/state.h"

namespace vorel {

// Prepares the image for `format` and saves it, to `file` when it is given,
// otherwise into the job's output bytes. Sets the job's "format" and adjusts
// its channel count and alpha flag as the format requires.
void Save(PipelineJob& job, PipelineState& state, ImageFormat const& format, std::string const* file);

// Renders the image into one block of raw pixels.
void SaveRaw(PipelineJob& job, PipelineState& state);

// A copy of `image` carrying the JPEG-encoded gain map.
vips::VImage AttachGainMap(vips::VImage image, vips::VImage gainMap, PipelineJob const& job);

// Options of the tiled-pyramid saver for `image`.
vips::VOption* BuildTileOptions(PipelineJob const& job, vips::VImage const& image);

}  // namespace vorel

#endif
