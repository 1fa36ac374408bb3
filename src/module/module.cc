// Registration with the Node.js runtime and the export table.

#include <mutex>

#include <napi.h>
#include <vips/vips8>

#include "isolate/confine.h"
#include "isolate/shared_file.h"
#include "metadata/metadata_job.h"
#include "module/attribution.h"
#include "module/environment.h"
#include "module/held_jobs.h"
#include "module/warnings.h"
#include "pipeline/memory_estimate.h"
#include "pipeline/pipeline.h"
#include "stats/stats_job.h"
#include "utilities/colour_distance.h"
#include "utilities/library_controls.h"
#include "utilities/format_listing.h"
#include "utilities/memory.h"
#include "utilities/libvips_options.h"

namespace {

// Shared by the whole process, because init runs again for each environment, possibly on several
// threads at once, while GLib accepts a log writer only once.
std::once_flag vipsStarted;

// Property order is observable as the key order of the exports object.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  // Done before any export exists, so a job queued from this environment gets the registered flag
  // and not a fresh one that teardown would never set.
  vorel::WatchEnvironment(env);
  // Every environment (main thread, worker threads) shares one libvips.
  std::call_once(vipsStarted, []() {
    vorel::TuneAllocator();
    // Nothing of the module's libraries is printed: see module/warnings.h.
    g_log_set_writer_func(vorel::LibraryLogWriter, nullptr, nullptr);
    // Follows the log writer, so that structured messages logged while libvips starts already go
    // through it.
    vips_init("vorel");
  });
  // Takes only warnings of the VIPS domain; messages that match no handler fall to the default
  // handler set next.
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, vorel::VipsWarningCallback, nullptr);
  g_log_set_default_handler(vorel::LibraryLogCallback, nullptr);

  // A JavaScript function belongs to one environment, so each load creates its own set over the
  // same native callbacks.
  exports.Set("metadata", Napi::Function::New(env, metadata));
  exports.Set("pipeline", Napi::Function::New(env, pipeline));
  exports.Set("cache", Napi::Function::New(env, cache));
  exports.Set("concurrency", Napi::Function::New(env, concurrency));
  exports.Set("counters", Napi::Function::New(env, counters));
  exports.Set("simd", Napi::Function::New(env, simd));
  exports.Set("libvipsVersion", Napi::Function::New(env, libvipsVersion));
  exports.Set("format", Napi::Function::New(env, format));
  exports.Set("pipelineFormats", Napi::Function::New(env, pipelineFormats));
  exports.Set("libvipsOption", Napi::Function::New(env, libvipsOption));
  exports.Set("block", Napi::Function::New(env, block));
  exports.Set("blocked", Napi::Function::New(env, blocked));
  exports.Set("_maxColourDistance", Napi::Function::New(env, _maxColourDistance));
  exports.Set("_isUsingJemalloc", Napi::Function::New(env, _isUsingJemalloc));
  exports.Set("_isUsingX64V2", Napi::Function::New(env, _isUsingX64V2));
  exports.Set("stats", Napi::Function::New(env, stats));
  exports.Set("_inputFormat", Napi::Function::New(env, _inputFormat));
  exports.Set("_confine", Napi::Function::New(env, _confine));
  exports.Set("_mapFile", Napi::Function::New(env, _mapFile));
  exports.Set("_memoryLimit", Napi::Function::New(env, _memoryLimit));
  exports.Set("_memoryReserve", Napi::Function::New(env, _memoryReserve));
  exports.Set("_memoryRelease", Napi::Function::New(env, _memoryRelease));
  exports.Set("_memoryTrim", Napi::Function::New(env, _memoryTrim));
  exports.Set("_memoryUnwait", Napi::Function::New(env, _memoryUnwait));
  exports.Set("_memoryOverBudget", Napi::Function::New(env, _memoryOverBudget));
  exports.Set("_memoryEstimate", Napi::Function::New(env, _memoryEstimate));
  // Releases only the jobs held for the calling environment; those of other worker threads stay
  // held.
  exports.Set("_queueHeld", Napi::Function::New(env, _queueHeld));
  return exports;
}

}  // namespace

// Stops the build if the macro changes, since the function below reports its value to the runtime.
static_assert(NAPI_VERSION == 10, "the module is built for Node-API 10");

extern "C" {

// Node finds this symbol by name when it loads the module, so the name and the C linkage must
// stay. Without it the runtime would assume Node-API version 8.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

// Node calls this once for each environment that loads the module.
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  try {
    return init(Napi::Env(env), Napi::Object(env, exports));
  } catch (const Napi::Error& error) {
    // A C++ exception must not cross the C boundary into Node, so it becomes a pending JavaScript
    // exception, which the load then throws in place of the null result.
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
}

}
