// Light deflection and aberration. Both take a direction with its rate and
// return the corrected direction, keeping the input's length; the second
// rates come from the first ones at t -/+ h on inputs moved to second order.
//
// References: Klioner 2003 (light deflection in the solar system); the IERS
// Conventions 2010, chapter 7; Kaplan et al. 1989 (aberration with the
// gravitational term of the Sun).
#include "astrometry/deflection_aberration.h"

#include <cmath>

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

constexpr double kSecondRateStep = 1e-4;    // days
constexpr double kHalfStepSquared = 5e-9;   // h^2 / 2
constexpr double kInverseTwoStep = 5000.0;  // 1 / (2 h)
constexpr double kSunRadiusKm = 696000.0;
constexpr double kKmPerAu = 149597870.7;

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
                    const UnitWithRate& input, Vector3* out, Vector3* out_rate) {
  Vector3 u, du;
  if (!unit_vector_with_rate(corrected, corrected_rate, &u, &du, nullptr, nullptr)) return false;
  const Vector3 p = input.r * u;
  const Vector3 dp = input.rdot * u + input.r * du;
  if (!finite(p) || !finite(dp)) return false;
  *out = p;
  *out_rate = dp;
  return true;
}

// x -/+ h x' + h^2/2 x'' for a position-like input, x' -/+ h x'' for a rate.
Vector3 shifted(const Vector3& x, const Vector3& rate, const Vector3& accel, double sign) {
  return x + (sign * kSecondRateStep) * rate + kHalfStepSquared * accel;
}
Vector3 shifted_rate(const Vector3& rate, const Vector3& accel, double sign) {
  return rate + (sign * kSecondRateStep) * accel;
}

bool second_rate(const Vector3& rate_minus, const Vector3& rate_plus, Vector3* out) {
  const Vector3 a = kInverseTwoStep * (rate_plus - rate_minus);
  if (!finite(a)) return false;
  *out = a;
  return true;
}

}  // namespace

bool deflect_light(const Vector3& p, const Vector3& p_rate, const Vector3& observer,
                   const Vector3& observer_velocity, const Vector3& body,
                   const Vector3& body_velocity, double term, double limiter, const Vector3& g,
                   const Vector3& g_rate, int32_t model, Vector3* out, Vector3* out_rate) {
  if (out == nullptr || out_rate == nullptr) return false;
  if (!finite(p) || !finite(p_rate) || !finite(observer) || !finite(observer_velocity) ||
      !finite(body) || !finite(body_velocity) || !finite(g) || !finite(g_rate) ||
      !std::isfinite(term) || !std::isfinite(limiter)) {
    return false;
  }
  // 1. Direction to the target.
  UnitWithRate dir;
  if (!unit_with_rate(p, p_rate, &dir)) return false;
  // 2. Body to observer and body to target.
  const Vector3 e = observer - body;
  const Vector3 e_rate = observer_velocity - body_velocity;
  const Vector3 q = e + g;
  const Vector3 q_rate = e_rate + g_rate;
  if (norm(e) == 0.0 || norm(q) == 0.0) {
    // The observer or the target sits at the body: no deflection.
    *out = p;
    *out_rate = p_rate;
    return true;
  }
  UnitWithRate eh, qh;
  if (!unit_with_rate(e, e_rate, &eh) || !unit_with_rate(q, q_rate, &qh)) return false;
  const double em = eh.r;
  const double emdot = eh.rdot;
  // 3. Denominator 1 + q.e, the limiter and the taper.
  const double n = 1.0 + dot(qh.u, eh.u);
  const double n_rate = dot(qh.du, eh.u) + dot(qh.u, eh.du);
  double lim = limiter, lim_rate = 0.0;
  double scale = 1.0, scale_rate = 0.0;
  // 4. The solar limb.
  if (model == 1 && std::fabs(term - kSunSchwarzschildTerm) <= 1e-20 && em > 0.0) {
    const double radius = kSunRadiusKm / (kKmPerAu * em);  // angular radius, rad
    const double radius_rate = -radius * emdot / em;
    const double s = 0.5 * radius * radius;
    if (std::isfinite(s) && lim < s) {
      lim = s;
      lim_rate = radius * radius_rate;
    }
    if (std::isfinite(radius) && radius > 0.0 && n < 2.0 * s) {
      const double ce = dot(dir.u, eh.u);
      const double ce_rate = dot(dir.du, eh.u) + dot(dir.u, eh.du);
      const double se = std::sqrt(std::fmax(1.0 - ce * ce, 0.0));
      if (radius > se) {
        const double se_rate = se == 0.0 ? 0.0 : -ce * ce_rate / se;
        const double x = se / radius;
        const double x_rate = (se_rate * radius - se * radius_rate) / (radius * radius);
        scale = 1.05 * x / (x + 0.05);
        scale_rate = 0.0525 * x_rate / ((x + 0.05) * (x + 0.05));
      }
    }
  }
  // 5. The limited denominator.
  const double m = lim > n ? lim : n;
  const double m_rate = lim > n ? lim_rate : n_rate;
  if (m == 0.0 || !std::isfinite(scale)) return false;
  // 6. Strength of the deflection.
  const double base = term / (em * m);
  const double f = scale * base;
  const double f_rate = scale_rate * base - (m_rate / m + emdot / em) * f;
  // 7. p1 = p + f (e (p.q) - q (p.e)).
  const double pq = dot(dir.u, qh.u);
  const double pe = dot(dir.u, eh.u);
  const double pq_rate = dot(dir.du, qh.u) + dot(dir.u, qh.du);
  const double pe_rate = dot(dir.du, eh.u) + dot(dir.u, eh.du);
  const Vector3 w = pq * eh.u - pe * qh.u;
  const Vector3 w_rate = pq_rate * eh.u + pq * eh.du - pe_rate * qh.u - pe * qh.du;
  const Vector3 p1 = dir.u + f * w;
  const Vector3 p1_rate = dir.du + f_rate * w + f * w_rate;
  // 8. Back to the input length.
  return restore_length(p1, p1_rate, dir, out, out_rate);
}

bool deflect_light_accel(const Vector3& p, const Vector3& p_rate, const Vector3& p_accel,
                         const Vector3& observer, const Vector3& observer_velocity,
                         const Vector3& observer_acceleration, double term, double limiter,
                         const Vector3& body, const Vector3& body_velocity,
                         const Vector3& body_acceleration, const Vector3& g, const Vector3& g_rate,
                         const Vector3& g_accel, int32_t model, Vector3* out, Vector3* out_rate,
                         Vector3* out_accel) {
  if (out == nullptr || out_rate == nullptr || out_accel == nullptr) return false;
  if (!finite(p_accel) || !finite(observer_acceleration) || !finite(body_acceleration) ||
      !finite(g_accel)) {
    return false;
  }
  Vector3 position, rate, rates[2];
  if (!deflect_light(p, p_rate, observer, observer_velocity, body, body_velocity, term, limiter, g,
                     g_rate, model, &position, &rate)) {
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? -1.0 : 1.0;
    Vector3 unused;
    if (!deflect_light(shifted(p, p_rate, p_accel, sign), shifted_rate(p_rate, p_accel, sign),
                       shifted(observer, observer_velocity, observer_acceleration, sign),
                       shifted_rate(observer_velocity, observer_acceleration, sign),
                       shifted(body, body_velocity, body_acceleration, sign),
                       shifted_rate(body_velocity, body_acceleration, sign), term, limiter,
                       shifted(g, g_rate, g_accel, sign), shifted_rate(g_rate, g_accel, sign),
                       model, &unused, &rates[side])) {
      return false;
    }
  }
  Vector3 accel;
  if (!second_rate(rates[0], rates[1], &accel)) return false;
  *out = position;
  *out_rate = rate;
  *out_accel = accel;
  return true;
}

bool aberration_model0(const Vector3& p, const Vector3& p_rate, const Vector3& e,
                       const Vector3& e_rate, const Vector3& observer_velocity,
                       const Vector3& observer_acceleration, double k, double term, Vector3* out,
                       Vector3* out_rate) {
  if (out == nullptr || out_rate == nullptr) return false;
  if (!finite(p) || !finite(p_rate) || !finite(e) || !finite(e_rate) ||
      !finite(observer_velocity) || !finite(observer_acceleration) || !std::isfinite(k) ||
      !std::isfinite(term)) {
    return false;
  }
  // 1. Unit direction.
  UnitWithRate dir;
  if (!unit_with_rate(p, p_rate, &dir)) return false;
  const Vector3& n = dir.u;
  const Vector3& dn = dir.du;
  // 2. Distance from the primary.
  const double s = norm(e);
  if (!finite_nonzero(s)) return false;
  const double sdot = dot((1.0 / s) * e, e_rate);
  // 3. Observer velocity in units of c.
  const Vector3 beta = k * observer_velocity;
  const Vector3 beta_rate = k * observer_acceleration;
  const double bb = dot(beta, beta);
  if (!(bb < 1.0)) return false;
  const double bm1 = std::sqrt(1.0 - bb);
  if (bm1 == 0.0) return false;
  const double bm1_rate = -dot(beta, beta_rate) / bm1;
  // 4. Weights.
  const double pdv = dot(n, beta);
  const double pdv_rate = dot(dn, beta) + dot(n, beta_rate);
  const double w1 = 1.0 + pdv / (1.0 + bm1);
  const double w1_rate = pdv_rate / (1.0 + bm1) - pdv * bm1_rate / ((1.0 + bm1) * (1.0 + bm1));
  const double w2 = term / s;
  const double w2_rate = -w2 * sdot / s;
  // 5. Aberrated direction.
  const Vector3 across = beta - pdv * n;
  const Vector3 across_rate = beta_rate - pdv_rate * n - pdv * dn;
  const Vector3 q = bm1 * n + w1 * beta + w2 * across;
  const Vector3 q_rate = bm1_rate * n + bm1 * dn + w1_rate * beta + w1 * beta_rate +
                         w2_rate * across + w2 * across_rate;
  // 6. Back to the input length.
  return restore_length(q, q_rate, dir, out, out_rate);
}

bool aberration_model0_accel(const Vector3& p, const Vector3& p_rate, const Vector3& p_accel,
                             const Vector3& e, const Vector3& e_rate, const Vector3& e_accel,
                             double k, double term, const Vector3& observer_velocity,
                             const Vector3& observer_acceleration, Vector3* out, Vector3* out_rate,
                             Vector3* out_accel) {
  if (out == nullptr || out_rate == nullptr || out_accel == nullptr) return false;
  if (!finite(p_accel) || !finite(e_accel)) return false;
  Vector3 position, rate, rates[2];
  if (!aberration_model0(p, p_rate, e, e_rate, observer_velocity, observer_acceleration, k, term,
                         &position, &rate)) {
    return false;
  }
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? -1.0 : 1.0;
    Vector3 unused;
    // The observer acceleration stays as it is at both sides.
    if (!aberration_model0(shifted(p, p_rate, p_accel, sign), shifted_rate(p_rate, p_accel, sign),
                           shifted(e, e_rate, e_accel, sign), shifted_rate(e_rate, e_accel, sign),
                           shifted_rate(observer_velocity, observer_acceleration, sign),
                           observer_acceleration, k, term, &unused, &rates[side])) {
      return false;
    }
  }
  Vector3 accel;
  if (!second_rate(rates[0], rates[1], &accel)) return false;
  *out = position;
  *out_rate = rate;
  *out_accel = accel;
  return true;
}

bool aberration_model0_entry(const AberrationInput* input, Vector3* position, Vector3* velocity,
                             Vector3* acceleration) {
  if (input == nullptr) return false;
  const AberrationInput& in = *input;
  if (in.acceleration_wanted == 1) {
    return aberration_model0_accel(in.p, in.p_rate, in.p_accel, in.e, in.e_rate, in.e_accel, in.k,
                                   in.primary_term, in.observer_velocity, in.observer_acceleration,
                                   position, velocity, acceleration);
  }
  return aberration_model0(in.p, in.p_rate, in.e, in.e_rate, in.observer_velocity,
                           in.observer_acceleration, in.k, in.primary_term, position, velocity);
}

}  // namespace orvane
