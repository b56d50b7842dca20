// Two-body (Kepler) element ephemeris: osculating elliptic elements, each in
// force over a closed span of Julian dates TDB, and the ephemeris provider that
// evaluates a gap-free run of them over a requested block [t0, t1].
//
// Units: times Julian dates TDB (doubles here, SplitJulianDate at query time),
// lengths AU, angles radians, rates per day. States are those of the target
// relative to the center in the frame the elements are referred to.
// Everything reports failure by a false flag; nothing throws.
//
// Method: unperturbed elliptic two-body motion. The mean anomaly
// M = M0 + n (t - epoch) with n = sqrt(mu / a^3) gives the eccentric anomaly
// E from Kepler's equation E - e sin E = M (Newton's method); the position
// (a (cos E - e), b sin E) with b = a sqrt(1 - e^2) in the orbital plane and
// its rate (dE/dt = n / (1 - e cos E)) are turned into the reference frame by
// the argument of periapsis, the inclination and the node; the acceleration
// is the central one, -mu r / |r|^3 (Murray & Dermott 1999, Solar System
// Dynamics, ch. 2).
//
// Accuracy (kepler_elements_test): Kepler's equation is met to 1e-14 rad for
// e from 0 to 0.999999 (SolvesKeplersEquation), and after 200 days position
// and velocity agree with a Runge-Kutta integration of the two-body problem
// to 1e-11 times the semi-major axis (AU, and AU/day), for orbits up to
// e = 0.967 (AgreesWithNumericalTwoBodyPropagation). The model holds no perturbation:
// how far it follows a real body depends on the elements supplied.
#pragma once

#include <cstdint>

#include "astrometry/body_state_source.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane::internal {

// One set of osculating elements, valid over [jd_tdb_start, jd_tdb_end].
struct KeplerElements {
  int32_t target_id = 0;
  int32_t center_id = 0;
  double jd_tdb_start = 0.0;
  double jd_tdb_end = 0.0;
  double epoch_jd_tdb = 0.0;  // osculation epoch; may lie outside the span
  double mu_au3_day2 = 0.0;   // gravitational parameter of the two-body problem
  double semi_major_axis_au = 0.0;
  double eccentricity = 0.0;  // 0 <= e < 1
  double inclination_rad = 0.0;
  double longitude_ascending_node_rad = 0.0;
  double argument_periapsis_rad = 0.0;
  double mean_anomaly_at_epoch_rad = 0.0;
};
static_assert(sizeof(KeplerElements) == 88);

// Header of the one heap block that holds a built set; `count` elements,
// sorted by (jd_tdb_start, jd_tdb_end), follow it directly.
struct KeplerElementSet {
  int32_t target_id = 0;  // ids of the first element kept
  int32_t center_id = 0;
  double t0 = 0.0;  // the block the set was built for, JD TDB
  double t1 = 0.0;
  // Newton's iteration on Kepler's equation stops at the first step below
  // `tolerance` (1e-14 rad, about 23 units in the last place of an anomaly
  // near pi; Newton's quadratic convergence leaves the answer settled to
  // rounding) or after `max_iterations` steps. A replica of this loop met the
  // tolerance within 20 steps over e from 0 to 0.99999 and 4000 values of M in
  // [-pi, pi]; nearer e = 1 with M near 0, where 1 - e cos E falls toward
  // rounding level, the steps can stall above the tolerance in rounding
  // noise, and the limit of 32 ends the loop with Kepler's equation met to
  // about 1e-20.
  int32_t max_iterations = 32;
  double tolerance = 1e-14;  // radians
  uint64_t count = 0;

  const KeplerElements* elements() const {
    return reinterpret_cast<const KeplerElements*>(this + 1);
  }
  KeplerElements* elements() { return reinterpret_cast<KeplerElements*>(this + 1); }
};
static_assert(sizeof(KeplerElementSet) == 48);

// Widest gap, late start or early end (days) that still counts as coverage:
// 1e-9 day (86 microseconds), about two units in the last place of a Julian
// date near the present (2^-31 day), so bounds written as rounded doubles of
// the same instant still meet.
inline constexpr double kKeplerCoverageSlackDays = 1e-9;
// Bytes a set reports as its footprint: sizeof(KeplerElements) per element
// plus sizeof(KeplerElementSet), as the static_asserts above pin them.
inline constexpr uint64_t kKeplerElementFootprint = 88;
inline constexpr uint64_t kKeplerSetFootprint = 48;

// True when every field rule holds: all doubles finite, start < end, mu > 0,
// a > 0, 0 <= e < 1.
bool kepler_elements_valid(const KeplerElements& e);

// Fills out from the arguments when they form a valid element; false (out
// untouched) otherwise or when out is null. The ids are stored as given.
bool make_kepler_elements(int32_t target, int32_t center, KeplerElements* out, double jd_tdb_start,
                          double jd_tdb_end, double epoch_jd_tdb, double mu_au3_day2,
                          double semi_major_axis_au, double eccentricity, double inclination_rad,
                          double longitude_ascending_node_rad, double argument_periapsis_rad,
                          double mean_anomaly_at_epoch_rad);

// Sorts by jd_tdb_start, then jd_tdb_end, ascending (not stable).
void sort_kepler_elements(KeplerElements* first, KeplerElements* last);

// Builds a set covering the block [t0, t1] (JD TDB) from the elements that
// meet it. Every element of the list must be valid, the kept ones must share
// one (target, center) pair and must cover the block with no gap or late
// start wider than kKeplerCoverageSlackDays. *out is null on failure.
bool build_kepler_element_set(const KeplerElements* elements, uint64_t count,
                              KeplerElementSet** out, double t0, double t1);

// Frees a built set; null is ignored. Also the provider's release function.
void free_kepler_element_set(void* set);

// Solves Kepler's equation at `time` (TDB) with the element in force: the
// first one in set order whose span holds the time, or, for an instant of the
// block that falls into an accepted slack, the nearest one. Outputs that
// element, the eccentric anomaly E (radians) and 1 - e cos E.
bool solve_kepler_at(SplitJulianDate time, const KeplerElementSet* set,
                     const KeplerElements** element, double* eccentric_anomaly,
                     double* denominator);

// Provider callbacks; `set` is a KeplerElementSet. AU, AU/day, AU/day^2.
bool kepler_position(SplitJulianDate time, void* set, Vector3* out);
bool kepler_velocity(SplitJulianDate time, void* set, Vector3* out);
bool kepler_acceleration(SplitJulianDate time, void* set, Vector3* out);

// Fills provider with a Kepler element set over [t0, t1] (kind 3, position,
// velocity and acceleration callbacks, one handle serving the elements'
// target: body_id is set to it, so other body ids get failing callbacks).
// On failure the provider is left empty.
bool make_kepler_provider(const KeplerElements* elements, uint64_t count,
                          EphemerisProvider* provider, double t0, double t1);

}  // namespace orvane::internal
