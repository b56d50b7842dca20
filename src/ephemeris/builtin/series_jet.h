// A value with its first and second time derivatives, and the product and
// chain rules over it. The built-in series carry every quantity this way so
// that velocity and acceleration come out of one evaluation.
#pragma once

#include <cmath>

namespace orvane::internal {

struct SeriesJet {
  double value = 0.0;
  double first = 0.0;   // d/dt
  double second = 0.0;  // d2/dt2
};

inline SeriesJet jet_add(const SeriesJet& a, const SeriesJet& b) {
  return {a.value + b.value, a.first + b.first, a.second + b.second};
}

inline SeriesJet jet_sub(const SeriesJet& a, const SeriesJet& b) {
  return {a.value - b.value, a.first - b.first, a.second - b.second};
}

inline SeriesJet jet_scale(const SeriesJet& a, double s) {
  return {a.value * s, a.first * s, a.second * s};
}

inline SeriesJet jet_mul(const SeriesJet& a, const SeriesJet& b) {
  return {a.value * b.value, a.first * b.value + a.value * b.first,
          a.second * b.value + 2.0 * a.first * b.first + a.value * b.second};
}

// sin and cos of an angle jet.
inline void jet_sincos(const SeriesJet& x, SeriesJet* s, SeriesJet* c) {
  const double sv = std::sin(x.value);
  const double cv = std::cos(x.value);
  const double f2 = x.first * x.first;
  *s = {sv, cv * x.first, cv * x.second - sv * f2};
  *c = {cv, -sv * x.first, -sv * x.second - cv * f2};
}

inline SeriesJet jet_exp(const SeriesJet& x) {
  const double e = std::exp(x.value);
  return {e, e * x.first, e * (x.second + x.first * x.first)};
}

// Polynomial sum c[k] u^k by Horner's rule, where u is a jet.
inline SeriesJet jet_polynomial(const double* c, int degree, const SeriesJet& u) {
  SeriesJet p{c[degree], 0.0, 0.0};
  for (int k = degree - 1; k >= 0; --k) {
    p = jet_mul(p, u);
    p.value += c[k];
  }
  return p;
}

// Position, velocity and acceleration of r (cos b cos l, cos b sin l, sin b).
inline void jet_spherical_to_cartesian(const SeriesJet& l, const SeriesJet& b, const SeriesJet& r,
                                       SeriesJet out[3]) {
  SeriesJet sl, cl, sb, cb;
  jet_sincos(l, &sl, &cl);
  jet_sincos(b, &sb, &cb);
  const SeriesJet rcb = jet_mul(r, cb);
  out[0] = jet_mul(rcb, cl);
  out[1] = jet_mul(rcb, sl);
  out[2] = jet_mul(r, sb);
}

}  // namespace orvane::internal
