// The methods of NativeBaziContext, registered in their fixed order.
#pragma once

#include <memory>

#include "python/binding_common.h"
#include "python/native_context.h"

namespace orvane {

using NativeContextClass = py::class_<BaziNativeContext, std::unique_ptr<BaziNativeContext>>;

void define_context_methods(NativeContextClass& cls);

}  // namespace orvane
