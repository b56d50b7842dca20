// Gravitational deflection of light by one body, and aberration model 0
// (relativistic aberration with the gravitational term of the primary body),
// each with first time derivatives and, in the _accel forms, second ones by a
// symmetric difference of step 1e-4 day.
//
// Vectors in AU, AU/day and AU/day^2, barycentric unless stated. Both
// corrections change only the direction of the input vector and keep its
// length. Every function returns false on any failure and then writes no
// output.
#pragma once

#include <cstdint>

#include "math/vector_math.h"

namespace orvane {

// Schwarzschild term of the Sun (twice its GM over c^2), AU: ERFA's ERFA_SRS
// (erfam.h: 2 x 1.32712440041e20 m^3/s^2 / c^2 / 1.49597870700e11 m). The
// default deflector list carries it, and deflection model 1 recognises the
// Sun by it.
inline constexpr double kSunSchwarzschildTerm = 1.97412574336e-08;

// One light-deflecting body.
struct GravitationalDeflector {
  int32_t body_id = 0;
  double schwarzschild_term = 0.0;  // AU
  double limiter = 0.0;             // lower bound of the deflection denominator (dimensionless)
};

// The record handed to an aberration model.
struct AberrationInput {
  Vector3 p, p_rate,
      p_accel;  // apparent direction (observer to target) after light time and deflection
  Vector3 e, e_rate, e_accel;  // observer minus primary body
  Vector3 observer_velocity;   // barycentric
  Vector3 observer_acceleration;
  double k = 0.0;                   // light time for one AU, days
  double primary_term = 0.0;        // Schwarzschild term of the primary body, AU
  uint8_t acceleration_wanted = 0;  // 1 for second rates
};

// deflect_light: the gravitational deflection of light by one body, applied
// to a direction that keeps its length.
//
// Given: direction P with its rate (the target as seen from the observer so
// far, AU, AU/day); the observer's barycentric position and velocity; the
// body's barycentric position and velocity; the body's Schwarzschild term
// and limiter (its body id is not read); the light-time vector G = D with
// its rate (observer to target); the deflection model.
// Returned: the deflected direction and its rate (acceleration zero);
// deflect_light_accel also its second rate, and reads the accelerations of
// every input state.
//
// Notes:
// 1. p1 = p + f (e (p . q) - q (p . e)) with p, e, q the unit vectors
//    observer to target, body to observer and body to target, and
//    f = term / (|e| max(1 + q . e, limiter)): Klioner (2003, AJ 125, 1580)
//    expr. (70), as in the Explanatory Supplement (Urban & Seidelmann 2013)
//    expr. (7.63). The limiter is phi^2 / 2 for the angular separation phi
//    between target and body at which the deflection is cut off.
// 2. Model 0 is that formula with the given limiter. Model 1 also recognises
//    the Sun by its term, raises its limiter to the value of 1 + q . e at the
//    solar limb (R^2 / 2 for the angular radius R) and tapers the deflection
//    of a target seen through the solar disk to zero at its centre.
// 3. A body at zero distance from the observer or from the target deflects
//    nothing: the direction passes unchanged.
// 4. The second rate is the symmetric difference of the first rate over
//    t -/+ 1e-4 day, the inputs moved to second order (x -/+ h x' +
//    h^2 / 2 x'', x' -/+ h x'').
// 5. With a limiter of 1e-9, model 0 agrees with ERFA's eraLd to 2e-16 in
//    the unit vector, and in turn over three bodies with eraLdn to 1e-15
//    (deflection_aberration_test, AgainstErfa); the rates agree with central
//    differences (Deflection.RatesMatchFiniteDifferences).
bool deflect_light(const StateVector& direction, const StateVector& observer,
                   const StateVector& body, const GravitationalDeflector& deflector,
                   const StateVector& light_time, int32_t model, StateVector* out);
bool deflect_light_accel(const StateVector& direction, const StateVector& observer,
                         const StateVector& body, const GravitationalDeflector& deflector,
                         const StateVector& light_time, int32_t model, StateVector* out);

// aberration_model0: relativistic aberration with the gravitational term of
// the primary body.
//
// Given (AberrationInput): the direction P with its rate; E = observer minus
// primary with its rate; the observer's barycentric velocity Vo and
// acceleration Ao; k (days per AU, so k Vo is the velocity over c); the
// primary's Schwarzschild term. The _accel form also reads the second rates
// of P and E.
// Returned: the aberrated direction with the length of P, its rate
// (acceleration zero) and, from _accel, its second rate.
//
// Notes:
// 1. p' = sqrt(1 - beta^2) n + (1 + n . beta / (1 + sqrt(1 - beta^2))) beta
//    + (term / |E|) (beta - (n . beta) n) with n = P / |P| and beta = k Vo:
//    the Explanatory Supplement (Urban & Seidelmann 2013) expr. (7.40) with
//    the Sun's potential term of Klioner (2003) expr. (7), rigorously
//    normalised, as in ERFA's eraAb.
// 2. Fails for an observer speed of at least the speed of light.
// 3. The second rate is the symmetric difference of the first rate over
//    t -/+ 1e-4 day with the inputs moved to second order; the observer's
//    acceleration is held over the step (its jerk is not known).
// 4. Agrees with eraAb to 2e-16 in the unit vector (deflection_aberration_
//    test, AgainstErfa); the rates agree with central differences
//    (Aberration.RatesMatchFiniteDifferences).
bool aberration_model0(const AberrationInput& input, StateVector* out);
bool aberration_model0_accel(const AberrationInput& input, StateVector* out);

// The registry's aberration model 0: the _accel form when the input asks for
// second rates, else the plain one (the acceleration output then untouched).
bool aberration_model0_entry(const AberrationInput* input, Vector3* position, Vector3* velocity,
                             Vector3* acceleration);

}  // namespace orvane
