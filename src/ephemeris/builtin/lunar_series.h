// Built-in lunar series: geocentric Moon of the ELP/MPP02 form (Chapront and
// Francou 2003, the version fitted to DE405). Three trigonometric series in
// T (Julian centuries of TDB from J2000) give longitude, latitude and
// distance referred to the mean ecliptic of date, the longitude counted from
// a departure point without general precession; Laskar's P/Q rotation takes
// the direction to the J2000 ecliptic; small fitted corrections, Chebyshev
// polynomials in a second time tau in [-1, 1], complete it. The truncated
// series and the corrections are written by tools/builtin_series.
//
// Accuracy: within 2" in longitude and latitude and 2 km in distance of the
// full ELP/MPP02 series over the whole span (lunar_series_test,
// AccuracyAgainstTheFullSeries); the Moon about the Earth within 1 km of the
// DE430 (2015) and DE441 (1969) excerpts at their sampled instants
// (builtin_provider_test, BuiltinAgainstDe).
//
// References: Chapront, J. & Francou, G. 2003, A&A 404, 735 (ELP/MPP02, the
// mean longitude W1 and the series); Laskar, J. 1986, A&A 157, 59 (the
// precession quantities P and Q).
#pragma once

#include <cstdint>

#include "ephemeris/builtin/series_jet.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// The Moon's mass fraction of the Earth-Moon system.
inline constexpr double kMoonMassFraction = 0.012150584395829193;

// Span served, JD (TDB), both ends included: tau from -1 to 1.
inline constexpr double kLunarSeriesStart = 1721050.84 - 1095744.0;
inline constexpr double kLunarSeriesEnd = 1721050.84 + 1095744.0;

// Geocentric state of the Moon at t (TDB): position km, velocity km/day,
// acceleration km/day^2, mean ecliptic and equinox of J2000. False when out is
// null, t is invalid or outside the span, or a correction block names a
// component above 2. A correction block or term whose degree or coefficient
// count exceeds its bound turns that component into NaN.
bool moon_geocentric_state(SplitJulianDate t, StateVector* out);

// The position of moon_geocentric_state, the same bits, without evaluating
// the rates of the series terms.
bool moon_geocentric_position(SplitJulianDate t, Vector3* out);

// The Moon as the Earth's offset from the Earth-Moon barycentre needs it:
// the state and position above with the smallest series terms left out, so
// that the Earth (the barycentre less 0.01215 times the Moon) stays within
// 0.1 km of the full series over the whole span (the terms left out are
// chosen per band of years around J2000, fewer where T is large). Never for
// the Moon itself.
bool moon_state_for_earth(SplitJulianDate t, StateVector* out);
bool moon_position_for_earth(SplitJulianDate t, Vector3* out);

namespace internal {

// One series with its two time derivatives, from T with dT/dt and d2T/dt2:
// component 0 longitude (radians, W1 included), 1 latitude (radians),
// 2 distance (km), all referred to the mean ecliptic of date. False for a
// component outside 0..2 or a null output.
bool lunar_series_component(int component, const SeriesJet& centuries, SeriesJet* out);

// Rotates a direction given by longitude and latitude (with derivatives)
// from the mean ecliptic of date to the J2000 ecliptic, in place. Where the
// direction is a pole the affected derivatives are set to 0.
void lunar_precession_to_j2000(const SeriesJet& centuries, SeriesJet* longitude,
                               SeriesJet* latitude);

// Table shapes.
inline constexpr uint32_t kLunarSeriesTermCount = 1175;
inline constexpr uint32_t kLunarSeriesDirectorySize =
    14;  // pairs: 3 components, 1 empty, 10 powers
inline constexpr uint32_t kLunarCorrectionBlockCount = 3;
inline constexpr uint32_t kLunarCorrectionTermCount = 45;
inline constexpr uint32_t kLunarCoefficientCount = 453;
inline constexpr int kLunarMaxChebyshevDegree = 8;
inline constexpr int kLunarMaxCoefficients = 9;

// {first, count}: for a component its first sub-block (counted from the first
// sub-block) and its number of powers; for a sub-block its first term and
// its number of terms.
struct LunarSeriesPair {
  uint32_t first;
  uint32_t count;
};

// A sin(p0 + f1 T + f2 T^2 + f3 T^3 + f4 T^4); A in radians or km.
struct LunarSeriesTerm {
  double amplitude;
  double phase;
  double f1, f2, f3, f4;
};

struct LunarCorrectionBlock {
  uint8_t component;  // 0 J2000 longitude, 1 J2000 latitude, 2 rho = ln(r / 384400 km)
  uint8_t degree;     // Chebyshev degree B
  uint32_t coefficient_offset;
  uint8_t coefficient_count;
  uint32_t first_term;
  uint16_t term_count;
};

// T^power (Ac(tau) cos theta + As(tau) sin theta), theta a polynomial in T.
struct LunarCorrectionTerm {
  uint8_t power;
  double phase;
  double f1, f2, f3, f4;
  uint32_t cos_offset;
  uint8_t cos_count;
  uint32_t sin_offset;
  uint8_t sin_count;
};

}  // namespace internal
}  // namespace orvane
