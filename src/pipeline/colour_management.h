#ifndef VOREL_PIPELINE_COLOUR_MANAGEMENT_H
#define VOREL_PIPELINE_COLOUR_MANAGEMENT_H

#include <vips/vips8>

#include "pipeline/pipeline_job.h"
#include "pipeline/state.h"

// Colour management of one pipeline run, in the order it happens: the plan
// made once the input is open, the import of the input's profile (or of
// CMYK) into the space the pipeline works in, and the way out to the output
// colourspace and profile. Every profile conversion uses the job's rendering
// intent. What the steps leave for one another is PipelineState::colour.
namespace vorel {

// Decides, for the opened input, whether it is brought through the profile
// connection space and in which working profile it is processed; converts
// to the pipeline colourspace now where no profile is imported.
void PlanColour(PipelineJob& job, PipelineState& state);
// Keeps the input's profile for the output when the job keeps profiles and
// gives none of its own.
void KeepInputProfile(PipelineJob& job, PipelineState& state);

// Whether the image's embedded profile, or CMYK without one, is imported.
bool ShouldImportEmbeddedProfile(PipelineJob const& job, vips::VImage const& image);
bool NeedsCmykConversion(PipelineJob const& job, vips::VImage const& image);
// The image in the working space: its profile imported, CMYK converted,
// then in the pipeline colourspace.
vips::VImage ImportColour(PipelineJob& job, PipelineState& state, vips::VImage image);

// Converts the image to the output colourspace, through the connection
// space it was imported to, attaching the kept input profile.
void ExportColour(PipelineJob& job, PipelineState& state);
// Converts to the output profile the job gives, where the image did not
// leave through the connection space already.
void ApplyOutputProfile(PipelineJob& job, PipelineState& state);

}  // namespace vorel

#endif
