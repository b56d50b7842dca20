// Vectors, states, matrices, angles, spherical rates and Chebyshev series.
#include "math/vector_math.h"

#include <cmath>

#include "constants/physical_constants.h"

namespace orvane {

// Computes vector, state and matrix arithmetic, Cartesian to spherical conversions with first and
// second rates, finite-difference matrix rates and Chebyshev sums. The vec3 functions do the
// component work for the state functions and for much of the geometry below them, while the rate
// conversions share one helper that forms the common terms. Functions that report success test
// their input and work in locals first, so a false return leaves the caller's output as it was.
// The basic vec3, state and matrix operations report nothing and need a valid out pointer.
void vec3_add(Vector3* out, const Vector3& a, const Vector3& b) {
  *out = Vector3{a.x + b.x, a.y + b.y, a.z + b.z};
}

void vec3_sub(Vector3* out, const Vector3& a, const Vector3& b) {
  *out = Vector3{a.x - b.x, a.y - b.y, a.z - b.z};
}

void vec3_scale(Vector3* out, const Vector3& a, double s) {
  *out = Vector3{s * a.x, s * a.y, s * a.z};
}

double vec3_dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The right-handed product: x cross y gives +z. The whole result is built before it is stored, so
// out may be a or b.
void vec3_cross(Vector3* out, const Vector3& a, const Vector3& b) {
  *out = Vector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double vec3_norm(const Vector3& a) {
  return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

void vec3_unit(Vector3* out, const Vector3& a) {
  const double r = vec3_norm(a);
  // Only an exact zero length is caught, which keeps 1.0 / r from becoming infinite and the result
  // from turning into NaN.
  if (r == 0.0) {
    *out = Vector3{};
    return;
  }
  vec3_scale(out, a, 1.0 / r);
}

// Each output is optional. The origin is accepted here and gives latitude 0, whereas the rate
// conversions further down refuse it because their divisors vanish there.
void vec3_to_spherical(const Vector3& a, double* longitude, double* latitude, double* distance) {
  const double r = vec3_norm(a);
  if (distance != nullptr) *distance = r;
  if (longitude != nullptr) *longitude = normalize_angle(std::atan2(a.y, a.x));
  if (latitude != nullptr) *latitude = r == 0.0 ? 0.0 : std::asin(a.z / r);
}

void state_add(StateVector* out, const StateVector& a, const StateVector& b) {
  vec3_add(&out->position, a.position, b.position);
  vec3_add(&out->velocity, a.velocity, b.velocity);
  vec3_add(&out->acceleration, a.acceleration, b.acceleration);
}

void state_sub(StateVector* out, const StateVector& a, const StateVector& b) {
  vec3_sub(&out->position, a.position, b.position);
  vec3_sub(&out->velocity, a.velocity, b.velocity);
  vec3_sub(&out->acceleration, a.acceleration, b.acceleration);
}

void state_scale(StateVector* out, const StateVector& a, double s) {
  vec3_scale(&out->position, a.position, s);
  vec3_scale(&out->velocity, a.velocity, s);
  vec3_scale(&out->acceleration, a.acceleration, s);
}

void state_negate(StateVector* out, const StateVector& a) {
  state_scale(out, a, -1.0);
}

void matrix_identity(Matrix3* out) {
  *out = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

// The product a b applied to a column vector acts with b first and a second. Element 3 * i + j is
// row i of a times column j of b: for i = 1, j = 2 it is m[5] = a[3] b[2] + a[4] b[5] + a[5] b[8].
void matrix_multiply(Matrix3* out, const Matrix3& a, const Matrix3& b) {
  // The sums go into a local because later elements still read a and b, which may be the same
  // object as out.
  Matrix3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[3 * i + j] =
          a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    }
  }
  *out = r;
}

// Turns the axes, not the vector: with angle pi/2 a vector along +z gets the coordinates (0, 1,
// 0).
void rotation_x(Matrix3* out, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  *out = Matrix3{{1, 0, 0, 0, c, s, 0, -s, c}};
}

// A vector at longitude L comes out at longitude L - angle: with angle pi/2, (0, 1, 0) becomes (1,
// 0, 0).
void rotation_z(Matrix3* out, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  *out = Matrix3{{c, s, 0, -s, c, 0, 0, 0, 1}};
}

void matrix_apply(Vector3* out, const Matrix3& m, const Vector3& v) {
  *out = Vector3{m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z,
                 m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
                 m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
}

// The product rule for d(R p)/dt. Both products land in locals before the sum is written, so out
// may be p or v.
void rotate_velocity(Vector3* out, const Vector3& p, const Vector3& v, const Matrix3& r,
                     const Matrix3& dr) {
  Vector3 rv;
  Vector3 drp;
  matrix_apply(&rv, r, v);
  matrix_apply(&drp, dr, p);
  vec3_add(out, rv, drp);
}

// Differentiating R p twice gives the dR v term once from each factor, hence the 2.0.
void rotate_acceleration(Vector3* out, const Vector3& p, const Vector3& v, const Vector3& a,
                         const Matrix3& r, const Matrix3& dr, const Matrix3& d2r) {
  Vector3 ra;
  Vector3 drv;
  Vector3 d2rp;
  matrix_apply(&ra, r, a);
  matrix_apply(&drv, dr, v);
  matrix_apply(&d2rp, d2r, p);
  *out = Vector3{ra.x + 2.0 * drv.x + d2rp.x, ra.y + 2.0 * drv.y + d2rp.y,
                 ra.z + 2.0 * drv.z + d2rp.z};
}

bool matrix_is_finite(const Matrix3* m) {
  if (m == nullptr) return false;
  for (double e : m->m) {
    if (!std::isfinite(e)) return false;
  }
  return true;
}

namespace {

// Evaluates the callback at t + offsets[i] days, in order, into values[i].
// Nothing is reported unless every instant could be formed and every call
// succeeded.
template <int N>
bool sample_matrices(MatrixCallback callback, void* user, SplitJulianDate t,
                     const double (&offsets)[N], Matrix3 (&values)[N]) {
  // All instants are formed before the first callback runs, so a date that cannot be shifted costs
  // no model evaluation.
  SplitJulianDate instants[N];
  for (int i = 0; i < N; ++i) {
    // The central sample uses t itself, unchanged by any day arithmetic.
    if (offsets[i] == 0.0) {
      instants[i] = t;
    } else if (!split_jd_add_days(t, &instants[i], offsets[i])) {
      return false;
    }
  }
  for (int i = 0; i < N; ++i) {
    if (!callback(instants[i], user, &values[i])) return false;
  }
  return true;
}

}  // namespace

bool matrix_rate_central(MatrixCallback callback, void* user, SplitJulianDate t, Matrix3* out,
                         double h) {
  // Written as !(h > 0.0) so that a NaN step is refused together with zero and negative ones.
  if (!(h > 0.0) || callback == nullptr || out == nullptr) return false;
  const double offsets[2] = {-h, h};
  Matrix3 m[2];
  if (!sample_matrices(callback, user, t, offsets, m)) return false;
  // The samples lie 2h apart. With h = 0.5 the scale is 1, so an element going from 3 to 5 has the
  // rate 2 per day.
  const double scale = 1.0 / (2.0 * h);
  for (int i = 0; i < 9; ++i) out->m[i] = (m[1].m[i] - m[0].m[i]) * scale;
  return true;
}

bool matrix_second_rate_central(MatrixCallback callback, void* user, SplitJulianDate t,
                                Matrix3* out, double h) {
  if (!(h > 0.0) || callback == nullptr || out == nullptr) return false;
  const double offsets[3] = {-h, 0.0, h};
  Matrix3 m[3];
  if (!sample_matrices(callback, user, t, offsets, m)) return false;
  // With h = 0.5 the scale is 4: samples 1, 2, 5 give (5 - 4 + 1) * 4 = 8 per day squared.
  const double scale = 1.0 / (h * h);
  for (int i = 0; i < 9; ++i) out->m[i] = (m[2].m[i] - 2.0 * m[1].m[i] + m[0].m[i]) * scale;
  return true;
}

double normalize_angle(double a) {
  // fmod keeps the sign of a, so a negative angle needs one turn added: -1 becomes about 5.2832. A
  // tiny negative remainder such as -1e-20 rounds to 2 pi itself, which is why the range is closed
  // at its upper end.
  double r = std::fmod(a, kTwoPi);
  if (r < 0.0) r += kTwoPi;
  return r;
}

double angle_difference(double a, double b) {
  // Adding pi before the reduction and taking it off afterwards centres the range on zero. For a =
  // 0.1 and b = 6.2 the shifted value -2.9584 becomes 3.3248 after one turn, and the result is
  // 0.1832, the short way across zero.
  double r = std::fmod(a - b + kPi, kTwoPi);
  if (r < 0.0) r += kTwoPi;
  // A tiny negative remainder rounds up to 2 pi; it belongs at the closed
  // end of the range.
  if (r >= kTwoPi) r = 0.0;
  return r - kPi;
}

namespace {

// The fields shared by the rate and acceleration forms; false for a position
// on the polar axis or at the origin.
struct SphericalTerms {
  // rho is the distance from the z axis and r from the origin, each with its square; w is rho
  // times the rate of rho, and pv is r times the rate of r.
  double rho2, r2, rho, r, w, pv;
};

bool spherical_terms(const Vector3& p, const Vector3& v, SphericalTerms* t, SphericalRates* out) {
  t->rho2 = p.x * p.x + p.y * p.y;
  t->r2 = t->rho2 + p.z * p.z;
  // Longitude has no defined rate on the polar axis, and rho2 divides below.
  if (t->rho2 == 0.0 || t->r2 == 0.0) return false;
  t->rho = std::sqrt(t->rho2);
  t->r = std::sqrt(t->r2);
  t->w = p.x * v.x + p.y * v.y;
  t->pv = vec3_dot(p, v);
  out->longitude = normalize_angle(std::atan2(p.y, p.x));
  out->latitude = std::atan2(p.z, t->rho);
  out->distance = t->r;
  out->longitude_rate = (p.x * v.y - p.y * v.x) / t->rho2;
  // The derivative of atan2(z, rho), with w / rho standing for the rate of rho.
  out->latitude_rate = (t->rho * v.z - p.z * t->w / t->rho) / t->r2;
  out->distance_rate = t->pv / t->r;
  return true;
}

}  // namespace

bool cartesian_to_spherical_rates(const Vector3& p, const Vector3& v, SphericalRates* out) {
  if (out == nullptr) return false;
  SphericalTerms t;
  // Starts from the caller's record so that its three acceleration fields, which this form does
  // not compute, survive the final store.
  SphericalRates r = *out;
  if (!spherical_terms(p, v, &t, &r)) return false;
  *out = r;
  return true;
}

bool cartesian_to_spherical_accel(const Vector3& p, const Vector3& v, const Vector3& a,
                                  SphericalRates* out) {
  if (out == nullptr) return false;
  SphericalTerms t;
  SphericalRates r;
  if (!spherical_terms(p, v, &t, &r)) return false;
  // big_a and big_b are the numerators of the longitude and latitude rates. The accelerations
  // follow from the quotient rule, where the derivatives of rho2 and r2 are 2 w and 2 pv.
  const double big_a = p.x * v.y - p.y * v.x;
  const double big_b = t.rho * v.z - p.z * t.w / t.rho;
  r.longitude_accel = ((p.x * a.y - p.y * a.x) * t.rho2 - 2.0 * t.w * big_a) / (t.rho2 * t.rho2);
  // The second derivative of rho, needed because the latitude numerator contains rho. The terms
  // with the first derivative of rho cancel when that numerator is differentiated.
  const double rho_accel =
      (v.x * v.x + v.y * v.y + p.x * a.x + p.y * a.y) / t.rho - t.w * t.w / (t.rho2 * t.rho);
  r.latitude_accel = ((t.rho * a.z - p.z * rho_accel) * t.r2 - 2.0 * t.pv * big_b) / (t.r2 * t.r2);
  // Transverse motion alone makes the distance accelerate: p = (1, 0, 0), v = (0, 0.1, 0), a = 0
  // gives 0.01.
  r.distance_accel = (vec3_dot(p, a) + vec3_dot(v, v)) / t.r - t.pv * t.pv / (t.r2 * t.r);
  *out = r;
  return true;
}

bool unit_vector_with_rate(const Vector3& p, const Vector3& v, Vector3* unit, Vector3* unit_rate,
                           double* distance, double* range_rate) {
  const double r = vec3_norm(p);
  if (r == 0.0) return false;
  Vector3 u;
  vec3_scale(&u, p, 1.0 / r);
  // q is the range rate; removing q u from v leaves the part across the line of sight, which turns
  // the unit vector. For p = (2, 0, 0) and v = (3, 4, 0), q is 3 and the unit rate is (0, 2, 0).
  const double q = vec3_dot(u, v);
  if (unit != nullptr) *unit = u;
  if (unit_rate != nullptr) {
    const Vector3 along{v.x - q * u.x, v.y - q * u.y, v.z - q * u.z};
    vec3_scale(unit_rate, along, 1.0 / r);
  }
  if (distance != nullptr) *distance = r;
  if (range_rate != nullptr) *range_rate = q;
  return true;
}

double multiply_add(double a, double b, double m) {
  // Two roundings: ISO mode (-std=c++20) does not contract this into an FMA.
  return a * b + m;
}

bool light_time_rate_ratio(double* out, double a, double b, double k) {
  if (out == nullptr) return false;
  const double denominator = 1.0 + k * a;
  // With a the target's range rate along the line of sight (positive when
  // receding, AU/day) and k the light time of one AU, 1 + k a is 1 + v/c: it
  // vanishes only for a target approaching at the speed of light. Within
  // 1e-15 of 0 (a few ulps of 1) the ratio has no significant digits left.
  // A NaN passes on to the caller.
  if (std::fabs(denominator) <= 1e-15) return false;
  *out = (a - b) * k / denominator;
  return true;
}

namespace {

// One guard for every Chebyshev helper: a count with the sign bit set (a
// corrupt or negative count) is empty, never a read of 2^31 coefficients.
bool chebyshev_usable(const double* coefficients, uint32_t n) {
  return coefficients != nullptr && static_cast<int32_t>(n) > 0;
}

// Clenshaw's recurrence for the value and, run alongside, the first Order
// derivatives with respect to x, in one pass over the coefficients.
template <int Order>
void clenshaw(const double* a, uint32_t n, double x, double out[Order + 1]) {
  const double two_x = 2.0 * x;
  double b1 = 0.0, b2 = 0.0;
  double g1 = 0.0, g2 = 0.0;
  double h1 = 0.0, h2 = 0.0;
  // Needs n >= 1, which chebyshev_usable ensures; with n = 0 the unsigned n - 1 would wrap. With n
  // = 1 the loop is skipped and the value is a[0].
  for (uint32_t k = n - 1; k >= 1; --k) {
    if constexpr (Order >= 2) {
      // The second derivative is updated first, then the first, then the value, since each step
      // needs the lower order's b1 or g1 from before this k.
      const double h = two_x * h1 - h2 + 4.0 * g1;
      h2 = h1;
      h1 = h;
    }
    if constexpr (Order >= 1) {
      const double g = two_x * g1 - g2 + 2.0 * b1;
      g2 = g1;
      g1 = g;
    }
    const double b = two_x * b1 - b2 + a[k];
    b2 = b1;
    b1 = b;
  }
  // a[0] enters with x rather than 2x, as T_0 is 1 and T_1 is x. For a = {1, 2, 3} and x = 0.5 the
  // loop ends with b1 = 5, b2 = 3, g1 = 6, giving the value 0.5, the rate 8 and the second rate
  // 12.
  out[0] = a[0] + x * b1 - b2;
  if constexpr (Order >= 1) out[1] = b1 + x * g1 - g2;
  if constexpr (Order >= 2) out[2] = 2.0 * g1 + x * h1 - h2;
}

}  // namespace

double chebyshev_value(const double* coefficients, uint32_t n, double x) {
  // An unusable series yields 0.0, which the caller cannot tell from a series that sums to zero.
  if (!chebyshev_usable(coefficients, n)) return 0.0;
  double out[1];
  clenshaw<0>(coefficients, n, x, out);
  return out[0];
}

std::pair<double, double> chebyshev_value_rate(const double* coefficients, uint32_t n, double x) {
  if (!chebyshev_usable(coefficients, n)) return {0.0, 0.0};
  double out[2];
  clenshaw<1>(coefficients, n, x, out);
  return {out[0], out[1]};
}

void chebyshev_value_rates(double out[3], const double* coefficients, uint32_t n, double x) {
  if (out == nullptr) return;
  if (!chebyshev_usable(coefficients, n)) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  clenshaw<2>(coefficients, n, x, out);
}

}  // namespace orvane
