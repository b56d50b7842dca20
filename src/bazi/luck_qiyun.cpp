#include <cmath>
#include <cstdint>

#include "bazi/calendar_context.h"
#include "bazi/luck_cycles.h"
#include "bazi/pillar.h"
#include "bazi/solar_term_search.h"
#include "constants/physical_constants.h"

// The start of luck: the only luck computation that needs the solar terms.
namespace orvane {
namespace {

constexpr double kSameInstantDays = 1e-10;
// One day of birth-to-jie interval is 120 days of life: three days make a
// year of 360 days, one day four months of 30.
constexpr double kLifeDaysPerIntervalDay = 120.0;
// The reckoning's year and month of life: 360 and 30 days.
constexpr double kReckonedYearDays = 360.0;
constexpr double kReckonedMonthDays = 30.0;
// Three days of interval are one year of life, whatever the year's length.
constexpr double kIntervalDaysPerLifeYear = 3.0;

}  // namespace

Status bazi_calc_qiyun(const BaziContext* options, const ChineseCalendarContext* calendar,
                       SplitJulianDate birth_ut, const CalendarDateTime& birth_civil,
                       const BaziChart* chart, int32_t gender, QiyunResult* out,
                       EphemerisDiagnostic* diagnostic) {
  if (out == nullptr) return invalid_argument;
  qiyun_result_init(out);
  int32_t direction = 0;
  if (options == nullptr || calendar == nullptr || chart == nullptr ||
      !split_jd_is_valid(birth_ut) || !internal::civil_time_is_usable(birth_civil) ||
      static_cast<uint32_t>(gender) > 1 ||
      qiyun_direction(chart->pillars[0], gender, options->qiyun_direction_mode, &direction) != ok) {
    return invalid_argument;
  }

  // 1. The jie that bounds the interval: the previous one, or, counting
  // forward from a birth that is not at a jie, the next one.
  JieSearchResult jie;
  bool at_jie = false;
  const Status s = find_qiyun_jie(calendar, birth_ut, direction, &jie, &at_jie, diagnostic);
  if (s != ok) return s;
  double d = at_jie || direction != 1 ? split_jd_difference(birth_ut, jie.instant_ut)
                                      : split_jd_difference(jie.instant_ut, birth_ut);
  if (!std::isfinite(d)) return internal_error;
  if (at_jie) d = 0.0;
  if (!std::isfinite(d) || d < -kSameInstantDays) return internal_error;
  const double f = d > 0.0 ? d : 0.0;

  // 2. The start offset in years, months and days of life.
  const double life_days = kLifeDaysPerIntervalDay * f;
  const double years = std::floor(life_days / kReckonedYearDays);
  double rest = life_days - kReckonedYearDays * years;
  const double months = std::floor(rest / kReckonedMonthDays);
  rest -= kReckonedMonthDays * months;
  const auto y = static_cast<int32_t>(years);
  const auto m = static_cast<int32_t>(months);

  // 3. The start in time by the qiyun time model.
  SplitJulianDate start_ut;
  CalendarDateTime start_civil;
  const int32_t model = options->qiyun_time_model;
  if (model == kLuckTimeModelCalendar) {
    double day_difference = 0.0;
    if (!qiyun_add_calendar_offset(birth_civil, y, m, &start_civil, &day_difference, rest) ||
        !split_jd_add_days(birth_ut, &start_ut, day_difference)) {
      return invalid_argument;
    }
  } else {
    const double year_days = internal::luck_model_year_days(model);
    if (std::isnan(year_days) || !qiyun_advance_days(birth_ut, birth_civil, &start_ut, &start_civil,
                                                     year_days * f / kIntervalDaysPerLifeYear)) {
      return invalid_argument;
    }
  }

  // 4. The result, with the day remainder split into hours, minutes, seconds.
  out->direction = direction;
  out->time_model = model;
  out->reference_jie_index = jie.term_index;
  out->reference_jie_jd_ut = jie.instant_ut;
  out->jie_interval_days = f;
  out->start_age_years = f / kIntervalDaysPerLifeYear;
  out->offset_years = y;
  out->offset_months = m;
  const double whole_days = std::floor(rest);
  out->offset_days = static_cast<int32_t>(whole_days);
  double seconds = (rest - whole_days) * kSecondsPerDay;
  const double hours = std::floor(seconds / 3600.0);
  seconds -= 3600.0 * hours;
  const double minutes = std::floor(seconds / 60.0);
  out->offset_hours = static_cast<int32_t>(hours);
  out->offset_minutes = static_cast<int32_t>(minutes);
  out->offset_seconds = seconds - 60.0 * minutes;
  out->start_jd_ut = start_ut;
  out->start_civil_time = start_civil;
  return ok;
}

}  // namespace orvane
