#ifndef VOREL_IMAGE_METADATA_FIELDS_H
#define VOREL_IMAGE_METADATA_FIELDS_H

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include <vips/vips8>

// Readers and editors of image metadata fields. Editors work on a private
// copy() of the image (a new header sharing the pixels) and leave the image
// they are given unchanged, except where noted. Densities are in dots per
// inch; the image header holds pixels per millimetre.
namespace vorel {

// Whether the image carries an ICC profile blob.
bool HasProfile(vips::VImage image);
// A g_malloc copy of the ICC profile owned by the caller, or (null, 0).
std::pair<char*, size_t> GetProfile(vips::VImage image);
// Attaches a g_malloc'd profile, passing its ownership to the image; a null
// profile returns the image itself, uncopied.
vips::VImage SetProfile(vips::VImage image, std::pair<char*, size_t> icc);

// Removes all EXIF from `image` itself, not a copy (the caller passes an
// image nobody else holds): every parsed tag ("exif-ifd*"), the original
// block and its thumbnail.
vips::VImage RemoveExif(vips::VImage image);

// The "orientation" field, or 0 when absent.
int ExifOrientation(vips::VImage image);
// The rotation, then horizontal mirror, that an EXIF orientation asks for.
std::tuple<VipsAngle, bool> OrientationTransform(int orientation);
vips::VImage SetExifOrientation(vips::VImage image, int orientation);
vips::VImage RemoveExifOrientation(vips::VImage image);

// Sets page layout, per-page delays and loop count of an animation. A single
// delay is repeated for every page; a loop of -1 keeps the image's own.
vips::VImage SetAnimationProperties(vips::VImage image, int nPages, int pageHeight, std::vector<int> delay,
                                    int loop);
vips::VImage RemoveAnimationProperties(vips::VImage image);
vips::VImage RemoveGifPalette(vips::VImage image);

// libvips's default resolution of 1 pixel per mm counts as no density.
bool HasDensity(vips::VImage image);
int GetDensity(vips::VImage image);
vips::VImage SetDensity(vips::VImage image, double density);

// Height of one page; the full height for a single-page image.
int GetPageHeight(vips::VImage image);

// Converts an image whose colours are signalled only by CICP code points to
// its ordinary colour space. Returns the image unchanged when it needs no
// conversion or the conversion is unavailable.
vips::VImage CicpToSrgb(vips::VImage image);
// CicpToSrgb, then drops the CICP and gain-map fields.
vips::VImage RemoveHdrSignalling(vips::VImage image);

}  // namespace vorel

#endif
