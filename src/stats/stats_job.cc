/*
 * Measures one image on a worker thread and reports the figures to a JavaScript callback. stats()
 * reads the options into a StatsJob and starts a StatsWorker; its Run fills the job through
 * Measure, and Results copies the job into JavaScript objects. The job is all the two sides share,
 * so the measuring code touches no JavaScript value. Band figures and opacity come from one
 * libvips statistics matrix, while entropy and sharpness use a greyscale copy and the dominant
 * colour a coarse histogram.
 */
#include "stats/stats_job.h"

#include <cmath>
#include <complex>
#include <memory>
#include <tuple>
#include <vector>

#include <vips/vips8>

#include "image/alpha.h"
#include "image/colour.h"
#include "input/open.h"
#include "module/job.h"
#include "module/options.h"
#include "module/deadline.h"
#include "module/warnings.h"
#include "pipeline/memory_estimate.h"

namespace {

struct BandStatistics {
  double min;
  double max;
  double sum;
  double squaresSum;
  double mean;
  double stdev;
  int minX;
  int minY;
  int maxX;
  int maxY;
};

// The defaults are results in their own right: an image without alpha stays opaque, and a
// single-pixel image keeps a sharpness of 0.
struct StatsJob : vorel::JobRecord {
  std::vector<BandStatistics> channels;
  bool isOpaque = true;
  double entropy = 0.0;
  double sharpness = 0.0;
  int dominantRed = 0;
  int dominantGreen = 0;
  int dominantBlue = 0;
};

class StatsWorker : public vorel::JobWorker<StatsJob> {
 public:
  using JobWorker::JobWorker;

 private:
  // Columns of the libvips statistics matrix.
  static constexpr int STAT_MIN_INDEX = 0;
  static constexpr int STAT_MAX_INDEX = 1;
  static constexpr int STAT_SUM_INDEX = 2;
  static constexpr int STAT_SQ_SUM_INDEX = 3;
  static constexpr int STAT_MEAN_INDEX = 4;
  static constexpr int STAT_STDEV_INDEX = 5;
  static constexpr int STAT_MINX_INDEX = 6;
  static constexpr int STAT_MINY_INDEX = 7;
  static constexpr int STAT_MAXX_INDEX = 8;
  static constexpr int STAT_MAXY_INDEX = 9;

  void Run() override {
    vorel::Deadline deadline(0, job->abortFlag);
    try {
      Measure(deadline);
    } catch (std::exception const&) {
      // A measurement stopped by an abort can fail with a general libvips error, so the deadline
      // gets the first chance to throw its own; otherwise the original error goes on.
      deadline.ThrowIfExpired();
      throw;
    }
  }

  // The order matters: the memory estimate needs the header of the opened image, and the watched,
  // uncoded image must replace the opened one before the first pixels are read.
  void Measure(vorel::Deadline& deadline) {
    vips::VImage image;
    vorel::ImageType imageType = vorel::ImageType::UNKNOWN;
    // Opening the input may send the job back: its bytes go with it.
    job->memory.inputBytes.emplace_back(job->input->isBuffer ? job->input->buffer : nullptr, job->input->bufferLength);
    std::tie(image, imageType) = vorel::OpenInput(job->input.get());
    if (imageType == vorel::ImageType::UNKNOWN) {
      return;
    }
    job->memory.Settle(vorel::EstimateStats({vorel::HeaderOfImage(image, imageType), job->input.get()},
                                            vips_concurrency_get()));
    // Measured on the pixels a coded image stands for; every measurement
    // reads through the watched image, so an abort stops each of them.
    image = deadline.Watch(vorel::Uncoded(image));
    StatsJob& j = *job;
    // Row 0 covers all bands; row b + 1 band b.
    vips::VImage statistics = image.stats();
    int const bands = image.bands();
    for (int b = 1; b <= bands; b++) {
      auto at = [&](int column) { return statistics.getpoint(column, b)[0]; };
      j.channels.push_back({at(STAT_MIN_INDEX), at(STAT_MAX_INDEX), at(STAT_SUM_INDEX), at(STAT_SQ_SUM_INDEX),
                            at(STAT_MEAN_INDEX), at(STAT_STDEV_INDEX), static_cast<int>(at(STAT_MINX_INDEX)),
                            static_cast<int>(at(STAT_MINY_INDEX)), static_cast<int>(at(STAT_MAXX_INDEX)),
                            static_cast<int>(at(STAT_MAXY_INDEX))});
    }
    if (image.has_alpha()) {
      // Alpha is the last band, and band numbers are shifted by one row, so its row equals the
      // band count: row 4 for RGBA. The image is opaque only if even the lowest alpha is the full
      // value, such as 255 for sRGB.
      double const minAlpha = statistics.getpoint(STAT_MIN_INDEX, bands)[0];
      j.isOpaque = minAlpha == vips_interpretation_max_alpha(image.interpretation());
    }
    // Band 0 alone is kept, which drops any alpha, so transparency affects neither entropy nor
    // sharpness.
    vips::VImage grey = image.colourspace(VIPS_INTERPRETATION_B_W)[0];
    // If all pixels share one grey level the entropy is zero; std::abs keeps a negative zero from
    // being reported.
    j.entropy = std::abs(grey.hist_find().hist_entropy());
    // The sample deviation divides by the pixel count less one, so a single pixel has none.
    if (image.width() > 1 || image.height() > 1) {
      // The weights add up to zero, so flat areas give 0 and only changes between neighbours
      // count. The scale divides the sum: a pixel of 100 with four direct neighbours of 109 gives
      // (436 - 400) / 9 = 4. Sharpness is the spread of these responses.
      vips::VImage laplacian = vips::VImage::new_matrixv(3, 3, 0.0, 1.0, 0.0, 1.0, -4.0, 1.0, 0.0, 1.0, 0.0);
      laplacian.set("scale", 9.0);
      j.sharpness = grey.conv(laplacian).deviate();
    }
    // The centre of the most populated bin of a 16 x 16 x 16 colour histogram.
    vips::VImage histogram =
      vorel::RemoveAlpha(image).colourspace(VIPS_INTERPRETATION_sRGB).hist_find_ndim(
        vips::VImage::option()->set("bins", 16));
    // libvips packs the position into a complex number, x as the real part and y as the imaginary
    // part. In this histogram x is the red bin, y the green bin and the band the blue bin.
    std::complex<double> const position = histogram.maxpos();
    int const x = static_cast<int>(position.real());
    int const y = static_cast<int>(position.imag());
    std::vector<double> pixel = histogram.getpoint(x, y);
    double const max = histogram.max();
    int z = 0;
    // maxpos gives no band, so the blue bin is found by searching that point for the maximum; on a
    // tie the lowest bin wins. Stopping at the last band keeps z a valid index.
    while (z < static_cast<int>(pixel.size()) - 1 && pixel[z] != max) {
      z++;
    }
    // Each bin spans 16 levels and 8 moves to its middle: a red of 250 falls in bin 15 and is
    // reported as 248. Results therefore run from 8 to 248 in steps of 16.
    j.dominantRed = x * 16 + 8;
    j.dominantGreen = y * 16 + 8;
    j.dominantBlue = z * 16 + 8;
  }

  std::vector<napi_value> Results(Napi::Env env) override {
    StatsJob& j = *job;
    Napi::Array channels = Napi::Array::New(env, j.channels.size());
    for (size_t i = 0; i < j.channels.size(); i++) {
      BandStatistics const& band = j.channels[i];
      Napi::Object channel = Napi::Object::New(env);
      channel.Set("min", band.min);
      channel.Set("max", band.max);
      channel.Set("sum", band.sum);
      channel.Set("squaresSum", band.squaresSum);
      channel.Set("mean", band.mean);
      channel.Set("stdev", band.stdev);
      channel.Set("minX", band.minX);
      channel.Set("minY", band.minY);
      channel.Set("maxX", band.maxX);
      channel.Set("maxY", band.maxY);
      channels.Set(i, channel);
    }
    Napi::Object dominant = Napi::Object::New(env);
    dominant.Set("r", j.dominantRed);
    dominant.Set("g", j.dominantGreen);
    dominant.Set("b", j.dominantBlue);
    Napi::Object result = Napi::Object::New(env);
    result.Set("channels", channels);
    result.Set("isOpaque", j.isOpaque);
    result.Set("entropy", j.entropy);
    result.Set("sharpness", j.sharpness);
    result.Set("dominant", dominant);
    return {result};
  }
};

}  // namespace

// Everything needed from the options is read here, before Start, because JavaScript values can't
// be used on the worker thread. The job is moved into the worker, so it must be complete by then.
Napi::Value stats(const Napi::CallbackInfo& info) {
  auto job = std::make_unique<StatsJob>();
  Napi::Object options = info[0].As<Napi::Object>();
  job->input = vorel::CreateInputDescriptor(vorel::OwnAttr(options, "input").As<Napi::Object>());
  // The measurements read the image more than once.
  job->input->access = VIPS_ACCESS_RANDOM;
  vorel::ReadAbortFlag(options, *job);
  job->memory.Read(options);
  Napi::Function debuglog = vorel::AttrAsFunction(options, "debuglog");
  Napi::Function callback = vorel::AsFunction(info[1]);
  auto* worker = new StatsWorker(callback, std::move(job), debuglog);
  worker->Start(options);
  return info.Env().Undefined();
}
