#include "astrometry/deflection_aberration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "astrometry/motion_fixtures.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

using testing::CircularMotion;
using testing::days_after_j2000;

constexpr double kK = 0.00577551833109;

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 scale(double s, const Vector3& a) { return {s * a.x, s * a.y, s * a.z}; }
double len(const Vector3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vector3 unit(const Vector3& a) { return scale(1.0 / len(a), a); }
double angle_between(const Vector3& a, const Vector3& b) {
  const Vector3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  return std::atan2(len(c), a.x * b.x + a.y * b.y + a.z * b.z);
}
StateVector moving(const Vector3& p, const Vector3& v) { return {p, v, {}}; }
GravitationalDeflector deflector(double term, double limiter) { return {0, term, limiter}; }

void expect_near(const Vector3& a, const Vector3& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A moving geometry: observer, deflecting body and target, each circular.
struct Scene {
  CircularMotion observer{{0, 0, 0}, 1.0, 0.0172, 0.3, 0.409};
  CircularMotion body{{0, 0, 0}, 0.005, 0.00145, 2.0, 0.0};
  CircularMotion target{{0, 0, 0}, 5.2, 0.00145, 1.0, 0.02};
};

struct Corrected {
  bool ok = false;
  Vector3 p, dp, d2p;
};

// Deflection of the light-time vector G = target - observer at day t.
Corrected deflect_at(const Scene& s, double days, double term, double limiter, int model) {
  const SplitJulianDate t = days_after_j2000(days);
  const Vector3 g = sub(s.target.position(t), s.observer.position(t));
  const Vector3 dg = sub(s.target.velocity(t), s.observer.velocity(t));
  const Vector3 d2g = sub(s.target.acceleration(t), s.observer.acceleration(t));
  const StateVector light_time{g, dg, d2g};
  StateVector out;
  Corrected c;
  c.ok = deflect_light_accel(light_time, s.observer.state(t), s.body.state(t), deflector(term, limiter), light_time,
                             model, &out);
  c.p = out.position;
  c.dp = out.velocity;
  c.d2p = out.acceleration;
  return c;
}

// Checks the analytic rates and second rates of a correction against
// central differences. The uncorrected motion is subtracted first (at(d,
// false) gives it), so that the rounding of the motion itself cancels and
// only the correction's own rates are measured.
void expect_rates(const std::function<Corrected(double, bool)>& at, double days, double rate_tolerance,
                  double accel_tolerance) {
  const double h = 1e-2;
  Corrected c[3], u[3];
  const double at_days[3] = {days - h, days, days + h};
  for (int i = 0; i < 3; ++i) {
    c[i] = at(at_days[i], true);
    u[i] = at(at_days[i], false);
    ASSERT_TRUE(c[i].ok && u[i].ok);
  }
  auto delta = [&](int i) { return sub(c[i].p, u[i].p); };
  auto delta_rate = [&](int i) { return sub(c[i].dp, u[i].dp); };
  expect_near(delta_rate(1), scale(1.0 / (2 * h), sub(delta(2), delta(0))), rate_tolerance);
  expect_near(sub(c[1].d2p, u[1].d2p), scale(1.0 / (2 * h), sub(delta_rate(2), delta_rate(0))), accel_tolerance);
}

TEST(Deflection, RatesMatchFiniteDifferences) {
  Scene scene;
  struct Case {
    double days;
    int model;
    const char* why;
  };
  // Day 2200 puts the target about 4 degrees from the Sun; the solar-disk
  // case below puts it behind the disk.
  for (const Case& c : {Case{2200.0, 0, "plain formula"}, Case{2200.0, 1, "model 1 away from the limb"},
                        Case{5000.0, 0, "another geometry"}}) {
    SCOPED_TRACE(c.why);
    expect_rates([&](double d, bool on) { return deflect_at(scene, d, on ? kSunSchwarzschildTerm : 0.0, 0.0, c.model); },
                 c.days, 2e-13, 5e-14);
  }
}

TEST(Deflection, SolarLimbModel) {
  // Observer at 1 AU on the x axis, the Sun at the origin, the target far
  // behind the Sun at an offset of a fraction of the solar radius.
  const Vector3 zero{0, 0, 0};
  const Vector3 observer{1, 0, 0};
  const double radius = 696000.0 / 149597870.7;  // solar radius in AU
  struct Case {
    double offset;  // in solar radii, seen from the observer
    int model;
    double term;
    double expected_ratio;  // deflection over the plain model-0 value
    const char* why;
  };
  auto deflection = [&](double offset, int model, double term, double limiter) {
    const Vector3 g{-31.0, offset * radius * 31.0, 0.0};
    StateVector out;
    EXPECT_TRUE(deflect_light(moving(g, zero), moving(observer, zero), {}, deflector(term, limiter), moving(g, zero),
                              model, &out));
    EXPECT_NEAR(len(out.position), len(g), 1e-14 * len(g));  // only the direction changes
    return angle_between(out.position, g);
  };
  const double plain_half = deflection(0.5, 0, kSunSchwarzschildTerm, 0.0);
  // Through the disk the denominator 1 + q.e falls below the raised limiter
  // R^2 / 2, and the taper 1.05 x / (x + 0.05) applies on top.
  const double x = std::sin(std::atan(0.5 * radius));
  const Vector3 q = unit({-30.0, 0.5 * radius * 31.0, 0.0});
  const double n = 1.0 + q.x;
  const double limited_ratio = n / std::fmax(n, 0.5 * radius * radius);
  const double taper = 1.05 * (x / radius) / (x / radius + 0.05);
  const Case cases[] = {
      {2.0, 1, kSunSchwarzschildTerm, 1.0, "outside the disk: the plain formula"},
      {0.5, 1, kSunSchwarzschildTerm, limited_ratio * taper, "through the disk: limited and tapered"},
      {0.5, 0, kSunSchwarzschildTerm, 1.0, "model 0 never tapers"},
      {0.5, 1, kSunSchwarzschildTerm + 1e-19, 1.0, "a term 1e-19 off is not the Sun"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const double reference = deflection(c.offset, 0, c.term, 0.0);
    EXPECT_NEAR(deflection(c.offset, c.model, c.term, 0.0) / reference, c.expected_ratio, 1e-6);
  }
  EXPECT_GT(plain_half, 1e-5);  // about 2 arcsec near the limb
  // Model 1 raises a small limiter to half the square of the angular radius.
  const double behind = deflection(0.0001, 1, kSunSchwarzschildTerm + 1e-19, 0.0);
  const double limited = deflection(0.0001, 1, kSunSchwarzschildTerm, 0.0);
  EXPECT_LT(limited, behind);
  // Rates through the taper against differences.
  auto limb_at = [&](double days, bool on) {
    const double offset = 0.3 + 0.05 * (days - 100.0);  // the target crosses the disk
    const double offset_rate = 0.05 * radius * 31.0;
    const StateVector g{{-31.0, offset * radius * 31.0, 0.001}, {0.0, offset_rate, 0.0}, zero};
    StateVector out;
    Corrected c;
    c.ok = deflect_light_accel(g, moving(observer, zero), {}, deflector(on ? kSunSchwarzschildTerm : 0.0, 0.0), g, 1,
                               &out);
    c.p = out.position;
    c.dp = out.velocity;
    c.d2p = out.acceleration;
    return c;
  };
  expect_rates(limb_at, 100.0, 1e-12, 1e-11);
}

TEST(Deflection, DegenerateInputs) {
  const Vector3 zero{0, 0, 0};
  const Vector3 g{2, 1, 0};
  const StateVector light_time = moving(g, zero);
  const GravitationalDeflector body = deflector(1e-8, 0.0);
  StateVector out;
  out.position = {7, 7, 7};
  // The observer at the body: nothing to deflect, the input passes.
  ASSERT_TRUE(deflect_light(moving(g, {0.1, 0, 0}), moving({1, 1, 1}, zero), moving({1, 1, 1}, zero), body, light_time,
                            0, &out));
  EXPECT_EQ(out.position.x, g.x);
  EXPECT_EQ(out.velocity.x, 0.1);
  // The target at the body (body = observer + G) as well.
  ASSERT_TRUE(deflect_light(light_time, {}, moving(g, zero), body, light_time, 0, &out));
  EXPECT_EQ(out.position.y, g.y);
  // A zero direction, a zero denominator or non-finite inputs fail.
  out.position = {7, 7, 7};
  const StateVector observer = moving({1, 0, 0}, zero);
  EXPECT_FALSE(deflect_light({}, observer, {}, body, light_time, 0, &out));
  EXPECT_FALSE(deflect_light(moving({-1, 0, 0}, zero), observer, {}, body, moving({-2, 0, 0}, zero), 0, &out));
  EXPECT_FALSE(deflect_light(light_time, observer, {}, deflector(NAN, 0.0), light_time, 0, &out));
  EXPECT_EQ(out.position.x, 7.0);
}

// The second rates of aberration keep the observer acceleration fixed over
// the difference step (the observer's jerk is not modelled), so the observer
// here accelerates uniformly and the differences measure the method alone.
struct UniformAcceleration {
  Vector3 p0{0.98, 0.17, 0.07}, v0{-0.003, 0.0168, 0.0073}, a0{-2.9e-4, -5e-5, -2e-5};
  double days(SplitJulianDate t) const { return split_jd_days_between(kJ2000, t) - 2000.0; }
  Vector3 position(SplitJulianDate t) const {
    const double d = days(t);
    return {p0.x + v0.x * d + 0.5 * a0.x * d * d, p0.y + v0.y * d + 0.5 * a0.y * d * d,
            p0.z + v0.z * d + 0.5 * a0.z * d * d};
  }
  Vector3 velocity(SplitJulianDate t) const {
    const double d = days(t);
    return {v0.x + a0.x * d, v0.y + a0.y * d, v0.z + a0.z * d};
  }
  Vector3 acceleration(SplitJulianDate) const { return a0; }
};

struct AberrationScene {
  UniformAcceleration observer;
  CircularMotion target{{0, 0, 0}, 5.2, 0.00145, 1.0, 0.02};
};

Corrected aberrate_at(const AberrationScene& s, double days, bool on) {
  const SplitJulianDate t = days_after_j2000(days);
  const Vector3 g = sub(s.target.position(t), s.observer.position(t));
  const Vector3 dg = sub(s.target.velocity(t), s.observer.velocity(t));
  const Vector3 d2g = sub(s.target.acceleration(t), s.observer.acceleration(t));
  AberrationInput in;
  in.p = g;
  in.p_rate = dg;
  in.p_accel = d2g;
  in.e = s.observer.position(t);
  in.e_rate = s.observer.velocity(t);
  in.e_accel = s.observer.acceleration(t);
  in.observer_velocity = s.observer.velocity(t);
  in.observer_acceleration = s.observer.acceleration(t);
  in.k = on ? kK : 1e-300;
  in.primary_term = kSunSchwarzschildTerm;
  in.acceleration_wanted = 1;
  Corrected c;
  c.ok = aberration_model0_entry(&in, &c.p, &c.dp, &c.d2p);
  return c;
}

TEST(Aberration, RatesMatchFiniteDifferences) {
  AberrationScene scene;
  for (double days : {1990.0, 2000.0, 2010.5}) {
    SCOPED_TRACE(days);
    expect_rates([&](double d, bool on) { return aberrate_at(scene, d, on); }, days, 1e-12, 1e-13);
    const Corrected c = aberrate_at(scene, days, true);
    const SplitJulianDate t = days_after_j2000(days);
    const Vector3 g = sub(scene.target.position(t), scene.observer.position(t));
    EXPECT_NEAR(len(c.p), len(g), 1e-14 * len(g));
    EXPECT_NEAR(angle_between(c.p, g), 1e-4, 1e-4);  // about 20 arcsec
  }
}

TEST(Aberration, EntrySelectsTheDepthAndRejectsFasterThanLight) {
  AberrationInput in;
  in.p = {1, 2, 3};
  in.e = {1, 0, 0};
  in.observer_velocity = {0.01, 0.01, 0};
  in.k = kK;
  in.primary_term = kSunSchwarzschildTerm;
  Vector3 p, v, a{9, 9, 9};
  ASSERT_TRUE(aberration_model0_entry(&in, &p, &v, &a));
  EXPECT_EQ(a.x, 9.0);  // plain form: acceleration untouched
  in.acceleration_wanted = 1;
  ASSERT_TRUE(aberration_model0_entry(&in, &p, &v, &a));
  EXPECT_NE(a.x, 9.0);
  in.observer_velocity = {173.2, 0, 0};  // beta about 1.0003
  p = {5, 5, 5};
  EXPECT_FALSE(aberration_model0_entry(&in, &p, &v, &a));
  EXPECT_EQ(p.x, 5.0);
  in.observer_velocity = {0.01, 0, 0};
  in.e = {0, 0, 0};
  EXPECT_FALSE(aberration_model0_entry(&in, &p, &v, &a));
  EXPECT_FALSE(aberration_model0_entry(nullptr, &p, &v, &a));
}

#ifdef ORVANE_HAVE_ERFA

TEST(AgainstErfa, AberrationAndDeflection) {
  const Vector3 zero{0, 0, 0};
  struct Case {
    Vector3 target, observer, velocity;
  };
  const Case cases[] = {
      {{3.1, -4.2, 0.7}, {0.98, 0.17, 0.07}, {-0.003, 0.0168, 0.0073}},
      {{-0.3, 0.5, 0.2}, {-0.2, 0.9, 0.4}, {-0.017, -0.003, -0.001}},
      {{20.0, 1.0, -3.0}, {0.5, -0.8, -0.35}, {0.015, 0.009, 0.004}},
  };
  for (const Case& c : cases) {
    // Aberration against eraAb (Sun at the origin).
    const Vector3 g = sub(c.target, c.observer);
    AberrationInput in;
    in.p = g;
    in.e = c.observer;
    in.observer_velocity = c.velocity;
    in.k = kK;
    in.primary_term = kSunSchwarzschildTerm;
    StateVector aberrated;
    ASSERT_TRUE(aberration_model0(in, &aberrated));
    Vector3 p = aberrated.position;
    const Vector3 n = unit(g);
    const Vector3 beta = scale(kK, c.velocity);
    double pnat[3] = {n.x, n.y, n.z}, v[3] = {beta.x, beta.y, beta.z}, ppr[3];
    const double bm1 = std::sqrt(1.0 - (beta.x * beta.x + beta.y * beta.y + beta.z * beta.z));
    eraAb(pnat, v, len(c.observer), bm1, ppr);
    expect_near(unit(p), {ppr[0], ppr[1], ppr[2]}, 2e-16);

    // Deflection by the Sun against eraLd.
    StateVector deflected;
    ASSERT_TRUE(deflect_light(moving(g, zero), moving(c.observer, zero), {}, deflector(kSunSchwarzschildTerm, 1e-9),
                              moving(g, zero), 0, &deflected));
    p = deflected.position;
    const Vector3 q = unit(c.target), e = unit(c.observer);
    double pp[3] = {n.x, n.y, n.z}, qq[3] = {q.x, q.y, q.z}, ee[3] = {e.x, e.y, e.z}, p1[3];
    eraLd(1.0, pp, qq, ee, len(c.observer), 1e-9, p1);
    expect_near(unit(p), unit({p1[0], p1[1], p1[2]}), 2e-16);
  }
}

TEST(AgainstErfa, DeflectionBySeveralBodies) {
  // A distant target deflected by the Sun, Jupiter and Saturn in turn,
  // against eraLdn with bodies at rest.
  const Vector3 observer{0.9, 0.4, 0.17};
  const Vector3 bodies[] = {{0.001, -0.002, 0.0}, {4.0, 2.5, -0.1}, {-8.0, 5.0, 0.3}};
  const double masses[] = {1.0, 0.00095435, 0.00028574};
  const double limiters[] = {6e-6, 3e-9, 3e-10};
  const Vector3 direction = unit({4.2, 2.9, -0.08});  // grazing Jupiter
  const Vector3 g = scale(1e12, direction);
  StateVector current = moving(g, {0, 0, 0});
  eraLDBODY list[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(deflect_light(current, moving(observer, {0, 0, 0}), moving(bodies[i], {0, 0, 0}),
                              deflector(masses[i] * kSunSchwarzschildTerm, limiters[i]), moving(g, {0, 0, 0}), 0,
                              &current));
    list[i].bm = masses[i];
    list[i].dl = limiters[i];
    list[i].pv[0][0] = bodies[i].x;
    list[i].pv[0][1] = bodies[i].y;
    list[i].pv[0][2] = bodies[i].z;
    list[i].pv[1][0] = list[i].pv[1][1] = list[i].pv[1][2] = 0.0;
  }
  double ob[3] = {observer.x, observer.y, observer.z}, sc[3] = {direction.x, direction.y, direction.z}, sn[3];
  eraLdn(3, list, ob, sc, sn);
  expect_near(unit(current.position), unit({sn[0], sn[1], sn[2]}), 1e-15);
  EXPECT_GT(angle_between(current.position, g), 1e-9);
}

#else
TEST(AgainstErfa, AberrationAndDeflection) { ORVANE_ERFA_ABSENT(); }
TEST(AgainstErfa, DeflectionBySeveralBodies) { ORVANE_ERFA_ABSENT(); }
#endif  // ORVANE_HAVE_ERFA

}  // namespace
}  // namespace orvane
