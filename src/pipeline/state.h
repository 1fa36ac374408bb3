#ifndef VOREL_PIPELINE_STATE_H
#define VOREL_PIPELINE_STATE_H

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <vips/vips8>

#include "input/descriptor.h"
#include "input/formats.h"
#include "module/deadline.h"

namespace vorel {

// What colour management decides when the input is opened and leaves for
// the way out (pipeline/colour_management.h).
struct ColourState {
  // The input's profile, kept for the output.
  std::unique_ptr<char, void (*)(void*)> inputProfile{nullptr, g_free};
  size_t inputProfileLength = 0;
  bool labPipeline = false;   // the pipeline works in a Lab space
  bool profileToPcs = false;  // the profile is imported to the connection space
  std::string processingProfile = "srgb";
  bool importedToPcs = false;     // and it was
  bool rgb16AfterImport = false;  // the import gave 16-bit RGB in the P3 profile
};

// Working values of one pipeline run, handed from stage to stage.
struct PipelineState {
  // The job's time limit; every image the job reads passes through it.
  Deadline* deadline = nullptr;
  // Inputs opened (headers only) for the memory estimate, each handed to the
  // stage that opens it next rather than opened again, unless that stage
  // asks for another access pattern.
  struct Opened {
    InputDescriptor const* descriptor;
    VipsAccess access;
    vips::VImage image;
    ImageType type;
  };
  std::vector<Opened> opened;
  vips::VImage image;
  ImageType inputType = ImageType::UNKNOWN;
  VipsAccess inputAccess = VIPS_ACCESS_SEQUENTIAL;  // given to every further input
  int nPages = 1;
  int inputPageHeight = 0;
  // Orientation: what EXIF asks for, what the caller asks for, and what is
  // left for after the resize.
  VipsAngle autoRotation = VIPS_ANGLE_D0;
  bool autoFlop = false;
  VipsAngle rotation = VIPS_ANGLE_D0;
  bool shouldRotateBefore = false;
  bool exifApplied = false;
  VipsAngle pendingAutoRotation = VIPS_ANGLE_D0;
  bool pendingAutoFlop = false;
  // What was done to the image before the gain map was taken from it.
  VipsAngle gainMapRotation = VIPS_ANGLE_D0;
  bool gainMapFlip = false;
  bool gainMapFlop = false;
  // Resize plan
  int targetWidth = 0;
  int targetHeight = 0;
  double hshrink = 1.0;
  double vshrink = 1.0;
  int jpegShrinkOnLoad = 1;
  double scale = 1.0;
  int targetPageHeight = 0;
  // HDR gain map, kept only while the job keeps it
  vips::VImage gainMap;
  int gainMapScale = 1;
  ColourState colour;
  // Resize stage
  bool shouldResize = false;
  bool conversionDeferred = false;
  VipsBandFormat imageFormat = VIPS_FORMAT_UCHAR;
  bool alphaPremultiplied = false;
};

}  // namespace vorel

#endif
