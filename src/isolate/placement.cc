#include "isolate/placement.h"

#include <algorithm>
#include <string>

#include <vips/vips8>

#include "input/formats.h"

namespace vorel {

void AssertDecodedHere(InputDescriptor const& d, char const* loader) {
  if (d.isolateCheck.empty() || loader == nullptr) {
    return;
  }
  ImageType const type = TypeOfLoader(loader);
  // What no loader of a known format takes stays here, and fails here.
  if (type == ImageType::UNKNOWN) {
    return;
  }
  // A caller who lets an SVG read the files it names trusts it, and only
  // this process can read them.
  if (type == ImageType::SVG && d.svgReferences) {
    return;
  }
  bool outside = false;
  if (d.isolateCheck == "untrusted") {
    outside = LoaderIsUntrusted(loader);
  } else {
    std::string const id = ImageTypeId(type);
    outside = std::find(d.isolateFormats.begin(), d.isolateFormats.end(), id) != d.isolateFormats.end();
  }
  if (outside) {
    throw DecodeElsewhere();
  }
}

}  // namespace vorel
