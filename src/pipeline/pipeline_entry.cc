// pipeline(options, callback): reads the whole options object into a
// PipelineJob on the JavaScript thread and queues its worker.

#include <memory>
#include <string>

#include "module/options.h"
#include "pipeline/pipeline_job.h"
#include "pipeline/pipeline.h"
#include "pipeline/worker.h"

namespace vorel {

namespace {

// Matches the text exactly, case included. Any name not listed falls through to CROP without an
// error, so a new Canvas value needs its own branch here or it will behave as a crop.
Canvas CanvasFromName(std::string const& name) {
  if (name == "embed") {
    return Canvas::EMBED;
  }
  if (name == "max") {
    return Canvas::MAX;
  }
  if (name == "min") {
    return Canvas::MIN;
  }
  if (name == "ignore_aspect") {
    return Canvas::IGNORE_ASPECT;
  }
  return Canvas::CROP;
}

// Builds one descriptor per element, in array order. The attribute must hold an array, so callers
// with an optional list test HasAttr first. If an element fails to read, the exception releases
// the descriptors already built.
std::vector<std::unique_ptr<InputDescriptor>> InputDescriptors(Napi::Object options, char const* attr) {
  std::vector<std::unique_ptr<InputDescriptor>> descriptors;
  Napi::Array array = OwnAttr(options, attr).As<Napi::Array>();
  for (unsigned int i = 0; i < array.Length(); i++) {
    descriptors.push_back(CreateInputDescriptor(OwnAttr(array, i).As<Napi::Object>()));
  }
  return descriptors;
}

// Appends the layers in array order. An empty array adds nothing, but the attribute itself is read
// without a HasAttr test, so it has to be there for jobs that composite nothing too.
void ReadComposite(Napi::Object options, PipelineJob& job) {
  Napi::Array layers = OwnAttr(options, "composite").As<Napi::Array>();
  for (unsigned int i = 0; i < layers.Length(); i++) {
    Napi::Object element = OwnAttr(layers, i).As<Napi::Object>();
    // The layer joins the job only once all its fields are read; until then this pointer owns it,
    // and a failed read frees it.
    auto layer = std::make_unique<CompositeLayer>();
    layer->input = CreateInputDescriptor(OwnAttr(element, "input").As<Napi::Object>());
    layer->blend = AttrAsEnum<VipsBlendMode>(element, "blend", VIPS_TYPE_BLEND_MODE);
    layer->gravity = AttrAsUint32(element, "gravity");
    layer->left = AttrAsInt32(element, "left");
    layer->top = AttrAsInt32(element, "top");
    // The offsets are read whatever this flag says. It travels with them because 0 is an ordinary
    // offset and cannot by itself show whether one was given.
    layer->hasOffset = AttrAsBool(element, "hasOffset");
    layer->tile = AttrAsBool(element, "tile");
    layer->premultiplied = AttrAsBool(element, "premultiplied");
    job.composite.push_back(std::move(layer));
  }
}

// The kernel must hold width x height values; a shorter array fails the read.
// The values are read one by one, never sized from width x height, which may
// be far more than the array holds.
void ReadConvKernel(Napi::Object options, PipelineJob& job) {
  Napi::Object kernel = OwnAttr(options, "convKernel").As<Napi::Object>();
  job.convKernelWidth = AttrAsUint32(kernel, "width");
  job.convKernelHeight = AttrAsUint32(kernel, "height");
  job.convKernelScale = AttrAsDouble(kernel, "scale");
  job.convKernelOffset = AttrAsDouble(kernel, "offset");
  // Widening one factor first makes the product 64-bit. In 32-bit unsigned arithmetic a 65536 x
  // 65536 kernel would come to 0, and the loop would accept it without reading a single value.
  int64_t const count = static_cast<int64_t>(job.convKernelWidth) * job.convKernelHeight;
  Napi::Array values = OwnAttr(kernel, "kernel").As<Napi::Array>();
  // Values keep their index order, so a 3x3 kernel takes elements 0 to 8; elements after those are
  // ignored.
  for (int64_t i = 0; i < count; i++) {
    job.convKernel.push_back(AttrAsDouble(values, static_cast<unsigned int>(i)));
  }
}

// Copies the object's properties into the job as text. It runs for every job, and an object with
// no properties adds nothing.
void ReadWithExif(Napi::Object options, PipelineJob& job) {
  Napi::Object exif = OwnAttr(options, "withExif").As<Napi::Object>();
  Napi::Array names = exif.GetPropertyNames();
  for (unsigned int i = 0; i < names.Length(); i++) {
    Napi::Value name = names.Get(i);
    // GetPropertyNames also lists enumerable names inherited through the prototype chain; this
    // test keeps those out of the EXIF data.
    if (exif.HasOwnProperty(name)) {
      std::string key = name.As<Napi::String>().Utf8Value();
      job.withExif.emplace(key, AttrAsStr(exif, key));
    }
  }
}

// Reads the settings of every output format, whichever one formatOut names. Call it after
// withMetadataDensity has been stored in the job, because the TIFF resolution below may be derived
// from it.
void ReadOutputOptions(Napi::Object o, PipelineJob& job) {
  job.jpegQuality = AttrAsUint32(o, "jpegQuality");
  job.jpegProgressive = AttrAsBool(o, "jpegProgressive");
  job.jpegChromaSubsampling = AttrAsStr(o, "jpegChromaSubsampling");
  job.jpegTrellisQuantisation = AttrAsBool(o, "jpegTrellisQuantisation");
  job.jpegQuantisationTable = AttrAsUint32(o, "jpegQuantisationTable");
  job.jpegOvershootDeringing = AttrAsBool(o, "jpegOvershootDeringing");
  job.jpegOptimiseScans = AttrAsBool(o, "jpegOptimiseScans");
  job.jpegOptimiseCoding = AttrAsBool(o, "jpegOptimiseCoding");
  job.pngProgressive = AttrAsBool(o, "pngProgressive");
  job.pngCompressionLevel = AttrAsUint32(o, "pngCompressionLevel");
  job.pngAdaptiveFiltering = AttrAsBool(o, "pngAdaptiveFiltering");
  job.pngPalette = AttrAsBool(o, "pngPalette");
  job.pngQuality = AttrAsUint32(o, "pngQuality");
  job.pngEffort = AttrAsUint32(o, "pngEffort");
  job.pngBitdepth = AttrAsUint32(o, "pngBitdepth");
  job.pngDither = AttrAsDouble(o, "pngDither");
  job.jp2Quality = AttrAsUint32(o, "jp2Quality");
  job.jp2Lossless = AttrAsBool(o, "jp2Lossless");
  job.jp2TileHeight = AttrAsUint32(o, "jp2TileHeight");
  job.jp2TileWidth = AttrAsUint32(o, "jp2TileWidth");
  job.jp2ChromaSubsampling = AttrAsStr(o, "jp2ChromaSubsampling");
  job.webpQuality = AttrAsUint32(o, "webpQuality");
  job.webpAlphaQuality = AttrAsUint32(o, "webpAlphaQuality");
  job.webpLossless = AttrAsBool(o, "webpLossless");
  job.webpNearLossless = AttrAsBool(o, "webpNearLossless");
  job.webpSmartSubsample = AttrAsBool(o, "webpSmartSubsample");
  job.webpSmartDeblock = AttrAsBool(o, "webpSmartDeblock");
  // For enum options the template argument and the GType must describe the same libvips enum: the
  // nickname is looked up in the GType and the number found is returned as the template type.
  job.webpPreset = AttrAsEnum<VipsForeignWebpPreset>(o, "webpPreset", VIPS_TYPE_FOREIGN_WEBP_PRESET);
  job.webpEffort = AttrAsUint32(o, "webpEffort");
  job.webpMinSize = AttrAsBool(o, "webpMinSize");
  job.webpMixed = AttrAsBool(o, "webpMixed");
  job.webpExact = AttrAsBool(o, "webpExact");
  job.gifBitdepth = AttrAsUint32(o, "gifBitdepth");
  job.gifEffort = AttrAsUint32(o, "gifEffort");
  job.gifDither = AttrAsDouble(o, "gifDither");
  job.gifInterFrameMaxError = AttrAsDouble(o, "gifInterFrameMaxError");
  job.gifInterPaletteMaxError = AttrAsDouble(o, "gifInterPaletteMaxError");
  job.gifKeepDuplicateFrames = AttrAsBool(o, "gifKeepDuplicateFrames");
  job.gifReuse = AttrAsBool(o, "gifReuse");
  job.gifProgressive = AttrAsBool(o, "gifProgressive");
  job.tiffQuality = AttrAsUint32(o, "tiffQuality");
  job.tiffBigtiff = AttrAsBool(o, "tiffBigtiff");
  job.tiffPyramid = AttrAsBool(o, "tiffPyramid");
  job.tiffMiniswhite = AttrAsBool(o, "tiffMiniswhite");
  job.tiffBitdepth = AttrAsUint32(o, "tiffBitdepth");
  job.tiffTile = AttrAsBool(o, "tiffTile");
  job.tiffTileWidth = AttrAsUint32(o, "tiffTileWidth");
  job.tiffTileHeight = AttrAsUint32(o, "tiffTileHeight");
  job.tiffXres = AttrAsDouble(o, "tiffXres");
  job.tiffYres = AttrAsDouble(o, "tiffYres");
  // An unset TIFF resolution takes the requested density (dpi to pixels per mm).
  if (job.tiffXres == 1.0 && job.tiffYres == 1.0 && job.withMetadataDensity > 0) {
    // An inch is 25.4 mm, so 300 dpi becomes about 11.81 pixels per mm on both axes. A resolution
    // of 1.0 counts as unset even if it was asked for, and a different value on either axis keeps
    // both as given.
    job.tiffXres = job.tiffYres = job.withMetadataDensity / 25.4;
  }
  job.tiffCompression =
    AttrAsEnum<VipsForeignTiffCompression>(o, "tiffCompression", VIPS_TYPE_FOREIGN_TIFF_COMPRESSION);
  job.tiffPredictor = AttrAsEnum<VipsForeignTiffPredictor>(o, "tiffPredictor", VIPS_TYPE_FOREIGN_TIFF_PREDICTOR);
  job.tiffResolutionUnit =
    AttrAsEnum<VipsForeignTiffResunit>(o, "tiffResolutionUnit", VIPS_TYPE_FOREIGN_TIFF_RESUNIT);
  job.heifQuality = AttrAsUint32(o, "heifQuality");
  job.heifLossless = AttrAsBool(o, "heifLossless");
  job.heifCompression =
    AttrAsEnum<VipsForeignHeifCompression>(o, "heifCompression", VIPS_TYPE_FOREIGN_HEIF_COMPRESSION);
  job.heifEffort = AttrAsUint32(o, "heifEffort");
  job.heifChromaSubsampling = AttrAsStr(o, "heifChromaSubsampling");
  job.heifBitdepth = AttrAsUint32(o, "heifBitdepth");
  job.heifTune = AttrAsStr(o, "heifTune");
  job.heifEncoder = AttrAsStr(o, "heifEncoder");
  job.jxlDistance = AttrAsDouble(o, "jxlDistance");
  job.jxlDecodingTier = AttrAsUint32(o, "jxlDecodingTier");
  job.jxlBitdepth = AttrAsUint32(o, "jxlBitdepth");
  job.jxlEffort = AttrAsUint32(o, "jxlEffort");
  job.jxlLossless = AttrAsBool(o, "jxlLossless");
  job.jxlProgressive = AttrAsBool(o, "jxlProgressive");
  job.rawDepth = AttrAsEnum<VipsBandFormat>(o, "rawDepth", VIPS_TYPE_BAND_FORMAT);
}

// Collects the settings of the tiled-pyramid saver for every job, whatever its output format.
// Nothing here depends on the other options, so its place among the reads is free.
void ReadTileOptions(Napi::Object o, PipelineJob& job) {
  job.tileSize = AttrAsUint32(o, "tileSize");
  job.tileOverlap = AttrAsUint32(o, "tileOverlap");
  job.tileAngle = AttrAsInt32(o, "tileAngle");
  job.tileBackground = AttrAsVectorOfDouble(o, "tileBackground");
  // Signed, because libvips's tile saver takes -1 to mean that no blank tiles are skipped.
  job.tileSkipBlanks = AttrAsInt32(o, "tileSkipBlanks");
  job.tileContainer = AttrAsEnum<VipsForeignDzContainer>(o, "tileContainer", VIPS_TYPE_FOREIGN_DZ_CONTAINER);
  job.tileLayout = AttrAsEnum<VipsForeignDzLayout>(o, "tileLayout", VIPS_TYPE_FOREIGN_DZ_LAYOUT);
  job.tileFormat = AttrAsStr(o, "tileFormat");
  job.tileDepth = AttrAsEnum<VipsForeignDzDepth>(o, "tileDepth", VIPS_TYPE_FOREIGN_DZ_DEPTH);
  job.tileCentre = AttrAsBool(o, "tileCentre");
  job.tileId = AttrAsStr(o, "tileId");
  job.tileBasename = AttrAsStr(o, "tileBasename");
}

}  // namespace

}  // namespace vorel

namespace vorel {

// Napi values may only be touched on the JavaScript thread, so every option the worker will need
// has to be read here, before the job is queued. Most reads are independent of each other; the
// exceptions are noted where they occur. When a read throws, the unique_ptr frees the partly
// filled job.
std::unique_ptr<PipelineJob> ReadPipelineJob(Napi::Object o) {
  auto job = std::make_unique<PipelineJob>();
  PipelineJob& j = *job;

  // The main input is the one descriptor every job must have, so it is read without a HasAttr
  // test.
  j.input = CreateInputDescriptor(OwnAttr(o, "input").As<Napi::Object>());
  // An absent list leaves the job's vector as PipelineJob set it up, and so does an absent
  // joinChannelIn below.
  if (HasAttr(o, "join")) {
    j.join = InputDescriptors(o, "join");
  }
  j.topOffsetPre = AttrAsInt32(o, "topOffsetPre");
  j.leftOffsetPre = AttrAsInt32(o, "leftOffsetPre");
  j.widthPre = AttrAsInt32(o, "widthPre");
  j.heightPre = AttrAsInt32(o, "heightPre");
  j.topOffsetPost = AttrAsInt32(o, "topOffsetPost");
  j.leftOffsetPost = AttrAsInt32(o, "leftOffsetPost");
  j.widthPost = AttrAsInt32(o, "widthPost");
  j.heightPost = AttrAsInt32(o, "heightPost");
  j.width = AttrAsInt32(o, "width");
  j.height = AttrAsInt32(o, "height");
  // The name is turned into the enum once, here, so later steps compare enum values and not text.
  j.canvas = CanvasFromName(AttrAsStr(o, "canvas"));
  ReadComposite(o, j);
  j.withoutEnlargement = AttrAsBool(o, "withoutEnlargement");
  j.withoutReduction = AttrAsBool(o, "withoutReduction");
  j.position = AttrAsInt32(o, "position");
  j.resizeBackground = AttrAsVectorOfDouble(o, "resizeBackground");
  j.kernel = AttrAsEnum<VipsKernel>(o, "kernel", VIPS_TYPE_KERNEL);
  j.fastShrinkOnLoad = AttrAsBool(o, "fastShrinkOnLoad");
  if (HasAttr(o, "joinChannelIn")) {
    j.joinChannelIn = InputDescriptors(o, "joinChannelIn");
  }
  j.flatten = AttrAsBool(o, "flatten");
  j.flattenBackground = AttrAsVectorOfDouble(o, "flattenBackground");
  j.unflatten = AttrAsBool(o, "unflatten");
  j.negate = AttrAsBool(o, "negate");
  j.negateAlpha = AttrAsBool(o, "negateAlpha");
  j.blurSigma = AttrAsDouble(o, "blurSigma");
  j.precision = AttrAsEnum<VipsPrecision>(o, "precision", VIPS_TYPE_PRECISION);
  j.minAmpl = AttrAsDouble(o, "minAmpl");
  j.brightness = AttrAsDouble(o, "brightness");
  j.saturation = AttrAsDouble(o, "saturation");
  j.hue = AttrAsInt32(o, "hue");
  j.lightness = AttrAsDouble(o, "lightness");
  j.medianSize = AttrAsUint32(o, "medianSize");
  j.sharpenSigma = AttrAsDouble(o, "sharpenSigma");
  j.sharpenM1 = AttrAsDouble(o, "sharpenM1");
  j.sharpenM2 = AttrAsDouble(o, "sharpenM2");
  j.sharpenX1 = AttrAsDouble(o, "sharpenX1");
  j.sharpenY2 = AttrAsDouble(o, "sharpenY2");
  j.sharpenY3 = AttrAsDouble(o, "sharpenY3");
  j.threshold = AttrAsInt32(o, "threshold");
  j.thresholdGrayscale = AttrAsBool(o, "thresholdGrayscale");
  j.trimBackground = AttrAsVectorOfDouble(o, "trimBackground");
  j.trimThreshold = AttrAsDouble(o, "trimThreshold");
  j.trimLineArt = AttrAsBool(o, "trimLineArt");
  j.trimMargin = AttrAsUint32(o, "trimMargin");
  j.gamma = AttrAsDouble(o, "gamma");
  j.gammaOut = AttrAsDouble(o, "gammaOut");
  j.linearA = AttrAsVectorOfDouble(o, "linearA");
  j.linearB = AttrAsVectorOfDouble(o, "linearB");
  j.dilateWidth = AttrAsUint32(o, "dilateWidth");
  j.erodeWidth = AttrAsUint32(o, "erodeWidth");
  j.greyscale = AttrAsBool(o, "greyscale");
  j.normalise = AttrAsBool(o, "normalise");
  j.normaliseLower = AttrAsUint32(o, "normaliseLower");
  j.normaliseUpper = AttrAsUint32(o, "normaliseUpper");
  j.tint = AttrAsVectorOfDouble(o, "tint");
  j.claheWidth = AttrAsUint32(o, "claheWidth");
  j.claheHeight = AttrAsUint32(o, "claheHeight");
  j.claheMaxSlope = AttrAsUint32(o, "claheMaxSlope");
  j.angle = AttrAsInt32(o, "angle");
  j.rotationAngle = AttrAsDouble(o, "rotationAngle");
  j.rotationBackground = AttrAsVectorOfDouble(o, "rotationBackground");
  j.rotateBefore = AttrAsBool(o, "rotateBefore");
  j.orientBefore = AttrAsBool(o, "orientBefore");
  j.flip = AttrAsBool(o, "flip");
  j.flop = AttrAsBool(o, "flop");
  j.extendTop = AttrAsInt32(o, "extendTop");
  j.extendBottom = AttrAsInt32(o, "extendBottom");
  j.extendLeft = AttrAsInt32(o, "extendLeft");
  j.extendRight = AttrAsInt32(o, "extendRight");
  j.extendBackground = AttrAsVectorOfDouble(o, "extendBackground");
  j.extendWith = AttrAsEnum<VipsExtend>(o, "extendWith", VIPS_TYPE_EXTEND);
  j.extractChannel = AttrAsInt32(o, "extractChannel");
  j.affineMatrix = AttrAsVectorOfDouble(o, "affineMatrix");
  j.affineBackground = AttrAsVectorOfDouble(o, "affineBackground");
  // These follow libvips's affine operation: idx and idy displace the input coordinates, odx and
  // ody the output coordinates.
  j.affineIdx = AttrAsDouble(o, "affineIdx");
  j.affineIdy = AttrAsDouble(o, "affineIdy");
  j.affineOdx = AttrAsDouble(o, "affineOdx");
  j.affineOdy = AttrAsDouble(o, "affineOdy");
  j.affineInterpolator = AttrAsStr(o, "affineInterpolator");
  j.removeAlpha = AttrAsBool(o, "removeAlpha");
  j.ensureAlpha = AttrAsDouble(o, "ensureAlpha");
  // The operator means something only together with a second image, so both are read under one
  // test, and booleanOp keeps its initial value when there is no such image.
  if (HasAttr(o, "boolean")) {
    j.boolean = CreateInputDescriptor(OwnAttr(o, "boolean").As<Napi::Object>());
    j.booleanOp = AttrAsEnum<VipsOperationBoolean>(o, "booleanOp", VIPS_TYPE_OPERATION_BOOLEAN);
  }
  // Separate from booleanOp: this operator combines the bands of the one image, so it needs no
  // second input and has a test of its own.
  if (HasAttr(o, "bandBoolOp")) {
    j.bandBoolOp = AttrAsEnum<VipsOperationBoolean>(o, "bandBoolOp", VIPS_TYPE_OPERATION_BOOLEAN);
  }
  // ReadConvKernel expects the object to exist and reads its fields at once, so the test has to
  // come first.
  if (HasAttr(o, "convKernel")) {
    ReadConvKernel(o, j);
  }
  if (HasAttr(o, "recombMatrix")) {
    j.recombMatrix = AttrAsVectorOfDouble(o, "recombMatrix");
  }
  // An unknown nickname means no pipeline colourspace, or sRGB output.
  j.colourspacePipeline = AttrAsEnum<VipsInterpretation>(o, "colourspacePipeline", VIPS_TYPE_INTERPRETATION);
  // The lookup reports an unknown nickname as -1, which is no usable interpretation. LAST, the end
  // marker of the libvips enum, stands for "none requested" instead.
  if (j.colourspacePipeline == -1) {
    j.colourspacePipeline = VIPS_INTERPRETATION_LAST;
  }
  // LABQ is Lab packed into four bands for storage, which no band operation
  // can take apart (libvips overruns its buffers trying): work in Lab itself.
  if (j.colourspacePipeline == VIPS_INTERPRETATION_LABQ) {
    // Only the working space is replaced. The output colourspace read next gets no such
    // substitution, so LABQ can still be requested there.
    j.colourspacePipeline = VIPS_INTERPRETATION_LAB;
  }
  j.colourspace = AttrAsEnum<VipsInterpretation>(o, "colourspace", VIPS_TYPE_INTERPRETATION);
  // Here the fallback is a real space, not a marker, because the output always needs one to be
  // converted to.
  if (j.colourspace == -1) {
    j.colourspace = VIPS_INTERPRETATION_sRGB;
  }
  j.renderingIntent = AttrAsEnum<VipsIntent>(o, "renderingIntent", VIPS_TYPE_INTENT);
  j.formatOut = AttrAsStr(o, "formatOut");
  j.fileOut = AttrAsStr(o, "fileOut");
  j.typedArrayOut = AttrAsBool(o, "typedArrayOut");
  j.keepMetadata = AttrAsUint32(o, "keepMetadata");
  j.withMetadataOrientation = AttrAsUint32(o, "withMetadataOrientation");
  // Has to be stored before ReadOutputOptions runs, which turns it into the TIFF resolution when
  // none was set. Read later, the density would still hold its initial value there.
  j.withMetadataDensity = AttrAsDouble(o, "withMetadataDensity");
  j.withIccProfile = AttrAsStr(o, "withIccProfile");
  ReadWithExif(o, j);
  j.withExifMerge = AttrAsBool(o, "withExifMerge");
  j.withXmp = AttrAsStr(o, "withXmp");
  j.keepGainMap = AttrAsBool(o, "keepGainMap");
  j.withGainMap = AttrAsBool(o, "withGainMap");
  j.timeoutSeconds = AttrAsUint32(o, "timeoutSeconds");
  ReadAbortFlag(o, j);
  // Read as 64 bits because pixel counts outgrow 32: 100000 x 50000 is 5000000000, above the
  // 4294967295 a uint32 can hold. The output checks take 0 as no limit.
  j.limitOutputPixels = AttrAsInt64(o, "limitOutputPixels");
  j.loop = AttrAsUint32(o, "loop");
  j.delay = AttrAsInt32Vector(o, "delay");
  // Kept after the metadata options because of the density it uses.
  ReadOutputOptions(o, j);
  ReadTileOptions(o, j);
  j.memory.Read(o);
  return job;
}

}  // namespace vorel

// Reads the job, wraps it in a worker and queues or holds that worker, all on the JavaScript
// thread. The image work happens later, so the return value carries no result.
Napi::Value pipeline(const Napi::CallbackInfo& info) {
  using namespace vorel;
  Napi::Object o = info[0].As<Napi::Object>();
  // A bad option throws at this point, before a worker exists: nothing is counted as queued, and
  // neither the listener nor the callback is called.
  std::unique_ptr<PipelineJob> job = ReadPipelineJob(o);

  Napi::Function debuglog = AttrAsFunction(o, "debuglog");
  Napi::Function queueListener = AttrAsFunction(o, "queueListener");
  Napi::Function callback = AsFunction(info[1]);
  // The worker takes over the job, so `job` is empty from here on. This function never deletes the
  // worker and does not touch it again after Hold or Start.
  auto* worker = new PipelineWorker(callback, std::move(job), debuglog, queueListener);
  // HasAttr comes first so that "held" may be left out, which means an ordinary start. Both calls
  // return the queue length that the listener is given next.
  int32_t const queued = HasAttr(o, "held") && AttrAsBool(o, "held") ? worker->Hold(o) : worker->Start(o);
  // The listener runs before pipeline() returns, with the caller's `this` as its receiver, and
  // after the job has been counted, so the number includes it.
  queueListener.MakeCallback(info.This(), {Napi::Number::New(info.Env(), queued)});
  return info.Env().Undefined();
}
