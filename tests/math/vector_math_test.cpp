/*
 * Checks vector, angle, matrix, spherical, scalar and Chebyshev routines against three kinds of
 * reference: values worked by hand, closed forms, and central differences of functions built in
 * the tests. Results come back through output pointers, so many cases also pin down what happens
 * when an output aliases an input, is null, or belongs to a call that fails. Marker values such as
 * 7, 9 or 42 are stored beforehand to show whether a call wrote anything. Exact comparison is used
 * where the result must be reproduced to the last bit, and a tolerance where rounding or
 * truncation enters.
 */
#include "math/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace orvane {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_vec_near(const Vector3& got, const Vector3& want, double tol) {
  // With tol 0 this demands equal values, and a NaN on either side fails.
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(Vectors, ArithmeticWithAliasedOutputs) {
  Vector3 a{1, 2, 3};
  const Vector3 b{-4, 5, 0.5};
  Vector3 c;
  vec3_cross(&c, a, b);
  // The components come to -14, -12.5 and 13, all exact in binary, so a tolerance of 0 is fair.
  expect_vec_near(c, {2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4}, 0);
  EXPECT_EQ(vec3_dot(a, b), -4 + 10 + 1.5);
  // Storing x too early would show here: with a.x already -14, the y component would become -12 +
  // 7 = -5 instead of -12.5.
  vec3_cross(&a, a, b);  // out aliases an input
  expect_vec_near(a, c, 0);
  a = {1, 2, 3};
  vec3_sub(&a, a, b);
  expect_vec_near(a, {5, -3, 2.5}, 0);
  vec3_add(&a, a, a);
  expect_vec_near(a, {10, -6, 5}, 0);
  vec3_scale(&a, a, 0.5);
  expect_vec_near(a, {5, -3, 2.5}, 0);
  EXPECT_EQ(vec3_norm({3, 4, 12}), 13.0);
  // A zero vector has no direction; the result is the zero vector rather than the NaN of a
  // division by zero.
  vec3_unit(&a, {0, 0, 0});
  expect_vec_near(a, {0, 0, 0}, 0);
  vec3_unit(&a, {0, -3, 4});
  expect_vec_near(a, {0, -0.6, 0.8}, 2e-16);

  StateVector s{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  StateVector t;
  // Each state check reads a different component, so that position, velocity and acceleration are
  // all covered: 9 + 9 = 18, then 10 - 5 = 5, then 1 * 3 = 3.
  state_add(&t, s, s);
  EXPECT_EQ(t.acceleration.z, 18);
  state_sub(&t, t, s);
  EXPECT_EQ(t.velocity.y, 5);
  state_scale(&t, s, 3);
  EXPECT_EQ(t.position.x, 3);
  state_negate(&t, s);
  EXPECT_EQ(t.acceleration.x, -7);
  EXPECT_EQ(t.position.z, -3);
}

TEST(Vectors, ToSpherical) {
  // Where x and y are both 0 the longitude is undefined and 0 is expected. For (0, -1, 0) the raw
  // angle -pi/2 is lifted by a full turn to 1.5 pi. In the last case the distance is sqrt(1 + 1 +
  // 2) = 2 and the height equals minus the distance from the axis, hence a latitude of -pi/4.
  struct Case {
    Vector3 v;
    double lon, lat, dist;
  } cases[] = {
      {{0, 0, 2}, 0, kPi / 2, 2},             // on the polar axis
      {{0, 0, 0}, 0, 0, 0},                   // origin
      {{0, -1, 0}, 1.5 * kPi, 0, 1},          // longitude in [0, 2 pi)
      {{1, 1, -std::sqrt(2.0)}, kPi / 4, -kPi / 4, 2},
  };
  for (const Case& c : cases) {
    // Starting from NaN makes an output that is never written fail its comparison.
    double lon = kNaN, lat = kNaN, dist = kNaN;
    vec3_to_spherical(c.v, &lon, &lat, &dist);
    EXPECT_NEAR(lon, c.lon, 1e-15);
    EXPECT_NEAR(lat, c.lat, 1e-15);
    EXPECT_NEAR(dist, c.dist, 1e-15);
  }
  double only = 0;
  // Each output is optional; a null pointer skips it and the distance is still delivered.
  vec3_to_spherical({3, 4, 0}, nullptr, nullptr, &only);
  EXPECT_EQ(only, 5);
}

TEST(Angles, NormalizeAndDifference) {
  EXPECT_DOUBLE_EQ(normalize_angle(-kPi / 2), 1.5 * kPi);
  EXPECT_EQ(normalize_angle(4 * kPi), 0.0);
  EXPECT_EQ(normalize_angle(-1e-20), 2 * kPi);  // rounds up to the closed end
  EXPECT_NEAR(normalize_angle(7.0), 7.0 - 2 * kPi, 1e-15);

  // The result range is half open, so a difference of exactly pi comes out as -pi.
  EXPECT_EQ(angle_difference(kPi, 0), -kPi);
  // The raw difference is 0.2 - 2 pi; adding one turn gives the short way across zero, 0.2.
  EXPECT_NEAR(angle_difference(0.1, 2 * kPi - 0.1), 0.2, 1e-15);
  EXPECT_NEAR(angle_difference(2 * kPi - 0.1, 0.1), -0.2, 1e-15);
  EXPECT_NEAR(angle_difference(10.0, -3.0), 13.0 - 4 * kPi, 1e-14);
  EXPECT_TRUE(std::isnan(angle_difference(kNaN, 0)));

  // Just below -pi the remainder is a tiny negative number whose sum with
  // 2 pi rounds to 2 pi; the result must still lie in [-pi, pi).
  const double below = -std::nextafter(kPi, 4.0);
  // These values sit at or next to odd multiples of pi, where the wrap switches sides. Doubles
  // near pi are about 4.4e-16 apart, so kPi - 1e-16 and -kPi - 1e-16 round back to pi and -pi
  // themselves.
  for (double a : {below, std::nextafter(below, -4.0), -kPi, -3 * kPi, 3 * kPi,
                   -std::nextafter(3 * kPi, 10.0), kPi - 1e-16, -kPi - 1e-16}) {
    // Shifting b by a full turn must not push the result out of the range.
    for (double b : {0.0, 2 * kPi, -2 * kPi}) {
      const double d = angle_difference(a, b);
      EXPECT_GE(d, -kPi) << a << " " << b;
      EXPECT_LT(d, kPi) << a << " " << b;
    }
  }
  // The exact answer lies one rounding step below pi; the expected value is the closed end -pi,
  // which is the same direction to within rounding.
  EXPECT_EQ(angle_difference(below, 0), -kPi);
}

TEST(Matrices, ProductsRotationsAndApplication) {
  Matrix3 rx;
  Matrix3 rz;
  rotation_x(&rx, kPi / 2);
  rotation_z(&rz, kPi / 2);
  Vector3 v;
  // Rotating the frame by +90 degrees about z carries the x axis to -y.
  matrix_apply(&v, rz, {1, 0, 0});
  // The tolerance is needed because cos(kPi / 2) is about 6e-17 in double precision, not 0.
  expect_vec_near(v, {0, -1, 0}, 1e-16);
  matrix_apply(&v, rx, {0, 1, 0});
  expect_vec_near(v, {0, 0, -1}, 1e-16);

  Matrix3 a{{1, 2, 3, 4, 5, 6, 7, 8, 10}};
  const Matrix3 b{{0, 1, 0, -1, 0, 2, 3, 0, 1}};
  // Entries are stored row by row. The first one is 1 * 0 + 2 * -1 + 3 * 3 = 7.
  const Matrix3 want{{7, 1, 7, 13, 4, 16, 22, 7, 26}};
  Matrix3 p;
  matrix_multiply(&p, a, b);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.m[i], want.m[i]);
  // Writing results straight into a would spoil later sums: once m[0] is 7, the next entry would
  // be 7 * 1 + 2 * 0 + 3 * 0 = 7 instead of 1.
  matrix_multiply(&a, a, b);  // out aliases the left factor
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.m[i], want.m[i]);
  Matrix3 id;
  matrix_identity(&id);
  Matrix3 c = b;
  matrix_multiply(&c, id, c);  // out aliases the right factor
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.m[i], b.m[i]);

  EXPECT_TRUE(matrix_is_finite(&id));
  EXPECT_FALSE(matrix_is_finite(nullptr));
  for (double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
    Matrix3 m = id;
    // The bad value goes into the last entry, so a check that stops early would miss it.
    m.m[8] = bad;
    EXPECT_FALSE(matrix_is_finite(&m));
  }
}

// R(t) = R3(w t) applied to p(t) = p0 + v0 t + a0 t^2 / 2: the rotated
// velocity and acceleration must match the derivatives of R(t) p(t).
TEST(Matrices, RotatedRatesMatchDerivatives) {
  const double w = 0.3;
  const Vector3 p0{1.5, -0.4, 0.7}, v0{0.02, 0.05, -0.01}, a0{0.001, -0.002, 0.003};
  const double t = 0.8;
  // Position at time s on a path of constant acceleration, in the fixed frame.
  auto position = [&](double s) {
    return Vector3{p0.x + v0.x * s + 0.5 * a0.x * s * s, p0.y + v0.y * s + 0.5 * a0.y * s * s,
                   p0.z + v0.z * s + 0.5 * a0.z * s * s};
  };
  // The same point seen in the turning frame; differences of this function serve as the reference
  // below.
  auto rotated = [&](double s) {
    Matrix3 r;
    rotation_z(&r, w * s);
    Vector3 q;
    matrix_apply(&q, r, position(s));
    return q;
  };
  const double c = std::cos(w * t), s = std::sin(w * t);
  // r is rotation_z(w t) written out, and dr and d2r are its entries differentiated once and twice
  // by t; each derivative brings out one factor w.
  const Matrix3 r{{c, s, 0, -s, c, 0, 0, 0, 1}};
  const Matrix3 dr{{-w * s, w * c, 0, -w * c, -w * s, 0, 0, 0, 0}};
  const Matrix3 d2r{{-w * w * c, -w * w * s, 0, w * w * s, -w * w * c, 0, 0, 0, 0}};
  const Vector3 p = position(t);
  // The velocity has to belong to the same instant as p, so it includes the a0 t term.
  const Vector3 v{v0.x + a0.x * t, v0.y + a0.y * t, v0.z + a0.z * t};
  const double h = 1e-3;
  const Vector3 qm = rotated(t - h), q0 = rotated(t), qp = rotated(t + h);
  Vector3 got;
  // By the product rule the expected velocity is R v + R' p.
  rotate_velocity(&got, p, v, r, dr);
  expect_vec_near(got, {(qp.x - qm.x) / (2 * h), (qp.y - qm.y) / (2 * h), (qp.z - qm.z) / (2 * h)},
                  1e-7);
  // Differentiating again gives R a + 2 R' v + R'' p; losing the factor 2 would show up here.
  rotate_acceleration(&got, p, v, a0, r, dr, d2r);
  expect_vec_near(got,
                  {(qp.x - 2 * q0.x + qm.x) / (h * h), (qp.y - 2 * q0.y + qm.y) / (h * h),
                   (qp.z - 2 * q0.z + qm.z) / (h * h)},
                  1e-6);
}

// State passed to rotating_frame through its user pointer. It sets the turning rate, logs the time
// of each call in days from kJ2000, and can make one chosen call fail. Calls are counted from 0,
// so the default fail_at of -1 matches none.
struct RotationClock {
  double rate = 0.25;  // radians per day
  int calls = 0;
  std::vector<double> times;
  int fail_at = -1;
};

bool rotating_frame(SplitJulianDate t, void* user, Matrix3* out) {
  auto* clock = static_cast<RotationClock*>(user);
  // The time is logged before the failure test, so a failing call is recorded too.
  clock->times.push_back(split_jd_days_between(kJ2000, t));
  // The count is compared before it is incremented: fail_at = 1 fails the second call after a
  // reset, and out is then left alone.
  if (clock->calls++ == clock->fail_at) return false;
  rotation_z(out, clock->rate * clock->times.back());
  return true;
}

TEST(Matrices, CentralRatesOfAMatrixFunction) {
  RotationClock clock;
  const SplitJulianDate t{2451545, 0.5};
  // t is half a day after kJ2000, so the angle is 0.25 * 0.5 = 0.125 radians.
  const double w = clock.rate, c = std::cos(w * 0.5), s = std::sin(w * 0.5);
  Matrix3 out;
  ASSERT_TRUE(matrix_rate_central(rotating_frame, &clock, t, &out, 1e-3));
  const double d1[9] = {-w * s, w * c, 0, -w * c, -w * s, 0, 0, 0, 0};
  // The truncation error is about w^3 h^2 / 6 = 2.6e-9 for this step, inside the tolerance.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], d1[i], 1e-8);
  ASSERT_EQ(clock.times.size(), 2u);
  EXPECT_LT(clock.times[0], clock.times[1]);

  // The log grows across calls, so it is emptied to count only the calls of the second rate.
  clock.times.clear();
  // The step is larger than for the first rate because dividing by h squared magnifies rounding
  // errors.
  ASSERT_TRUE(matrix_second_rate_central(rotating_frame, &clock, t, &out, 1e-2));
  const double d2[9] = {-w * w * c, -w * w * s, 0, w * w * s, -w * w * c, 0, 0, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], d2[i], 1e-6);
  ASSERT_EQ(clock.times.size(), 3u);  // t - h, t, t + h in that order
  EXPECT_NEAR(clock.times[0], 0.49, 1e-12);
  EXPECT_NEAR(clock.times[1], 0.5, 1e-12);
  EXPECT_NEAR(clock.times[2], 0.51, 1e-12);

  // Failures: no call for a bad step, no write for a failing call.
  clock = RotationClock{};
  Matrix3 kept{{9, 9, 9, 9, 9, 9, 9, 9, 9}};
  // A step must be greater than 0; NaN fails that comparison as well.
  for (double h : {0.0, -1e-3, kNaN}) {
    EXPECT_FALSE(matrix_rate_central(rotating_frame, &clock, t, &kept, h));
    EXPECT_FALSE(matrix_second_rate_central(rotating_frame, &clock, t, &kept, h));
  }
  EXPECT_EQ(clock.calls, 0);
  EXPECT_FALSE(matrix_rate_central(nullptr, &clock, t, &kept, 1e-3));
  EXPECT_FALSE(matrix_rate_central(rotating_frame, &clock, t, nullptr, 1e-3));
  // Adding the step to the fraction 0.9999 would carry into a day number beyond INT64_MAX, so the
  // time t + h cannot be formed.
  EXPECT_FALSE(matrix_rate_central(rotating_frame, &clock, {INT64_MAX, 0.9999}, &kept, 1e-3));
  clock.fail_at = 1;
  EXPECT_FALSE(matrix_second_rate_central(rotating_frame, &clock, t, &kept, 1e-3));
  EXPECT_EQ(kept.m[0], 9);
}

// A body on a curved path: each rate must match a central difference of the
// spherical coordinates along the path.
TEST(Spherical, RatesAndAccelerationsMatchFiniteDifferences) {
  const Vector3 p0{-0.9, 0.35, 0.22}, v0{-0.006, -0.015, 0.004}, a0{0.0003, -0.0001, -0.0002};
  // Fills position and velocity for the same instant, v being the exact derivative of p.
  auto at = [&](double s, Vector3* p, Vector3* v) {
    *p = {p0.x + v0.x * s + 0.5 * a0.x * s * s, p0.y + v0.y * s + 0.5 * a0.y * s * s,
          p0.z + v0.z * s + 0.5 * a0.z * s * s};
    *v = {v0.x + a0.x * s, v0.y + a0.y * s, v0.z + a0.z * s};
  };
  // At t = 2 the longitude is about 2.8, well away from the jump between 2 pi and 0 that would
  // ruin the differences.
  const double t = 2.0, h = 1e-3;
  Vector3 p, v;
  at(t, &p, &v);
  SphericalRates got;
  ASSERT_TRUE(cartesian_to_spherical_accel(p, v, a0, &got));
  SphericalRates m, z, n;
  Vector3 pm, vm, pp, vp;
  at(t - h, &pm, &vm);
  at(t + h, &pp, &vp);
  // Three samples suffice: differences of the coordinates check the rates, and differences of the
  // rates check the accelerations.
  ASSERT_TRUE(cartesian_to_spherical_rates(pm, vm, &m));
  ASSERT_TRUE(cartesian_to_spherical_rates(p, v, &z));
  ASSERT_TRUE(cartesian_to_spherical_rates(pp, vp, &n));
  // With tolerance 0, both conversions must give the identical longitude.
  EXPECT_NEAR(got.longitude, z.longitude, 0);
  EXPECT_NEAR(got.latitude, std::atan2(p.z, std::hypot(p.x, p.y)), 1e-15);
  EXPECT_NEAR(got.longitude_rate, (n.longitude - m.longitude) / (2 * h), 1e-9);
  EXPECT_NEAR(got.latitude_rate, (n.latitude - m.latitude) / (2 * h), 1e-9);
  EXPECT_NEAR(got.distance_rate, (n.distance - m.distance) / (2 * h), 1e-9);
  EXPECT_NEAR(got.longitude_accel, (n.longitude_rate - m.longitude_rate) / (2 * h), 1e-9);
  EXPECT_NEAR(got.latitude_accel, (n.latitude_rate - m.latitude_rate) / (2 * h), 1e-9);
  EXPECT_NEAR(got.distance_accel, (n.distance_rate - m.distance_rate) / (2 * h), 1e-9);
  // Shows that the longitude acceleration check above did not merely compare zero with zero.
  EXPECT_NE(got.longitude_accel, 0.0);

  // The rate form leaves the second rates alone.
  SphericalRates keep;
  keep.distance_accel = 42;
  ASSERT_TRUE(cartesian_to_spherical_rates(p, v, &keep));
  EXPECT_EQ(keep.distance_accel, 42);

  // On the polar axis (and at the origin) nothing is written.
  for (Vector3 bad : {Vector3{0, 0, 1}, Vector3{0, 0, 0}}) {
    // With x and y both 0 the longitude rate would divide by x^2 + y^2 = 0. The marker 7 must
    // survive both refusals.
    keep.longitude = 7;
    EXPECT_FALSE(cartesian_to_spherical_rates(bad, v, &keep));
    EXPECT_FALSE(cartesian_to_spherical_accel(bad, v, a0, &keep));
    EXPECT_EQ(keep.longitude, 7);
  }
  EXPECT_FALSE(cartesian_to_spherical_rates(p, v, nullptr));
}

TEST(Spherical, UnitVectorWithRate) {
  const Vector3 p0{2, -1, 0.5}, v{0.1, 0.03, -0.02};
  Vector3 u, du;
  double r = 0, q = 0;
  ASSERT_TRUE(unit_vector_with_rate(p0, v, &u, &du, &r, &q));
  // The squares add up to 4 + 1 + 0.25 = 5.25.
  EXPECT_NEAR(r, std::sqrt(5.25), 1e-15);
  // The distance rate is the part of the velocity along the line of sight.
  EXPECT_NEAR(q, vec3_dot(p0, v) / r, 1e-16);
  const double h = 1e-4;
  Vector3 um, up;
  vec3_unit(&um, {p0.x - h * v.x, p0.y - h * v.y, p0.z - h * v.z});
  vec3_unit(&up, {p0.x + h * v.x, p0.y + h * v.y, p0.z + h * v.z});
  expect_vec_near(du, {(up.x - um.x) / (2 * h), (up.y - um.y) / (2 * h), (up.z - um.z) / (2 * h)},
                  1e-9);
  EXPECT_TRUE(unit_vector_with_rate(p0, v, nullptr, nullptr, nullptr, &q));
  u = {7, 7, 7};
  EXPECT_FALSE(unit_vector_with_rate({0, 0, 0}, v, &u, &du, &r, &q));
  EXPECT_EQ(u.x, 7);
  // NaN is not a zero length, so the call succeeds; a true result does not promise finite outputs.
  EXPECT_TRUE(unit_vector_with_rate({kNaN, 0, 0}, v, &u, nullptr, nullptr, nullptr));
}

TEST(Scalars, MultiplyAddAndLightTimeRatio) {
  // 0.1 * 10 rounds to exactly 1; a fused form would keep the residue.
  EXPECT_EQ(multiply_add(0.1, 10.0, -1.0), 0.0);
  double out = 5;
  ASSERT_TRUE(light_time_rate_ratio(&out, 0.01, -0.02, 0.0057755183));
  // The numerator uses 0.01 - (-0.02) = 0.03, and the ratio comes to about 1.7326e-4.
  EXPECT_DOUBLE_EQ(out, 0.03 * 0.0057755183 / (1 + 0.0057755183 * 0.01));
  out = 5;
  EXPECT_FALSE(light_time_rate_ratio(&out, -1.0, 0.0, 1.0));         // 1 + k a = 0
  EXPECT_FALSE(light_time_rate_ratio(&out, -1.0, 0.0, 1.0 - 1e-16));  // within 1e-15
  EXPECT_FALSE(light_time_rate_ratio(nullptr, 0.0, 0.0, 1.0));
  EXPECT_EQ(out, 5);
  // NaN is not rejected here; the light-time code checks finiteness.
  EXPECT_TRUE(light_time_rate_ratio(&out, kNaN, 0.0, 1.0));
  EXPECT_TRUE(std::isnan(out));
}

// T_k(x) = cos(k acos x) on [-1, 1]; derivatives from the closed forms
// T_k'(x) = k U_(k-1)(x) and T_k'' by a small central difference.
double chebyshev_closed(const std::vector<double>& a, double x) {
  double s = 0;
  // The k = 0 term is a[0] in full, not halved. acos gives NaN outside [-1, 1], so x must stay
  // within that range.
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * std::cos(static_cast<double>(k) * std::acos(x));
  return s;
}

TEST(Chebyshev, ValueAndDerivatives) {
  const double abc[3] = {1, 2, 3};
  // At 0.5 the polynomials T_0, T_1, T_2 are 1, 0.5 and -0.5, giving 1 + 1 - 1.5 = 0.5. The
  // derivative is 2 + 3 * 4x = 8 and the second derivative 3 * 4 = 12.
  EXPECT_EQ(chebyshev_value(abc, 3, 0.5), 0.5);
  const auto vr = chebyshev_value_rate(abc, 3, 0.5);
  EXPECT_EQ(vr.first, 0.5);
  EXPECT_EQ(vr.second, 8.0);
  double three[3];
  chebyshev_value_rates(three, abc, 3, 0.5);
  EXPECT_EQ(three[0], 0.5);
  EXPECT_EQ(three[1], 8.0);
  EXPECT_EQ(three[2], 12.0);

  // A count of 1 leaves a constant: the other two coefficients are ignored and both derivatives
  // are 0.
  chebyshev_value_rates(three, abc, 1, 0.3);
  EXPECT_EQ(three[0], 1.0);
  EXPECT_EQ(three[1], 0.0);
  EXPECT_EQ(three[2], 0.0);
  EXPECT_EQ(chebyshev_value_rate(abc, 1, 0.3).second, 0.0);

  const std::vector<double> a = {0.7, -1.3, 0.45, 0.21, -0.08, 0.033, -0.011, 0.004, 0.0017,
                                 -0.0009, 0.0003, 0.00011, -5e-5};
  const auto n = static_cast<uint32_t>(a.size());
  for (double x : {-1.0, -0.73, -0.2, 0.0, 0.31, 0.88, 1.0}) {
    SCOPED_TRACE(x);
    chebyshev_value_rates(three, a.data(), n, x);
    const auto pair = chebyshev_value_rate(a.data(), n, x);
    // The three routines must agree to the last bit, so callers can switch between them without a
    // change in results.
    EXPECT_EQ(chebyshev_value(a.data(), n, x), three[0]);
    EXPECT_EQ(pair.first, three[0]);
    EXPECT_EQ(pair.second, three[1]);
    EXPECT_NEAR(three[0], chebyshev_closed(a, x), 1e-14);
    // First derivative: sum a_k k U_(k-1)(x), U by its own recurrence.
    double u_prev = 0, u = 1, d = 0;
    for (size_t k = 1; k < a.size(); ++k) {
      d += a[k] * static_cast<double>(k) * u;
      const double next = 2 * x * u - u_prev;
      u_prev = u;
      u = next;
    }
    EXPECT_NEAR(three[1], d, 1e-12);
    const double h = 1e-4;
    // At x = 1 and x = -1 one probe falls just outside [-1, 1]; the polynomial has to be evaluated
    // there as it stands, since clamping x would spoil the difference.
    const double dp = chebyshev_value_rate(a.data(), n, x + h).second;
    const double dm = chebyshev_value_rate(a.data(), n, x - h).second;
    EXPECT_NEAR(three[2], (dp - dm) / (2 * h), 1e-5);
  }
}

// One guard for all three: null coefficients, a zero count and a count with
// the sign bit set give the empty result and never touch the array (the
// sanitizer build would see a read past these three doubles).
TEST(Chebyshev, CorruptCountsReadNothing) {
  const double abc[3] = {1, 2, 3};
  // 0x80000003 would look like a valid count of 3 if the top bit were dropped, yet it must be
  // refused.
  for (uint32_t n : {0u, 0x80000000u, 0xFFFFFFFFu, 0x80000003u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(chebyshev_value(abc, n, 0.5), 0.0);
    const auto vr = chebyshev_value_rate(abc, n, 0.5);
    EXPECT_EQ(vr.first, 0.0);
    EXPECT_EQ(vr.second, 0.0);
    // The nines show that a refused call sets its outputs to zero instead of leaving them alone.
    double out[3] = {9, 9, 9};
    chebyshev_value_rates(out, abc, n, 0.5);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
  }
  EXPECT_EQ(chebyshev_value(nullptr, 3, 0.5), 0.0);
  EXPECT_EQ(chebyshev_value_rate(nullptr, 3, 0.5).first, 0.0);
  double out[3] = {9, 9, 9};
  chebyshev_value_rates(out, nullptr, 3, 0.5);
  EXPECT_EQ(out[0] + out[1] + out[2], 0.0);
}

}  // namespace
}  // namespace orvane
