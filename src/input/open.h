#ifndef VOREL_INPUT_OPEN_H
#define VOREL_INPUT_OPEN_H

#include <tuple>

#include <vips/vips8>

#include "input/descriptor.h"
#include "input/formats.h"

namespace vorel {

// Opens any input lazily and checks its pixel and channel limits. Throws
// std::runtime_error with the message users see. May record the HEIF page it
// chose and the text renderer's resolution in the descriptor.
std::tuple<vips::VImage, ImageType> OpenInput(InputDescriptor* descriptor);

// Loads the descriptor's file with `option`, by the loader that recognised it
// when it was opened.
vips::VImage LoadFile(InputDescriptor* descriptor, vips::VOption* option);

// Loads the descriptor's buffer with `option`.
vips::VImage LoadBuffer(InputDescriptor* descriptor, vips::VOption* option);

}  // namespace vorel

#endif
