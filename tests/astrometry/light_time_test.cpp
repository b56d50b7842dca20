/*
 * Checks the light-time solver and its Shapiro delay against motions whose positions, velocities
 * and accelerations are known in closed form. Callbacks hand those motions to the solver through a
 * user pointer; the results are then compared with the motion at the retarded instant, with finite
 * differences of neighbouring solutions, or with a delay summed by hand. The plain forms use
 * absolute positions, while most relativistic tests use positions relative to the first body in a
 * list. Other tests cover iteration limits, default settings, rejected arguments and agreement
 * between the position, rate and acceleration depths.
 */
#include "astrometry/light_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "astrometry/motion_fixtures.h"

namespace orvane {
namespace {

using testing::CircularMotion;
using testing::days_after_j2000;
using testing::distance;
using testing::motion_acceleration;
using testing::motion_position;
using testing::motion_velocity;

// Light time in days per AU: it multiplies a distance in AU to give tau, so 5.2 AU takes about
// 0.030 days.
constexpr double kK = 0.00577551833109;
// The common observation instant. The shifted instants below, and the offset in fast_position,
// repeat the literal 8000.25, so all of them have to change together.
const SplitJulianDate kT = days_after_j2000(8000.25);

// Jupiter-like target and an Earth-like observer.
CircularMotion jupiter() { return CircularMotion{{0, 0, 0}, 5.2, 0.00145, 1.0, 0.02}; }
CircularMotion earth() { return CircularMotion{{0, 0, 0}, 1.0, 0.0172, 0.3, 0.409}; }

// The target's own callbacks over a CircularMotion.
LightTimeTarget source_of(CircularMotion* m) { return {motion_position, motion_velocity, motion_acceleration, m}; }
// Velocity and acceleration are value-initialised to zero, which is enough for the forms that
// solve for position alone.
StateVector at_rest(const Vector3& p) { return {p, {}, {}}; }

// A light-time solution through every depth, as flat fields.
struct Solved {
  bool ok = false;
  // The observer-to-target vector in AU with its first and second time derivatives, per day and
  // per day squared.
  Vector3 d, dd, d2d;
  double tau = 0, dtau = 0, d2tau = 0;
};

// Copies the result whether or not the solve succeeded, so callers have to check ok before they
// read the other fields.
Solved unpacked(bool ok, const LightTimeResult& lt) {
  return {ok, lt.d.position, lt.d.velocity, lt.d.acceleration, lt.tau, lt.tau_rate, lt.tau_accel};
}

// Solves at one instant with all derivatives. The motions are taken by value because the callbacks
// need a mutable pointer and count calls in it; the caller's const motions stay untouched. The 0
// for the iteration count selects the default of 8.
Solved plain_at(SplitJulianDate t, CircularMotion target, CircularMotion observer, double tolerance) {
  LightTimeResult lt;
  const bool ok = light_time_newtonian_accel(t, observer.state(t), source_of(&target), {kK, tolerance, 0}, &lt);
  return unpacked(ok, lt);
}

// The tolerance is absolute and applies to each component separately, not to the length of the
// difference.
void expect_near(const Vector3& a, const Vector3& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Central first difference. Its truncation error is about h*h/6 times the third derivative: for
// the Earth-like motion with h = 1e-3 that is 1e-6 / 6 * 0.0172^3, or about 8.5e-13, just inside
// the 2e-12 allowed for velocities below.
Vector3 central(const Vector3& minus, const Vector3& plus, double h) {
  return {(plus.x - minus.x) / (2 * h), (plus.y - minus.y) / (2 * h), (plus.z - minus.z) / (2 * h)};
}
// Second difference. Dividing by h*h magnifies rounding: at 5 AU the last bit is about 9e-16,
// which becomes about 9e-10 for h = 1e-3. That is why comparisons through it need a much looser
// tolerance than those through central().
Vector3 second(const Vector3& minus, const Vector3& mid, const Vector3& plus, double h) {
  return {(plus.x - 2 * mid.x + minus.x) / (h * h), (plus.y - 2 * mid.y + minus.y) / (h * h),
          (plus.z - 2 * mid.z + minus.z) / (h * h)};
}

TEST(LightTimeNewtonian, ConvergesToTheRetardedTarget) {
  CircularMotion target = jupiter();
  const CircularMotion observer = earth();
  LightTimeResult r;
  ASSERT_TRUE(light_time_newtonian(kT, at_rest(observer.position(kT)), source_of(&target), {kK, 1e-15, 8}, &r));
  const Vector3 d = r.d.position, p = r.target.position;
  const double tau = r.tau;
  // Rebuilds the emission instant from the solved tau, so the next check shows that the returned
  // position and the returned tau belong to the same instant.
  const SplitJulianDate retarded = days_after_j2000(8000.25 - tau);
  EXPECT_NEAR(distance(p, target.position(retarded)), 0.0, 1e-12);
  EXPECT_NEAR(tau, kK * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-15);
  EXPECT_GT(tau, 0.02);  // about 4 to 6 AU of light time
  // Up to 8 iterations plus the first estimate. The counter moves in the motion_position callback
  // alone, so the direct target.position() call above does not add to it.
  EXPECT_LE(target.calls, 9);
}

// A target fast enough (k v about 0.58) that the iteration contracts slowly.
bool fast_position(SplitJulianDate t, void* user, Vector3* out) {
  // The user pointer is a plain int call counter here, not a CircularMotion.
  ++*static_cast<int*>(user);
  // The offset below puts x at 1.0 at kT. The distance there is sqrt(1.25), or 1.118 AU, giving a
  // first tau near 0.00646 days, while the solution is near 0.00436. The error shrinks by a factor
  // of only about 0.43 per pass, so 8 passes still leave it far above 1e-13.
  const double days = split_jd_days_between(kJ2000, t);
  *out = {1.0 + 100.0 * days - 100.0 * 8000.25, 0.5, 0.0};
  return true;
}

TEST(LightTimeNewtonian, IterationLimitsAndTolerances) {
  const StateVector origin{};
  struct Case {
    int32_t max_iterations;
    double tolerance;
    bool ok;
    int calls;  // -1: not checked
    const char* why;
  };
  const Case cases[] = {
      {0, 1e-13, false, 9, "0 iterations means 8; 8 are too few here; N + 1 calls"},
      {-3, 1e-13, false, 9, "a negative count means 8 as well"},
      {100, 1e-13, true, -1, "enough iterations converge"},
      {1, 1e-13, false, 2, "one iteration: the second estimate differs too much"},
      {100, 0.0, true, -1, "tolerance 0 means 1e-13"},
      {100, -1.0, true, -1, "a negative tolerance means 1e-13"},
      {100, NAN, true, -1, "NaN tolerance means 1e-13"},
  };
  // The reference solve spells out tolerance 1e-13 and 100 iterations. A case that relies on the
  // default tolerance must match it in both tau and call count; a noticeably different default
  // would stop after another number of passes.
  int reference_calls = 0;
  LightTimeResult reference;
  ASSERT_TRUE(light_time_newtonian(kT, origin, {fast_position, nullptr, nullptr, &reference_calls}, {kK, 1e-13, 100},
                                   &reference));
  const double tau = reference.tau;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int calls = 0;
    LightTimeResult out;
    // Sentinel values that no solution here can produce, so a write on a failed solve shows up.
    out.d.position = {9, 9, 9};
    out.tau = 9.0;
    EXPECT_EQ(light_time_newtonian(kT, origin, {fast_position, nullptr, nullptr, &calls},
                                   {kK, c.tolerance, c.max_iterations}, &out),
              c.ok);
    const double out_tau = out.tau;
    if (c.calls >= 0) {
      EXPECT_EQ(calls, c.calls);
    }
    if (c.ok) {
      EXPECT_EQ(calls, reference_calls);
      // Exact equality is intended: the same steps with the same effective settings give the same
      // bits.
      EXPECT_EQ(out_tau, tau);
    } else {
      EXPECT_EQ(out_tau, 9.0);  // nothing written on failure
      EXPECT_EQ(out.d.position.x, 9.0);
    }
  }
}

TEST(LightTimeNewtonian, RejectsBadArguments) {
  CircularMotion target = jupiter();
  const StateVector o = at_rest(earth().position(kT));
  const LightTimeTarget source = source_of(&target);
  LightTimeResult r;
  // Each call in this group spoils one input and keeps the rest usable. A tolerance of 0 is not
  // one of the faults, since it selects the default.
  EXPECT_FALSE(light_time_newtonian(kT, o, source, {0.0, 0, 8}, &r));
  EXPECT_FALSE(light_time_newtonian(kT, o, source, {NAN, 0, 8}, &r));
  EXPECT_FALSE(light_time_newtonian({0, NAN}, o, source, {kK, 0, 8}, &r));
  EXPECT_FALSE(light_time_newtonian(kT, at_rest({NAN, 0, 0}), source, {kK, 0, 8}, &r));
  EXPECT_FALSE(light_time_newtonian(kT, o, {nullptr, motion_velocity, motion_acceleration, &target}, {kK, 0, 8}, &r));
  EXPECT_FALSE(light_time_newtonian(kT, o, source, {kK, 0, 8}, nullptr));
  // Target at the observer: fails before any iteration.
  CircularMotion same = earth();
  EXPECT_FALSE(light_time_newtonian(kT, at_rest(same.position(kT)), source_of(&same), {kK, 0, 8}, &r));
  // The single call is the first estimate at kT, which finds zero distance and gives no direction
  // to work with. More calls would mean the solver had gone on iterating.
  EXPECT_EQ(same.calls, 1);
  // The rate forms need their callbacks.
  EXPECT_FALSE(light_time_newtonian_rates(kT, o, {motion_position, nullptr, nullptr, &target}, {kK, 0, 8}, &r));
  // A velocity callback alone is not enough for the acceleration form, so the missing one has to
  // be caught even though the position could be solved.
  EXPECT_FALSE(light_time_newtonian_accel(kT, o, {motion_position, motion_velocity, nullptr, &target}, {kK, 0, 8}, &r));
}

TEST(LightTimeNewtonian, RatesMatchFiniteDifferences) {
  const CircularMotion target = jupiter();
  const CircularMotion observer = earth();
  const double h = 1e-3;
  // The tolerance is tight because dividing by 2h multiplies any leftover iteration error by 500.
  // The default 8 iterations are enough: k v is about 0.00578 * 5.2 * 0.00145, or 4.4e-5, so each
  // pass gains more than four digits.
  const Solved mid = plain_at(kT, target, observer, 1e-16);
  const Solved minus = plain_at(days_after_j2000(8000.25 - h), target, observer, 1e-16);
  const Solved plus = plain_at(days_after_j2000(8000.25 + h), target, observer, 1e-16);
  ASSERT_TRUE(mid.ok && minus.ok && plus.ok);
  expect_near(mid.dd, central(minus.d, plus.d, h), 2e-12);
  EXPECT_NEAR(mid.dtau, (plus.tau - minus.tau) / (2 * h), 1e-14);
  expect_near(mid.d2d, second(minus.d, mid.d, plus.d, h), 1e-8);
  // Second rates against the difference of the analytic first rates.
  expect_near(mid.d2d, central(minus.dd, plus.dd, h), 1e-13);
  // Differencing the analytic first rates once avoids the division by h*h, so the second rates can
  // be held to far tighter limits than with second().
  EXPECT_NEAR(mid.d2tau, (plus.dtau - minus.dtau) / (2 * h), 1e-15);
}

// Deflecting bodies for the relativistic forms: a list of motions, each
// taken relative to the first (the primary), as the pipeline supplies them.
struct Bodies {
  // Must not be empty: every callback below subtracts motions[0]. Entry 0 relative to itself is
  // therefore exactly zero.
  std::vector<CircularMotion> motions;
  CircularMotion target;
};

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The user pointer has to be a Bodies. Target and primary are both evaluated at the instant the
// solver asks for, so a retarded request subtracts the primary's retarded position, not its
// position at observation.
bool target_position(SplitJulianDate t, void* c, Vector3* out) {
  auto* b = static_cast<Bodies*>(c);
  *out = sub(b->target.position(t), b->motions[0].position(t));
  return true;
}
bool target_velocity(SplitJulianDate t, void* c, Vector3* out) {
  auto* b = static_cast<Bodies*>(c);
  *out = sub(b->target.velocity(t), b->motions[0].velocity(t));
  return true;
}
bool target_acceleration(SplitJulianDate t, void* c, Vector3* out) {
  auto* b = static_cast<Bodies*>(c);
  *out = sub(b->target.acceleration(t), b->motions[0].acceleration(t));
  return true;
}
// The index is used unchecked, so a body list must not claim more entries than motions holds.
bool body_position(SplitJulianDate t, void* c, int32_t i, Vector3* out) {
  auto* b = static_cast<Bodies*>(c);
  *out = sub(b->motions[i].position(t), b->motions[0].position(t));
  return true;
}
bool body_velocity(SplitJulianDate t, void* c, int32_t i, Vector3* out) {
  auto* b = static_cast<Bodies*>(c);
  *out = sub(b->motions[i].velocity(t), b->motions[0].velocity(t));
  return true;
}
bool body_acceleration(SplitJulianDate t, void* c, int32_t i, Vector3* out) {
  auto* b = static_cast<Bodies*>(c);
  *out = sub(b->motions[i].acceleration(t), b->motions[0].acceleration(t));
  return true;
}


// Relativistic counterpart of plain_at. The length of terms sets how many bodies deflect, and
// terms[i] goes with motions[i], so motions needs at least that many entries.
Solved relativistic_at(SplitJulianDate t, Bodies* bodies, const CircularMotion& observer,
                                   const std::vector<double>& terms) {
  const LightTimeTarget target{target_position, target_velocity, target_acceleration, bodies};
  const ShapiroBodies list{static_cast<int32_t>(terms.size()), terms.data(), body_position, body_velocity,
                           body_acceleration, bodies};
  // The observer is taken relative to the primary at t, while the target is taken relative to the
  // primary at the retarded instant. Any hand-made check has to use the same two instants.
  const StateVector o{sub(observer.position(t), bodies->motions[0].position(t)),
                      sub(observer.velocity(t), bodies->motions[0].velocity(t)),
                      sub(observer.acceleration(t), bodies->motions[0].acceleration(t))};
  LightTimeResult lt;
  const bool ok = light_time_relativistic_accel(t, o, target, list, {kK, 1e-16, 20}, &lt);
  return unpacked(ok, lt);
}

// A length in AU: multiplied by kK and the logarithm of the triangle's sides it gives days, about
// 1.14e-10 per unit of logarithm.
constexpr double kSunTerm = 1.97412574336e-08;

TEST(LightTimeRelativistic, AddsTheShapiroDelay) {
  // The Sun slightly off the barycentre, Jupiter as a second deflector.
  Bodies bodies{{CircularMotion{{0, 0, 0}, 0.005, 0.00145, 2.0, 0.0}, jupiter()}, CircularMotion{}};
  bodies.target = CircularMotion{{0, 0, 0}, 9.5, 0.000584, 2.9, 0.04};  // beyond the Sun
  const CircularMotion observer = earth();
  const std::vector<double> terms{kSunTerm, 1.8e-11};
  const Solved r = relativistic_at(kT, &bodies, observer, terms);
  ASSERT_TRUE(r.ok);
  // The delay is the Shapiro sum at the retarded instant.
  const SplitJulianDate retarded = days_after_j2000(8000.25 - r.tau);
  // Repeats the solver's convention by hand: the observer relative to the primary at kT, the
  // target and the deflectors relative to the primary at the retarded instant.
  const Vector3 o = sub(observer.position(kT), bodies.motions[0].position(kT));
  const Vector3 p = sub(bodies.target.position(retarded), bodies.motions[0].position(retarded));
  double expected = 0.0;
  for (size_t i = 0; i < terms.size(); ++i) {
    const Vector3 b = sub(bodies.motions[i].position(retarded), bodies.motions[0].position(retarded));
    // Observer to body, target to body and target to observer. As the body nears the line between
    // the other two, r1 + r2 - r12 goes to zero and the logarithm grows without bound.
    const double r1 = distance(o, b), r2 = distance(p, b), r12 = distance(p, o);
    expected += terms[i] * kK * std::log((r1 + r2 + r12) / (r1 + r2 - r12));
  }
  const double r12 = std::sqrt(r.d.x * r.d.x + r.d.y * r.d.y + r.d.z * r.d.z);
  // Taking the geometric part off tau leaves the delay alone, which can then be compared with the
  // sum.
  EXPECT_NEAR(r.tau - kK * r12, expected, 1e-15);
  // Guards against an empty comparison: the delay has to be large enough to stand well clear of
  // the 1e-15 tolerance above.
  EXPECT_GT(expected, 1e-10);

  // Rates and accelerations against differences of the solution.
  const double h = 1e-3;
  const Solved minus = relativistic_at(days_after_j2000(8000.25 - h), &bodies, observer, terms);
  const Solved plus = relativistic_at(days_after_j2000(8000.25 + h), &bodies, observer, terms);
  ASSERT_TRUE(minus.ok && plus.ok);
  expect_near(r.dd, central(minus.d, plus.d, h), 2e-12);
  EXPECT_NEAR(r.dtau, (plus.tau - minus.tau) / (2 * h), 5e-14);
  expect_near(r.d2d, central(minus.dd, plus.dd, h), 1e-13);
  EXPECT_NEAR(r.d2tau, (plus.dtau - minus.dtau) / (2 * h), 1e-15);
}

// The Shapiro partials against differences of the delay itself, with every
// body moving and no retardation (dtau = 0, so q1 = 1).
TEST(ShapiroDelay, PartialsMatchFiniteDifferences) {
  Bodies bodies{{CircularMotion{{0, 0, 0}, 0.005, 0.00145, 2.0, 0.0}, jupiter()}, CircularMotion{}};
  bodies.target = CircularMotion{{0, 0, 0}, 9.5, 0.000584, 2.9, 0.04};
  CircularMotion observer = earth();
  const double terms[] = {kSunTerm, 1.8e-11};
  const ShapiroBodies list{2, terms, body_position, body_velocity, body_acceleration, &bodies};
  struct Geometry {
    Vector3 o, vo, ao, p, v, a, d;
  };
  // Evaluates observer, target and primary at the same t, so differences in t follow the delay
  // along the true motions without any light-time shift.
  auto geometry = [&](SplitJulianDate t) {
    Geometry g;
    Vector3 sun = bodies.motions[0].position(t);
    g.o = sub(observer.position(t), sun);
    g.vo = sub(observer.velocity(t), bodies.motions[0].velocity(t));
    g.ao = sub(observer.acceleration(t), bodies.motions[0].acceleration(t));
    target_position(t, &bodies, &g.p);
    target_velocity(t, &bodies, &g.v);
    target_acceleration(t, &bodies, &g.a);
    g.d = sub(g.p, g.o);
    return g;
  };
  auto delay = [&](SplitJulianDate t) {
    const Geometry g = geometry(t);
    double s = 0.0;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // lambda that returns a double.
    EXPECT_TRUE(shapiro_delay(t, g.o, g.p, g.d, kK, list, &s));
    return s;
  };
  // Larger than the step in the other tests: the second difference divides by h*h = 1e-4 instead
  // of 1e-6, so rounding in the tiny delay is magnified 100 times less.
  const double h = 1e-2;
  const Geometry g = geometry(kT);
  const double hn = std::sqrt(g.d.x * g.d.x + g.d.y * g.d.y + g.d.z * g.d.z);
  const Vector3 n{g.d.x / hn, g.d.y / hn, g.d.z / hn};
  const Vector3 dd = sub(g.v, g.vo);
  // Rate of change of the distance |D|: the part of the relative velocity along the line of sight.
  const double hdot = n.x * dd.x + n.y * dd.y + n.z * dd.z;
  double partials[3];
  const StateVector observer_state{g.o, g.vo, g.ao}, target_state{g.p, g.v, g.a};
  ASSERT_TRUE(shapiro_delay_rates(kT, observer_state, target_state, g.d, kK, list, partials));
  // Chain rule: the last partial multiplies the rate of |D|, and the first carries the rest of the
  // change. The middle one does not enter this sum.
  const double rate = partials[0] + partials[2] * hdot;
  const double d_minus = delay(days_after_j2000(8000.25 - h));
  const double d_mid = delay(kT);
  const double d_plus = delay(days_after_j2000(8000.25 + h));
  // The tolerance is relative because the rate itself is so small that a fixed one would be hard
  // to choose well.
  EXPECT_NEAR(rate, (d_plus - d_minus) / (2 * h), 1e-6 * std::fabs(rate));
  double terms4[4];
  ASSERT_TRUE(shapiro_delay_accel(kT, observer_state, target_state, 1.0, hdot, g.d, kK, list, terms4));
  // With q1 = 1: d2(delay)/dt2 = s0 hddot + s2 + s3, hddot the second rate of |D|.
  const Vector3 d2d = sub(g.a, g.ao);
  // Derivative of n . dd. The last term comes from sideways motion turning the line of sight: with
  // D = (2, 0, 0), a relative velocity of (0, 1, 0) and no acceleration, hdot is 0 but hddot is 1
  // / 2.
  const double hddot = n.x * d2d.x + n.y * d2d.y + n.z * d2d.z + ((dd.x * dd.x + dd.y * dd.y + dd.z * dd.z) - hdot * hdot) / hn;
  const double accel = terms4[0] * hddot + terms4[2] + terms4[3];
  EXPECT_NEAR(accel, (d_plus - 2 * d_mid + d_minus) / (h * h), 1e-4 * std::fabs(accel));
  // Both calls return the same factor on the motion of |D|, in slot 2 of the rates and slot 0 of
  // the accelerations.
  EXPECT_NEAR(terms4[0], partials[2], 1e-20);
}

// The three depths share one solution: each repeats the shallower ones bit
// for bit and leaves the parts beyond its order zero.
TEST(LightTime, DepthsAgreeAndLeaveDeeperPartsZero) {
  CircularMotion target = jupiter();
  Bodies bodies{{CircularMotion{{0, 0, 0}, 0.005, 0.00145, 2.0, 0.0}, jupiter()}, CircularMotion{}};
  bodies.target = CircularMotion{{0, 0, 0}, 9.5, 0.000584, 2.9, 0.04};
  const double terms[] = {kSunTerm, 1.8e-11};
  const ShapiroBodies list{2, terms, body_position, body_velocity, body_acceleration, &bodies};
  const LightTimeTarget relative{target_position, target_velocity, target_acceleration, &bodies};
  const StateVector observer = earth().state(kT);
  const LightTimeSettings settings{kK, 1e-15, 8};
  using Entry = std::function<bool(LightTimeResult*)>;
  struct Family {
    // Indexed by derivative order: position, rates, accelerations. The loops below rely on this
    // order when they decide which parts must be zero.
    Entry depth[3];
    const char* why;
  };
  const Family families[] = {
      {{[&](LightTimeResult* r) { return light_time_newtonian(kT, observer, source_of(&target), settings, r); },
        [&](LightTimeResult* r) { return light_time_newtonian_rates(kT, observer, source_of(&target), settings, r); },
        [&](LightTimeResult* r) { return light_time_newtonian_accel(kT, observer, source_of(&target), settings, r); }},
       "plain"},
      {{[&](LightTimeResult* r) { return light_time_relativistic(kT, observer, relative, list, settings, r); },
        [&](LightTimeResult* r) { return light_time_relativistic_rates(kT, observer, relative, list, settings, r); },
        [&](LightTimeResult* r) { return light_time_relativistic_accel(kT, observer, relative, list, settings, r); }},
       "with the Shapiro delay"},
  };
  auto zero = [](const Vector3& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; };
  for (const Family& f : families) {
    SCOPED_TRACE(f.why);
    LightTimeResult r[3];
    for (int order = 0; order < 3; ++order) ASSERT_TRUE(f.depth[order](&r[order]));
    for (int order = 1; order < 3; ++order) {
      EXPECT_EQ(r[order].tau, r[0].tau);
      EXPECT_EQ(r[order].d.position.x, r[0].d.position.x);
      EXPECT_EQ(r[order].target.position.y, r[0].target.position.y);
    }
    EXPECT_EQ(r[2].tau_rate, r[1].tau_rate);
    EXPECT_EQ(r[2].d.velocity.z, r[1].d.velocity.z);
    EXPECT_TRUE(zero(r[0].d.velocity) && zero(r[0].target.velocity) && r[0].tau_rate == 0.0);
    EXPECT_TRUE(zero(r[1].d.acceleration) && zero(r[1].target.acceleration) && r[1].tau_accel == 0.0);
    // Without this, an acceleration form that left its deepest part at zero would pass all the
    // checks above.
    EXPECT_FALSE(zero(r[2].d.acceleration));
  }
}

TEST(LightTimeRelativistic, TheSunAsTargetAndTheEarthAsObserverWork) {
  // The Sun as target: its primary-relative position is zero, so the Sun
  // adds no delay even with its term kept.
  Bodies bodies{{CircularMotion{{0, 0, 0}, 0.005, 0.00145, 2.0, 0.0}}, CircularMotion{}};
  // Same motion as entry 0, so the subtraction in target_position gives exactly zero at any
  // instant.
  bodies.target = bodies.motions[0];
  const CircularMotion observer = earth();
  Solved r = relativistic_at(kT, &bodies, observer, {kSunTerm});
  ASSERT_TRUE(r.ok);
  const double r12 = std::sqrt(r.d.x * r.d.x + r.d.y * r.d.y + r.d.z * r.d.z);
  // In the plain formula r2 is 0 and r1 equals r12, which would make the denominator zero. Exact
  // equality shows that this body contributes nothing at all, rather than something small.
  EXPECT_EQ(r.tau, kK * r12);
  // The observer's own body in the list: at zero distance in the first
  // estimate, then only just behind the observer; it must not fail.
  bodies.motions.push_back(earth());
  bodies.target = jupiter();
  r = relativistic_at(kT, &bodies, observer, {kSunTerm, 1.7e-11});
  ASSERT_TRUE(r.ok);
  // Keeps both bodies and zeroes the second term, so the two solutions differ by the observer's
  // own body alone. Its term times kK is about 1e-13 days, so the 1e-11 limit below would be
  // passed only if the logarithm reached about 100.
  const Solved sun_only = relativistic_at(kT, &bodies, observer, {kSunTerm, 0.0});
  ASSERT_TRUE(sun_only.ok);
  EXPECT_NEAR(r.tau, sun_only.tau, 1e-11);
}

TEST(LightTimeRelativistic, RejectsBadListsAndDegenerateTriangles) {
  // With zero radius and rate each motion stays at its centre, so the triangle is the same at
  // every instant and retardation cannot move it off the line.
  Bodies bodies{{CircularMotion{{0, 0, 0}, 0.0, 0.0, 0.0, 0.0}}, CircularMotion{}};
  bodies.target = CircularMotion{{-3, 0, 0}, 0.0, 0.0, 0.0, 0.0};
  const LightTimeTarget target{target_position, target_velocity, target_acceleration, &bodies};
  const StateVector observer = at_rest({1, 0, 0});  // the Sun lies exactly between observer and target
  const double terms[] = {kSunTerm};
  const LightTimeSettings settings{kK, 0, 8};
  LightTimeResult r;
  EXPECT_FALSE(light_time_relativistic(kT, observer, target, {1, terms, body_position, nullptr, nullptr, &bodies},
                                       settings, &r));
  // Moving the observer 0.1 AU aside opens the triangle. On the line the sides are 1, 3 and 4, so
  // r1 + r2 - r12 is 0; here it is 1.00499 + 3 - 4.00125, about 0.0037, and the logarithm is
  // finite.
  const StateVector off_line = at_rest({1, 0.1, 0});
  EXPECT_TRUE(light_time_relativistic(kT, off_line, target, {1, terms, body_position, nullptr, nullptr, &bodies},
                                      settings, &r));
  const double negative[] = {-1e-9};
  // Negative zero compares equal to zero and has to be accepted, so the check on terms must go by
  // value and not by the sign bit.
  const double minus_zero[] = {-0.0};
  const double not_finite[] = {NAN};
  EXPECT_FALSE(light_time_relativistic(kT, off_line, target, {1, negative, body_position, nullptr, nullptr, &bodies},
                                       settings, &r));
  EXPECT_FALSE(light_time_relativistic(kT, off_line, target,
                                       {1, not_finite, body_position, nullptr, nullptr, &bodies}, settings, &r));
  EXPECT_TRUE(light_time_relativistic(kT, off_line, target,
                                      {1, minus_zero, body_position, nullptr, nullptr, &bodies}, settings, &r));
  // A count of 0 is refused even though the terms pointer and the callback are usable: the
  // relativistic form needs at least one body.
  EXPECT_FALSE(light_time_relativistic(kT, off_line, target, {0, terms, body_position, nullptr, nullptr, &bodies},
                                       settings, &r));
}

}  // namespace
}  // namespace orvane
