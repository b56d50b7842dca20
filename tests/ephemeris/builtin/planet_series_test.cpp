// Built-in planetary series: shipped values at J2000, span ends, derivatives,
// malformed descriptors, and the accuracy against the references the tables
// were fitted to (VSOP87 with the ELP/MPP02 Moon, eraEpv00, DE430/DE441).
#include "ephemeris/builtin/planet_series.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "ephemeris/builtin/series_test_support.h"

#include "ephemeris/builtin/lunar_series.h"
#include "ephemeris/builtin/generated/planet_reference.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

using namespace series_test;
// Kilometres in one astronomical unit. Series positions come out in kilometres, so the J2000
// distances are divided by this before comparison.
constexpr double kAuKm = 149597870.7;
// The Moon's share of the combined Earth-Moon mass, which is also how far the barycentre lies from
// the Earth's centre as a fraction of the Moon's geocentric vector.
constexpr double kMoonMassFraction = 0.012150584395829193;

// The body must be 1 to 9, since the descriptor pointer is dereferenced unchecked and the lookup
// gives null for 0 and 10. A refused date is recorded by EXPECT_TRUE, which, unlike ASSERT_TRUE,
// may be used in a function that returns a value; the caller still gets a state back.
StateVector state(int body, double t) {
  StateVector s;
  EXPECT_TRUE(planet_series_state(*planet_series_descriptor(body), jd(t), &s)) << body << " " << t;
  return s;
}

TEST(PlanetSeries, LongitudesAndDistancesAtJ2000) {
  struct Case {
    int body;
    double longitude_deg;
    double distance_au;
  };
  const Case cases[] = {{1, 253.78, 0.4665}, {2, 182.60, 0.7202}, {3, 100.38, 0.9833},
                        {4, 359.45, 1.3912}, {5, 36.30, 4.965},   {6, 45.72, 9.184},
                        {7, 316.42, 19.92},  {8, 303.93, 30.12},  {9, 250.55, 30.22}};
  for (const Case& c : cases) {
    const StateVector s = state(c.body, 2451545.0);
    double lon = longitude(s.position) * 180.0 / kPi;
    // The listed longitudes run from 0 to 360, so a negative angle gains a full turn: -0.55
    // becomes 359.45, the value for body 4.
    if (lon < 0) lon += 360.0;
    EXPECT_NEAR(lon, c.longitude_deg, 0.01) << "body " << c.body;
    // The tolerance is relative to suit the few digits listed: about 0.0003 au for body 1 and
    // 0.018 au for body 8.
    EXPECT_NEAR(norm(s.position) / kAuKm, c.distance_au, 0.6e-3 * c.distance_au) << "body " << c.body;
  }
}

TEST(PlanetSeries, ServesItsSpanEndsAndNothingBeyond) {
  // Each body is tested against the start and end in its own descriptor; both ends are inclusive,
  // and one day outside is refused.
  for (int body = 1; body <= 9; ++body) {
    const PlanetSeriesDescriptor& d = *planet_series_descriptor(body);
    StateVector s;
    EXPECT_TRUE(planet_series_state(d, jd(d.start), &s)) << body;
    EXPECT_TRUE(planet_series_state(d, jd(d.end), &s)) << body;
    EXPECT_FALSE(planet_series_state(d, jd(d.start - 1.0), &s)) << body;
    EXPECT_FALSE(planet_series_state(d, jd(d.end + 1.0), &s)) << body;
    EXPECT_FALSE(planet_series_state(d, jd(2451545.0), nullptr)) << body;
    EXPECT_FALSE(planet_series_state(d, SplitJulianDate{2451545, NAN}, &s)) << body;
  }
  EXPECT_EQ(planet_series_descriptor(0), nullptr);
  EXPECT_EQ(planet_series_descriptor(10), nullptr);
}

// Velocity and acceleration from the carried derivatives match fourth-order
// central differences of the positions (and of the velocities).
TEST(PlanetSeries, DerivativesMatchCentralDifferences) {
  // Every time must lie at least 2h inside the span of every body, because the samples reach from
  // t - 2h to t + 2h: one day either way for bodies 5 to 9.
  const double times[] = {625400.0, 1500000.25, 2451545.0, 2816700.5};
  // The weights 8 and -1 over 12h cancel the cubic error term, leaving an error of order h^4. For
  // f(x) = x at zero this gives (16h - 4h) / 12h = 1.
  auto diff = [](double am2, double am1, double ap1, double ap2, double h) {
    return (8.0 * (ap1 - am1) - (ap2 - am2)) / (12.0 * h);
  };
  for (int body = 1; body <= 9; ++body) {
    // The faster inner bodies need a short step to keep the h^4 error down; the slower outer ones
    // take a longer step so that rounding matters less in the differences.
    const double h = body <= 4 ? 0.05 : 0.5;
    for (double t : times) {
      const StateVector s = state(body, t);
      const StateVector m2 = state(body, t - 2 * h), m1 = state(body, t - h);
      const StateVector p1 = state(body, t + h), p2 = state(body, t + 2 * h);
      // Tolerances scale with the whole vector's length, so a component passing through zero is
      // not held to an impossibly small error.
      const double vscale = norm(s.velocity), ascale = norm(s.acceleration);
      EXPECT_NEAR(s.velocity.x, diff(m2.position.x, m1.position.x, p1.position.x, p2.position.x, h),
                  1e-7 * vscale) << body << " " << t;
      EXPECT_NEAR(s.velocity.y, diff(m2.position.y, m1.position.y, p1.position.y, p2.position.y, h),
                  1e-7 * vscale) << body << " " << t;
      EXPECT_NEAR(s.velocity.z, diff(m2.position.z, m1.position.z, p1.position.z, p2.position.z, h),
                  1e-7 * vscale) << body << " " << t;
      // Differencing the returned velocities, not the positions twice, avoids the rounding loss of
      // a second difference.
      EXPECT_NEAR(s.acceleration.x, diff(m2.velocity.x, m1.velocity.x, p1.velocity.x, p2.velocity.x, h),
                  1e-6 * ascale) << body << " " << t;
      EXPECT_NEAR(s.acceleration.z, diff(m2.velocity.z, m1.velocity.z, p1.velocity.z, p2.velocity.z, h),
                  1e-6 * ascale) << body << " " << t;
    }
  }
}

TEST(PlanetSeries, RefusesDescriptorsThatReachOutsideTheTables) {
  const PlanetSeriesDescriptor earth = *planet_series_descriptor(3);
  struct Case {
    const char* why;
    void (*change)(PlanetSeriesDescriptor*);
  };
  // The offsets are plain numbers chosen against the table sizes and the counts of body 3, so
  // tables that change size can turn a refused case into a valid one.
  const Case cases[] = {
      {"more than nine arguments", [](PlanetSeriesDescriptor* d) { d->argument_count = 10; }},
      {"terms past the table", [](PlanetSeriesDescriptor* d) { d->term_offset = 1200; }},
      {"secular coefficients past the table", [](PlanetSeriesDescriptor* d) { d->secular_offset = 140; }},
      {"argument coefficients past the table",
       [](PlanetSeriesDescriptor* d) { d->argument_coefficient_offset = 170; }},
      {"harmonic limits past the table", [](PlanetSeriesDescriptor* d) { d->harmonic_limit_offset = 40; }},
      {"extra-angle limit above 7", [](PlanetSeriesDescriptor* d) { d->extra_angle_harmonic_limit = 8; }},
      {"extra-angle polynomial past the table", [](PlanetSeriesDescriptor* d) { d->extra_angle_offset = 15; }},
      {"an extra-angle multiple above the limit",
       [](PlanetSeriesDescriptor* d) { d->extra_angle_harmonic_limit = 1; }},
      {"extra-angle terms without an extra angle",
       [](PlanetSeriesDescriptor* d) { d->extra_angle_coefficient_count = 0; }},
      {"a factor naming an argument beyond the count", [](PlanetSeriesDescriptor* d) { d->argument_count = 4; }},
      {"a factor multiple above its limit (Mercury's limits)",
       [](PlanetSeriesDescriptor* d) { d->harmonic_limit_offset = 0; d->argument_count = 5; }},
      {"a zero time scale", [](PlanetSeriesDescriptor* d) { d->time_scale = 0.0; }},
  };
  StateVector s;
  // The unchanged descriptor has to work at this date first, so that a refusal below is due to the
  // change and not to the date.
  ASSERT_TRUE(planet_series_state(earth, jd(2451545.0), &s));
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one change from carrying over into the next.
    PlanetSeriesDescriptor d = earth;
    c.change(&d);
    EXPECT_FALSE(planet_series_state(d, jd(2451545.0), &s)) << c.why;
  }
}

// Running maxima for one body, starting from zero.
struct ErrorStats {
  double lon = 0, lat = 0, dist = 0;  // arcsec, arcsec, relative
};

// Largest errors against the samples of the fit's reference.
TEST(PlanetSeries, AccuracyAgainstTheReference) {
  // Limits: a few arcseconds for Mercury to Mars (2" for the barycentre over
  // the whole span), 10" for the outer planets and Pluto.
  const double lon_limit[10] = {0, 3.0, 3.0, 2.0, 5.0, 10.0, 10.0, 10.0, 5.0, 10.0};
  // Indexed by body number, with entry 0 as filler. The limits are relative: 3e-6 for body 3 is
  // about 450 km at one au.
  const double dist_limit[10] = {0, 5e-6, 3e-6, 3e-6, 1e-5, 3e-5, 3e-5, 4e-5, 1e-5, 3e-5};
  ErrorStats worst[10];
  for (const auto& row : kPlanetReference) {
    // Each row holds the body, Julian date, longitude and latitude in radians, and distance in the
    // same unit as the position.
    const int body = static_cast<int>(row[0]);
    const StateVector s = state(body, row[1]);
    ErrorStats& w = worst[body];
    // Wrapping handles longitudes on either side of the full-turn seam, and the cosine turns a
    // longitude difference into arc on the sky: at latitude 17 degrees, 10" counts as about 9.6".
    w.lon = std::max(w.lon, std::fabs(wrap(longitude(s.position) - row[2])) * std::cos(row[3]) / kArcsec);
    w.lat = std::max(w.lat, std::fabs(latitude(s.position) - row[3]) / kArcsec);
    w.dist = std::max(w.dist, std::fabs(norm(s.position) / row[4] - 1.0));
  }
  for (int body = 1; body <= 9; ++body) {
    std::printf("body %d: longitude %.3f\", latitude %.3f\", distance %.2e\n", body, worst[body].lon,
                worst[body].lat, worst[body].dist);
    EXPECT_LT(worst[body].lon, lon_limit[body]) << body;
    EXPECT_LT(worst[body].lat, lon_limit[body]) << body;
    EXPECT_LT(worst[body].dist, dist_limit[body]) << body;
  }
}

// The geometric geocentric Sun: minus (barycentre - mass fraction x Moon).
Vector3 geocentric_sun_km(double t) {
  // Body 3 is the Earth-Moon barycentre, not the Earth. With the Moon at 384400 km the two are
  // about 4670 km apart, up to 6.4" seen from the Sun, far above the 0.1" limit used below.
  const StateVector emb = state(3, t);
  StateVector moon;
  EXPECT_TRUE(moon_geocentric_state(jd(t), &moon));
  return {-(emb.position.x - kMoonMassFraction * moon.position.x),
          -(emb.position.y - kMoonMassFraction * moon.position.y),
          -(emb.position.z - kMoonMassFraction * moon.position.z)};
}

TEST(PlanetSeries, PlanetsAndSunAgainstTheDeExcerpts) {
  const double lon_limit[10] = {0, 3.0, 3.0, 0.1, 5.0, 10.0, 10.0, 10.0, 5.0, 10.0};
  for (const auto& row : kPlanetDeReference) {
    const int body = static_cast<int>(row[0]);
    const Vector3 ref{row[2], row[3], row[4]};
    Vector3 got;
    double limit;
    // 399 is the Earth itself, which has no descriptor and no entry in lon_limit, so it takes its
    // limit here. Negating the geocentric Sun gives the heliocentric Earth.
    if (body == 399) {
      const Vector3 sun = geocentric_sun_km(row[1]);
      got = {-sun.x, -sun.y, -sun.z};
      limit = 0.1;
    } else {
      got = state(body, row[1]).position;
      limit = lon_limit[body];
    }
    const double dlon = std::fabs(wrap(longitude(got) - longitude(ref))) * std::cos(latitude(ref)) / kArcsec;
    const double dlat = std::fabs(latitude(got) - latitude(ref)) / kArcsec;
    std::printf("body %d at %.1f: longitude %.4f\", latitude %.4f\"\n", body, row[1], dlon, dlat);
    EXPECT_LT(dlon, limit) << body << " " << row[1];
    EXPECT_LT(dlat, limit) << body << " " << row[1];
  }
}

#ifdef ORVANE_HAVE_ERFA
// The solar terms depend on this: the geometric longitude of the Sun within
// 0.05 arcsecond of eraEpv00 over 1900-2100 (about 1.2 s of a solar term).
TEST(PlanetSeries, GeocentricSunAgainstEpv00) {
  // Cosine and sine of the J2000 obliquity, 84381.406" or about 23.44 degrees, for the rotation
  // about the x axis below.
  const double ce = std::cos(84381.406 * kArcsec), se = std::sin(84381.406 * kArcsec);
  double worst_lon = 0.0, worst_lat = 0.0, sum2 = 0.0;
  int n = 0;
  // About 19,700 samples, roughly eight to a lunar month, so the Moon's correction is tested at
  // many phases.
  for (double t = 2415020.5; t <= 2488069.5; t += 3.7) {
    double pvh[2][3], pvb[2][3];
    // The heliocentric pvh is the one needed for the Sun's direction. It is in au while the series
    // gives kilometres, which does not matter because angles alone are compared.
    eraEpv00(std::floor(t), t - std::floor(t), pvh, pvb);
    // Equatorial to the ecliptic of the series; the Sun is minus the Earth.
    const Vector3 ref{-pvh[0][0], -(ce * pvh[0][1] + se * pvh[0][2]), -(-se * pvh[0][1] + ce * pvh[0][2])};
    const Vector3 got = geocentric_sun_km(t);
    // The sign is kept until the maximum is taken. No cosine factor is needed, as the Sun stays
    // close to the ecliptic.
    const double dlon = wrap(longitude(got) - longitude(ref)) / kArcsec;
    worst_lon = std::max(worst_lon, std::fabs(dlon));
    worst_lat = std::max(worst_lat, std::fabs(latitude(got) - latitude(ref)) / kArcsec);
    sum2 += dlon * dlon;
    ++n;
  }
  std::printf("geocentric Sun 1900-2100: longitude max %.4f\" rms %.4f\", latitude max %.4f\"\n", worst_lon,
              std::sqrt(sum2 / n), worst_lat);
  EXPECT_LT(worst_lon, 0.05);
  EXPECT_LT(worst_lat, 0.05);
}
#else
// Keeps the test's name present in builds without ERFA.
TEST(PlanetSeries, GeocentricSunAgainstEpv00) { ORVANE_ERFA_ABSENT(); }
#endif

}  // namespace
}  // namespace orvane
