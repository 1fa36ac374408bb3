#ifndef VOREL_PIPELINE_GUARDS_H
#define VOREL_PIPELINE_GUARDS_H

#include <string>

#include <vips/vips8>

namespace vorel {

// Refuses `operation` on an image of more than one page.
void AssertSinglePage(int pages, std::string operation);
// Refuses `operation` while the image's HDR gain map is being kept.
void AssertNoGainMap(bool keepGainMap, std::string operation);
// The right-angle rotation for an angle in degrees; d0 for any other angle.
VipsAngle ResolveAngle(int degrees);

}  // namespace vorel

#endif
