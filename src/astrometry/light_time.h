// Light time from an observer to a target: the plain iteration, and the one
// that adds the gravitational (Shapiro) delay of a list of bodies; each with
// first (rates) and second (accelerations) time derivatives.
//
// Time t is a SplitJulianDate in TDB, the instant of observation; the target
// is taken at the retarded instant t - tau. Positions AU, velocities AU/day,
// accelerations AU/day^2, light times days. k is the light time for one AU in
// days (the pipeline passes 0.00577551833109). D is the light-time corrected
// vector from the observer to the target.
//
// Common rules: k must be finite and positive; a tolerance that is not
// positive (NaN included) means 1e-13 day and a maximum iteration count that
// is not positive means 8; every vector from a callback must be finite and
// every distance used as a divisor finite and non-zero. Every function
// returns false on any failure and then writes no output; outputs marked
// optional may be null.
#pragma once

#include <cstdint>

#include "astrometry/body_state_source.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// The relativistic forms take the target and the deflecting bodies through
// these callbacks (relative to the primary body, as the apparent-place
// pipeline supplies them). index runs over 0 .. n-1.
using TargetVectorCallback = bool (*)(SplitJulianDate t, void* context, Vector3* out);
using DeflectorVectorCallback = bool (*)(SplitJulianDate t, void* context, int32_t index,
                                         Vector3* out);

struct RelativisticTarget {
  TargetVectorCallback position = nullptr;
  TargetVectorCallback velocity = nullptr;      // rates and accelerations
  TargetVectorCallback acceleration = nullptr;  // accelerations
  void* context = nullptr;
};

// n bodies with their Schwarzschild terms (AU, twice GM over c^2).
struct ShapiroBodies {
  int32_t count = 0;
  const double* terms = nullptr;
  DeflectorVectorCallback position = nullptr;
  DeflectorVectorCallback velocity = nullptr;      // rates and accelerations
  DeflectorVectorCallback acceleration = nullptr;  // accelerations
  void* context = nullptr;
};

// Plain light time with the target's own callbacks. P is the target position
// at t - tau (optional). The position callback is called at most
// max_iterations + 1 times.
bool light_time_newtonian(SplitJulianDate t, const Vector3& observer, PositionCallback position,
                          void* user, int32_t max_iterations, double k, double tolerance,
                          Vector3* d, double* tau, Vector3* target_position);
bool light_time_newtonian_rates(SplitJulianDate t, const Vector3& observer,
                                const Vector3& observer_velocity, PositionCallback position,
                                VelocityCallback velocity, void* user, int32_t max_iterations,
                                double k, double tolerance, Vector3* d, Vector3* d_rate,
                                double* tau, double* tau_rate, Vector3* target_position,
                                Vector3* target_velocity);
bool light_time_newtonian_accel(SplitJulianDate t, const Vector3& observer,
                                const Vector3& observer_velocity,
                                const Vector3& observer_acceleration, PositionCallback position,
                                VelocityCallback velocity, AccelerationCallback acceleration,
                                void* user, int32_t max_iterations, double k, double tolerance,
                                Vector3* d, Vector3* d_rate, Vector3* d_accel, double* tau,
                                double* tau_rate, double* tau_accel, Vector3* target_position,
                                Vector3* target_velocity, Vector3* target_acceleration);

// Shapiro delay in days: the sum over the bodies of A ln((r1 + r2 + r12) /
// (r1 + r2 - r12)) with A = term k, r1 and r2 the distances of the observer
// and the target from the body and r12 = |D|. A body at zero distance from
// the observer or the target (the observer's or the target's own body)
// contributes nothing. Bodies are taken at `time`.
bool shapiro_delay(SplitJulianDate time, const Vector3& observer, const Vector3& target,
                   const Vector3& d, double k, const ShapiroBodies& bodies, double* delay);
// Partial derivatives for the light-time rate: S_t, S_a and S_h.
bool shapiro_delay_rates(SplitJulianDate time, const Vector3& observer,
                         const Vector3& observer_velocity, const Vector3& target,
                         const Vector3& target_velocity, const Vector3& d, double k,
                         const ShapiroBodies& bodies, double out[3]);
// Terms s0 .. s3 of the second light-time rate; q1 = 1 - dtau, hdot the rate
// of |D|.
bool shapiro_delay_accel(SplitJulianDate time, const Vector3& observer,
                         const Vector3& observer_velocity, const Vector3& observer_acceleration,
                         const Vector3& target, const Vector3& target_velocity,
                         const Vector3& target_acceleration, double q1, double hdot,
                         const Vector3& d, double k, const ShapiroBodies& bodies, double out[4]);

// Light time with the Shapiro delay; the body count must be positive and
// every term finite and not negative.
bool light_time_relativistic(SplitJulianDate t, const Vector3& observer,
                             const RelativisticTarget& target, const ShapiroBodies& bodies,
                             double k, double tolerance, int32_t max_iterations, Vector3* d,
                             double* tau, Vector3* target_position);
bool light_time_relativistic_rates(SplitJulianDate t, const Vector3& observer,
                                   const Vector3& observer_velocity,
                                   const RelativisticTarget& target, const ShapiroBodies& bodies,
                                   double k, double tolerance, int32_t max_iterations, Vector3* d,
                                   Vector3* d_rate, double* tau, double* tau_rate,
                                   Vector3* target_position, Vector3* target_velocity);
bool light_time_relativistic_accel(SplitJulianDate t, const Vector3& observer,
                                   const Vector3& observer_velocity,
                                   const Vector3& observer_acceleration,
                                   const RelativisticTarget& target, const ShapiroBodies& bodies,
                                   double k, double tolerance, int32_t max_iterations, Vector3* d,
                                   Vector3* d_rate, Vector3* d_accel, double* tau, double* tau_rate,
                                   double* tau_accel, Vector3* target_position,
                                   Vector3* target_velocity, Vector3* target_acceleration);

}  // namespace orvane
