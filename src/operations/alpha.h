#ifndef VOREL_OPERATIONS_ALPHA_H
#define VOREL_OPERATIONS_ALPHA_H

#include <vector>

#include <vips/vips8>

namespace vorel {

// Composites the alpha onto the background (red, green, blue on the 8-bit
// scale, scaled for 16-bit images) and drops it; a grey image takes the
// colour's luminance. Throws std::runtime_error for fewer than three
// background values.
vips::VImage Flatten(vips::VImage image, std::vector<double> flattenBackground);

// Makes pure white transparent: the new alpha is 0 where the colour is white
// and, elsewhere, the old alpha (opaque when there was none).
vips::VImage Unflatten(vips::VImage image);

}  // namespace vorel

#endif
