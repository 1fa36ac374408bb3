/*
 * Looks up an operation's arguments as GObject class properties, without creating an instance; an
 * unknown operation gives the same answer as a missing option.
 */
#include "module/introspection.h"

#include <vips/vips8>

namespace vorel {

namespace {

GParamSpec* FindOption(char const* operation, char const* option) {
  VipsObjectClass const* operationClass = vips_class_find("VipsOperation", operation);
  if (operationClass == nullptr) {
    return nullptr;
  }
  // The lookup takes a non-const class, hence the cast. The class owns the returned spec, so
  // callers must not unref it.
  return g_object_class_find_property(G_OBJECT_CLASS(const_cast<VipsObjectClass*>(operationClass)), option);
}

}  // namespace

bool OperationHasOption(char const* operation, char const* option) {
  return FindOption(operation, option) != nullptr;
}

GType OperationOptionType(char const* operation, char const* option) {
  GParamSpec* spec = FindOption(operation, option);
  return spec == nullptr ? 0 : G_PARAM_SPEC_VALUE_TYPE(spec);
}

}  // namespace vorel
