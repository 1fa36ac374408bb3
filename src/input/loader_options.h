#ifndef VOREL_INPUT_LOADER_OPTIONS_H
#define VOREL_INPUT_LOADER_OPTIONS_H

#include <vips/vips8>

#include "input/descriptor.h"
#include "input/formats.h"

namespace vorel {

// Loader options for one format, so that each loader only receives options
// it understands. The returned set is owned by the load call given it.
vips::VOption* GetOptionsForImageType(ImageType type, InputDescriptor* descriptor);

}  // namespace vorel

#endif
