#ifndef VOREL_PIPELINE_OUTPUT_H
#define VOREL_PIPELINE_OUTPUT_H

#include <string>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "pipeline/job.h"
#include "pipeline/state.h"

namespace vorel {

// The formats the pipeline writes, each with its libvips saver.
enum class OutputFormat { JPEG, JP2, PNG, WEBP, GIF, TIFF, HEIF, JXL, DZ, V };

// Prepares the image for `format` and saves it, to `file` when it is given,
// otherwise into the job's output bytes. Sets the job's "format" and adjusts
// its channel count and alpha flag as the format requires.
void Save(PipelineJob& job, PipelineState& state, OutputFormat format, std::string const* file);

// Renders the image into one block of raw pixels.
void SaveRaw(PipelineJob& job, PipelineState& state);

// A copy of `image` carrying the JPEG-encoded gain map.
vips::VImage AttachGainMap(vips::VImage image, vips::VImage gainMap, PipelineJob const& job);

// Options of the tiled-pyramid saver.
vips::VOption* BuildTileOptions(PipelineJob const& job);
// `extension` followed by the pairs as "[key=value,...]".
std::string BuildTileSuffix(std::string extension, std::vector<std::pair<std::string, std::string>> options);

}  // namespace vorel

#endif
