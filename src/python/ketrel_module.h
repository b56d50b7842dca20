// Population of the _ketrel module: the docstring and the NativeBaziContext
// class with its constructor and methods.
#pragma once

#include "python/binding_common.h"

namespace orvane {

// Runs in the module's exec slot. A second import after the module left
// sys.modules re-uses the class that is still registered.
void define_ketrel_module(py::module_ module);

}  // namespace orvane
