/*
 * Gathers an image's header fields into a plain record on a worker thread, then turns that record
 * into a JavaScript object. The entry point fills the record's input and abort flag from the
 * options and gives the record to the worker. Run copies out what it needs while the image is
 * open, and Results builds the object from the record alone, because JavaScript values may be made
 * only on the JavaScript thread. A field the image lacks keeps its default in the record, and
 * Results leaves out most properties that still hold one.
 */
#include "metadata/metadata_job.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "image/metadata_fields.h"
#include "input/open.h"
#include "input/formats.h"
#include "module/buffers.h"
#include "module/job.h"
#include "module/options.h"

const char* PNG_COMMENT_START = "png-comment-";

namespace {

const int pngCommentStartLength = std::strlen(PNG_COMMENT_START);

// A copy of a metadata blob, owned by the record until it is handed to
// JavaScript.
struct Blob {
  // The block comes from g_malloc, so it has to be released with g_free, not delete.
  std::unique_ptr<char, void (*)(void*)> data{nullptr, g_free};
  size_t length = 0;
};

// The defaults double as "not present" for the optional fields. Most use 0 or empty, but loop and
// pagePrimary start at -1 because 0 is a real value for both, and Results tests them with >= 0.
struct MetadataJob : vorel::JobRecord {
  std::string format;
  std::string mediaType;
  int width = 0;
  int height = 0;
  std::string space;
  int channels = 0;
  std::string depth;
  int density = 0;
  std::string chromaSubsampling;
  bool isProgressive = false;
  bool isPalette = false;
  int bitsPerSample = 0;
  int pages = 0;
  int pageHeight = 0;
  int loop = -1;
  std::vector<int> delay;
  int pagePrimary = -1;
  std::string compression;
  std::string resolutionUnit;
  std::string formatMagick;
  std::vector<std::pair<int, int>> levels;
  int subifds = 0;
  std::vector<double> background;
  bool hasProfile = false;
  bool hasAlpha = false;
  int orientation = 0;
  Blob exif;
  Blob icc;
  Blob iptc;
  Blob xmp;
  Blob tifftagPhotoshop;
  Blob gainMap;
  std::vector<std::pair<std::string, std::string>> comments;
};

// A missing field has type 0 and so matches no type asked for. A field of another type also counts
// as absent, which keeps the typed getters, which throw on a mismatch, from being called on it.
bool HasField(vips::VImage const& image, char const* name, GType type) {
  return image.get_typeof(name) == type;
}

// The pointer from get_blob belongs to the image, which is gone once Run returns, so the bytes are
// copied into the record. Without the field the blob keeps length 0, which Results treats as
// absent.
void ReadBlob(vips::VImage const& image, char const* name, Blob& blob) {
  if (!HasField(image, name, VIPS_TYPE_BLOB)) {
    return;
  }
  size_t length;
  void const* data = image.get_blob(name, &length);
  blob.data.reset(static_cast<char*>(g_malloc(length)));
  std::memcpy(blob.data.get(), data, length);
  blob.length = length;
}

// HEIF is one loader type for two media types, told apart by the compression: "av1" gives
// image/avif and "hevc" image/heic. Another compression gives an empty string, and Results then
// sets no mediaType.
std::string MediaType(vorel::ImageType type, std::string const& compression) {
  if (type == vorel::ImageType::HEIF) {
    return compression == "av1" ? "image/avif" : compression == "hevc" ? "image/heic" : "";
  }
  return vorel::FormatOf(type).mediaType;
}

void ReadComments(vips::VImage const& image, std::vector<std::pair<std::string, std::string>>& comments) {
  // The callback captures nothing, as a C function pointer requires, so the vector travels through
  // the user pointer. vips_image_map stops at the first non-null return; returning nullptr on each
  // path lets it visit the remaining fields.
  vips_image_map(
    image.get_image(),
    [](VipsImage* image, char const* field, GValue*, void* user) -> void* {
      if (std::strncmp(field, PNG_COMMENT_START, pngCommentStartLength) != 0) {
        return nullptr;
      }
      // After the prefix comes an index, then a hyphen and the keyword: "png-comment-0-Title"
      // leaves "0-Title", so the keyword is "Title". Only the first hyphen splits, so a keyword
      // that contains hyphens stays whole. A name without that hyphen is skipped.
      char const* keyword = std::strchr(field + pngCommentStartLength, '-');
      char const* text;
      if (keyword != nullptr && vips_image_get_string(image, field, &text) == 0) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(keyword + 1, text);
      }
      return nullptr;
    },
    &comments);
}

class MetadataWorker : public vorel::JobWorker<MetadataJob> {
 public:
  using JobWorker::JobWorker;

 private:
  void Run() override {
    vips::VImage image;
    vorel::ImageType imageType = vorel::ImageType::UNKNOWN;
    std::tie(image, imageType) = vorel::OpenInput(job->input.get());
    if (imageType == vorel::ImageType::UNKNOWN) {
      return;
    }
    MetadataJob& m = *job;
    m.format = vorel::ImageTypeId(imageType);
    m.width = image.width();
    m.height = image.height();
    // The nick is libvips's short lower-case name of the enum value, such as "srgb" here or
    // "uchar" for the depth below.
    m.space = vips_enum_nick(VIPS_TYPE_INTERPRETATION, image.interpretation());
    m.channels = image.bands();
    m.depth = vips_enum_nick(VIPS_TYPE_BAND_FORMAT, image.format());
    if (vorel::HasDensity(image)) {
      m.density = vorel::GetDensity(image);
    }
    if (HasField(image, "jpeg-chroma-subsample", VIPS_TYPE_REF_STRING)) {
      m.chromaSubsampling = image.get_string("jpeg-chroma-subsample");
    }
    if (HasField(image, "interlaced", G_TYPE_INT)) {
      m.isProgressive = image.get_int("interlaced") == 1;
    }
    if (HasField(image, "palette", G_TYPE_INT)) {
      m.isPalette = image.get_int("palette") != 0;
    }
    if (HasField(image, "bits-per-sample", G_TYPE_INT)) {
      m.bitsPerSample = image.get_int("bits-per-sample");
    }
    if (HasField(image, VIPS_META_N_PAGES, G_TYPE_INT)) {
      m.pages = image.get_int(VIPS_META_N_PAGES);
    }
    if (HasField(image, VIPS_META_PAGE_HEIGHT, G_TYPE_INT)) {
      m.pageHeight = image.get_int(VIPS_META_PAGE_HEIGHT);
    }
    if (HasField(image, "loop", G_TYPE_INT)) {
      m.loop = image.get_int("loop");
    }
    if (HasField(image, "delay", VIPS_TYPE_ARRAY_INT)) {
      m.delay = image.get_array_int("delay");
    }
    if (HasField(image, "heif-primary", G_TYPE_INT)) {
      m.pagePrimary = image.get_int("heif-primary");
    }
    if (HasField(image, "heif-compression", VIPS_TYPE_REF_STRING)) {
      m.compression = image.get_string("heif-compression");
    }
    if (HasField(image, VIPS_META_RESOLUTION_UNIT, VIPS_TYPE_REF_STRING)) {
      m.resolutionUnit = image.get_string(VIPS_META_RESOLUTION_UNIT);
    }
    if (HasField(image, "magick-format", VIPS_TYPE_REF_STRING)) {
      m.formatMagick = image.get_string("magick-format");
    }
    // The slide properties are stored as text, so the numbers are parsed. A count of "3" reads
    // openslide.level[0] to openslide.level[2], each giving one width and height pair.
    if (HasField(image, "openslide.level-count", VIPS_TYPE_REF_STRING)) {
      int const levels = std::stoi(image.get_string("openslide.level-count"));
      for (int level = 0; level < levels; level++) {
        std::string const prefix = "openslide.level[" + std::to_string(level) + "].";
        int const width = std::stoi(image.get_string((prefix + "width").c_str()));
        int const height = std::stoi(image.get_string((prefix + "height").c_str()));
        m.levels.emplace_back(width, height);
      }
    }
    if (HasField(image, VIPS_META_N_SUBIFDS, G_TYPE_INT)) {
      m.subifds = image.get_int(VIPS_META_N_SUBIFDS);
    }
    m.hasProfile = vorel::HasProfile(image);
    if (HasField(image, "background", VIPS_TYPE_ARRAY_DOUBLE)) {
      m.background = image.get_array_double("background");
    }
    m.hasAlpha = image.has_alpha();
    m.orientation = vorel::ExifOrientation(image);
    ReadBlob(image, VIPS_META_EXIF_NAME, m.exif);
    ReadBlob(image, VIPS_META_ICC_NAME, m.icc);
    ReadBlob(image, VIPS_META_IPTC_NAME, m.iptc);
    ReadBlob(image, VIPS_META_XMP_NAME, m.xmp);
    ReadBlob(image, VIPS_META_PHOTOSHOP_NAME, m.tifftagPhotoshop);
    ReadBlob(image, "gainmap-data", m.gainMap);
    ReadComments(image, m.comments);
    // Has to follow the reading of heif-compression, since the media type of a HEIF image depends
    // on it.
    m.mediaType = MediaType(imageType, m.compression);
  }

  std::vector<napi_value> Results(Napi::Env env) override {
    MetadataJob& m = *job;
    Napi::Object info = Napi::Object::New(env);
    info.Set("format", m.format);
    if (!m.mediaType.empty()) {
      info.Set("mediaType", m.mediaType);
    }
    // Only an input with bytes in memory has a size to report here.
    if (m.input->bufferLength > 0) {
      info.Set("size", m.input->bufferLength);
    }
    info.Set("width", m.width);
    info.Set("height", m.height);
    info.Set("space", m.space);
    info.Set("channels", m.channels);
    info.Set("depth", m.depth);
    if (m.density > 0) {
      info.Set("density", m.density);
    }
    if (!m.chromaSubsampling.empty()) {
      info.Set("chromaSubsampling", m.chromaSubsampling);
    }
    info.Set("isProgressive", m.isProgressive);
    info.Set("isPalette", m.isPalette);
    if (m.bitsPerSample > 0) {
      info.Set("bitsPerSample", m.bitsPerSample);
    }
    if (m.pages > 0) {
      info.Set("pages", m.pages);
    }
    if (m.pageHeight > 0) {
      info.Set("pageHeight", m.pageHeight);
    }
    // Zero is reported too: in an animation it means looping without end.
    if (m.loop >= 0) {
      info.Set("loop", m.loop);
    }
    if (!m.delay.empty()) {
      Napi::Array delay = Napi::Array::New(env, m.delay.size());
      for (size_t i = 0; i < m.delay.size(); i++) {
        delay.Set(i, m.delay[i]);
      }
      info.Set("delay", delay);
    }
    if (m.pagePrimary >= 0) {
      info.Set("pagePrimary", m.pagePrimary);
    }
    if (!m.compression.empty()) {
      info.Set("compression", m.compression);
    }
    if (!m.resolutionUnit.empty()) {
      // "in" is spelled out as "inch"; other units, such as "cm", pass through unchanged.
      info.Set("resolutionUnit", m.resolutionUnit == "in" ? "inch" : m.resolutionUnit);
    }
    if (!m.formatMagick.empty()) {
      info.Set("formatMagick", m.formatMagick);
    }
    if (!m.levels.empty()) {
      Napi::Array levels = Napi::Array::New(env, m.levels.size());
      for (size_t i = 0; i < m.levels.size(); i++) {
        Napi::Object level = Napi::Object::New(env);
        level.Set("width", m.levels[i].first);
        level.Set("height", m.levels[i].second);
        levels.Set(i, level);
      }
      info.Set("levels", levels);
    }
    if (m.subifds > 0) {
      info.Set("subifds", m.subifds);
    }
    if (!m.background.empty()) {
      Napi::Object background = Napi::Object::New(env);
      // Three values are reported as they are stored. Otherwise the first value becomes a rounded
      // percentage of 255: 255 gives 100, and 128 gives 50.2, so 50.
      if (m.background.size() == 3) {
        background.Set("r", m.background[0]);
        background.Set("g", m.background[1]);
        background.Set("b", m.background[2]);
      } else {
        background.Set("gray", std::round(100.0 * m.background[0] / 255.0));
      }
      info.Set("background", background);
    }
    info.Set("hasProfile", m.hasProfile);
    info.Set("hasAlpha", m.hasAlpha);
    if (m.orientation > 0) {
      info.Set("orientation", m.orientation);
    }
    Napi::Object autoOrient = Napi::Object::New(env);
    // EXIF orientations 5 to 8 include a quarter turn, so the upright image has its sides
    // exchanged: 4000 x 3000 with orientation 6 gives 3000 x 4000. Orientations up to 4, and 0 for
    // none, keep them. The top-level width and height stay as stored.
    bool const swapped = m.orientation >= 5;
    autoOrient.Set("width", swapped ? m.height : m.width);
    autoOrient.Set("height", swapped ? m.width : m.height);
    info.Set("autoOrient", autoOrient);
    SetBuffer(info, "exif", m.exif);
    SetBuffer(info, "icc", m.icc);
    SetBuffer(info, "iptc", m.iptc);
    // Must come before the xmp Buffer is set, because SetBuffer gives the block away and leaves
    // the pointer null. The string is a copy, made only when the bytes are valid UTF-8; the Buffer
    // is set either way.
    if (m.xmp.length > 0 && g_utf8_validate(m.xmp.data.get(), m.xmp.length, nullptr)) {
      info.Set("xmpAsString", Napi::String::New(env, m.xmp.data.get(), m.xmp.length));
    }
    SetBuffer(info, "xmp", m.xmp);
    SetBuffer(info, "tifftagPhotoshop", m.tifftagPhotoshop);
    if (m.gainMap.length > 0) {
      Napi::Object gainMap = Napi::Object::New(env);
      SetBuffer(gainMap, "image", m.gainMap);
      info.Set("gainMap", gainMap);
    }
    if (!m.comments.empty()) {
      Napi::Array comments = Napi::Array::New(env, m.comments.size());
      for (size_t i = 0; i < m.comments.size(); i++) {
        Napi::Object comment = Napi::Object::New(env);
        comment.Set("keyword", m.comments[i].first);
        comment.Set("text", m.comments[i].second);
        comments.Set(i, comment);
      }
      info.Set("comments", comments);
    }
    return {info};
  }

  // Hands the blob's block to JavaScript without copying.
  static void SetBuffer(Napi::Object object, char const* name, Blob& blob) {
    // An empty blob sets no property. release gives up ownership but leaves length as it was, so a
    // blob can be handed over only once and its data must not be read afterwards.
    if (blob.length > 0) {
      object.Set(name, vorel::NewExternalBuffer(object.Env(), blob.data.release(), blob.length));
    }
  }
};

}  // namespace

Napi::Value metadata(const Napi::CallbackInfo& info) {
  auto job = std::make_unique<MetadataJob>();
  Napi::Object options = info[0].As<Napi::Object>();
  job->input = vorel::CreateInputDescriptor(vorel::OwnAttr(options, "input").As<Napi::Object>());
  vorel::ReadAbortFlag(options, *job);
  Napi::Function debuglog = vorel::AttrAsFunction(options, "debuglog");
  Napi::Function callback = vorel::AsFunction(info[1]);
  // The record moves into the worker here and job is null afterwards, so the input and abort flag
  // have to be filled in above.
  auto* worker = new MetadataWorker(callback, std::move(job), debuglog);
  worker->Start(options);
  return info.Env().Undefined();
}
