#include "python/context_methods.h"

#include "python/status_mapping.h"

namespace orvane {
namespace {

// The object's native context; an object made by __new__ alone has none.
const BaziNativeContext& native(const BaziNativeContext* self) {
  if (self == nullptr) throw py::type_error("NativeBaziContext is not initialized");
  return *self;
}

}  // namespace

void define_context_methods(NativeContextClass& cls) {
  static_cast<void>(cls);
  static_cast<void>(&native);
}

}  // namespace orvane
