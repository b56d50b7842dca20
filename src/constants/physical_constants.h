// Numbers shared by every layer: the circle, the sentinel, and the units the
// engine converts between. Each value names its source; a file that needs a
// value rounded differently keeps its own constant and says why.
#pragma once

#include <limits>
#include <numbers>

namespace orvane {

// The circle, to double precision (std::numbers).
inline constexpr double kPi = std::numbers::pi;
inline constexpr double kTwoPi = 2.0 * std::numbers::pi;
inline constexpr double kHalfPi = 0.5 * std::numbers::pi;
inline constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// One second of arc in radians, written to 15 significant digits; that is
// the same double as pi / 648000.
inline constexpr double kArcsecondToRadian = 4.84813681109536e-6;

// The sentinel written into outputs that have no answer.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Kilometres per astronomical unit: IAU 2012 Resolution B2 fixes the au at
// 149,597,870,700 m exactly.
inline constexpr double kKmPerAu = 149597870.7;
// Seconds per day (SI seconds; the Julian day of 86,400 s).
inline constexpr double kSecondsPerDay = 86400.0;
// Days per Julian century.
inline constexpr double kDaysPerJulianCentury = 36525.0;
// Julian date of the epoch J2000.0 (2000 January 1, 12h TT).
inline constexpr double kJ2000JulianDate = 2451545.0;

}  // namespace orvane
