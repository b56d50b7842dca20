// Light-time iteration with and without the Shapiro delay, and its first and
// second time derivatives, formed analytically from the converged solution.
// One driver serves both forms and every derivative order; the two forms
// differ only in the delay added to k |D| and in the rate formulae.
#include "astrometry/light_time.h"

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

// Convergence of tau when the caller gives none: 1e-13 day (8.6 ns, 2.6 m of
// light path; the target then moves less than a metre) is some 2000 times the
// last bit of a light time across the planetary system (tau below 0.5 day has
// a last bit of 5.6e-17 day), so the iteration reaches it instead of
// stalling on rounding.
constexpr double kDefaultTolerance = 1e-13;
// Iterations when the caller gives none. Each step shrinks the error by the
// factor k |n . V|, at most about 2e-4 for a planet (Mercury at perihelion,
// 59 km/s, over c), so three or four steps converge; 8 leaves room for
// faster targets.
constexpr int32_t kDefaultIterations = 8;
// The rate denominators 1 + k n . V (and their Shapiro forms) are sums of
// terms of order 1; one within 1e-14 of zero (about 45 units in the last
// place of 1.0) is cancellation noise, met only by a target approaching at
// the speed of light, and would turn the quotient into rounding.
constexpr double kRateDenominatorFloor = 1e-14;

double effective_tolerance(double tolerance) {
  return tolerance > 0.0 ? tolerance : kDefaultTolerance;
}
int32_t effective_iterations(int32_t n) {
  return n > 0 ? n : kDefaultIterations;
}
bool valid_k(double k) {
  return std::isfinite(k) && k > 0.0;
}

// Evaluates a (time, context, out) callback and checks the vector.
bool fetch(TargetVectorCallback callback, SplitJulianDate time, void* context, Vector3* out) {
  if (callback == nullptr) return false;
  Vector3 v;
  if (!callback(time, context, &v) || !finite(v)) return false;
  *out = v;
  return true;
}

bool fetch_body(DeflectorVectorCallback callback, SplitJulianDate time, void* context,
                int32_t index, Vector3* out) {
  if (callback == nullptr) return false;
  Vector3 v;
  if (!callback(time, context, index, &v) || !finite(v)) return false;
  *out = v;
  return true;
}

// The callbacks and observer parts that a solution of `order` reads.
bool ready(const StateVector& observer, const LightTimeTarget& target, int order) {
  if (target.position == nullptr) return false;
  if (order >= 1 && (target.velocity == nullptr || !finite(observer.velocity))) return false;
  if (order >= 2 && (target.acceleration == nullptr || !finite(observer.acceleration)))
    return false;
  return true;
}

// The fixed-point iteration for D and tau. `delay_at(instant, p, d, &s)`
// gives the delay added to k |D| (0 for the plain form). Writes d.position,
// target.position and tau of `out` on success.
template <class DelayAt>
bool iterate(SplitJulianDate t, const Vector3& observer, const LightTimeTarget& target,
             const LightTimeSettings& settings, DelayAt delay_at, LightTimeResult* out) {
  const double k = settings.k;
  if (!valid_k(k) || !split_jd_is_valid(t) || !finite(observer)) return false;
  const double tol = effective_tolerance(settings.tolerance);
  const int32_t n = effective_iterations(settings.max_iterations);
  Vector3 p;
  if (!fetch(target.position, t, target.context, &p)) return false;
  Vector3 d = p - observer;
  double r = norm(d);
  if (!finite_nonzero(r)) return false;
  double extra = 0.0;
  if (!delay_at(t, p, d, &extra)) return false;
  double tau = k * r + extra;
  if (!std::isfinite(tau)) return false;
  for (int32_t i = 0; i < n; ++i) {
    SplitJulianDate retarded;
    if (!split_jd_add_days(t, &retarded, -tau)) return false;
    if (!fetch(target.position, retarded, target.context, &p)) return false;
    d = p - observer;
    r = norm(d);
    if (!finite_nonzero(r)) return false;
    if (!delay_at(retarded, p, d, &extra)) return false;
    const double next = k * r + extra;
    if (!std::isfinite(next)) return false;
    if (std::fabs(next - tau) <= tol) {
      out->d.position = d;
      out->target.position = p;
      out->tau = next;
      return true;
    }
    tau = next;
  }
  return false;
}

// The light-time solution to derivative `order` (0, 1 or 2). `Form` gives
// the delay of one estimate and the first and second rates from the target's
// velocity and acceleration at the retarded instant.
template <class Form>
bool solve(int order, SplitJulianDate t, const StateVector& observer, const LightTimeTarget& target,
           const LightTimeSettings& settings, const Form& form, LightTimeResult* out) {
  if (out == nullptr || !ready(observer, target, order)) return false;
  auto delay_at = [&](SplitJulianDate when, const Vector3& p, const Vector3& d, double* extra) {
    return form.delay(when, observer.position, p, d, extra);
  };
  LightTimeResult s;
  if (!iterate(t, observer.position, target, settings, delay_at, &s)) return false;
  if (order >= 1) {
    SplitJulianDate retarded;
    if (!split_jd_add_days(t, &retarded, -s.tau) ||
        !fetch(target.velocity, retarded, target.context, &s.target.velocity) ||
        !form.first_rates(retarded, observer, &s)) {
      return false;
    }
    if (order >= 2 &&
        (!fetch(target.acceleration, retarded, target.context, &s.target.acceleration) ||
         !form.second_rates(retarded, observer, &s))) {
      return false;
    }
  }
  *out = s;
  return true;
}

// The plain light time: no delay beyond k |D|.
struct PlainForm {
  double k;

  bool delay(SplitJulianDate, const Vector3&, const Vector3&, const Vector3&, double* extra) const {
    *extra = 0.0;
    return true;
  }

  // dtau = k (n . V - n . Vo) / (1 + k n . V), dD = (1 - dtau) V - Vo.
  bool first_rates(SplitJulianDate, const StateVector& observer, LightTimeResult* s) const {
    const Vector3& v = s->target.velocity;
    const Vector3 n = (1.0 / norm(s->d.position)) * s->d.position;
    double dtau = 0.0;
    if (!light_time_rate_ratio(&dtau, dot(n, v), dot(n, observer.velocity), k)) return false;
    const Vector3 dd = (1.0 - dtau) * v - observer.velocity;
    if (!std::isfinite(dtau) || !finite(dd)) return false;
    s->d.velocity = dd;
    s->tau_rate = dtau;
    return true;
  }

  // d2tau = k (n . X + |dD x n|^2 / r) / (1 + k n . V) with
  // X = (1 - dtau)^2 A - Ao; d2D = (1 - dtau)^2 A - d2tau V - Ao.
  bool second_rates(SplitJulianDate, const StateVector& observer, LightTimeResult* s) const {
    const Vector3& v = s->target.velocity;
    const Vector3& dd = s->d.velocity;
    const double dtau = s->tau_rate;
    const double r = norm(s->d.position);
    const Vector3 n = (1.0 / r) * s->d.position;
    const double den = 1.0 + k * dot(n, v);
    if (!(std::fabs(den) > kRateDenominatorFloor)) return false;
    const double rdot = dot(n, dd);
    const double transverse = (dot(dd, dd) - rdot * rdot) / r;
    const Vector3 a_eff = ((1.0 - dtau) * (1.0 - dtau)) * s->target.acceleration;
    const Vector3 x = a_eff - observer.acceleration;
    const double d2tau = k * (dot(n, x) + transverse) / den;
    const Vector3 d2d = a_eff - d2tau * v - observer.acceleration;
    if (!std::isfinite(d2tau) || !finite(d2d)) return false;
    s->d.acceleration = d2d;
    s->tau_accel = d2tau;
    return true;
  }
};

bool valid_bodies(const ShapiroBodies& bodies, int order) {
  if (bodies.count <= 0 || bodies.terms == nullptr || bodies.position == nullptr) return false;
  if (order >= 1 && bodies.velocity == nullptr) return false;
  if (order >= 2 && bodies.acceleration == nullptr) return false;
  for (int32_t i = 0; i < bodies.count; ++i) {
    const double term = bodies.terms[i];
    if (!std::isfinite(term) || term < 0.0) return false;  // -0 passes
  }
  return true;
}

// The light time with the Shapiro delay of a list of bodies.
struct ShapiroForm {
  double k;
  const ShapiroBodies& bodies;

  bool delay(SplitJulianDate when, const Vector3& observer, const Vector3& p, const Vector3& d,
             double* extra) const {
    return shapiro_delay(when, observer, p, d, k, bodies, extra);
  }

  // dtau = ((k + S_h)(v - w) + S_t) / (1 + k v + S_h v + S_a) with v = n . V,
  // w = n . Vo; dD = (1 - dtau) V - Vo.
  bool first_rates(SplitJulianDate retarded, const StateVector& observer,
                   LightTimeResult* s) const {
    const Vector3& v = s->target.velocity;
    const Vector3 n = (1.0 / norm(s->d.position)) * s->d.position;
    const double vn = dot(n, v);
    const double wn = dot(n, observer.velocity);
    double partials[3];
    if (!shapiro_delay_rates(retarded, observer, s->target, s->d.position, k, bodies, partials))
      return false;
    const double s_t = partials[0], s_a = partials[1], s_h = partials[2];
    const double cr = 1.0 + k * vn + s_h * vn + s_a;
    if (!(std::fabs(cr) > kRateDenominatorFloor)) return false;
    const double dtau = ((k + s_h) * (vn - wn) + s_t) / cr;
    const Vector3 dd = (1.0 - dtau) * v - observer.velocity;
    if (!std::isfinite(dtau) || !finite(dd)) return false;
    s->d.velocity = dd;
    s->tau_rate = dtau;
    return true;
  }

  // d2tau = (Nk (trans + n . X) + s2 + s3) / (1 + Nk v + s1) with Nk = k + s0,
  // q1 = 1 - dtau, X = q1^2 A - Ao; d2D = q1^2 A - d2tau V - Ao.
  bool second_rates(SplitJulianDate retarded, const StateVector& observer,
                    LightTimeResult* s) const {
    const Vector3& v = s->target.velocity;
    const Vector3& dd = s->d.velocity;
    const double r12 = norm(s->d.position);
    const Vector3 n = (1.0 / r12) * s->d.position;
    const double q1 = 1.0 - s->tau_rate;
    const double vn = dot(n, v);
    const double hdot = dot(n, dd);
    const Vector3 a_eff = (q1 * q1) * s->target.acceleration;
    const double transverse = (dot(dd, dd) - hdot * hdot) / r12;
    const Vector3 x = a_eff - observer.acceleration;
    double terms[4];
    if (!shapiro_delay_accel(retarded, observer, s->target, q1, hdot, s->d.position, k, bodies,
                             terms)) {
      return false;
    }
    const double nk = k + terms[0];
    const double q = 1.0 + nk * vn + terms[1];
    if (!(std::fabs(q) > kRateDenominatorFloor)) return false;
    const double d2tau = (nk * (transverse + dot(n, x)) + terms[2] + terms[3]) / q;
    const Vector3 d2d = a_eff - d2tau * v - observer.acceleration;
    if (!std::isfinite(d2tau) || !finite(d2d)) return false;
    s->d.acceleration = d2d;
    s->tau_accel = d2tau;
    return true;
  }
};

bool relativistic(int order, SplitJulianDate t, const StateVector& observer,
                  const LightTimeTarget& target, const ShapiroBodies& bodies,
                  const LightTimeSettings& settings, LightTimeResult* out) {
  if (!valid_bodies(bodies, order)) return false;
  return solve(order, t, observer, target, settings, ShapiroForm{settings.k, bodies}, out);
}

// One body's geometry for the Shapiro terms; false for a degenerate triangle,
// `skip` for a body at zero distance from the observer or the target.
struct BodyGeometry {
  Vector3 u1, u2;  // unit vectors body->observer, body->target
  double r1 = 0.0, r2 = 0.0;
  bool skip = false;
};

bool body_geometry(const Vector3& observer, const Vector3& target, const Vector3& body, double r12,
                   BodyGeometry* g) {
  const Vector3 e1 = observer - body;
  const Vector3 e2 = target - body;
  g->r1 = norm(e1);
  g->r2 = norm(e2);
  if (!std::isfinite(g->r1) || !std::isfinite(g->r2) || !finite_nonzero(r12)) return false;
  g->skip = g->r1 == 0.0 || g->r2 == 0.0;
  if (g->skip) return true;
  const double sum = g->r1 + g->r2;
  if (!(sum + r12 > 0.0) || !(sum - r12 > 0.0)) return false;
  g->u1 = (1.0 / g->r1) * e1;
  g->u2 = (1.0 / g->r2) * e2;
  return true;
}

}  // namespace

bool light_time_newtonian(SplitJulianDate t, const StateVector& observer,
                          const LightTimeTarget& target, const LightTimeSettings& settings,
                          LightTimeResult* out) {
  return solve(0, t, observer, target, settings, PlainForm{settings.k}, out);
}

bool light_time_newtonian_rates(SplitJulianDate t, const StateVector& observer,
                                const LightTimeTarget& target, const LightTimeSettings& settings,
                                LightTimeResult* out) {
  return solve(1, t, observer, target, settings, PlainForm{settings.k}, out);
}

bool light_time_newtonian_accel(SplitJulianDate t, const StateVector& observer,
                                const LightTimeTarget& target, const LightTimeSettings& settings,
                                LightTimeResult* out) {
  return solve(2, t, observer, target, settings, PlainForm{settings.k}, out);
}

bool shapiro_delay(SplitJulianDate time, const Vector3& observer, const Vector3& target,
                   const Vector3& d, double k, const ShapiroBodies& bodies, double* delay) {
  if (delay == nullptr || bodies.count < 0 || (bodies.count > 0 && bodies.terms == nullptr))
    return false;
  const double r12 = norm(d);
  double sum = 0.0;
  for (int32_t i = 0; i < bodies.count; ++i) {
    const double term = bodies.terms[i];
    if (!std::isfinite(term) || term < 0.0) return false;
    Vector3 b;
    BodyGeometry g;
    if (!fetch_body(bodies.position, time, bodies.context, i, &b)) return false;
    if (!body_geometry(observer, target, b, r12, &g)) return false;
    if (g.skip) continue;
    const double l = g.r1 + g.r2;
    sum += term * k * std::log((l + r12) / (l - r12));
  }
  if (!std::isfinite(sum)) return false;
  *delay = sum;
  return true;
}

bool shapiro_delay_rates(SplitJulianDate time, const StateVector& observer,
                         const StateVector& target, const Vector3& d, double k,
                         const ShapiroBodies& bodies, double out[3]) {
  if (out == nullptr || bodies.count < 0 || (bodies.count > 0 && bodies.terms == nullptr))
    return false;
  const double h = norm(d);
  double s_t = 0.0, s_a = 0.0, s_h = 0.0;
  for (int32_t i = 0; i < bodies.count; ++i) {
    Vector3 b, bv;
    BodyGeometry g;
    if (!fetch_body(bodies.position, time, bodies.context, i, &b) ||
        !fetch_body(bodies.velocity, time, bodies.context, i, &bv)) {
      return false;
    }
    if (!body_geometry(observer.position, target.position, b, h, &g)) return false;
    if (g.skip) continue;
    const double a = bodies.terms[i] * k;
    const double l = g.r1 + g.r2;
    const double q = l * l - h * h;
    const double l_l = -2.0 * a * h / q;
    const double l_h = 2.0 * a * l / q;
    const double target_rate = dot(g.u2, target.velocity - bv);
    s_t += l_l * (dot(g.u1, observer.velocity - bv) + target_rate);
    s_a += l_l * target_rate;
    s_h += l_h;
  }
  if (!std::isfinite(s_t) || !std::isfinite(s_a) || !std::isfinite(s_h)) return false;
  out[0] = s_t;
  out[1] = s_a;
  out[2] = s_h;
  return true;
}

bool shapiro_delay_accel(SplitJulianDate time, const StateVector& observer,
                         const StateVector& target, double q1, double hdot, const Vector3& d,
                         double k, const ShapiroBodies& bodies, double out[4]) {
  if (out == nullptr || bodies.count < 0 || (bodies.count > 0 && bodies.terms == nullptr))
    return false;
  const double t12 = norm(d);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int32_t i = 0; i < bodies.count; ++i) {
    Vector3 b, bv, ba;
    BodyGeometry g;
    if (!fetch_body(bodies.position, time, bodies.context, i, &b) ||
        !fetch_body(bodies.velocity, time, bodies.context, i, &bv) ||
        !fetch_body(bodies.acceleration, time, bodies.context, i, &ba)) {
      return false;
    }
    if (!body_geometry(observer.position, target.position, b, t12, &g)) return false;
    if (g.skip) continue;
    const double a = bodies.terms[i] * k;
    const double u = g.r1 + g.r2;
    const double den = u * u - t12 * t12;
    if (den == 0.0) return false;
    const double y_u = -2.0 * a * t12 / den;
    const double y_h = 2.0 * a * u / den;
    const double y_uu = 4.0 * a * u * t12 / (den * den);
    const double y_uh = -2.0 * a * (u * u + t12 * t12) / (den * den);
    const Vector3 w1 = observer.velocity - bv;
    const Vector3 w2 = target.velocity - bv;
    const double r1dot = dot(g.u1, w1);
    const double r2dot = dot(g.u2, w2);
    const double r1ddot =
        dot(g.u1, observer.acceleration - ba) + (dot(w1, w1) - r1dot * r1dot) / g.r1;
    const double r2ddot =
        dot(g.u2, target.acceleration - ba) + (dot(w2, w2) - r2dot * r2dot) / g.r2;
    const double udot = q1 * r2dot + r1dot;
    s0 += y_h;
    s1 += y_u * r2dot;
    s2 += y_u * (q1 * q1 * r2ddot + r1ddot);
    s3 += y_uu * hdot * hdot + y_uu * udot * udot + 2.0 * y_uh * udot * hdot;
  }
  if (!std::isfinite(s0) || !std::isfinite(s1) || !std::isfinite(s2) || !std::isfinite(s3))
    return false;
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
  return true;
}

bool light_time_relativistic(SplitJulianDate t, const StateVector& observer,
                             const LightTimeTarget& target, const ShapiroBodies& bodies,
                             const LightTimeSettings& settings, LightTimeResult* out) {
  return relativistic(0, t, observer, target, bodies, settings, out);
}

bool light_time_relativistic_rates(SplitJulianDate t, const StateVector& observer,
                                   const LightTimeTarget& target, const ShapiroBodies& bodies,
                                   const LightTimeSettings& settings, LightTimeResult* out) {
  return relativistic(1, t, observer, target, bodies, settings, out);
}

bool light_time_relativistic_accel(SplitJulianDate t, const StateVector& observer,
                                   const LightTimeTarget& target, const ShapiroBodies& bodies,
                                   const LightTimeSettings& settings, LightTimeResult* out) {
  return relativistic(2, t, observer, target, bodies, settings, out);
}

}  // namespace orvane
