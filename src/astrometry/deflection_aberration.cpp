// Light deflection and aberration. Both take a direction with its rate and
// return the corrected direction, keeping the input's length; the second
// rates come from the first ones at t -/+ h on inputs moved to second order.
//
// References: Klioner 2003 (light deflection in the solar system, expr. (70);
// the Sun's potential term of aberration, expr. (7)); the Explanatory
// Supplement (Urban & Seidelmann 2013), expr. (7.40) and (7.63).
#include "astrometry/deflection_aberration.h"

#include <cmath>

#include "constants/physical_constants.h"
#include "math/vector_operators.h"

namespace orvane {
namespace {

using internal::dot;
using internal::finite;
using internal::finite_nonzero;
using internal::norm;
using internal::operator+;
using internal::operator-;
using internal::operator*;

// The second rates difference the analytic first rates over t -/+ h with
// h = 1e-4 day (8.64 s): the inputs are moved by their own second-order
// expansion, whose error (h^3 times a third rate) is far below the second
// rate for every solar-system motion, while the difference of two first
// rates stays well above their rounding. The half square and the inverse of
// the double step are written out as the decimal values they are (both
// equal, as doubles, to h * h / 2 and 1 / (2 h)).
constexpr double kSecondRateStep = 1e-4;    // h, days
constexpr double kHalfStepSquared = 5e-9;   // h^2 / 2
constexpr double kInverseTwoStep = 5000.0;  // 1 / (2 h)

// The solar limb of deflection model 1: the model's solar radius in km, the
// round value long used by the almanacs (it subtends 959.6 arcsec at 1 AU);
// with the distances in AU it is divided by kKmPerAu.
constexpr double kSunRadiusKm = 696000.0;
// The model recognises the Sun by its Schwarzschild term (it has no body
// id): 1e-20 AU is wider than the rounding of the term (its last bit is
// 3.3e-24 AU) and far narrower than the gap to any other body's term
// (Jupiter's, 0.00095435 solar masses in ERFA's eraLdn notes, is 1.9e-11 AU).
constexpr double kSunTermMatch = 1e-20;
// The taper of a target seen through the disk, scale = a x / (x + b), x the
// target's angular distance from the disk's centre in solar radii: b = 0.05
// places the knee near the centre (half strength at x = 1/22), a = 1 + b =
// 1.05 makes the scale exactly 1 at the limb (x = 1), and a b = 0.0525 is
// the numerator of its derivative a b / (x + b)^2.
constexpr double kTaperScale = 1.05;
constexpr double kTaperKnee = 0.05;
constexpr double kTaperRateNumerator = 0.0525;

// A vector of unit length with its rate.
struct UnitWithRate {
  Vector3 u, du;
  double r = 0.0, rdot = 0.0;
};

bool unit_with_rate(const Vector3& v, const Vector3& dv, UnitWithRate* out) {
  const double r = norm(v);
  if (!finite_nonzero(r)) return false;
  out->r = r;
  out->u = (1.0 / r) * v;
  out->rdot = dot(out->u, dv);
  out->du = (1.0 / r) * (dv - out->rdot * out->u);
  return true;
}

// Scales the unit direction u (with rate) back to the input length r.
bool restore_length(const Vector3& corrected, const Vector3& corrected_rate,
                    const UnitWithRate& input, StateVector* out) {
  Vector3 u, du;
  if (!unit_vector_with_rate(corrected, corrected_rate, &u, &du, nullptr, nullptr)) return false;
  const Vector3 p = input.r * u;
  const Vector3 dp = input.rdot * u + input.r * du;
  if (!finite(p) || !finite(dp)) return false;
  *out = StateVector{p, dp, Vector3{}};
  return true;
}

// x -/+ h x' + h^2/2 x'' for a position-like input, x' -/+ h x'' for a rate.
Vector3 shifted(const Vector3& x, const Vector3& rate, const Vector3& accel, double sign) {
  return x + (sign * kSecondRateStep) * rate + kHalfStepSquared * accel;
}
Vector3 shifted_rate(const Vector3& rate, const Vector3& accel, double sign) {
  return rate + (sign * kSecondRateStep) * accel;
}
// A whole state moved to t -/+ h; its acceleration is held.
StateVector shifted(const StateVector& s, double sign) {
  return {shifted(s.position, s.velocity, s.acceleration, sign),
          shifted_rate(s.velocity, s.acceleration, sign), s.acceleration};
}

// The second rate of a correction: `plain(input, &state)` at the instant
// gives the position and first rate, and at the inputs `shift(input, sign)`
// moved to t - h and t + h the two first rates whose difference over 2 h is
// the second rate.
template <class Input, class Plain, class Shift>
bool with_second_rate(const Input& input, Plain plain, Shift shift, StateVector* out) {
  StateVector centre, sides[2];
  if (!plain(input, &centre)) return false;
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? -1.0 : 1.0;
    if (!plain(shift(input, sign), &sides[side])) return false;
  }
  const Vector3 accel = kInverseTwoStep * (sides[1].velocity - sides[0].velocity);
  if (!finite(accel)) return false;
  *out = StateVector{centre.position, centre.velocity, accel};
  return true;
}

bool finite_motion(const StateVector& s) {
  return finite(s.position) && finite(s.velocity);
}

// The four states the deflection reads, moved together by the difference.
struct DeflectionStates {
  StateVector direction, observer, body, light_time;
};

DeflectionStates shifted(const DeflectionStates& s, double sign) {
  return {shifted(s.direction, sign), shifted(s.observer, sign), shifted(s.body, sign),
          shifted(s.light_time, sign)};
}

bool deflect(const DeflectionStates& s, const GravitationalDeflector& deflector, int32_t model,
             StateVector* out) {
  const double term = deflector.schwarzschild_term;
  const double limiter = deflector.limiter;
  if (!finite_motion(s.direction) || !finite_motion(s.observer) || !finite_motion(s.body) ||
      !finite_motion(s.light_time) || !std::isfinite(term) || !std::isfinite(limiter)) {
    return false;
  }
  const Vector3& p = s.direction.position;
  const Vector3& p_rate = s.direction.velocity;
  // The unit direction to the target.
  UnitWithRate dir;
  if (!unit_with_rate(p, p_rate, &dir)) return false;
  // Body to observer e and body to target q = e + G.
  const Vector3 e = s.observer.position - s.body.position;
  const Vector3 e_rate = s.observer.velocity - s.body.velocity;
  const Vector3 q = e + s.light_time.position;
  const Vector3 q_rate = e_rate + s.light_time.velocity;
  if (norm(e) == 0.0 || norm(q) == 0.0) {
    // The observer or the target sits at the body: no deflection.
    *out = StateVector{p, p_rate, Vector3{}};
    return true;
  }
  UnitWithRate eh, qh;
  if (!unit_with_rate(e, e_rate, &eh) || !unit_with_rate(q, q_rate, &qh)) return false;
  const double em = eh.r;
  const double emdot = eh.rdot;
  // The denominator 1 + q . e, the limiter and the taper (1 unless the
  // target is seen through the solar disk).
  const double n = 1.0 + dot(qh.u, eh.u);
  const double n_rate = dot(qh.du, eh.u) + dot(qh.u, eh.du);
  double lim = limiter, lim_rate = 0.0;
  double scale = 1.0, scale_rate = 0.0;
  // The solar limb (model 1, the Sun only): raise the limiter to half the
  // square of the Sun's angular radius, the value 1 + q . e takes at the
  // limb, and taper a target behind the disk.
  if (model == 1 && std::fabs(term - kSunSchwarzschildTerm) <= kSunTermMatch && em > 0.0) {
    const double radius = kSunRadiusKm / (kKmPerAu * em);  // angular radius, rad
    const double radius_rate = -radius * emdot / em;
    const double s_limb = 0.5 * radius * radius;
    if (std::isfinite(s_limb) && lim < s_limb) {
      lim = s_limb;
      lim_rate = radius * radius_rate;
    }
    if (std::isfinite(radius) && radius > 0.0 && n < 2.0 * s_limb) {
      // se: sine of the angle between the target and the Sun's centre.
      const double ce = dot(dir.u, eh.u);
      const double ce_rate = dot(dir.du, eh.u) + dot(dir.u, eh.du);
      const double se = std::sqrt(std::fmax(1.0 - ce * ce, 0.0));
      if (radius > se) {
        const double se_rate = se == 0.0 ? 0.0 : -ce * ce_rate / se;
        const double x = se / radius;
        const double x_rate = (se_rate * radius - se * radius_rate) / (radius * radius);
        scale = kTaperScale * x / (x + kTaperKnee);
        scale_rate = kTaperRateNumerator * x_rate / ((x + kTaperKnee) * (x + kTaperKnee));
      }
    }
  }
  // The limited denominator.
  const double m = lim > n ? lim : n;
  const double m_rate = lim > n ? lim_rate : n_rate;
  if (m == 0.0 || !std::isfinite(scale)) return false;
  // The strength of the deflection f = scale term / (|e| m).
  const double base = term / (em * m);
  const double f = scale * base;
  const double f_rate = scale_rate * base - (m_rate / m + emdot / em) * f;
  // p1 = p + f (e (p . q) - q (p . e)).
  const double pq = dot(dir.u, qh.u);
  const double pe = dot(dir.u, eh.u);
  const double pq_rate = dot(dir.du, qh.u) + dot(dir.u, qh.du);
  const double pe_rate = dot(dir.du, eh.u) + dot(dir.u, eh.du);
  const Vector3 w = pq * eh.u - pe * qh.u;
  const Vector3 w_rate = pq_rate * eh.u + pq * eh.du - pe_rate * qh.u - pe * qh.du;
  const Vector3 p1 = dir.u + f * w;
  const Vector3 p1_rate = dir.du + f_rate * w + f * w_rate;
  // Back to the input length.
  return restore_length(p1, p1_rate, dir, out);
}

// The aberration inputs moved to t -/+ h: P and E to second order, the
// observer velocity by its acceleration, which itself is held.
AberrationInput shifted(const AberrationInput& in, double sign) {
  AberrationInput s = in;
  s.p = shifted(in.p, in.p_rate, in.p_accel, sign);
  s.p_rate = shifted_rate(in.p_rate, in.p_accel, sign);
  s.e = shifted(in.e, in.e_rate, in.e_accel, sign);
  s.e_rate = shifted_rate(in.e_rate, in.e_accel, sign);
  s.observer_velocity = shifted_rate(in.observer_velocity, in.observer_acceleration, sign);
  return s;
}

}  // namespace

bool deflect_light(const StateVector& direction, const StateVector& observer,
                   const StateVector& body, const GravitationalDeflector& deflector,
                   const StateVector& light_time, int32_t model, StateVector* out) {
  if (out == nullptr) return false;
  return deflect({direction, observer, body, light_time}, deflector, model, out);
}

bool deflect_light_accel(const StateVector& direction, const StateVector& observer,
                         const StateVector& body, const GravitationalDeflector& deflector,
                         const StateVector& light_time, int32_t model, StateVector* out) {
  if (out == nullptr) return false;
  if (!finite(direction.acceleration) || !finite(observer.acceleration) ||
      !finite(body.acceleration) || !finite(light_time.acceleration)) {
    return false;
  }
  auto plain = [&](const DeflectionStates& s, StateVector* result) {
    return deflect(s, deflector, model, result);
  };
  auto shift = [](const DeflectionStates& s, double sign) { return shifted(s, sign); };
  return with_second_rate(DeflectionStates{direction, observer, body, light_time}, plain, shift,
                          out);
}

bool aberration_model0(const AberrationInput& in, StateVector* out) {
  if (out == nullptr) return false;
  if (!finite(in.p) || !finite(in.p_rate) || !finite(in.e) || !finite(in.e_rate) ||
      !finite(in.observer_velocity) || !finite(in.observer_acceleration) || !std::isfinite(in.k) ||
      !std::isfinite(in.primary_term)) {
    return false;
  }
  // The unit direction.
  UnitWithRate dir;
  if (!unit_with_rate(in.p, in.p_rate, &dir)) return false;
  const Vector3& n = dir.u;
  const Vector3& dn = dir.du;
  // The distance from the primary.
  const double s = norm(in.e);
  if (!finite_nonzero(s)) return false;
  const double sdot = dot((1.0 / s) * in.e, in.e_rate);
  // The observer velocity in units of c, and the reciprocal Lorentz factor.
  const Vector3 beta = in.k * in.observer_velocity;
  const Vector3 beta_rate = in.k * in.observer_acceleration;
  const double bb = dot(beta, beta);
  if (!(bb < 1.0)) return false;
  const double bm1 = std::sqrt(1.0 - bb);
  if (bm1 == 0.0) return false;
  const double bm1_rate = -dot(beta, beta_rate) / bm1;
  // The weights of beta and of the potential term.
  const double pdv = dot(n, beta);
  const double pdv_rate = dot(dn, beta) + dot(n, beta_rate);
  const double w1 = 1.0 + pdv / (1.0 + bm1);
  const double w1_rate = pdv_rate / (1.0 + bm1) - pdv * bm1_rate / ((1.0 + bm1) * (1.0 + bm1));
  const double w2 = in.primary_term / s;
  const double w2_rate = -w2 * sdot / s;
  // The aberrated direction.
  const Vector3 across = beta - pdv * n;
  const Vector3 across_rate = beta_rate - pdv_rate * n - pdv * dn;
  const Vector3 q = bm1 * n + w1 * beta + w2 * across;
  const Vector3 q_rate = bm1_rate * n + bm1 * dn + w1_rate * beta + w1 * beta_rate +
                         w2_rate * across + w2 * across_rate;
  // Back to the input length.
  return restore_length(q, q_rate, dir, out);
}

bool aberration_model0_accel(const AberrationInput& in, StateVector* out) {
  if (out == nullptr) return false;
  if (!finite(in.p_accel) || !finite(in.e_accel)) return false;
  auto plain = [](const AberrationInput& input, StateVector* result) {
    return aberration_model0(input, result);
  };
  auto shift = [](const AberrationInput& input, double sign) { return shifted(input, sign); };
  return with_second_rate(in, plain, shift, out);
}

bool aberration_model0_entry(const AberrationInput* input, Vector3* position, Vector3* velocity,
                             Vector3* acceleration) {
  if (input == nullptr || position == nullptr || velocity == nullptr) return false;
  const bool second = input->acceleration_wanted == 1;
  if (second && acceleration == nullptr) return false;
  StateVector s;
  if (!(second ? aberration_model0_accel(*input, &s) : aberration_model0(*input, &s))) return false;
  *position = s.position;
  *velocity = s.velocity;
  if (second) *acceleration = s.acceleration;  // the plain form leaves it untouched
  return true;
}

}  // namespace orvane
