// Built-in planetary series: one semi-analytical series per planetary body
// (Mercury, Venus, the Earth-Moon barycentre, Mars, and the barycentres of
// Jupiter, Saturn, Uranus, Neptune and Pluto; NAIF ids 1 to 9).
//
// Each series gives the heliocentric ecliptic longitude, latitude and
// logarithmic distance rho (distance = scale x exp(rho)) as secular
// polynomials in a normalised time tau plus Poisson terms
//   C(tau) cos(phase) - S(tau) sin(phase)
// whose phases are integer combinations of polynomial angles (mean longitudes
// of planets, and for bodies 3 and 4 one extra angle). The tables are compiled
// in; their values are fitted by tools/builtin_series to VSOP87B (Bretagnon,
// P. & Francou, G. 1988, A&A 202, 309) for Mercury to Neptune; for the
// Earth-Moon barycentre to VSOP87's Earth (eraEpv00's inside 1900-2100) plus
// the Moon's share of the ELP/MPP02 Moon; for Pluto to a numerical
// integration started from DE441's state of 1969.
//
// Accuracy (planet_series_test): against the fit's reference samples over
// each span, longitude and latitude within 3" (Mercury, Venus), 2" (the
// Earth-Moon barycentre), 5" (Mars, Neptune) and 10" (Jupiter, Saturn,
// Uranus, Pluto), relative distance within 3e-6 to 4e-5
// (AccuracyAgainstTheReference); at the DE430 and DE441 excerpts, the same
// limits and 0.1" for the Earth-Moon barycentre and the geocentric Sun
// (PlanetsAndSunAgainstTheDeExcerpts); the geometric geocentric Sun within
// 0.05" of eraEpv00 over 1900-2100 (GeocentricSunAgainstEpv00).
#pragma once

#include <cstdint>

#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

struct PlanetSeriesDescriptor {
  uint64_t body = 0;                         // NAIF id 1..9
  double start = 0.0;                        // first JD (TDB) served
  double end = 0.0;                          // last JD (TDB) served
  double time_origin = 0.0;                  // JD of tau = 0
  double time_scale = 0.0;                   // days per unit of tau
  double distance_scale = 0.0;               // km; distance = distance_scale x exp(rho)
  uint8_t secular_degree = 0;                // degree U of the three secular polynomials
  uint32_t secular_offset = 0;               // first double in the secular table
  uint32_t argument_degree_offset = 0;       // first byte in the argument-degree table
  uint32_t argument_coefficient_offset = 0;  // first double in the argument-coefficient table
  uint16_t argument_count = 0;               // polynomial angles, at most 9
  uint32_t harmonic_limit_offset = 0;        // first byte in the harmonic-limit table
  uint32_t term_offset = 0;                  // first row in the term table
  uint16_t term_count = 0;
  uint32_t extra_angle_offset = 0;             // first double of the extra angle's polynomial
  uint16_t extra_angle_coefficient_count = 0;  // 0: no extra angle
  uint16_t extra_angle_harmonic_limit = 0;     // at most 7
};

// The nine shipped descriptors, bodies 1..9 in order.
extern const PlanetSeriesDescriptor kPlanetSeriesDescriptors[9];

// The shipped descriptor of a body 1..9, or null.
const PlanetSeriesDescriptor* planet_series_descriptor(int body);

// Heliocentric state of the descriptor's body at time t (TDB): position km,
// velocity km/day, acceleration km/day^2, in the mean ecliptic and equinox of
// J2000. False, with the output undefined, when out is null, t lies outside
// [start, end], or the descriptor or a table row it references is out of
// bounds. No allocation.
bool planet_series_state(const PlanetSeriesDescriptor& descriptor, SplitJulianDate t,
                         StateVector* out);

// The position of planet_series_state, the same bits, without evaluating the
// rates of the Poisson terms.
bool planet_series_position(const PlanetSeriesDescriptor& descriptor, SplitJulianDate t,
                            Vector3* out);

namespace internal {

// Table sizes (binding shapes of the shipped tables).
inline constexpr uint32_t kPlanetSecularSize = 159;
inline constexpr uint32_t kPlanetArgumentDegreeSize = 46;
inline constexpr uint32_t kPlanetArgumentCoefficientSize = 181;
inline constexpr uint32_t kPlanetHarmonicLimitSize = 46;
inline constexpr uint32_t kPlanetExtraAngleSize = 20;
inline constexpr uint32_t kPlanetTermSize = 1235;
inline constexpr uint32_t kPlanetFactorSize = 2930;
inline constexpr uint32_t kPlanetAmplitudeSize = 11724;

// Bounds of the fixed working storage.
inline constexpr int kPlanetMaxArguments = 9;
inline constexpr int kPlanetMaxHarmonic = 20;
inline constexpr int kPlanetMaxExtraHarmonic = 7;
inline constexpr int kPlanetMaxExtraCoefficients = 10;
inline constexpr int kPlanetMaxSecularDegree = 11;
inline constexpr int kPlanetMaxArgumentDegree = 4;
inline constexpr int kPlanetMaxAmplitudeDegree = 5;

struct PlanetSeriesTerm {
  uint32_t first_factor;  // index into the factor table
  uint16_t factor_count;
  int16_t extra_multiple;     // multiple of the extra angle; 0: none
  uint8_t amplitude_degree;   // p
  uint32_t amplitude_offset;  // 6 (p + 1) doubles: lambda, beta, rho, each (C_k, S_k), k = 0..p
};

struct PlanetSeriesFactor {
  uint16_t argument;  // index among the body's arguments
  uint16_t multiple;  // 1 or more
  uint8_t conjugate;  // 1: the factor contributes -multiple x argument
};

}  // namespace internal
}  // namespace orvane
