#ifndef VOREL_MODULE_WARNINGS_H
#define VOREL_MODULE_WARNINGS_H

#include <mutex>
#include <queue>
#include <string>

#include <vips/vips8>

namespace vorel {

// Warnings captured from libvips (and a few of the module's own), oldest
// first, shared by every job and JavaScript environment of the process.
extern std::queue<std::string> vipsWarnings;
extern std::mutex vipsWarningsMutex;

// GLib log handler for the "VIPS" domain at warning level; may run on any
// thread. Queues the message instead of printing it.
void VipsWarningCallback(const char* logDomain, GLogLevelFlags logLevel, const char* message,
                         void* userData);

// Removes and returns the oldest queued warning, or "" when there is none.
std::string VipsWarningPop();

// Stops the evaluation of `image` once it has run for `seconds`. Does nothing
// for a non-positive limit or an image whose progress is already signalled.
void SetTimeout(vips::VImage image, int seconds);

// "eval" handler connected by SetTimeout; `timeout` lives on the image.
void VipsProgressCallBack(VipsImage* image, VipsProgress* progress, int* timeout);

}  // namespace vorel

#endif
