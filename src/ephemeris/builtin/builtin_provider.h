// The built-in ephemeris provider: body states for a fixed set of body pairs
// without any data file, from the compiled-in planetary series, the lunar
// series and the satellite theories.
//
// Body identifiers are NAIF codes; times are Julian dates in TDB. The body
// models work in kilometres and days in the mean ecliptic and equinox of
// J2000; the provider composes barycentre pairs from them by mass fractions,
// rotates to the equatorial J2000 frame (obliquity 84381.406 arcseconds) and
// hands out AU, AU/day and AU/day^2. Every operation reports failure by a
// false flag; nothing allocates during evaluation and nothing throws.
//
// Accuracy against the DE430 (2015) and DE441 (1969) excerpts and JPL's
// jup310 (2015) at their sampled instants (builtin_provider_test,
// BuiltinAgainstDe): the Earth-Moon barycentre about the Sun within 36 km,
// the Moon about the Earth 1 km, the Earth about the Earth-Moon barycentre
// 0.015 km, the direction of the geocentric Sun 0.1", the Sun about the
// solar-system barycentre 6 km (125 km more against DE441, whose barycentre
// also holds the Kuiper-belt masses the nine systems leave out), Jupiter
// about its barycentre 0.15 km. Each body model's own notes give its
// accuracy over its span.
#pragma once

#include <cstddef>
#include <cstdint>

#include "astrometry/body_state_source.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// The span [start, end] (JD TDB, both ends served) of a built-in pair
// (target about center). False, with the outputs unchanged, when either
// output is null or the pair is not built in.
bool builtin_ephemeris_coverage(int32_t target, int32_t center, double* start, double* end);

// Fills provider with the built-in pair over [t0, t1] (JD TDB): source kind 4,
// position, velocity, acceleration and state callbacks, one handle answering
// for the target only (body_id is set to it). t1 may exceed the pair's end by
// one step of a double, so that a block over a whole registered route span is
// accepted; the handle then ends at the pair's end. False when provider is
// null, t0 or t1 is not finite or t0 >= t1 (the provider is then untouched),
// and when the pair is not built in, the block reaches outside the pair's
// span or memory runs out (the provider is then left empty). Handles a
// provider already holds are released before it is filled.
bool make_builtin_provider(int32_t target, int32_t center, EphemerisProvider* provider, double t0,
                           double t1);

namespace internal {

// The one handle of a built-in provider (its footprint is 24).
struct BuiltinHandle {
  int32_t target = 0;
  int32_t center = 0;
  double start = 0.0;  // first JD (TDB) answered
  double end = 0.0;    // last JD (TDB) answered
};
static_assert(sizeof(BuiltinHandle) == 24);

inline constexpr uint64_t kBuiltinHandleFootprint = 24;

// The provider's callbacks; `handle` is a BuiltinHandle. Each evaluates the
// full state through builtin_state and copies out its part.
bool builtin_position(SplitJulianDate t, void* handle, Vector3* out);
bool builtin_velocity(SplitJulianDate t, void* handle, Vector3* out);
bool builtin_acceleration(SplitJulianDate t, void* handle, Vector3* out);
void release_builtin_handle(void* handle);

// State of the handle's pair at t (TDB): position AU, velocity AU/day,
// acceleration AU/day^2, equatorial J2000. False when the handle or out is
// null, t is not a valid date or lies outside [start, end], the body models
// fail, or any of the nine values is not finite.
bool builtin_state(SplitJulianDate t, void* handle, StateVector* out);

// State of target about center at t (TDB) in km, km/day and km/day^2 in the
// ecliptic J2000 frame of the theories. False for a pair that is not built in
// or when a model it needs fails (each model checks its own span).
bool builtin_state_km(int32_t target, int32_t center, SplitJulianDate t, StateVector* out);

// The Sun about the solar-system barycentre (km, ecliptic J2000) from the nine
// planetary series weighted by their systems' gravitational parameters.
bool sun_barycentric_state(SplitJulianDate t, StateVector* out);

// Rotates position, velocity and acceleration from the ecliptic to the
// equatorial J2000 frame; the units stay. out may alias in.
void ecliptic_km_to_equatorial_au(const StateVector& in, StateVector* out);

// The last steps of builtin_state: the rotation, the change from km to AU,
// and the finiteness gate. False, with out unchanged, when a result is not
// finite.
bool builtin_equatorial_au_state(const StateVector& km, StateVector* out);

// One body model term of a mass-weighted composition.
using BodyKmState = bool (*)(SplitJulianDate t, StateVector* out);
struct WeightedBodyTerm {
  BodyKmState state;
  double weight;
};

// sum = weight_1 x state_1 + ... + weight_n x state_n, element by element over
// the nine values, accumulated in the order given. False as soon as one term
// fails.
bool weighted_state_sum(const WeightedBodyTerm* terms, size_t count, SplitJulianDate t,
                        StateVector* sum);

}  // namespace internal
}  // namespace orvane
