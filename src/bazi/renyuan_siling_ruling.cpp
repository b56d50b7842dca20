#include <cmath>
#include <limits>

#include "bazi/calendar_context.h"
#include "bazi/pillar.h"
#include "bazi/renyuan_siling.h"
#include "bazi/solar_term_search.h"
#include "constants/physical_constants.h"

// The ruling stem of an instant, from the previous jie.
namespace orvane {
namespace {

// A day count within 1e-10 day (about 9 microseconds) of a whole number is
// that number: the rounding noise of a difference of two instants, not a
// real part of a day.
constexpr double kWholeDayTolerance = 1e-10;

// The month that a jie opens: xiaohan (index 1) opens chou (branch 1), lichun
// (3) yin (2), and so on to daxue (23), which opens zi (0).
uint8_t month_branch_of_jie(uint8_t term_index) {
  return static_cast<uint8_t>((term_index + 1) / 2 % 12);
}

}  // namespace

SplitJulianDate local_day_number(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut) {
  if (ctx == nullptr) return SplitJulianDate{0, kNaN};
  const double shift = ctx->config.zone_kind != 0 ? ctx->config.longitude_deg / 360.0
                                                  : ctx->config.offset_minutes / 1440.0;
  return split_jd_plus_days(split_jd_plus_days(instant_ut, shift), 0.5);
}

Status bazi_calc_renyuan_siling(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                                const BaziChart* chart, int32_t table_model, int32_t time_model,
                                RenyuanSilingResult* out, EphemerisDiagnostic* diagnostic) {
  if (out == nullptr) return invalid_argument;
  renyuan_siling_result_init(out);
  if (ctx == nullptr || chart == nullptr || !split_jd_is_valid(instant_ut) ||
      static_cast<uint32_t>(table_model) > 1 || static_cast<uint32_t>(time_model) > 1 ||
      ganzhi_branch(chart->pillars[1]) > 11) {
    return invalid_argument;
  }
  JieSearchResult jie;
  const Status s = find_previous_jie(ctx, instant_ut, &jie, diagnostic);
  if (s != ok) return s;

  double n = 0.0;
  if (time_model == 1) {
    const SplitJulianDate now = local_day_number(ctx, instant_ut);
    const SplitJulianDate then = local_day_number(ctx, jie.instant_ut);
    if (!split_jd_is_valid(now) || !split_jd_is_valid(then)) return internal_error;
    n = static_cast<double>(now.day - then.day);
  } else {
    const double d = split_jd_difference(instant_ut, jie.instant_ut);
    const double r = std::round(d);  // halves away from zero
    n = std::fabs(d - r) <= kWholeDayTolerance ? r : d;
  }
  if (!std::isfinite(n) || n < 0.0) return internal_error;

  // The month is the one the jie opens, so that the day count and the
  // segment table always belong to the same month, whichever month the chart
  // was cast for.
  const uint8_t branch = month_branch_of_jie(jie.term_index);
  uint8_t index = 0, stem = 0, origin = 0;
  double start = 0.0, end = 0.0;
  if (renyuan_siling_segment_for_day(table_model, branch, &index, &stem, &origin, &start, n,
                                     &end) != ok) {
    return invalid_argument;
  }
  out->table_model = table_model;
  out->time_model = time_model;
  out->month_branch_id = branch;
  out->stem_id = stem;
  out->origin_kind = origin;
  out->segment_index = index;
  out->previous_jie_index = jie.term_index;
  out->days_since_jie = n;
  out->segment_start_day = start;
  out->segment_end_day = end;
  out->previous_jie_jd_ut = jie.instant_ut;
  return ok;
}

}  // namespace orvane
