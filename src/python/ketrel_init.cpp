// The entry point of _ketrel.
#include "python/ketrel_module.h"
#include "python/module_entry.h"

namespace {

// The slots make this a multi-phase definition, for which CPython requires a state size that is
// not negative; zero means no per-module state.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_ketrel",
    nullptr,
    0,
    nullptr,
    orvane::ModuleSlots<&orvane::define_ketrel_module>::slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit__ketrel() {
  return orvane::init_module(&module_definition);
}
