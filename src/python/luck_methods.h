// The NativeBaziContext methods that need civil dates, the calendar context
// or the ephemeris, and the Python form of an ephemeris diagnostic.
#pragma once

#include "ephemeris/runtime/route_evaluator.h"
#include "python/binding_common.h"
#include "python/context_methods.h"
#include "python/direct_convert.h"

namespace orvane {

// calc_liuri, registered between calc_liuyue and calc_liushi.
void define_liuri_method(NativeContextClass& cls);
// calc_xiaoyun .. get_renyuan_siling_segments, registered after calc_chart.
void define_luck_methods(NativeContextClass& cls);

// One entry per field of the record, in its order; "jd_tdb" an object of the
// registered SplitJulianDate class of types.
py::dict diagnostic_to_dict(const RecordTypes& types, const EphemerisDiagnostic& diagnostic);

}  // namespace orvane
