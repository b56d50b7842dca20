// Vectors, states, 3x3 matrices, angles, spherical coordinates with rates,
// numeric matrix derivatives and Chebyshev series by Clenshaw's recurrence.
//
// Free functions over plain records; nothing allocates, locks or keeps state.
// Positions are AU, velocities AU/day, accelerations AU/day^2; angles radians.
#pragma once

#include <cstdint>
#include <utility>

#include "time/split_julian_date.h"

namespace orvane {

struct Vector3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// A part that was not asked for carries zeros.
struct StateVector {
  Vector3 position;
  Vector3 velocity;
  Vector3 acceleration;
};

// Row-major: m[0] m[1] m[2] is the first row. Applied to a column vector from
// the left. Rotations rotate the coordinate frame:
// R1(a) = [[1,0,0],[0,cos a,sin a],[0,-sin a,cos a]],
// R3(a) = [[cos a,sin a,0],[-sin a,cos a,0],[0,0,1]].
struct Matrix3 {
  double m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Angles in radians, distance in the input's unit, rates per day.
struct SphericalRates {
  double longitude = 0.0;
  double latitude = 0.0;
  double distance = 0.0;
  double longitude_rate = 0.0;
  double latitude_rate = 0.0;
  double distance_rate = 0.0;
  double longitude_accel = 0.0;
  double latitude_accel = 0.0;
  double distance_accel = 0.0;
};

// Vector operations; out may alias an input.
void vec3_add(Vector3* out, const Vector3& a, const Vector3& b);
void vec3_sub(Vector3* out, const Vector3& a, const Vector3& b);
void vec3_scale(Vector3* out, const Vector3& a, double s);
double vec3_dot(const Vector3& a, const Vector3& b);
void vec3_cross(Vector3* out, const Vector3& a, const Vector3& b);
double vec3_norm(const Vector3& a);
void vec3_unit(Vector3* out, const Vector3& a);  // (0,0,0) for an exactly zero input
void vec3_to_spherical(const Vector3& a, double* longitude, double* latitude, double* distance);

// State operations, component by component.
void state_add(StateVector* out, const StateVector& a, const StateVector& b);
void state_sub(StateVector* out, const StateVector& a, const StateVector& b);
void state_scale(StateVector* out, const StateVector& a, double s);
void state_negate(StateVector* out, const StateVector& a);

// Matrix operations; out may alias an input.
void matrix_identity(Matrix3* out);
void matrix_multiply(Matrix3* out, const Matrix3& a, const Matrix3& b);
void rotation_x(Matrix3* out, double angle);
void rotation_z(Matrix3* out, double angle);
void matrix_apply(Vector3* out, const Matrix3& m, const Vector3& v);
// out = R v + dR p
void rotate_velocity(Vector3* out, const Vector3& p, const Vector3& v, const Matrix3& r,
                     const Matrix3& dr);
// out = R a + 2 dR v + d2R p
void rotate_acceleration(Vector3* out, const Vector3& p, const Vector3& v, const Vector3& a,
                         const Matrix3& r, const Matrix3& dr, const Matrix3& d2r);
bool matrix_is_finite(const Matrix3* m);

// A matrix-valued function of time; must not throw.
using MatrixCallback = bool (*)(SplitJulianDate t, void* user, Matrix3* out);
// Central differences with step h days (h > 0): (M(t+h) - M(t-h)) / 2h and
// (M(t+h) - 2 M(t) + M(t-h)) / h^2, each with a truncation error of order
// h^2 times the third or fourth derivative, against a rounding error of
// order eps / h or eps / h^2: the caller's step balances the two. The
// output is written only after every call succeeded.
bool matrix_rate_central(MatrixCallback callback, void* user, SplitJulianDate t, Matrix3* out,
                         double h);
bool matrix_second_rate_central(MatrixCallback callback, void* user, SplitJulianDate t,
                                Matrix3* out, double h);

// Angles.
double normalize_angle(double a);             // [0, 2 pi]
double angle_difference(double a, double b);  // a - b in [-pi, pi)
bool cartesian_to_spherical_rates(const Vector3& p, const Vector3& v, SphericalRates* out);
bool cartesian_to_spherical_accel(const Vector3& p, const Vector3& v, const Vector3& a,
                                  SphericalRates* out);
bool unit_vector_with_rate(const Vector3& p, const Vector3& v, Vector3* unit, Vector3* unit_rate,
                           double* distance, double* range_rate);

// a b + m, a plain multiply then add (not fused).
double multiply_add(double a, double b, double m);
// (a - b) k / (1 + k a); false when out is null or |1 + k a| <= 1e-15.
bool light_time_rate_ratio(double* out, double a, double b, double k);

// Chebyshev series sum a_k T_k(x), x in [-1, 1] by the caller's mapping (not
// clamped); derivatives with respect to x. Clenshaw's recurrence (Clenshaw
// 1955, Math. Tables Aids Comput. 9, 118) for the value, with the
// differentiated recurrences run alongside for the rates, in one pass.
double chebyshev_value(const double* coefficients, uint32_t n, double x);
std::pair<double, double> chebyshev_value_rate(const double* coefficients, uint32_t n, double x);
void chebyshev_value_rates(double out[3], const double* coefficients, uint32_t n, double x);

}  // namespace orvane
