// Built-in lunar series: the listed positions, span ends, derivatives, the
// precession step, and the accuracy against every term of ELP/MPP02.
#include "ephemeris/builtin/lunar_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/builtin/series_test_support.h"

#include "ephemeris/builtin/generated/lunar_reference.h"

namespace orvane {
namespace {

using internal::SeriesJet;

using namespace series_test;

StateVector moon(double t) {
  StateVector s;
  EXPECT_TRUE(moon_geocentric_state(jd(t), &s)) << t;
  return s;
}

TEST(LunarSeries, ListedPositions) {
  struct Case {
    double jd, lon_deg, lat_deg, dist_km;
  };
  const Case cases[] = {{2451545.0, 223.319, 5.171, 402448.7}, {2448724.5, 133.270, -3.229, 368405.0}};
  for (const Case& c : cases) {
    const StateVector s = moon(c.jd);
    double lon = longitude(s.position) * 180.0 / kPi;
    if (lon < 0) lon += 360.0;
    EXPECT_NEAR(lon, c.lon_deg, 0.001) << c.jd;
    EXPECT_NEAR(latitude(s.position) * 180.0 / kPi, c.lat_deg, 0.001) << c.jd;
    EXPECT_NEAR(norm(s.position), c.dist_km, 1.0) << c.jd;
  }
}

TEST(LunarSeries, ServesItsSpanEndsAndNothingBeyond) {
  StateVector s;
  EXPECT_EQ(kLunarSeriesStart, 625306.8400000001);
  EXPECT_EQ(kLunarSeriesEnd, 2816794.84);
  EXPECT_TRUE(moon_geocentric_state(jd(kLunarSeriesStart), &s));
  EXPECT_TRUE(moon_geocentric_state(jd(kLunarSeriesEnd), &s));
  EXPECT_FALSE(moon_geocentric_state(jd(kLunarSeriesStart - 1.0), &s));
  EXPECT_FALSE(moon_geocentric_state(jd(kLunarSeriesEnd + 1.0), &s));
  EXPECT_FALSE(moon_geocentric_state(jd(2451545.0), nullptr));
  EXPECT_FALSE(moon_geocentric_state(SplitJulianDate{2451545, INFINITY}, &s));
}

TEST(LunarSeries, DerivativesMatchCentralDifferences) {
  const double h = 0.01;
  for (double t : {kLunarSeriesStart + 1.0, 1200000.5, 2451545.0, 2460000.25, kLunarSeriesEnd - 1.0}) {
    const StateVector s = moon(t), a = moon(t - h), b = moon(t + h);
    const double v[3] = {(b.position.x - a.position.x) / (2 * h), (b.position.y - a.position.y) / (2 * h),
                         (b.position.z - a.position.z) / (2 * h)};
    const double acc[3] = {(b.velocity.x - a.velocity.x) / (2 * h), (b.velocity.y - a.velocity.y) / (2 * h),
                           (b.velocity.z - a.velocity.z) / (2 * h)};
    const double vs = norm(s.velocity), as = norm(s.acceleration);
    EXPECT_NEAR(s.velocity.x, v[0], 1e-6 * vs) << t;
    EXPECT_NEAR(s.velocity.y, v[1], 1e-6 * vs) << t;
    EXPECT_NEAR(s.velocity.z, v[2], 1e-6 * vs) << t;
    EXPECT_NEAR(s.acceleration.x, acc[0], 1e-5 * as) << t;
    EXPECT_NEAR(s.acceleration.y, acc[1], 1e-5 * as) << t;
    EXPECT_NEAR(s.acceleration.z, acc[2], 1e-5 * as) << t;
  }
}

TEST(LunarSeries, ComponentsAndPrecessionStep) {
  SeriesJet out;
  const SeriesJet T{0.3, 1.0 / 36525.0, 0.0};
  EXPECT_FALSE(internal::lunar_series_component(3, T, &out));
  EXPECT_FALSE(internal::lunar_series_component(-1, T, &out));
  EXPECT_FALSE(internal::lunar_series_component(0, T, nullptr));
  ASSERT_TRUE(internal::lunar_series_component(2, T, &out));
  EXPECT_GT(out.value, 356000.0);
  EXPECT_LT(out.value, 407000.0);

  // At J2000 the rotation is the identity; away from it the derivatives it
  // returns match differences of the rotated angles.
  SeriesJet lon{1.0, 0.2, 0.01}, lat{0.1, -0.03, 0.002};
  internal::lunar_precession_to_j2000({0.0, 1.0 / 36525.0, 0.0}, &lon, &lat);
  EXPECT_NEAR(lon.value, 1.0, 1e-15);
  EXPECT_NEAR(lat.value, 0.1, 1e-15);
  const double dt = 1e-3;
  auto rotated = [](double t, double* l, double* b) {
    SeriesJet lj{1.0 + 0.2 * t + 0.005 * t * t, 0, 0}, bj{0.1 - 0.03 * t + 0.001 * t * t, 0, 0};
    internal::lunar_precession_to_j2000({-20.0 + t / 36525.0, 0, 0}, &lj, &bj);
    *l = lj.value;
    *b = bj.value;
  };
  SeriesJet l{1.0, 0.2, 0.01}, b{0.1, -0.03, 0.002};
  internal::lunar_precession_to_j2000({-20.0, 1.0 / 36525.0, 0.0}, &l, &b);
  double l0, b0, lm, bm, lp, bp;
  rotated(0.0, &l0, &b0);
  rotated(-dt, &lm, &bm);
  rotated(dt, &lp, &bp);
  EXPECT_NEAR(l.value, l0, 1e-15);
  EXPECT_NEAR(l.first, (lp - lm) / (2 * dt), 1e-8);
  EXPECT_NEAR(b.first, (bp - bm) / (2 * dt), 1e-8);
  EXPECT_NEAR(l.second, (lp - 2 * l0 + lm) / (dt * dt), 1e-5);
  EXPECT_NEAR(b.second, (bp - 2 * b0 + bm) / (dt * dt), 1e-5);
}

// Within 2 arcseconds and 2 km of the full series over the whole span.
TEST(LunarSeries, AccuracyAgainstTheFullSeries) {
  double worst_lon = 0, worst_lat = 0, worst_km = 0;
  for (const auto& row : kLunarReference) {
    const StateVector s = moon(row[0]);
    worst_lon = std::max(worst_lon, std::fabs(wrap(longitude(s.position) - row[1])) / kArcsec);
    worst_lat = std::max(worst_lat, std::fabs(latitude(s.position) - row[2]) / kArcsec);
    worst_km = std::max(worst_km, std::fabs(norm(s.position) - row[3]));
  }
  std::printf("Moon: longitude %.3f\", latitude %.3f\", distance %.3f km\n", worst_lon, worst_lat, worst_km);
  EXPECT_LT(worst_lon, 2.0);
  EXPECT_LT(worst_lat, 2.0);
  EXPECT_LT(worst_km, 2.0);
}

// The series cut for the Earth's offset against the full series: the Earth
// (0.01215 times the Moon's difference) within 0.1 km, the bound the cut is
// chosen for, and the Sun's direction from the Earth turned by at most 0.03 s
// of its motion; densely over 1900-2100, more sparsely over each wider band
// of years the cut is chosen for, out to the ends of the series' span.
TEST(LunarSeries, CutForTheEarthStaysWithinItsBound) {
  struct Span {
    const char* years;
    double from, to, step;
  };
  const Span spans[] = {
      {"1900-2100", 2415020.5, 2488069.5, 1.37},  // every lunar phase many times
      {"1500-2500", 2268932.5, 2634166.5, 11.3},
      {"whole span", kLunarSeriesStart, kLunarSeriesEnd, 97.1},
  };
  for (const Span& span : spans) {
    double worst_km = 0.0, worst_s = 0.0;
    for (double t = span.from; t <= span.to; t += span.step) {
      StateVector full, cut, earth;
      ASSERT_TRUE(moon_geocentric_state(jd(t), &full));
      ASSERT_TRUE(moon_state_for_earth(jd(t), &cut));
      ASSERT_TRUE(internal::builtin_state_km(399, 10, jd(t), &earth));
      Vector3 cut_position;
      ASSERT_TRUE(moon_position_for_earth(jd(t), &cut_position));
      ASSERT_EQ(cut_position.x, cut.position.x);
      ASSERT_EQ(cut_position.y, cut.position.y);
      ASSERT_EQ(cut_position.z, cut.position.z);
      // The Earth's move: the Moon's share of the difference.
      const Vector3 d{kMoonMassFraction * (full.position.x - cut.position.x),
                      kMoonMassFraction * (full.position.y - cut.position.y),
                      kMoonMassFraction * (full.position.z - cut.position.z)};
      worst_km = std::fmax(worst_km, norm(d));
      // Its part across the Sun-Earth line turns the Sun's direction; over
      // the Earth's angular rate about the Sun that is a shift in time.
      const Vector3& r = earth.position;
      const Vector3& v = earth.velocity;
      const double rr = norm(r);
      const Vector3 cross_d{r.y * d.z - r.z * d.y, r.z * d.x - r.x * d.z, r.x * d.y - r.y * d.x};
      const Vector3 cross_v{r.y * v.z - r.z * v.y, r.z * v.x - r.x * v.z, r.x * v.y - r.y * v.x};
      const double angle = norm(cross_d) / (rr * rr);
      const double rate = norm(cross_v) / (rr * rr);  // rad/day
      worst_s = std::fmax(worst_s, angle / rate * 86400.0);
    }
    std::printf("cut for the Earth, %s: at most %.4f km, %.5f s\n", span.years, worst_km, worst_s);
    EXPECT_LE(worst_km, 0.1) << span.years;
    EXPECT_LE(worst_s, 0.03) << span.years;
    EXPECT_GT(worst_km, 0.0) << span.years;  // terms were left out
  }
}

}  // namespace
}  // namespace orvane
