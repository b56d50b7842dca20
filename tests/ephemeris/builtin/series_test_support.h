// Small helpers shared by the built-in series tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane::series_test {

inline constexpr double kPi = 3.14159265358979323846;
// A half turn is 180 * 3600 = 648000 arcseconds, so this is one arcsecond in radians.
inline constexpr double kArcsec = kPi / 648000.0;

inline SplitJulianDate jd(double x) {
  SplitJulianDate t;
  EXPECT_TRUE(split_jd_from_double(x, &t));
  return t;
}

inline double longitude(const Vector3& v) { return std::atan2(v.y, v.x); }
inline double latitude(const Vector3& v) { return std::atan2(v.z, std::hypot(v.x, v.y)); }
inline double norm(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
// Subtracts the nearest multiple of 2 pi, so the result lies in [-pi, pi]: 3.5 becomes about
// -2.78.
inline double wrap(double a) { return std::remainder(a, 2.0 * kPi); }

}  // namespace orvane::series_test
