/*
 * Takes an image from its embedded profile into the space the pipeline works in, then out to the
 * output colourspace and profile. PlanColour runs first and either converts at once or leaves that
 * to the profile import; KeepInputProfile then settles the working profile and may switch the
 * import off. ImportColour follows those choices and records in the shared colour state which
 * route it took, and ExportColour and then ApplyOutputProfile read that record to pick the way
 * out. Where a profile failure is caught, the image goes on unconverted with a warning; errors
 * from the other conversions reach the caller.
 */
#include "pipeline/colour_management.h"

#include <exception>

#include "image/colour.h"
#include "image/metadata_fields.h"
#include "module/warnings.h"
#include "operations/colour.h"

namespace vorel {

namespace {

bool IsLab(VipsInterpretation space) {
  return space == VIPS_INTERPRETATION_LAB || space == VIPS_INTERPRETATION_LCH || space == VIPS_INTERPRETATION_LABS;
}

bool IsXyz(VipsInterpretation space) {
  return space == VIPS_INTERPRETATION_XYZ || space == VIPS_INTERPRETATION_YXY || space == VIPS_INTERPRETATION_scRGB;
}

// A profile libvips cannot use is reported as a warning, not a failure.
template <typename Transform>
void TryProfile(PipelineState& s, Transform transform) {
  try {
    // Assigned only once the transform has returned, so a throw leaves the previous image in place
    // for the next step.
    s.image = transform(s.image);
  } catch (std::exception const&) {
    VipsWarningCallback(nullptr, G_LOG_LEVEL_WARNING, "Invalid profile", nullptr);
  }
}

}  // namespace

void PlanColour(PipelineJob& job, PipelineState& s) {
  s.colour.labPipeline = IsLab(job.colourspacePipeline);
  s.colour.profileToPcs = HasProfile(s.image) && (s.colour.labPipeline || IsXyz(job.colourspacePipeline));
  // With a profile to import, the conversion waits for ImportColour: the profile describes the
  // pixels as they are now and would not fit converted ones.
  if (!s.colour.profileToPcs) {
    s.image = EnsureColourspace(s.image, job.colourspacePipeline);
  }
}

void KeepInputProfile(PipelineJob& job, PipelineState& s) {
  if ((job.keepMetadata & VIPS_FOREIGN_KEEP_ICC) && job.withIccProfile.empty()) {
    auto const [profile, length] = GetProfile(s.image);
    // The state owns the profile bytes from here on. Setting ignoreIcc below makes
    // ShouldImportEmbeddedProfile answer false, so the embedded profile is kept instead of being
    // imported.
    s.colour.inputProfile.reset(profile);
    s.colour.inputProfileLength = length;
    job.input->ignoreIcc = true;
  }
  // 16-bit RGB is worked on in the wider p3 gamut; anything else, 16-bit grey included, uses srgb.
  s.colour.processingProfile = s.image.interpretation() == VIPS_INTERPRETATION_RGB16 ? "p3" : "srgb";
}

bool ShouldImportEmbeddedProfile(PipelineJob const& job, vips::VImage const& image) {
  VipsInterpretation const space = image.interpretation();
  return HasProfile(image) && space != VIPS_INTERPRETATION_LABS && space != VIPS_INTERPRETATION_GREY16 &&
         job.colourspacePipeline != VIPS_INTERPRETATION_CMYK && !job.input->ignoreIcc && !job.withGainMap;
}

bool NeedsCmykConversion(PipelineJob const& job, vips::VImage const& image) {
  return image.interpretation() == VIPS_INTERPRETATION_CMYK && job.colourspacePipeline != VIPS_INTERPRETATION_CMYK;
}

vips::VImage ImportColour(PipelineJob& job, PipelineState& s, vips::VImage image) {
  ColourState& c = s.colour;
  if (ShouldImportEmbeddedProfile(job, image)) {
    try {
      VipsBandFormat const format = image.format();
      // Only unsigned 8-bit and 16-bit pixels go to the connection space. Another format takes the
      // transform below even when the connection space was planned, and importedToPcs is then not
      // set.
      if (c.profileToPcs && (format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_USHORT)) {
        image = image.icc_import(vips::VImage::option()
                                   ->set("embedded", true)
                                   ->set("pcs", c.labPipeline ? VIPS_PCS_LAB : VIPS_PCS_XYZ)
                                   ->set("intent", job.renderingIntent));
        c.importedToPcs = true;
      } else {
        image = image.icc_transform(c.processingProfile.c_str(),
                                    vips::VImage::option()
                                      ->set("embedded", true)
                                      ->set("depth", Is16Bit(image.interpretation()) ? 16 : 8)
                                      ->set("intent", job.renderingIntent));
        // Tells ExportColour that a 16-bit RGB image came out of this transform, so that an 8-bit
        // output without its own profile is still taken from p3 to srgb.
        c.rgb16AfterImport = image.interpretation() == VIPS_INTERPRETATION_RGB16;
      }
    } catch (...) {
      VipsWarningCallback(nullptr, G_LOG_LEVEL_WARNING, "Invalid embedded profile", nullptr);
    }
  } else if (NeedsCmykConversion(job, image)) {
    // Reached by CMYK whose profile is absent or ignored; libvips' built-in cmyk profile describes
    // the pixels instead.
    image = image.icc_transform(
      c.processingProfile.c_str(),
      vips::VImage::option()->set("input_profile", "cmyk")->set("intent", job.renderingIntent));
  }
  if (c.profileToPcs) {
    image = EnsureColourspace(image, job.colourspacePipeline);
  }
  return image;
}

void ExportColour(PipelineJob& job, PipelineState& s) {
  ColourState& c = s.colour;
  if (c.importedToPcs) {
    // The job's own profile comes first; without one a 16-bit output takes the working profile and
    // an 8-bit output takes srgb.
    char const* profile = !job.withIccProfile.empty() ? job.withIccProfile.c_str()
                          : Is16Bit(job.colourspace)  ? c.processingProfile.c_str()
                                                      : "srgb";
    // Leave through the connection space the import produced: libvips' own
    // LAB to XYZ conversion assumes a D65 white, the profile's XYZ is D50.
    VipsInterpretation const pcsSpace = c.labPipeline ? VIPS_INTERPRETATION_LAB : VIPS_INTERPRETATION_XYZ;
    VipsPCS const pcs = c.labPipeline ? VIPS_PCS_LAB : VIPS_PCS_XYZ;
    TryProfile(s, [&](vips::VImage image) {
      return image.colourspace(pcsSpace).icc_export(vips::VImage::option()
                                                       ->set("output_profile", profile)
                                                       ->set("pcs", pcs)
                                                       ->set("depth", Is16Bit(job.colourspace) ? 16 : 8)
                                                       ->set("intent", job.renderingIntent));
    });
  }
  if (Is16Bit(s.image.interpretation())) {
    // Effects such as Linear can leave a 16-bit image in floating point, so it returns to integers
    // before the conversions below.
    s.image = s.image.cast(VIPS_FORMAT_USHORT);
  }
  if (c.rgb16AfterImport && !Is16Bit(job.colourspace) && job.withIccProfile.empty()) {
    s.image = s.image.icc_transform(
      "srgb", vips::VImage::option()->set("input_profile", "p3")->set("intent", job.renderingIntent));
  }
  if (s.image.interpretation() != job.colourspace) {
    s.image = s.image.colourspace(job.colourspace,
                                  vips::VImage::option()->set("source_space", s.image.interpretation()));
    // release() gives up the state's ownership and leaves inputProfile null. An image already in
    // the output colourspace skips this whole branch, so no profile is attached to it here.
    if (c.inputProfile != nullptr && job.withIccProfile.empty()) {
      s.image = SetProfile(s.image, {c.inputProfile.release(), c.inputProfileLength});
    }
  }
}

void ApplyOutputProfile(PipelineJob& job, PipelineState& s) {
  // An image that came through the connection space was already sent to this profile by
  // ExportColour.
  if (s.colour.importedToPcs || job.withIccProfile.empty()) {
    return;
  }
  TryProfile(s, [&](vips::VImage image) {
    // libvips prefers the embedded profile here and falls back on input_profile for an image that
    // carries none.
    return image.icc_transform(job.withIccProfile.c_str(),
                               vips::VImage::option()
                                 ->set("input_profile", s.colour.processingProfile.c_str())
                                 ->set("embedded", true)
                                 ->set("depth", Is16Bit(image.interpretation()) ? 16 : 8)
                                 ->set("intent", job.renderingIntent));
  });
}

}  // namespace vorel
