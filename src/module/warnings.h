#ifndef VOREL_MODULE_WARNINGS_H
#define VOREL_MODULE_WARNINGS_H

#include <string>

#include <vips/vips8>

namespace vorel {

// GLib log handler for the "VIPS" domain at warning level; may run on any
// thread. The warning goes to the log of the job the thread works for (see
// module/attribution.h) and is never printed; outside every job it is
// dropped. The module's own warnings are queued by calling it directly.
void VipsWarningCallback(const char* logDomain, GLogLevelFlags logLevel, const char* message,
                         void* userData);

// GLib's default log handler while the module is loaded: a warning,
// critical or message of any library in the process (GLib itself, Pango,
// cairo's users, libvips's other domains) goes to the job's log as
// "Domain-LEVEL: message", as VipsWarningCallback does, never to stderr.
// Debug and info lines are dropped; fatal errors keep GLib's own handling.
void LibraryLogCallback(const char* logDomain, GLogLevelFlags logLevel, const char* message, void* userData);

// The same for libraries that log through GLib's structured logging, which
// bypasses the handlers above: GLib's log writer for the whole process.
GLogWriterOutput LibraryLogWriter(GLogLevelFlags logLevel, GLogField const* fields, gsize count, void* userData);

}  // namespace vorel

#endif
