// Delta T: historical cubic segments, the annual table, the parabola and the
// taper between them.
#include "time/delta_t.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvane {
namespace internal {

// The cubic-spline fit of Stephenson, Morrison & Hohenkerk (2016): K0, K1,
// then the cubic's coefficients from the highest power down.
const DeltaTSegment kDeltaTSegments[] = {
    {-720, -100, 409.16, 776.247, -9999.586, 20371.848},
    {-100, 400, -503.433, 1303.151, -5822.27, 11557.668},
    {400, 1000, 1085.087, -298.291, -5671.519, 6535.116},
    {1000, 1150, -25.346, 184.811, -753.21, 1650.393},
    {1150, 1300, -24.641, 108.771, -459.628, 1056.647},
    {1300, 1500, -29.414, 61.953, -421.345, 681.149},
    {1500, 1600, 16.197, -6.572, -192.841, 292.343},
    {1600, 1650, 3.018, 10.505, -78.697, 109.127},
    {1650, 1720, -2.127, 38.333, -68.089, 43.952},
    {1720, 1800, -37.939, 41.731, 2.507, 12.068},
    {1800, 1810, 1.918, -1.126, -3.481, 18.367},
    {1810, 1820, -3.812, 4.629, 0.021, 15.678},
    {1820, 1830, 3.25, -6.806, -2.157, 16.516},
    {1830, 1840, -0.096, 2.944, -6.018, 10.804},
    {1840, 1850, -0.539, 2.658, -0.416, 7.634},
    {1850, 1855, -0.883, 0.261, 1.642, 9.338},
    {1855, 1860, 1.558, -2.389, -0.486, 10.357},
    {1860, 1865, -2.477, 2.284, -0.591, 9.04},
    {1865, 1870, 2.72, -5.148, -3.456, 8.255},
    {1870, 1875, -0.914, 3.011, -5.593, 2.371},
    {1875, 1880, -0.039, 0.269, -2.314, -1.126},
    {1880, 1885, 0.563, 0.152, -1.893, -3.21},
    {1885, 1890, -1.438, 1.842, 0.101, -4.388},
    {1890, 1895, 1.871, -2.474, -0.531, -3.884},
    {1895, 1900, -0.232, 3.138, 0.134, -5.017},
    {1900, 1905, -1.257, 2.443, 5.715, -1.977},
    {1905, 1910, 0.72, -1.329, 6.828, 4.923},
    {1910, 1915, -0.825, 0.831, 6.33, 11.142},
    {1915, 1920, 0.262, -1.643, 5.518, 17.479},
    {1920, 1925, 0.008, -0.856, 3.02, 21.617},
    {1925, 1930, 0.127, -0.831, 1.333, 23.789},
    {1930, 1935, 0.142, -0.449, 0.052, 24.418},
    {1935, 1940, 0.702, -0.022, -0.419, 24.164},
    {1940, 1945, -1.106, 2.086, 1.645, 24.426},
    {1945, 1950, 0.614, -1.232, 2.499, 27.05},
    {1950, 1953, -0.277, 0.22, 1.127, 28.932},
};
// Bounds the scan in from_segments; the assertion stops the build when a row is added or dropped
// without a new count. The rows must stay contiguous, each K1 being the next K0, and the last K1
// (1953) must stay the first year of the annual table, where delta_t_for_year switches over.
const int32_t kDeltaTSegmentCount = 36;
static_assert(std::size(kDeltaTSegments) == 36);

// Delta T in seconds at the start of each row's interval. The years must ascend, because
// from_annual_table finds its row by binary search.
const DeltaTYear kDeltaTYears[] = {
    {1953, 30.0},  {1954, 30.2},  {1955, 30.41}, {1956, 30.76}, {1957, 31.34}, {1958, 32.03},
    {1959, 32.65}, {1960, 33.07}, {1961, 33.36}, {1962, 33.62}, {1963, 33.96}, {1964, 34.44},
    {1965, 35.09}, {1966, 35.95}, {1967, 36.93}, {1968, 37.95}, {1969, 38.95}, {1970, 39.93},
    {1971, 40.95}, {1972, 42.14}, {1973, 43.38}, {1974, 44.48}, {1975, 45.48}, {1976, 46.46},
    {1977, 47.52}, {1978, 48.53}, {1979, 49.59}, {1980, 50.54}, {1981, 51.38}, {1982, 52.17},
    {1983, 52.96}, {1984, 53.79}, {1985, 54.34}, {1986, 54.87}, {1987, 55.32}, {1988, 55.82},
    {1989, 56.3},  {1990, 56.86}, {1991, 57.57}, {1992, 58.31}, {1993, 59.12}, {1994, 59.98},
    {1995, 60.79}, {1996, 61.63}, {1997, 62.3},  {1998, 62.97}, {1999, 63.47}, {2000, 63.83},
    {2001, 64.09}, {2002, 64.3},  {2003, 64.47}, {2004, 64.57}, {2005, 64.69}, {2006, 64.85},
    {2007, 65.15}, {2008, 65.46}, {2009, 65.78}, {2010, 66.07}, {2011, 66.32}, {2012, 66.6},
    {2013, 66.91}, {2014, 67.28}, {2015, 67.64}, {2016, 68.1},  {2017, 68.59}, {2018, 68.97},
    {2019, 69.22}, {2020, 69.36}, {2021, 69.36}, {2022, 69.29}, {2023, 69.2},  {2024, 69.18},
    {2025, 69.14}, {2026, 69.11}, {2027, 69.1},  {2028, 69.08}, {2029, 69.07}, {2030, 69.08},
    {2031, 69.09}, {2032, 69.12}, {2033, 69.16}, {2034, 69.2},  {2035, 69.26}, {2036, 69.33},
    {2037, 69.41}, {2038, 69.51}, {2039, 69.61}, {2040, 69.72}, {2041, 69.85}, {2042, 69.98},
    {2043, 70.13}, {2044, 70.28}, {2045, 70.45}, {2046, 70.63}, {2047, 70.81}, {2048, 71.01},
    {2049, 71.22}, {2050, 71.44},
};
const int32_t kDeltaTYearCount = 98;
static_assert(std::size(kDeltaTYears) == 98);

}  // namespace internal

namespace {

using internal::kDeltaTSegmentCount;
using internal::kDeltaTSegments;
using internal::kDeltaTYearCount;
using internal::kDeltaTYears;

// The long-term parabola, in seconds.
double parabola(double year) {
  // Centuries from 1820, where the curve has its minimum of -20 s. For 2050, u = 2.3 and the
  // result is -20 + 32 * 5.29 = 149.28 s.
  const double u = (year - 1820.0) / 100.0;
  return -20.0 + 32.0 * u * u;
}

// Each segment is half-open, so a boundary year belongs to the later one, and u runs from 0 to 1
// across it. For 1825 the 1820-1830 row gives u = 0.5 and 16.516 - 1.0785 - 1.7015 + 0.40625 =
// 14.14225 s.
double from_segments(double year) {
  for (int32_t i = 0; i < kDeltaTSegmentCount; ++i) {
    const internal::DeltaTSegment& s = kDeltaTSegments[i];
    if (s.k0 <= year && year < s.k1) {
      return evaluate_cubic(s.a0, s.a1, s.a2, s.a3, (year - s.k0) / (s.k1 - s.k0));
    }
  }
  // A year that no segment holds gets the value at the end of the last one, 28.932 + 1.127 + 0.22
  // - 0.277 = 30.002 s, close to the annual table's 30.0 for 1953.
  const internal::DeltaTSegment& last = kDeltaTSegments[kDeltaTSegmentCount - 1];
  return evaluate_cubic(last.a0, last.a1, last.a2, last.a3, 1.0);
}

// Cubic Hermite through the rows around the year; at the ends the clamped
// neighbour repeats a row, which makes that tangent one-sided.
double from_annual_table(double year) {
  // The year must be at least the first row's and below the last row's; delta_t_for_year ensures
  // both. Outside that range i would be -1 or i + 1 would pass the end.
  const auto* end = kDeltaTYears + kDeltaTYearCount;
  const auto* above =
      std::upper_bound(kDeltaTYears, end, year,
                       [](double y, const internal::DeltaTYear& row) { return y < row.year; });
  // upper_bound gives the first row later than the year, so the one before it is at or before the
  // year. For 2000.5 that is row 2000, with 1999, 2001 and 2002 as the other three, and the result
  // is about 63.969 s.
  const int32_t i = static_cast<int32_t>(above - kDeltaTYears) - 1;
  const internal::DeltaTYear& r0 = kDeltaTYears[std::max(i - 1, 0)];
  const internal::DeltaTYear& r1 = kDeltaTYears[i];
  const internal::DeltaTYear& r2 = kDeltaTYears[i + 1];
  const internal::DeltaTYear& r3 = kDeltaTYears[std::min(i + 2, kDeltaTYearCount - 1)];
  double value = 0.0;
  if (!interpolate_cubic_hermite(r0.year, r1.year, r2.year, r3.year, r0.seconds, r1.seconds,
                                 r2.seconds, r3.seconds, year, &value)) {
    return r1.seconds;
  }
  return value;
}

}  // namespace

double delta_t_for_year(double year) {
  // NaN and the infinities come back unchanged; NaN would fail every range comparison below.
  if (!std::isfinite(year)) return year;
  const double first_segment_year = kDeltaTSegments[0].k0;
  const double first_table_year = kDeltaTYears[0].year;
  const internal::DeltaTYear& last_row = kDeltaTYears[kDeltaTYearCount - 1];
  if (year >= first_segment_year && year < first_table_year) return from_segments(year);
  if (year >= first_table_year && year < last_row.year) return from_annual_table(year);
  // The taper: the parabola less a correction that is the whole step at the
  // table's end and vanishes a century later.
  const double taper_end = last_row.year + 100.0;
  // What remains here is before the segments or from the table's last year on, so only 2050 to
  // 2150 goes on to the taper.
  if (year < first_segment_year || year > taper_end) return parabola(year);
  // 149.28 - 71.44 = 77.84 s for 2050. Subtracting all of it there gives the table's 71.44, so the
  // curve has no jump; in 2100 half is left, 230.88 - 38.92 = 191.96 s.
  const double step = parabola(last_row.year) - last_row.seconds;
  return parabola(year) - interpolate_linear(last_row.year, taper_end, step, 0.0, year);
}

// The date counts only through its decimal year, so the ranges and the non-finite rule of
// delta_t_for_year apply to it as well.
double delta_t_for_split_jd(SplitJulianDate date) {
  return delta_t_for_year(split_jd_decimal_year(date));
}

// x is not clamped: outside x0 to x1 the line is extended. Equal abscissas give y0 instead of a
// division by zero.
double interpolate_linear(double x0, double x1, double y0, double y1, double x) {
  if (x0 == x1) return y0;
  return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
}

bool interpolate_cubic_hermite(double x0, double x1, double x2, double x3, double y0, double y1,
                               double y2, double y3, double x, double* out) {
  // These three differences are the divisors below. x0 == x1 and x2 == x3 are allowed, which is
  // what lets from_annual_table repeat a row at either end.
  if (out == nullptr || x1 == x3 || x0 == x2 || x1 == x2) return false;
  const double width = x2 - x1;
  const double s = (x - x1) / width;
  // The slope at x1 is taken across its two neighbours, and that at x2 likewise, so adjoining
  // intervals agree on the slope at their common row. Multiplying by width turns a slope per unit
  // of x into one per unit of s.
  const double m1 = (y2 - y0) / (x2 - x0) * width;
  const double m2 = (y3 - y1) / (x3 - x1) * width;
  const double s2 = s * s;
  const double s3 = s2 * s;
  // At s = 0 only y1 is left and at s = 1 only y2, so the curve passes through the rows
  // themselves.
  const double value = (2.0 * s3 - 3.0 * s2 + 1.0) * y1 + (s3 - 2.0 * s2 + s) * m1 +
                       (-2.0 * s3 + 3.0 * s2) * y2 + (s3 - s2) * m2;
  // An overflow or a non-finite input ends here, with *out left untouched as in the refusal above.
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Horner's form, with a0 the constant term and a3 the coefficient of the cube; u = 0 gives a0 and
// u = 1 the sum of all four.
double evaluate_cubic(double a0, double a1, double a2, double a3, double u) {
  return a0 + ((a3 * u + a2) * u + a1) * u;
}

}  // namespace orvane
