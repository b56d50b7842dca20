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

// frame_rotation: the rotation R from the ephemerides' frame into the
// request's frame at t.
//
// Given: t (TT); the request (kind, precession and nutation model ids, frame
// method, its angles and their drift from t_ref, the kind-8 callback).
// Returned: R and, optionally, P, N (identity unless the kind uses them) and
// the nutation angles as used (radians).
//
// Notes:
// 1. The matrices rotate the coordinate frame; R = N P for the true equator
//    and equinox of date, R1(eps_true) N P for the true ecliptic,
//    R3(g + dpsi cos eps_true) N P for frame method 0 (g the polynomial part
//    of GMST, IAU 2006: R takes the frame to the celestial intermediate frame
//    by the equinox-based route, without the complementary terms of the
//    equation of the equinoxes), the registered method's matrix otherwise.
// 2. Accuracy is that of the selected models. With IAU 2006 precession and
//    IAU 2000A nutation (ids 1 and 1) the kinds of date agree with ERFA's
//    eraPn06a, eraPmat06 and eraEcm06, and method 1 with eraC2i06a, to
//    1e-15 (1 + |t - J2000| in centuries) per element from 1800 to 2123;
//    method 0 agrees with eraGst06a - eraEra00 applied to eraPnm06a to 5e-8
//    rad, a bound above the complementary terms (a few milliarcseconds) it
//    leaves out (frame_rotation_test, AgainstErfa.FrameKinds).
// 3. Fails for an invalid t or t_ref, a null R, a kind outside 0..8, a
//    non-zero reserved integer, non-finite angles or rates, and any failing
//    model or callback; writes the outputs only on success.
bool frame_rotation(SplitJulianDate t, const FrameRequest& request, Matrix3* p, Matrix3* n,
                    Matrix3* r, NutationAngles* angles);
// frame_rotation from a stored request (a const FrameRequest*), keeping its
// t_ref: the matrix callback of the numeric derivatives.
bool frame_rotation_at(SplitJulianDate t, void* request, Matrix3* r);

// R and, with kApparentRates or kApparentAccelerations in flags, dR (per
// day), and with kApparentAccelerations d2R (per day^2), by central
// differences of step h days (h > 0 when derivatives are wanted):
// dR = (R(t+h) - R(t-h)) / 2h, d2R = (R(t+h) - 2 R(t) + R(t-h)) / h^2.
// frame_rotation_test checks them against differences of other steps
// (DerivativesMatchFiniteDifferences). The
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
