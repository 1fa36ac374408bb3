#ifndef VOREL_ISOLATE_PLACEMENT_H
#define VOREL_ISOLATE_PLACEMENT_H

#include "input/descriptor.h"
#include "module/errors.h"

namespace vorel {

// Throws DecodeElsewhere (module/errors.h) when `loader` (the libvips class that recognised
// the input) is one of those the descriptor's check sends out of process.
// The rules are those the caller applies when it sniffs an input itself.
void AssertDecodedHere(InputDescriptor const& d, char const* loader);

}  // namespace vorel

#endif
