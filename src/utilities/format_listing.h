#ifndef VOREL_UTILITIES_FORMAT_LISTING_H
#define VOREL_UTILITIES_FORMAT_LISTING_H

#include <napi.h>

// format() -> { [id]: { id, input: { file, buffer, stream, [fileSuffix] },
// output: { file, buffer, stream } } }: the formats the running libvips can
// load and save, asked of libvips on every call so that optional modules count.
Napi::Value format(const Napi::CallbackInfo& info);

// pipelineFormats() -> [{ id, file, memory, tiles, suffixes, [mediaType] }]:
// the formats the pipeline writes, to files and to memory, with the output
// file suffixes it knows them by, whether pyramid tiles can be written in
// them and the media type of the format where it has one of its own.
Napi::Value pipelineFormats(const Napi::CallbackInfo& info);

#endif
