/*
 * Carries one image request through the pipeline as a single record that holds both the options
 * and the results. Stages read their settings from it and write back into it: fitting and
 * extending the image overwrite the requested width and height, a strategy crop fills in the crop
 * and attention fields, and the WebP encoder leaves its bytes in the output buffer. What a field
 * means can therefore depend on how far the run has come. Nothing here locks or validates, so
 * defaults have to be usable as they stand.
 */
#ifndef VOREL_PIPELINE_PIPELINE_JOB_H
#define VOREL_PIPELINE_PIPELINE_JOB_H

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vips/vips8>

#include "image/geometry.h"
#include "input/descriptor.h"
#include "module/job.h"

namespace vorel {

// One overlay of the composite step.
struct CompositeLayer {
  std::unique_ptr<InputDescriptor> input;
  VipsBlendMode blend = VIPS_BLEND_MODE_OVER;
  int gravity = 0;
  int left = 0;
  int top = 0;
  bool hasOffset = false;
  bool tile = false;
  bool premultiplied = false;
};

// Everything a pipeline call asked for, and what it produced. Filled on the
// JavaScript thread, then owned by one worker-pool thread while it runs.
// Option fields keep the name of the JavaScript attribute they come from and
// start from its default in lib/options.js; result fields bear the name of
// the result property they fill.
struct PipelineJob : JobRecord {
  std::vector<std::unique_ptr<InputDescriptor>> join;
  std::string formatOut = "input";
  std::string fileOut;
  // Released with g_free, so the buffer has to come from GLib's allocator. EncodeWebpDirectly
  // copies its std::vector into a g_malloc block for this reason.
  std::unique_ptr<char, void (*)(void*)> outputData{nullptr, g_free};
  // Set together with outputData; the bytes carry no terminator to find their end by.
  size_t outputLength = 0;
  int pageHeight = 0;
  int pages = 0;
  bool typedArrayOut = false;
  bool hasAlpha = false;
  // A non-empty list makes Resize convert the colourspace before resizing and add an alpha channel
  // to an image that has none.
  std::vector<std::unique_ptr<CompositeLayer>> composite;
  // Bands are appended in the order of this list, so reordering it changes the channel order of
  // the output.
  std::vector<std::unique_ptr<InputDescriptor>> joinChannelIn;
  int topOffsetPre = -1;
  int leftOffsetPre = -1;
  int widthPre = -1;
  int heightPre = -1;
  // Resize tests this field alone against -1 to decide on the later extract, so the other three
  // must be set whenever it is.
  int topOffsetPost = -1;
  int leftOffsetPost = -1;
  int widthPost = -1;
  int heightPost = -1;
  // Zero or less means not requested. FitBox then puts in the size of the resized image, and
  // Extend later replaces both sides with the size including margins; for several pages the height
  // is that of one page.
  int width = -1;
  int height = -1;
  int channels = 0;
  VipsKernel kernel = VIPS_KERNEL_LANCZOS3;
  // FitBox pads for EMBED and cuts for CROP; with another value it leaves the image at the size
  // the resize gave it.
  Canvas canvas = Canvas::CROP;
  // When cropping, values up to 8 go to CalculateCrop as a fixed position. Larger ones select a
  // content-based crop: 16 looks for entropy, the rest for attention.
  int position = 0;
  std::vector<double> resizeBackground{0.0, 0.0, 0.0, 255.0};
  // Tells a real offset of 0, 0 from one that was not set.
  bool cropOffsetValid = false;
  int cropOffsetLeft = 0;
  int cropOffsetTop = 0;
  // Raised by FitBox for the entropy strategy as well as for attention.
  bool attentionValid = false;
  int attentionX = 0;
  int attentionY = 0;
  bool premultiplied = false;
  bool tileCentre = false;
  bool fastShrinkOnLoad = false;
  std::vector<double> tint{-1.0, 0.0, 0.0, 0.0};
  bool flatten = false;
  std::vector<double> flattenBackground{0.0, 0.0, 0.0};
  bool unflatten = false;
  bool negate = false;
  bool negateAlpha = true;
  // A value other than 0.0 makes Resize premultiply the alpha channel, even when the size does not
  // change; sharpenSigma and a non-empty convKernel do the same.
  double blurSigma = 0.0;
  VipsPrecision precision = VIPS_PRECISION_INTEGER;
  double minAmpl = 0.2;
  double brightness = 1.0;
  double saturation = 1.0;
  int hue = 0;
  double lightness = 0.0;
  int medianSize = 0;
  double sharpenSigma = 0.0;
  double sharpenM1 = 1.0;
  double sharpenM2 = 2.0;
  double sharpenX1 = 2.0;
  double sharpenY2 = 10.0;
  double sharpenY3 = 20.0;
  int threshold = 0;
  bool thresholdGrayscale = true;
  std::vector<double> trimBackground;
  double trimThreshold = -1.0;
  bool trimLineArt = false;
  int trimOffsetLeft = 0;
  int trimOffsetTop = 0;
  int trimMargin = 0;
  std::vector<double> linearA;
  std::vector<double> linearB;
  int dilateWidth = 0;
  int erodeWidth = 0;
  // Resize applies it from 1.0 to 3.0 inclusive, so the default of 0.0 leaves it off.
  double gamma = 0.0;
  double gammaOut = 0.0;
  bool greyscale = false;
  bool normalise = false;
  int normaliseLower = 1;
  int normaliseUpper = 99;
  int claheWidth = 0;
  int claheHeight = 0;
  int claheMaxSlope = 3;
  int angle = 0;
  double rotationAngle = 0.0;
  std::vector<double> rotationBackground{0.0, 0.0, 0.0, 255.0};
  // When set, Resize skips rotationAngle.
  bool rotateBefore = false;
  bool orientBefore = false;
  bool flip = false;
  bool flop = false;
  // One margin above zero is enough for Extend to run; it then uses all four.
  int extendTop = 0;
  int extendBottom = 0;
  int extendLeft = 0;
  int extendRight = 0;
  std::vector<double> extendBackground{0.0, 0.0, 0.0, 255.0};
  // Only with the BACKGROUND mode does Extend use extendBackground.
  VipsExtend extendWith = VIPS_EXTEND_BACKGROUND;
  bool withoutEnlargement = false;
  bool withoutReduction = false;
  std::vector<double> affineMatrix;  // empty: no affine transform
  std::vector<double> affineBackground{0.0, 0.0, 0.0, 255.0};
  double affineIdx = 0.0;
  double affineIdy = 0.0;
  double affineOdx = 0.0;
  double affineOdy = 0.0;
  std::string affineInterpolator = "bicubic";
  // Output formats
  int jpegQuality = 80;
  bool jpegProgressive = false;
  // The saver options compare this with exactly "4:4:4"; another string turns subsampling on.
  std::string jpegChromaSubsampling = "4:2:0";
  bool jpegTrellisQuantisation = false;
  int jpegQuantisationTable = 0;
  bool jpegOvershootDeringing = false;
  bool jpegOptimiseScans = false;
  bool jpegOptimiseCoding = true;
  bool pngProgressive = false;
  int pngCompressionLevel = 6;
  bool pngAdaptiveFiltering = false;
  bool pngPalette = false;
  int pngQuality = 100;
  int pngEffort = 7;
  // Replaced by 16 in PngOptions when the image is in a 16-bit interpretation.
  int pngBitdepth = 8;
  double pngDither = 1.0;
  int jp2Quality = 80;
  bool jp2Lossless = false;
  int jp2TileHeight = 512;
  int jp2TileWidth = 512;
  std::string jp2ChromaSubsampling = "4:4:4";
  int webpQuality = 80;
  int webpAlphaQuality = 100;
  bool webpNearLossless = false;
  // Any one of lossless, near-lossless, minimum size and mixed makes EncodeWebpDirectly decline
  // the image and return false.
  bool webpLossless = false;
  bool webpSmartSubsample = false;
  bool webpSmartDeblock = false;
  VipsForeignWebpPreset webpPreset = VIPS_FOREIGN_WEBP_PRESET_DEFAULT;
  int webpEffort = 4;
  bool webpMinSize = false;
  bool webpMixed = false;
  bool webpExact = false;
  int gifBitdepth = 8;
  int gifEffort = 7;
  double gifDither = 1.0;
  double gifInterFrameMaxError = 0.0;
  double gifInterPaletteMaxError = 3.0;
  bool gifKeepDuplicateFrames = false;
  bool gifReuse = true;
  bool gifProgressive = false;
  int tiffQuality = 80;
  VipsForeignTiffCompression tiffCompression = VIPS_FOREIGN_TIFF_COMPRESSION_JPEG;
  bool tiffBigtiff = false;
  VipsForeignTiffPredictor tiffPredictor = VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL;
  bool tiffPyramid = false;
  int tiffBitdepth = 0;
  bool tiffMiniswhite = false;
  bool tiffTile = false;
  int tiffTileHeight = 256;
  int tiffTileWidth = 256;
  double tiffXres = 1.0;
  double tiffYres = 1.0;
  VipsForeignTiffResunit tiffResolutionUnit = VIPS_FOREIGN_TIFF_RESUNIT_INCH;
  int heifQuality = 50;
  VipsForeignHeifCompression heifCompression = VIPS_FOREIGN_HEIF_COMPRESSION_AV1;
  int heifEffort = 4;
  std::string heifChromaSubsampling = "4:4:4";
  bool heifLossless = false;
  int heifBitdepth = 8;
  std::string heifTune = "auto";
  std::string heifEncoder;
  double jxlDistance = 1.0;
  int jxlDecodingTier = 0;
  int jxlBitdepth = 8;
  int jxlEffort = 7;
  bool jxlLossless = false;
  bool jxlProgressive = false;
  VipsBandFormat rawDepth = VIPS_FORMAT_UCHAR;
  // Metadata
  int keepMetadata = 0;  // libvips "keep" flags: 1 EXIF, 2 XMP, 8 ICC
  int withMetadataOrientation = -1;
  double withMetadataDensity = 0.0;
  std::string withIccProfile;
  std::unordered_map<std::string, std::string> withExif;
  bool withExifMerge = true;
  std::string withXmp;
  bool withGainMap = false;
  bool keepGainMap = false;
  int timeoutSeconds = 0;
  // 16383 * 16383 = 268402689, which still fits the int arithmetic of the literals. Resize counts
  // the pixels of all pages together against it.
  uint64_t limitOutputPixels = 0x3FFF * 0x3FFF;  // 0: no limit
  // Effects
  std::vector<double> convKernel;
  int convKernelWidth = 0;
  int convKernelHeight = 0;
  double convKernelScale = 0.0;
  double convKernelOffset = 0.0;
  std::unique_ptr<InputDescriptor> boolean;
  // The LAST member marks the end of a libvips enumeration and names no operation, so the default
  // cannot be confused with a requested one.
  VipsOperationBoolean booleanOp = VIPS_OPERATION_BOOLEAN_LAST;
  VipsOperationBoolean bandBoolOp = VIPS_OPERATION_BOOLEAN_LAST;
  int extractChannel = -1;
  bool removeAlpha = false;
  double ensureAlpha = -1.0;
  // JoinChannels brings each extra input to this space, then labels the joined image with
  // colourspace.
  VipsInterpretation colourspacePipeline = VIPS_INTERPRETATION_LAST;
  VipsInterpretation colourspace = VIPS_INTERPRETATION_sRGB;
  VipsIntent renderingIntent = VIPS_INTENT_PERCEPTUAL;
  std::vector<int> delay;
  int loop = -1;
  // Tiled pyramids
  int tileSize = 256;
  int tileOverlap = 0;
  VipsForeignDzContainer tileContainer = VIPS_FOREIGN_DZ_CONTAINER_FS;
  VipsForeignDzLayout tileLayout = VIPS_FOREIGN_DZ_LAYOUT_DZ;
  std::string tileFormat;
  int tileAngle = 0;
  std::vector<double> tileBackground{255.0, 255.0, 255.0, 255.0};
  int tileSkipBlanks = -1;
  VipsForeignDzDepth tileDepth = VIPS_FOREIGN_DZ_DEPTH_LAST;
  std::string tileId;
  std::string tileBasename;
  std::vector<double> recombMatrix;
};

}  // namespace vorel

#endif
