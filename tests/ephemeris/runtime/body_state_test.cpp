/*
 * Exercises the request path for a body's apparent place, from the mapping of correction flags and
 * the route bridge up to body_state and its time-scale variants. Most tests build the same
 * calendar context, ask for the Sun seen from the Earth, and check the six outputs, the status and
 * the diagnostic together. The runtime that answers is process-wide, so each fixture installs its
 * own before its tests run: one with the default configuration, one reading a single SPK kernel.
 * Accuracy is judged against physical estimates, an ERFA computation and a generated table.
 */
#include "ephemeris/runtime/body_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "astrometry/apparent_place.h"
#include "astrometry/apparent_place_flags.h"
#include "astrometry/frame_rotation.h"
#include "ephemeris/runtime/quiet_data_roots.h"
#include "ephemeris/runtime/runtime_service.h"
#include "math/vector_operators.h"
#include "models/model_registry.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

using internal::norm;
using internal::operator-;
using runtime_test::QuietDataRoots;

constexpr double kPi = 3.14159265358979323846;
// Differences in radians are divided by this to read in milliarcseconds: 1e-6 rad is about 206
// mas.
constexpr double kMas = kPi / 180.0 / 3600.0 / 1000.0;  // one milliarcsecond in radians
const std::string kDe430 = std::string(ORVANE_SHARED_DATA) + "/spk/de430-2015-03-02.bsp";

// Day and fraction are kept apart in a SplitJulianDate, so a literal here carries only the
// precision of one double, which near 2.45 million is about 4e-10 day.
SplitJulianDate jd(double value) {
  SplitJulianDate t;
  split_jd_from_double(value, &t);
  return t;
}

// The calendar's context: geocentric states (bodies 399 and 399), light
// time, spherical output, aberration and deflection (29), the true ecliptic
// of date and the Sun as deflector.
QueryContext calendar_context() {
  QueryContext ctx;
  query_context_copy_default(&ctx);
  query_context_set_bodies(&ctx, 399, 399);
  // As bits, 29 is 1 + 4 + 8 + 16: light time, spherical output, aberration and deflection, which
  // is how the flag table below takes it apart.
  ctx.settings.flags = 29;
  ctx.settings.frame_kind = kFrameTrueEclipticOfDate;
  // A deflector list is required while aberration and deflection are both on; RefusedRequests
  // shows that clearing its feature bit turns the same request into a -1.
  query_context_use_default_deflectors(&ctx);
  return ctx;
}

double wrap(double angle) {  // into (-pi, pi]
  // Differences of longitudes go through here because two nearby places can lie on either side of
  // zero: 6.28 minus 0.01 gives 6.27, which comes back as about -0.013.
  return std::remainder(angle, 2.0 * kPi);
}

// NaN counts as nonzero here, so a failure that left NaN in the output is caught as well as one
// that left old values.
bool all_zero(const double* out) {
  for (int i = 0; i < kBodyStateOutputs; ++i) {
    if (out[i] != 0.0) return false;
  }
  return true;
}

// The route a success's diagnostic names: the pair the target body was asked
// for and the method of the record that answered it.
struct NamedRoute {
  int32_t target = 0;
  int32_t center = 0;
  int32_t method = 0;
};

// The diagnostic of a request-level failure (no route named) or of a success:
// the status, the ids, frame 1 and the TDB, and for a success the route that
// answered.
void expect_plain_diagnostic(const EphemerisDiagnostic& d, Status status, int32_t body,
                             int32_t center, SplitJulianDate tdb, NamedRoute route = {}) {
  EXPECT_EQ(d.status, status);
  EXPECT_EQ(d.target_id, body);
  EXPECT_EQ(d.center_id, center);
  EXPECT_EQ(d.frame, 1);
  // NaN never equals itself, so a request made with an invalid instant is matched by both
  // fractions being NaN.
  EXPECT_TRUE(split_jd_equal(d.jd_tdb, tdb) || (std::isnan(tdb.fraction) && std::isnan(d.jd_tdb.fraction)));
  EXPECT_EQ(d.candidate_count, 0);
  // The method is expected in two fields, as the one attempted and as the one of the component
  // that answered; both are zero when the request failed before any query.
  EXPECT_EQ(d.attempted_method_id, route.method);
  EXPECT_EQ(d.nearest_coverage_start, 0.0);
  EXPECT_EQ(d.nearest_coverage_end, 0.0);
  EXPECT_EQ(d.component_target_id, route.target);
  EXPECT_EQ(d.component_center_id, route.center);
  EXPECT_EQ(d.component_method_id, route.method);
}

TEST(MapCorrectionFlags, Table) {
  struct Row {
    uint32_t settings;
    uint32_t request;
    uint32_t expected;
    const char* why;
  };
  // Each row reads settings, request, expected. For example 29 | 0x80 is 0x9D, and taking out
  // deflection (0x10) leaves 0x8D. The rows with two request flags fix the precedence: geometric
  // removes even a requested observer offset, while astrometric lets it through.
  const Row rows[] = {
      {29, 8, 29, "the calendar: light time, spherical, aberration, deflection"},
      {29, 0, 29, "degrees change nothing"},
      {29, kBodyRates, 29 | 0x20, "rates on request"},
      {29 | 0x20 | 0x40, 0, 29, "the settings' rates and accelerations do not count"},
      {1, 0, 5, "spherical output always"},
      {29, kBodyGeometric, 0x4, "geometric: only the spherical output stays"},
      {29 | 0x180, kBodyGeometric | kBodyRates, 0x24, "geometric drops delay and offset too"},
      {29, kBodyAstrometric, 0x5, "astrometric: light time only"},
      {4, kBodyAstrometric, 0x5, "astrometric adds light time"},
      {29 | 0x80, kBodyAstrometric, 0x5, "astrometric drops the delay"},
      {29, kBodyNoAberration, 0x15, "no aberration"},
      {29, kBodyNoDeflection, 0x0D, "no deflection"},
      {29, kBodyNoAberration | kBodyNoDeflection, 0x05, "neither"},
      {29, kBodyObserverOffset, 29 | 0x100, "observer offset on request"},
      {29, kBodyObserverOffset | kBodyGeometric, 0x4, "geometric wins over the offset"},
      {29, kBodyObserverOffset | kBodyAstrometric, 0x105, "astrometric keeps the offset"},
      {29 | 0x80, kBodyNoDeflection, 0x8D, "the delay stays without deflection"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(map_correction_flags(row.settings, row.request), row.expected) << row.why;
  }
}

TEST(StateVector, FinitenessOfAllNineComponents) {
  StateVector s;
  EXPECT_TRUE(state_vector_is_finite(s));
  // Spoils one component at a time in an otherwise default state, NaN at even indices and infinity
  // at odd ones, so a check that skips a component or only knows one kind of bad value fails at
  // that index.
  for (int i = 0; i < 9; ++i) {
    StateVector bad;
    double* c[9] = {&bad.position.x,     &bad.position.y,     &bad.position.z,
                    &bad.velocity.x,     &bad.velocity.y,     &bad.velocity.z,
                    &bad.acceleration.x, &bad.acceleration.y, &bad.acceleration.z};
    *c[i] = i % 2 ? INFINITY : NAN;
    EXPECT_FALSE(state_vector_is_finite(bad)) << i;
  }
}

TEST(ProviderRouteBridge, IdentityAndRefusals) {
  RuntimeBodySource record;
  runtime_body_record_init(&record);
  StateRequest request;
  // Target equal to center is the identity case: the bridge has to answer with a zero state and
  // unbounded coverage, without needing a provider.
  request.target_id = 399;
  request.center_id = 399;
  request.frame_id = 1;
  request.jd_tdb = jd(2451545.25);
  RouteStateResult result;
  // The result and the diagnostic start with leftovers, so the zero position, the empty path and
  // the zero candidate count below show that the bridge overwrites what the caller passed in.
  result.state.position = {1, 2, 3};
  result.route.path = "left over";
  EphemerisDiagnostic diagnostic;
  diagnostic.candidate_count = 9;
  ASSERT_EQ(provider_route_bridge(&record, request, &result, &diagnostic), 0);
  EXPECT_TRUE(state_vector_is_finite(result.state));
  EXPECT_EQ(norm(result.state.position), 0.0);
  EXPECT_EQ(result.route.target_id, 399);
  EXPECT_EQ(result.route.center_id, 399);
  EXPECT_EQ(result.route.frame_id, 1);
  EXPECT_EQ(result.route.jd_tdb_start, -INFINITY);
  EXPECT_EQ(result.route.jd_tdb_end, INFINITY);
  EXPECT_TRUE(result.route.path.empty());
  // The identity answer is reported as cached although nothing was evaluated before it.
  EXPECT_EQ(result.from_cache, 1);
  expect_plain_diagnostic(diagnostic, 0, 399, 399, request.jd_tdb);
  EXPECT_EQ(provider_route_bridge(&record, request, nullptr, &diagnostic), -1);

  // Not the runtime and no evaluator of its own: refused.
  request.center_id = 10;
  record.mode = 0;
  EXPECT_EQ(provider_route_bridge(&record, request, &result, &diagnostic), -1);
}

class BuiltinRuntime : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so its tests share one runtime and whatever it has loaded. The
  // QuietDataRoots guard lives only until the initialization is done.
  static void SetUpTestSuite() {
    QuietDataRoots quiet;
    ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  }
};

// A record's reuse of its last answer, seen through the diagnostic it keeps
// from the last runtime query: a marker survives a reuse, not a query.
TEST_F(BuiltinRuntime, RecordReusesAnEqualInstantWithNoWiderMask) {
  const QueryContext ctx = calendar_context();
  struct Row {
    uint32_t first;
    uint32_t second;
    bool second_queries;
    const char* why;
  };
  // The masks are bits: 1 position, 2 velocity, 4 acceleration. Reuse depends on what the first
  // query fetched and not on the bits it named: a query for 2 also brings the position, so a later
  // request for 1 is served from the record.
  const Row rows[] = {
      {1, 3, true, "a velocity after a position needs a new query"},
      {3, 1, false, "a position after a velocity is reused"},
      {7, 3, false, "an acceleration holds everything"},
      {2, 1, false, "a velocity query also fetched the position"},
      {4, 3, false, "an acceleration query also fetched both"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RuntimeBodySource record;
    runtime_body_record_init(&record);
    record.policy = ctx.route_policy;
    record.target_id = 10;
    record.center_id = 399;
    record.base_mask = 0;
    RouteStateResult result;
    const SplitJulianDate t = jd(2460310.5);
    ASSERT_TRUE(runtime_body_evaluate(t, &record, row.first, &result));
    // No real query yields this count, so finding it untouched after the second call means the
    // runtime was not asked again.
    record.last_diagnostic.candidate_count = -12345;
    ASSERT_TRUE(runtime_body_evaluate(t, &record, row.second, &result));
    EXPECT_EQ(record.last_diagnostic.candidate_count != -12345, row.second_queries);
    // Another instant always queries.
    record.last_diagnostic.candidate_count = -12345;
    ASSERT_TRUE(runtime_body_evaluate(jd(2460310.75), &record, row.second, &result));
    EXPECT_NE(record.last_diagnostic.candidate_count, -12345);
  }
  // A failed query is not reused: the same request asks the runtime again.
  RuntimeBodySource record;
  runtime_body_record_init(&record);
  record.target_id = 10;
  record.center_id = 399;
  RouteStateResult result;
  const SplitJulianDate outside = jd(100.5);
  EXPECT_FALSE(runtime_body_evaluate(outside, &record, 1, &result));
  // The record stays marked valid after a failure and keeps the failing status beside it. The flag
  // alone therefore does not permit reuse; the next call with the same instant and mask must still
  // query.
  EXPECT_EQ(record.cache_valid, 1);
  EXPECT_EQ(record.last_status, -1001);
  record.last_diagnostic.candidate_count = -12345;
  EXPECT_FALSE(runtime_body_evaluate(outside, &record, 1, &result));
  EXPECT_NE(record.last_diagnostic.candidate_count, -12345);
}

TEST_F(BuiltinRuntime, SunApparentLongitudeOfDate) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate tdb = jd(2460389.5);  // 2024-03-20, the March equinox day
  double out[6];
  EphemerisDiagnostic diagnostic;
  diagnostic.candidate_count = 3;
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRadians, out, &diagnostic), 0);
  expect_plain_diagnostic(diagnostic, 0, 10, 399, tdb, {10, 399, kMethodBuiltin});
  // The longitude is delivered in [0, 2 pi), so just before the equinox it sits close to 2 pi, and
  // the comparison below has to wrap it to a small negative angle.
  EXPECT_GE(out[0], 0.0);
  EXPECT_LT(out[0], 2.0 * kPi);
  // The Sun crosses the equinox at 03:06 UT that day: about 0.13 day after
  // midnight, at 0.9856 degrees a day.
  EXPECT_NEAR(wrap(out[0]) * 180.0 / kPi, -0.9856 * 0.13, 0.01);
  EXPECT_LT(std::fabs(out[1]), 5e-6) << "the Sun stays within an arcsecond of the ecliptic";
  EXPECT_NEAR(out[2], 0.9959, 0.0005);
  EXPECT_EQ(out[3] + out[4] + out[5], 0.0) << "no rates asked";

  double degrees[6];
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, 0, degrees, &diagnostic), 0);
  // Exact equality holds only if the degrees are the radian result times this very constant,
  // applied as the last step; a conversion through another expression could differ in the last
  // bit. The distance is not scaled.
  EXPECT_EQ(degrees[0], out[0] * 57.29577951308232);
  EXPECT_EQ(degrees[1], out[1] * 57.29577951308232);
  EXPECT_EQ(degrees[2], out[2]);
}

TEST_F(BuiltinRuntime, CorrectionsSeenInTheSunsPlace) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate tdb = jd(2458849.5);
  double apparent[6];
  // The same call with different flags is compared against this place below. Cartesian output lets
  // the geometric case be checked as a plain vector difference.
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRadians | kBodyCartesian, apparent, nullptr), 0);

  // The geometric place: the runtime's Sun about the Earth at the TDB,
  // rotated into the true ecliptic of date.
  RouteStateResult sun;
  StateRequest request;
  request.target_id = 10;
  request.center_id = 399;
  request.frame_id = 1;
  request.jd_tdb = tdb;
  request.derivative_mask = 1;
  // Asks the runtime directly, past all corrections. A derivative mask of 1 is enough because only
  // the position is rotated.
  ASSERT_EQ(runtime_evaluate(request, &sun, nullptr), 0);
  FrameRequest frame;
  frame.kind = kFrameTrueEclipticOfDate;
  Matrix3 r;
  ASSERT_TRUE(frame_rotation(tdb, frame, nullptr, nullptr, &r, nullptr));
  Vector3 geometric;
  matrix_apply(&geometric, r, sun.state.position);

  struct Row {
    uint32_t flags;
    double shift_mas;   // longitude minus the apparent one
    double tolerance;   // mas
    const char* why;
  };
  // Leaving out light time moves the Sun forward by its motion during that time: near 1.02 degrees
  // a day over about 490 seconds in early January, roughly 20.8 arcsec. The 450 mas tolerance
  // covers the difference from the mean value of 20.5.
  const Row rows[] = {
      {kBodyGeometric, 20500.0, 450.0, "no light time: the aberration (20.5 arcsec) is gone"},
      {kBodyAstrometric, 0.0, 1e-4, "light time only: for the Sun it already is the apparent place"},
      {kBodyNoAberration, 0.0, 1e-4, "the observer of geocentric states does not move"},
      {kBodyNoDeflection, 0.0, 1e-4, "the Sun does not deflect its own light"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    double out[6];
    ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, row.flags | kBodyRadians | kBodyCartesian, out, nullptr),
              0);
    // Each atan2 lies within half a turn of zero, so their difference can be off by a full turn;
    // wrapping removes it before the scaling to mas.
    const double shift = wrap(std::atan2(out[1], out[0]) - std::atan2(apparent[1], apparent[0]));
    EXPECT_NEAR(shift / kMas, row.shift_mas, row.tolerance);
  }
  double out[6];
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyGeometric | kBodyCartesian, out, nullptr), 0);
  const Vector3 got{out[0], out[1], out[2]};
  EXPECT_LT(norm(got - geometric), 1e-14) << "geometric is the rotated runtime state itself";
}

TEST_F(BuiltinRuntime, RatesCartesianAndEquatorialOutputs) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate tdb = jd(2455000.25);
  double base[6], rates[6], cart[6], equatorial[6], mean[6];
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, 0, base, nullptr), 0);
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRates, rates, nullptr), 0);
  EXPECT_NEAR(rates[0], base[0], 1e-10) << "rates leave the place";
  // The longitude rate against a central difference of the longitude.
  const double h = 0.01;
  double before[6], after[6];
  // TDB and TT move together, so the frame of date is shifted along with the body. The rates are
  // then compared with the full change of the place of date, including the turning of the frame.
  ASSERT_EQ(body_state(&ctx, 10, split_jd_plus_days(tdb, -h), split_jd_plus_days(tdb, -h), 0, before, nullptr), 0);
  ASSERT_EQ(body_state(&ctx, 10, split_jd_plus_days(tdb, h), split_jd_plus_days(tdb, h), 0, after, nullptr), 0);
  // The plain subtraction is valid because the longitude at this instant is far from the 0/360
  // step; at a date near the March equinox it would need wrapping.
  EXPECT_NEAR(rates[3], (after[0] - before[0]) / (2 * h), 2e-6) << "degrees per day";
  EXPECT_NEAR(rates[5], (after[2] - before[2]) / (2 * h), 1e-8) << "AU per day";
  EXPECT_NEAR(rates[3], 0.9533, 0.002) << "July: the Sun is slowest";

  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyCartesian | kBodyRates, cart, nullptr), 0);
  const Vector3 p{cart[0], cart[1], cart[2]};
  EXPECT_NEAR(norm(p), base[2], 1e-15);
  // The spherical longitude runs from 0 to 360 and atan2 from -180 to 180, so the former is
  // wrapped first: 200 degrees would become -160.
  EXPECT_NEAR(std::atan2(cart[1], cart[0]) * 180.0 / kPi, wrap(base[0] * kPi / 180.0) * 180.0 / kPi,
              1e-10);
  const Vector3 v{cart[3], cart[4], cart[5]};
  EXPECT_NEAR(norm(v), 0.0165, 0.0005) << "the Earth's orbital speed in AU/day";

  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyEquatorial, equatorial, nullptr), 0);
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyEquatorial | kBodyMeanFrame, mean, nullptr), 0);
  EXPECT_NEAR(equatorial[2], base[2], 1e-15);
  EXPECT_NEAR(equatorial[1], 23.4, 0.1) << "the declination of late June";
  EXPECT_GT(std::fabs(equatorial[0] - mean[0]), 1e-7) << "the nutation in right ascension";
  // The upper bound, 6e-3 degree, is 21.6 arcsec, a little above the largest nutation in
  // longitude. Together with the lower bound it shows that the mean frame drops nutation and
  // nothing larger.
  EXPECT_LT(std::fabs(equatorial[0] - mean[0]), 6e-3);
}

TEST_F(BuiltinRuntime, RefusedRequests) {
  const SplitJulianDate tdb = jd(2451545.0);
  const SplitJulianDate bad{2451545, NAN};
  struct Row {
    const char* why;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // edit is applied to a fresh calendar context, so rows do not influence one another.
    void (*edit)(QueryContext*);
    uint32_t flags;
    SplitJulianDate instant;
    Status status;
  };
  auto none = [](QueryContext*) {};
  // In these rows -4 answers a value or combination outside the accepted set, and -1 a missing or
  // inconsistent piece. The settings value 0x84, for instance, is delay (0x80) plus spherical
  // output (0x4) without the light-time bit the delay depends on.
  const Row rows[] = {
      {"flag 0x800", none, 0x800, tdb, -4},
      {"an offset without one configured", none, kBodyObserverOffset, tdb, -1},
      {"an offset for another observer", [](QueryContext* c) { c->center_body = 301; },
       kBodyObserverOffset, tdb, -4},
      {"the settings' offset for another observer",
       [](QueryContext* c) {
         c->center_body = 301;
         c->settings.flags |= kApparentObserverOffset;
       },
       0, tdb, -4},
      {"no deflector list with aberration and deflection",
       [](QueryContext* c) { c->feature_bits.reset(kFeatureExplicitDeflectors); }, 0, tdb, -1},
      {"a list without storage", [](QueryContext* c) { c->settings.deflectors = nullptr; }, 0, tdb,
       -1},
      {"a primary beyond the list", [](QueryContext* c) { c->settings.primary_index = 1; }, 0, tdb,
       -1},
      {"no primary with aberration", [](QueryContext* c) { c->settings.primary_index = -1; }, 0,
       tdb, -1},
      {"the rotate flag in the settings", [](QueryContext* c) { c->settings.flags |= 0x2; }, 0, tdb,
       -4},
      {"a settings bit above 0x1FF", [](QueryContext* c) { c->settings.flags |= 0x200; }, 0, tdb,
       -4},
      {"an unknown precession model", [](QueryContext* c) { c->models.precession_model = 77; }, 0,
       tdb, -4},
      {"an unknown nutation model", [](QueryContext* c) { c->models.nutation_model = 77; }, 0, tdb,
       -4},
      {"the mean form of frame kind 7", [](QueryContext* c) { c->settings.frame_kind = 7; },
       kBodyMeanFrame, tdb, -4},
      {"a negative frame kind", [](QueryContext* c) { c->settings.frame_kind = -2; }, 0, tdb, -4},
      {"the delay without light time", [](QueryContext* c) { c->settings.flags = 0x84; }, 0, tdb,
       -1},
      {"an invalid TDB", none, 0, bad, -1},
      {"a reserved integer set", [](QueryContext* c) { c->settings.reserved_a = 1; }, 0, tdb,
       -1004},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    QueryContext ctx = calendar_context();
    row.edit(&ctx);
    // Nonzero outputs make the zeroing visible: a refused request must clear all six and not leave
    // the caller's old numbers behind.
    double out[6] = {1, 2, 3, 4, 5, 6};
    EphemerisDiagnostic diagnostic;
    diagnostic.candidate_count = 8;
    EXPECT_EQ(body_state(&ctx, 10, row.instant, row.instant, row.flags, out, &diagnostic),
              row.status);
    EXPECT_TRUE(all_zero(out));
    // The center is read from the edited context, since some rows change it to 301, and the
    // default route asserts that no component is named.
    expect_plain_diagnostic(diagnostic, row.status, 10, ctx.center_body, row.instant);
  }
  QueryContext ctx = calendar_context();
  double out[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(body_state(nullptr, 10, tdb, tdb, 0, out, nullptr), -1);
  EXPECT_TRUE(all_zero(out));
  EXPECT_EQ(body_state(&ctx, 10, tdb, tdb, 0, nullptr, nullptr), -1);
}

TEST_F(BuiltinRuntime, ObserverOffsetNeedsItsFeatureBit) {
  QueryContext ctx = calendar_context();
  ctx.settings.offset_position = {4.26e-5, 0.0, 0.0};  // one Earth radius, AU
  double plain[6], offset[6];
  const SplitJulianDate tdb = jd(2451600.5);
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRadians, plain, nullptr), 0);
  // The offset position is already filled in, yet the request is refused until the feature bit
  // declares it; the bit, not a nonzero vector, is what counts as configured.
  EXPECT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRadians | kBodyObserverOffset, offset, nullptr), -1);
  ASSERT_EQ(ctx.feature_bits.set(kFeatureObserverOffset), 0);
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRadians | kBodyObserverOffset, offset, nullptr), 0);
  // The parallax of one Earth radius is at most 8.8 arcsec.
  const double shift = std::fabs(wrap(offset[0] - plain[0])) / kMas;
  EXPECT_GT(shift, 100.0);
  EXPECT_LT(shift, 8800.0);
  ctx.settings.offset_velocity.y = NAN;
  // A NaN velocity is refused even though no rates were asked for and the position is valid.
  EXPECT_EQ(body_state(&ctx, 10, tdb, tdb, kBodyRadians | kBodyObserverOffset, offset, nullptr), -1);
}

TEST_F(BuiltinRuntime, TimeScaleEntryPoints) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate ut = jd(2459000.3);
  const double delta_t = compute_delta_t(ctx.delta_t_model, ctx.delta_t_ephemeris, ut, nullptr, nullptr);
  ASSERT_TRUE(std::isfinite(delta_t));
  EXPECT_NEAR(delta_t, 69.4, 1.0);
  SplitJulianDate tt, tdb;
  // UT to TT to TDB is built step by step here, and the two entry points must reproduce it bit for
  // bit, as the exact comparisons below demand. A change in the order or splitting of these
  // additions would show up there.
  ASSERT_TRUE(split_jd_offset_seconds(ut, &tt, delta_t));
  ASSERT_TRUE(split_jd_add_seconds(tt, &tdb, compute_tdb_minus_tt(0, tt, nullptr)));
  double expected[6], from_ut[6], from_offset[6];
  ASSERT_EQ(body_state(&ctx, 10, tdb, tt, 0, expected, nullptr), 0);
  EphemerisDiagnostic diagnostic;
  ASSERT_EQ(body_state_in_time_scale(&ctx, 10, ut, 0, from_ut, &diagnostic), 0);
  ASSERT_EQ(body_state_at_offset(&ctx, 10, ut, 0, from_offset, nullptr, delta_t), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(from_ut[i], expected[i]);
    EXPECT_EQ(from_offset[i], expected[i]);
  }
  expect_plain_diagnostic(diagnostic, 0, 10, 399, tdb, {10, 399, kMethodBuiltin});
  // TT alone, zero TT or an invalid TT: the TDB stands for it in the frame.
  double same[6];
  // The reference is computed again with TDB passed as both instants, because the earlier one used
  // the real TT and so a slightly different frame.
  ASSERT_EQ(body_state(&ctx, 10, tdb, SplitJulianDate{0, 0.0}, 0, same, nullptr), 0);
  ASSERT_EQ(body_state(&ctx, 10, tdb, tdb, 0, expected, nullptr), 0);
  EXPECT_EQ(same[0], expected[0]);
  ASSERT_EQ(body_state(&ctx, 10, tdb, SplitJulianDate{0, NAN}, 0, same, nullptr), 0);
  EXPECT_EQ(same[0], expected[0]);

  double out[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(body_state_at_offset(&ctx, 10, ut, 0, out, &diagnostic, NAN), -1);
  EXPECT_TRUE(all_zero(out));
  // Without a finite offset no TDB can be formed, so the diagnostic carries the UT the caller
  // passed.
  expect_plain_diagnostic(diagnostic, -1, 10, 399, ut);
  QueryContext unknown_model = ctx;
  unknown_model.models.tdb_tt_model = 77;
  // The status depends on which model is unknown: -4 for the TDB-TT model, -1 for the Delta T
  // model, whose failure appears as an unusable Delta T.
  EXPECT_EQ(body_state_at_offset(&unknown_model, 10, ut, 0, out, &diagnostic, delta_t), -4);
  EXPECT_EQ(diagnostic.status, -4);
  QueryContext unknown_delta_t = ctx;
  unknown_delta_t.delta_t_model = 77;
  EXPECT_EQ(body_state_in_time_scale(&unknown_delta_t, 10, ut, 0, out, &diagnostic), -1);
  EXPECT_EQ(body_state_in_time_scale(&ctx, 10, SplitJulianDate{0, INFINITY}, 0, out, &diagnostic),
            -1);
  EXPECT_EQ(body_state_in_time_scale(nullptr, 10, ut, 0, out, &diagnostic), -1);
  EXPECT_EQ(diagnostic.center_id, 0) << "no context, no center";
}

TEST_F(BuiltinRuntime, FailedBodyQueryReportsTheRuntimeStatus) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate far = jd(100.5);
  double out[6] = {1, 1, 1, 1, 1, 1};
  EphemerisDiagnostic diagnostic;
  // Unlike the refusals above, this request is well formed and fails in the query itself, so the
  // runtime's status must come through unchanged.
  EXPECT_EQ(body_state(&ctx, 10, far, far, 0, out, &diagnostic), -1001);
  EXPECT_TRUE(all_zero(out));
  EXPECT_EQ(diagnostic.status, -1001);
  EXPECT_EQ(diagnostic.target_id, 10) << "the query of the failing body, Sun about Earth";
  EXPECT_EQ(diagnostic.center_id, 399);
  EXPECT_TRUE(split_jd_equal(diagnostic.jd_tdb, far));
  // A body no route knows.
  EXPECT_EQ(body_state(&ctx, 12345, jd(2451545.0), jd(2451545.0), 0, out, &diagnostic), -1001);
  EXPECT_EQ(diagnostic.target_id, 12345);
}

TEST_F(BuiltinRuntime, ConcurrentQueriesAgreeWithSerialOnes) {
  const QueryContext ctx = calendar_context();
  constexpr int kThreads = 4;
  constexpr int kQueries = 25;
  // The answers computed here on one thread are the reference. Each thread later repeats its own
  // row exactly, 25 instants about nine days long in total, with 400 days between the rows of
  // neighbouring threads.
  double serial[kThreads][kQueries];
  for (int i = 0; i < kThreads; ++i) {
    for (int k = 0; k < kQueries; ++k) {
      double out[6];
      const SplitJulianDate t = jd(2451545.0 + 400.0 * i + 0.37 * k);
      ASSERT_EQ(body_state(&ctx, 10, t, t, kBodyRadians, out, nullptr), 0);
      serial[i][k] = out[0];
    }
  }
  // A fresh generation, so that the threads also race on loading blocks.
  {
    QuietDataRoots quiet;
    ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  }
  int mismatches[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop variable changes while threads start. Each
    // thread writes only its own mismatch slot, and the slots are read after the joins, so no lock
    // is needed.
    threads.emplace_back([&, i] {
      QueryContext own = calendar_context();
      for (int k = 0; k < kQueries; ++k) {
        double out[6];
        const SplitJulianDate t = jd(2451545.0 + 400.0 * i + 0.37 * k);
        // The status is tested first, so the output is compared only when the query succeeded.
        // Equality is exact: concurrent loading may not change a single bit.
        mismatches[i] += body_state(&own, 10, t, t, kBodyRadians, out, nullptr) != 0 ||
                         out[0] != serial[i][k];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Custom providers for negative ids, and the guard against their recursion.
Status self_calling_provider(const QueryContext* ctx, int32_t body, SplitJulianDate tdb,
                             SplitJulianDate tt, uint32_t flags, double* out,
                             EphemerisDiagnostic* diagnostic) {
  const Status inner = body_state(ctx, body, tdb, tt, flags, out, diagnostic);
  // Written after the nested call, because a failing body_state clears the output array. Returning
  // 0 then makes the outer call succeed and carries the inner status out to the test.
  out[5] = inner;
  return 0;
}

// -100 calls -101, which calls -102, ...: each records the status of the
// call below it in out[5] of the top.
int g_depth_reached = 0;
Status chain_provider(const QueryContext* ctx, int32_t body, SplitJulianDate tdb,
                      SplitJulianDate tt, uint32_t flags, double* out,
                      EphemerisDiagnostic* diagnostic) {
  // Turns the id into a depth: -100 is 1 and -115 is 16. The counter is a plain global, so it must
  // be reset before each run and suits a single thread only.
  g_depth_reached = std::max(g_depth_reached, -99 - body);
  const Status inner = body_state(ctx, body - 1, tdb, tt, flags, out, diagnostic);
  // Passing the inner status up unchanged lets the innermost refusal, with its diagnostic, surface
  // at the top call.
  return inner;
}

TEST_F(BuiltinRuntime, CustomProvidersAndTheirRecursionGuard) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate t = jd(2451545.0);
  EXPECT_EQ(find_custom_body_provider(5).provider, nullptr);
  EXPECT_EQ(find_custom_body_provider(-5).provider, nullptr);
  // Only negative ids are open to custom providers; 5 is refused and stays without one.
  EXPECT_FALSE(register_custom_body_provider(5, self_calling_provider, nullptr));
  int value = 0;
  ASSERT_TRUE(register_custom_body_provider(-5, self_calling_provider, &value));
  EXPECT_EQ(find_custom_body_provider(-5).provider, self_calling_provider);
  EXPECT_EQ(find_custom_body_provider(-5).value, &value);
  double out[6];
  EphemerisDiagnostic diagnostic;
  ASSERT_EQ(body_state(&ctx, -5, t, t, 0, out, &diagnostic), 0);
  EXPECT_EQ(out[5], -3.0) << "the provider's call for its own body is refused";

  // Twenty chained providers: the seventeenth call on the stack is refused.
  for (int32_t id = -100; id > -120; --id) {
    ASSERT_TRUE(register_custom_body_provider(id, chain_provider, nullptr));
  }
  EXPECT_EQ(body_state(&ctx, -100, t, t, 0, out, &diagnostic), -3);
  // Calls for -100 to -115 reach their provider, sixteen in all. The seventeenth, for -116, is
  // refused before its provider runs, which is why the depth stops at 16 while the diagnostic
  // names -116.
  EXPECT_EQ(g_depth_reached, 16);
  EXPECT_EQ(diagnostic.status, -3);
  EXPECT_EQ(diagnostic.target_id, -116);
  EXPECT_TRUE(all_zero(out));
  // The guard unwound: a fresh call goes as deep again.
  g_depth_reached = 0;
  EXPECT_EQ(body_state(&ctx, -100, t, t, 0, out, &diagnostic), -3);
  EXPECT_EQ(g_depth_reached, 16);
  // Registering a null provider removes the entry. The registry outlives the test, and the entry
  // for -5 holds a pointer to a local variable, so both sets are removed before returning.
  for (int32_t id = -100; id > -120; --id) register_custom_body_provider(id, nullptr, nullptr);
  register_custom_body_provider(-5, nullptr, nullptr);
  EXPECT_EQ(find_custom_body_provider(-5).provider, nullptr);
}

#ifdef ORVANE_HAVE_ERFA

// The independent chain: barycentric Earth and Sun from eraEpv00, the light
// time iterated, relativistic aberration (eraAb), no deflection of the Sun's
// own light, and IAU 2006 / 2000B into the true ecliptic of date (eraPn06
// with eraNut00b, then R1(eps_A + d eps)). With nutation_2000a, eraNut06a.
struct ErfaPlace {
  double longitude;
  double latitude;
};

ErfaPlace erfa_sun(double tdb, double tt, bool nutation_2000a) {
  double pvh[2][3], pvb[2][3];
  eraEpv00(2451545.0, tdb - 2451545.0, pvh, pvb);
  const double* earth = pvb[0];
  const double* earth_v = pvb[1];
  double sun_now[3];
  // eraEpv00 gives the Earth relative to the Sun and relative to the barycentre; their difference
  // is the Sun relative to the barycentre.
  for (int i = 0; i < 3; ++i) sun_now[i] = pvb[0][i] - pvh[0][i];
  double tau = 0.0;
  double p[3];
  for (int k = 0; k < 12; ++k) {
    double h[2][3], b[2][3];
    eraEpv00(2451545.0, tdb - tau - 2451545.0, h, b);
    // The Sun is taken at the retarded time and the Earth at the time of observation, both
    // barycentric. The light time in days follows from the distance, and since the Sun hardly
    // moves in eight minutes, twelve rounds are ample for convergence.
    for (int i = 0; i < 3; ++i) p[i] = b[0][i] - h[0][i] - earth[i];
    tau = eraPm(p) * kLightTimePerAu;
  }
  double n[3];
  double distance;
  eraPn(p, &distance, n);
  double v[3];
  // AU per day times days per AU gives the velocity as a fraction of the speed of light, the unit
  // eraAb expects.
  for (int i = 0; i < 3; ++i) v[i] = earth_v[i] * kLightTimePerAu;
  const double bm1 = std::sqrt(1.0 - eraPdp(v, v));
  double s[3];
  for (int i = 0; i < 3; ++i) s[i] = earth[i] - sun_now[i];
  double ppr[3];
  eraAb(n, v, eraPm(s), bm1, ppr);
  double dpsi, deps;
  if (nutation_2000a) {
    eraNut06a(2451545.0, tt - 2451545.0, &dpsi, &deps);
  } else {
    eraNut00b(2451545.0, tt - 2451545.0, &dpsi, &deps);
  }
  double epsa, rb[3][3], rp[3][3], rbp[3][3], rn[3][3], rbpn[3][3], rx[3][3], m[3][3];
  eraPn06(2451545.0, tt - 2451545.0, dpsi, deps, &epsa, rb, rp, rbp, rn, rbpn);
  eraIr(rx);
  // The rotation must use the true obliquity, mean plus nutation, since rbpn leads to the true
  // equator of date. It is multiplied from the left because it acts after precession and nutation.
  eraRx(epsa + deps, rx);
  eraRxr(rx, rbpn, m);
  double e[3];
  eraRxp(m, ppr, e);
  return {std::atan2(e[1], e[0]), std::atan2(e[2], std::hypot(e[0], e[1]))};
}

TEST_F(BuiltinRuntime, SunAgainstAnErfaChain) {
  const QueryContext ctx = calendar_context();
  double worst = 0.0, worst_latitude = 0.0, worst_2000a = 0.0;
  // The step gives 50 instants. Its fraction of 0.37 day keeps them from all falling at the same
  // time of day.
  for (double tdb = 2415030.5; tdb < 2488060.0; tdb += 1461.37) {  // 1900 to 2100
    SCOPED_TRACE(tdb);
    // eraDtdb returns TDB minus TT in seconds. The zero arguments for the site leave only the
    // geocentric terms.
    const double tt = tdb - eraDtdb(tdb, 0.0, 0.0, 0.0, 0.0, 0.0) / 86400.0;
    double out[6];
    ASSERT_EQ(body_state(&ctx, 10, jd(tdb), jd(tt), kBodyRadians, out, nullptr), 0);
    const ErfaPlace ref = erfa_sun(tdb, tt, false);
    worst = std::fmax(worst, std::fabs(wrap(out[0] - ref.longitude)));
    worst_latitude = std::fmax(worst_latitude, std::fabs(out[1] - ref.latitude));
    // Tracked for the printout only: the distance to the 2000A nutation is reported but no limit
    // is set on it.
    worst_2000a = std::fmax(worst_2000a, std::fabs(wrap(out[0] - erfa_sun(tdb, tt, true).longitude)));
  }
  // The built-in barycentre and Earth series are held to 0.03 arcsec of
  // eraEpv00's geocentric Sun.
  EXPECT_LT(worst, 40.0 * kMas);
  EXPECT_LT(worst_latitude, 40.0 * kMas);
  std::printf("built-in Sun, apparent longitude of date against eraEpv00 + eraAb + eraPn06/eraNut00b: "
              "%.2f mas (latitude %.2f mas); against eraNut06a: %.2f mas\n",
              worst / kMas, worst_latitude / kMas, worst_2000a / kMas);
}

#else
// Keeps the test's name in builds without ERFA, so the list of tests is the same in both.
TEST_F(BuiltinRuntime, SunAgainstAnErfaChain) { ORVANE_ERFA_ABSENT(); }
#endif  // ORVANE_HAVE_ERFA

class De430Runtime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning early leaves loaded_ false, and SetUp then reports the missing kernel for each
    // test instead of running it against the runtime of another suite.
    if (::access(kDe430.c_str(), R_OK) != 0) return;
    QuietDataRoots quiet;
    RuntimeConfig config;
    const char* paths[] = {kDe430.c_str()};
    config.source_paths = paths;
    config.source_path_count = 1;
    // With packaged data off, the answers come from this kernel. The tests rely on that when they
    // expect kMethodSpk, and when they expect the centre of Jupiter to be unavailable.
    config.load_packaged_data = false;
    loaded_ = runtime_initialize(config);
    ASSERT_TRUE(loaded_);
  }
  void SetUp() override {
    if (!loaded_) ORVANE_REFERENCE_ABSENT() << kDe430;
  }
  static bool loaded_;
};
bool De430Runtime::loaded_ = false;

// The field order is the column order of the generated table included below, so the two must
// change together. Angles are radians and the distance is in AU, as the comparisons use them.
struct De430Row {
  double tdb, tt, longitude, latitude, distance;
};
const De430Row kDe430Rows[] = {
#include "ephemeris/runtime/generated/sun_apparent_de430.inc"
};

TEST_F(De430Runtime, SunAgainstTheJplephemChain) {
  const QueryContext ctx = calendar_context();
  double worst = 0.0, worst_latitude = 0.0, worst_distance = 0.0;
  for (const De430Row& row : kDe430Rows) {
    SCOPED_TRACE(row.tdb);
    double out[6];
    EphemerisDiagnostic diagnostic;
    ASSERT_EQ(body_state(&ctx, 10, jd(row.tdb), jd(row.tt), kBodyRadians, out, &diagnostic), 0);
    expect_plain_diagnostic(diagnostic, 0, 10, 399, jd(row.tdb), {10, 399, kMethodSpk});
    worst = std::fmax(worst, std::fabs(wrap(out[0] - row.longitude)));
    worst_latitude = std::fmax(worst_latitude, std::fabs(out[1] - row.latitude));
    worst_distance = std::fmax(worst_distance, std::fabs(out[2] - row.distance));
  }
  // What remains is the physics of the geocentric light-time shortcut: it is
  // the classical aberration, which differs from the relativistic formula by
  // (n.beta) beta / 2, about 20 microarcsec for the Sun; and its distance is
  // |S(t - tau) - E(t - tau)|, off the barycentric light-time distance by the
  // Earth's radial motion over the light time.
  EXPECT_LT(worst, 0.04 * kMas);
  EXPECT_LT(worst_latitude, 0.04 * kMas);
  EXPECT_LT(worst_distance, 3e-6);
  std::printf("DE430 Sun, apparent longitude of date against the jplephem + erfa chain: %.1f microarcsec "
              "(latitude %.1f microarcsec, distance %.2e AU)\n",
              worst / kMas * 1000.0, worst_latitude / kMas * 1000.0, worst_distance);
}

TEST_F(De430Runtime, PlanetCentreRetriedThroughItsBarycentre) {
  const QueryContext ctx = calendar_context();
  const SplitJulianDate t = jd(2457084.0);
  double out[6];
  EphemerisDiagnostic diagnostic;
  const Status without = body_state(&ctx, 599, t, t, 0, out, &diagnostic);
  EXPECT_EQ(without, -1001) << "the excerpt holds Jupiter's barycentre, not its centre";
  ASSERT_EQ(body_state(&ctx, 599, t, t, kBodyBarycentreRetry, out, &diagnostic), 0);
  // After a retry the diagnostic still names the body that was asked for, 599, while the component
  // shows that 5 is what answered. A caller can tell the substitution only from the component.
  expect_plain_diagnostic(diagnostic, 0, 599, 399, t, {5, 399, kMethodSpk});
  double barycentre[6];
  ASSERT_EQ(body_state(&ctx, 5, t, t, 0, barycentre, nullptr), 0);
  // Exact equality, because the retried answer is the barycentre's own place with no correction
  // toward the planet's centre.
  EXPECT_EQ(out[0], barycentre[0]);
  EXPECT_NEAR(out[2], 5.0, 0.6) << "Jupiter's distance in AU";
  // Not a planet centre, or not a routing failure: no retry.
  EXPECT_EQ(body_state(&ctx, 501, t, t, kBodyBarycentreRetry, out, &diagnostic), -1001);
  // The same body that was retried a moment ago is refused outright here, as the unknown flag
  // fails the request before routing is reached.
  EXPECT_EQ(body_state(&ctx, 599, t, t, kBodyBarycentreRetry | 0x800, out, &diagnostic), -4);
  // A barycentre outside the excerpt fails too: the first status stays.
  const SplitJulianDate outside = jd(2457200.5);
  EXPECT_EQ(body_state(&ctx, 599, outside, outside, kBodyBarycentreRetry, out, &diagnostic), -1001);
  EXPECT_TRUE(all_zero(out));
  // The failed retry must not leave the barycentre named as a component, since nothing answered.
  EXPECT_EQ(diagnostic.component_target_id, 0);
}

}  // namespace
}  // namespace orvane
