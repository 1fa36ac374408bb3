// Output stage: format choice and the per-format preparation and options of
// every saver, to memory or to a file.

#include "pipeline/output.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <glib/gstdio.h>
#include <unistd.h>

#include "image/colour.h"
#include "image/geometry.h"
#include "image/metadata.h"
#include "image/sequential.h"
#include "input/types.h"
#include "module/errors.h"
#include "module/introspection.h"
#include "module/options.h"
#include "pipeline/guards.h"
#include "pipeline/stages.h"

namespace vorel {

namespace {

char const* BoolText(bool value) {
  return value ? "true" : "false";
}

VipsForeignSubsample Subsampling(std::string const& chroma) {
  return chroma == "4:4:4" ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON;
}

// Takes over the bytes of a saver's blob: the job frees them from now on.
void TakeBlob(PipelineJob& job, VipsBlob* blob) {
  VipsArea* area = VIPS_AREA(blob);
  job.outputData.reset(static_cast<char*>(area->data));
  job.outputLength = area->length;
  area->free_fn = nullptr;
  vips_area_unref(area);
}

// Runs saver `name` ("jpegsave", ...) on the prepared options, in its file
// form or its buffer form.
void Run(PipelineJob& job, std::string name, vips::VOption* option, vips::VImage image, std::string const* file) {
  option->set("in", image)->set("keep", job.keepMetadata);
  if (file != nullptr) {
    vips::VImage::call(name.c_str(), option->set("filename", file->c_str()));
  } else {
    VipsBlob* blob = nullptr;
    vips::VImage::call((name + "_buffer").c_str(), option->set("buffer", &blob));
    TakeBlob(job, blob);
  }
}

// An enumeration option read from a name libvips does not know holds a value
// outside its enumeration. Given to a saver, that would only raise a GLib
// warning and leave libvips's default.
void AssertKnown(int value, GType type, char const* option) {
  if (value < 0 || value == UnknownEnumValue(type)) {
    throw std::runtime_error(std::string("Unsupported value of ") + option);
  }
}

// JPEG data holds no alpha and at most three colour bands, four for CMYK:
// the saver drops the rest, so the reported channels follow.
void CapForJpeg(PipelineJob& job) {
  int const colour = job.hasAlpha ? job.channels - 1 : job.channels;
  job.channels = std::min(colour, job.colourspace == VIPS_INTERPRETATION_CMYK ? 4 : 3);
  job.hasAlpha = false;
}

void SaveJpeg(PipelineJob& job, PipelineState& s, vips::VImage image, std::string const* file) {
  AssertImageTypeDimensions(image, ImageType::JPEG);
  if (job.keepGainMap) {
    image = AttachGainMap(image, s.gainMap, job);
    Run(job, "uhdrsave",
        vips::VImage::option()->set("Q", job.jpegQuality)->set("gainmap_scale_factor", s.gainMapScale), image, file);
  } else {
    Run(job, "jpegsave",
        vips::VImage::option()
          ->set("Q", job.jpegQuality)
          ->set("interlace", job.jpegProgressive)
          ->set("subsample_mode", Subsampling(job.jpegChromaSubsampling))
          ->set("trellis_quant", job.jpegTrellisQuantisation)
          ->set("quant_table", job.jpegQuantisationTable)
          ->set("overshoot_deringing", job.jpegOvershootDeringing)
          ->set("optimize_scans", job.jpegOptimiseScans)
          ->set("optimize_coding", job.jpegOptimiseCoding),
        image, file);
  }
  CapForJpeg(job);
  job.formatOut = "jpeg";
}

void SaveTiff(PipelineJob& job, vips::VImage image, std::string const* file) {
  AssertKnown(job.tiffCompression, VIPS_TYPE_FOREIGN_TIFF_COMPRESSION, "tiffCompression");
  AssertKnown(job.tiffPredictor, VIPS_TYPE_FOREIGN_TIFF_PREDICTOR, "tiffPredictor");
  AssertKnown(job.tiffResolutionUnit, VIPS_TYPE_FOREIGN_TIFF_RESUNIT, "tiffResolutionUnit");
  if (job.tiffCompression == VIPS_FOREIGN_TIFF_COMPRESSION_JPEG) {
    AssertImageTypeDimensions(image, ImageType::JPEG);
    CapForJpeg(job);
  }
  if (job.tiffPredictor == VIPS_FOREIGN_TIFF_PREDICTOR_FLOAT) {
    image = image.cast(VIPS_FORMAT_FLOAT);
  }
  Run(job, "tiffsave",
      vips::VImage::option()
        ->set("Q", job.tiffQuality)
        ->set("bitdepth", job.tiffBitdepth)
        ->set("compression", job.tiffCompression)
        ->set("bigtiff", job.tiffBigtiff)
        ->set("miniswhite", job.tiffMiniswhite)
        ->set("predictor", job.tiffPredictor)
        ->set("pyramid", job.tiffPyramid)
        ->set("tile", job.tiffTile)
        ->set("tile_height", job.tiffTileHeight)
        ->set("tile_width", job.tiffTileWidth)
        ->set("xres", job.tiffXres)
        ->set("yres", job.tiffYres)
        ->set("resunit", job.tiffResolutionUnit),
      image, file);
  job.formatOut = "tiff";
}

void SaveHeif(PipelineJob& job, vips::VImage image, std::string const* file) {
  AssertImageTypeDimensions(image, ImageType::HEIF);
  AssertKnown(job.heifCompression, VIPS_TYPE_FOREIGN_HEIF_COMPRESSION, "heifCompression");
  // Some libvips versions name the encoder by text, others by an enumeration
  // in which "" names nothing and so means the default.
  GType const encoderType = OperationOptionType("heifsave", "encoder");
  bool const encoderByEnum = encoderType != 0 && G_TYPE_IS_ENUM(encoderType) && !job.heifEncoder.empty();
  int const encoder = encoderByEnum ? EnumFromNick(encoderType, job.heifEncoder.c_str()) : 0;
  if (encoder < 0) {
    throw std::runtime_error("Unsupported HEIF encoder " + job.heifEncoder);
  }
  image = RemoveAnimationProperties(image);
  vips::VOption* option = vips::VImage::option()
                            ->set("Q", job.heifQuality)
                            ->set("compression", job.heifCompression)
                            ->set("effort", job.heifEffort)
                            ->set("bitdepth", job.heifBitdepth)
                            ->set("subsample_mode", Subsampling(job.heifChromaSubsampling))
                            ->set("lossless", job.heifLossless);
  // "auto" is a tuning only the AV1 encoder knows; the others refuse it and
  // take their own default when no tuning is given.
  if (job.heifTune != "auto" || job.heifCompression == VIPS_FOREIGN_HEIF_COMPRESSION_AV1) {
    option->set("tune", job.heifTune.c_str());
  }
  if (encoderType == G_TYPE_STRING) {
    option->set("encoder", job.heifEncoder.c_str());
  } else if (encoderByEnum) {
    option->set("encoder", encoder);
  }
  Run(job, "heifsave", option, image, file);
  job.formatOut = "heif";
}

void SaveJxl(PipelineJob& job, vips::VImage image, std::string const* file) {
  if (job.jxlEffort == 1 && job.jxlLossless) {
    image = image.copy_memory();
  }
  vips::VOption* option = vips::VImage::option()
                            ->set("distance", job.jxlDistance)
                            ->set("tier", job.jxlDecodingTier)
                            ->set("bitdepth", job.jxlBitdepth)
                            ->set("effort", job.jxlEffort)
                            ->set("lossless", job.jxlLossless);
  if (OperationHasOption("jxlsave", "interlace")) {
    option->set("interlace", job.jxlProgressive);
  }
  Run(job, "jxlsave", option, image, file);
  job.formatOut = "jxl";
}

// libvips reports success for a zipped pyramid whose file cannot be created,
// so the file is created here first, where a failure can be seen.
void AssertWritable(std::string const& file) {
  FILE* stream = g_fopen(file.c_str(), "wb");
  if (stream == nullptr) {
    throw JobError(ErrorCode::UnwritableOutput, "Unable to write " + file + ": " + g_strerror(errno));
  }
  fclose(stream);
}

void SaveDz(PipelineJob& job, vips::VImage image, std::string const* file) {
  if (file == nullptr || IsDzZip(*file)) {
    job.tileContainer = VIPS_FOREIGN_DZ_CONTAINER_ZIP;
  }
  AssertKnown(job.tileContainer, VIPS_TYPE_FOREIGN_DZ_CONTAINER, "tileContainer");
  AssertKnown(job.tileLayout, VIPS_TYPE_FOREIGN_DZ_LAYOUT, "tileLayout");
  if (job.tileFormat == "webp") {
    AssertKnown(job.webpPreset, VIPS_TYPE_FOREIGN_WEBP_PRESET, "webpPreset");
  }
  if (!image.has_alpha()) {
    if (job.tileBackground.empty()) {
      throw std::runtime_error("Expected a background colour for the tiles");
    }
    job.tileBackground.pop_back();
  }
  std::string name;
  if (file != nullptr) {
    // libvips adds ".dzi" and "_files" to the name it is given.
    name = *file;
    if (job.tileContainer == VIPS_FOREIGN_DZ_CONTAINER_FS && IsDz(name)) {
      name.resize(name.size() - 4);
    }
    if (job.tileContainer != VIPS_FOREIGN_DZ_CONTAINER_FS) {
      AssertWritable(name);
    }
  }
  image = StaySequential(image, job.tileAngle != 0);
  vips::VOption* option = BuildTileOptions(job);
  option->set("in", image);
  if (file != nullptr) {
    vips::VImage::call("dzsave", option->set("filename", name.c_str()));
  } else {
    VipsBlob* blob = nullptr;
    vips::VImage::call("dzsave_buffer", option->set("buffer", &blob));
    TakeBlob(job, blob);
  }
  job.formatOut = "dz";
  // Anything but PNG or WebP tiles is JPEG.
  if (job.tileFormat != "png" && job.tileFormat != "webp") {
    CapForJpeg(job);
  }
}

}  // namespace

void Save(PipelineJob& job, PipelineState& s, OutputFormat format, std::string const* file) {
  vips::VImage image = s.image;
  switch (format) {
    case OutputFormat::JPEG:
      SaveJpeg(job, s, image, file);
      break;
    case OutputFormat::JP2:
      AssertImageTypeDimensions(image, ImageType::JP2);
      Run(job, "jp2ksave",
          vips::VImage::option()
            ->set("Q", job.jp2Quality)
            ->set("lossless", job.jp2Lossless)
            ->set("subsample_mode", Subsampling(job.jp2ChromaSubsampling))
            ->set("tile_height", job.jp2TileHeight)
            ->set("tile_width", job.jp2TileWidth),
          image, file);
      job.formatOut = "jp2";
      break;
    case OutputFormat::PNG:
      AssertImageTypeDimensions(image, ImageType::PNG);
      Run(job, "pngsave",
          vips::VImage::option()
            ->set("interlace", job.pngProgressive)
            ->set("compression", job.pngCompressionLevel)
            ->set("filter", job.pngAdaptiveFiltering ? VIPS_FOREIGN_PNG_FILTER_ALL : VIPS_FOREIGN_PNG_FILTER_NONE)
            ->set("palette", job.pngPalette)
            ->set("Q", job.pngQuality)
            ->set("effort", job.pngEffort)
            ->set("bitdepth", Is16Bit(image.interpretation()) ? 16 : job.pngBitdepth)
            ->set("dither", job.pngDither),
          image, file);
      job.formatOut = "png";
      break;
    case OutputFormat::WEBP:
      AssertImageTypeDimensions(image, ImageType::WEBP);
      AssertKnown(job.webpPreset, VIPS_TYPE_FOREIGN_WEBP_PRESET, "webpPreset");
      Run(job, "webpsave",
          vips::VImage::option()
            ->set("Q", job.webpQuality)
            ->set("lossless", job.webpLossless)
            ->set("near_lossless", job.webpNearLossless)
            ->set("smart_subsample", job.webpSmartSubsample)
            ->set("smart_deblock", job.webpSmartDeblock)
            ->set("preset", job.webpPreset)
            ->set("effort", job.webpEffort)
            ->set("min_size", job.webpMinSize)
            ->set("mixed", job.webpMixed)
            ->set("exact", job.webpExact)
            ->set("alpha_q", job.webpAlphaQuality),
          image, file);
      job.formatOut = "webp";
      break;
    case OutputFormat::GIF:
      AssertImageTypeDimensions(image, ImageType::GIF);
      Run(job, "gifsave",
          vips::VImage::option()
            ->set("bitdepth", job.gifBitdepth)
            ->set("effort", job.gifEffort)
            ->set("reuse", job.gifReuse)
            ->set("interlace", job.gifProgressive)
            ->set("interframe_maxerror", job.gifInterFrameMaxError)
            ->set("interpalette_maxerror", job.gifInterPaletteMaxError)
            ->set("keep_duplicate_frames", job.gifKeepDuplicateFrames)
            ->set("dither", job.gifDither),
          image, file);
      job.formatOut = "gif";
      break;
    case OutputFormat::TIFF:
      SaveTiff(job, image, file);
      break;
    case OutputFormat::HEIF:
      SaveHeif(job, image, file);
      break;
    case OutputFormat::JXL:
      SaveJxl(job, image, file);
      break;
    case OutputFormat::DZ:
      SaveDz(job, image, file);
      break;
    case OutputFormat::V:
      Run(job, "vipssave", vips::VImage::option(), image, file);
      job.formatOut = "v";
      break;
  }
}

void SaveRaw(PipelineJob& job, PipelineState& s) {
  AssertKnown(job.rawDepth, VIPS_TYPE_BAND_FORMAT, "rawDepth");
  vips::VImage image = s.image;
  if (job.greyscale || image.interpretation() == VIPS_INTERPRETATION_B_W) {
    image = image.extract_band(0);
    job.channels = 1;
    job.hasAlpha = false;
  }
  if (image.format() != job.rawDepth) {
    image = image.cast(job.rawDepth);
  }
  size_t length;
  void* data = vips_image_write_to_memory(image.get_image(), &length);
  if (data == nullptr) {
    throw vips::VError();
  }
  job.outputData.reset(static_cast<char*>(data));
  job.outputLength = length;
  job.formatOut = "raw";
}

vips::VImage AttachGainMap(vips::VImage image, vips::VImage gainMap, PipelineJob const& job) {
  VipsBlob* encoded = gainMap.jpegsave_buffer(vips::VImage::option()
                                                ->set("keep", VIPS_FOREIGN_KEEP_NONE)
                                                ->set("Q", job.jpegQuality)
                                                ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF)
                                                ->set("trellis_quant", job.jpegTrellisQuantisation)
                                                ->set("quant_table", job.jpegQuantisationTable)
                                                ->set("overshoot_deringing", job.jpegOvershootDeringing)
                                                ->set("optimize_coding", job.jpegOptimiseCoding));
  VipsArea* area = VIPS_AREA(encoded);
  vips::VImage copy = image.copy();
  // The field takes over the encoded bytes.
  vips_image_set_blob(copy.get_image(), "gainmap-data", reinterpret_cast<VipsCallbackFn>(vips_area_free_cb),
                      area->data, area->length);
  area->free_fn = nullptr;
  vips_area_unref(area);
  return copy;
}

std::string BuildTileSuffix(std::string extension, std::vector<std::pair<std::string, std::string>> options) {
  std::string suffix = extension + "[";
  for (size_t i = 0; i < options.size(); i++) {
    suffix += (i == 0 ? "" : ",") + options[i].first + "=" + options[i].second;
  }
  return suffix + "]";
}

vips::VOption* BuildTileOptions(PipelineJob const& job) {
  std::string suffix;
  if (job.tileFormat == "png") {
    suffix = BuildTileSuffix(".png", {{"interlace", BoolText(job.pngProgressive)},
                                      {"compression", std::to_string(job.pngCompressionLevel)},
                                      {"filter", job.pngAdaptiveFiltering ? "all" : "none"}});
  } else if (job.tileFormat == "webp") {
    suffix = BuildTileSuffix(".webp", {{"Q", std::to_string(job.webpQuality)},
                                       {"alpha_q", std::to_string(job.webpAlphaQuality)},
                                       {"lossless", BoolText(job.webpLossless)},
                                       {"near_lossless", BoolText(job.webpNearLossless)},
                                       {"smart_subsample", BoolText(job.webpSmartSubsample)},
                                       {"smart_deblock", BoolText(job.webpSmartDeblock)},
                                       {"preset", vips_enum_nick(VIPS_TYPE_FOREIGN_WEBP_PRESET, job.webpPreset)},
                                       {"min_size", BoolText(job.webpMinSize)},
                                       {"mixed", BoolText(job.webpMixed)},
                                       {"exact", BoolText(job.webpExact)},
                                       {"effort", std::to_string(job.webpEffort)}});
  } else {
    suffix = BuildTileSuffix(job.tileLayout == VIPS_FOREIGN_DZ_LAYOUT_DZ ? ".jpeg" : ".jpg",
                             {{"Q", std::to_string(job.jpegQuality)},
                              {"interlace", BoolText(job.jpegProgressive)},
                              {"subsample_mode", job.jpegChromaSubsampling == "4:4:4" ? "off" : "on"},
                              {"trellis_quant", BoolText(job.jpegTrellisQuantisation)},
                              {"quant_table", std::to_string(job.jpegQuantisationTable)},
                              {"overshoot_deringing", BoolText(job.jpegOvershootDeringing)},
                              {"optimize_scans", BoolText(job.jpegOptimiseScans)},
                              {"optimize_coding", BoolText(job.jpegOptimiseCoding)}});
  }
  vips::VOption* option = vips::VImage::option()
                            ->set("keep", job.keepMetadata)
                            ->set("tile_size", job.tileSize)
                            ->set("overlap", job.tileOverlap)
                            ->set("container", job.tileContainer)
                            ->set("layout", job.tileLayout)
                            ->set("suffix", suffix.c_str())
                            ->set("angle", ResolveAngle(job.tileAngle))
                            ->set("background", job.tileBackground)
                            ->set("centre", job.tileCentre)
                            ->set("id", job.tileId.c_str())
                            ->set("skip_blanks", job.tileSkipBlanks);
  // An unknown depth nickname (read as _LAST) means libvips's default.
  if (job.tileDepth < VIPS_FOREIGN_DZ_DEPTH_LAST) {
    option->set("depth", job.tileDepth);
  }
  if (!job.tileBasename.empty() && OperationHasOption("dzsave", "basename")) {
    option->set("basename", job.tileBasename.c_str());
  }
  return option;
}

void WriteToMemory(PipelineJob& job, PipelineState& s) {
  bool const matchInput = job.formatOut == "input";
  std::string const inputId = ImageTypeId(s.inputType);
  auto wants = [&](char const* id, bool alsoSvg = false) {
    return job.formatOut == id || (matchInput && (inputId == id || (alsoSvg && inputId == "svg")));
  };
  if (wants("jpeg")) {
    Save(job, s, OutputFormat::JPEG, nullptr);
  } else if (wants("jp2")) {
    Save(job, s, OutputFormat::JP2, nullptr);
  } else if (wants("png", true)) {
    Save(job, s, OutputFormat::PNG, nullptr);
  } else if (wants("webp")) {
    Save(job, s, OutputFormat::WEBP, nullptr);
  } else if (wants("gif")) {
    Save(job, s, OutputFormat::GIF, nullptr);
  } else if (wants("tiff")) {
    Save(job, s, OutputFormat::TIFF, nullptr);
  } else if (wants("heif")) {
    Save(job, s, OutputFormat::HEIF, nullptr);
  } else if (job.formatOut == "dz") {
    Save(job, s, OutputFormat::DZ, nullptr);
  } else if (wants("jxl")) {
    Save(job, s, OutputFormat::JXL, nullptr);
  } else if (wants("raw")) {
    SaveRaw(job, s);
  } else {
    throw std::runtime_error("Unsupported output format " +
                             (matchInput ? "when trying to match input format of " + inputId : job.formatOut));
  }
}

namespace {

void SaveToFile(PipelineJob& job, PipelineState& s) {
  std::string const& file = job.fileOut;
  bool const isJpeg = IsJpeg(file), isPng = IsPng(file), isWebp = IsWebp(file), isGif = IsGif(file),
             isTiff = IsTiff(file), isJp2 = IsJp2(file), isHeif = IsHeif(file), isJxl = IsJxl(file),
             isDz = IsDz(file), isDzZip = IsDzZip(file), isV = IsV(file);
  bool const byInput = job.formatOut == "input";
  bool const matchInput = byInput && !(isJpeg || isPng || isWebp || isGif || isTiff || isJp2 || isHeif || isJxl ||
                                       isDz || isDzZip || isV);
  std::string const inputId = ImageTypeId(s.inputType);
  auto wants = [&](char const* id, bool suffix, bool alsoSvg = false) {
    return job.formatOut == id || (byInput && suffix) ||
           (matchInput && (inputId == id || (alsoSvg && inputId == "svg")));
  };
  if (wants("jpeg", isJpeg)) {
    Save(job, s, OutputFormat::JPEG, &file);
  } else if (wants("jp2", isJp2)) {
    Save(job, s, OutputFormat::JP2, &file);
  } else if (wants("png", isPng, true)) {
    Save(job, s, OutputFormat::PNG, &file);
  } else if (wants("webp", isWebp)) {
    Save(job, s, OutputFormat::WEBP, &file);
  } else if (wants("gif", isGif)) {
    Save(job, s, OutputFormat::GIF, &file);
  } else if (wants("tiff", isTiff)) {
    Save(job, s, OutputFormat::TIFF, &file);
  } else if (wants("heif", isHeif)) {
    Save(job, s, OutputFormat::HEIF, &file);
  } else if (wants("jxl", isJxl)) {
    Save(job, s, OutputFormat::JXL, &file);
  } else if (job.formatOut == "dz" || isDz || isDzZip) {
    Save(job, s, OutputFormat::DZ, &file);
  } else if (job.formatOut == "v" || (byInput && isV) || (matchInput && inputId == "vips")) {
    Save(job, s, OutputFormat::V, &file);
  } else {
    throw std::runtime_error("Unsupported output format " + file);
  }
}

// Whether the output could be written at all: an existing file that is no
// directory and may be written, or a new one in a directory that may be
// written. A pyramid written as a tree goes into the file's directory.
bool CanWrite(PipelineJob const& job) {
  std::string const& file = job.fileOut;
  bool const tree =
    (job.formatOut == "dz" || IsDz(file)) && !IsDzZip(file) && job.tileContainer == VIPS_FOREIGN_DZ_CONTAINER_FS;
  if (!tree && g_file_test(file.c_str(), G_FILE_TEST_EXISTS)) {
    return !g_file_test(file.c_str(), G_FILE_TEST_IS_DIR) && g_access(file.c_str(), W_OK) == 0;
  }
  gchar* directory = g_path_get_dirname(file.c_str());
  bool const writable = g_file_test(directory, G_FILE_TEST_IS_DIR) && g_access(directory, W_OK | X_OK) == 0;
  g_free(directory);
  return writable;
}

}  // namespace

void WriteToFile(PipelineJob& job, PipelineState& s) {
  try {
    SaveToFile(job, s);
  } catch (JobError const&) {
    throw;
  } catch (std::runtime_error const& error) {
    if (!CanWrite(job)) {
      throw JobError(ErrorCode::UnwritableOutput, error.what());
    }
    throw;
  }
}

}  // namespace vorel
