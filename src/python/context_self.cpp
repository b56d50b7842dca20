/*
 * Recovers the native context from a Python object through pybind11's instance record, testing the
 * registered type, the object's type and then the constructed holder. On failure native throws a
 * type error, while context_is_initialized returns false.
 */
#include "python/context_self.h"

namespace orvane {

const BaziNativeContext& native(ContextSelf self) {
  PyObject* object = self.object.ptr();
  const auto* type = py::detail::get_type_info(typeid(BaziNativeContext));
  if (type == nullptr || !PyObject_TypeCheck(object, type->type)) {
    throw py::type_error("NativeBaziContext method called on another object");
  }
  // This cast is valid only because the type check above has passed.
  auto holder = reinterpret_cast<py::detail::instance*>(object)->get_value_and_holder(type);
  if (!holder || !holder.holder_constructed()) {
    throw py::type_error("NativeBaziContext is not initialized");
  }
  return *static_cast<const BaziNativeContext*>(holder.value_ptr());
}

bool context_is_initialized(PyObject* object) {
  const auto* type = py::detail::get_type_info(typeid(BaziNativeContext));
  if (type == nullptr || !PyObject_TypeCheck(object, type->type)) return false;
  auto holder = reinterpret_cast<py::detail::instance*>(object)->get_value_and_holder(type);
  return holder && holder.holder_constructed();
}

}  // namespace orvane
