// The one include of the binding library for every translation unit of the
// extension modules, with the module's own conversion of unsigned integers.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>

// The binding library reads the current thread state through a private
// interpreter function that later interpreters no longer export. A weak
// reference lets the dynamic loader accept the module under such an
// interpreter, so that the module's own version check runs and refuses it
// with its ImportError instead of a loader error. Under 3.12 the symbol
// resolves as usual.
#pragma weak _PyThreadState_UncheckedGet

namespace py = pybind11;

namespace pybind11::detail {

// Bytes, uint32 and size parameters (and list elements of those types): the
// binding library's own unsigned conversion reads only int objects, so it
// refuses an object with __index__ (a numpy integer, for one) that its signed
// conversion accepts. This one accepts ints and index objects alike, with the
// same range check (TypeError outside 0 .. the type's maximum, negative values
// included), and refuses floats even when integral. Under implicit
// conversion, an object with __int__ is converted first, as the library does.
template <typename T>
class unsigned_index_caster {
 public:
  PYBIND11_TYPE_CASTER(T, const_name("int"));

  bool load(handle source, bool convert) {
    PyObject* o = source.ptr();
    if (o == nullptr || PyFloat_Check(o)) return false;
    if (PyLong_Check(o)) return load_int(o);
    if (PyIndex_Check(o)) {
      const auto index = reinterpret_steal<object>(PyNumber_Index(o));
      if (!index) {
        PyErr_Clear();
        return false;
      }
      return load_int(index.ptr());
    }
    if (!convert || !PyNumber_Check(o)) return false;
    const auto number = reinterpret_steal<object>(PyNumber_Long(o));
    if (!number) {
      PyErr_Clear();
      return false;
    }
    return load_int(number.ptr());
  }

  static handle cast(T source, return_value_policy, handle) {
    return PyLong_FromUnsignedLongLong(source);
  }

 private:
  bool load_int(PyObject* o) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);  // OverflowError when negative
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (v > std::numeric_limits<T>::max()) return false;
    value = static_cast<T>(v);
    return true;
  }
};

template <>
class type_caster<unsigned char> : public unsigned_index_caster<unsigned char> {};
template <>
class type_caster<unsigned int> : public unsigned_index_caster<unsigned int> {};
template <>
class type_caster<unsigned long> : public unsigned_index_caster<unsigned long> {};

}  // namespace pybind11::detail
