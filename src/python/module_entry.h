// The entry of both extension modules (_ketrel and the companion that
// registers the date records): the interpreter version check, the binding
// library's shared registry, and a multi-phase module definition that may be
// loaded into one interpreter of the process only, since the classes of both
// live in that interpreter's registry.
#pragma once

#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "python/binding_common.h"

namespace orvane {

inline constexpr const char* kCompiledFor = "3.12";
// Its length, 4: the characters compared, and the place of the one after them.
inline constexpr std::size_t kCompiledForLength = std::char_traits<char>::length(kCompiledFor);

// Version strings beginning "3.12" not followed by a digit (3.12.4 passes,
// 3.120 and 3.13.0 fail). A version that matched has at least its
// terminating NUL after the four characters, so the next one can be read.
inline bool interpreter_is_compatible(const char* version) {
  if (std::strncmp(version, kCompiledFor, kCompiledForLength) != 0) return false;
  const char next = version[kCompiledForLength];
  return !(next >= '0' && next <= '9');
}

// The create slot: a plain module under the name the import system asks for
// (the `name` of the ModuleSpec it passes).
inline PyObject* create_module(PyObject* module_spec, PyModuleDef*) {
  PyObject* name = PyObject_GetAttrString(module_spec, "name");
  if (name == nullptr) return nullptr;
  PyObject* module = PyModule_NewObject(name);
  Py_DECREF(name);
  return module;
}

// The exec slot: Define fills the module; an exception becomes ImportError
// (or the Python error it carries).
template <void (*Define)(py::module_)>
int exec_module(PyObject* module) {
  try {
    Define(py::reinterpret_borrow<py::module_>(module));
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "initialization failed");
  }
  return -1;
}

// The slots of a module defined by Define.
template <void (*Define)(py::module_)>
struct ModuleSlots {
  static inline PyModuleDef_Slot slots[] = {
      {Py_mod_create, reinterpret_cast<void*>(&create_module)},
      {Py_mod_exec, reinterpret_cast<void*>(&exec_module<Define>)},
      {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
      {0, nullptr},
  };
};

// The body of PyInit_<name>: ImportError with the version message under
// another interpreter version, and in any interpreter but the main one;
// else the registry and the definition.
//
// The multiple-interpreters slot alone refuses isolated subinterpreters only,
// and only after this function has run: the binding library keeps the first
// registry it meets for the life of the module's library, so a
// subinterpreter that got this far first would hold the classes' registry,
// and the main interpreter's records would be refused.
inline PyObject* init_module(PyModuleDef* definition) {
  const char* version = Py_GetVersion();
  if (!interpreter_is_compatible(version)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter "
                 "version is incompatible: %s.",
                 kCompiledFor, version);
    return nullptr;
  }
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_Format(PyExc_ImportError, "module %s does not support loading in subinterpreters",
                 definition->m_name);
    return nullptr;
  }
  try {
    py::detail::get_internals();
  } catch (py::error_already_set& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  } catch (...) {
    PyErr_SetString(PyExc_ImportError, "initialization failed");
    return nullptr;
  }
  return PyModuleDef_Init(definition);
}

}  // namespace orvane
