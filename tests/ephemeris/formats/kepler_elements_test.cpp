/*
 * Exercises two-body Kepler elements, from checks on a single element up to a provider that
 * returns full states. Test elements come from sample_element with spans and fields changed as a
 * case needs; a set is built from them for a time block, and instants in or around that block are
 * then solved or evaluated. Results are compared with closed-form geometry, Kepler's equation
 * itself or a separate numerical integration. A holder frees each built set at scope end, except
 * in the last test, where the provider keeps it.
 */
#include "ephemeris/formats/kepler_elements.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris/formats/kepler_fixtures.h"

namespace orvane::internal {
namespace {

using testing_fixtures::kGmSun;
using testing_fixtures::kJ2000Jd;
using testing_fixtures::sample_element;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793238462643383280;

// A failed split is recorded but does not stop the test, since EXPECT_TRUE is not fatal.
SplitJulianDate at(double jd) {
  SplitJulianDate t;
  EXPECT_TRUE(split_jd_from_double(jd, &t));
  return t;
}

// A set owned for the length of a test.
struct SetHolder {
  KeplerElementSet* set = nullptr;
  // Also runs when a fatal ASSERT returns early, so set must by then be null or a pointer the
  // builder returned.
  ~SetHolder() { free_kepler_element_set(set); }
};

bool builds(const std::vector<KeplerElements>& list, double t0, double t1, SetHolder* out) {
  return build_kepler_element_set(list.data(), list.size(), &out->set, t0, t1);
}

TEST(KeplerElements, MakeChecksEveryRule) {
  struct Case {
    const char* why;
    std::function<void(KeplerElements&)> change;
    bool valid;
  };
  // Each case changes one field of a valid sample, so a refusal can be put down to that rule
  // alone. The accepted rows mark the edges: eccentricity runs from 0 up to but not including 1,
  // and angles may be negative as long as they are finite.
  const std::vector<Case> cases = {
      {"unchanged sample", [](KeplerElements&) {}, true},
      {"epoch outside the span is allowed", [](KeplerElements& e) { e.epoch_jd_tdb -= 1e5; }, true},
      {"e just below 1", [](KeplerElements& e) { e.eccentricity = 0.999999; }, true},
      {"e = 0", [](KeplerElements& e) { e.eccentricity = 0.0; }, true},
      {"negative angles", [](KeplerElements& e) { e.inclination_rad = -3.0; }, true},
      {"e = 1 (parabolic)", [](KeplerElements& e) { e.eccentricity = 1.0; }, false},
      {"negative e", [](KeplerElements& e) { e.eccentricity = -1e-12; }, false},
      {"end equal to start", [](KeplerElements& e) { e.jd_tdb_end = e.jd_tdb_start; }, false},
      {"end before start", [](KeplerElements& e) { e.jd_tdb_end = e.jd_tdb_start - 1; }, false},
      {"mu zero", [](KeplerElements& e) { e.mu_au3_day2 = 0.0; }, false},
      {"a negative", [](KeplerElements& e) { e.semi_major_axis_au = -2.5; }, false},
      {"start NaN", [](KeplerElements& e) { e.jd_tdb_start = kNaN; }, false},
      {"end infinite", [](KeplerElements& e) { e.jd_tdb_end = kInf; }, false},
      {"epoch NaN", [](KeplerElements& e) { e.epoch_jd_tdb = kNaN; }, false},
      {"inclination infinite", [](KeplerElements& e) { e.inclination_rad = -kInf; }, false},
      {"node NaN", [](KeplerElements& e) { e.longitude_ascending_node_rad = kNaN; }, false},
      {"periapsis NaN", [](KeplerElements& e) { e.argument_periapsis_rad = kNaN; }, false},
      {"mean anomaly infinite", [](KeplerElements& e) { e.mean_anomaly_at_epoch_rad = kInf; },
       false},
  };
  for (const Case& c : cases) {
    KeplerElements in = sample_element(kJ2000Jd, kJ2000Jd + 10, 5, 5);
    c.change(in);
    KeplerElements out;
    // A marker no input uses, so a write by a refused call would show up.
    out.target_id = -7;
    const bool ok = make_kepler_elements(
        in.target_id, in.center_id, &out, in.jd_tdb_start, in.jd_tdb_end, in.epoch_jd_tdb,
        in.mu_au3_day2, in.semi_major_axis_au, in.eccentricity, in.inclination_rad,
        in.longitude_ascending_node_rad, in.argument_periapsis_rad, in.mean_anomaly_at_epoch_rad);
    EXPECT_EQ(ok, c.valid) << c.why;
    // Ids are stored as given (target equal to center is not judged here);
    // a refused element leaves the output alone.
    EXPECT_EQ(out.target_id, c.valid ? 5 : -7) << c.why;
  }
  const KeplerElements e = sample_element(kJ2000Jd, kJ2000Jd + 1);
  EXPECT_FALSE(make_kepler_elements(1, 2, nullptr, e.jd_tdb_start, e.jd_tdb_end, e.epoch_jd_tdb,
                                    e.mu_au3_day2, e.semi_major_axis_au, e.eccentricity, 0, 0,
                                    0, 0));
}

// The elements meeting [t0, t1] must cover it without a real gap and share one target and center.
// Orbit values are judged over the whole list, though, so a bad element fails the build even
// hundreds of days away.
TEST(KeplerElementSet, BuildCoverageAndPairRules) {
  const double t = kJ2000Jd;
  auto el = [](double s, double e) { return sample_element(s, e); };
  auto other_pair = [](double s, double e) { return sample_element(s, e, 2000002, 10); };
  // The field is set directly, because make_kepler_elements would refuse e = 1; here the builder
  // has to catch it.
  auto bad_e = [](double s, double e) {
    KeplerElements x = sample_element(s, e);
    x.eccentricity = 1.0;
    return x;
  };
  auto bad_a = [](double s, double e) {
    KeplerElements x = sample_element(s, e);
    x.semi_major_axis_au = -1.0;
    return x;
  };
  struct Case {
    const char* why;
    std::vector<KeplerElements> list;
    double t0, t1;
    bool builds;
    // Compared only when the build succeeds.
    uint64_t kept;
  };
  // Near JD 2451545 a double moves in steps of 2^-31, about 4.66e-10 day. So t + 5e-10 is stored
  // one step late and accepted, while t + 2e-9 is stored four steps late, about 1.86e-9 day, and
  // refused. A small change to such an offset may not change the stored value at all. Block ends
  // are inclusive: an element starting exactly at t + 20 meets [t, t + 20].
  const std::vector<Case> cases = {
      {"one element beyond both ends", {el(t - 1, t + 21)}, t, t + 20, true, 1},
      {"join within the slack", {el(t, t + 10), el(t + 10 + 5e-10, t + 20)}, t, t + 20, true, 2},
      {"gap of 1e-6 day", {el(t, t + 10), el(t + 10 + 1e-6, t + 20)}, t, t + 20, false, 0},
      {"first start 5e-10 late", {el(t + 5e-10, t + 20)}, t, t + 20, true, 1},
      {"first start 2e-9 late", {el(t + 2e-9, t + 20)}, t, t + 20, false, 0},
      {"last end 5e-10 early", {el(t, t + 20 - 5e-10)}, t, t + 20, true, 1},
      {"last end 2e-9 early", {el(t, t + 20 - 2e-9)}, t, t + 20, false, 0},
      {"overlaps allowed, unsorted input",
       {el(t + 8, t + 20), el(t, t + 12), el(t + 5, t + 9)}, t, t + 20, true, 3},
      {"a nested element does not extend the reach",
       {el(t, t + 10), el(t + 2, t + 3), el(t + 11, t + 20)}, t, t + 20, false, 0},
      {"other pair outside the block is ignored",
       {el(t, t + 20), other_pair(t + 30, t + 40)}, t, t + 20, true, 1},
      {"other pair touching the block end fails",
       {el(t, t + 20), other_pair(t + 20, t + 40)}, t, t + 20, false, 0},
      {"e = 1 far outside the block fails", {el(t, t + 20), bad_e(t + 500, t + 600)}, t, t + 20,
       false, 0},
      {"negative a outside the block fails", {bad_a(t - 90, t - 80), el(t, t + 20)}, t, t + 20,
       false, 0},
      {"nothing meets the block", {el(t + 30, t + 40)}, t, t + 20, false, 0},
      {"an instant block", {el(t, t + 20)}, t + 5, t + 5, true, 1},
      {"t0 after t1", {el(t, t + 20)}, t + 10, t + 5, false, 0},
      {"t0 NaN", {el(t, t + 20)}, kNaN, t + 5, false, 0},
      {"t1 infinite", {el(t, t + 20)}, t, kInf, false, 0},
  };
  for (const Case& c : cases) {
    SetHolder h;
    // Starts from a junk non-null address, so a null after a failure must have been written by the
    // builder.
    h.set = reinterpret_cast<KeplerElementSet*>(&h);  // must be nulled
    const bool ok = builds(c.list, c.t0, c.t1, &h);
    EXPECT_EQ(ok, c.builds) << c.why;
    if (!ok) {
      // For a NaN, infinite or reversed block the test leaves open what the output holds.
      if (std::isfinite(c.t0) && std::isfinite(c.t1) && c.t0 <= c.t1) {
        EXPECT_EQ(h.set, nullptr) << c.why;
      }
      // The junk value points at h itself on the stack and must not reach free_kepler_element_set
      // when the holder goes out of scope.
      h.set = nullptr;
      continue;
    }
    ASSERT_NE(h.set, nullptr);
    EXPECT_EQ(h.set->count, c.kept) << c.why;
    EXPECT_EQ(h.set->target_id, 2000001);
    EXPECT_EQ(h.set->center_id, 10);
    EXPECT_EQ(h.set->t0, c.t0);
    EXPECT_EQ(h.set->t1, c.t1);
    EXPECT_EQ(h.set->max_iterations, 32);
    EXPECT_EQ(h.set->tolerance, 1e-14);
    for (uint64_t i = 1; i < h.set->count; ++i) {
      EXPECT_LE(h.set->elements()[i - 1].jd_tdb_start, h.set->elements()[i].jd_tdb_start)
          << c.why;
    }
  }
  SetHolder h;
  const KeplerElements one = el(t, t + 1);
  // Null list, zero count and null output are tried one at a time; the element itself covers [t, t
  // + 1] exactly.
  EXPECT_FALSE(build_kepler_element_set(nullptr, 1, &h.set, t, t + 1));
  EXPECT_FALSE(build_kepler_element_set(&one, 0, &h.set, t, t + 1));
  EXPECT_FALSE(build_kepler_element_set(&one, 1, nullptr, t, t + 1));
  free_kepler_element_set(nullptr);
}

// Both start values occur twice with the longer span first, so ordering by start alone could leave
// 9 before 6 and 7 before 2. The end pointer is one past the last element.
TEST(KeplerElementSet, SortOrdersByStartThenEnd) {
  std::vector<KeplerElements> list = {sample_element(5, 9), sample_element(1, 7),
                                      sample_element(5, 6), sample_element(1, 2)};
  sort_kepler_elements(list.data(), list.data() + list.size());
  const double expected[4][2] = {{1, 2}, {1, 7}, {5, 6}, {5, 9}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].jd_tdb_start, expected[i][0]);
    EXPECT_EQ(list[i].jd_tdb_end, expected[i][1]);
  }
}

// Which element serves an instant: the first holding it, or in an accepted
// slack of the block the nearest; outside the block nothing.
TEST(KeplerSolver, ChoosesTheElementInForce) {
  const double t = kJ2000Jd;
  KeplerElements first = sample_element(t, t + 10);
  KeplerElements second = sample_element(t + 10, t + 20);
  // The semi-major axis serves as a label: first keeps 2.5 from the sample, and 3.0, 4.0 and 5.0
  // tell the others apart.
  second.semi_major_axis_au = 3.0;
  KeplerElements gapped = sample_element(t + 10 + 5e-10, t + 20);
  gapped.semi_major_axis_au = 4.0;
  KeplerElements late = sample_element(t + 5e-10, t + 20);
  late.semi_major_axis_au = 5.0;

  struct Case {
    const char* why;
    std::vector<KeplerElements> list;
    SplitJulianDate time;
    double expected_a;  // NaN: refused
  };
  // Giving day and fraction separately allows instants finer than one step of a double. The gap
  // before gapped is one such step, about 4.66e-10 day: 1e-10 is nearer the end of first, while
  // 4e-10 is only about 0.66e-10 from the start of gapped. Added to t as a single double, 1e-10
  // would round away.
  const int64_t day = static_cast<int64_t>(t);  // t is a whole day plus 0.0
  const std::vector<Case> cases = {
      {"shared boundary takes the earlier element", {second, first}, at(t + 10), 2.5},
      {"just after the boundary", {second, first}, {day + 10, 1e-6}, 3.0},
      {"inside an accepted gap, nearer the first", {first, gapped}, {day + 10, 1e-10}, 2.5},
      {"inside an accepted gap, nearer the second", {first, gapped}, {day + 10, 4e-10}, 4.0},
      {"before a late first start", {late}, at(t), 5.0},
      {"block end", {first, second}, at(t + 20), 3.0},
      {"before the block", {first, second}, {day - 1, 0.999999}, kNaN},
      {"after the block", {first, second}, {day + 20, 1e-6}, kNaN},
      {"invalid instant", {first, second}, {day + 1, kNaN}, kNaN},
  };
  for (const Case& c : cases) {
    SetHolder h;
    // The rows with a gap or a late start get through this build only because of the slack.
    ASSERT_TRUE(builds(c.list, t, t + 20, &h)) << c.why;
    const KeplerElements* used = nullptr;
    double ea = 0.0;
    double d = 0.0;
    const bool ok = solve_kepler_at(c.time, h.set, &used, &ea, &d);
    EXPECT_EQ(ok, !std::isnan(c.expected_a)) << c.why;
    if (ok) {
      EXPECT_EQ(used->semi_major_axis_au, c.expected_a) << c.why;
      Vector3 p;
      EXPECT_TRUE(kepler_position(c.time, h.set, &p)) << c.why;
    }
  }
}

// The eccentric anomaly solves E - e sin E = M, from circular orbits to
// nearly parabolic ones, with M over its whole range (the start value moves
// to +-pi for e >= 0.8).
TEST(KeplerSolver, SolvesKeplersEquation) {
  // 0.79 and 0.8 sit on either side of the change of start value. At 0.999999 the slope of the
  // equation, 1 - e cos E, falls to 1e-6 at E = 0, which makes small anomalies the hard ones.
  const double eccentricities[] = {0.0, 0.3, 0.79, 0.8, 0.9, 0.99, 0.999, 0.999999};
  // Values beyond +-pi check the reduction by whole turns: 5.0 becomes about -1.283, -7.0 about
  // -0.717, and 40.0, less six turns, about 2.301.
  const double anomalies[] = {0.0, 1e-6, 0.1, 1.0, 3.0, kPi - 1e-9, -1e-6, -0.1, -2.0, 5.0,
                              -7.0, 40.0};
  const double t = kJ2000Jd;
  for (double ecc : eccentricities) {
    for (double m0 : anomalies) {
      KeplerElements e = sample_element(t, t + 1);
      e.eccentricity = ecc;
      // The sample's epoch equals its start, so evaluating at t adds no mean motion and M is m0
      // itself.
      e.mean_anomaly_at_epoch_rad = m0;
      SetHolder h;
      ASSERT_TRUE(builds({e}, t, t + 1, &h));
      const KeplerElements* used = nullptr;
      double ea = 0.0;
      double d = 0.0;
      ASSERT_TRUE(solve_kepler_at(at(t), h.set, &used, &ea, &d)) << ecc << " " << m0;
      double m = std::remainder(m0, 2 * kPi);
      // The difference is wrapped as well, since near +-pi the two sides may lie a whole turn
      // apart and still agree.
      const double residual = std::remainder(ea - ecc * std::sin(ea) - m, 2 * kPi);
      EXPECT_NEAR(residual, 0.0, 1e-14) << "e " << ecc << " M " << m0;
      EXPECT_LE(std::fabs(ea), kPi + 1e-12);
      // d is the derivative of E - e sin E and also the distance over the semi-major axis, r / a.
      EXPECT_DOUBLE_EQ(d, 1.0 - ecc * std::cos(ea));
      if (ecc == 0.0) {
        EXPECT_NEAR(ea, m, 1e-15);
      }
    }
  }
}

TEST(KeplerStates, CircularOrbitGeometry) {
  const double t = kJ2000Jd;
  KeplerElements e = sample_element(t - 400, t + 400);
  e.eccentricity = 0.0;
  e.mean_anomaly_at_epoch_rad = 0.0;
  // The sample puts the epoch at its start, t - 400. Moving it to t makes the mean anomaly zero
  // there, which the expected position below depends on.
  e.epoch_jd_tdb = t;
  e.semi_major_axis_au = 1.7;
  SetHolder h;
  ASSERT_TRUE(builds({e}, t - 400, t + 400, &h));

  // At the epoch the body stands at periapsis direction, a times the rotated
  // unit vector.
  const double co = std::cos(e.longitude_ascending_node_rad);
  const double so = std::sin(e.longitude_ascending_node_rad);
  const double cw = std::cos(e.argument_periapsis_rad);
  const double sw = std::sin(e.argument_periapsis_rad);
  const double ci = std::cos(e.inclination_rad);
  const double si = std::sin(e.inclination_rad);
  Vector3 p;
  ASSERT_TRUE(kepler_position(at(t), h.set, &p));
  // M = 0 gives E = 0 and an in-plane position of (a, 0), so only the first column of the node,
  // inclination and periapsis rotation takes part.
  EXPECT_NEAR(p.x, 1.7 * (co * cw - so * sw * ci), 1e-15);
  EXPECT_NEAR(p.y, 1.7 * (so * cw + co * sw * ci), 1e-15);
  EXPECT_NEAR(p.z, 1.7 * (sw * si), 1e-15);

  // Everywhere: |r| = a, |v| = sqrt(mu / a), r . v = 0.
  for (double dt : {-399.0, -123.4, 0.5, 77.0, 399.0}) {
    // One turn at a = 1.7 takes about 365.26 * 1.7^1.5, or 810 days, so offsets from -399 to 399
    // span almost the whole orbit. The expected speed is 0.01720 / sqrt(1.7), about 0.01319
    // AU/day.
    Vector3 v;
    ASSERT_TRUE(kepler_position(at(t + dt), h.set, &p));
    ASSERT_TRUE(kepler_velocity(at(t + dt), h.set, &v));
    EXPECT_NEAR(vec3_norm(p), 1.7, 1e-14);
    EXPECT_NEAR(vec3_norm(v), std::sqrt(kGmSun / 1.7), 1e-16);
    EXPECT_NEAR(vec3_dot(p, v), 0.0, 1e-16);
  }
}

TEST(KeplerStates, AccelerationIsCentralGravity) {
  const double t = kJ2000Jd;
  for (double ecc : {0.0, 0.5, 0.95}) {
    // At a = 2.5 a turn lasts about 1444 days, so 1999 days take the mean anomaly from 0.3 to
    // about 9.0 rad, past a full turn.
    KeplerElements e = sample_element(t, t + 2000);
    e.eccentricity = ecc;
    SetHolder h;
    ASSERT_TRUE(builds({e}, t, t + 2000, &h));
    for (double dt : {0.0, 333.3, 1999.0}) {
      Vector3 p;
      Vector3 a;
      ASSERT_TRUE(kepler_position(at(t + dt), h.set, &p));
      ASSERT_TRUE(kepler_acceleration(at(t + dt), h.set, &a));
      const double r = vec3_norm(p);
      // The expected vector is built from the returned position, so this shows that the two agree,
      // not that the position is right.
      const double k = -kGmSun / (r * r * r);
      EXPECT_NEAR(a.x, k * p.x, 1e-18);
      EXPECT_NEAR(a.y, k * p.y, 1e-18);
      EXPECT_NEAR(a.z, k * p.z, 1e-18);
    }
  }
}

// Independent two-body propagation: integrate r'' = -mu r / |r|^3 with a
// classical Runge-Kutta scheme from the Kepler state at one instant and
// compare with the Kepler position and velocity 200 days later.
TEST(KeplerStates, AgreesWithNumericalTwoBodyPropagation) {
  struct Orbit {
    double a, e, i, node, peri, m0;
  };
  // Rows follow the member order of Orbit. In the third, the mean motion is about 0.003005
  // rad/day, so the mean anomaly rises from -0.4 at the epoch to about 0.204 after 201 days and
  // crosses zero, which is periapsis.
  const Orbit orbits[] = {
      {2.5, 0.1, 0.2, 1.1, 0.7, 0.3},
      {1.0, 0.0167, 0.0, 0.0, 1.8, -2.0},
      {3.2, 0.6, 2.5, 4.0, 5.5, -0.4},  // retrograde, passes periapsis
      {17.8, 0.967, 2.83, 1.02, 1.94, 6.2},
  };
  const double t = kJ2000Jd;
  for (const Orbit& o : orbits) {
    // The extra day at each end keeps t and t + 200 inside the block. It also puts the epoch at t
    // - 1, so even the starting state depends on propagation.
    KeplerElements e = sample_element(t - 1, t + 201);
    e.semi_major_axis_au = o.a;
    e.eccentricity = o.e;
    e.inclination_rad = o.i;
    e.longitude_ascending_node_rad = o.node;
    e.argument_periapsis_rad = o.peri;
    e.mean_anomaly_at_epoch_rad = o.m0;
    SetHolder h;
    ASSERT_TRUE(builds({e}, t - 1, t + 201, &h));

    double y[6];
    Vector3 p0;
    Vector3 v0;
    ASSERT_TRUE(kepler_position(at(t), h.set, &p0));
    ASSERT_TRUE(kepler_velocity(at(t), h.set, &v0));
    y[0] = p0.x, y[1] = p0.y, y[2] = p0.z, y[3] = v0.x, y[4] = v0.y, y[5] = v0.z;
    // The state holds position in 0-2 and velocity in 3-5. Its derivative is the velocity followed
    // by the acceleration, with r2 * sqrt(r2) as the cube of the distance.
    auto deriv = [](const double* s, double* out) {
      const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
      const double k = -kGmSun / (r2 * std::sqrt(r2));
      for (int j = 0; j < 3; ++j) {
        out[j] = s[j + 3];
        out[j + 3] = k * s[j];
      }
    };
    // The step is 0.005 day. The scheme's own error grows with about the fourth power of the step,
    // so a coarser one could break the bound below with the Kepler code unchanged.
    const int steps = 40000;
    const double dt = 200.0 / steps;
    for (int s = 0; s < steps; ++s) {
      double k1[6], k2[6], k3[6], k4[6], tmp[6];
      deriv(y, k1);
      // All four slopes start from the same y, which must stay untouched until the weighted sum;
      // the weights 1, 2, 2, 1 over 6 add up to one full step.
      for (int j = 0; j < 6; ++j) tmp[j] = y[j] + 0.5 * dt * k1[j];
      deriv(tmp, k2);
      for (int j = 0; j < 6; ++j) tmp[j] = y[j] + 0.5 * dt * k2[j];
      deriv(tmp, k3);
      for (int j = 0; j < 6; ++j) tmp[j] = y[j] + dt * k3[j];
      deriv(tmp, k4);
      for (int j = 0; j < 6; ++j) y[j] += dt / 6.0 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }
    Vector3 p1;
    Vector3 v1;
    ASSERT_TRUE(kepler_position(at(t + 200), h.set, &p1));
    ASSERT_TRUE(kepler_velocity(at(t + 200), h.set, &v1));
    // Scales with the orbit: 2.5e-11 for a = 2.5 and 1.78e-10 for a = 17.8. The same number bounds
    // AU and AU/day.
    const double tolerance = 1e-11 * o.a;
    EXPECT_NEAR(p1.x, y[0], tolerance) << o.a;
    EXPECT_NEAR(p1.y, y[1], tolerance) << o.a;
    EXPECT_NEAR(p1.z, y[2], tolerance) << o.a;
    EXPECT_NEAR(v1.x, y[3], tolerance) << o.a;
    EXPECT_NEAR(v1.y, y[4], tolerance) << o.a;
    EXPECT_NEAR(v1.z, y[5], tolerance) << o.a;
  }
}

TEST(KeplerProvider, ServesItsTargetAndAssemblesFullStates) {
  const double t = kJ2000Jd;
  const std::vector<KeplerElements> list = {sample_element(t, t + 10),
                                            sample_element(t + 10, t + 20),
                                            sample_element(t + 50, t + 60)};
  EphemerisProvider provider;
  // Only the first two elements meet [t + 1, t + 19]; the one starting at t + 50 is left out.
  ASSERT_TRUE(make_kepler_provider(list.data(), list.size(), &provider, t + 1, t + 19));
  EXPECT_EQ(provider.source_kind, kSourceKindKepler);
  EXPECT_EQ(provider.handles.size(), 1u);
  EXPECT_EQ(provider.footprint, 88u * 2 + 48);  // the two elements kept
  EXPECT_EQ(provider.position_velocity, nullptr);
  EXPECT_EQ(provider.state, nullptr);

  // The one handle answers for the elements' target only.
  EXPECT_EQ(provider.body_id, 2000001);
  BodyStateSource source;
  StateVector state;
  // Asking for a source succeeds even for an unknown body; the refusal comes when the state is
  // evaluated.
  ASSERT_TRUE(provider.body_state_source(123456, &source));
  EXPECT_FALSE(evaluate_body_state(at(t + 12.25), &source, 7, &state));
  ASSERT_TRUE(provider.body_state_source(2000001, &source));
  ASSERT_TRUE(evaluate_body_state(at(t + 12.25), &source, 7, &state));
  Vector3 p;
  Vector3 v;
  Vector3 a;
  // The handle is the element set itself, so direct calls use the same data and the comparisons
  // need no tolerance.
  ASSERT_TRUE(kepler_position(at(t + 12.25), provider.handles[0], &p));
  ASSERT_TRUE(kepler_velocity(at(t + 12.25), provider.handles[0], &v));
  ASSERT_TRUE(kepler_acceleration(at(t + 12.25), provider.handles[0], &a));
  EXPECT_EQ(state.position.x, p.x);
  EXPECT_EQ(state.velocity.y, v.y);
  EXPECT_EQ(state.acceleration.z, a.z);
  // The element over [t + 10, t + 20] holds this instant, but the block ends at t + 19, and the
  // block decides.
  EXPECT_FALSE(evaluate_body_state(at(t + 19.5), &source, 1, &state));

  // A failed build leaves the provider empty (its old set released first by
  // the test, as a filler never releases).
  provider.reset();
  // No element covers the stretch from t + 20 to t + 30, so the build is refused.
  EXPECT_FALSE(make_kepler_provider(list.data(), list.size(), &provider, t + 1, t + 30));
  EXPECT_EQ(provider.source_kind, kSourceKindEmpty);
  EXPECT_TRUE(provider.handles.empty());
  EXPECT_EQ(provider.position, nullptr);
  EXPECT_FALSE(make_kepler_provider(list.data(), list.size(), nullptr, t + 1, t + 2));
}

}  // namespace
}  // namespace orvane::internal
