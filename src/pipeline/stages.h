#ifndef VOREL_PIPELINE_STAGES_H
#define VOREL_PIPELINE_STAGES_H

#include <tuple>

#include <vips/vips8>

#include "pipeline/pipeline_job.h"
#include "pipeline/state.h"

// The stages of one pipeline run, in order, all on the worker-pool thread.
// Each reads the job's options and the working values of the earlier stages,
// and throws std::runtime_error to fail the job.
namespace vorel {

// Opens an input of the pipeline as OpenInput() does, decoded when coded
// (every stage works on plain bands) and watched by the job's time limit.
std::tuple<vips::VImage, ImageType> OpenDecoded(PipelineState& state, InputDescriptor* descriptor);

// Opens or joins the input, orients, trims and pre-extracts it, plans the
// resize and reloads it at reduced size where its format allows.
void Decode(PipelineJob& job, PipelineState& state);
// Brings the image into the colourspace it is processed in, flattened where
// the job asks.
vips::VImage ConvertToProcessingSpace(PipelineJob& job, PipelineState& state, vips::VImage image);

// Resizes, orients after the resize, joins extra channels, fits the box,
// then rotates, extracts, transforms and extends.
void Resize(PipelineJob& job, PipelineState& state);

// Applies the effects in their fixed order, composites, converts to the
// output colourspace and profile, sets the output metadata and result fields.
void ApplyEffects(PipelineJob& job, PipelineState& state);

// Encodes to memory, or writes a file or tiled pyramid.
void WriteToMemory(PipelineJob& job, PipelineState& state);
void WriteToFile(PipelineJob& job, PipelineState& state);

}  // namespace vorel

#endif
