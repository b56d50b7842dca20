// The module's entry point: the interpreter version check, the binding
// library's shared registry, and the multi-phase module definition.
#include <cstring>
#include <exception>

#include "python/binding_common.h"
#include "python/ketrel_module.h"

namespace {

constexpr const char* kCompiledFor = "3.12";

bool interpreter_is_compatible(const char* version) {
  return std::strncmp(version, kCompiledFor, 4) == 0 && !(version[4] >= '0' && version[4] <= '9');
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
  PyObject* name = PyObject_GetAttrString(spec, "name");
  if (name == nullptr) return nullptr;
  PyObject* module = PyModule_NewObject(name);
  Py_DECREF(name);
  return module;
}

int exec_module(PyObject* module) {
  try {
    orvane::define_ketrel_module(py::reinterpret_borrow<py::module_>(module));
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

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_ketrel", nullptr, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit__ketrel() {
  const char* version = Py_GetVersion();
  if (!interpreter_is_compatible(version)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter "
                 "version is incompatible: %s.",
                 kCompiledFor, version);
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
  return PyModuleDef_Init(&module_definition);
}
