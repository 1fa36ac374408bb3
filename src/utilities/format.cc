#include "utilities/format.h"

#include <array>
#include <string>

#include <vips/vips8>

namespace {

struct FormatName {
  char const* probe;  // prefix of the libvips loader and saver nicknames
  char const* id;     // key reported to JavaScript
};

constexpr std::array<FormatName, 18> formatNames = {{
  {"jpeg", "jpeg"}, {"png", "png"},   {"webp", "webp"},     {"tiff", "tiff"}, {"magick", "magick"},
  {"openslide", "openslide"},         {"dz", "dz"},         {"ppm", "ppm"},   {"fits", "fits"},
  {"gif", "gif"},   {"svg", "svg"},   {"heif", "heif"},     {"pdf", "pdf"},   {"vips", "vips"},
  {"jp2k", "jp2"},  {"jxl", "jxl"},   {"rad", "rad"},       {"dcraw", "dcraw"},
}};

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

Napi::Object FormatEntry(Napi::Env env, FormatName const& name) {
  std::string const probe = name.probe;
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

  Napi::Object entry = Napi::Object::New(env);
  entry.Set("id", name.id);
  entry.Set("input", input);
  entry.Set("output", Channels(env, HasOperation(probe + "save"), HasOperation(probe + "save_buffer")));
  return entry;
}

}  // namespace

Napi::Value format(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Object formats = Napi::Object::New(env);
  for (FormatName const& name : formatNames) {
    formats.Set(name.id, FormatEntry(env, name));
  }
  // Raw pixels need no loader or saver: they only ever come from and go to memory.
  Napi::Object raw = Napi::Object::New(env);
  raw.Set("id", "raw");
  raw.Set("input", Channels(env, false, true));
  raw.Set("output", Channels(env, false, true));
  formats.Set("raw", raw);
  return formats;
}
