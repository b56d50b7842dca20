/*
 * Checks Delta T as a function of the year, its lookup from a split Julian date, and the
 * interpolation helpers. The model is made of pieces: a parabola before -720, cubic segments up to
 * 1953, a yearly table up to 2050, a taper up to 2150 and the parabola again. The tests pin values
 * inside the pieces and at their borders, then check separately which borders must join smoothly.
 */
#include "time/delta_t.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DeltaT, ValuesAcrossEveryPiece) {
  // The parabola is -20 + 32 u^2 with u = (year - 1820) / 100, so 2200 gives 442.08. The taper
  // fades out the gap to it: at 2050 the table is 77.84 below the parabola's 149.28, so at 2100
  // half of that, 38.92, is taken from 230.88, giving 191.96.
  struct Case {
    double year, seconds, tol;
    const char* why;
  } cases[] = {
      {-1000.0, 25427.68, 1e-9, "parabola before the segments"},
      {-720.0, 20371.848, 1e-9, "first segment at u = 0 (the step from the parabola)"},
      {-720.0 - 1e-9, 20625.12, 1e-3, "parabola just before it"},
      {1000.0, 1650.393, 1e-9, "a knot uses the later segment"},
      {1900.0, -1.977, 1e-12, "knot 1900 at u = 0 of the 1900-1905 row"},
      {1902.5, -1.977 + 5.715 * 0.5 + 2.443 * 0.25 - 1.257 * 0.125, 1e-12, "inside a segment"},
      {1952.9999999, 30.002, 1e-6, "segment end, 2 ms above the table"},
      {1953.0, 30.0, 0, "first table row"},
      {1953.5, 30.099375, 1e-12, "one-sided tangent at the table's start"},
      {2000.0, 63.83, 0, "a table row"},
      {2000.5, 63.969375, 1e-12, "between rows"},
      {2049.5, 71.329375, 1e-12, "one-sided tangent at the table's end"},
      {2050.0, 71.44, 1e-12, "the taper starts at the last row"},
      {2100.0, 191.96, 1e-9, "half way along the taper"},
      {2150.0, 328.48, 1e-9, "the taper ends on the parabola"},
      {2200.0, 442.08, 1e-9, "parabola after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_NEAR(delta_t_for_year(c.year), c.seconds, c.tol) << c.year;
  }
  EXPECT_TRUE(std::isnan(delta_t_for_year(kNaN)));
  EXPECT_EQ(delta_t_for_year(kInf), kInf);
  // The parabola would turn this into +infinity, so non-finite years must be handed back before a
  // piece is chosen.
  EXPECT_EQ(delta_t_for_year(-kInf), -kInf);
}

// The table interpolation passes through every row, and the segments join
// (the fit is a spline) except for rounding of the published coefficients.
TEST(DeltaT, ContinuityWhereTheModelIsContinuous) {
  for (int32_t i = 0; i < internal::kDeltaTYearCount; ++i) {
    const internal::DeltaTYear& row = internal::kDeltaTYears[i];
    EXPECT_NEAR(delta_t_for_year(row.year), row.seconds, 1e-12) << row.year;
  }
  // Starts at 1 because the first segment does not join the parabola: there is a step of about 253
  // seconds at -720. Stepping to the double just below a knot evaluates the earlier segment at its
  // end.
  for (int32_t i = 1; i < internal::kDeltaTSegmentCount; ++i) {
    const double knot = internal::kDeltaTSegments[i].k0;
    EXPECT_NEAR(delta_t_for_year(knot), delta_t_for_year(std::nextafter(knot, -1e9)), 0.01)
        << knot;
  }
  EXPECT_NEAR(delta_t_for_year(2150.0), delta_t_for_year(std::nextafter(2150.0, 1e9)), 1e-9);
}

TEST(DeltaT, FromADate) {
  SplitJulianDate d;
  ASSERT_TRUE(civil_to_split_jd({2000, 1, 1, 0, 0, 0.0}, &d));
  // Exact equality requires 1 January, 0h, to map to exactly 2000.0. A Julian epoch would give
  // about 1999.9986 and miss the table row.
  EXPECT_EQ(delta_t_for_split_jd(d), 63.83);
  ASSERT_TRUE(civil_to_split_jd({1900, 1, 1, 0, 0, 0.0}, &d));
  EXPECT_NEAR(delta_t_for_split_jd(d), -1.977, 1e-12);
  EXPECT_TRUE(std::isnan(delta_t_for_split_jd({0, kNaN})));
}

TEST(Interpolation, LinearHermiteAndCubic) {
  // Equal abscissas return the first ordinate instead of dividing by zero.
  EXPECT_EQ(interpolate_linear(3, 3, 7, 100, 12345), 7);
  EXPECT_EQ(interpolate_linear(0, 4, 1, 9, 1), 3);
  EXPECT_EQ(interpolate_linear(0, 4, 1, 9, 8), 17);  // no clamping
  EXPECT_TRUE(std::isnan(interpolate_linear(kNaN, 4, 1, 9, 1)));

  // A cubic is reproduced exactly when the tangents are exact: here
  // y = x^2 on equal steps, whose central differences are exact.
  double v = 0;
  ASSERT_TRUE(interpolate_cubic_hermite(0, 1, 2, 3, 0, 1, 4, 9, 1.25, &v));
  EXPECT_DOUBLE_EQ(v, 1.5625);
  // A repeated first point is accepted and leaves a one-sided tangent, as needed at the start of a
  // table.
  ASSERT_TRUE(interpolate_cubic_hermite(1, 1, 2, 3, 1, 1, 4, 9, 1.0, &v));
  EXPECT_EQ(v, 1.0);
  // The rows break one rule in turn: x3 below x2, x0 above x1, an empty middle interval, and an
  // ordinate that is not finite.
  struct Bad {
    double x0, x1, x2, x3, y1;
  } bad[] = {{0, 1, 2, 1, 1}, {2, 1, 2, 3, 1}, {0, 1, 1, 3, 1}, {0, 1, 2, 3, kInf}};
  for (const Bad& b : bad) {
    v = 42;
    EXPECT_FALSE(interpolate_cubic_hermite(b.x0, b.x1, b.x2, b.x3, 0, b.y1, 4, 9, 1.5, &v));
    EXPECT_EQ(v, 42);
  }
  EXPECT_FALSE(interpolate_cubic_hermite(0, 1, 2, 3, 0, 1, 4, 9, 1.5, nullptr));

  // Coefficients run from the constant term upwards: 1 + 2 * 0.5 + 3 * 0.25 + 4 * 0.125 = 3.25,
  // exact in binary.
  EXPECT_EQ(evaluate_cubic(1, 2, 3, 4, 0.5), 1 + 1 + 0.75 + 0.5);
}

}  // namespace
}  // namespace orvane
