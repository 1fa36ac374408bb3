#include "module/introspection.h"

#include <vips/vips8>

namespace vorel {

bool OperationHasOption(char const* operation, char const* option) {
  VipsObjectClass const* operationClass = vips_class_find("VipsOperation", operation);
  return operationClass != nullptr && g_object_class_find_property(G_OBJECT_CLASS(const_cast<VipsObjectClass*>(operationClass)), option) != nullptr;
}

}  // namespace vorel
