#include "input/png_whole.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <glib/gstdio.h>
#include <libdeflate.h>

namespace vorel {

namespace {

constexpr uint64_t kMaxDecodedBytes = 64u << 20;
constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t BigEndian(unsigned char const* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool Is(unsigned char const* type, char const* name) { return std::memcmp(type, name, 4) == 0; }

// What the inflated rows hold.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  int bands = 0;
};

// The concatenated image data of a PNG that takes the plain path, moved to
// the front of `bytes` (over the chunks it came from), or 0 when the file
// must go to libvips's loader.
size_t GatherImageData(unsigned char* bytes, size_t length, Layout* layout) {
  if (length < 8 + 25 || std::memcmp(bytes, kSignature, 8) != 0) {
    return 0;
  }
  size_t position = 8;
  size_t data = 0;
  bool header = false;
  bool inData = false;
  while (position + 12 <= length) {
    uint32_t const size = BigEndian(bytes + position);
    unsigned char* type = bytes + position + 4;
    if (size > 0x7fffffffu || size > length - position - 12) {
      return 0;
    }
    unsigned char* payload = type + 4;
    if (libdeflate_crc32(0, type, size + 4) != BigEndian(payload + size)) {
      return 0;
    }
    if (!header) {
      if (!Is(type, "IHDR") || size != 13) {
        return 0;
      }
      header = true;
      layout->width = BigEndian(payload);
      layout->height = BigEndian(payload + 4);
      int const depth = payload[8];
      int const colour = payload[9];
      // Compression, filter method and interlace all 0.
      if (depth != 8 || payload[10] != 0 || payload[11] != 0 || payload[12] != 0) {
        return 0;
      }
      layout->bands = colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
      if (layout->bands == 0) {
        return 0;
      }
    } else if (Is(type, "IDAT")) {
      inData = true;
      std::memmove(bytes + data, payload, size);
      data += size;
    } else if (Is(type, "IEND")) {
      return inData && size == 0 ? data : 0;
    } else {
      // A palette or a transparency chunk change what the pixels are; a
      // critical chunk unknown here may too. Chunks after the image data may
      // carry metadata that libvips reads at the end of the decode.
      bool const ancillary = (type[0] & 0x20) != 0;
      if (!ancillary || Is(type, "tRNS") || inData) {
        return 0;
      }
    }
    position += 12 + static_cast<size_t>(size);
  }
  return 0;
}

int Paeth(int a, int b, int c) {
  int const pa = std::abs(b - c);
  int const pb = std::abs(a - c);
  int const pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row's filter reversed in place against the row above (`up`, zeros for
// the first row). The first pixel has no left neighbour: there "left" and
// "up-left" are 0, which makes Average half of up and Paeth up itself.
template <size_t Bpp>
bool UnfilterRow(unsigned char filter, unsigned char* row, unsigned char const* up, size_t stride) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      for (size_t i = Bpp; i < stride; i++) {
        row[i] = static_cast<unsigned char>(row[i] + row[i - Bpp]);
      }
      return true;
    case 2:
      for (size_t i = 0; i < stride; i++) {
        row[i] = static_cast<unsigned char>(row[i] + up[i]);
      }
      return true;
    case 3:
      for (size_t i = 0; i < Bpp; i++) {
        row[i] = static_cast<unsigned char>(row[i] + (up[i] >> 1));
      }
      for (size_t i = Bpp; i < stride; i++) {
        row[i] = static_cast<unsigned char>(row[i] + ((row[i - Bpp] + up[i]) >> 1));
      }
      return true;
    case 4:
      for (size_t i = 0; i < Bpp; i++) {
        row[i] = static_cast<unsigned char>(row[i] + up[i]);
      }
      for (size_t i = Bpp; i < stride; i++) {
        row[i] = static_cast<unsigned char>(row[i] + Paeth(row[i - Bpp], up[i], up[i - Bpp]));
      }
      return true;
    default:
      return false;
  }
}

// Reverses each row's filter and packs the rows without their filter bytes,
// in place: row y moves from y * (stride + 1) + 1 to y * stride. False for a
// filter type that does not exist.
template <size_t Bpp>
bool Unfilter(unsigned char* rows, Layout const& layout) {
  size_t const stride = static_cast<size_t>(layout.width) * Bpp;
  std::unique_ptr<unsigned char[]> zeros(new unsigned char[stride]());
  unsigned char const* up = zeros.get();
  for (uint32_t y = 0; y < layout.height; y++) {
    unsigned char const filter = rows[y * (stride + 1)];
    unsigned char* row = rows + y * stride;
    std::memmove(row, rows + y * (stride + 1) + 1, stride);
    if (!UnfilterRow<Bpp>(filter, row, up, stride)) {
      return false;
    }
    up = row;
  }
  return true;
}

bool Unfilter(unsigned char* rows, Layout const& layout) {
  switch (layout.bands) {
    case 1:
      return Unfilter<1>(rows, layout);
    case 2:
      return Unfilter<2>(rows, layout);
    case 3:
      return Unfilter<3>(rows, layout);
    default:
      return Unfilter<4>(rows, layout);
  }
}

struct FieldCopy {
  VipsImage* to;
  bool sequential;
};

// The header fields of libvips's image that describe the pixels are the new
// image's own; every other field (profile, EXIF, XMP, comments, loader,
// bits per sample, ...) is copied. The mark of a sequential read is copied
// only for `sequential`.
void* CopyField(VipsImage*, char const* name, GValue* value, void* a) {
  static char const* const kOwn[] = {"width",  "height", "bands", "format", "coding",   "interpretation",
                                     "xoffset", "yoffset", "xres",  "yres",   "filename"};
  auto const* copy = static_cast<FieldCopy const*>(a);
  for (char const* own : kOwn) {
    if (std::strcmp(name, own) == 0) {
      return nullptr;
    }
  }
  if (!copy->sequential && std::strcmp(name, "vips-sequential") == 0) {
    return nullptr;
  }
  vips_image_set(copy->to, name, value);
  return nullptr;
}

}  // namespace

vips::VImage DecodePngWhole(InputDescriptor const* d, vips::VImage header) {
  uint64_t const decoded = static_cast<uint64_t>(header.width()) * header.height() * header.bands();
  if (header.format() != VIPS_FORMAT_UCHAR || decoded == 0 || decoded > kMaxDecodedBytes) {
    return header;
  }
  // The file is read whole and its image data gathered in place. Metadata
  // can make a file larger than its pixels, but not by much: such files are
  // left to the loader, which bounds the memory here by twice the pixels.
  uint64_t const maxFile = decoded + (1u << 20);
  std::unique_ptr<unsigned char, void (*)(void*)> bytes(nullptr, g_free);
  size_t length = 0;
  if (d->isBuffer) {
    if (d->bufferLength > maxFile) {
      return header;
    }
    bytes.reset(static_cast<unsigned char*>(g_memdup2(d->buffer, d->bufferLength)));
    length = d->bufferLength;
  } else {
    gchar* contents = nullptr;
    gsize size = 0;
    // Only a regular file can be read again from its start: a pipe's bytes
    // would be taken from the loader.
    GStatBuf info;
    if (g_stat(d->file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > maxFile ||
        !g_file_get_contents(d->file.c_str(), &contents, &size, nullptr)) {
      return header;
    }
    bytes.reset(reinterpret_cast<unsigned char*>(contents));
    length = size;
    if (length > maxFile) {
      return header;
    }
  }
  Layout layout;
  size_t const data = GatherImageData(bytes.get(), length, &layout);
  if (data == 0 || layout.width != static_cast<uint32_t>(header.width()) ||
      layout.height != static_cast<uint32_t>(header.height()) || layout.bands != header.bands()) {
    return header;
  }
  size_t const stride = static_cast<size_t>(layout.width) * layout.bands;
  size_t const inflatedLength = (stride + 1) * layout.height;
  std::unique_ptr<unsigned char, void (*)(void*)> pixels(static_cast<unsigned char*>(g_try_malloc(inflatedLength)),
                                                         g_free);
  if (pixels == nullptr) {
    return header;
  }
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
    libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  size_t consumed = 0;
  // The stream must fill the rows exactly, end where the data ends and
  // match its checksum.
  if (inflater == nullptr || libdeflate_zlib_decompress_ex(inflater.get(), bytes.get(), data, pixels.get(),
                                                           inflatedLength, &consumed, nullptr) != LIBDEFLATE_SUCCESS ||
      consumed != data) {
    return header;
  }
  bytes.reset();
  if (!Unfilter(pixels.get(), layout)) {
    return header;
  }
  unsigned char* memory = pixels.release();
  VipsImage* image = vips_image_new_from_memory(memory, stride * layout.height, layout.width, layout.height,
                                                layout.bands, VIPS_FORMAT_UCHAR);
  if (image == nullptr) {
    g_free(memory);
    throw vips::VError();
  }
  g_signal_connect_data(image, "postclose", G_CALLBACK(+[](VipsImage*, gpointer) {}), memory,
                        [](gpointer block, GClosure*) { g_free(block); }, G_CONNECT_DEFAULT);
  VipsImage* in = header.get_image();
  image->Type = in->Type;
  image->Xres = in->Xres;
  image->Yres = in->Yres;
  // Marked as read in order, the image takes the steps after down the
  // paths of the loader's image: with one libvips thread the cheapest (the
  // vertical shrink of a random-access image zero-fills seven times as much
  // memory). With more threads the mark would line them up behind each
  // other, and the image in memory lets them all read at once.
  FieldCopy copy{image, vips_concurrency_get() <= 1};
  vips_image_map(in, CopyField, &copy);
  return vips::VImage(image);
}

}  // namespace vorel
