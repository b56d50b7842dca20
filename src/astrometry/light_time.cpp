// Light-time iteration with and without the Shapiro delay, and its first and
// second time derivatives, formed analytically from the converged solution.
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

constexpr double kDefaultTolerance = 1e-13;
constexpr int32_t kDefaultIterations = 8;

double effective_tolerance(double tolerance) {
  return tolerance > 0.0 ? tolerance : kDefaultTolerance;
}
int32_t effective_iterations(int32_t n) {
  return n > 0 ? n : kDefaultIterations;
}
bool valid_k(double k) {
  return std::isfinite(k) && k > 0.0;
}

// A converged light-time solution.
struct Solution {
  Vector3 d;         // observer to target
  Vector3 position;  // target at t - tau
  double tau = 0.0;
};

// The shared iteration. `target_at(instant, &p)` gives the target position
// and `delay_at(instant, p, d, &s)` the extra delay (0 for the plain form).
template <class TargetAt, class DelayAt>
bool iterate(SplitJulianDate t, const Vector3& observer, int32_t max_iterations, double k,
             double tolerance, TargetAt target_at, DelayAt delay_at, Solution* out) {
  if (!valid_k(k) || !split_jd_is_valid(t) || !finite(observer)) return false;
  const double tol = effective_tolerance(tolerance);
  const int32_t n = effective_iterations(max_iterations);
  Vector3 p;
  if (!target_at(t, &p)) return false;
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
    if (!target_at(retarded, &p)) return false;
    d = p - observer;
    r = norm(d);
    if (!finite_nonzero(r)) return false;
    if (!delay_at(retarded, p, d, &extra)) return false;
    const double next = k * r + extra;
    if (!std::isfinite(next)) return false;
    if (std::fabs(next - tau) <= tol) {
      out->d = d;
      out->position = p;
      out->tau = next;
      return true;
    }
    tau = next;
  }
  return false;
}

bool retarded_instant(SplitJulianDate t, double tau, SplitJulianDate* out) {
  return split_jd_add_days(t, out, -tau);
}

// Evaluates a (time, user, out) callback and checks the vector.
template <class Callback>
bool fetch(Callback callback, SplitJulianDate time, void* user, Vector3* out) {
  if (callback == nullptr) return false;
  Vector3 v;
  if (!callback(time, user, &v) || !finite(v)) return false;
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

bool valid_bodies(const ShapiroBodies& bodies) {
  if (bodies.count <= 0 || bodies.terms == nullptr || bodies.position == nullptr) return false;
  for (int32_t i = 0; i < bodies.count; ++i) {
    const double term = bodies.terms[i];
    if (!std::isfinite(term) || term < 0.0) return false;  // -0 passes
  }
  return true;
}

// First rates of the plain solution: dtau and dD from the target velocity.
bool plain_rates(const Solution& s, const Vector3& observer_velocity, const Vector3& velocity,
                 double k, Vector3* d_rate, double* tau_rate) {
  const Vector3 n = (1.0 / norm(s.d)) * s.d;
  double dtau = 0.0;
  if (!light_time_rate_ratio(&dtau, dot(n, velocity), dot(n, observer_velocity), k)) return false;
  const Vector3 dd = (1.0 - dtau) * velocity - observer_velocity;
  if (!std::isfinite(dtau) || !finite(dd)) return false;
  *d_rate = dd;
  *tau_rate = dtau;
  return true;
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

bool light_time_newtonian(SplitJulianDate t, const Vector3& observer, PositionCallback position,
                          void* user, int32_t max_iterations, double k, double tolerance,
                          Vector3* d, double* tau, Vector3* target_position) {
  if (d == nullptr || tau == nullptr || position == nullptr) return false;
  Solution s;
  auto target_at = [&](SplitJulianDate when, Vector3* p) { return fetch(position, when, user, p); };
  auto no_delay = [](SplitJulianDate, const Vector3&, const Vector3&, double* extra) {
    *extra = 0.0;
    return true;
  };
  if (!iterate(t, observer, max_iterations, k, tolerance, target_at, no_delay, &s)) return false;
  *d = s.d;
  *tau = s.tau;
  if (target_position != nullptr) *target_position = s.position;
  return true;
}

bool light_time_newtonian_rates(SplitJulianDate t, const Vector3& observer,
                                const Vector3& observer_velocity, PositionCallback position,
                                VelocityCallback velocity, void* user, int32_t max_iterations,
                                double k, double tolerance, Vector3* d, Vector3* d_rate,
                                double* tau, double* tau_rate, Vector3* target_position,
                                Vector3* target_velocity) {
  if (d_rate == nullptr || tau_rate == nullptr || velocity == nullptr || !finite(observer_velocity))
    return false;
  Solution s;
  if (!light_time_newtonian(t, observer, position, user, max_iterations, k, tolerance, &s.d, &s.tau,
                            &s.position)) {
    return false;
  }
  SplitJulianDate retarded;
  Vector3 v;
  if (!retarded_instant(t, s.tau, &retarded) || !fetch(velocity, retarded, user, &v)) return false;
  Vector3 dd;
  double dtau = 0.0;
  if (!plain_rates(s, observer_velocity, v, k, &dd, &dtau)) return false;
  *d = s.d;
  *d_rate = dd;
  *tau = s.tau;
  *tau_rate = dtau;
  if (target_position != nullptr) *target_position = s.position;
  if (target_velocity != nullptr) *target_velocity = v;
  return true;
}

bool light_time_newtonian_accel(SplitJulianDate t, const Vector3& observer,
                                const Vector3& observer_velocity,
                                const Vector3& observer_acceleration, PositionCallback position,
                                VelocityCallback velocity, AccelerationCallback acceleration,
                                void* user, int32_t max_iterations, double k, double tolerance,
                                Vector3* d, Vector3* d_rate, Vector3* d_accel, double* tau,
                                double* tau_rate, double* tau_accel, Vector3* target_position,
                                Vector3* target_velocity, Vector3* target_acceleration) {
  if (d_accel == nullptr || tau_accel == nullptr || acceleration == nullptr ||
      !finite(observer_acceleration)) {
    return false;
  }
  Solution s;
  Vector3 dd, v;
  double dtau = 0.0;
  if (!light_time_newtonian_rates(t, observer, observer_velocity, position, velocity, user,
                                  max_iterations, k, tolerance, &s.d, &dd, &s.tau, &dtau,
                                  &s.position, &v)) {
    return false;
  }
  SplitJulianDate retarded;
  Vector3 a;
  if (!retarded_instant(t, s.tau, &retarded) || !fetch(acceleration, retarded, user, &a))
    return false;
  const double r = norm(s.d);
  const Vector3 n = (1.0 / r) * s.d;
  const double den = 1.0 + k * dot(n, v);
  if (!(std::fabs(den) > 1e-14)) return false;
  const double rdot = dot(n, dd);
  const double transverse = (dot(dd, dd) - rdot * rdot) / r;
  const Vector3 a_eff = ((1.0 - dtau) * (1.0 - dtau)) * a;
  const Vector3 x = a_eff - observer_acceleration;
  const double d2tau = k * (dot(n, x) + transverse) / den;
  const Vector3 d2d = a_eff - d2tau * v - observer_acceleration;
  if (!std::isfinite(d2tau) || !finite(d2d)) return false;
  *d = s.d;
  *d_rate = dd;
  *d_accel = d2d;
  *tau = s.tau;
  *tau_rate = dtau;
  *tau_accel = d2tau;
  if (target_position != nullptr) *target_position = s.position;
  if (target_velocity != nullptr) *target_velocity = v;
  if (target_acceleration != nullptr) *target_acceleration = a;
  return true;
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

bool shapiro_delay_rates(SplitJulianDate time, const Vector3& observer,
                         const Vector3& observer_velocity, const Vector3& target,
                         const Vector3& target_velocity, const Vector3& d, double k,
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
    if (!body_geometry(observer, target, b, h, &g)) return false;
    if (g.skip) continue;
    const double a = bodies.terms[i] * k;
    const double l = g.r1 + g.r2;
    const double q = l * l - h * h;
    const double l_l = -2.0 * a * h / q;
    const double l_h = 2.0 * a * l / q;
    const double target_rate = dot(g.u2, target_velocity - bv);
    s_t += l_l * (dot(g.u1, observer_velocity - bv) + target_rate);
    s_a += l_l * target_rate;
    s_h += l_h;
  }
  if (!std::isfinite(s_t) || !std::isfinite(s_a) || !std::isfinite(s_h)) return false;
  out[0] = s_t;
  out[1] = s_a;
  out[2] = s_h;
  return true;
}

bool shapiro_delay_accel(SplitJulianDate time, const Vector3& observer,
                         const Vector3& observer_velocity, const Vector3& observer_acceleration,
                         const Vector3& target, const Vector3& target_velocity,
                         const Vector3& target_acceleration, double q1, double hdot,
                         const Vector3& d, double k, const ShapiroBodies& bodies, double out[4]) {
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
    if (!body_geometry(observer, target, b, t12, &g)) return false;
    if (g.skip) continue;
    const double a = bodies.terms[i] * k;
    const double u = g.r1 + g.r2;
    const double den = u * u - t12 * t12;
    if (den == 0.0) return false;
    const double y_u = -2.0 * a * t12 / den;
    const double y_h = 2.0 * a * u / den;
    const double y_uu = 4.0 * a * u * t12 / (den * den);
    const double y_uh = -2.0 * a * (u * u + t12 * t12) / (den * den);
    const Vector3 w1 = observer_velocity - bv;
    const Vector3 w2 = target_velocity - bv;
    const double r1dot = dot(g.u1, w1);
    const double r2dot = dot(g.u2, w2);
    const double r1ddot =
        dot(g.u1, observer_acceleration - ba) + (dot(w1, w1) - r1dot * r1dot) / g.r1;
    const double r2ddot =
        dot(g.u2, target_acceleration - ba) + (dot(w2, w2) - r2dot * r2dot) / g.r2;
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

bool light_time_relativistic(SplitJulianDate t, const Vector3& observer,
                             const RelativisticTarget& target, const ShapiroBodies& bodies,
                             double k, double tolerance, int32_t max_iterations, Vector3* d,
                             double* tau, Vector3* target_position) {
  if (d == nullptr || tau == nullptr || target.position == nullptr || !valid_bodies(bodies))
    return false;
  Solution s;
  auto target_at = [&](SplitJulianDate when, Vector3* p) {
    return fetch(target.position, when, target.context, p);
  };
  auto delay_at = [&](SplitJulianDate when, const Vector3& p, const Vector3& dv, double* extra) {
    return shapiro_delay(when, observer, p, dv, k, bodies, extra);
  };
  if (!iterate(t, observer, max_iterations, k, tolerance, target_at, delay_at, &s)) return false;
  *d = s.d;
  *tau = s.tau;
  if (target_position != nullptr) *target_position = s.position;
  return true;
}

bool light_time_relativistic_rates(SplitJulianDate t, const Vector3& observer,
                                   const Vector3& observer_velocity,
                                   const RelativisticTarget& target, const ShapiroBodies& bodies,
                                   double k, double tolerance, int32_t max_iterations, Vector3* d,
                                   Vector3* d_rate, double* tau, double* tau_rate,
                                   Vector3* target_position, Vector3* target_velocity) {
  if (d_rate == nullptr || tau_rate == nullptr || target.velocity == nullptr ||
      bodies.velocity == nullptr || !finite(observer_velocity)) {
    return false;
  }
  Solution s;
  if (!light_time_relativistic(t, observer, target, bodies, k, tolerance, max_iterations, &s.d,
                               &s.tau, &s.position)) {
    return false;
  }
  SplitJulianDate retarded;
  Vector3 v;
  if (!retarded_instant(t, s.tau, &retarded) ||
      !fetch(target.velocity, retarded, target.context, &v)) {
    return false;
  }
  const Vector3 n = (1.0 / norm(s.d)) * s.d;
  const double vn = dot(n, v);
  const double wn = dot(n, observer_velocity);
  double partials[3];
  if (!shapiro_delay_rates(retarded, observer, observer_velocity, s.position, v, s.d, k, bodies,
                           partials)) {
    return false;
  }
  const double s_t = partials[0], s_a = partials[1], s_h = partials[2];
  const double cr = 1.0 + k * vn + s_h * vn + s_a;
  if (!(std::fabs(cr) > 1e-14)) return false;
  const double dtau = ((k + s_h) * (vn - wn) + s_t) / cr;
  const Vector3 dd = (1.0 - dtau) * v - observer_velocity;
  if (!std::isfinite(dtau) || !finite(dd)) return false;
  *d = s.d;
  *d_rate = dd;
  *tau = s.tau;
  *tau_rate = dtau;
  if (target_position != nullptr) *target_position = s.position;
  if (target_velocity != nullptr) *target_velocity = v;
  return true;
}

bool light_time_relativistic_accel(SplitJulianDate t, const Vector3& observer,
                                   const Vector3& observer_velocity,
                                   const Vector3& observer_acceleration,
                                   const RelativisticTarget& target, const ShapiroBodies& bodies,
                                   double k, double tolerance, int32_t max_iterations, Vector3* d,
                                   Vector3* d_rate, Vector3* d_accel, double* tau, double* tau_rate,
                                   double* tau_accel, Vector3* target_position,
                                   Vector3* target_velocity, Vector3* target_acceleration) {
  if (d_accel == nullptr || tau_accel == nullptr || target.acceleration == nullptr ||
      bodies.acceleration == nullptr || !finite(observer_acceleration)) {
    return false;
  }
  Solution s;
  Vector3 dd, v;
  double dtau = 0.0;
  if (!light_time_relativistic_rates(t, observer, observer_velocity, target, bodies, k, tolerance,
                                     max_iterations, &s.d, &dd, &s.tau, &dtau, &s.position, &v)) {
    return false;
  }
  SplitJulianDate retarded;
  Vector3 a;
  if (!retarded_instant(t, s.tau, &retarded) ||
      !fetch(target.acceleration, retarded, target.context, &a)) {
    return false;
  }
  const double r12 = norm(s.d);
  const Vector3 n = (1.0 / r12) * s.d;
  const double q1 = 1.0 - dtau;
  const double vn = dot(n, v);
  const double hdot = dot(n, dd);
  const Vector3 a_eff = (q1 * q1) * a;
  const double transverse = (dot(dd, dd) - hdot * hdot) / r12;
  const Vector3 x = a_eff - observer_acceleration;
  double terms[4];
  if (!shapiro_delay_accel(retarded, observer, observer_velocity, observer_acceleration, s.position,
                           v, a, q1, hdot, s.d, k, bodies, terms)) {
    return false;
  }
  const double nk = k + terms[0];
  const double q = 1.0 + nk * vn + terms[1];
  if (!(std::fabs(q) > 1e-14)) return false;
  const double d2tau = (nk * (transverse + dot(n, x)) + terms[2] + terms[3]) / q;
  const Vector3 d2d = a_eff - d2tau * v - observer_acceleration;
  if (!std::isfinite(d2tau) || !finite(d2d)) return false;
  *d = s.d;
  *d_rate = dd;
  *d_accel = d2d;
  *tau = s.tau;
  *tau_rate = dtau;
  *tau_accel = d2tau;
  if (target_position != nullptr) *target_position = s.position;
  if (target_velocity != nullptr) *target_velocity = v;
  if (target_acceleration != nullptr) *target_acceleration = a;
  return true;
}

}  // namespace orvane
