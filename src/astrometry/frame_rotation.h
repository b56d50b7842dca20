// Rotations from the frame of the ephemerides (the barycentric equatorial
// frame of J2000) into the output frame of an apparent place, with their
// first and second time derivatives by central differences.
//
// Instants are SplitJulianDate in TT. P(t) is the precession matrix of the
// selected precession model and eps0(t) the mean obliquity it returns; the
// nutation angles come from the selected nutation model, with the mean
// obliquity always the precession model's.
#pragma once

#include <cstdint>

#include "astrometry/apparent_place_flags.h"
#include "math/vector_math.h"
#include "models/precession_nutation.h"
#include "time/split_julian_date.h"

namespace orvane {

// Output frame of an apparent place; values outside 0..8 are refused.
using FrameKind = int32_t;
enum : int32_t {
  kFrameSource = 0,              // identity; the caller skips the rotation
  kFrameTrueEquatorOfDate = 1,   // N P(t)
  kFrameTrueEclipticOfDate = 2,  // R1(eps_true) N P(t)
  kFrameMeanEquatorJ2000 = 3,    // P(J2000)
  kFrameMeanEclipticJ2000 = 4,   // R1(eps0(J2000)) P(J2000)
  kFrameMeanEquatorOfDate = 5,   // P(t)
  kFrameMeanEclipticOfDate = 6,  // R1(eps0(t)) P(t)
  kFrameMethod = 7,  // method 0: R3(g(t) + dpsi cos eps_true) N P(t); else the registered method
  kFrameCaller = 8,  // the matrix of a caller-supplied callback
};

// A frame request, kept for the derivatives. angle0/angle1 (radians) drift
// with rate0/rate1 (radians per day) from the reference instant t_ref; they
// are handed to frame methods other than 0 as the options' angles.
struct FrameRequest {
  FrameKind kind = kFrameSource;
  int32_t precession_model = -1;
  int32_t nutation_model = -1;
  int32_t reserved = 0;  // must be 0
  int32_t frame_method = 0;
  SplitJulianDate t_ref = kJ2000;
  double angle0 = 0.0;
  double angle1 = 0.0;
  double rate0 = 0.0;
  double rate1 = 0.0;
  MatrixCallback callback = nullptr;  // kind 8; must not throw (a throw is caught and fails)
  void* user = nullptr;
};

// The rotation R at instant t (and optionally P, N and the nutation angles
// as used). Fails for an invalid t or t_ref, a null R, a kind outside 0..8, a
// non-zero reserved integer, non-finite angles or rates, and any failing
// model or callback.
bool frame_rotation(SplitJulianDate t, const FrameRequest& request, Matrix3* p, Matrix3* n,
                    Matrix3* r, NutationAngles* angles);
// frame_rotation from a stored request (a const FrameRequest*), keeping its
// t_ref: the matrix callback of the numeric derivatives.
bool frame_rotation_at(SplitJulianDate t, void* request, Matrix3* r);

// R and, with kApparentRates or kApparentAccelerations in flags, dR (per
// day), and with kApparentAccelerations d2R (per day^2), by central
// differences of step h days (h > 0 when derivatives are wanted). The
// request's t_ref is replaced by t. Constant frames (kinds 0, 3, 4) give zero
// derivatives whatever the flags and step. Optional outputs may be null.
bool frame_rotation_with_rates(SplitJulianDate t, uint32_t flags, const FrameRequest& request,
                               double h, Matrix3* p, Matrix3* n, Matrix3* r, Matrix3* dr,
                               Matrix3* d2r, double* mean_obliquity, double* true_obliquity,
                               double* dpsi, double* deps);

// Builders: N P; R1(eps_true) N P; R3(g(t) + dpsi cos eps_true) N P, with g
// the polynomial part of GMST (IAU 2006) at t.
void frame_true_equator(Matrix3* out, const Matrix3& p, const NutationAngles& angles);
void frame_true_ecliptic(Matrix3* out, const Matrix3& p, const NutationAngles& angles);
bool frame_sidereal(Matrix3* out, SplitJulianDate t, const Matrix3& p,
                    const NutationAngles& angles);

}  // namespace orvane
