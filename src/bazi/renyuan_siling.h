// Renyuan siling: the hidden stem that rules a month at a given moment.
//
// Each month, counted from its sectional solar term (jie), falls into two or
// three segments of whole days adding up to 30, each ruled by one stem. Two
// tables of segments exist (table models 0 and 1). The ruling stem of an
// instant comes from the days elapsed since the previous jie: elapsed days
// (time model 0) or the difference of local civil day numbers (time model 1).
//
// Statuses: ok; invalid_argument; out_of_memory when a capacity is too small
// (the count is still reported); internal_error for a negative or non-finite
// day count; or the status of the solar-term search.
#pragma once

#include <cstdint>

#include "bazi/calendar_context.h"
#include "bazi/chart.h"
#include "ephemeris/runtime/route_evaluator.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

// Origin kinds: 1 the first segment of yin in table 0, 2 that of shen, else 0.
struct RenyuanSilingSegment {
  uint8_t stem_id;
  uint8_t origin_kind;
  uint8_t segment_index;
  double start_day;  // days after the jie at which the segment begins
  double end_day;    // and ends
};

struct RenyuanSilingResult {
  int32_t table_model;
  int32_t time_model;
  uint8_t month_branch_id;
  uint8_t stem_id;
  uint8_t origin_kind;
  uint8_t segment_index;
  uint8_t previous_jie_index;
  double days_since_jie;
  double segment_start_day;
  double segment_end_day;
  SplitJulianDate previous_jie_jd_ut;
};

void renyuan_siling_segment_init(RenyuanSilingSegment* segment);
void renyuan_siling_result_init(RenyuanSilingResult* result);

// Segment index of the month's table entry: the month's segment count, the
// stem, the origin kind and the length in days.
Status renyuan_siling_segment_at(int32_t table_model, uint8_t month_branch, uint8_t index,
                                 uint8_t* count, uint8_t* stem, uint8_t* origin_kind,
                                 double* length_days);

// The segment ruling day count days (>= 0, zero of either sign included):
// the first whose end exceeds it, the last one for any later count (its end
// stays the table's 30).
Status renyuan_siling_segment_for_day(int32_t table_model, uint8_t month_branch,
                                      uint8_t* segment_index, uint8_t* stem, uint8_t* origin_kind,
                                      double* start_day, double days, double* end_day);

// The month's segments; count query without an array.
Status bazi_get_renyuan_siling_segments(uint8_t month_branch, int32_t table_model,
                                        RenyuanSilingSegment* out, uint64_t capacity,
                                        uint64_t* out_count);

// The ruling stem at instant_ut (UT): the days since the previous jie, in the
// month that jie opens. The chart's month pillar must name a branch (its low
// nibble at most 11, so a missing pillar, 0xff, is refused before any search);
// the month itself comes from the jie.
Status bazi_calc_renyuan_siling(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                                const BaziChart* chart, int32_t table_model, int32_t time_model,
                                RenyuanSilingResult* out, EphemerisDiagnostic* diagnostic);

// instant_ut + the context's zone shift + 0.5 day: its day part is the local
// civil day containing the instant, whatever the calendar mode.
SplitJulianDate local_day_number(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut);

}  // namespace orvane
