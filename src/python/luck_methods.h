// The bodies of the NativeBaziContext methods that need civil dates, the
// calendar context or the ephemeris, and the Python form of an ephemeris
// diagnostic. The module registers them under their own names
// (ketrel_module.cpp).
//
// Each first checks self (TypeError for another object or one whose __init__
// never ran); an engine status other than ok raises RuntimeError
// "Bazi.<method name>: <status message>". Results that hold a date record
// need the companion module's classes (TypeError "Unregistered type : ..."
// without them).
#pragma once

#include <cstdint>

#include "ephemeris/runtime/ephemeris_diagnostic.h"
#include "python/binding_common.h"
#include "python/context_self.h"
#include "python/direct_convert.h"
#include "time/split_julian_date.h"

namespace orvane {

// The day pillar of a civil date.
int calc_liuri(ContextSelf self, const CalendarDateTime& civil_time);
// The minor luck pillar at one age, and the dicts {"age", "ganzhi"} of count
// ages from start_age on.
int calc_xiaoyun(ContextSelf self, const py::dict& chart_dict, int32_t direction, int32_t age);
py::list fill_xiaoyun(ContextSelf self, const py::dict& chart_dict, int32_t direction,
                      int32_t start_age, uint64_t count);

// The start of the luck cycles, {"value": the qiyun dict, "diagnostic": the
// diagnostic dict}; jd_ut is the birth in UT, civil_time its civil date and
// time.
py::dict calc_qiyun(ContextSelf self, const SplitJulianDate& jd_ut,
                    const CalendarDateTime& civil_time, const py::dict& chart_dict, int32_t gender);
// count ten-year periods of a birth at civil_time from the "value" of
// calc_qiyun; every one of its fourteen keys is read and converted (KeyError,
// or the cast RuntimeError).
py::list fill_dayun(ContextSelf self, const CalendarDateTime& civil_time,
                    const py::dict& chart_dict, const py::dict& qiyun_dict, uint64_t count);

// The ruling stem at jd_ut (UT), {"value": the renyuan dict, "diagnostic":
// the diagnostic dict}; the context's BaZi options are not used.
py::dict calc_renyuan_siling(ContextSelf self, const SplitJulianDate& jd_ut,
                             const py::dict& chart_dict, int32_t table_model, int32_t time_model);
// The segments of one month branch under one table model.
py::list get_renyuan_siling_segments(ContextSelf self, uint8_t month_branch_id,
                                     int32_t table_model);

// One entry per field of the record, in its order; "jd_tdb" an object of the
// registered SplitJulianDate class of types.
py::dict diagnostic_to_dict(const RecordTypes& types, const EphemerisDiagnostic& diagnostic);

}  // namespace orvane
