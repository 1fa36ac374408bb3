/*
 * Describes one option of one libvips operation to JavaScript by asking GObject's type system at
 * run time. The option's value type is looked up first and decides whether nicknames are listed;
 * the operation's class is then searched for the same option's numeric bounds.
 */
#include "utilities/libvips_options.h"

#include <memory>
#include <string>

#include <vips/vips8>

#include "module/introspection.h"
#include "module/options.h"

Napi::Value libvipsOption(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::string const operation = vorel::AsStr(info[0]);
  std::string const option = vorel::AsStr(info[1]);
  GType const type = vorel::OperationOptionType(operation.c_str(), option.c_str());
  if (type == 0) {
    return env.Undefined();
  }
  Napi::Object result = Napi::Object::New(env);
  result.Set("type", g_type_name(type));
  if (G_TYPE_IS_ENUM(type) || G_TYPE_IS_FLAGS(type)) {
    Napi::Object values = Napi::Object::New(env);
    // The nickname table belongs to the class, so this reference must outlive the loops below; the
    // deleter drops it on leaving the block.
    std::unique_ptr<GTypeClass, void (*)(gpointer)> typeClass(static_cast<GTypeClass*>(g_type_class_ref(type)),
                                                               g_type_class_unref);
    if (G_TYPE_IS_ENUM(type)) {
      GEnumClass const* enumClass = G_ENUM_CLASS(typeClass.get());
      for (unsigned int i = 0; i < enumClass->n_values; i++) {
        values.Set(enumClass->values[i].value_nick, enumClass->values[i].value);
      }
    } else {
      GFlagsClass const* flagsClass = G_FLAGS_CLASS(typeClass.get());
      for (unsigned int i = 0; i < flagsClass->n_values; i++) {
        values.Set(flagsClass->values[i].value_nick, flagsClass->values[i].value);
      }
    }
    result.Set("values", values);
  }
  // The range of a number option.
  GType const operationType = vips_type_find("VipsOperation", operation.c_str());
  if (operationType != 0) {
    // Referencing the class initialises it if needed, which installs its properties, so the option
    // can be found without creating an operation.
    std::unique_ptr<GObjectClass, void (*)(gpointer)> operationClass(
      static_cast<GObjectClass*>(g_type_class_ref(operationType)), g_type_class_unref);
    GParamSpec* spec = g_object_class_find_property(operationClass.get(), option.c_str());
    // The class owns the spec, so it is not freed here. Enumerations, flags and booleans have
    // other spec types and get no range.
    if (spec != nullptr && G_IS_PARAM_SPEC_INT(spec)) {
      result.Set("min", G_PARAM_SPEC_INT(spec)->minimum);
      result.Set("max", G_PARAM_SPEC_INT(spec)->maximum);
    } else if (spec != nullptr && G_IS_PARAM_SPEC_DOUBLE(spec)) {
      result.Set("min", G_PARAM_SPEC_DOUBLE(spec)->minimum);
      result.Set("max", G_PARAM_SPEC_DOUBLE(spec)->maximum);
    }
  }
  return result;
}
