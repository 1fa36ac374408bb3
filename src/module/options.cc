#include "module/options.h"

#include <memory>
#include <string>

namespace vorel {

namespace {

// Grown element by element rather than sized from the length, which a
// sparse array can put at billions: such an array fails at its first hole.
// The length is read again on every pass, and never passed, so an array
// that changes under a getter cannot make the loop run on.
template <typename T, typename Reader>
std::vector<T> AttrAsVector(Napi::Object obj, std::string attr, Reader read) {
  Napi::Array array = OwnAttr(obj, attr).As<Napi::Array>();
  uint32_t const length = array.Length();
  std::vector<T> vector;
  for (uint32_t i = 0; i < length && i < array.Length(); i++) {
    vector.push_back(read(array, i));
  }
  return vector;
}

}  // namespace

namespace {

using EnumClass = std::unique_ptr<GEnumClass, void (*)(gpointer)>;

EnumClass EnumClassOf(GType type) {
  return EnumClass(static_cast<GEnumClass*>(g_type_class_ref(type)), g_type_class_unref);
}

}  // namespace

int EnumFromNick(GType type, char const* nick) {
  EnumClass enumClass = EnumClassOf(type);
  GEnumValue const* value = g_enum_get_value_by_name(enumClass.get(), nick);
  if (value == nullptr) {
    value = g_enum_get_value_by_nick(enumClass.get(), nick);
  }
  return value == nullptr ? -1 : value->value;
}

int UnknownEnumValue(GType type) {
  EnumClass enumClass = EnumClassOf(type);
  return enumClass->minimum < 0 ? -1 : enumClass->maximum + 1;
}

namespace {

// The attribute's name as a property key: made once for both the test and
// the read, and internalized, which is the form the engine looks keys up in.
Napi::Value Key(Napi::Env env, std::string const& attr) {
  napi_value key;
  napi_status const status = node_api_create_property_key_utf8(env, attr.data(), attr.size(), &key);
  NAPI_THROW_IF_FAILED(env, status, Napi::Value());
  return Napi::Value(env, key);
}

}  // namespace

bool HasAttr(Napi::Object obj, std::string attr) {
  return obj.HasOwnProperty(Key(obj.Env(), attr));
}

Napi::Value OwnAttr(Napi::Object obj, std::string attr) {
  Napi::Value const key = Key(obj.Env(), attr);
  return obj.HasOwnProperty(key) ? obj.Get(key) : obj.Env().Undefined();
}

// Node-API tests own properties by name only: an index is given as its
// decimal string, which names the same element.
Napi::Value OwnAttr(Napi::Object obj, unsigned int index) {
  return obj.HasOwnProperty(std::to_string(index)) ? obj.Get(index) : obj.Env().Undefined();
}

std::string AsStr(Napi::Value value) {
  return value.As<Napi::String>().Utf8Value();
}

std::string AttrAsStr(Napi::Object obj, std::string attr) {
  return AsStr(OwnAttr(obj, attr));
}

std::string AttrAsStr(Napi::Object obj, unsigned int index) {
  return AsStr(OwnAttr(obj, index));
}

uint32_t AttrAsUint32(Napi::Object obj, std::string attr) {
  return OwnAttr(obj, attr).As<Napi::Number>().Uint32Value();
}

int32_t AttrAsInt32(Napi::Object obj, std::string attr) {
  return OwnAttr(obj, attr).As<Napi::Number>().Int32Value();
}

int32_t AttrAsInt32(Napi::Object obj, unsigned int index) {
  return OwnAttr(obj, index).As<Napi::Number>().Int32Value();
}

int64_t AttrAsInt64(Napi::Object obj, std::string attr) {
  return OwnAttr(obj, attr).As<Napi::Number>().Int64Value();
}

double AttrAsDouble(Napi::Object obj, std::string attr) {
  return OwnAttr(obj, attr).As<Napi::Number>().DoubleValue();
}

double AttrAsDouble(Napi::Object obj, unsigned int index) {
  return OwnAttr(obj, index).As<Napi::Number>().DoubleValue();
}

bool AttrAsBool(Napi::Object obj, std::string attr) {
  return OwnAttr(obj, attr).As<Napi::Boolean>().Value();
}

Napi::Function AsFunction(Napi::Value value) {
  if (!value.IsFunction()) {
    throw Napi::TypeError::New(value.Env(), "A function was expected");
  }
  return value.As<Napi::Function>();
}

Napi::Function AttrAsFunction(Napi::Object obj, std::string attr) {
  return AsFunction(OwnAttr(obj, attr));
}

std::vector<int32_t> AttrAsInt32Vector(Napi::Object obj, std::string attr) {
  return AttrAsVector<int32_t>(obj, attr, [](Napi::Object a, unsigned int i) { return AttrAsInt32(a, i); });
}

std::vector<double> AttrAsVectorOfDouble(Napi::Object obj, std::string attr) {
  return AttrAsVector<double>(obj, attr, [](Napi::Object a, unsigned int i) { return AttrAsDouble(a, i); });
}

}  // namespace vorel
