#ifndef VOREL_MODULE_OPTIONS_H
#define VOREL_MODULE_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>
#include <vips/vips8>

// Readers that copy one attribute of a JavaScript options object with a single
// Node-API conversion. They check neither presence nor type: a missing or
// mistyped attribute makes the conversion fail, which node-addon-api throws as
// a Napi::Error (a TypeError for the wrong primitive type). Only optional
// attributes are tested with HasAttr first.
//
// Only own properties are read, never inherited ones: a property added to
// Object.prototype or Array.prototype by some other code in the process must
// not become an option (an output file, an input, an array element).
namespace vorel {

// True when the object has the property itself, even when its value is
// undefined.
bool HasAttr(Napi::Object obj, std::string attr);

// The object's own property or element, or undefined when it has none.
Napi::Value OwnAttr(Napi::Object obj, std::string attr);
Napi::Value OwnAttr(Napi::Object obj, unsigned int index);

// The exact UTF-8 bytes of a string value, attribute or element.
std::string AsStr(Napi::Value value);
std::string AttrAsStr(Napi::Object obj, std::string attr);
std::string AttrAsStr(Napi::Object obj, unsigned int index);

uint32_t AttrAsUint32(Napi::Object obj, std::string attr);
int32_t AttrAsInt32(Napi::Object obj, std::string attr);
int32_t AttrAsInt32(Napi::Object obj, unsigned int index);
int64_t AttrAsInt64(Napi::Object obj, std::string attr);
double AttrAsDouble(Napi::Object obj, std::string attr);
double AttrAsDouble(Napi::Object obj, unsigned int index);
bool AttrAsBool(Napi::Object obj, std::string attr);
std::vector<int32_t> AttrAsInt32Vector(Napi::Object obj, std::string attr);
std::vector<double> AttrAsVectorOfDouble(Napi::Object obj, std::string attr);

// A function-valued argument or attribute. Checked, unlike the readers above,
// because a non-function would only fail when the job completes, outside any
// caller's reach.
Napi::Function AsFunction(Napi::Value value);
Napi::Function AttrAsFunction(Napi::Object obj, std::string attr);

// The value of a libvips enumeration named by its nickname (or full name), or
// -1 when it has none, as vips_enum_from_nick() gives. Unlike that function it
// records no error: the error buffer is shared by every job in the process,
// and a message left there would end up in the error of some later job.
int EnumFromNick(GType type, char const* nick);

// What an unknown nickname of the enumeration reads as: -1 where the
// enumeration has a member of that value, otherwise one past its largest
// member, its _LAST value. Casting -1 to an enumeration without negative
// members is undefined behaviour; both values are ones libvips refuses.
int UnknownEnumValue(GType type);

// A libvips enumeration given by its nickname. An unknown nickname yields
// UnknownEnumValue() rather than an exception.
template <typename T>
T AttrAsEnum(Napi::Object obj, std::string attr, GType type) {
  int const value = EnumFromNick(type, AttrAsStr(obj, attr).c_str());
  return static_cast<T>(value == -1 ? UnknownEnumValue(type) : value);
}

}  // namespace vorel

#endif
