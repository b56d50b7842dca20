// Two-part Julian dates: normalisation, arithmetic, comparison and the civil
// calendar (Meeus' algorithm, Julian calendar before 1582-10-15).
#include "time/split_julian_date.h"

#include <cmath>
#include <limits>

#include "constants/physical_constants.h"

namespace orvane {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
constexpr int64_t kDayMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kDayMin = std::numeric_limits<int64_t>::min();
// Civil day numbers within +-7.8e11 have years of about +-2.1e9, inside the
// int32 range (2^31 Julian years are 7.84e11 days); the whole numbers of the
// conversion stay below 2^40, far inside a 64-bit significand.
constexpr int64_t kCivilDayLimit = 780000000000;
// First civil day number (noon-shifted) of the Gregorian calendar:
// 1582-10-15, the day after the Julian 1582-10-04.
constexpr int64_t kGregorianCivilDay = 2299161;

static_assert(std::numeric_limits<long double>::digits >= 64,
              "the civil conversions need a 64-bit significand");

bool fraction_in_range(double f) {
  return f >= 0.0 && f < 1.0;
}

// Brings (d, f) to 0 <= f < 1 by moving whole days into d. Fails on a
// non-finite fraction or when the day number would leave the int64 range.
bool normalize(int64_t d, double f, SplitJulianDate* out) {
  if (fraction_in_range(f)) {
    out->day = d;
    out->fraction = f + 0.0;  // -0.0 + 0.0 is +0.0
    return true;
  }
  if (!std::isfinite(f)) return false;
  const double q = std::floor(f);
  if (!(q >= -kTwo63 && q < kTwo63)) return false;
  const auto k = static_cast<int64_t>(q);
  if (k > 0 && d > kDayMax - k) return false;
  if (k < 0 && d < kDayMin - k) return false;
  int64_t day = d + k;
  double r = f - q;
  if (r == 1.0) {
    // A tiny negative f: floor gives -1 and f + 1 rounds to 1.
    if (day == kDayMax) return false;
    ++day;
    r = 0.0;
  }
  if (!fraction_in_range(r)) return false;
  out->day = day;
  out->fraction = r + 0.0;
  return true;
}

bool normalized(SplitJulianDate a, SplitJulianDate* out) {
  return normalize(a.day, a.fraction, out);
}

// b - a in days. The day difference is formed exactly as an unsigned
// magnitude (it may exceed int64) and the sum is rounded to double once.
double days_between_impl(SplitJulianDate a, SplitJulianDate b) {
  if (!fraction_in_range(a.fraction) || !fraction_in_range(b.fraction)) {
    if (!normalized(a, &a) || !normalized(b, &b)) return kNaN;
  }
  long double days;
  if (b.day >= a.day) {
    days = static_cast<long double>(static_cast<uint64_t>(b.day) - static_cast<uint64_t>(a.day));
  } else {
    days = -static_cast<long double>(static_cast<uint64_t>(a.day) - static_cast<uint64_t>(b.day));
  }
  const long double fractions =
      static_cast<long double>(b.fraction) - static_cast<long double>(a.fraction);
  return static_cast<double>(days + fractions);
}

// a + whole + part days, where whole is an integral double and |part| < 1.
// Adding the whole days to the day number keeps the fraction's resolution
// for any offset.
bool add_whole_and_part(SplitJulianDate a, double whole, double part, SplitJulianDate* out) {
  if (!normalized(a, &a)) return false;
  // |day| < 2^63, so a whole offset of 2^64 or more leaves the range anyway.
  constexpr double kTwo64 = 18446744073709551616.0;
  if (!(whole > -kTwo64 && whole < kTwo64)) return false;
  const __int128 day = static_cast<__int128>(a.day) + static_cast<__int128>(whole);
  if (day > kDayMax || day < kDayMin) return false;
  const double g = a.fraction + part;
  if (!std::isfinite(g)) return false;
  return normalize(static_cast<int64_t>(day), g, out);
}

}  // namespace

bool split_jd_make(int64_t day, double fraction, SplitJulianDate* out) {
  if (out == nullptr) return false;
  SplitJulianDate r;
  if (!normalize(day, fraction, &r)) return false;
  *out = r;
  return true;
}

bool split_jd_from_double(double jd, SplitJulianDate* out) {
  if (out == nullptr || !std::isfinite(jd)) return false;
  const double q = std::floor(jd);
  if (!(q >= -kTwo63 && q < kTwo63)) return false;
  SplitJulianDate r;
  if (!normalize(static_cast<int64_t>(q), jd - q, &r)) return false;
  *out = r;
  return true;
}

double split_jd_to_double(SplitJulianDate a) {
  if (!normalized(a, &a)) return kNaN;
  return static_cast<double>(a.day) + a.fraction;
}

bool split_jd_is_valid(SplitJulianDate a) {
  if (fraction_in_range(a.fraction)) return true;
  return normalized(a, &a);
}

bool split_jd_compare(SplitJulianDate a, SplitJulianDate b, int32_t* out) {
  if (out == nullptr) return false;
  if (!normalized(a, &a) || !normalized(b, &b)) return false;
  if (a.day != b.day) {
    *out = a.day < b.day ? -1 : 1;
  } else if (a.fraction != b.fraction) {
    *out = a.fraction < b.fraction ? -1 : 1;
  } else {
    *out = 0;
  }
  return true;
}

namespace {
// The relation's truth for a comparison result; false when either is invalid.
template <typename Relation>
bool relate(SplitJulianDate a, SplitJulianDate b, Relation relation) {
  int32_t c = 0;
  return split_jd_compare(a, b, &c) && relation(c);
}
}  // namespace

bool split_jd_equal(SplitJulianDate a, SplitJulianDate b) {
  return relate(a, b, [](int32_t c) { return c == 0; });
}
bool split_jd_not_equal(SplitJulianDate a, SplitJulianDate b) {
  return !split_jd_equal(a, b);
}
bool split_jd_less(SplitJulianDate a, SplitJulianDate b) {
  return relate(a, b, [](int32_t c) { return c < 0; });
}
bool split_jd_less_equal(SplitJulianDate a, SplitJulianDate b) {
  return relate(a, b, [](int32_t c) { return c <= 0; });
}
bool split_jd_greater(SplitJulianDate a, SplitJulianDate b) {
  return relate(a, b, [](int32_t c) { return c > 0; });
}
bool split_jd_greater_equal(SplitJulianDate a, SplitJulianDate b) {
  return relate(a, b, [](int32_t c) { return c >= 0; });
}

double split_jd_days_between(SplitJulianDate a, SplitJulianDate b) {
  return days_between_impl(a, b);
}

double split_jd_difference(SplitJulianDate a, SplitJulianDate b) {
  return days_between_impl(b, a);
}

double split_jd_days_between_double(SplitJulianDate a, double x) {
  SplitJulianDate b;
  if (!split_jd_from_double(x, &b)) return kNaN;
  return days_between_impl(a, b);
}

bool split_jd_add_days(SplitJulianDate a, SplitJulianDate* out, double days) {
  if (out == nullptr || !std::isfinite(days)) return false;
  const double whole = std::trunc(days);
  SplitJulianDate r;
  if (!add_whole_and_part(a, whole, days - whole, &r)) return false;
  *out = r;
  return true;
}

bool split_jd_add_seconds(SplitJulianDate a, SplitJulianDate* out, double seconds) {
  if (out == nullptr || !std::isfinite(seconds)) return false;
  // fmod is exact, and so is the quotient of the remaining whole multiple of
  // a day: only the sub-day remainder is rounded.
  const double rest = std::fmod(seconds, kSecondsPerDay);
  const double whole = (seconds - rest) / kSecondsPerDay;
  SplitJulianDate r;
  if (!add_whole_and_part(a, whole, rest / kSecondsPerDay, &r)) return false;
  *out = r;
  return true;
}

bool split_jd_offset_seconds(SplitJulianDate a, SplitJulianDate* out, double seconds) {
  return split_jd_add_seconds(a, out, seconds);
}

SplitJulianDate split_jd_plus_days(SplitJulianDate a, double days) {
  SplitJulianDate r;
  if (!split_jd_add_days(a, &r, days)) return SplitJulianDate{0, kNaN};
  return r;
}

SplitJulianDate split_jd_minus_days(SplitJulianDate a, double days) {
  return split_jd_plus_days(a, -days);
}

bool civil_to_split_jd(const CalendarDateTime& civil, SplitJulianDate* out) {
  if (out == nullptr || !std::isfinite(civil.second)) return false;
  if (civil.year == std::numeric_limits<int32_t>::min() && civil.month < 3) return false;
  // January and February count as months 13 and 14 of the year before.
  int32_t y = civil.year;
  double m = civil.month;
  if (civil.month < 3) {
    y = civil.year - 1;
    m = static_cast<double>(civil.month) + 12.0;
  }
  // Meeus, Astronomical Algorithms (2nd ed., 1998), ch. 7. B removes the
  // leap days of the century years that the Gregorian calendar skips;
  // 365.25 (y + 4716) and 30.6001 (m + 1) count the days of the years from
  // -4716 and of the months from March (30.6001, not 30.6, so that floor does
  // not lose a day where binary arithmetic rounds a whole 30.6 (m + 1) just
  // below it); Meeus' -1524.5 is -1525 here, the half day going into f.
  const bool gregorian =
      civil.year > 1582 ||
      (civil.year == 1582 && (civil.month > 10 || (civil.month == 10 && civil.day >= 15)));
  const double b = gregorian ? static_cast<double>(2 - y / 100 + y / 400) : 0.0;
  const double d =
      static_cast<double>(civil.day) +
      (std::floor(365.25 * (static_cast<double>(y) + 4716.0)) + std::floor(30.6001 * (m + 1.0))) +
      b - 1525.0;
  if (!(d >= -kTwo63 && d < kTwo63)) return false;
  // The 0.5 moves civil midnight onto the noon-based Julian day.
  const double f = ((civil.second / 60.0 + civil.minute) / 60.0 + civil.hour) / 24.0 + 0.5;
  if (!std::isfinite(f)) return false;
  SplitJulianDate r;
  if (!normalize(static_cast<int64_t>(d), f, &r)) return false;
  *out = r;
  return true;
}

bool split_jd_to_civil(SplitJulianDate a, CalendarDateTime* out) {
  if (out == nullptr) return false;
  SplitJulianDate civil_day;
  if (!normalized(a, &a) || !normalize(a.day, a.fraction + 0.5, &civil_day)) return false;
  const int64_t z = civil_day.day;
  if (z < -kCivilDayLimit || z > kCivilDayLimit) return false;
  // Meeus (1998), ch. 7, the inverse. alpha counts the Gregorian centuries
  // of 36524.25 days since the end of February 400 (civil day 1867216.25),
  // and alpha - alpha / 4 the Julian leap days in excess since then; 1524
  // and 122.1 undo the origin and the March start of the forward count.
  int64_t big_a = z;
  if (z >= kGregorianCivilDay) {
    const auto alpha =
        static_cast<int64_t>(std::floor((static_cast<long double>(z) - 1867216.25L) / 36524.25L));
    big_a = z + 1 + alpha - alpha / 4;
  }
  const int64_t big_b = big_a + 1524;
  const auto g =
      static_cast<int64_t>(std::floor((static_cast<long double>(big_b) - 122.1L) / 365.25L));
  const int64_t d = big_b - static_cast<int64_t>(std::floor(365.25L * static_cast<long double>(g)));
  const auto e = static_cast<int64_t>(std::floor(static_cast<long double>(d) / 30.6001L));
  const int64_t month = e < 14 ? e - 1 : e - 13;
  const int64_t year = g - 4716 + (month < 3 ? 1 : 0);
  if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  const long double r =
      static_cast<long double>(d - static_cast<int64_t>(std::floor(30.6001L * e))) +
      static_cast<long double>(civil_day.fraction);
  const long double day = std::floor(r);
  double s = static_cast<double>(r - day) * kSecondsPerDay;
  const double hour = std::floor(s / 3600.0);
  s -= hour * 3600.0;
  const double minute = std::floor(s / 60.0);
  CalendarDateTime c;
  c.year = static_cast<int32_t>(year);
  c.month = static_cast<int32_t>(month);
  c.day = static_cast<int32_t>(day);
  c.hour = static_cast<int32_t>(hour);
  c.minute = static_cast<int32_t>(minute);
  c.second = s - minute * 60.0;
  *out = c;
  return true;
}

double split_jd_decimal_year(SplitJulianDate a) {
  CalendarDateTime civil;
  if (!split_jd_to_civil(a, &civil)) return kNaN;
  const int32_t year = civil.year;
  if (year == std::numeric_limits<int32_t>::max()) return kNaN;
  SplitJulianDate j0;
  SplitJulianDate j1;
  if (!civil_to_split_jd(CalendarDateTime{year, 1, 1, 0, 0, 0.0}, &j0) ||
      !civil_to_split_jd(CalendarDateTime{year + 1, 1, 1, 0, 0, 0.0}, &j1)) {
    return kNaN;
  }
  const double elapsed = days_between_impl(j0, a);
  const double length = days_between_impl(j0, j1);
  if (!std::isfinite(elapsed) || !(length > 0.0)) return kNaN;
  return static_cast<double>(year) + elapsed / length;
}

double julian_centuries_from_jd(double jd) {
  return (jd - kJ2000JulianDate) / kDaysPerJulianCentury;
}

double split_jd_julian_centuries(SplitJulianDate a) {
  return days_between_impl(kJ2000, a) / kDaysPerJulianCentury;
}

}  // namespace orvane
