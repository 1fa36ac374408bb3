#ifndef VOREL_MODULE_ATTRIBUTION_H
#define VOREL_MODULE_ATTRIBUTION_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vips/vips8>

// libvips keeps one error buffer for the whole process and logs warnings
// from whichever thread meets them, so neither says which job it belongs
// to. Every job therefore has a JobLog, and every thread that works for a
// job names that log while it does (a JobScope): the job's own pool thread,
// libvips's worker threads while they compute for it, and any region of one
// of its inputs. The errors libvips records and the warnings it logs on such
// a thread go to that log alone. What is raised on a thread that works for
// no job (libvips's own housekeeping, a call outside every job) reaches no
// job: such warnings are dropped and such errors are left to libvips's
// buffer, which no job reads.
namespace vorel {

class JobLog : public std::enable_shared_from_this<JobLog> {
 public:
  void AddError(std::string const& text);
  void AddWarning(std::string const& text);
  // The errors recorded so far, oldest first, each ending in a newline.
  std::string Errors();
  // Forgets the errors: the failure behind them was recovered from.
  void ClearErrors();
  std::vector<std::string> TakeWarnings();
  bool HasWarnings();

  // Set when computing a region of one of the job's inputs failed: the
  // input, not the work done on it, could not be decoded.
  std::atomic<bool> inputFailed{false};

 private:
  std::mutex mutex;
  std::string errors;
  std::vector<std::string> warnings;
  size_t droppedWarnings = 0;
};

// Names `log` as the job the current thread works for, until destroyed.
class JobScope {
 public:
  explicit JobScope(JobLog* log);
  ~JobScope();
  JobScope(JobScope const&) = delete;
  JobScope& operator=(JobScope const&) = delete;

 private:
  JobLog* previous;
};

// The log of the job the current thread works for, or null.
JobLog* CurrentJobLog();

// The errors libvips recorded for the current job ("" outside a job).
std::string OwnErrorText();

// Forgets the current job's errors (after a recovered failure).
void ClearOwnErrors();

// A pass-through of an input `image` of the current job: its regions are
// computed in the job's scope, whatever thread asks for them, and a failure
// to compute one marks the job's input as failed. It is made outside the
// operation cache. `image` itself outside a job.
vips::VImage TrackInput(vips::VImage image);

// How deeply the current thread has suspended libvips's error recording;
// `change` is +1 or -1.
int ErrorsFrozen();
void FreezeErrors(int change);

}  // namespace vorel

#endif
