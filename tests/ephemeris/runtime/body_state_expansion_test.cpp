// States of a runtime-backed body record near the full state it fetched:
// their second-order expansion neglects less than 1 cm for the Earth and the
// Sun, with the two-body third-order term over the longer interval too, and
// farther away the record asks the runtime again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ephemeris/runtime/body_state.h"
#include "ephemeris/runtime/quiet_data_roots.h"
#include "ephemeris/runtime/runtime_service.h"

namespace orvane {
namespace {

constexpr double kCentimetreAu = 1e-5 / 149597870.7;  // 1 cm in AU (IAU 2012 au in km)

RuntimeBodySource record_of(int32_t target, int32_t center, double expansion_days) {
  RuntimeBodySource r;
  runtime_body_record_init(&r);
  r.mode = 1;
  r.policy_id = 0;
  r.policy = runtime_route_policy(0);
  r.target_id = target;
  r.center_id = center;
  r.expansion_days = expansion_days;
  return r;
}

// A real evaluation at t, from a record that has seen nothing else.
StateVector real_state(int32_t target, int32_t center, SplitJulianDate t) {
  RuntimeBodySource fresh = record_of(target, center, 0.0);
  RouteStateResult result;
  EXPECT_TRUE(runtime_body_evaluate(t, &fresh, 7, &result));
  return result.state;
}

double distance(const Vector3& a, const Vector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

Vector3 expanded(const StateVector& s, double dt) {
  return Vector3{s.position.x + dt * s.velocity.x + 0.5 * dt * dt * s.acceleration.x,
                 s.position.y + dt * s.velocity.y + 0.5 * dt * dt * s.acceleration.y,
                 s.position.z + dt * s.velocity.z + 0.5 * dt * dt * s.acceleration.z};
}

// With the third-order term of two-body motion, as the record adds it for
// the Sun and the Earth about each other.
Vector3 expanded_two_body(const StateVector& s, double dt) {
  const Vector3 p = expanded(s, dt);
  const Vector3& r = s.position;
  const Vector3& v = s.velocity;
  const Vector3& a = s.acceleration;
  const double rr = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
  const double k = -std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) / rr;
  const double m = -3.0 * (r.x * v.x + r.y * v.y + r.z * v.z) / (rr * rr);
  const double c = dt * dt * dt / 6.0;
  return Vector3{p.x + c * (k * v.x + m * a.x), p.y + c * (k * v.y + m * a.y),
                 p.z + c * (k * v.z + m * a.z)};
}

TEST(BodyStateExpansionTest, NeglectedTermBelowOneCentimetreOverTheInterval) {
  runtime_test::QuietDataRoots quiet;
  ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  struct Pair {
    int32_t target, center;
  };
  const Pair pairs[] = {{10, 399}, {399, 10}};
  // Where the third-order term dominates (far above the series' resolution
  // of about 1e-11 AU), its size over dt^3 bounds it over the interval.
  const double spans[] = {0.05, 0.1, 0.2};
  double worst = 0.0, worst_two_body = 0.0;
  for (const Pair p : pairs) {
    // Every 73.1 days over 1900-2100: every season and lunar phase.
    for (double jd = 2415020.5; jd < 2488070.0; jd += 73.1) {
      SplitJulianDate anchor;
      ASSERT_TRUE(split_jd_from_double(jd, &anchor));
      const StateVector s = real_state(p.target, p.center, anchor);
      for (const double dt : spans) {
        for (const double signed_dt : {-dt, dt}) {
          const StateVector real =
              real_state(p.target, p.center, split_jd_plus_days(anchor, signed_dt));
          worst = std::fmax(worst, distance(expanded(s, signed_dt), real.position) / (dt * dt * dt));
          // What the two-body term leaves out is of third order too (the
          // Earth's monthly jerk) with a smaller fourth-order part, so its
          // size over dt^3 bounds it over the shorter interval.
          worst_two_body = std::fmax(
              worst_two_body,
              distance(expanded_two_body(s, signed_dt), real.position) / (dt * dt * dt));
        }
      }
    }
  }
  const double bound = worst * kMaxStateExpansionDays * kMaxStateExpansionDays *
                       kMaxStateExpansionDays;
  std::printf("third-order term over the interval: at most %.3g cm\n", bound / kCentimetreAu);
  EXPECT_LT(bound, kCentimetreAu);
  const double two_body_bound = worst_two_body * kMaxTwoBodyExpansionDays *
                                kMaxTwoBodyExpansionDays * kMaxTwoBodyExpansionDays;
  std::printf("beyond the two-body term over its interval: at most %.3g cm\n",
              two_body_bound / kCentimetreAu);
  EXPECT_LT(two_body_bound, kCentimetreAu);
  // The two-body term is what lets the interval reach the light time.
  EXPECT_GT(worst * kMaxTwoBodyExpansionDays * kMaxTwoBodyExpansionDays * kMaxTwoBodyExpansionDays,
            kCentimetreAu);
}

TEST(BodyStateExpansionTest, WithinTheIntervalTheRecordExpandsItsAnchor) {
  runtime_test::QuietDataRoots quiet;
  ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  const SplitJulianDate anchor{2451545, 0.3};
  struct Case {
    int32_t target, center;
    double interval;
    bool two_body;
  };
  // The Sun about the Earth with the two-body term out to beyond the light
  // time; Jupiter about the Earth with the second-order expansion alone.
  const Case cases[] = {{10, 399, kMaxTwoBodyExpansionDays, true},
                        {5, 399, kMaxStateExpansionDays, false}};
  for (const Case& c : cases) {
    RuntimeBodySource r = record_of(c.target, c.center, c.interval);
    RouteStateResult result;
    ASSERT_TRUE(runtime_body_evaluate(anchor, &r, 1, &result));
    const StateVector s = result.state;
    EXPECT_EQ(r.cached_mask, 7u);  // the full state, even for a position
    for (const double fraction : {-0.999, 1e-6, 0.5, 0.84}) {
      const SplitJulianDate t = split_jd_plus_days(anchor, fraction * c.interval);
      ASSERT_TRUE(runtime_body_evaluate(t, &r, 3, &result));
      const double exact = split_jd_difference(t, anchor);
      const Vector3 want = c.two_body ? expanded_two_body(s, exact) : expanded(s, exact);
      EXPECT_NEAR(result.state.position.x, want.x, 1e-16) << c.target;
      EXPECT_NEAR(result.state.position.y, want.y, 1e-16) << c.target;
      EXPECT_NEAR(result.state.position.z, want.z, 1e-16) << c.target;
      // Within the series' own resolution of a real evaluation.
      EXPECT_LT(distance(result.state.position, real_state(c.target, c.center, t).position), 1e-10)
          << c.target;
      // The anchor stays: expansions never compound.
      EXPECT_TRUE(split_jd_equal(r.cached_instant, anchor));
    }
  }
}

TEST(BodyStateExpansionTest, OutsideTheIntervalOrWithoutItTheRuntimeAnswers) {
  runtime_test::QuietDataRoots quiet;
  ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  const SplitJulianDate anchor{2460000, 0.25};
  for (const double expansion : {kMaxStateExpansionDays, 0.0}) {
    RuntimeBodySource r = record_of(10, 399, expansion);
    RouteStateResult result;
    ASSERT_TRUE(runtime_body_evaluate(anchor, &r, 1, &result));
    // Just beyond the interval, or any other instant without it: a real
    // query, bit for bit, which becomes the new anchor.
    const double dt = expansion > 0.0 ? 1.5 * expansion : 1e-6;
    const SplitJulianDate t = split_jd_plus_days(anchor, dt);
    ASSERT_TRUE(runtime_body_evaluate(t, &r, 1, &result));
    const StateVector real = real_state(10, 399, t);
    EXPECT_EQ(std::memcmp(&result.state.position, &real.position, sizeof real.position), 0);
    EXPECT_TRUE(split_jd_equal(r.cached_instant, t));
    // With the interval every query fetched the full state.
    EXPECT_EQ(r.cached_mask, expansion > 0.0 ? 7u : 1u);
  }
}

}  // namespace
}  // namespace orvane
