#ifndef VOREL_PIPELINE_WORKER_H
#define VOREL_PIPELINE_WORKER_H

#include <memory>
#include <vector>

#include <napi.h>

#include "module/job.h"
#include "pipeline/pipeline_job.h"

namespace vorel {

// Runs the pipeline stages on the worker pool and reports the result: the
// output bytes (without copying unless "typedArrayOut") and the info object.
// Counts running pipelines and tells "queueListener" the queue length when
// a job completes.
class PipelineWorker : public JobWorker<PipelineJob> {
 public:
  PipelineWorker(Napi::Function callback, std::unique_ptr<PipelineJob> job, Napi::Function debuglog,
                 Napi::Function queueListener);

 private:
  void Run() override;
  std::vector<napi_value> Results(Napi::Env env) override;
  void Notify(Napi::Object receiver) override;

  Napi::FunctionReference queueListener;
};

}  // namespace vorel

#endif
