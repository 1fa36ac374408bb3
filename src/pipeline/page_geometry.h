#ifndef VOREL_PIPELINE_PAGE_GEOMETRY_H
#define VOREL_PIPELINE_PAGE_GEOMETRY_H

#include <vector>

#include <vips/vips8>

#include "pipeline/pipeline_job.h"
#include "pipeline/state.h"

// The geometric steps that apply alike to every page of the image, to the
// page height and to the gain map the job keeps (in its own, coarser
// pixels; a gain map has a single page).
namespace vorel {

// Cuts the rectangle, in page coordinates, out of every page.
void CropPages(PipelineJob const& job, PipelineState& state, int left, int top, int width, int height);
// Places every page at (left, top) of a new width x height page, filling the
// new area by `extend` with `background` (none given: libvips's own); the
// gain map's new area is black.
void EmbedPages(PipelineJob const& job, PipelineState& state, int left, int top, int width, int height,
                VipsExtend extend, std::vector<double> const& background);
// Turns by a multiple of 90 degrees; only a half turn keeps several pages.
void RotatePages(PipelineJob const& job, PipelineState& state, VipsAngle angle);
// Mirrors top to bottom or left to right.
void FlipPages(PipelineJob const& job, PipelineState& state, VipsDirection direction);
// Resizes by the planned shrink factors.
void ResizePages(PipelineJob const& job, PipelineState& state);

}  // namespace vorel

#endif
