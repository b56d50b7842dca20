// Two-part Julian dates and civil dates.
//
// Every instant in the system is a SplitJulianDate: a whole Julian day number
// and a fraction of a day, so that sub-millisecond resolution survives at any
// epoch. No operation here knows a time scale; each interface that takes a
// SplitJulianDate names its scale (UT, TT or TDB) itself.
//
// All operations are pure: they normalise their inputs first, never allocate,
// and report failure by a false flag, NaN, or {0, NaN} for SplitJulianDate
// results. Outputs are written only on success; a null output is a failure.
#pragma once

#include <cstdint>
#include <type_traits>

namespace orvane {

// A Julian date as day + fraction. In normalised form 0 <= fraction < 1 and
// the fraction is never negative zero. Julian days begin at noon.
struct SplitJulianDate {
  int64_t day = 0;
  double fraction = 0.0;
};

// A civil date and time: proleptic Julian calendar before 1582-10-15,
// Gregorian from then on, astronomical year numbering (year 0 precedes 1).
// Out-of-range month, day, hour and minute values are accepted and carried
// by the arithmetic.
struct CalendarDateTime {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  double second = 0.0;
};

// The companion Python module registers classes over these exact layouts.
static_assert(sizeof(SplitJulianDate) == 16 && std::is_standard_layout_v<SplitJulianDate>);
static_assert(sizeof(CalendarDateTime) == 32 && std::is_standard_layout_v<CalendarDateTime>);

inline constexpr SplitJulianDate kJ2000{2451545, 0.0};

// Dates from and to plain numbers, in the scale of the argument: `day` a
// Julian day number, `fraction` days (any finite value, carried into the day),
// `jd` a Julian date in days.
bool split_jd_make(int64_t day, double fraction, SplitJulianDate* out);
bool split_jd_from_double(double jd, SplitJulianDate* out);
// The Julian date in days as one double (rounded); NaN for an invalid date.
double split_jd_to_double(SplitJulianDate a);
// True when a normalises: finite fraction and a day number that holds the carry.
bool split_jd_is_valid(SplitJulianDate a);

// -1, 0 or +1 by day number, then fraction; false when either is invalid.
bool split_jd_compare(SplitJulianDate a, SplitJulianDate b, int32_t* out);
bool split_jd_equal(SplitJulianDate a, SplitJulianDate b);
bool split_jd_not_equal(SplitJulianDate a, SplitJulianDate b);  // true when either is invalid
bool split_jd_less(SplitJulianDate a, SplitJulianDate b);
bool split_jd_less_equal(SplitJulianDate a, SplitJulianDate b);
bool split_jd_greater(SplitJulianDate a, SplitJulianDate b);
bool split_jd_greater_equal(SplitJulianDate a, SplitJulianDate b);

// b - a in days, formed exactly from the day numbers and rounded once.
double split_jd_days_between(SplitJulianDate a, SplitJulianDate b);
// a - b in days.
double split_jd_difference(SplitJulianDate a, SplitJulianDate b);
// x - a in days for a plain double Julian date x.
double split_jd_days_between_double(SplitJulianDate a, double x);

// a plus a span in days, or in SI seconds of 86400 to the day, in a's scale
// (offset_seconds is the same as add_seconds). The plus/minus forms return
// {0, NaN} on failure.
bool split_jd_add_days(SplitJulianDate a, SplitJulianDate* out, double days);
bool split_jd_add_seconds(SplitJulianDate a, SplitJulianDate* out, double seconds);
bool split_jd_offset_seconds(SplitJulianDate a, SplitJulianDate* out, double seconds);
SplitJulianDate split_jd_plus_days(SplitJulianDate a, double days);
SplitJulianDate split_jd_minus_days(SplitJulianDate a, double days);

// Civil date and time (hours, minutes, seconds of a 86400-second day) to and
// from a Julian date in the same scale; no leap seconds, no time zone. The
// algorithm of Meeus, Astronomical Algorithms (2nd ed., 1998), ch. 7, with
// the day number kept whole; split_jd_to_civil refuses day numbers beyond
// +-7.8e11, where the year would leave the int32 range. The seconds are not
// rounded to a grid (a result may read 59.99999999).
bool civil_to_split_jd(const CalendarDateTime& civil, SplitJulianDate* out);
bool split_jd_to_civil(SplitJulianDate a, CalendarDateTime* out);

// Decimal year in the civil calendar of the conversions; NaN on failure.
double split_jd_decimal_year(SplitJulianDate a);
// Julian centuries of 36525 days from J2000 (same scale as the argument, a
// Julian date in days); NaN for an invalid SplitJulianDate.
double julian_centuries_from_jd(double jd);
double split_jd_julian_centuries(SplitJulianDate a);

}  // namespace orvane
