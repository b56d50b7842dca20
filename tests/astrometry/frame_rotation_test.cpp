/*
 * Exercises the rotation to each kind of reference frame through frame_rotation, which gives the
 * matrix at one instant, and frame_rotation_with_rates, which adds its first and second time
 * derivatives. Small builders turn day offsets and model numbers into instants and requests, and
 * the results are reduced to a single worst matrix entry for comparison. The checks run from
 * refused requests, through caller-supplied and registered frames and derivatives, to agreement
 * with ERFA where that library is built in. The tests share the frame method registry and one
 * global that records what a registered method received.
 */
#include "astrometry/frame_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "models/model_registry.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

// Entries of a rotation matrix never exceed 1 in size, so the worst absolute entry serves as the
// error measure, and a bound of 1e-15 amounts to a few rounding units.
double max_abs_difference(const Matrix3& a, const Matrix3& b) {
  double worst = 0.0;
  for (int i = 0; i < 9; ++i) worst = std::fmax(worst, std::fabs(a.m[i] - b.m[i]));
  return worst;
}

// Scales the relative part of a tolerance, and shows whether a derivative is exactly zero.
double max_abs(const Matrix3& a) {
  double worst = 0.0;
  for (double v : a.m) worst = std::fmax(worst, std::fabs(v));
  return worst;
}

// The offset is counted in days from J2000 and may be negative, so tt(-5000) lies before that
// epoch.
SplitJulianDate tt(double days) {
  SplitJulianDate t;
  split_jd_add_days(kJ2000, &t, days);
  return t;
}

// Fields not passed here keep their FrameRequest defaults. A test that needs angles, rates, a
// reference instant or a callback sets them on the returned copy.
FrameRequest request(FrameKind kind, int32_t precession = 1, int32_t nutation = 1, int32_t method = 0) {
  FrameRequest q;
  q.kind = kind;
  q.precession_model = precession;
  q.nutation_model = nutation;
  q.frame_method = method;
  return q;
}

// Differences of frame_rotation itself with a step of our own.
Matrix3 numeric_rate(const FrameRequest& q, double days, double h, bool second) {
  FrameRequest fixed = q;
  // The three samples must share one reference instant. Fixed at the centre, an angle drifting at
  // rate0 differs by -rate0 * h and +rate0 * h at the outer samples, so the drift enters the
  // differences.
  fixed.t_ref = tt(days);
  Matrix3 minus, mid, plus, out;
  EXPECT_TRUE(frame_rotation(tt(days - h), fixed, nullptr, nullptr, &minus, nullptr));
  EXPECT_TRUE(frame_rotation(tt(days), fixed, nullptr, nullptr, &mid, nullptr));
  EXPECT_TRUE(frame_rotation(tt(days + h), fixed, nullptr, nullptr, &plus, nullptr));
  for (int i = 0; i < 9; ++i) {
    // Central differences: with h = 0.005 the first divides by 0.01, and with h = 0.02 the second
    // divides by 0.0004, which magnifies the rounding of the entries 2500 times.
    out.m[i] = second ? (plus.m[i] - 2 * mid.m[i] + minus.m[i]) / (h * h) : (plus.m[i] - minus.m[i]) / (2 * h);
  }
  return out;
}

TEST(FrameRotation, RefusesBadRequests) {
  Matrix3 r;
  struct Case {
    FrameRequest q;
    SplitJulianDate t;
    const char* why;
  };
  // Each request starts out from the builder and is spoiled in one respect, so that a refusal can
  // be traced to the reason named in its case.
  FrameRequest nine = request(9), negative = request(-1), reserved = request(kFrameSource), angle = request(7, 1, 1, 1),
               rate = request(7), caller = request(kFrameCaller), unknown = request(1, 7), bad_ref = request(1);
  reserved.reserved = 1;
  angle.angle0 = NAN;
  rate.rate1 = INFINITY;
  unknown.precession_model = 7;
  bad_ref.t_ref = {0, NAN};
  const Case cases[] = {
      {nine, tt(10), "kind above 8"},
      {negative, tt(10), "negative kind"},
      {reserved, tt(10), "reserved integer set, even for kind 0"},
      {angle, tt(10), "non-finite angle"},
      {rate, tt(10), "non-finite rate, even where unused"},
      {caller, tt(10), "kind 8 without a callback"},
      {unknown, tt(10), "unregistered precession model"},
      {bad_ref, tt(10), "invalid reference instant"},
      {request(1), {0, NAN}, "invalid instant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(frame_rotation(c.t, c.q, nullptr, nullptr, &r, nullptr));
  }
  // The request itself is valid here; only the missing output matrix makes the call fail.
  EXPECT_FALSE(frame_rotation(tt(10), request(1), nullptr, nullptr, nullptr, nullptr));
}

TEST(FrameRotation, CallerFrames) {
  FrameRequest q = request(kFrameCaller);
  q.callback = [](SplitJulianDate, void*, Matrix3*) -> bool { throw std::runtime_error("caller fault"); };
  Matrix3 r;
  EXPECT_FALSE(frame_rotation(tt(0), q, nullptr, nullptr, &r, nullptr));  // caught, not propagated
  q.callback = [](SplitJulianDate, void*, Matrix3* out) {
    matrix_identity(out);
    // The callback reports success, yet one non-finite entry of the nine must fail the call, so
    // its return value alone is not enough.
    out->m[4] = NAN;
    return true;
  };
  EXPECT_FALSE(frame_rotation(tt(0), q, nullptr, nullptr, &r, nullptr));
  q.callback = [](SplitJulianDate t, void* user, Matrix3* out) {
    // The angle is spin times the days since J2000: 0.25 * 2 = 0.5 rad at the instant tested
    // below.
    rotation_z(out, *static_cast<double*>(user) * split_jd_days_between(kJ2000, t));
    return true;
  };
  double spin = 0.25;
  // The request holds only a pointer to spin, which must therefore outlive the calls that use q.
  q.user = &spin;
  Matrix3 dr, d2r;
  ASSERT_TRUE(frame_rotation_with_rates(tt(2.0), kApparentAccelerations, q, 1e-3, nullptr, nullptr, &r, &dr, &d2r,
                                        nullptr, nullptr, nullptr, nullptr));
  // R3(w t): dR/dt = w [[-s, c, 0], [-c, -s, 0], [0, 0, 0]], d2R = -w^2 R in the upper block.
  EXPECT_NEAR(dr.m[0], -0.25 * std::sin(0.5), 1e-7);
  // About -0.0548. The bound is looser than for dR because a second difference divides by the
  // square of the step and so magnifies rounding more.
  EXPECT_NEAR(d2r.m[0], -0.0625 * std::cos(0.5), 1e-6);
}

TEST(FrameRotation, ConstantFramesAndDerivativeSteps) {
  Matrix3 r, dr, d2r, first;
  // The two instants lie 14000 days apart, so any dependence on t would show in the exact
  // comparison.
  ASSERT_TRUE(frame_rotation(tt(-5000), request(kFrameMeanEquatorJ2000), nullptr, nullptr, &first, nullptr));
  ASSERT_TRUE(frame_rotation_with_rates(tt(9000), kApparentAccelerations, request(kFrameMeanEquatorJ2000), 0.0,
                                        nullptr, nullptr, &r, &dr, &d2r, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(max_abs_difference(r, first), 0.0);  // the same matrix at every t
  EXPECT_EQ(max_abs(dr), 0.0);                   // zero derivatives, even with step 0
  EXPECT_EQ(max_abs(d2r), 0.0);
  // A frame that moves with the date needs a usable step, unlike the constant frame above, so step
  // 0 is refused.
  EXPECT_FALSE(frame_rotation_with_rates(tt(9000), kApparentRates, request(kFrameMeanEquatorOfDate), 0.0, nullptr,
                                         nullptr, &r, &dr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // The largest entry of dR couples x and y, and moves at the general precession times the cosine
  // of the obliquity, about 6.1e-7 rad per day. The bound of 2e-8 allows roughly 3 percent.
  ASSERT_TRUE(frame_rotation_with_rates(tt(9000), kApparentRates, request(kFrameMeanEquatorOfDate), 1e-3, nullptr,
                                        nullptr, &r, &dr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // The general precession, about 5029 arcsec per century.
  EXPECT_NEAR(max_abs(dr), 5029.0 * kArcsecondToRadian / 36525.0 * std::cos(0.409), 2e-8);
  // dR and d2R are required when their flags are set.
  EXPECT_FALSE(frame_rotation_with_rates(tt(9000), kApparentRates, request(1), 1e-3, nullptr, nullptr, &r, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(frame_rotation_with_rates(tt(9000), kApparentAccelerations, request(1), 1e-3, nullptr, nullptr, &r, &dr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(FrameRotation, DerivativesMatchFiniteDifferences) {
  for (FrameKind kind : {1, 2, 5, 6, 7}) {
    for (int32_t method : {0, 1}) {
      // The method number is varied for kind 7 alone; the other kinds run once, with method 0.
      if (kind != 7 && method == 1) continue;
      // The trace reads as two digits: 71 means kind 7 with method 1.
      SCOPED_TRACE(kind * 10 + method);
      FrameRequest q = request(kind, 1, 0, method);
      q.angle0 = 1e-7;
      q.rate0 = 1e-9;
      Matrix3 r, dr, d2r;
      // A step of 0.01 day keeps the rounding of the second difference near
      // 1e-12; the short-period nutation terms bound the truncation.
      ASSERT_TRUE(frame_rotation_with_rates(tt(3000.5), kApparentAccelerations, q, 0.01, nullptr, nullptr, &r, &dr,
                                            &d2r, nullptr, nullptr, nullptr, nullptr));
      // The steps here, 0.005 and 0.02 day, differ from the 0.01 passed above, so agreement does
      // not come from repeating the same samples.
      const Matrix3 rate = numeric_rate(q, 3000.5, 0.005, false);
      const Matrix3 accel = numeric_rate(q, 3000.5, 0.02, true);
      // The absolute part matters for slow frames: with dR near 6e-7 the relative part is only
      // 6e-13, below the rounding of the differences.
      EXPECT_LT(max_abs_difference(dr, rate), 1e-6 * max_abs(dr) + 5e-12);
      EXPECT_LT(max_abs_difference(d2r, accel), 1e-3 * max_abs(d2r) + 5e-12);
      // Without this, a frame wrongly held constant would pass, since both derivatives would be
      // zero.
      EXPECT_GT(max_abs(dr), 1e-8);
    }
  }
}

struct SeenOptions {
  double angle0 = 0.0, angle1 = 0.0;
  int32_t precession = 0, nutation = 0;
};
// Holds the options of the latest call to the registered method. The lambda below captures
// nothing, so it reports through this global.
SeenOptions g_seen;

TEST(FrameRotation, FrameMethodAngleDrift) {
  // Nothing in this test removes the registration again. Number 24 must stay unregistered for the
  // last check.
  register_frame_method(23, [](SplitJulianDate, SplitJulianDate, const FrameMethodOptions* o, Matrix3* out) {
    g_seen = {o->angle0, o->angle1, o->precession_model, o->nutation_model};
    matrix_identity(out);
    return true;
  });
  FrameRequest q = request(kFrameMethod, 0, 1, 23);
  q.angle0 = 2e-7;
  q.angle1 = -1e-7;
  q.rate0 = 1e-9;
  q.t_ref = tt(100.0);
  Matrix3 r;
  ASSERT_TRUE(frame_rotation(tt(110.0), q, nullptr, nullptr, &r, nullptr));
  // The drift is rate0 times the days since t_ref: 2e-7 + 1e-9 * (110 - 100) = 2.1e-7. The bound
  // of 1e-21 leaves room for rounding only.
  EXPECT_NEAR(g_seen.angle0, 2e-7 + 1e-8, 1e-21);
  EXPECT_EQ(g_seen.angle1, -1e-7);
  // Precession 0 and nutation 1 differ, so passing them on in swapped order would fail here.
  EXPECT_EQ(g_seen.precession, 0);
  EXPECT_EQ(g_seen.nutation, 1);
  // Method 0 ignores the (finite) angles.
  Matrix3 with, without;
  FrameRequest sidereal = request(kFrameMethod, 1, 1, 0);
  ASSERT_TRUE(frame_rotation(tt(110.0), sidereal, nullptr, nullptr, &without, nullptr));
  // An angle of 0.3 rad would change the matrix plainly if it were used, so an exact zero
  // difference proves it is ignored.
  sidereal.angle0 = 0.3;
  ASSERT_TRUE(frame_rotation(tt(110.0), sidereal, nullptr, nullptr, &with, nullptr));
  EXPECT_EQ(max_abs_difference(with, without), 0.0);
  // An unregistered method fails.
  EXPECT_FALSE(frame_rotation(tt(110.0), request(kFrameMethod, 1, 1, 24), nullptr, nullptr, &r, nullptr));
}

TEST(FrameRotation, AnglesUseThePrecessionModelsObliquity) {
  Matrix3 p, n, r;
  NutationAngles angles;
  ASSERT_TRUE(frame_rotation(tt(4000), request(kFrameTrueEclipticOfDate, 3, 0), &p, &n, &r, &angles));
  double eps = 0.0;
  Matrix3 p3;
  ASSERT_TRUE(precession_newcomb_b1850(tt(4000), nullptr, &p3, &eps));
  // Exact equality is intended: the angles must carry the obliquity returned by precession model 3
  // itself, not one recomputed from another model.
  EXPECT_EQ(angles.eps_mean, eps);
  EXPECT_EQ(angles.eps_true, eps + angles.deps);
  EXPECT_EQ(max_abs_difference(p, p3), 0.0);
  double eps_mean = 0, eps_true = 0, dpsi = 0, deps = 0;
  // With flags 0 no derivatives are formed, so null dR and d2R and a step of 0 are accepted.
  ASSERT_TRUE(frame_rotation_with_rates(tt(4000), 0, request(kFrameMeanEclipticJ2000, 1, 0), 0.0, nullptr, nullptr,
                                        &r, nullptr, nullptr, &eps_mean, &eps_true, &dpsi, &deps));
  // This is the obliquity at J2000, not at day 4000. The two differ by about 5 arcsec, or 2.5e-5
  // rad, far beyond the bound.
  EXPECT_NEAR(eps_mean, 84381.406 * kArcsecondToRadian, 1e-16);
  EXPECT_EQ(eps_true, eps_mean);
  EXPECT_EQ(dpsi, 0.0);
}

#ifdef ORVANE_HAVE_ERFA
// Matrix3 stores its entries row by row: index 5 is row 1, column 2.
Matrix3 from_erfa(const double m[3][3]) {
  Matrix3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = m[i / 3][i % 3];
  return r;
}

TEST(AgainstErfa, FrameKinds) {
  for (double days : {-73048.5, -3652.25, 0.0, 8766.0, 45000.75}) {
    SCOPED_TRACE(days);
    const SplitJulianDate t = tt(days);
    // Centuries from J2000 widen the bounds, as rounding in the time arguments grows with
    // distance: day -73048.5 gives about 2, hence 3e-15.
    const double tc = std::fabs(days) / 36525.0;
    Matrix3 r;
    double ref[3][3], rb[3][3], rp[3][3], rbp[3][3], rn[3][3], dpsi, deps, epsa;
    // True equator and equinox: N P with IAU 2006 precession, 2000A nutation.
    ASSERT_TRUE(frame_rotation(t, request(kFrameTrueEquatorOfDate, 1, 1), nullptr, nullptr, &r, nullptr));
    // Besides the reference matrix this yields epsa and deps, which the ecliptic rotation below
    // needs.
    eraPn06a(2451545.0, days, &dpsi, &deps, &epsa, rb, rp, rbp, rn, ref);
    EXPECT_LT(max_abs_difference(r, from_erfa(ref)), 1e-15 * (1 + tc));
    // True ecliptic of date: R1(eps_A + deps) of that.
    ASSERT_TRUE(frame_rotation(t, request(kFrameTrueEclipticOfDate, 1, 1), nullptr, nullptr, &r, nullptr));
    double rx[3][3];
    eraIr(rx);
    eraRx(epsa + deps, rx);
    double expected[3][3];
    // The ecliptic rotation is the left factor, applied after the equatorial matrix. This must
    // come before ref is overwritten by the next reference.
    eraRxr(rx, ref, expected);
    EXPECT_LT(max_abs_difference(r, from_erfa(expected)), 1e-15 * (1 + tc));
    // Mean equator and ecliptic of date and of J2000.
    ASSERT_TRUE(frame_rotation(t, request(kFrameMeanEquatorOfDate, 1, 1), nullptr, nullptr, &r, nullptr));
    eraPmat06(2451545.0, days, ref);
    EXPECT_LT(max_abs_difference(r, from_erfa(ref)), 1e-15 * (1 + tc));
    ASSERT_TRUE(frame_rotation(t, request(kFrameMeanEclipticOfDate, 1, 1), nullptr, nullptr, &r, nullptr));
    eraEcm06(2451545.0, days, ref);
    EXPECT_LT(max_abs_difference(r, from_erfa(ref)), 1e-15 * (1 + tc));
    ASSERT_TRUE(frame_rotation(t, request(kFrameMeanEclipticJ2000, 1, 1), nullptr, nullptr, &r, nullptr));
    // The date stays at 0 on each pass while t changes, so the bound needs no growth with tc.
    eraEcm06(2451545.0, 0.0, ref);
    EXPECT_LT(max_abs_difference(r, from_erfa(ref)), 1e-16);
    // The CIO-based frame method.
    ASSERT_TRUE(frame_rotation(t, request(kFrameMethod, 1, 1, 1), nullptr, nullptr, &r, nullptr));
    eraC2i06a(2451545.0, days, ref);
    EXPECT_LT(max_abs_difference(r, from_erfa(ref)), 1e-15 * (1 + tc));
    // The equinox-based sidereal frame: Greenwich sidereal time less the
    // Earth rotation angle, about N P. Ours leaves out the complementary
    // terms of the equation of the equinoxes (a few milliarcseconds).
    ASSERT_TRUE(frame_rotation(t, request(kFrameMethod, 1, 1, 0), nullptr, nullptr, &r, nullptr));
    eraPnm06a(2451545.0, days, ref);
    // The same date serves as UT1 and TT. The Earth rotation angle contained in the sidereal time
    // cancels in the subtraction, so the choice of UT1 does not matter.
    const double angle = eraGst06a(2451545.0, days, 2451545.0, days) - eraEra00(2451545.0, days);
    double rz[3][3];
    eraIr(rz);
    eraRz(angle, rz);
    eraRxr(rz, ref, expected);
    // 5e-8 rad is about 10 milliarcseconds, wide enough for the omitted terms.
    EXPECT_LT(max_abs_difference(r, from_erfa(expected)), 5e-8);
  }
}
#else
TEST(AgainstErfa, FrameKinds) { ORVANE_ERFA_ABSENT(); }
#endif

}  // namespace
}  // namespace orvane
