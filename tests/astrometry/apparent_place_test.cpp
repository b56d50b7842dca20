/*
 * Runs compute_apparent_place on a synthetic Sun, Earth and Jupiter in circular motion and
 * compares its outputs with vectors, angles and differences worked out here. A test usually builds
 * a System for the motions and an Outputs for the results, takes a request from
 * jupiter_from_earth, edits it, and reads the stage vectors after the call. The request holds raw
 * pointers into both structs, so they must outlive the call. With ERFA present, a last test swaps
 * the circles for eraEpv00 states and measures the Sun's apparent direction against two separately
 * built aberration chains; without ERFA a stub stands under the same name.
 */
#include "astrometry/apparent_place.h"

#include <gtest/gtest.h>

#include <cmath>

#include "astrometry/deflection_aberration.h"
#include "astrometry/motion_fixtures.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

using testing::CircularMotion;
using testing::days_after_j2000;
using testing::motion_source;

constexpr int32_t kSun = 10;
constexpr int32_t kJupiter = 5;
// Used only by the ERFA comparison, to state its bounds in arcseconds.
constexpr double kAs = kArcsecondToRadian;

double len(const Vector3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
// The cross product's length and the dot product both carry the factor |a||b|, so the inputs need
// not be unit vectors. The arctangent keeps its digits for tiny angles, where an arccosine of a
// value near 1 would lose them; bounds here go down to 1e-15 rad.
double angle_between(const Vector3& a, const Vector3& b) {
  const Vector3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  return std::atan2(len(c), a.x * b.x + a.y * b.y + a.z * b.z);
}
// Bit-for-bit equality, for results that must come from the same arithmetic or be passed on
// unchanged.
void expect_same(const Vector3& a, const Vector3& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
}

// Barycentric motions: the Sun near the barycentre, the Earth, Jupiter.
struct System {
  CircularMotion sun{{0, 0, 0}, 0.005, 0.00145, 2.0, 0.0};
  CircularMotion earth{{0, 0, 0}, 1.0, 0.0172, 0.3, 0.409};
  CircularMotion jupiter{{0, 0, 0}, 5.2, 0.00145, 1.0, 0.02};
  BodyStateSource sun_source = motion_source(&sun);
  BodyStateSource earth_source = motion_source(&earth);
  BodyStateSource jupiter_source = motion_source(&jupiter);
  int32_t ids[2] = {kSun, kJupiter};
  // These addresses point into this very object, so a copied System would still refer to the
  // original's sources. The tests keep one local System and pass it by reference. Entry i of ids,
  // sources, terms and limiters describes one body, and entry 0 is the Sun, which primary index 0
  // selects.
  const BodyStateSource* sources[2] = {&sun_source, &jupiter_source};
  double terms[2] = {kSunSchwarzschildTerm, 1.8e-11};
  double limiters[2] = {0.0, 0.0};
};

// Every output of a query, wired into its request.
struct Outputs {
  // Five stages of position, velocity and acceleration, so the position of stage n is at 3 * n:
  // geometric 0, light time 3, deflected 6, aberrated 9, rotated 12.
  Vector3 stage[15];
  // Values at 0 to 2, their rates at 3 to 5, their accelerations at 6 to 8, in the order
  // longitude, latitude, distance. The zeros let a test see that an entry was not written.
  double spherical[9] = {};
  double light[3] = {};
  // Starts at a value no test expects, so the 0 and -1 checked later must have been written by the
  // call.
  int32_t sign = 7;
  // The result struct carries only addresses into this object, which therefore must stay in place
  // until the query has run.
  ApparentPlaceResult wire() {
    ApparentPlaceResult r;
    // The order of this list is what makes the 3 * stage indexing of the tests true; moving an
    // entry would silently compare the wrong stages.
    Vector3** v[] = {&r.geometric_position, &r.geometric_velocity, &r.geometric_acceleration,
                     &r.light_time_position, &r.light_time_velocity, &r.light_time_acceleration,
                     &r.deflected_position, &r.deflected_velocity, &r.deflected_acceleration,
                     &r.aberrated_position, &r.aberrated_velocity, &r.aberrated_acceleration,
                     &r.rotated_position, &r.rotated_velocity, &r.rotated_acceleration};
    for (int i = 0; i < 15; ++i) *v[i] = &stage[i];
    double** s[] = {&r.longitude, &r.latitude, &r.distance, &r.longitude_rate, &r.latitude_rate,
                    &r.distance_rate, &r.longitude_accel, &r.latitude_accel, &r.distance_accel};
    for (int i = 0; i < 9; ++i) *s[i] = &spherical[i];
    r.light_time = &light[0];
    r.light_time_rate = &light[1];
    r.light_time_accel = &light[2];
    r.light_time_sign = &sign;
    return r;
  }
};

// The common starting request. As the cases here use them, flag 0x1 is light time, 0x4 spherical
// output, 0x8 aberration, 0x10 deflection, 0x20 rates, 0x80 the relativistic delay and 0x100 the
// observer offset. The frame kind stays at the request's default, and a test that wants a rotated
// frame sets it afterwards.
ApparentPlaceRequest jupiter_from_earth(System& s, Outputs& o, uint32_t flags, double days = 8000.25) {
  ApparentPlaceRequest q;
  q.observation_tdb = days_after_j2000(days);
  q.frame_tt = q.observation_tdb;
  q.target_id = kJupiter;
  q.target = &s.jupiter_source;
  q.observer_id = 399;
  q.observer = &s.earth_source;
  q.light_time_tolerance = 1e-15;
  q.frame_step = 0.01;
  q.deflector_count = 2;
  q.primary_index = 0;
  q.deflector_ids = s.ids;
  q.deflector_sources = s.sources;
  q.deflector_terms = s.terms;
  q.deflector_limiters = s.limiters;
  q.flags = flags;
  q.precession_model = 1;
  q.nutation_model = 1;
  q.outputs = o.wire();
  return q;
}

// Each case spoils one thing in a request. The unedited 0x1 request succeeds in
// EachCorrectionMovesTheDirectionByItsSize, so for those rows the refusal comes from the edit.
TEST(ApparentPlace, RefusesBadRequests) {
  System s;
  Outputs o;
  struct Case {
    uint32_t flags;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(ApparentPlaceRequest&);
    const char* why;
  };
  // Static because a lambda without captures can name a static local but not an automatic one, and
  // because the request keeps its address after the edit returns.
  static BodyStateSource no_velocity;
  const Case cases[] = {
      {0x80, [](ApparentPlaceRequest&) {}, "relativistic without light time"},
      {0x81, [](ApparentPlaceRequest& q) { q.primary_index = -1; }, "relativistic without a primary"},
      {0x8, [](ApparentPlaceRequest& q) { q.primary_index = -1; }, "aberration without a primary"},
      {0x1, [](ApparentPlaceRequest& q) { q.frame_kind = 9; }, "kind 9"},
      {0x1, [](ApparentPlaceRequest& q) { q.frame_kind = -1; }, "negative kind"},
      {0x1, [](ApparentPlaceRequest& q) { q.reserved_c = 1; }, "kind 0 with the third reserved integer"},
      {0x1, [](ApparentPlaceRequest& q) { q.reserved_a = 1; }, "first reserved integer"},
      {0x1, [](ApparentPlaceRequest& q) { q.deflection_model = 2; }, "deflection model 2"},
      {0x1, [](ApparentPlaceRequest& q) { q.primary_index = 2; }, "primary index beyond the list"},
      {0x1, [](ApparentPlaceRequest& q) { q.deflector_ids = nullptr; }, "deflectors without ids"},
      {0x1, [](ApparentPlaceRequest& q) { q.target = q.observer; }, "target and observer the same body"},
      {0x10, [](ApparentPlaceRequest& q) { q.deflector_limiters = nullptr; }, "deflection without limiters"},
      {0x21,
       [](ApparentPlaceRequest& q) {
         // Copying the real target first leaves its position callback working, so the missing
         // velocity is the only reason to refuse. A direct evaluate_body_state call would
         // difference positions in this situation.
         no_velocity = *q.target;
         no_velocity.velocity = nullptr;
         q.target = &no_velocity;
       },
       "rates without a target velocity callback (no numeric fallback)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Built afresh for each case, so one edit cannot leak into the next.
    ApparentPlaceRequest q = jupiter_from_earth(s, o, c.flags);
    c.edit(q);
    EXPECT_FALSE(compute_apparent_place(q));
  }
}

// With no correction asked for, each later stage must repeat the geometric vector exactly, which
// is why no tolerance appears.
TEST(ApparentPlace, ClearStagesPassTheGeometricVectorOn) {
  System s;
  Outputs o;
  ApparentPlaceRequest q = jupiter_from_earth(s, o, kApparentSpherical | kApparentRotate);  // 0x2 is cleared for kind 0
  ASSERT_TRUE(compute_apparent_place(q));
  const SplitJulianDate t = q.observation_tdb;
  // Target minus observer at the same instant, since no light time is applied.
  const Vector3 g = sub(s.jupiter.position(t), s.earth.position(t));
  expect_same(o.stage[0], g);
  for (int stage = 1; stage < 5; ++stage) expect_same(o.stage[3 * stage], g);
  EXPECT_EQ(o.light[0], 0.0);
  // The sign is written as 0 when light time is off; it becomes -1 in the light-time test below.
  EXPECT_EQ(o.sign, 0);
  double lon, lat, dist;
  vec3_to_spherical(g, &lon, &lat, &dist);
  EXPECT_EQ(o.spherical[0], lon);
  EXPECT_EQ(o.spherical[1], lat);
  EXPECT_EQ(o.spherical[2], dist);
  EXPECT_EQ(o.spherical[3], 0.0);  // no rates asked for: not written
}

TEST(ApparentPlace, EachCorrectionMovesTheDirectionByItsSize) {
  System s;
  struct Case {
    uint32_t flags;
    int stage;  // output stage whose change from the previous one is measured
    double low, high;  // radians
    const char* why;
  };
  // The flags accumulate, so each row adds one correction to the row before. For light time the
  // distance cancels: Jupiter covers about 0.0075 AU a day and light needs about 0.0058 day per
  // AU, giving at most 4.4e-5 rad. For aberration the Earth's 0.0172 AU a day gives about 1e-4
  // rad, or 20 arcsec, when the motion is square to the line of sight.
  const Case cases[] = {
      {0x1, 1, 1e-6, 1e-3, "light time: the target's motion during tau"},
      {0x11, 2, 1e-10, 1e-7, "deflection by the Sun and Jupiter"},
      {0x19, 3, 5e-5, 1.5e-4, "aberration: about 20 arcsec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Outputs o;
    ApparentPlaceRequest q = jupiter_from_earth(s, o, c.flags);
    ASSERT_TRUE(compute_apparent_place(q));
    const double moved = angle_between(o.stage[3 * c.stage], o.stage[3 * (c.stage - 1)]);
    EXPECT_GT(moved, c.low);
    EXPECT_LT(moved, c.high);
    // Light time is left out because the retarded target really lies at another distance;
    // deflection and aberration may only turn the vector.
    if (c.stage >= 2) {
      EXPECT_NEAR(len(o.stage[3 * c.stage]), len(o.stage[3 * (c.stage - 1)]), 1e-13);  // direction only
    }
  }
  // Relativistic light time adds the Shapiro delay of the listed bodies.
  Outputs plain, relativistic;
  ApparentPlaceRequest q = jupiter_from_earth(s, plain, 0x1);
  ASSERT_TRUE(compute_apparent_place(q));
  q = jupiter_from_earth(s, relativistic, 0x81);
  ASSERT_TRUE(compute_apparent_place(q));
  // Both runs share the geometry and differ in flag 0x80 alone, so the subtraction isolates the
  // extra delay. It is in days: the window from 1e-11 to 1e-9 is about 0.9 to 86 microseconds.
  const double shapiro = relativistic.light[0] - plain.light[0];
  EXPECT_GT(shapiro, 1e-11);
  EXPECT_LT(shapiro, 1e-9);
  EXPECT_EQ(relativistic.sign, -1);
  // The corrected vector moves only by the target's motion over that delay.
  EXPECT_LT(len(sub(relativistic.stage[3], plain.stage[3])), 2.0 * 0.008 * shapiro);
  // The primary itself as target keeps its retardation.
  Outputs sun_plain, sun_relativistic;
  q = jupiter_from_earth(s, sun_plain, 0x1);
  // Jupiter has to leave the list, because its own delay would make the relativistic run differ
  // from the plain one.
  q.deflector_count = 1;  // the Sun alone
  q.target_id = kSun;
  q.target = &s.sun_source;
  ASSERT_TRUE(compute_apparent_place(q));
  q.flags = 0x81;
  // The request is reused, so its outputs must be rewired; otherwise the second run would
  // overwrite sun_plain and leave sun_relativistic empty.
  q.outputs = sun_relativistic.wire();
  ASSERT_TRUE(compute_apparent_place(q));
  EXPECT_EQ(sun_relativistic.light[0], sun_plain.light[0]);  // the Sun adds no delay to its own light
  expect_same(sun_relativistic.stage[3], sun_plain.stage[3]);
  // The rotation is R p.
  Outputs rotated;
  q = jupiter_from_earth(s, rotated, 0x1);
  // Choosing a kind is enough to turn the vector: flag 0x2 is not set here, yet the rotated stage
  // is expected to differ from the aberrated one by the frame matrix.
  q.frame_kind = kFrameTrueEclipticOfDate;
  ASSERT_TRUE(compute_apparent_place(q));
  FrameRequest frame;
  frame.kind = kFrameTrueEclipticOfDate;
  // The models must equal those set in jupiter_from_earth, or the two matrices would differ and
  // the exact comparison would fail.
  frame.precession_model = 1;
  frame.nutation_model = 1;
  Matrix3 r;
  ASSERT_TRUE(frame_rotation(q.frame_tt, frame, nullptr, nullptr, &r, nullptr));
  Vector3 expected;
  // Stage 9 is the aberrated position, the input of the rotation. Aberration is off, so it holds
  // the light-time vector passed on.
  matrix_apply(&expected, r, rotated.stage[9]);
  expect_same(rotated.stage[12], expected);
}

TEST(ApparentPlace, TargetsThatAreDeflectorsAndPrimaries) {
  System s;
  // The target listed as a deflector is skipped: same result as without it.
  Outputs with, without;
  ApparentPlaceRequest q = jupiter_from_earth(s, with, 0x91);
  ASSERT_TRUE(compute_apparent_place(q));
  q = jupiter_from_earth(s, without, 0x91);
  // Shortens the list to the Sun. The ids and sources arrays still have two entries, but the count
  // limits what is read.
  q.deflector_count = 1;
  double sun_term[] = {kSunSchwarzschildTerm};
  q.deflector_terms = sun_term;
  ASSERT_TRUE(compute_apparent_place(q));
  expect_same(with.stage[6], without.stage[6]);
  EXPECT_EQ(with.light[0], without.light[0]);  // and its Shapiro term is zero

  // The Sun as target and primary: aberration uses its geometric state.
  Outputs sun;
  q = jupiter_from_earth(s, sun, 0x99);
  q.deflector_count = 1;  // the Sun alone
  q.target_id = kSun;
  q.target = &s.sun_source;
  ASSERT_TRUE(compute_apparent_place(q));
  const SplitJulianDate t = q.observation_tdb;
  AberrationInput in;
  // Rebuilds by hand what the aberration stage should receive: the deflected position of the
  // target, the Earth relative to the Sun, and the Earth's barycentric velocity. Both bodies are
  // taken at the observation time, not at the retarded time of the Sun's light.
  in.p = sun.stage[6];
  in.e = sub(s.earth.position(t), s.sun.position(t));
  in.observer_velocity = s.earth.velocity(t);
  in.k = kLightTimePerAu;
  in.primary_term = kSunSchwarzschildTerm;
  StateVector expected;
  ASSERT_TRUE(aberration_model0(in, &expected));
  EXPECT_NEAR(angle_between(sun.stage[9], expected.position), 0.0, 1e-15);
  // The Sun is not deflected by itself.
  expect_same(sun.stage[6], sun.stage[3]);
}

// Spherical outputs with rates and accelerations against differences of the
// spherical outputs themselves, through every stage and a rotating frame.
TEST(ApparentPlace, SphericalRatesMatchFiniteDifferences) {
  // The same query runs at the middle date and a step to each side, and the analytic rates at the
  // middle must match the slopes between the outer two.
  System s;
  struct Case {
    uint32_t flags;
    double accel_tolerance;  // relative
    const char* why;
  };
  const Case cases[] = {
      {0x95 | kApparentAccelerations, 1e-6, "relativistic light time, deflection, spherical"},
      // The aberration's second rates keep the observer acceleration fixed
      // over their step, so the Earth's jerk (circular motion) shows here.
      {0x9d | kApparentAccelerations, 2e-3, "with aberration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto at = [&](double days, Outputs* o) {
      ApparentPlaceRequest q = jupiter_from_earth(s, *o, c.flags, days);
      q.frame_kind = kFrameTrueEclipticOfDate;
      return compute_apparent_place(q);
    };
    // For the Earth's 0.0172 rad a day, the central difference errs by about (0.0172 * 0.001)^2 /
    // 6, or 5e-11 of the rate, well inside the 1e-9 allowed. A date at which the longitude wraps
    // between the samples would put a full turn into the difference.
    const double h = 1e-3;
    Outputs minus, mid, plus;
    ASSERT_TRUE(at(8000.25 - h, &minus) && at(8000.25, &mid) && at(8000.25 + h, &plus));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const double rate = (plus.spherical[i] - minus.spherical[i]) / (2 * h);
      EXPECT_NEAR(mid.spherical[3 + i], rate, 1e-9 * std::fabs(rate) + 1e-12);
      // Differences the rate outputs instead of taking second differences of the angles: rounding
      // is then divided by 2h = 2e-3 and not by h^2 = 1e-6. The small absolute term in the
      // tolerance covers values near zero.
      const double accel = (plus.spherical[3 + i] - minus.spherical[3 + i]) / (2 * h);
      EXPECT_NEAR(mid.spherical[6 + i], accel, c.accel_tolerance * std::fabs(accel) + 1e-12);
    }
    EXPECT_NEAR(mid.light[1], (plus.light[0] - minus.light[0]) / (2 * h), 1e-13);
    EXPECT_NEAR(mid.light[2], (plus.light[1] - minus.light[1]) / (2 * h), 1e-13);
  }
}

// Without light time, the effect of the offset shows directly in the geometric stage. It moves the
// observer, so it is subtracted from the target's relative vector, and base minus moved gives the
// offset back with a positive sign.
TEST(ApparentPlace, ObserverOffset) {
  System s;
  Outputs base, moved;
  ApparentPlaceRequest q = jupiter_from_earth(s, base, 0x20);
  ASSERT_TRUE(compute_apparent_place(q));
  const Vector3 offset{4e-5, 0, 0}, offset_velocity{0, 3e-4, 0};
  // Flag 0x100 switches the offset on, and 0x20 stays set because stage[1], the relative velocity,
  // is compared too.
  q = jupiter_from_earth(s, moved, 0x120);
  q.offset_position = &offset;
  q.offset_velocity = &offset_velocity;
  ASSERT_TRUE(compute_apparent_place(q));
  EXPECT_NEAR(base.stage[0].x - moved.stage[0].x, 4e-5, 1e-15);
  EXPECT_NEAR(base.stage[1].y - moved.stage[1].y, 3e-4, 1e-15);
}

TEST(ApparentPlace, PrimaryRelativeCallbacks) {
  System s;
  const SplitJulianDate t = days_after_j2000(100.0);
  PrimaryRelativeContext target{&s.jupiter_source, &s.sun_source};
  Vector3 v;
  ASSERT_TRUE(primary_relative_position(t, &target, &v));
  expect_same(v, sub(s.jupiter.position(t), s.sun.position(t)));
  ASSERT_TRUE(primary_relative_velocity(t, &target, &v));
  expect_same(v, sub(s.jupiter.velocity(t), s.sun.velocity(t)));
  const int32_t ids[] = {kSun, kJupiter, 399};
  const BodyStateSource* sources[] = {&s.sun_source, &s.jupiter_source, &s.earth_source};
  // Three bodies cover the three outcomes: the primary at index 0 and the target at index 1 yield
  // zero, while the Earth at index 2 yields its true acceleration relative to the Sun.
  DeflectorRelativeContext bodies{&s.sun_source, sources, 3, 0, kJupiter, ids};
  struct Case {
    int32_t index;
    bool ok;
    bool zero;
    const char* why;
  };
  for (const Case& c : {Case{0, true, true, "the primary itself"}, Case{1, true, true, "the target"},
                        Case{2, true, false, "another body"}, Case{3, false, false, "beyond the list"},
                        Case{-1, false, false, "negative index"}}) {
    SCOPED_TRACE(c.why);
    // Refilled before each call, so a zero result must have been written and is not left over.
    v = {9, 9, 9};
    EXPECT_EQ(deflector_relative_acceleration(t, &bodies, c.index, &v), c.ok);
    if (c.ok && c.zero) expect_same(v, {0, 0, 0});
    if (c.ok && !c.zero) expect_same(v, sub(s.earth.acceleration(t), s.sun.acceleration(t)));
  }
}

#ifdef ORVANE_HAVE_ERFA

// Earth and Sun from eraEpv00: the Sun barycentric, the Earth barycentric,
// and the Sun geocentric (minus the heliocentric Earth).
enum class Body { sun_barycentric, earth_barycentric, sun_geocentric };

// eraEpv00 gives the Earth from the Sun (pvh) and from the barycentre (pvb), in AU and AU per day.
// The Sun from the barycentre is then pvb - pvh, and the Sun from the Earth is -pvh.
StateVector epv(SplitJulianDate t, Body body) {
  double pvh[2][3], pvb[2][3];
  // ERFA takes a Julian date in two parts, so passing day and fraction separately keeps the
  // precision of the split.
  eraEpv00(static_cast<double>(t.day), t.fraction, pvh, pvb);
  StateVector s;
  // Row 0 holds position and row 1 velocity. No acceleration comes from this routine, so that
  // member is not set.
  for (int k = 0; k < 2; ++k) {
    Vector3 v;
    double* c[3] = {&v.x, &v.y, &v.z};
    for (int i = 0; i < 3; ++i) {
      switch (body) {
        case Body::sun_barycentric: *c[i] = pvb[k][i] - pvh[k][i]; break;
        case Body::earth_barycentric: *c[i] = pvb[k][i]; break;
        case Body::sun_geocentric: *c[i] = -pvh[k][i]; break;
      }
    }
    (k == 0 ? s.position : s.velocity) = v;
  }
  return s;
}

// The user pointer must refer to a live Body, which selects the origin and the object.
bool epv_position(SplitJulianDate t, void* user, Vector3* out) {
  *out = epv(t, *static_cast<Body*>(user)).position;
  return true;
}
bool epv_velocity(SplitJulianDate t, void* user, Vector3* out) {
  *out = epv(t, *static_cast<Body*>(user)).velocity;
  return true;
}
bool zero_vector(SplitJulianDate, void*, Vector3* out) {
  *out = Vector3{};
  return true;
}

TEST(AgainstErfa, GeocentricSunShortcut) {
  // Geocentric states: the light time carries the aberration, the observer
  // (the geocentre) has zero velocity and the Sun does not deflect itself.
  Body sun_geocentric = Body::sun_geocentric;
  // Its value is not used; it only gives the observer a non-null user pointer, without which a
  // source is refused.
  int geocentre = 0;
  BodyStateSource sun{&sun_geocentric, 0, epv_position, epv_velocity, nullptr, nullptr, nullptr, 0};
  BodyStateSource observer{&geocentre, 0, zero_vector, zero_vector, nullptr, nullptr, nullptr, 0};
  const int32_t ids[] = {kSun};
  const BodyStateSource* sources[] = {&sun};
  const double terms[] = {kSunSchwarzschildTerm};
  const double limiters[] = {0.0};
  double worst = 0.0;
  double worst_first_order = 0.0;
  for (double days : {-3000.5, 0.0, 1234.25, 7400.75, 9100.0}) {
    Vector3 apparent;
    // Filled by hand and not through jupiter_from_earth, because both target and observer are
    // geocentric here.
    ApparentPlaceRequest q;
    q.observation_tdb = days_after_j2000(days);
    q.frame_tt = q.observation_tdb;
    q.target_id = kSun;
    q.target = &sun;
    q.observer = &observer;
    q.light_time_tolerance = 1e-16;
    q.deflector_count = 1;
    q.primary_index = 0;
    q.deflector_ids = ids;
    q.deflector_sources = sources;
    q.deflector_terms = terms;
    q.deflector_limiters = limiters;
    q.flags = kApparentLightTime | kApparentDeflection | kApparentAberration;
    // The only output wired; the others keep the request's defaults.
    q.outputs.aberrated_position = &apparent;
    ASSERT_TRUE(compute_apparent_place(q));

    // The barycentric chain: light time to the barycentric Sun from the
    // barycentric Earth, then relativistic aberration with the Earth's
    // barycentric velocity (no deflection of the Sun's own light).
    const SplitJulianDate t = q.observation_tdb;
    // The Earth stays at the observation time while only the Sun is moved back by tau.
    const StateVector earth = epv(t, Body::earth_barycentric);
    double tau = 0.0;
    Vector3 p;
    // Fixed-point iteration from tau = 0. Each pass shrinks the error by roughly the Sun's speed
    // over that of light, so ten passes are ample.
    for (int i = 0; i < 10; ++i) {
      SplitJulianDate retarded;
      split_jd_add_days(t, &retarded, -tau);
      p = sub(epv(retarded, Body::sun_barycentric).position, earth.position);
      tau = len(p) * kLightTimePerAu;
    }
    // eraAb takes a unit direction, the observer's velocity in units of the speed of light, the
    // distance to the Sun in AU, and the square root of 1 - v^2. AU per day times days per AU
    // gives that velocity.
    double pnat[3] = {p.x / len(p), p.y / len(p), p.z / len(p)};
    double v[3] = {earth.velocity.x * kLightTimePerAu, earth.velocity.y * kLightTimePerAu,
                   earth.velocity.z * kLightTimePerAu};
    const double bm1 = std::sqrt(1.0 - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    double ppr[3];
    eraAb(pnat, v, len(epv(t, Body::sun_geocentric).position), bm1, ppr);
    worst = std::fmax(worst, angle_between(apparent, {ppr[0], ppr[1], ppr[2]}));
    // The classical (Newtonian) aberration: the barycentric light-time
    // vector plus the Earth's displacement v tau over the light time.
    double tau_classical = tau;
    Vector3 classical;
    // The displacement is inside the loop, so tau is the light time along the displaced vector.
    // That matches the geocentric query, which measures its light time from positions relative to
    // a moving Earth.
    for (int i = 0; i < 10; ++i) {
      SplitJulianDate retarded;
      split_jd_add_days(t, &retarded, -tau_classical);
      const Vector3 s = sub(epv(retarded, Body::sun_barycentric).position, earth.position);
      classical = {s.x + earth.velocity.x * tau_classical, s.y + earth.velocity.y * tau_classical,
                   s.z + earth.velocity.z * tau_classical};
      tau_classical = len(classical) * kLightTimePerAu;
    }
    worst_first_order = std::fmax(worst_first_order, angle_between(apparent, classical));
  }
  // The shortcut is the classical aberration (light-time vector plus the
  // observer's displacement v tau): it matches that chain to a few
  // microarcseconds (the Earth's acceleration over the light time, which the
  // Moon turns off the Sun line, is what remains) and differs from the relativistic formula by the second-order term
  // (n.beta) beta / 2, about 20 microarcsec for the Sun.
  EXPECT_LT(worst_first_order, 8e-6 * kAs);
  // In units of the speed of light, the Earth moves at about 1e-4, with at most about 1.7e-6 along
  // the Sun's direction. Half their product is about 8e-11 rad, or 17 microarcseconds, so 30
  // leaves some room.
  EXPECT_LT(worst, 30e-6 * kAs);
  std::printf("geocentric Sun shortcut: %.3f microarcsec from the first-order chain, %.2f from eraAb\n",
              worst_first_order / kAs * 1e6, worst / kAs * 1e6);
}

#else
// Keeps the suite and test name the same in builds without ERFA.
TEST(AgainstErfa, GeocentricSunShortcut) { ORVANE_ERFA_ABSENT(); }
#endif  // ORVANE_HAVE_ERFA

}  // namespace
}  // namespace orvane
