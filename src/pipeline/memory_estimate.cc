#include "pipeline/memory_estimate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "image/metadata_fields.h"
#include "input/open.h"
#include "module/options.h"
#include "pipeline/pipeline.h"

namespace vorel {

namespace {

constexpr double MB = 1048576.0;

// What a decoder holds beyond the rows in flight, as a share of the decoded
// pages (width × height × bands × bytes per sample), measured with
// bench/memory.js on 4000×4000 pictures reduced to thumbnails. Formats that
// stream rows or tiles hold only those; the others decode whole frames into
// memory, some in wider samples than they hand on. Formats not listed (the
// generic loaders) are assumed to decode whole.
double DecoderFactor(std::string const& kind, InputHeader const& h) {
  if (kind == "jpeg") return h.progressive ? 2.2 : 0.0;
  // An 8-bit PNG of up to 64 MB is inflated whole in the add-on
  // (input/png_whole.cc): its file and its rows, then the rows.
  if (kind == "png") return h.progressive ? 1.2 : h.sample == 1 && h.width * h.height * h.channels <= 64 * MB ? 2.0 : 0.0;
  if (kind == "webp") return 3.2;
  if (kind == "gif") return 1.8;
  if (kind == "heif") return h.compression == "hevc" ? 2.0 : 3.1;
  if (kind == "jxl") return 2.7;
  if (kind == "jp2") return 1.5;
  if (kind == "svg") return 1.1;
  if (kind == "pdf") return 0.3;
  if (kind == "tiff" || kind == "raw" || kind == "create") return 0.0;
  if (kind == "text") return 1.0;
  return 1.5;
}

// Rows of the input in flight in a streaming pipeline: the decoder's, the
// sequential read's cache and the shrink's.
constexpr double STREAM_ROWS = 1600;

// Encoders that take the whole image at once, as a share of its size.
double EncoderFactor(std::string const& format) {
  if (format == "webp") return 2.5;
  if (format == "gif") return 2.0;
  if (format == "heif" || format == "jxl") return 3.0;
  if (format == "jp2") return 1.5;
  if (format == "raw" || format == "dz") return 1.0;
  return 0.0;
}

// A job's own overhead: libvips's threads, buffers of the rows in flight,
// encoder state.
constexpr double JOB_BASE = 12 * MB;
// Each of libvips's threads on a job works on its own region, in float
// samples between the decoder and the encoder: measured as some 160 rows of
// the input per thread (a burst of 4000-pixel AVIF jobs took 7.5 MB more
// per job and thread).
constexpr double THREAD_ROWS = 160;

double PixelsOf(double width, double height) {
  return std::max(0.0, width) * std::max(0.0, height);
}

struct Decoded {
  double width;
  double height;
  int channels;
  int sample;
  double bytes;  // the decoded pages
  double held;   // what decoding them holds at once
};

// One input's decoded pages and what its decoder holds. `shrink`: the factor
// a JPEG is reloaded at, which narrows the rows and regions in flight but not
// what a progressive decoder holds.
Decoded DecodedInput(HeaderOfInput const& input, int threads, double shrink) {
  InputHeader const& h = input.header;
  InputDescriptor const& d = *input.descriptor;
  double const frameHeight = h.pageHeight > 0 ? h.pageHeight : h.height;
  int const pages = std::max(1, h.pages);
  int const wanted = d.pages == -1 ? pages : std::min(d.pages, pages);
  std::string const kind = d.rawChannels > 0 ? "raw" : d.createChannels > 0 ? "create" : !d.textValue.empty() ? "text" : h.format;
  // libvips stacks the pages read into one tall image.
  double const height = pages > 1 ? frameHeight * std::max(1, wanted) : h.height;
  double const bytes = PixelsOf(h.width, height) * h.channels * h.sample;
  double const row = std::ceil(h.width / shrink) * h.channels;
  double const rows = std::min(bytes, row * h.sample * STREAM_ROWS);
  double const regions = threads * std::min(bytes, row * 4 * THREAD_ROWS);
  return {h.width, height, h.channels, h.sample, bytes, bytes * DecoderFactor(kind, h) + rows + regions};
}

// The size the pipeline works at after its resize, or the input size.
std::tuple<double, double> WorkSize(PipelineJob const& o, double width, double height) {
  double w = width;
  double h = height;
  if (o.widthPre > 0 && o.heightPre > 0) {
    w = o.widthPre;
    h = o.heightPre;
  }
  if (o.width > 0 || o.height > 0) {
    double const sx = o.width > 0 ? o.width / w : 0.0;
    double const sy = o.height > 0 ? o.height / h : 0.0;
    if (o.width > 0 && o.height > 0) {
      if (o.canvas == Canvas::MAX || o.canvas == Canvas::MIN) {
        double const s = o.canvas == Canvas::MAX ? std::min(sx, sy) : std::max(sx, sy);
        w = std::ceil(w * s);
        h = std::ceil(h * s);
      } else {
        w = o.width;
        h = o.height;
      }
    } else {
      double const s = o.width > 0 ? sx : sy;
      w = std::ceil(w * s);
      h = std::ceil(h * s);
    }
  }
  w += o.extendLeft + o.extendRight;
  h += o.extendTop + o.extendBottom;
  if (o.rotationAngle != 0.0) {
    double const r = o.rotationAngle * M_PI / 180;
    double const rw = std::ceil(std::abs(w * std::cos(r)) + std::abs(h * std::sin(r)));
    double const rh = std::ceil(std::abs(w * std::sin(r)) + std::abs(h * std::cos(r)));
    w = rw;
    h = rh;
  }
  return {w, h};
}

// Operations that need the whole image in memory (random access to a
// sequentially decoded input), at the input size when done before the
// resize, else at the working size.
std::tuple<int, int> WholeImageSteps(PipelineJob const& o, InputHeader const& header) {
  int before = 0;
  int after = 0;
  bool const turned = header.orientation >= 5 || header.orientation == 3 || header.orientation == 4;
  if (o.input->autoOrient && turned) {
    (o.orientBefore ? before : after)++;
  }
  int& late = o.rotateBefore ? before : after;
  late += (o.flip ? 1 : 0) + (o.angle % 180 != 0 ? 1 : 0) + (o.rotationAngle != 0.0 ? 1 : 0);
  after += (o.affineMatrix.empty() ? 0 : 1) + (o.normalise ? 1 : 0) + (o.claheWidth > 0 ? 1 : 0) +
           (o.position == 16 || o.position == 17 ? 1 : 0);
  before += o.trimThreshold >= 0.0 ? 1 : 0;
  return {before, after};
}

// The factor a JPEG main input is reloaded at: the largest of 8, 4 and 2
// that leaves the resize a reduction of 2 or more, unless a step needs the
// full-size pixels first.
double JpegShrink(InputHeader const& header, PipelineJob const& o) {
  if (header.format != "jpeg" || !o.join.empty() || !(o.width > 0 || o.height > 0) || o.trimThreshold >= 0.0 ||
      o.widthPre > 0) {
    return 1;
  }
  auto const [w, h] = WorkSize(o, header.width, header.height);
  for (double const factor : {8.0, 4.0, 2.0}) {
    if (header.width / factor >= 2 * w && header.height / factor >= 2 * h) {
      return factor;
    }
  }
  return 1;
}

// `count` whole-image steps over `pixels`: a copy each, and the first one's
// render and conversion on the way out (measured: a flip without a resize
// takes the copy plus twice the 8-bit image).
double WholeImageBytes(int count, double pixels, double pixel, double channels) {
  return count == 0 ? 0.0 : count * pixels * pixel + 2 * pixels * channels;
}

// Every input descriptor of a job, in the estimate's order.
std::vector<InputDescriptor*> InputsOf(PipelineJob const& job) {
  std::vector<InputDescriptor*> inputs;
  // A join's input holds only its settings: the joined images are read.
  if (job.join.empty()) {
    inputs.push_back(job.input.get());
  }
  for (auto const& input : job.join) {
    inputs.push_back(input.get());
  }
  for (auto const& layer : job.composite) {
    inputs.push_back(layer->input.get());
  }
  if (job.boolean != nullptr) {
    inputs.push_back(job.boolean.get());
  }
  for (auto const& input : job.joinChannelIn) {
    inputs.push_back(input.get());
  }
  return inputs;
}

// A header as metadata() gives it.
InputHeader HeaderOfObject(Napi::Object m) {
  InputHeader h;
  h.format = AttrAsStr(m, "format");
  h.width = AttrAsDouble(m, "width");
  h.height = AttrAsDouble(m, "height");
  h.channels = AttrAsInt32(m, "channels");
  int const format = EnumFromNick(VIPS_TYPE_BAND_FORMAT, AttrAsStr(m, "depth").c_str());
  h.sample = format < 0 ? 1 : static_cast<int>(vips_format_sizeof(static_cast<VipsBandFormat>(format)));
  h.pages = HasAttr(m, "pages") ? AttrAsInt32(m, "pages") : 1;
  h.pageHeight = HasAttr(m, "pageHeight") ? AttrAsInt32(m, "pageHeight") : 0;
  h.progressive = HasAttr(m, "isProgressive") && AttrAsBool(m, "isProgressive");
  h.compression = HasAttr(m, "compression") ? AttrAsStr(m, "compression") : "";
  h.orientation = HasAttr(m, "orientation") ? AttrAsInt32(m, "orientation") : 0;
  return h;
}

}  // namespace

InputHeader HeaderOfImage(vips::VImage const& image, ImageType type) {
  InputHeader h;
  h.format = ImageTypeId(type);
  h.width = image.width();
  h.height = image.height();
  h.channels = image.bands();
  h.sample = static_cast<int>(vips_format_sizeof(image.format()));
  VipsImage* const raw = image.get_image();
  int value = 0;
  if (vips_image_get_typeof(raw, VIPS_META_N_PAGES) == G_TYPE_INT && vips_image_get_int(raw, VIPS_META_N_PAGES, &value) == 0) {
    h.pages = value;
  }
  if (vips_image_get_typeof(raw, VIPS_META_PAGE_HEIGHT) == G_TYPE_INT &&
      vips_image_get_int(raw, VIPS_META_PAGE_HEIGHT, &value) == 0) {
    h.pageHeight = value;
  }
  if (vips_image_get_typeof(raw, "interlaced") == G_TYPE_INT && vips_image_get_int(raw, "interlaced", &value) == 0) {
    h.progressive = value == 1;
  }
  char const* compression = nullptr;
  if (vips_image_get_typeof(raw, "heif-compression") == VIPS_TYPE_REF_STRING &&
      vips_image_get_string(raw, "heif-compression", &compression) == 0) {
    h.compression = compression;
  }
  h.orientation = ExifOrientation(image);
  return h;
}

int64_t EstimatePipeline(std::vector<HeaderOfInput> const& headers, PipelineJob const& o, int threads) {
  double const shrink = JpegShrink(headers[0].header, o);
  std::vector<Decoded> inputs;
  for (size_t i = 0; i < headers.size(); i++) {
    inputs.push_back(DecodedInput(headers[i], threads, i == 0 ? shrink : 1));
  }
  Decoded const& main = inputs[0];
  double bytes = JOB_BASE;
  for (Decoded const& input : inputs) {
    bytes += input.held;
  }
  // A join lays its images side by side into one image of their sum.
  size_t const joined = o.join.empty() ? 1 : std::min(o.join.size(), inputs.size());
  double width = 0.0;
  double height = 0.0;
  double pixel = 0.0;
  double channels = 0.0;
  for (size_t i = 0; i < joined; i++) {
    width = std::max(width, inputs[i].width);
    height += inputs[i].height;
    pixel = std::max(pixel, static_cast<double>(inputs[i].channels * inputs[i].sample));
    channels = std::max(channels, static_cast<double>(inputs[i].channels));
  }
  pixel += o.ensureAlpha >= 0.0 ? main.sample : 0;
  auto const [before, after] = WholeImageSteps(o, headers[0].header);
  bytes += WholeImageBytes(before, PixelsOf(width, height), pixel, channels);
  auto const [w, h] = WorkSize(o, width, height);
  double const work = PixelsOf(w, h) * pixel;
  bytes += WholeImageBytes(after, PixelsOf(w, h), pixel, channels);
  // Later inputs (overlays, joined bands) are placed whole.
  for (size_t i = joined; i < inputs.size(); i++) {
    bytes += inputs[i].bytes;
  }
  std::string const format = o.formatOut == "input" ? headers[0].header.format : o.formatOut;
  bytes += EncoderFactor(format) * work;
  return static_cast<int64_t>(std::ceil(bytes));
}

int64_t EstimateStats(HeaderOfInput const& input, int threads) {
  return static_cast<int64_t>(std::ceil(JOB_BASE + DecodedInput(input, threads, 1).held));
}

void AdmitPipeline(PipelineJob& job, PipelineState& state) {
  if (job.memory.admission == MemoryClaim::Admission::None) {
    return;
  }
  std::vector<HeaderOfInput> headers;
  // Every input's bytes first: opening one may send the job back.
  for (InputDescriptor* input : InputsOf(job)) {
    job.memory.inputBytes.emplace_back(input->isBuffer ? input->buffer : nullptr, input->bufferLength);
  }
  for (InputDescriptor* input : InputsOf(job)) {
    auto [image, type] = OpenInput(input);
    headers.push_back({HeaderOfImage(image, type), input});
    state.opened.push_back({input, input->access, image, type});
  }
  // The job computes with as many threads as libvips's setting now.
  job.memory.Settle(EstimatePipeline(headers, job, vips_concurrency_get()));
}

}  // namespace vorel

Napi::Value _memoryEstimate(const Napi::CallbackInfo& info) {
  using namespace vorel;
  std::string const kind = info[0].As<Napi::String>().Utf8Value();
  Napi::Array headers = info[1].As<Napi::Array>();
  Napi::Object options = info[2].As<Napi::Object>();
  int const threads = info[3].As<Napi::Number>().Int32Value();
  double bytes = 0.0;
  if (kind == "stats") {
    if (headers.Length() == 0) {
      throw Napi::TypeError::New(info.Env(), "Expected the header of the job's main input");
    }
    auto input = CreateInputDescriptor(OwnAttr(options, "input").As<Napi::Object>());
    bytes = static_cast<double>(EstimateStats({HeaderOfObject(headers.Get(0u).As<Napi::Object>()), input.get()}, threads));
  } else {
    std::unique_ptr<PipelineJob> job = ReadPipelineJob(options);
    std::vector<InputDescriptor*> inputs = InputsOf(*job);
    // The estimate starts from the main input's header.
    if (headers.Length() == 0 || inputs.empty()) {
      throw Napi::TypeError::New(info.Env(), "Expected the header of the job's main input");
    }
    std::vector<HeaderOfInput> read;
    for (uint32_t i = 0; i < headers.Length() && i < inputs.size(); i++) {
      read.push_back({HeaderOfObject(headers.Get(i).As<Napi::Object>()), inputs[i]});
    }
    bytes = static_cast<double>(EstimatePipeline(read, *job, threads));
  }
  return Napi::Number::New(info.Env(), bytes);
}
