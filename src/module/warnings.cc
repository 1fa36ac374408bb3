/*
 * Routes text logged through GLib into the log of the job that the calling thread works for. A
 * structured record is first reduced to its domain and message, then passes through the plain
 * handler, which names the level and builds one line, and ends in the callback that queues it.
 * Fatal messages and errors leave this path at the start, for GLib's default handling.
 */
#include "module/warnings.h"

#include <algorithm>
#include <string>

#include "module/attribution.h"
#include "module/errors.h"

namespace vorel {

void VipsWarningCallback(const char* /*logDomain*/, GLogLevelFlags /*logLevel*/, const char* message,
                         void* /*userData*/) {
  if (JobLog* log = CurrentJobLog(); log != nullptr && message != nullptr) {
    log->AddWarning(message);
  }
}

void LibraryLogCallback(const char* logDomain, GLogLevelFlags logLevel, const char* message, void* userData) {
  if ((logLevel & G_LOG_FLAG_FATAL) != 0 || (logLevel & G_LOG_LEVEL_ERROR) != 0) {
    g_log_default_handler(logDomain, logLevel, message, userData);
    return;
  }
  // Tested from most to least severe, so a message carrying several level bits takes the name of
  // the highest.
  char const* level = (logLevel & G_LOG_LEVEL_CRITICAL) != 0 ? "CRITICAL"
                      : (logLevel & G_LOG_LEVEL_WARNING) != 0 ? "WARNING"
                      : (logLevel & G_LOG_LEVEL_MESSAGE) != 0 ? "MESSAGE"
                                                              : nullptr;
  if (level == nullptr || message == nullptr) {
    return;
  }
  std::string const line = std::string(logDomain != nullptr ? logDomain : "GLib") + "-" + level + ": " + message;
  VipsWarningCallback(logDomain, logLevel, line.c_str(), userData);
}

GLogWriterOutput LibraryLogWriter(GLogLevelFlags logLevel, GLogField const* fields, gsize count, void* userData) {
  if ((logLevel & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) {
    return g_log_writer_default(logLevel, fields, count, userData);
  }
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; i++) {
    std::string const key = fields[i].key;
    if ((key == "GLIB_DOMAIN" || key == "MESSAGE") && fields[i].value != nullptr) {
      // A negative length marks a NUL-terminated string. Otherwise exactly that many bytes are
      // copied, since such a value need not end in NUL.
      std::string const value = fields[i].length < 0 ? static_cast<char const*>(fields[i].value)
                                                     : std::string(static_cast<char const*>(fields[i].value),
                                                                   static_cast<size_t>(fields[i].length));
      (key == "GLIB_DOMAIN" ? domain : message) = value;
    }
  }
  // An empty domain goes on as null, so a warning without one reads "GLib-WARNING: ...".
  LibraryLogCallback(domain.empty() ? nullptr : domain.c_str(), logLevel, message.c_str(), nullptr);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace vorel
