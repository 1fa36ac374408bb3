/*
 * Turns the attributes of one JavaScript input object into an InputDescriptor, which OpenInput
 * later reads to pick a source and load it. Most attributes are optional: when one is absent, the
 * field keeps the default its struct gives it. A few are read without a check and have to be
 * present. Some groups hang on one key attribute, so that the others in the group are looked at
 * only when that one is there. Buffer bytes are copied here, on the JavaScript thread, and the
 * descriptor owns the copy.
 */
#include "input/descriptor.h"

#include <tuple>
#include <utility>

#include "input/bytes.h"
#include "module/job.h"
#include "module/options.h"

namespace vorel {

namespace {

// A copy of the bytes of any typed array (a Buffer is one).
VipsBlob* CopyTypedArrayBytes(Napi::Value value) {
  napi_typedarray_type type;
  // Counted in elements, not bytes, so it can't size the copy: a Uint16Array of 10 elements gives
  // 10 here but a ByteLength of 20. The data pointer already includes the view's byte offset.
  size_t length;
  void* data;
  napi_status status = napi_get_typedarray_info(value.Env(), value, &type, &length, &data, nullptr, nullptr);
  if (status != napi_ok) {
    // Built from the environment's last Node-API error, so the caller sees why the lookup failed.
    throw Napi::Error::New(value.Env());
  }
  return CopyBytes(data, value.As<Napi::TypedArray>().ByteLength());
}

}  // namespace

// The descriptor is held by a unique_ptr from the start, so a conversion that throws halfway also
// releases the copied bytes.
std::unique_ptr<InputDescriptor> CreateInputDescriptor(Napi::Object input) {
  auto descriptor = std::make_unique<InputDescriptor>();
  InputDescriptor& d = *descriptor;

  // Source: a file wins over a buffer; the buffer's bytes are not copied.
  if (HasAttr(input, "file")) {
    d.file = AttrAsStr(input, "file");
  } else if (HasAttr(input, "buffer")) {
    Napi::Value typedArray = OwnAttr(input, "buffer");
    // The descriptor takes over the blob's reference and its deleter drops it; `buffer` is valid
    // only while a reference to that blob remains.
    d.bytes.reset(CopyTypedArrayBytes(typedArray));
    d.buffer = static_cast<char*>(VIPS_AREA(d.bytes.get())->data);
    d.bufferLength = typedArray.As<Napi::TypedArray>().ByteLength();
    // OpenInput tests this flag before any other source, so it stays false when a file was given.
    d.isBuffer = true;
  }
  d.failOn = AttrAsEnum<VipsFailOn>(input, "failOn", VIPS_TYPE_FAIL_ON);
  if (HasAttr(input, "density")) {
    d.density = AttrAsDouble(input, "density");
  }
  if (HasAttr(input, "ignoreIcc")) {
    d.ignoreIcc = AttrAsBool(input, "ignoreIcc");
  }
  // Raw pixels
  if (HasAttr(input, "rawChannels")) {
    // rawChannels is the key of this group: above 0, it makes OpenInput take the buffer as bare
    // pixels and skip format detection. The other five are then read unconditionally.
    d.rawDepth = AttrAsEnum<VipsBandFormat>(input, "rawDepth", VIPS_TYPE_BAND_FORMAT);
    d.rawChannels = AttrAsUint32(input, "rawChannels");
    d.rawWidth = AttrAsUint32(input, "rawWidth");
    d.rawHeight = AttrAsUint32(input, "rawHeight");
    d.rawPremultiplied = AttrAsBool(input, "rawPremultiplied");
    d.rawPageHeight = AttrAsUint32(input, "rawPageHeight");
  }
  // Pages and format-specific loading
  if (HasAttr(input, "pages")) {
    d.pages = AttrAsInt32(input, "pages");
  }
  if (HasAttr(input, "page")) {
    // Left at -1 when absent, which lets a multi-image HEIF open at its primary image; an explicit
    // 0 keeps the first.
    d.page = AttrAsInt32(input, "page");
  }
  if (HasAttr(input, "svgStylesheet")) {
    d.svgStylesheet = AttrAsStr(input, "svgStylesheet");
  }
  if (HasAttr(input, "svgHighBitdepth")) {
    d.svgHighBitdepth = AttrAsBool(input, "svgHighBitdepth");
  }
  if (HasAttr(input, "svgReferences")) {
    d.svgReferences = AttrAsBool(input, "svgReferences");
  }
  if (HasAttr(input, "isolateCheck")) {
    Napi::Value check = OwnAttr(input, "isolateCheck");
    if (check.IsArray()) {
      // A list is stored as the mode "formats" plus its entries: ["svg", "pdf"] gives isolateCheck
      // "formats" and two isolateFormats. A plain string is stored as the mode itself.
      d.isolateCheck = "formats";
      Napi::Object formats = check.As<Napi::Object>();
      for (unsigned int i = 0; i < check.As<Napi::Array>().Length(); i++) {
        d.isolateFormats.push_back(AttrAsStr(formats, i));
      }
    } else {
      d.isolateCheck = AttrAsStr(input, "isolateCheck");
    }
  }
  if (HasAttr(input, "openSlideLevel")) {
    d.openSlideLevel = AttrAsUint32(input, "openSlideLevel");
  }
  if (HasAttr(input, "tiffSubifd")) {
    d.tiffSubifd = AttrAsInt32(input, "tiffSubifd");
  }
  if (HasAttr(input, "pdfBackground")) {
    d.pdfBackground = AttrAsVectorOfDouble(input, "pdfBackground");
  }
  if (HasAttr(input, "jp2Oneshot")) {
    d.jp2Oneshot = AttrAsBool(input, "jp2Oneshot");
  }
  // Generated canvas: a noise canvas has no background colour.
  if (HasAttr(input, "createChannels")) {
    // Above 0, this selects the canvas in OpenInput, though only when the input is not a buffer.
    d.createChannels = AttrAsUint32(input, "createChannels");
    d.createWidth = AttrAsUint32(input, "createWidth");
    d.createHeight = AttrAsUint32(input, "createHeight");
    d.createPageHeight = AttrAsUint32(input, "createPageHeight");
    if (HasAttr(input, "createNoiseType")) {
      d.createNoiseType = AttrAsStr(input, "createNoiseType");
      d.createNoiseMean = AttrAsDouble(input, "createNoiseMean");
      d.createNoiseSigma = AttrAsDouble(input, "createNoiseSigma");
    } else {
      // OpenCanvas throws when this holds fewer than 3 values, or fewer than 4 for a 4-channel
      // canvas.
      d.createBackground = AttrAsVectorOfDouble(input, "createBackground");
    }
  }
  // Rendered text
  if (HasAttr(input, "textValue")) {
    // An empty text does not count as a source: OpenInput then goes on to the file.
    d.textValue = AttrAsStr(input, "textValue");
    if (HasAttr(input, "textFont")) {
      d.textFont = AttrAsStr(input, "textFont");
    }
    if (HasAttr(input, "textFontfile")) {
      d.textFontfile = AttrAsStr(input, "textFontfile");
    }
    if (HasAttr(input, "textWidth")) {
      d.textWidth = AttrAsUint32(input, "textWidth");
    }
    if (HasAttr(input, "textHeight")) {
      d.textHeight = AttrAsUint32(input, "textHeight");
    }
    if (HasAttr(input, "textAlign")) {
      d.textAlign = AttrAsEnum<VipsAlign>(input, "textAlign", VIPS_TYPE_ALIGN);
    }
    if (HasAttr(input, "textJustify")) {
      d.textJustify = AttrAsBool(input, "textJustify");
    }
    if (HasAttr(input, "textDpi")) {
      // Used only when width and height are not both set; otherwise fitting to the box picks the
      // resolution.
      d.textDpi = AttrAsUint32(input, "textDpi");
    }
    if (HasAttr(input, "textRgba")) {
      d.textRgba = AttrAsBool(input, "textRgba");
    }
    if (HasAttr(input, "textSpacing")) {
      d.textSpacing = AttrAsUint32(input, "textSpacing");
    }
    if (HasAttr(input, "textWrap")) {
      d.textWrap = AttrAsEnum<VipsTextWrap>(input, "textWrap", VIPS_TYPE_TEXT_WRAP);
    }
  }
  // Joining several inputs
  if (HasAttr(input, "joinAnimated")) {
    d.joinAnimated = AttrAsBool(input, "joinAnimated");
  }
  if (HasAttr(input, "joinAcross")) {
    d.joinAcross = AttrAsUint32(input, "joinAcross");
  }
  if (HasAttr(input, "joinShim")) {
    d.joinShim = AttrAsUint32(input, "joinShim");
  }
  if (HasAttr(input, "joinBackground")) {
    d.joinBackground = AttrAsVectorOfDouble(input, "joinBackground");
  }
  if (HasAttr(input, "joinHalign")) {
    d.joinHalign = AttrAsEnum<VipsAlign>(input, "joinHalign", VIPS_TYPE_ALIGN);
  }
  if (HasAttr(input, "joinValign")) {
    d.joinValign = AttrAsEnum<VipsAlign>(input, "joinValign", VIPS_TYPE_ALIGN);
  }
  // Limits and access
  d.limitInputPixels = AttrAsInt64(input, "limitInputPixels");
  d.limitInputChannels = AttrAsInt64(input, "limitInputChannels");
  if (HasAttr(input, "sequentialRead")) {
    // Without the attribute, access stays sequential.
    d.access = AttrAsBool(input, "sequentialRead") ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
  }
  d.unlimited = AttrAsBool(input, "unlimited");
  d.autoOrient = AttrAsBool(input, "autoOrient");
  return descriptor;
}

InputFacts FactsOf(InputDescriptor const& input) {
  // A buffer input reports an empty file name.
  return {input.failOn == VIPS_FAIL_ON_WARNING, input.isBuffer ? std::string() : input.file};
}

}  // namespace vorel
