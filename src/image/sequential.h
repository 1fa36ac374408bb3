#ifndef VOREL_IMAGE_SEQUENTIAL_H
#define VOREL_IMAGE_SEQUENTIAL_H

#include <vips/vips8>

namespace vorel {

// When `condition` holds and the image is read sequentially, a copy rendered
// to memory that may be read in any order; otherwise the image itself. Callers
// pass true when the next step reads pixels more than once or out of order.
vips::VImage StaySequential(vips::VImage image, bool condition);

}  // namespace vorel

#endif
