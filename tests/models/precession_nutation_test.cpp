/*
 * Checks the precession, nutation, intermediate-pole and sidereal-time functions in two layers.
 * The first needs no outside library: values at J2000, spot rows of the coefficient tables,
 * refusal of bad input, and the way frame_matrix_cio_based builds on cip_xys_2006 and
 * c2i_matrix_from_xys. The second, compiled when ORVANE_HAVE_ERFA is defined, compares the models
 * with ERFA's routines, over the dates in kDays except for the nutation matrix. A day offset
 * reaches this code through tt_from_days and ERFA as 2451545.0 plus the offset, so both sides see
 * the same instant. Matrices are judged by their largest element difference.
 */
#include "models/precession_nutation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "models/series_tables.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

constexpr double kAs = kArcsecondToRadian;

// Days from J2000 spread over the ranges the models are used in: the
// millennia around J2000 for the IAU models (and far out for the long-term
// one), with fractions that exercise both parts of the date.
const double kDays[] = {-730000.25, -146100.0, -36525.0, -10000.75, -1.5, 0.0, 0.375,
                        1234.5678,  9000.125,  36525.0,  73048.9,   182624.5, 400000.0};

SplitJulianDate tt_from_days(double days) {
  const double whole = std::floor(days);
  return SplitJulianDate{2451545 + static_cast<int64_t>(whole), days - whole};
}

// Takes ERFA's row-by-row double[3][3] layout. Element (i, j) is matched with m[3 * i + j], so
// Matrix3 is read as row-major; a transposed result shows up as a difference.
double max_abs_difference(const Matrix3& a, const double b[3][3]) {
  double worst = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) worst = std::fmax(worst, std::fabs(a.m[3 * i + j] - b[i][j]));
  }
  return worst;
}

double max_abs_difference(const Matrix3& a, const Matrix3& b) {
  double worst = 0.0;
  for (int i = 0; i < 9; ++i) worst = std::fmax(worst, std::fabs(a.m[i] - b.m[i]));
  return worst;
}

// Sets the diagonal only, and so depends on a new Matrix3 holding zeros elsewhere.
Matrix3 identity_matrix() {
  Matrix3 r;
  r.m[0] = r.m[4] = r.m[8] = 1.0;
  return r;
}

TEST(SeriesTables, RowsCarryThePublishedFigures) {
  // Spot rows of each table, first and last, so that a shifted or truncated
  // generator output shows.
  const internal::LuniSolarNutationTerm& first = internal::kLuniSolarNutation[0];
  EXPECT_EQ(first.multipliers[4], 1);
  EXPECT_EQ(first.longitude_sine, -172064161.0);
  EXPECT_EQ(first.obliquity_cosine, 92052331.0);
  // Index 677 is the last of 678 rows, as 686 below is the last of 687 planetary rows. The
  // comparisons are exact because the tables hold these figures as written, without scaling.
  const internal::LuniSolarNutationTerm& last = internal::kLuniSolarNutation[677];
  EXPECT_EQ(last.multipliers[0], 2);
  EXPECT_EQ(last.multipliers[3], 4);
  EXPECT_EQ(last.longitude_sine, -3.0);
  EXPECT_EQ(internal::kPlanetaryNutation[0].longitude_sine, 1440);
  EXPECT_EQ(internal::kPlanetaryNutation[686].obliquity_cosine, -1);
  EXPECT_EQ(internal::kCioLocatorOrder0[0].sine, -2640.73e-6);
  EXPECT_EQ(internal::kCioLocatorOrder4[0].multipliers[4], 1);
  EXPECT_EQ(internal::kEclipticPolePeriodic[7].period, 547.0);
  EXPECT_EQ(internal::kEquatorPolePeriodic[13].sine_second, -22.899655);
  // The T^2 coefficient of Q_A is negative in the published model.
  EXPECT_EQ(internal::kEclipticPolePolynomial[1][2], -0.0000002);
}

TEST(Precession, ReferenceEpochValues) {
  Matrix3 m;
  double eps = 0.0;
  // IAU 2006 at J2000 is the frame bias alone.
  ASSERT_TRUE(precession_iau2006(kJ2000, nullptr, &m, &eps));
  EXPECT_NEAR(eps, 84381.406 * kAs, 1e-18);
  Matrix3 long_term;
  ASSERT_TRUE(precession_long_term(kJ2000, nullptr, &long_term, &eps));
  // The two models come from different fits and treat the frame bias differently, so they are only
  // asked to agree to a microarcsecond, about 4.8e-12 rad.
  EXPECT_LT(max_abs_difference(m, long_term), 1e-6 * kAs);
  EXPECT_NEAR(eps, 84381.406 * kAs, 1e-18);
  // IAU 1976 and Newcomb start from J2000 exactly.
  ASSERT_TRUE(precession_iau1976(kJ2000, nullptr, &m, &eps));
  // Exact equality is possible because the rotation angles vanish at t = 0, where sine and cosine
  // give exactly 0 and 1.
  EXPECT_EQ(max_abs_difference(m, identity_matrix()), 0.0);
  EXPECT_NEAR(eps, 84381.448 * kAs, 1e-18);
  ASSERT_TRUE(precession_newcomb_b1850(kJ2000, nullptr, &m, &eps));
  EXPECT_EQ(max_abs_difference(m, identity_matrix()), 0.0);
  EXPECT_NEAR(eps / kAs, 84381.41175385557, 1e-9);
  // A century on, Newcomb's precession is within an arcsecond or so of IAU 1976's.
  Matrix3 newcomb;
  // The obliquity output is optional: a null pointer there still succeeds, while a null matrix is
  // refused in RejectInvalidDatesAndNullOutputs.
  ASSERT_TRUE(precession_newcomb_b1850(tt_from_days(36525.0), nullptr, &newcomb, nullptr));
  ASSERT_TRUE(precession_iau1976(tt_from_days(36525.0), nullptr, &m, nullptr));
  // General precession adds up to about 5000 arcseconds in a century, so a wrong sign or a missing
  // term goes far beyond this bound.
  EXPECT_LT(max_abs_difference(m, newcomb), 2.0 * kAs);
}

TEST(ModelInterfaces, RejectInvalidDatesAndNullOutputs) {
  // Fractions outside [0, 1) are normalised; only non-finite ones are invalid.
  const SplitJulianDate bad_dates[] = {{2451545, NAN}, {2451545, INFINITY}, {2451545, -INFINITY}};
  using Precession = bool (*)(SplitJulianDate, const void*, Matrix3*, double*);
  // The models share one signature, so they can be called through a table. A new precession model
  // should be added here to have its refusals checked too.
  const Precession precession[] = {precession_long_term, precession_iau2006, precession_iau1976,
                                   precession_newcomb_b1850};
  using Nutation = bool (*)(SplitJulianDate, const void*, NutationAngles*);
  const Nutation nutation[] = {nutation_iau2000b, nutation_iau2000a};
  for (const SplitJulianDate& date : bad_dates) {
    // The outputs start with recognisable values, so that a write made before the date is rejected
    // is noticed.
    Matrix3 m = identity_matrix();
    double eps = 7.0;
    for (Precession model : precession) {
      EXPECT_FALSE(model(date, nullptr, &m, &eps));
      EXPECT_EQ(max_abs_difference(m, identity_matrix()), 0.0);  // output untouched
      EXPECT_EQ(eps, 7.0);
    }
    NutationAngles angles{1, 2, 3, 4};
    for (Nutation model : nutation) {
      EXPECT_FALSE(model(date, nullptr, &angles));
      EXPECT_EQ(angles.dpsi, 1.0);
    }
    double x = 5.0, y = 5.0, s = 5.0;
    EXPECT_FALSE(cip_xys_2006(date, &x, &y, &s));
    EXPECT_EQ(x, 5.0);
    EXPECT_FALSE(nutation_iau2006a(date, &x, &y));
    // Functions that return their result directly have no status to report, so they signal a bad
    // date with NaN.
    EXPECT_TRUE(std::isnan(gmst_2006_polynomial(date)));
    EXPECT_FALSE(frame_matrix_cio_based(kJ2000, date, nullptr, &m));
  }
  // The date is valid here, so the null output alone must cause the refusal.
  for (Precession model : precession) EXPECT_FALSE(model(kJ2000, nullptr, nullptr, nullptr));
  for (Nutation model : nutation) EXPECT_FALSE(model(kJ2000, nullptr, nullptr));
  EXPECT_FALSE(frame_matrix_cio_based(kJ2000, kJ2000, nullptr, nullptr));
  double dpsi = 0.0;
  EXPECT_FALSE(nutation_iau2000a_series(NAN, 0.0, &dpsi, &dpsi));
  EXPECT_FALSE(bias_precession_nutation_2006(2451545.0, INFINITY, nullptr));
  EXPECT_TRUE(std::isnan(cio_locator_s06(2451545.0, 0.0, NAN, 0.0)));
}

TEST(CelestialToIntermediate, MatrixFromXysAndPoleOffsets) {
  Matrix3 m;
  ASSERT_TRUE(c2i_matrix_from_xys(0.0, 0.0, 0.0, &m));
  EXPECT_EQ(max_abs_difference(m, identity_matrix()), 0.0);
  // With x = 1 and y = 0 the pole's third component, sqrt(1 - x^2 - y^2), is zero. The matrix
  // construction needs a pole off the equator.
  EXPECT_FALSE(c2i_matrix_from_xys(1.0, 0.0, 0.0, &m));  // pole on the equator
  EXPECT_FALSE(c2i_matrix_from_xys(NAN, 0.0, 0.0, &m));

  // 7305.25 days is twenty Julian years and a quarter day, giving {2458850, 0.25}, so both parts
  // of the date matter.
  const SplitJulianDate date = tt_from_days(7305.25);
  double x = 0.0, y = 0.0, s = 0.0;
  ASSERT_TRUE(cip_xys_2006(date, &x, &y, &s));
  Matrix3 expected;
  ASSERT_TRUE(c2i_matrix_from_xys(x, y, s, &expected));
  FrameMethodOptions options;
  ASSERT_TRUE(frame_matrix_cio_based(kJ2000, date, &options, &m));
  // Zero tolerance ties frame_matrix_cio_based to the two public steps above: it must pass the
  // same x, y and s through the same matrix construction. Default options and a null pointer must
  // both mean no offsets.
  EXPECT_EQ(max_abs_difference(m, expected), 0.0);
  ASSERT_TRUE(frame_matrix_cio_based(kJ2000, date, nullptr, &m));
  EXPECT_EQ(max_abs_difference(m, expected), 0.0);

  // Offsets move the pole and correct s by (x y - x' y') / 2.
  options.angle0 = 2e-9;
  options.angle1 = -3e-9;
  // Written as the same additions that the offsets stand for, since the comparison below is exact
  // and another order of operations could change the last bit.
  const double xs = x + 2e-9;
  const double ys = y - 3e-9;
  // The locator series yields s + x y / 2, and that sum is kept while the pole moves. Replacing x
  // y by xs ys therefore changes s by half the difference of the products.
  ASSERT_TRUE(c2i_matrix_from_xys(xs, ys, s + (x * y - xs * ys) / 2.0, &expected));
  ASSERT_TRUE(frame_matrix_cio_based(kJ2000, date, &options, &m));
  EXPECT_EQ(max_abs_difference(m, expected), 0.0);
  // The pole (bottom row) is the shifted one.
  EXPECT_NEAR(m.m[6], xs, 1e-18);
  EXPECT_NEAR(m.m[7], ys, 1e-18);
}

TEST(SiderealTime, PolynomialAtJ2000) {
  EXPECT_NEAR(gmst_2006_polynomial(kJ2000), 0.014506 * kAs, 1e-22);
  // Repeats the check in plain radians: 0.014506 arcseconds times 4.848137e-6 is 7.0327e-8. The
  // line above would not notice a wrong kArcsecondToRadian, because it uses the same constant.
  EXPECT_NEAR(gmst_2006_polynomial(kJ2000), 7.0327e-8, 1e-12);
}

#ifdef ORVANE_HAVE_ERFA

// Julian epoch as eraLtpb expects it, with years of 365.25 days: 36525 days gives 2100.0.
double erfa_epoch(double days) { return 2000.0 + days / 365.25; }

TEST(AgainstErfa, PrecessionMatrices) {
  for (double days : kDays) {
    SCOPED_TRACE(days);
    const SplitJulianDate date = tt_from_days(days);
    const double t = days / 36525.0;
    Matrix3 m;
    double eps = 0.0;
    double ref[3][3];

    ASSERT_TRUE(precession_iau2006(date, nullptr, &m, &eps));
    eraPmat06(2451545.0, days, ref);
    // The angles grow with the distance from J2000 and their rounding error with them. At
    // -730000.25 days t is about -20, so the bound is about 2.1e-14 instead of 1e-15.
    EXPECT_LT(max_abs_difference(m, ref), 1e-15 * (1.0 + std::fabs(t)));
    EXPECT_NEAR(eps, eraObl06(2451545.0, days), 1e-16);

    ASSERT_TRUE(precession_iau1976(date, nullptr, &m, &eps));
    eraPmat76(2451545.0, days, ref);
    EXPECT_LT(max_abs_difference(m, ref), 1e-15 * (1.0 + std::fabs(t)));
    EXPECT_NEAR(eps, eraObl80(2451545.0, days), 1e-16);

    // The published routine applies the bias to first order and counts in
    // Julian epochs; the two differ from ours below 1e-14.
    ASSERT_TRUE(precession_long_term(date, nullptr, &m, &eps));
    eraLtpb(erfa_epoch(days), ref);
    EXPECT_LT(max_abs_difference(m, ref), 2e-14 * (1.0 + std::fabs(t)));
  }
}

TEST(AgainstErfa, Nutation) {
  for (double days : kDays) {
    SCOPED_TRACE(days);
    const SplitJulianDate date = tt_from_days(days);
    NutationAngles angles;
    double dpsi = 0.0, deps = 0.0;

    ASSERT_TRUE(nutation_iau2000b(date, nullptr, &angles));
    eraNut00b(2451545.0, days, &dpsi, &deps);
    // This holds only while the terms are added in the same order as in ERFA and t is formed to
    // the same value. Reordering the table or the loop breaks it without making the model less
    // accurate.
    EXPECT_EQ(angles.dpsi, dpsi);  // bit for bit
    EXPECT_EQ(angles.deps, deps);
    EXPECT_NEAR(angles.eps_mean, eraObl06(2451545.0, days), 1e-16);
    EXPECT_EQ(angles.eps_true, angles.eps_mean + angles.deps);

    // One unit of the smallest coefficient is 4.8e-13 rad: a wrong or
    // missing row of either series fails these bounds.
    double mine_psi = 0.0, mine_eps = 0.0;
    // The bare series is compared with eraNut00a. The full model further down includes the small
    // adjustments that fit it to IAU 2006 precession, so its counterpart is eraNut06a.
    ASSERT_TRUE(nutation_iau2000a_series(2451545.0, days, &mine_psi, &mine_eps));
    eraNut00a(2451545.0, days, &dpsi, &deps);
    EXPECT_NEAR(mine_psi, dpsi, 1e-17);
    EXPECT_NEAR(mine_eps, deps, 1e-17);

    ASSERT_TRUE(nutation_iau2000a(date, nullptr, &angles));
    eraNut06a(2451545.0, days, &dpsi, &deps);
    EXPECT_NEAR(angles.dpsi, dpsi, 1e-17);
    EXPECT_NEAR(angles.deps, deps, 1e-17);
    EXPECT_EQ(angles.eps_true, angles.eps_mean + angles.deps);
  }
}

TEST(AgainstErfa, CipAndCioLocator) {
  for (double days : kDays) {
    SCOPED_TRACE(days);
    const SplitJulianDate date = tt_from_days(days);
    const double t = days / 36525.0;
    Matrix3 m;
    double ref[3][3];
    ASSERT_TRUE(bias_precession_nutation_2006(2451545.0, days, &m));
    eraPnm06a(2451545.0, days, ref);
    EXPECT_LT(max_abs_difference(m, ref), 1e-15 * (1.0 + std::fabs(t)));

    double x = 0.0, y = 0.0, s = 0.0, rx = 0.0, ry = 0.0, rs = 0.0;
    ASSERT_TRUE(cip_xys_2006(date, &x, &y, &s));
    eraXys06a(2451545.0, days, &rx, &ry, &rs);
    EXPECT_NEAR(x, rx, 1e-15 * (1.0 + std::fabs(t)));
    EXPECT_NEAR(y, ry, 1e-15 * (1.0 + std::fabs(t)));
    // The locator's polynomial reaches high powers of t, so the bound follows t^4: 1e-18 at J2000
    // but about 1.6e-13 twenty centuries away.
    EXPECT_NEAR(s, rs, 1e-18 * (1.0 + t * t * t * t));
    // The locator alone, at a pole of our choosing.
    EXPECT_NEAR(cio_locator_s06(2451545.0, days, 1e-4, -2e-5), eraS06(2451545.0, days, 1e-4, -2e-5),
                1e-18 * (1.0 + t * t * t * t));

    ASSERT_TRUE(c2i_matrix_from_xys(x, y, s, &m));
    eraC2ixys(x, y, s, ref);
    EXPECT_LT(max_abs_difference(m, ref), 1e-16);
    ASSERT_TRUE(frame_matrix_cio_based(kJ2000, date, nullptr, &m));
    eraC2i06a(2451545.0, days, ref);
    EXPECT_LT(max_abs_difference(m, ref), 1e-15 * (1.0 + std::fabs(t)));

    // Sidereal time: ERFA's GMST minus its Earth rotation angle.
    const double gmst = eraGmst06(2451545.0, days, 2451545.0, days) - eraEra00(2451545.0, days);
    // Both ERFA angles are reduced to one turn, so their difference can be off by 2 pi. The
    // remainder brings it back to the nearest turn before the comparison.
    double difference = std::remainder(gmst_2006_polynomial(date) - gmst, 2.0 * M_PI);
    EXPECT_NEAR(difference, 0.0, 4e-15);
  }
}

TEST(AgainstErfa, NutationMatrix) {
  NutationAngles angles;
  ASSERT_TRUE(nutation_iau2000a(tt_from_days(5000.5), nullptr, &angles));
  Matrix3 m;
  nutation_matrix(angles, &m);
  double ref[3][3];
  eraNumat(angles.eps_mean, angles.dpsi, angles.deps, ref);
  // Doubles just below 1 are about 1.1e-16 apart, so this bound demands identical diagonal
  // elements. Both sides receive the same angles, which leaves only the matrix construction under
  // test.
  EXPECT_LT(max_abs_difference(m, ref), 1e-17);
}

#else
// A cross-check added to the ERFA branch needs an entry of the same name here.
TEST(AgainstErfa, PrecessionMatrices) { ORVANE_ERFA_ABSENT(); }
TEST(AgainstErfa, Nutation) { ORVANE_ERFA_ABSENT(); }
TEST(AgainstErfa, CipAndCioLocator) { ORVANE_ERFA_ABSENT(); }
TEST(AgainstErfa, NutationMatrix) { ORVANE_ERFA_ABSENT(); }
#endif  // ORVANE_HAVE_ERFA

}  // namespace
}  // namespace orvane
