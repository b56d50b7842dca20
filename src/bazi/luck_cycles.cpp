/*
 * Derives luck periods and pillars by stepping around the sixty-pillar cycle and by moving a pair
 * of times, one in UT and one on the civil clock, by equal amounts. The major periods need a
 * filled QiyunResult: its direction picks the pillars, and its start is the origin of each
 * ten-year boundary. The minor luck pillars need just the hour pillar, a direction and an age, and
 * the day pillar just a civil date. The list functions check arguments, report the count, and then
 * write entries if an array was given.
 */
#include "bazi/luck_cycles.h"

#include <cmath>
#include <cstdint>

#include "bazi/pillar.h"
#include "constants/physical_constants.h"

namespace orvane {
namespace {

constexpr double kJulianYearDays = 365.25;
constexpr double kTropicalYearDays = 365.2422;

// The NaN second makes civil_time_is_usable reject this value, so bazi_fill_dayun refuses a
// QiyunResult that was initialized but not filled.
CalendarDateTime unset_civil() {
  return CalendarDateTime{0, 0, 0, 0, 0, kNaN};
}

bool is_direction(int32_t direction) {
  return direction == 1 || direction == -1;
}

// start + years under a boundary model: calendar years or years of days.
bool advance_years(int32_t model, SplitJulianDate start_ut, const CalendarDateTime& start_civil,
                   int32_t years, SplitJulianDate* ut_out, CalendarDateTime* civil_out) {
  if (model == kLuckTimeModelCalendar) {
    return dayun_add_calendar_years(start_ut, start_civil, years, ut_out, civil_out);
  }
  // An unknown model yields NaN and ends here. Ten years are 3652.5 days under model 1 and
  // 3652.422 under model 2.
  const double year_days = internal::luck_model_year_days(model);
  if (std::isnan(year_days)) return false;
  return qiyun_advance_days(start_ut, start_civil, ut_out, civil_out, years * year_days);
}

// The pillar moved by direction * n places; n is at most 2^31 - 1.
Status shift_by(uint8_t pillar, int32_t direction, int64_t n, uint8_t* out) {
  // Sixty places are a full turn, so the remainder is taken before narrowing to int32_t. Direction
  // -1 with n = 61 becomes a shift of -1.
  return ganzhi_shift(pillar, static_cast<int32_t>(direction * (n % 60)), out);
}

}  // namespace

namespace internal {

bool civil_time_is_usable(const CalendarDateTime& civil) {
  SplitJulianDate jd;
  return std::isfinite(civil.second) && civil_to_split_jd(civil, &jd);
}

double luck_model_year_days(int32_t model) {
  if (model == kLuckTimeModelJulianYears) return kJulianYearDays;
  if (model == kLuckTimeModelTropicalYears) return kTropicalYearDays;
  return kNaN;
}

}  // namespace internal

void qiyun_result_init(QiyunResult* r) {
  if (r == nullptr) return;
  *r = QiyunResult{};
  // Zero could be taken for a real term index, so 0xff marks the field as unset.
  r->reference_jie_index = 0xff;
  r->jie_interval_days = kNaN;
  r->start_age_years = kNaN;
  r->offset_seconds = kNaN;
  r->reference_jie_jd_ut = SplitJulianDate{0, kNaN};
  r->start_jd_ut = SplitJulianDate{0, kNaN};
  r->start_civil_time = unset_civil();
}

void dayun_entry_init(DayunEntry* e) {
  if (e == nullptr) return;
  *e = DayunEntry{};
  e->ganzhi = kNoPillar;
  e->start_jd_ut = SplitJulianDate{0, kNaN};
  e->end_jd_ut = SplitJulianDate{0, kNaN};
  e->start_civil_time = unset_civil();
  e->end_civil_time = unset_civil();
}

void xiaoyun_entry_init(XiaoyunEntry* e) {
  if (e == nullptr) return;
  *e = XiaoyunEntry{0, kNoPillar};
}

Status qiyun_direction(uint8_t year_pillar, int32_t gender, int32_t qiyun_direction_mode,
                       int32_t* out) {
  if (out == nullptr || !ganzhi_is_valid(year_pillar) || qiyun_direction_mode != 0 ||
      static_cast<uint32_t>(gender) > 1) {
    return invalid_argument;
  }
  // Even stems are yang. The direction is forward when both tests agree, so stem 1 with gender 0
  // (false == false) gives +1.
  const bool yang = ganzhi_stem(year_pillar) % 2 == 0;
  *out = yang == (gender == 1) ? 1 : -1;
  return ok;
}

bool qiyun_add_calendar_offset(const CalendarDateTime& start, int32_t years, int32_t months,
                               CalendarDateTime* civil_out, double* days_out, double extra_days) {
  if (civil_out == nullptr || days_out == nullptr || !std::isfinite(start.second) || years < 0 ||
      months < 0 || !std::isfinite(extra_days) || extra_days < 0.0) {
    return false;
  }
  SplitJulianDate start_jd;
  if (!civil_to_split_jd(start, &start_jd)) return false;
  // Whole months from January of the start year; floor division keeps an
  // out-of-range start month consistent.
  const int64_t n = static_cast<int64_t>(months) + start.month - 1;
  // Month 11 plus 3 months gives n = 13, carry 1 and month 2 of the next year. For n = -1 the
  // carry is -1 and the month 12.
  const int64_t carry = n >= 0 ? n / 12 : -((-n + 11) / 12);
  const int64_t year = static_cast<int64_t>(start.year) + years + carry;
  // The sum is held in 64 bits, so it can be tested before it is narrowed to the 32-bit year
  // field.
  if (year < INT32_MIN || year > INT32_MAX) return false;
  CalendarDateTime first = start;
  first.year = static_cast<int32_t>(year);
  first.month = static_cast<int32_t>(n - 12 * carry + 1);
  first.day = 1;
  SplitJulianDate first_jd, new_jd;
  CalendarDateTime civil;
  // Starting from day 1 avoids forming a date that does not exist: 31 March plus one month becomes
  // 1 April + 30 days, which is 1 May. The time of day is carried along in first.
  if (!civil_to_split_jd(first, &first_jd) ||
      !split_jd_add_days(first_jd, &new_jd, (static_cast<double>(start.day) - 1.0) + extra_days) ||
      !split_jd_to_civil(new_jd, &civil)) {
    return false;
  }
  // Measured between the two dates rather than summed, so it includes varying month lengths and
  // any roll-over. Callers add it to the UT instant to keep both frames in step.
  const double days = split_jd_difference(new_jd, start_jd);
  if (!std::isfinite(days)) return false;
  *civil_out = civil;
  *days_out = days;
  return true;
}

bool qiyun_advance_days(SplitJulianDate start_ut, const CalendarDateTime& start_civil,
                        SplitJulianDate* ut_out, CalendarDateTime* civil_out, double days) {
  if (!std::isfinite(days) || ut_out == nullptr || civil_out == nullptr ||
      !split_jd_is_valid(start_ut) || !std::isfinite(start_civil.second)) {
    return false;
  }
  // Everything is worked out in locals, so a failure in either frame leaves both outputs
  // unchanged. The day count may be negative; it only has to be finite.
  SplitJulianDate civil_jd, ut, civil_new_jd;
  CalendarDateTime civil;
  if (!civil_to_split_jd(start_civil, &civil_jd) || !split_jd_add_days(start_ut, &ut, days) ||
      !split_jd_add_days(civil_jd, &civil_new_jd, days) ||
      !split_jd_to_civil(civil_new_jd, &civil)) {
    return false;
  }
  *ut_out = ut;
  *civil_out = civil;
  return true;
}

bool dayun_add_calendar_years(SplitJulianDate start_ut, const CalendarDateTime& start_civil,
                              int32_t years, SplitJulianDate* ut_out, CalendarDateTime* civil_out) {
  if (ut_out == nullptr || civil_out == nullptr) return false;
  CalendarDateTime civil;
  double days = 0.0;
  SplitJulianDate ut;
  // The civil calendar sets the length, which UT then follows: ten years from 1 January 2000 are
  // 3653 days, as three leap days fall within them.
  if (!qiyun_add_calendar_offset(start_civil, years, 0, &civil, &days, 0.0) ||
      !split_jd_add_days(start_ut, &ut, days)) {
    return false;
  }
  *ut_out = ut;
  *civil_out = civil;
  return true;
}

Status dayun_pillar(uint8_t month_pillar, int32_t direction, uint32_t period, uint8_t* out) {
  if (out == nullptr || !ganzhi_is_valid(month_pillar) || !is_direction(direction) || period == 0) {
    return invalid_argument;
  }
  return shift_by(month_pillar, direction, period, out);
}

namespace internal {

Status dayun_period(const BaziContext* options, const CalendarDateTime& birth_civil,
                    const BaziChart* chart, const QiyunResult* qiyun, uint64_t period,
                    DayunEntry* out) {
  DayunEntry entry;
  dayun_entry_init(&entry);
  // Ten-year boundaries: at most 10 * (2^32 - 1) years, refused below as
  // they do not fit a civil year.
  const int64_t n0 = 10 * static_cast<int64_t>(period - 1), n1 = 10 * static_cast<int64_t>(period);
  // The range test must come before the casts to int32_t; the last period it lets through is
  // 214748364. Both boundaries are measured from the qiyun start, not from the previous entry, so
  // rounding does not build up and one period's end equals the next one's start.
  if (period == 0 || n1 > INT32_MAX ||
      dayun_pillar(chart->pillars[1], qiyun->direction, static_cast<uint32_t>(period),
                   &entry.ganzhi) != ok ||
      !advance_years(options->dayun_boundary_model, qiyun->start_jd_ut, qiyun->start_civil_time,
                     static_cast<int32_t>(n0), &entry.start_jd_ut, &entry.start_civil_time) ||
      !advance_years(options->dayun_boundary_model, qiyun->start_jd_ut, qiyun->start_civil_time,
                     static_cast<int32_t>(n1), &entry.end_jd_ut, &entry.end_civil_time)) {
    return invalid_argument;
  }
  // Reckoned age counts the birth year as 1 and uses calendar years alone: born in 1990 with a
  // period starting in 1998, the ages are 9 to 18.
  const int64_t age = static_cast<int64_t>(entry.start_civil_time.year) - birth_civil.year;
  if (age + 10 > INT32_MAX || age + 1 < INT32_MIN) return invalid_argument;
  entry.index = static_cast<uint32_t>(period);
  entry.start_virtual_age = static_cast<int32_t>(age + 1);
  entry.end_virtual_age = static_cast<int32_t>(age + 10);
  *out = entry;
  return ok;
}

}  // namespace internal

Status bazi_fill_dayun(const BaziContext* options, const CalendarDateTime& birth_civil,
                       const BaziChart* chart, const QiyunResult* qiyun, uint64_t count,
                       DayunEntry* out, uint64_t capacity, uint64_t* out_count) {
  if (out_count == nullptr) return invalid_argument;
  *out_count = 0;
  // A null array is accepted only with capacity 0, which makes it a count query. The time models
  // must match, so a start computed under other options is refused.
  if (chart == nullptr || options == nullptr || qiyun == nullptr ||
      (capacity != 0 && out == nullptr) || !internal::civil_time_is_usable(birth_civil) ||
      !internal::civil_time_is_usable(qiyun->start_civil_time) ||
      !split_jd_is_valid(qiyun->start_jd_ut) || !is_direction(qiyun->direction) ||
      count >= (uint64_t{1} << 32) || options->qiyun_time_model != qiyun->time_model) {
    return invalid_argument;
  }
  *out_count = count;
  if (out == nullptr) return ok;
  if (capacity < count) return out_of_memory;

  // Periods are numbered from 1, so the first pillar is already one place away from the month
  // pillar. A failure leaves the earlier entries written.
  for (uint64_t i = 1; i <= count; ++i) {
    const Status s = internal::dayun_period(options, birth_civil, chart, qiyun, i, &out[i - 1]);
    if (s != ok) return s;
  }
  return ok;
}

Status bazi_calc_xiaoyun(const BaziChart* chart, int32_t direction, int32_t age, uint8_t* out) {
  if (chart == nullptr || out == nullptr || !is_direction(direction) || age <= 0) {
    return invalid_argument;
  }
  *out = kNoPillar;
  return shift_by(chart->pillars[3], direction, age, out);
}

Status bazi_fill_xiaoyun(const BaziChart* chart, int32_t direction, int32_t start_age,
                         uint64_t count, XiaoyunEntry* out, uint64_t capacity,
                         uint64_t* out_count) {
  if (out_count == nullptr) return invalid_argument;
  *out_count = 0;
  // The last age is start_age + count - 1, summed in 64 bits. Start age 2147483647 with count 1
  // still passes, while count 2 does not.
  if (chart == nullptr || (capacity != 0 && out == nullptr) || count > INT32_MAX ||
      !is_direction(direction) || start_age <= 0 ||
      (count != 0 &&
       static_cast<int64_t>(start_age) + static_cast<int64_t>(count) - 1 > INT32_MAX)) {
    return invalid_argument;
  }
  *out_count = count;
  if (out == nullptr) return ok;
  if (capacity < count) return out_of_memory;
  for (uint64_t j = 0; j < count; ++j) {
    const int64_t age = start_age + static_cast<int64_t>(j);
    XiaoyunEntry entry{static_cast<uint32_t>(age), kNoPillar};
    if (shift_by(chart->pillars[3], direction, age, &entry.ganzhi) != ok) {
      *out_count = 0;
      return invalid_argument;
    }
    out[j] = entry;
  }
  return ok;
}

Status day_pillar_of_date(const CalendarDateTime& civil, uint8_t* out) {
  if (out == nullptr || !internal::civil_time_is_usable(civil)) return invalid_argument;
  // J2000 falls at noon, so moving the date to noon makes the difference a whole number of days
  // and removes the effect of the time of day.
  CalendarDateTime noon = civil;
  noon.hour = 12;
  noon.minute = 0;
  noon.second = 0.0;
  SplitJulianDate jd;
  if (!civil_to_split_jd(noon, &jd)) return invalid_argument;
  const double x = split_jd_difference(jd, kJ2000);
  if (!std::isfinite(x)) return invalid_argument;
  // JD 2451545 (2000-01-01) is wu wu, index 54: the index is the day count
  // from J2000 plus 54, written as (count - 6) mod 60.
  const double days = std::floor(x);
  // Reducing before the cast keeps the value within -59 to 59. For 31 December 1999 the count is
  // -1, and (-7 % 60 + 60) % 60 gives 53, one before wu wu; the extra + 60 is what keeps earlier
  // dates from giving a negative index.
  const int64_t cycle = static_cast<int64_t>(std::fmod(days, 60.0));
  const int64_t index = ((cycle - 6) % 60 + 60) % 60;
  *out = ganzhi_from_index(static_cast<int32_t>(index));
  return ok;
}

Status bazi_calc_liuri(const CalendarDateTime& civil, uint8_t* out) {
  return day_pillar_of_date(civil, out);
}

}  // namespace orvane
