#ifndef VOREL_PIPELINE_SAVER_OPTIONS_H
#define VOREL_PIPELINE_SAVER_OPTIONS_H

#include <string>
#include <variant>
#include <vector>

#include <vips/vips8>

#include "pipeline/pipeline_job.h"

namespace vorel {

// An enumeration or flags value with the nickname an option string uses.
struct NamedValue {
  int value;
  std::string nick;
};

// One option of a libvips saver. The same list is handed to the saver and,
// for the tiles of a pyramid, written out as the tile suffix, so that an
// encoder option is written down once.
struct SaverOption {
  std::string name;
  std::variant<bool, int, double, std::string, NamedValue> value;
};

using SaverOptions = std::vector<SaverOption>;

// Sets the options on `option` and returns it.
vips::VOption* ToVOption(SaverOptions const& options, vips::VOption* option);
// `extension` followed by the options as "[name=value,...]".
std::string ToSuffix(std::string const& extension, SaverOptions const& options);

// The options of each encoder whose options are written in more than one
// place. `image` is the image to encode.
SaverOptions JpegOptions(PipelineJob const& job);
SaverOptions PngOptions(PipelineJob const& job, vips::VImage const& image);
SaverOptions WebpOptions(PipelineJob const& job);

}  // namespace vorel

#endif
