/*
 * Recolours images by moving them into a space where the change is simple arithmetic and then back
 * out. Tint and Modulate work on lightness and chroma and leave alpha to KeepingAlpha, while
 * Recomb multiplies sRGB bands by a matrix. The interpretation to return to is taken from the
 * image before any conversion, because the intermediate images no longer carry it.
 */
#include "operations/colour.h"

#include <stdexcept>

#include "image/alpha.h"
#include "image/colour.h"

namespace vorel {

namespace {

// Makes a new option set on each call, because the libvips operation that receives one also frees
// it.
vips::VOption* FromSpace(VipsInterpretation space) {
  return vips::VImage::option()->set("source_space", space);
}

}  // namespace

vips::VImage Tint(vips::VImage image, std::vector<double> tint) {
  if (tint.size() < 3) {
    throw std::runtime_error("Tint colour must have red, green and blue values");
  }
  // A single pixel of the tint colour is sent through libvips to get its Lab values; getpoint
  // evaluates it at once.
  std::vector<double> const tintLab = (vips::VImage::black(1, 1) + tint)
                                        .colourspace(VIPS_INTERPRETATION_LAB, FromSpace(VIPS_INTERPRETATION_sRGB))
                                        .getpoint(0, 0);

  // A lookup table from grey level to tinted colour.
  vips::VImage lut = vips::VImage::identity(vips::VImage::option()->set("bands", 3))
                       .colourspace(VIPS_INTERPRETATION_LAB, FromSpace(VIPS_INTERPRETATION_sRGB));
  vips::VImage lightness = lut[0];
  // 1 at mid-lightness, falling to 0 at black and white.
  vips::VImage weight = 1.0 - 4.0 * (lightness / 100.0 - 0.5).pow(2.0);
  // The one-band weight times the Lab triple gives three bands, of which only a and b are kept;
  // lightness comes from the table itself. At lightness 25 the weight is 1 - 4 x 0.0625 = 0.75, so
  // the entry takes three quarters of the tint's a and b.
  vips::VImage chroma = (weight * tintLab).extract_band(1, vips::VImage::option()->set("n", 2));
  lut = lightness.bandjoin(chroma).colourspace(VIPS_INTERPRETATION_sRGB, FromSpace(VIPS_INTERPRETATION_LAB));

  // A grey image comes back in colour: converting the duotone back to grey
  // would undo the tint.
  VipsInterpretation entry = RestorableInterpretation(image);
  if (entry == VIPS_INTERPRETATION_B_W) {
    entry = VIPS_INTERPRETATION_sRGB;
  } else if (entry == VIPS_INTERPRETATION_GREY16) {
    entry = VIPS_INTERPRETATION_RGB16;
  }
  return KeepingAlpha(image, [&lut, entry](vips::VImage colour) {
    // The table has 256 entries, so the image is reduced to 8-bit grey to index it; one band
    // looked up in a three-band table comes out as three.
    return colour.colourspace(VIPS_INTERPRETATION_B_W).maplut(lut).colourspace(entry);
  });
}

vips::VImage Modulate(vips::VImage image, double brightness, double saturation, int hue, double lightness) {
  VipsInterpretation const entry = RestorableInterpretation(image);
  return KeepingAlpha(image, [=](vips::VImage colour) {
    // The factors and offsets are in band order L, C, h. With brightness 1.2 and lightness 5, an L
    // of 50 becomes 65.
    return colour.colourspace(VIPS_INTERPRETATION_LCH)
      .linear({brightness, saturation, 1.0}, {lightness, 0.0, static_cast<double>(hue)})
      .colourspace(entry);
  });
}

vips::VImage Recomb(vips::VImage image, const std::vector<double>& matrix) {
  if (matrix.size() != 9 && matrix.size() != 16) {
    throw std::runtime_error("Recombination matrix must have 9 or 16 values");
  }
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  // libvips copies the matrix from a mutable array.
  std::vector<double> values = matrix;
  vips::VImage m;
  // recomb needs as many matrix columns as the image has bands, so the band count is read after
  // the sRGB conversion, which turns grey into three bands.
  if (values.size() == 16) {
    m = vips::VImage::new_matrix(4, 4, values.data(), 16);
  } else if (image.bands() == 3) {
    m = vips::VImage::new_matrix(3, 3, values.data(), 9);
  } else {
    // The 3x3 matrix embedded in a 4x4 one that passes the fourth band through.
    m = vips::VImage::new_matrixv(4, 4,
      values[0], values[1], values[2], 0.0,
      values[3], values[4], values[5], 0.0,
      values[6], values[7], values[8], 0.0,
      0.0, 0.0, 0.0, 1.0);
  }
  return image.recomb(m);
}

vips::VImage EnsureColourspace(vips::VImage image, VipsInterpretation colourspace) {
  if (colourspace == VIPS_INTERPRETATION_LAST || colourspace == image.interpretation()) {
    return image;
  }
  return image.colourspace(colourspace, FromSpace(image.interpretation()));
}

}  // namespace vorel
