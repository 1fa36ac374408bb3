// Output stage: format choice and the per-format preparation and options of
// every saver, to memory or to a file.

#include "pipeline/output.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include "image/colour.h"
#include "image/geometry.h"
#include "image/metadata_fields.h"
#include "image/sequential.h"
#include "input/formats.h"
#include "module/attribution.h"
#include "module/errors.h"
#include "module/introspection.h"
#include "module/options.h"
#include "pipeline/guards.h"
#include "pipeline/saver_options.h"
#include "pipeline/stages.h"
#include "pipeline/webp_encode.h"

namespace vorel {

namespace {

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

// vipssave writes the format the file name's suffix names (for a target
// too, by its file name): the native format is written to a fresh name
// ending in ".v" beside the file, then renamed to it.
void SaveVips(PipelineJob& job, vips::VImage image, std::string const* file) {
  if (file == nullptr) {
    throw std::runtime_error("Unsupported output format v without a file");
  }
  // Created here, so that it is new and gets the mode any output gets.
  std::string temporary;
  int descriptor = -1;
  for (int attempt = 0; attempt < 16 && descriptor < 0; attempt++) {
    temporary = *file + "." + std::to_string(g_random_int()) + ".v";
    descriptor = g_open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (descriptor < 0 && errno != EEXIST) {
      break;
    }
  }
  if (descriptor < 0) {
    throw JobError(ErrorCode::UnwritableOutput, "Unable to write " + *file + ": " + g_strerror(errno));
  }
  close(descriptor);
  try {
    image.vipssave(temporary.c_str(), vips::VImage::option()->set("keep", job.keepMetadata));
  } catch (...) {
    g_unlink(temporary.c_str());
    throw;
  }
  if (g_rename(temporary.c_str(), file->c_str()) != 0) {
    int const error = errno;
    g_unlink(temporary.c_str());
    throw JobError(ErrorCode::UnwritableOutput, "Unable to write " + *file + ": " + g_strerror(error));
  }
}

// Refuses an image larger than the encoder of `imageType` takes.
void AssertImageTypeDimensions(vips::VImage image, ImageType imageType) {
  ImageFormat const& format = FormatOf(imageType);
  if (format.maxDimension == 0) {
    return;
  }
  int const width = image.width();
  // An animation is encoded page by page, so its pages are what must fit.
  int const height = image.get_typeof("page-height") == G_TYPE_INT ? image.get_int("page-height") : image.height();
  if (width > format.maxDimension || height > format.maxDimension) {
    throw std::runtime_error(std::string("Processed image is too large for the ") + format.name + " format");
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
  if (job.keepGainMap) {
    image = AttachGainMap(image, s.gainMap, job);
    Run(job, "uhdrsave",
        vips::VImage::option()->set("Q", job.jpegQuality)->set("gainmap_scale_factor", s.gainMapScale), image, file);
  } else {
    Run(job, "jpegsave", ToVOption(JpegOptions(job), vips::VImage::option()), image, file);
  }
  CapForJpeg(job);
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
}

void SaveHeif(PipelineJob& job, vips::VImage image, std::string const* file) {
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

// The format of a pyramid's tiles: the one asked for where tiles can be in
// it, otherwise JPEG.
ImageFormat const& TileFormat(PipelineJob const& job) {
  ImageFormat const* format = FormatOfOutputName(job.tileFormat);
  return format != nullptr && format->tiles ? *format : FormatOf(ImageType::JPEG);
}

void SaveDz(PipelineJob& job, vips::VImage image, std::string const* file) {
  if (file == nullptr || IsDzZip(*file)) {
    job.tileContainer = VIPS_FOREIGN_DZ_CONTAINER_ZIP;
  }
  AssertKnown(job.tileContainer, VIPS_TYPE_FOREIGN_DZ_CONTAINER, "tileContainer");
  AssertKnown(job.tileLayout, VIPS_TYPE_FOREIGN_DZ_LAYOUT, "tileLayout");
  if (TileFormat(job).type == ImageType::WEBP) {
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
    char const* dzi = FormatOf(ImageType::DZ).suffixes[0];
    if (job.tileContainer == VIPS_FOREIGN_DZ_CONTAINER_FS && HasSuffix(name, dzi)) {
      name.resize(name.size() - std::string(dzi).size());
    }
    if (job.tileContainer != VIPS_FOREIGN_DZ_CONTAINER_FS) {
      AssertWritable(name);
    }
  }
  image = StaySequential(image, job.tileAngle != 0);
  vips::VOption* option = BuildTileOptions(job, image);
  option->set("in", image);
  if (file != nullptr) {
    vips::VImage::call("dzsave", option->set("filename", name.c_str()));
  } else {
    VipsBlob* blob = nullptr;
    vips::VImage::call("dzsave_buffer", option->set("buffer", &blob));
    TakeBlob(job, blob);
  }
  if (TileFormat(job).type == ImageType::JPEG) {
    CapForJpeg(job);
  }
}

}  // namespace

void Save(PipelineJob& job, PipelineState& s, ImageFormat const& format, std::string const* file) {
  if (format.type == ImageType::RAW) {
    SaveRaw(job, s);
    return;
  }
  vips::VImage image = s.image;
  AssertImageTypeDimensions(image, format.type);
  switch (format.type) {
    case ImageType::JPEG:
      SaveJpeg(job, s, image, file);
      break;
    case ImageType::JP2:
      Run(job, "jp2ksave",
          vips::VImage::option()
            ->set("Q", job.jp2Quality)
            ->set("lossless", job.jp2Lossless)
            ->set("subsample_mode", Subsampling(job.jp2ChromaSubsampling))
            ->set("tile_height", job.jp2TileHeight)
            ->set("tile_width", job.jp2TileWidth),
          image, file);
      break;
    case ImageType::PNG:
      Run(job, "pngsave", ToVOption(PngOptions(job, image), vips::VImage::option()), image, file);
      break;
    case ImageType::WEBP:
      AssertKnown(job.webpPreset, VIPS_TYPE_FOREIGN_WEBP_PRESET, "webpPreset");
      if (file == nullptr && EncodeWebpDirectly(job, image)) {
        break;
      }
      Run(job, "webpsave", ToVOption(WebpOptions(job), vips::VImage::option()), image, file);
      break;
    case ImageType::GIF:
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
      break;
    case ImageType::TIFF:
      SaveTiff(job, image, file);
      break;
    case ImageType::HEIF:
      SaveHeif(job, image, file);
      break;
    case ImageType::JXL:
      SaveJxl(job, image, file);
      break;
    case ImageType::DZ:
      SaveDz(job, image, file);
      break;
    case ImageType::VIPS:
      SaveVips(job, image, file);
      break;
    default:
      throw std::runtime_error(std::string("Unsupported output format ") + format.id);
  }
  job.formatOut = format.outputName;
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
  // The gain map is a baseline, full-chroma JPEG, whatever the image's own settings.
  SaverOptions options;
  for (SaverOption& option : JpegOptions(job)) {
    if (option.name != "interlace" && option.name != "optimize_scans" && option.name != "subsample_mode") {
      options.push_back(std::move(option));
    }
  }
  VipsBlob* encoded = gainMap.jpegsave_buffer(ToVOption(options, vips::VImage::option())
                                                ->set("keep", VIPS_FOREIGN_KEEP_NONE)
                                                ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
  VipsArea* area = VIPS_AREA(encoded);
  vips::VImage copy = image.copy();
  // The field takes over the encoded bytes.
  vips_image_set_blob(copy.get_image(), "gainmap-data", reinterpret_cast<VipsCallbackFn>(vips_area_free_cb),
                      area->data, area->length);
  area->free_fn = nullptr;
  vips_area_unref(area);
  return copy;
}

vips::VOption* BuildTileOptions(PipelineJob const& job, vips::VImage const& image) {
  ImageFormat const& tile = TileFormat(job);
  std::string suffix;
  switch (tile.type) {
    case ImageType::PNG:
      suffix = ToSuffix(tile.suffixes[0], PngOptions(job, image));
      break;
    case ImageType::WEBP:
      suffix = ToSuffix(tile.suffixes[0], WebpOptions(job));
      break;
    default:
      suffix = ToSuffix(job.tileLayout == VIPS_FOREIGN_DZ_LAYOUT_DZ ? ".jpeg" : tile.suffixes[0], JpegOptions(job));
      break;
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
  if (job.formatOut == "input") {
    ImageFormat const& matched = FormatOf(FormatOf(s.inputType).matchedBy);
    if (!matched.toMemory) {
      throw std::runtime_error("Unsupported output format when trying to match input format of " +
                               ImageTypeId(s.inputType));
    }
    Save(job, s, matched, nullptr);
    return;
  }
  ImageFormat const* format = FormatOfOutputName(job.formatOut);
  if (format == nullptr || !format->toMemory) {
    throw std::runtime_error("Unsupported output format " + job.formatOut);
  }
  Save(job, s, *format, nullptr);
}

namespace {

// The format a file output is written in: the one asked for, else the one
// its suffix names, else the one the input matches. A pyramid's suffix also
// wins over an asked format that is no image format (libvips's own, or an
// unknown name).
ImageFormat const* FileFormat(PipelineJob const& job, PipelineState const& s) {
  ImageFormat const* bySuffix = FormatOfSuffix(job.fileOut);
  ImageFormat const& dz = FormatOf(ImageType::DZ);
  if (job.formatOut != "input") {
    ImageFormat const* asked = FormatOfOutputName(job.formatOut);
    bool const image = asked != nullptr && asked->saver != nullptr && asked->type != ImageType::VIPS;
    return image || bySuffix != &dz ? asked : &dz;
  }
  return bySuffix != nullptr ? bySuffix : &FormatOf(FormatOf(s.inputType).matchedBy);
}

void SaveToFile(PipelineJob& job, PipelineState& s) {
  ImageFormat const* format = FileFormat(job, s);
  if (format == nullptr || format->saver == nullptr) {
    throw std::runtime_error("Unsupported output format " + job.fileOut);
  }
  Save(job, s, *format, &job.fileOut);
}

// Whether the output could be written at all: an existing file that is no
// directory and may be written, or a new one in a directory that may be
// written. A pyramid written as a tree goes into the file's directory.
bool CanWrite(PipelineJob const& job) {
  std::string const& file = job.fileOut;
  bool const tree =
    (job.formatOut == "dz" || FormatOfSuffix(file) == &FormatOf(ImageType::DZ)) && !IsDzZip(file) &&
    job.tileContainer == VIPS_FOREIGN_DZ_CONTAINER_FS;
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
  } catch (vips::VError const&) {
    if (!CanWrite(job)) {
      std::string const reason = OwnErrorText();
      throw JobError(ErrorCode::UnwritableOutput, reason.empty() ? "Unable to write " + job.fileOut : reason);
    }
    throw;
  }
}

}  // namespace vorel
