#include "time/tdb_tt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TdbMinusTt, ShortFormulaAtJ2000) {
  const double want = 0.001657 * std::sin(6.2401) + 0.000022 * std::sin(4.297) +
                      0.000014 * std::sin(6.1969) + 0.000005 * std::sin(4.0212) +
                      0.000005 * std::sin(0.4444) + 0.000002 * std::sin(5.5431);
  EXPECT_NEAR(tdb_minus_tt_short(kJ2000), want, 1e-18);
  EXPECT_NEAR(tdb_minus_tt_short(kJ2000), -0.0000958, 1e-7);
  EXPECT_TRUE(std::isnan(tdb_minus_tt_short({0, kNaN})));
  EXPECT_TRUE(std::isnan(tdb_minus_tt_full({0, kInf})));
}

TEST(TdbMinusTt, SeriesArguments) {
  EXPECT_TRUE(std::isnan(tdb_minus_tt_series(kNaN, 0, 0, 0, 0)));
  EXPECT_EQ(tdb_minus_tt_series(kInf, 0, 0, 0, 0), kInf);
  EXPECT_EQ(tdb_minus_tt_series(-kInf, 0, 0, 0, 0), -kInf);
  EXPECT_TRUE(std::isnan(tdb_minus_tt_series(0.1, kNaN, 0, 0, 0)));
  EXPECT_TRUE(std::isnan(tdb_minus_tt_series(0.1, 0, 0, kInf, 0)));
  // Only the signed fractional part of ut matters.
  EXPECT_EQ(tdb_minus_tt_series(0.1, 3.25, 0.7, 5000, 3000),
            tdb_minus_tt_series(0.1, 0.25, 0.7, 5000, 3000));
  EXPECT_EQ(tdb_minus_tt_series(0.1, -0.75, 0.7, 5000, 3000),
            tdb_minus_tt_series(0.1, -2.75, 0.7, 5000, 3000));
  // The geocentric value ignores ut and longitude.
  EXPECT_EQ(tdb_minus_tt_series(0.1, 0.3, 1.2, 0, 0), tdb_minus_tt_series(0.1, 0, 0, 0, 0));
  // The topocentric part is at most about 2 microseconds.
  const double topo =
      tdb_minus_tt_series(0.1, 0.25, 0, 6378, 0) - tdb_minus_tt_series(0.1, 0, 0, 0, 0);
  EXPECT_GT(std::fabs(topo), 1e-6);
  EXPECT_LT(std::fabs(topo), 3e-6);
}

#ifdef ORVANE_HAVE_ERFA
// The whole series (every row of every power, the topocentric and JPL-mass
// terms) against the reference routine, to 1e-12 s. A dropped or wrong row
// of even the smallest amplitude (1e-10 s) shows at t of a few millennia.
TEST(TdbMinusTtAgainstErfa, FullSeriesAndTopocentric) {
  struct Site {
    double ut, elong, u, v;
  } sites[] = {
      {0.0, 0.0, 0.0, 0.0},
      {0.37, -2.04, 5327.1, 3571.9},   // a mid-latitude observatory
      {-0.91, 3.01, 6378.137, 0.0},    // on the equator
      {0.5, 0.0, 0.0, 6356.752},       // at a pole
  };
  int compared = 0;
  for (double year = -4000; year <= 8000; year += 37.3) {
    const double jd = 2451545.0 + (year - 2000.0) * 365.25;
    const SplitJulianDate date{static_cast<int64_t>(std::floor(jd)), jd - std::floor(jd)};
    const double t = (static_cast<double>(date.day) - 2451545.0 + date.fraction) / 365250.0;
    for (const Site& s : sites) {
      const double want = eraDtdb(static_cast<double>(date.day), date.fraction, s.ut, s.elong,
                                  s.u, s.v);
      EXPECT_NEAR(tdb_minus_tt_series(t, s.ut, s.elong, s.u, s.v), want, 1e-12) << year;
      ++compared;
    }
    EXPECT_NEAR(tdb_minus_tt_full(date),
                eraDtdb(static_cast<double>(date.day), date.fraction, 0, 0, 0, 0), 1e-12)
        << year;
  }
  EXPECT_GT(compared, 1000);
}
#else
TEST(TdbMinusTtAgainstErfa, FullSeriesAndTopocentric) { ORVANE_ERFA_ABSENT(); }
#endif

// The 7-term formula stays within its stated 10 microseconds of the full
// series over 1600-2200.
TEST(TdbMinusTt, ShortFormulaAgainstFullSeries) {
  double worst = 0;
  for (int64_t day = 2305448; day <= 2524593; day += 17) {  // 1600 to 2200
    const SplitJulianDate d{day, 0.5};
    worst = std::max(worst, std::fabs(tdb_minus_tt_short(d) - tdb_minus_tt_full(d)));
  }
  EXPECT_LT(worst, 10e-6);
  RecordProperty("worst_short_minus_full_s", std::to_string(worst));
  EXPECT_GT(worst, 1e-7);  // they are different models
}

TEST(TdbToTt, StepsAndTolerances) {
  const SplitJulianDate tdb{2460000, 0.3};
  SplitJulianDate out{-1, 0.5};
  // Rejected arguments leave the output.
  EXPECT_FALSE(tdb_to_tt_iterate(tdb, 0, 0, &out, 0.0));
  EXPECT_FALSE(tdb_to_tt_iterate(tdb, 0, -3, &out, 0.0));
  for (double bad : {-1e-9, kNaN, kInf, -kInf}) EXPECT_FALSE(tdb_to_tt_iterate(tdb, 1, 4, &out, bad));
  EXPECT_FALSE(tdb_to_tt_iterate({0, kNaN}, 0, 4, &out, 0.0));
  EXPECT_FALSE(tdb_to_tt_iterate(tdb, 0, 4, nullptr, 0.0));
  EXPECT_EQ(out.day, -1);
  // The offset cannot be added at the end of the day range.
  EXPECT_FALSE(tdb_to_tt_iterate({INT64_MAX, 0.9999999999999}, 0, 1, &out, 0.0));

  // One step is tdb - f(tdb) / 86400 exactly.
  for (int32_t model : {0, 1}) {
    SCOPED_TRACE(model);
    const double f = model == 1 ? tdb_minus_tt_full(tdb) : tdb_minus_tt_short(tdb);
    SplitJulianDate want;
    ASSERT_TRUE(split_jd_add_days(tdb, &want, -f / 86400.0));
    ASSERT_TRUE(tdb_to_tt_iterate(tdb, model, 1, &out, 0.0));
    EXPECT_EQ(out.day, want.day);
    EXPECT_EQ(out.fraction, want.fraction);
    ASSERT_TRUE(tdb_to_tt_iterate(tdb, model, 1, &out, -0.0));
    EXPECT_EQ(out.fraction, want.fraction);

    // The fixed point: tt + f(tt) / 86400 gives tdb back.
    ASSERT_TRUE(tdb_to_tt_iterate(tdb, model, 4, &out, 0.0));
    const double g = model == 1 ? tdb_minus_tt_full(out) : tdb_minus_tt_short(out);
    EXPECT_NEAR(split_jd_days_between(tdb, out) + g / 86400.0, 0.0, 1e-16);

    // A tolerance that is never met: the value after `count` steps, success.
    SplitJulianDate exact;
    ASSERT_TRUE(tdb_to_tt_iterate(tdb, model, 3, &exact, 0.0));
    ASSERT_TRUE(tdb_to_tt_iterate(tdb, model, 3, &out, 1e-300));
    EXPECT_EQ(out.fraction, exact.fraction);
    // A tolerance met at once stops after the first step.
    ASSERT_TRUE(tdb_to_tt_iterate(tdb, model, 50, &out, 1.0));
    EXPECT_EQ(out.fraction, want.fraction);
  }
  // Any model other than 1 is the short formula.
  SplitJulianDate a, b;
  ASSERT_TRUE(tdb_to_tt_iterate(tdb, 0, 2, &a, 0.0));
  ASSERT_TRUE(tdb_to_tt_iterate(tdb, 7, 2, &b, 0.0));
  EXPECT_EQ(a.fraction, b.fraction);
}

}  // namespace
}  // namespace orvane
