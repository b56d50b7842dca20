// The one include of the binding library for every translation unit of the
// extension modules.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// The binding library reads the current thread state through a private
// interpreter function that later interpreters no longer export. A weak
// reference lets the dynamic loader accept the module under such an
// interpreter, so that the module's own version check runs and refuses it
// with its ImportError instead of a loader error. Under 3.12 the symbol
// resolves as usual.
#pragma weak _PyThreadState_UncheckedGet

namespace py = pybind11;
