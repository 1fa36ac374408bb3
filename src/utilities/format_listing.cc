/*
 * Describes the known image formats to JavaScript in two ways, both built from the shared
 * vorel::imageFormats table. format() looks up each listed format's loaders and savers in the
 * running libvips, so its answer depends on how that library was built. pipelineFormats() reports
 * what the table itself says about output and asks libvips nothing. Neither keeps state between
 * calls.
 */
#include "utilities/format_listing.h"

#include <algorithm>
#include <string>
#include <vector>

#include <vips/vips8>

#include "input/formats.h"

namespace {

using vorel::ImageFormat;
using vorel::ImageType;

// vips_type_find returns 0 when no operation has that nickname, which is how an absent loader or
// saver shows.
bool HasOperation(std::string const& nickname) {
  return vips_type_find("VipsOperation", nickname.c_str()) != 0;
}

// Streams go through the same loaders and savers as memory buffers.
Napi::Object Channels(Napi::Env env, bool file, bool buffer) {
  Napi::Object channels = Napi::Object::New(env);
  channels.Set("file", file);
  channels.Set("buffer", buffer);
  channels.Set("stream", buffer);
  return channels;
}

// Operation names are built from the format's nickname: "png" leads to pngload, pngload_buffer,
// pngsave and pngsave_buffer. Each is looked up separately, so a format may be readable but not
// writable, or work with files but not buffers.
Napi::Object FormatEntry(Napi::Env env, ImageFormat const& format) {
  Napi::Object entry = Napi::Object::New(env);
  entry.Set("id", format.id);
  // Raw pixels need no loader or saver: they only ever come from and go to memory.
  if (format.type == ImageType::RAW) {
    entry.Set("input", Channels(env, false, true));
    entry.Set("output", Channels(env, false, true));
    return entry;
  }
  std::string const probe = format.nickname;
  VipsObjectClass const* loader = vips_class_find("VipsOperation", (probe + "load").c_str());
  Napi::Object input = Channels(env, loader != nullptr, HasOperation(probe + "load_buffer"));
  // A loader that accepts any file name lists no suffixes.
  char const** suffixes = loader != nullptr ? VIPS_FOREIGN_CLASS(loader)->suffs : nullptr;
  if (suffixes != nullptr) {
    Napi::Array fileSuffix = Napi::Array::New(env);
    for (unsigned int i = 0; suffixes[i] != nullptr; i++) {
      fileSuffix.Set(i, suffixes[i]);
    }
    input.Set("fileSuffix", fileSuffix);
  }
  entry.Set("input", input);
  entry.Set("output", Channels(env, HasOperation(probe + "save"), HasOperation(probe + "save_buffer")));
  return entry;
}

}  // namespace

Napi::Value format(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::vector<ImageFormat const*> listed;
  for (ImageFormat const& format : vorel::imageFormats) {
    // The number serves as both switch and sort key: zero or less hides the format, and a positive
    // value sets its place.
    if (format.listed > 0) {
      listed.push_back(&format);
    }
  }
  // JavaScript objects keep string keys in insertion order, so sorting first fixes the order
  // callers see when they go through the result.
  std::sort(listed.begin(), listed.end(), [](auto a, auto b) { return a->listed < b->listed; });
  Napi::Object formats = Napi::Object::New(env);
  for (ImageFormat const* format : listed) {
    formats.Set(format->id, FormatEntry(env, *format));
  }
  return formats;
}

Napi::Value pipelineFormats(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Array formats = Napi::Array::New(env);
  for (ImageFormat const& format : vorel::imageFormats) {
    // A format without an output name is not one the pipeline writes.
    if (format.outputName == nullptr) {
      continue;
    }
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("id", format.outputName);
    entry.Set("file", format.saver != nullptr);
    entry.Set("memory", format.toMemory);
    entry.Set("tiles", format.tiles);
    // An empty string means no media type, and the key is then left out. The pointer is read
    // without a null check, so table entries with an output name must set it.
    if (*format.mediaType != '\0') {
      entry.Set("mediaType", format.mediaType);
    }
    Napi::Array suffixes = Napi::Array::New(env);
    for (char const* suffix : format.suffixes) {
      // Unused suffix slots are null. Appending at the current length, not at the slot's index,
      // keeps holes out of the array.
      if (suffix != nullptr) {
        suffixes.Set(suffixes.Length(), suffix);
      }
    }
    entry.Set("suffixes", suffixes);
    formats.Set(formats.Length(), entry);
  }
  return formats;
}
