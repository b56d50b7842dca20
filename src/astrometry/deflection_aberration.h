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

// Schwarzschild term of the Sun (twice its GM over c^2), AU.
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

// Deflection models: 0 the plain formula with the given limiter; 1 also
// raises the Sun's limiter to half the square of its angular radius and
// tapers the deflection of a target seen through the solar disk.
//
// p, p_rate: current direction and rate; observer, observer_velocity;
// body, body_velocity; g, g_rate: the light-time vector (observer to target)
// and its rate. A body at zero distance from the observer or from the target
// deflects nothing: the direction passes unchanged.
bool deflect_light(const Vector3& p, const Vector3& p_rate, const Vector3& observer,
                   const Vector3& observer_velocity, const Vector3& body,
                   const Vector3& body_velocity, double term, double limiter, const Vector3& g,
                   const Vector3& g_rate, int32_t model, Vector3* out, Vector3* out_rate);
bool deflect_light_accel(const Vector3& p, const Vector3& p_rate, const Vector3& p_accel,
                         const Vector3& observer, const Vector3& observer_velocity,
                         const Vector3& observer_acceleration, double term, double limiter,
                         const Vector3& body, const Vector3& body_velocity,
                         const Vector3& body_acceleration, const Vector3& g, const Vector3& g_rate,
                         const Vector3& g_accel, int32_t model, Vector3* out, Vector3* out_rate,
                         Vector3* out_accel);

// p, p_rate: direction and rate; e, e_rate: observer minus primary; Vo, Ao:
// observer velocity and acceleration; k: light time for one AU (days); term:
// Schwarzschild term of the primary (AU). Fails for an observer speed of at
// least the speed of light.
bool aberration_model0(const Vector3& p, const Vector3& p_rate, const Vector3& e,
                       const Vector3& e_rate, const Vector3& observer_velocity,
                       const Vector3& observer_acceleration, double k, double term, Vector3* out,
                       Vector3* out_rate);
bool aberration_model0_accel(const Vector3& p, const Vector3& p_rate, const Vector3& p_accel,
                             const Vector3& e, const Vector3& e_rate, const Vector3& e_accel,
                             double k, double term, const Vector3& observer_velocity,
                             const Vector3& observer_acceleration, Vector3* out, Vector3* out_rate,
                             Vector3* out_accel);

// The registry's aberration model 0: the _accel form when the input asks for
// second rates, else the plain one (the acceleration output then untouched).
bool aberration_model0_entry(const AberrationInput* input, Vector3* position, Vector3* velocity,
                             Vector3* acceleration);

}  // namespace orvane
