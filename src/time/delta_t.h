// Delta T (TT - UT) from a decimal year, and the small interpolation helpers
// it is built from.
//
// The model, by span of decimal years:
//   -720 to 1953  the cubic-spline segments of Stephenson, Morrison and
//                 Hohenkerk (2016), Proc. R. Soc. A 472, 20160404;
//   1953 to 2050  an annual table of values at the start of each year,
//                 joined by cubic Hermite interpolation;
//   2050 to 2150  the long-term parabola less a linear taper that joins it
//                 to the table's last value;
//   otherwise     the long-term parabola -20 + 32 u^2 s, u = (year - 1820) / 100
//                 (Morrison and Stephenson 2004, J. Hist. Astron. 35, 327; the
//                 form Espenak and Meeus use outside their polynomials).
// The model has steps of 253 s at -720 and 0.002 s at 1953 where the pieces
// meet (delta_t_test pins both). Outside the years the fits were made on,
// the values are extrapolations; no accuracy is claimed here. All functions
// are pure and thread-safe.
#pragma once

#include <cstdint>

#include "time/split_julian_date.h"

namespace orvane {

// Delta T in seconds for a decimal year; a non-finite year is returned as is.
double delta_t_for_year(double year);
// Delta T in seconds at a date (the built-in Delta T model 0). The date is in
// whatever scale the caller passes (UT for TT = UT + Delta T); NaN when the
// date is invalid.
double delta_t_for_split_jd(SplitJulianDate date);

// y0 + (y1 - y0) (x - x0) / (x1 - x0); y0 when x0 equals x1.
double interpolate_linear(double x0, double x1, double y0, double y1, double x);
// Cubic Hermite value between (x1, y1) and (x2, y2) with tangents from the
// neighbours (x0, y0) and (x3, y3). False (out untouched) when x1 = x3,
// x0 = x2 or x1 = x2, when out is null, or when the value is not finite.
bool interpolate_cubic_hermite(double x0, double x1, double x2, double x3, double y0, double y1,
                               double y2, double y3, double x, double* out);
// a0 + a1 u + a2 u^2 + a3 u^3 by Horner's rule.
double evaluate_cubic(double a0, double a1, double a2, double a3, double u);

namespace internal {

// One cubic segment: on [k0, k1), u = (y - k0) / (k1 - k0) and
// Delta T = a0 + a1 u + a2 u^2 + a3 u^3 seconds.
struct DeltaTSegment {
  double k0, k1, a3, a2, a1, a0;
};
// One row of the annual table: Delta T in seconds at the start of a year.
struct DeltaTYear {
  double year, seconds;
};

extern const DeltaTSegment kDeltaTSegments[];
extern const int32_t kDeltaTSegmentCount;  // segments, -720 to 1953
extern const DeltaTYear kDeltaTYears[];
extern const int32_t kDeltaTYearCount;  // rows, one per year 1953 to 2050

}  // namespace internal
}  // namespace orvane
