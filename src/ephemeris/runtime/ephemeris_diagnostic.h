// The diagnostic record of one ephemeris query: how the route evaluator,
// the body-state pipeline or the solar-term search resolved it. A plain
// record, kept apart from the evaluator so that its readers (the calendar
// layer, the Python dictionaries) need nothing else of the runtime.
#pragma once

#include <cstdint>

#include "time/split_julian_date.h"

namespace orvane {

// How one query was resolved. The field order is also the key order of its
// Python dictionary. The time-scale fields are not written by any operation
// and stay 0.
struct EphemerisDiagnostic {
  int32_t status = 0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame = 0;
  SplitJulianDate jd_tdb;
  int32_t candidate_count = 0;          // records tried by the last record loop that tried any
  int32_t attempted_method_id = 0;      // method of the last record evaluated
  double nearest_coverage_start = 0.0;  // a covering record whose grid missed the instant
  double nearest_coverage_end = 0.0;
  int32_t component_target_id = 0;  // the failing component of a composition
  int32_t component_center_id = 0;
  int32_t component_method_id = 0;  // the method the failing component was tried with
  uint8_t time_scale_route = 0;
  uint8_t time_scale_fallback_reason = 0;
  uint8_t time_scale_flags = 0;
  double tai_minus_utc_seconds = 0.0;
  double dut1_seconds = 0.0;
  double delta_t_seconds = 0.0;
};

// Records the failing component of a composition: its target and center and
// the method it was tried with. Null diagnostic does nothing.
inline void mark_failed_component(EphemerisDiagnostic* diagnostic, int32_t target_id,
                                  int32_t center_id, int32_t method_id) {
  if (diagnostic == nullptr) return;
  diagnostic->component_target_id = target_id;
  diagnostic->component_center_id = center_id;
  diagnostic->component_method_id = method_id;
}

}  // namespace orvane
