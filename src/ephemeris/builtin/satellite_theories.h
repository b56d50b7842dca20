// Built-in satellite theories: states of major satellites about their planets.
//
// Three model kinds, each giving position (km), velocity (km/day) and
// acceleration (km/day^2) in the mean ecliptic and equinox of J2000, from one
// evaluation that carries every series with its first and second time
// derivatives:
// - galilean_satellite_state: Io, Europa, Ganymede, Callisto (501..504 about
//   599) from short trigonometric series of the non-singular elements a, l,
//   z = k + ih and zeta = q + ip, a Kepler solution and fixed rotations;
// - fitted_satellite_state: Phobos, Deimos (about 499), Charon (about 999),
//   Triton (about 899) from a mean-longitude polynomial, global Chebyshev and
//   harmonic rows over the span and per-year segment rows blended at the
//   joins, giving radius, longitude offset and height in a reference plane;
// - small_moon_state: Nix, Hydra, Kerberos, Styx (902..905 about 999) from a
//   low-degree Chebyshev part and harmonics of two angles.
//
// Times are SplitJulianDate in TDB; T is Julian centuries of TDB from J2000.
// The coefficient tables are compiled in (generated/satellite_*_tables.cpp,
// written by tools/satellite_theories). Pure functions, no allocation, any
// thread.
//
// Sources: the Galilean series are fitted to the E5 theory (Lieske, J. H.
// 1998, A&AS 129, 205) as the npm package astronomia 4.3.0 evaluates it;
// the other tables to reference orbits built from published mean elements
// (tools/satellite_theories/README.md names each).
//
// Accuracy (satellite_theories_test): against their reference models over
// the span, Io within 300 km, Europa and Ganymede 150 km, Callisto 600 km,
// Phobos 200 km, Triton 15 km, Hydra and Kerberos 500 km, Deimos, Charon,
// Nix and Styx 5 km (TablesReproduceTheirReferenceModels); the Galilean moons
// within 1000 km of JPL's jup310 at its 2015 and 2021 excerpts and 2500 km
// at the 2053 one (GalileanMoonsAgainstJplExcerpts); further checks against
// independent data (IMCCE, Horizons and others) in
// TablesAgainstIndependentChecks. The small moons of Pluto are placeholders
// of the right size, period and rough phase, not ephemerides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// A fitted satellite model. Rows of the frame matrix are the reference-plane
// axes in the ecliptic J2000 frame; the third is the plane's pole.
struct SatelliteModelDescriptor {
  double start = 0.0;  // span, JD (TDB), both ends served
  double end = 0.0;
  double segment_length = 0.0;  // days per segment
  double blend_width = 0.0;     // days over which two segments are blended at a join
  uint64_t segment_count = 0;   // the last segment ends at the span end
  double frame[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const double* mean_longitude = nullptr;  // rad, polynomial in T, ascending powers
  uint64_t mean_longitude_count = 0;
  // Three rows (radius km, longitude offset rad, height km) of global_stride
  // doubles: (global_degree + 1) Chebyshev coefficients over the span, then
  // (C_m, S_m) of cos(mL), sin(mL) for m = 1..global_harmonics.
  const double* global_block = nullptr;
  uint64_t global_stride = 0;
  uint64_t global_harmonics = 0;
  uint64_t global_degree = 0;  // at most 8
  // Row of segment l, component j at (3 l + j) x segment_stride:
  // (segment_degree + 1) Chebyshev coefficients over the segment, then per
  // harmonic m the (amplitude_degree + 1) coefficients of the cosine
  // amplitude and those of the sine amplitude.
  const double* segment_block = nullptr;
  uint64_t segment_stride = 0;
  uint64_t segment_degree = 0;  // at most 8
  uint64_t segment_harmonics = 0;
  uint64_t amplitude_degree = 0;  // at most 8
};

// A small-moon model: rows for radius (km), longitude offset (rad) and height
// (km), each of stride doubles: (degree + 1) Chebyshev coefficients over the
// span, then (A_i, B_i) of cos, sin(p_i a1 + q_i a2) per multiplier pair.
struct SmallMoonModelDescriptor {
  double start = 0.0;
  double end = 0.0;
  double frame[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const double* first_angle = nullptr;  // the moon's mean longitude, rad, polynomial in T
  uint64_t first_angle_count = 0;
  const double* second_angle = nullptr;  // close to Charon's mean longitude
  uint64_t second_angle_count = 0;
  const int16_t (*pairs)[2] = nullptr;  // multiples (p, q)
  uint64_t pair_count = 0;
  uint64_t degree = 0;  // at most 8
  const double* coefficients = nullptr;
  uint64_t stride = 0;  // degree + 2 x pair_count + 1
};

// One series term: amplitude x cos or sin(phase + frequency t1), phase rad,
// frequency rad/day, t1 in days from JD 2433282.5.
struct GalileanSeriesTerm {
  double amplitude = 0.0;
  double phase = 0.0;
  double frequency = 0.0;
};

// Series of one Galilean satellite: a (au), l (rad), z = k + ih, zeta = q + ip.
struct GalileanSeriesDescriptor {
  double mean_longitude = 0.0;  // L0, rad
  double mean_motion = 0.0;     // n, rad/day
  uint64_t a_count = 0;
  const GalileanSeriesTerm* a = nullptr;
  uint64_t l_count = 0;
  const GalileanSeriesTerm* l = nullptr;
  uint64_t z_count = 0;
  const GalileanSeriesTerm* z = nullptr;
  uint64_t zeta_count = 0;
  const GalileanSeriesTerm* zeta = nullptr;
};

// The shipped models.
extern const SatelliteModelDescriptor kPhobosModel;
extern const SatelliteModelDescriptor kDeimosModel;
extern const SatelliteModelDescriptor kCharonModel;
extern const SatelliteModelDescriptor kTritonModel;
extern const SmallMoonModelDescriptor kNixModel;
extern const SmallMoonModelDescriptor kHydraModel;
extern const SmallMoonModelDescriptor kKerberosModel;
extern const SmallMoonModelDescriptor kStyxModel;
extern const GalileanSeriesDescriptor kGalileanSeries[4];  // Io, Europa, Ganymede, Callisto

// The shipped model of a NAIF satellite (401, 402, 801, 901 and 902..905),
// or null.
const SatelliteModelDescriptor* fitted_satellite_descriptor(int32_t satellite);
const SmallMoonModelDescriptor* small_moon_descriptor(int32_t satellite);

// Galilean span, JD (TDB), both ends served.
inline constexpr double kGalileanStart = 2305456.5;
inline constexpr double kGalileanEnd = 2524602.5;

// State of the satellite about its planet at t (TDB): km, km/day, km/day^2,
// ecliptic J2000. False for a null output or a time outside the span (the
// small-moon model also for missing angle coefficients). A malformed
// descriptor (a degree above 8, a stride that does not match its degrees, a
// missing block) gives NaN values with true.
bool fitted_satellite_state(const SatelliteModelDescriptor& descriptor, SplitJulianDate t,
                            StateVector* out);
bool small_moon_state(const SmallMoonModelDescriptor& descriptor, SplitJulianDate t,
                      StateVector* out);
// satellite: 501..504.
bool galilean_satellite_state(int32_t satellite, SplitJulianDate t, StateVector* out);

namespace internal {

inline constexpr uint64_t kSatelliteMaxDegree = 8;

// Compile-time checks of a shipped table against its descriptor: degrees,
// strides, counts, block sizes and a span the segments cover exactly.
constexpr bool fitted_tables_consistent(const SatelliteModelDescriptor& d, size_t global_size,
                                        size_t segment_size) {
  const bool degrees = d.global_degree <= kSatelliteMaxDegree &&
                       d.segment_degree <= kSatelliteMaxDegree &&
                       d.amplitude_degree <= kSatelliteMaxDegree;
  const bool strides =
      d.global_stride == d.global_degree + 1 + 2 * d.global_harmonics &&
      d.segment_stride == d.segment_degree + 1 + 2 * d.segment_harmonics * (d.amplitude_degree + 1);
  const bool sizes =
      global_size == 3 * d.global_stride && segment_size == 3 * d.segment_count * d.segment_stride;
  const double span = d.end - d.start;
  const bool segments = d.segment_count > 0 && d.segment_length > 0.0 &&
                        static_cast<double>(d.segment_count - 1) * d.segment_length < span &&
                        span <= static_cast<double>(d.segment_count) * d.segment_length;
  const bool blend = d.blend_width >= 0.0 && d.blend_width < d.segment_length;
  return degrees && strides && sizes && segments && blend && d.mean_longitude != nullptr &&
         d.mean_longitude_count > 0 && d.start < d.end;
}

constexpr bool small_moon_tables_consistent(const SmallMoonModelDescriptor& d,
                                            size_t coefficient_size) {
  bool pairs_ok = d.pairs != nullptr && d.pair_count > 0;
  for (uint64_t i = 0; pairs_ok && i < d.pair_count; ++i) {
    pairs_ok = d.pairs[i][0] != 0 || d.pairs[i][1] != 0;
  }
  return d.degree <= kSatelliteMaxDegree && d.stride == d.degree + 2 * d.pair_count + 1 &&
         coefficient_size == 3 * d.stride && pairs_ok && d.first_angle_count > 0 &&
         d.second_angle_count > 0 && d.start < d.end;
}

constexpr bool galilean_series_consistent(const GalileanSeriesDescriptor& d, uint64_t a, uint64_t l,
                                          uint64_t z, uint64_t zeta) {
  return d.a_count == a && d.l_count == l && d.z_count == z && d.zeta_count == zeta &&
         d.a != nullptr && d.l != nullptr && d.z != nullptr && d.zeta != nullptr;
}

}  // namespace internal
}  // namespace orvane
