// Light time from an observer to a target: the plain iteration, and the one
// that adds the gravitational (Shapiro) delay of a list of bodies; each to
// derivative order 0 (positions), 1 (_rates: first time derivatives) or 2
// (_accel: second time derivatives as well).
//
// Time t is a SplitJulianDate in TDB, the instant of observation; the target
// is taken at the retarded instant t - tau. Positions AU, velocities AU/day,
// accelerations AU/day^2, light times days. D is the light-time corrected
// vector from the observer (at t) to the target (at t - tau).
//
// Common rules: k must be finite and positive; a tolerance that is not
// positive (NaN included) means 1e-13 day and a maximum iteration count that
// is not positive means 8; every vector from a callback must be finite and
// every distance used as a divisor finite and non-zero. Every function
// returns false on any failure and then writes no output.
#pragma once

#include <cstdint>

#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// Callbacks of the light time: the target's vector at an instant, and the
// vector of deflecting body `index` (0 .. n-1) of a Shapiro list.
using TargetVectorCallback = bool (*)(SplitJulianDate t, void* context, Vector3* out);
using DeflectorVectorCallback = bool (*)(SplitJulianDate t, void* context, int32_t index,
                                         Vector3* out);

// The target: its position, velocity and acceleration at an instant, in the
// observer's frame and origin. The form is that of BodyStateSource's
// callbacks, so a source's own callbacks and user pointer fit as they are.
struct LightTimeTarget {
  TargetVectorCallback position = nullptr;
  TargetVectorCallback velocity = nullptr;      // order 1 and 2
  TargetVectorCallback acceleration = nullptr;  // order 2
  void* context = nullptr;
};

// n bodies with their Schwarzschild terms (AU, twice GM over c^2).
struct ShapiroBodies {
  int32_t count = 0;
  const double* terms = nullptr;
  DeflectorVectorCallback position = nullptr;
  DeflectorVectorCallback velocity = nullptr;      // order 1 and 2
  DeflectorVectorCallback acceleration = nullptr;  // order 2
  void* context = nullptr;
};

struct LightTimeSettings {
  double k = 0.0;              // light time for one AU, days (the pipeline: kLightTimePerAu)
  double tolerance = 0.0;      // convergence of tau, days; not positive means 1e-13
  int32_t max_iterations = 0;  // not positive means 8
};

// A light-time solution. The parts beyond the order asked for stay zero.
struct LightTimeResult {
  StateVector d;           // D, dD/dt, d2D/dt2
  double tau = 0.0;        // days
  double tau_rate = 0.0;   // dtau/dt, days per day
  double tau_accel = 0.0;  // d2tau/dt2, per day
  StateVector target;      // the target's position, velocity, acceleration at t - tau
};

// Plain light time: D = P(t - tau) - O(t) with tau = k |D|.
//
// Given: t; the observer's state O at t (position; order 1 also its velocity
// Vo, order 2 its acceleration Ao); the target's callbacks (position; order 1
// velocity, order 2 acceleration); k, tolerance and iteration limit.
// Returned: D, tau and the target at t - tau, with their derivatives to the
// order of the entry.
//
// Notes:
// 1. tau is found by fixed-point iteration from tau = k |P(t) - O|; each step
//    shrinks the error by a factor of about k |n . V| (the target's speed
//    toward the observer over c). The position callback is called at most
//    max_iterations + 1 times; no convergence within them is a failure.
// 2. The rates are the exact derivatives of the converged solution, from
//    differentiating tau = k |P(t - tau) - O(t)|:
//    dtau = k (n . V - n . Vo) / (1 + k n . V), dD = (1 - dtau) V - Vo, with
//    n = D / |D| and V, A the target's velocity and acceleration at t - tau;
//    differentiating once more gives d2tau = k (n . X + |dD x n|^2 / |D|) /
//    (1 + k n . V) with X = (1 - dtau)^2 A - Ao, and
//    d2D = (1 - dtau)^2 A - d2tau V - Ao. light_time_test checks both against
//    central differences of the solution (RatesMatchFiniteDifferences).
bool light_time_newtonian(SplitJulianDate t, const StateVector& observer,
                          const LightTimeTarget& target, const LightTimeSettings& settings,
                          LightTimeResult* out);
bool light_time_newtonian_rates(SplitJulianDate t, const StateVector& observer,
                                const LightTimeTarget& target, const LightTimeSettings& settings,
                                LightTimeResult* out);
bool light_time_newtonian_accel(SplitJulianDate t, const StateVector& observer,
                                const LightTimeTarget& target, const LightTimeSettings& settings,
                                LightTimeResult* out);

// Shapiro delay in days: the sum over the bodies of A ln((r1 + r2 + r12) /
// (r1 + r2 - r12)) with A = term k (2 GM / c^3 in days), r1 and r2 the
// distances of the observer and the target from the body and r12 = |D|. A
// body at zero distance from the observer or the target (the observer's or
// the target's own body) contributes nothing. Bodies are taken at `time`.
//
// The formula is the gravitational time delay of Shapiro (1964, Phys. Rev.
// Lett. 13, 789) for a signal passing one body, in the form used in the
// light-time solution of Moyer (2003, JPL DESCANSO Monograph 2, section 8)
// with gamma = 1 and without the small 2 GM / c^2 terms inside the logarithm.
bool shapiro_delay(SplitJulianDate time, const Vector3& observer, const Vector3& target,
                   const Vector3& d, double k, const ShapiroBodies& bodies, double* delay);
// Partial derivatives of the summed delay for the light-time rate, from the
// positions and velocities of observer and target: S_t and S_a (the rates of
// r1 + r2 weighted by the delay's derivative in r1 + r2, over observer and
// target together and over the target alone) and S_h (its derivative in
// r12). out = {S_t, S_a, S_h}.
bool shapiro_delay_rates(SplitJulianDate time, const StateVector& observer,
                         const StateVector& target, const Vector3& d, double k,
                         const ShapiroBodies& bodies, double out[3]);
// Terms s0 .. s3 of the second light-time rate, from the full states of
// observer and target; q1 = 1 - dtau, hdot the rate of |D|.
bool shapiro_delay_accel(SplitJulianDate time, const StateVector& observer,
                         const StateVector& target, double q1, double hdot, const Vector3& d,
                         double k, const ShapiroBodies& bodies, double out[4]);

// Light time with the Shapiro delay: tau = k |D| + shapiro_delay, the bodies
// taken at t for the first estimate and at each retarded instant after it.
// Given and returned as for the plain form, with the list of bodies (their
// velocity callback for order 1, velocity and acceleration for order 2); the
// body count must be positive and every term finite and not negative.
//
// The rates differentiate the same equation with the delay's partials:
// dtau = ((k + S_h)(n . V - n . Vo) + S_t) / (1 + k n . V + S_h n . V + S_a),
// and d2tau from s0 .. s3 of shapiro_delay_accel. light_time_test checks the
// delay against the sum at the retarded instant and the rates against central
// differences (AddsTheShapiroDelay).
bool light_time_relativistic(SplitJulianDate t, const StateVector& observer,
                             const LightTimeTarget& target, const ShapiroBodies& bodies,
                             const LightTimeSettings& settings, LightTimeResult* out);
bool light_time_relativistic_rates(SplitJulianDate t, const StateVector& observer,
                                   const LightTimeTarget& target, const ShapiroBodies& bodies,
                                   const LightTimeSettings& settings, LightTimeResult* out);
bool light_time_relativistic_accel(SplitJulianDate t, const StateVector& observer,
                                   const LightTimeTarget& target, const ShapiroBodies& bodies,
                                   const LightTimeSettings& settings, LightTimeResult* out);

}  // namespace orvane
