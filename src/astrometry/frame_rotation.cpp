// Frame rotations for apparent places.
#include "astrometry/frame_rotation.h"

#include <cmath>

#include "models/model_registry.h"

namespace orvane {
namespace {

bool valid_kind(FrameKind kind) {
  return kind >= 0 && kind <= 8;
}

bool constant_kind(FrameKind kind) {
  return kind == kFrameSource || kind == kFrameMeanEquatorJ2000 || kind == kFrameMeanEclipticJ2000;
}

// R1(eps) m.
void ecliptic_of(Matrix3* out, double eps, const Matrix3& m) {
  Matrix3 r1;
  rotation_x(&r1, eps);
  matrix_multiply(out, r1, m);
}

bool call_frame_callback(const FrameRequest& request, SplitJulianDate t, Matrix3* r) {
  try {
    return request.callback(t, request.user, r);
  } catch (...) {
    return false;
  }
}

}  // namespace

void frame_true_equator(Matrix3* out, const Matrix3& p, const NutationAngles& angles) {
  Matrix3 n;
  nutation_matrix(angles, &n);
  matrix_multiply(out, n, p);
}

void frame_true_ecliptic(Matrix3* out, const Matrix3& p, const NutationAngles& angles) {
  Matrix3 np;
  frame_true_equator(&np, p, angles);
  ecliptic_of(out, angles.eps_true, np);
}

bool frame_sidereal(Matrix3* out, SplitJulianDate t, const Matrix3& p,
                    const NutationAngles& angles) {
  const double g = gmst_2006_polynomial(t);
  if (!std::isfinite(g)) return false;
  Matrix3 np, r3;
  frame_true_equator(&np, p, angles);
  rotation_z(&r3, g + angles.dpsi * std::cos(angles.eps_true));
  matrix_multiply(out, r3, np);
  return true;
}

bool frame_rotation(SplitJulianDate t, const FrameRequest& q, Matrix3* p_out, Matrix3* n_out,
                    Matrix3* r_out, NutationAngles* angles_out) {
  // Refuse bad arguments before any output is touched.
  if (!split_jd_is_valid(t) || r_out == nullptr || !valid_kind(q.kind) || q.reserved != 0)
    return false;
  if (!split_jd_is_valid(q.t_ref) || !std::isfinite(q.angle0) || !std::isfinite(q.angle1) ||
      !std::isfinite(q.rate0) || !std::isfinite(q.rate1)) {
    return false;
  }
  // Every output starts at the identity (angles zero).
  Matrix3 p, n, r;
  matrix_identity(&p);
  matrix_identity(&n);
  matrix_identity(&r);
  NutationAngles angles;
  if (p_out != nullptr) *p_out = p;
  if (n_out != nullptr) *n_out = n;
  *r_out = r;
  if (angles_out != nullptr) *angles_out = angles;
  // The source frame: the identity.
  if (q.kind == kFrameSource) return true;
  // The caller's frame: its callback's matrix, which must be finite.
  if (q.kind == kFrameCaller) {
    Matrix3 m;
    if (q.callback == nullptr || !call_frame_callback(q, t, &m) || !matrix_is_finite(&m))
      return false;
    *r_out = m;
    return true;
  }
  // Precession, at J2000 for the J2000 frames, else at t.
  const bool at_j2000 = q.kind == kFrameMeanEquatorJ2000 || q.kind == kFrameMeanEclipticJ2000;
  double eps0 = 0.0;
  if (!compute_precession(q.precession_model, at_j2000 ? kJ2000 : t, nullptr, &p, &eps0))
    return false;
  angles = NutationAngles{0.0, 0.0, eps0, eps0};
  switch (q.kind) {
    case kFrameMeanEquatorJ2000:
    case kFrameMeanEquatorOfDate:
      r = p;
      break;
    case kFrameMeanEclipticJ2000:
    case kFrameMeanEclipticOfDate:
      ecliptic_of(&r, eps0, p);
      break;
    default: {
      // Nutation, with the precession model's obliquity.
      NutationAngles nut{0.0, 0.0, eps0, eps0};
      if (!compute_nutation(q.nutation_model, t, nullptr, &nut)) return false;
      angles = NutationAngles{nut.dpsi, nut.deps, eps0, eps0 + nut.deps};
      // The frame of date: a registered frame method, or N P rotated by
      // sidereal time or the obliquity.
      if (q.kind == kFrameMethod && q.frame_method != 0) {
        const double dt = split_jd_days_between(q.t_ref, t);
        FrameMethodOptions options;
        options.angle0 = q.angle0 + q.rate0 * dt;
        options.angle1 = q.angle1 + q.rate1 * dt;
        options.precession_model = q.precession_model;
        options.nutation_model = q.nutation_model;
        if (!compute_celestial_to_intermediate(q.frame_method, t, t, &options, &r)) return false;
      } else {
        nutation_matrix(angles, &n);
        if (q.kind == kFrameMethod) {
          if (!frame_sidereal(&r, t, p, angles)) return false;
        } else if (q.kind == kFrameTrueEquatorOfDate) {
          frame_true_equator(&r, p, angles);
        } else {
          frame_true_ecliptic(&r, p, angles);
        }
      }
    }
  }
  if (!matrix_is_finite(&r)) return false;
  // Write the outputs only once every part has succeeded.
  if (p_out != nullptr) *p_out = p;
  if (n_out != nullptr) *n_out = n;
  *r_out = r;
  if (angles_out != nullptr) *angles_out = angles;
  return true;
}

bool frame_rotation_at(SplitJulianDate t, void* request, Matrix3* r) {
  if (request == nullptr) return false;
  return frame_rotation(t, *static_cast<const FrameRequest*>(request), nullptr, nullptr, r,
                        nullptr);
}

bool frame_rotation_with_rates(SplitJulianDate t, uint32_t flags, const FrameRequest& request,
                               double h, Matrix3* p, Matrix3* n, Matrix3* r, Matrix3* dr,
                               Matrix3* d2r, double* mean_obliquity, double* true_obliquity,
                               double* dpsi, double* deps) {
  // Identity rotation, zero derivatives and angles, then the outputs the
  // flags require.
  Matrix3 identity, zero;
  matrix_identity(&identity);
  if (p != nullptr) *p = identity;
  if (n != nullptr) *n = identity;
  if (r != nullptr) *r = identity;
  if (dr != nullptr) *dr = zero;
  if (d2r != nullptr) *d2r = zero;
  double* angle_outputs[] = {mean_obliquity, true_obliquity, dpsi, deps};
  for (double* a : angle_outputs) {
    if (a != nullptr) *a = 0.0;
  }
  const bool rates = (flags & (kApparentRates | kApparentAccelerations)) != 0;
  const bool accelerations = (flags & kApparentAccelerations) != 0;
  if (r == nullptr || (rates && dr == nullptr) || (accelerations && d2r == nullptr)) return false;
  // The rotation at t, with t as the reference of the angle drift.
  FrameRequest q = request;
  q.t_ref = t;
  NutationAngles angles;
  if (!frame_rotation(t, q, p, n, r, &angles)) return false;
  if (mean_obliquity != nullptr) *mean_obliquity = angles.eps_mean;
  if (true_obliquity != nullptr) *true_obliquity = angles.eps_true;
  if (dpsi != nullptr) *dpsi = angles.dpsi;
  if (deps != nullptr) *deps = angles.deps;
  // Constant frames have zero derivatives.
  if (constant_kind(q.kind) || !rates) return true;
  // The derivatives by central differences of the rotation itself.
  if (!(h > 0.0)) return false;
  if (!matrix_rate_central(frame_rotation_at, &q, t, dr, h)) return false;
  if (accelerations && !matrix_second_rate_central(frame_rotation_at, &q, t, d2r, h)) return false;
  return true;
}

}  // namespace orvane
