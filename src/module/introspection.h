#ifndef VOREL_MODULE_INTROSPECTION_H
#define VOREL_MODULE_INTROSPECTION_H

#include <glib-object.h>

namespace vorel {

// Whether the linked libvips's operation `operation` (a nickname such as
// "jp2kload") has the argument `option`. libvips only warns about an unknown
// option and otherwise ignores it, so options that not every libvips version
// has are passed only where this holds.
bool OperationHasOption(char const* operation, char const* option);

// The value type of that argument, or 0 when the operation lacks it.
GType OperationOptionType(char const* operation, char const* option);

}  // namespace vorel

#endif
