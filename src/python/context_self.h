// The Python object behind every NativeBaziContext method: the class's
// binding type, the self argument taken unconverted, and the checked way from
// that object to the native context it owns.
#pragma once

#include <memory>

#include "python/binding_common.h"
#include "python/native_context.h"

namespace orvane {

using NativeContextClass = py::class_<BaziNativeContext, std::unique_ptr<BaziNativeContext>>;

// The self argument of every method, taken unconverted: the binding library
// would hand an object made by __new__ alone to a typed parameter as freshly
// allocated, uninitialised memory.
struct ContextSelf {
  py::handle object;
};

// The native context of self; TypeError for another object or one whose
// __init__ never ran.
const BaziNativeContext& native(ContextSelf self);
// Whether object is a NativeBaziContext whose __init__ has run.
bool context_is_initialized(PyObject* object);

}  // namespace orvane

namespace pybind11::detail {

template <>
struct type_caster<orvane::ContextSelf> {
  PYBIND11_TYPE_CASTER(orvane::ContextSelf, const_name("_ketrel.NativeBaziContext"));
  bool load(handle source, bool) {
    value.object = source;
    return static_cast<bool>(source);
  }
};

}  // namespace pybind11::detail
