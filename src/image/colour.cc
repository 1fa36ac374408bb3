#include "image/colour.h"

#include <stdexcept>

namespace vorel {

vips::VImage Uncoded(vips::VImage image) {
  if (image.coding() == VIPS_CODING_NONE) {
    return image;
  }
  VipsImage* decoded = nullptr;
  if (vips_image_decode(image.get_image(), &decoded) != 0) {
    throw vips::VError();
  }
  return vips::VImage(decoded);
}

bool Is16Bit(VipsInterpretation interpretation) {
  return interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_GREY16;
}

namespace {

bool HeldAsUchar(VipsInterpretation interpretation) {
  switch (interpretation) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_CMYK:
    case VIPS_INTERPRETATION_HSV:
    case VIPS_INTERPRETATION_MULTIBAND:
      return true;
    default:
      return false;
  }
}

}  // namespace

VipsInterpretation RestorableInterpretation(vips::VImage image) {
  VipsInterpretation const interpretation = image.interpretation();
  return interpretation == VIPS_INTERPRETATION_RGB ? VIPS_INTERPRETATION_sRGB : interpretation;
}

std::vector<double> GetRgbaAsColourspace(std::vector<double> rgba, VipsInterpretation interpretation,
                                         bool premultiply) {
  if (rgba.size() <= 2) {
    return rgba;
  }
  vips::VImage pixel = vips::VImage::new_matrix(1, 1).new_from_image(rgba).colourspace(
    interpretation, vips::VImage::option()->set("source_space", VIPS_INTERPRETATION_sRGB));
  if (premultiply) {
    // libvips takes the maximum alpha from the interpretation, so 16-bit
    // colours keep 16 bits instead of being clipped to 8.
    pixel = pixel.premultiply();
    // Whole values where a premultiplied image holds them; the other spaces
    // (LAB, XYZ, scRGB...) are held as floats, whose negative and fractional
    // values a cast would destroy.
    if (Is16Bit(interpretation)) {
      pixel = pixel.cast(VIPS_FORMAT_USHORT);
    } else if (HeldAsUchar(interpretation)) {
      pixel = pixel.cast(VIPS_FORMAT_UCHAR);
    }
  }
  return pixel.getpoint(0, 0);
}

std::tuple<vips::VImage, std::vector<double>> ApplyAlpha(vips::VImage image, std::vector<double> colour,
                                                         bool premultiply) {
  if (colour.size() != 4) {
    throw std::runtime_error("Background colour must have four values: red, green, blue and alpha");
  }
  VipsInterpretation const interpretation = image.interpretation();
  double const multiplier = Is16Bit(interpretation) ? 256.0 : 1.0;
  int const bands = image.bands();

  std::vector<double> values;
  if (bands > 2) {
    values = {colour[0] * multiplier, colour[1] * multiplier, colour[2] * multiplier};
  } else {
    // BT.709 luminance: a grey image gets the grey of the same brightness.
    values = {(0.2126 * colour[0] + 0.7152 * colour[1] + 0.0722 * colour[2]) * multiplier};
  }

  bool const translucent = colour[3] < 255.0;
  bool const hasAlpha = image.has_alpha();
  if (translucent || hasAlpha) {
    // Images with extra bands beyond alpha fill each of them with the alpha.
    int const alphaBands = bands > 4 ? bands - 3 : 1;
    values.insert(values.end(), alphaBands, colour[3] * multiplier);
  }

  values = GetRgbaAsColourspace(values, interpretation, premultiply);

  if (translucent && !hasAlpha) {
    image = image.bandjoin_const({255.0 * multiplier});
  }
  return {image, values};
}

}  // namespace vorel
