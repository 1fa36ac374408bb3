/*
 * Builds the encoder settings for JPEG, PNG and WebP as lists of named, typed values, and turns
 * such a list into either of the two forms libvips accepts. ToVOption passes the values with their
 * types to a saver call, while ToSuffix spells them out as text behind a file extension. An
 * enumeration therefore travels as number and nickname together, the number for the first form and
 * the nickname for the second. A setting added to a list reaches both.
 */
#include "pipeline/saver_options.h"

#include <type_traits>

#include "image/colour.h"

namespace vorel {

namespace {

// libvips gives no nickname for a value outside the enumeration.
NamedValue Named(GType type, int value) {
  char const* nick = vips_enum_nick(type, value);
  // With an empty nickname ToVOption still passes the number, while ToSuffix writes nothing after
  // the equals sign.
  return {value, nick == nullptr ? "" : nick};
}

// "4:2:0" gives ON, as does any string but "4:4:4"; the encoder's automatic mode is not used.
NamedValue Subsampling(std::string const& chroma) {
  return Named(VIPS_TYPE_FOREIGN_SUBSAMPLE, chroma == "4:4:4" ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON);
}

std::string Text(SaverOption const& option) {
  return std::visit(
    [](auto const& value) -> std::string {
      using V = std::decay_t<decltype(value)>;
      if constexpr (std::is_same_v<V, bool>) {
        return value ? "true" : "false";
      } else if constexpr (std::is_same_v<V, int>) {
        return std::to_string(value);
      } else if constexpr (std::is_same_v<V, double>) {
        // Independent of the locale, unlike std::to_string.
        char text[G_ASCII_DTOSTR_BUF_SIZE];
        // A decimal comma would also split the option list in ToSuffix, where commas separate
        // entries. The returned string copies the text before the local buffer goes away.
        return g_ascii_dtostr(text, sizeof(text), value);
      } else if constexpr (std::is_same_v<V, std::string>) {
        return value;
      } else {
        // NamedValue is what remains here; a type added to the variant without a nick member fails
        // to compile.
        return value.nick;
      }
    },
    option.value);
}

}  // namespace

vips::VOption* ToVOption(SaverOptions const& options, vips::VOption* option) {
  for (SaverOption const& o : options) {
    std::visit(
      [&](auto const& value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, std::string>) {
          option->set(o.name.c_str(), value.c_str());
        } else if constexpr (std::is_same_v<V, NamedValue>) {
          option->set(o.name.c_str(), value.value);
        } else {
          option->set(o.name.c_str(), value);
        }
      },
      o.value);
  }
  return option;
}

// ".jpeg" with Q 80 and interlace false gives ".jpeg[Q=80,interlace=false]"; an empty list gives
// ".jpeg[]". Names and values are written without quoting, so they must not contain commas or
// brackets.
std::string ToSuffix(std::string const& extension, SaverOptions const& options) {
  std::string suffix = extension + "[";
  for (size_t i = 0; i < options.size(); i++) {
    suffix += (i == 0 ? "" : ",") + options[i].name + "=" + Text(options[i]);
  }
  return suffix + "]";
}

SaverOptions JpegOptions(PipelineJob const& job) {
  return {
    {"Q", job.jpegQuality},
    {"interlace", job.jpegProgressive},
    {"subsample_mode", Subsampling(job.jpegChromaSubsampling)},
    {"trellis_quant", job.jpegTrellisQuantisation},
    {"quant_table", job.jpegQuantisationTable},
    {"overshoot_deringing", job.jpegOvershootDeringing},
    {"optimize_scans", job.jpegOptimiseScans},
    {"optimize_coding", job.jpegOptimiseCoding},
  };
}

// Needs the image about to be encoded, since its interpretation decides the bit depth.
SaverOptions PngOptions(PipelineJob const& job, vips::VImage const& image) {
  // The filter is a set of flags, of which only all or none are offered.
  NamedValue const filter = job.pngAdaptiveFiltering ? NamedValue{VIPS_FOREIGN_PNG_FILTER_ALL, "all"}
                                                     : NamedValue{VIPS_FOREIGN_PNG_FILTER_NONE, "none"};
  return {
    {"interlace", job.pngProgressive},
    {"compression", job.pngCompressionLevel},
    {"filter", filter},
    {"palette", job.pngPalette},
    {"Q", job.pngQuality},
    {"effort", job.pngEffort},
    // Sixteen-bit images keep their depth.
    {"bitdepth", Is16Bit(image.interpretation()) ? 16 : job.pngBitdepth},
    {"dither", job.pngDither},
  };
}

// EncodeWebpDirectly sets the same job fields on the encoder itself for the images it accepts, so
// a change here has to be matched there to keep both routes alike.
SaverOptions WebpOptions(PipelineJob const& job) {
  return {
    {"Q", job.webpQuality},
    {"lossless", job.webpLossless},
    {"near_lossless", job.webpNearLossless},
    {"smart_subsample", job.webpSmartSubsample},
    {"smart_deblock", job.webpSmartDeblock},
    {"preset", Named(VIPS_TYPE_FOREIGN_WEBP_PRESET, job.webpPreset)},
    {"effort", job.webpEffort},
    {"min_size", job.webpMinSize},
    {"mixed", job.webpMixed},
    {"exact", job.webpExact},
    {"alpha_q", job.webpAlphaQuality},
  };
}

}  // namespace vorel
