// Luck cycles: the counting direction, the start of luck (qiyun), the
// ten-year major luck periods (dayun), the yearly minor luck pillars
// (xiaoyun) and the day pillar of a civil date.
//
// Instants are SplitJulianDates in UT; civil times are CalendarDateTimes in
// the caller's own clock, never converted between zones here: the birth
// instant and the birth civil time are advanced by the same amounts, each in
// its own frame.
//
// Every function fills its outputs with their initial values first (once the
// output pointer is known to be usable) and returns ok, invalid_argument,
// out_of_memory when an output capacity is too small (the needed count is
// still reported), internal_error for an unusable birth-to-jie interval, or
// the status of the solar-term search. The helpers that return bool report
// success and write nothing on failure.
#pragma once

#include <cstdint>

#include "bazi/chart.h"
#include "ephemeris/runtime/ephemeris_diagnostic.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

struct ChineseCalendarContext;  // bazi/calendar_context.h

// Time models of qiyun_time_model and dayun_boundary_model.
enum : int32_t {
  kLuckTimeModelCalendar = 0,       // calendar arithmetic on the civil date
  kLuckTimeModelJulianYears = 1,    // years of 365.25 days
  kLuckTimeModelTropicalYears = 2,  // years of 365.2422 days
};

struct QiyunResult {
  int32_t direction;            // +1 forward (next jie), -1 backward (previous jie)
  int32_t time_model;           // the qiyun_time_model used
  uint8_t reference_jie_index;  // term index of the jie bounding the interval
  double jie_interval_days;     // birth to that jie, never negative
  double start_age_years;       // jie_interval_days / 3
  int32_t offset_years;
  int32_t offset_months;
  int32_t offset_days;
  int32_t offset_hours;
  int32_t offset_minutes;
  double offset_seconds;
  SplitJulianDate reference_jie_jd_ut;
  SplitJulianDate start_jd_ut;
  CalendarDateTime start_civil_time;
};

struct DayunEntry {
  uint32_t index;             // 1-based period number
  uint8_t ganzhi;             // the period's pillar
  int32_t start_virtual_age;  // reckoned age at the period's start
  int32_t end_virtual_age;    // start_virtual_age + 9
  SplitJulianDate start_jd_ut;
  SplitJulianDate end_jd_ut;  // the next period's start
  CalendarDateTime start_civil_time;
  CalendarDateTime end_civil_time;
};

struct XiaoyunEntry {
  uint32_t age;  // 1-based year of life
  uint8_t ganzhi;
};

void qiyun_result_init(QiyunResult* result);
void dayun_entry_init(DayunEntry* entry);
void xiaoyun_entry_init(XiaoyunEntry* entry);

// +1 for a yang year stem with gender 1 (male) or a yin year stem with
// gender 0 (female), else -1. invalid_argument for a null output, an invalid
// year pillar, a mode other than 0 or a gender other than 0 and 1.
Status qiyun_direction(uint8_t year_pillar, int32_t gender, int32_t qiyun_direction_mode,
                       int32_t* out);

// Start of luck for a birth at birth_ut (UT) with civil time birth_civil.
// The diagnostic is handed to the solar-term search, which fills it.
Status bazi_calc_qiyun(const BaziContext* options, const ChineseCalendarContext* calendar,
                       SplitJulianDate birth_ut, const CalendarDateTime& birth_civil,
                       const BaziChart* chart, int32_t gender, QiyunResult* out,
                       EphemerisDiagnostic* diagnostic);

// start + years + months on the civil calendar, then + (start day - 1) +
// extra_days days from the first of the resulting month, so that a month-end
// overflow rolls forward (31 January + 1 month is 3 March in a common year).
// days_out receives the new instant minus the start in days.
bool qiyun_add_calendar_offset(const CalendarDateTime& start, int32_t years, int32_t months,
                               CalendarDateTime* civil_out, double* days_out, double extra_days);

// start_ut + days, and the civil time of start_civil + days.
bool qiyun_advance_days(SplitJulianDate start_ut, const CalendarDateTime& start_civil,
                        SplitJulianDate* ut_out, CalendarDateTime* civil_out, double days);

// start + years calendar years (a 29 February start moves to 1 March in a
// common year), in both frames.
bool dayun_add_calendar_years(SplitJulianDate start_ut, const CalendarDateTime& start_civil,
                              int32_t years, SplitJulianDate* ut_out, CalendarDateTime* civil_out);

// The month pillar moved direction * (period mod 60) places; period >= 1.
Status dayun_pillar(uint8_t month_pillar, int32_t direction, uint32_t period, uint8_t* out);

// Periods 1..count from the qiyun start, each ten years long under the
// options' dayun_boundary_model. Count query without an array; -2 (with the
// count reported) when capacity < count.
Status bazi_fill_dayun(const BaziContext* options, const CalendarDateTime& birth_civil,
                       const BaziChart* chart, const QiyunResult* qiyun, uint64_t count,
                       DayunEntry* out, uint64_t capacity, uint64_t* out_count);

// The hour pillar moved +age (direction +1) or -age (direction -1); age >= 1.
Status bazi_calc_xiaoyun(const BaziChart* chart, int32_t direction, int32_t age, uint8_t* out);

// Ages start_age .. start_age + count - 1 with their minor luck pillars.
Status bazi_fill_xiaoyun(const BaziChart* chart, int32_t direction, int32_t start_age,
                         uint64_t count, XiaoyunEntry* out, uint64_t capacity, uint64_t* out_count);

// Day pillar of the civil date of civil (its time of day is ignored: the day
// pillar changes at civil midnight). 2000-01-01 is wu wu.
Status day_pillar_of_date(const CalendarDateTime& civil, uint8_t* out);
Status bazi_calc_liuri(const CalendarDateTime& civil, uint8_t* out);

namespace internal {

// A civil time with a finite second that converts to a SplitJulianDate.
bool civil_time_is_usable(const CalendarDateTime& civil);
// Days per year of a time model; NaN for the calendar model and unknown ones.
double luck_model_year_days(int32_t model);
// Period `period` (1-based) of the list bazi_fill_dayun builds, for arguments
// its count query accepted; invalid_argument when that period cannot be
// computed. A period fails only when the month pillar (the same for every
// period) is invalid or its years are out of range, and the years grow with
// the period, so when the last period of a list succeeds, every one before it
// does.
Status dayun_period(const BaziContext* options, const CalendarDateTime& birth_civil,
                    const BaziChart* chart, const QiyunResult* qiyun, uint64_t period,
                    DayunEntry* out);

}  // namespace internal
}  // namespace orvane
