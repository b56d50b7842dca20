#include "ephemeris/runtime/route_evaluator.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "astrometry/body_state_source.h"
#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/formats/custom_method.h"
#include "ephemeris/runtime/route_test_support.h"

namespace orvane {
namespace {

using route_test::at;
using route_test::au;
using route_test::expect_position;
using route_test::key_of;
using route_test::kJ2000;
using route_test::Pair;
using route_test::World;

const Pair kJupiter{599, 5, 100.0, -200.0, 300.0};

TEST(RouteEvaluator, DirectRouteLoadsItsBlockOnceThenServesFromTheCache) {
  World w;
  w.add_kernel("de440.bsp", {kJupiter});
  const ProductRecord& registered = w.registry.records[0];

  ASSERT_EQ(w.evaluate(599, 5, &w.policy(2)), 0);
  expect_position(w.result.state.position, au(kJupiter), "first");
  EXPECT_EQ(w.result.from_cache, 0);
  EXPECT_EQ(w.cache.size(), 1u);
  // The registry's record, not the copy narrowed to the 32-day window.
  EXPECT_EQ(w.result.route.product_key, key_of("de440.bsp"));
  EXPECT_EQ(w.result.route.jd_tdb_start, registered.jd_tdb_start);
  EXPECT_EQ(w.result.route.jd_tdb_end, registered.jd_tdb_end);
  EXPECT_EQ(w.result.route.path, registered.path);
  EXPECT_EQ(w.diagnostic.status, 0);
  EXPECT_EQ(w.diagnostic.target_id, 599);
  EXPECT_EQ(w.diagnostic.center_id, 5);
  EXPECT_EQ(w.diagnostic.frame, 1);
  EXPECT_EQ(w.diagnostic.candidate_count, 1);
  EXPECT_EQ(w.diagnostic.attempted_method_id, 2);

  ASSERT_EQ(w.evaluate(599, 5, &w.policy(2)), 0);
  EXPECT_EQ(w.result.from_cache, 1);
  EXPECT_EQ(w.cache.size(), 1u);

  // Without route details the record stays empty; the state does not change.
  ASSERT_EQ(w.evaluate(599, 5, &w.policy(2), 0), 0);
  expect_position(w.result.state.position, au(kJupiter), "no details");
  EXPECT_TRUE(w.result.route.path.empty());
  EXPECT_EQ(w.result.route.target_id, 0);
  EXPECT_EQ(w.result.route.product_key, 0u);

  // Another window of the same product is another block.
  ASSERT_EQ(w.evaluate(599, 5, &w.policy(2), 1, kJ2000 + 40.0), 0);
  EXPECT_EQ(w.result.from_cache, 0);
  EXPECT_EQ(w.cache.size(), 2u);
}

TEST(RouteEvaluator, BodyRelativeToItselfIsTheZeroStateOnlyInFrameOne) {
  World w;  // no products at all
  for (uint8_t details : {0, 1}) {
    ASSERT_EQ(w.evaluate(599, 599, nullptr, details, kJ2000 + 0.25), 0);
    expect_position(w.result.state.position, Vector3{}, "identity");
    EXPECT_EQ(w.result.from_cache, 1);
    EXPECT_EQ(w.result.route.target_id, 599);
    EXPECT_EQ(w.result.route.center_id, 599);
    EXPECT_EQ(w.result.route.block_target_id, 599);
    EXPECT_EQ(w.result.route.frame_id, 1);
    EXPECT_EQ(w.result.route.jd_tdb_start, kJ2000 + 0.25);
    EXPECT_EQ(w.result.route.jd_tdb_end, kJ2000 + 0.25);
    EXPECT_EQ(w.result.route.start_sjd.day, at(kJ2000 + 0.25).day);
    EXPECT_EQ(w.result.route.end_sjd.fraction, at(kJ2000 + 0.25).fraction);
    EXPECT_EQ(w.diagnostic.status, 0);
  }
  EXPECT_EQ(w.evaluate(599, 599, nullptr, 1, kJ2000, 2), -1001);
  EXPECT_EQ(w.diagnostic.status, -1001);
}

TEST(RouteEvaluator, CoverageStatuses) {
  World w;
  w.add_kernel("de440.bsp", {kJupiter});
  // A frame-2 copy of the product whose grid holds only its first 32-day
  // window (outside frame 1 no composition follows a failed direct route).
  ProductRecord first_window_only = w.registry.records[0];
  first_window_only.window_count = 1;
  first_window_only.frame_id = 2;
  ASSERT_TRUE(w.registry.add_product(first_window_only));

  struct Case {
    int32_t frame;
    double jd;
    Status status;
    bool nearest;  // the diagnostic names the covering record
    const char* why;
  };
  const Case cases[] = {
      {1, kJ2000 + 150.0, -1001, false, "after every record: no route, not a coverage gap"},
      {1, kJ2000 + 100.0, -1001, false, "the end instant is outside the half-open record"},
      {1, kJ2000 - 100.0, 0, false, "the start instant is inside"},
      {2, kJ2000 - 99.0, 0, false, "inside the one window of the grid"},
      {2, kJ2000 + 0.25, -1002, true, "covered by the record but not by its window grid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(w.evaluate(599, 5, &w.policy(2), 1, c.jd, c.frame), c.status) << c.why;
    EXPECT_EQ(w.diagnostic.status, c.status) << c.why;
    if (c.nearest) {
      EXPECT_EQ(w.diagnostic.nearest_coverage_start, first_window_only.jd_tdb_start) << c.why;
      EXPECT_EQ(w.diagnostic.nearest_coverage_end, first_window_only.jd_tdb_end) << c.why;
    } else {
      EXPECT_EQ(w.diagnostic.nearest_coverage_start, 0.0) << c.why;
    }
  }
}

TEST(RouteEvaluator, MissingOutputsPoliciesAndWiring) {
  World w;
  w.add_kernel("de440.bsp", {kJupiter});
  StateRequest request;
  request.target_id = 599;
  request.center_id = 5;
  request.frame_id = 1;
  request.jd_tdb = at(kJ2000);
  EphemerisDiagnostic diagnostic;

  EXPECT_EQ(evaluate_route_candidates(&w.evaluator, request, nullptr, &diagnostic), -1);
  EXPECT_EQ(diagnostic.status, -1);
  EXPECT_EQ(diagnostic.target_id, 599);

  RouteStateResult result;
  RouteEvaluator unwired;  // no registry, no cache, no default policy
  EXPECT_EQ(evaluate_route_candidates(&unwired, request, &result, &diagnostic), -1001);
  EXPECT_EQ(evaluate_route_candidates(nullptr, request, &result, &diagnostic), -6001);

  request.policy = &w.policy(2);
  EXPECT_EQ(evaluate_route_candidates(&unwired, request, &result, &diagnostic), -6001);
  EXPECT_EQ(diagnostic.status, -6001);

  RoutePolicy empty;
  request.policy = &empty;
  EXPECT_EQ(evaluate_route_candidates(&w.evaluator, request, &result, &diagnostic), -1001);

  // A diagnostic is optional.
  request.policy = nullptr;
  EXPECT_EQ(evaluate_route_candidates(&w.evaluator, request, &result, nullptr), 0);
}

TEST(RouteEvaluator, DefaultPolicyFallsThroughToTheCandidateThatHoldsTheRoute) {
  World w;
  w.add_kernel("external.bsp", {kJupiter});  // not a known kernel: product key 2
  ASSERT_EQ(w.evaluate(599, 5), 0);
  expect_position(w.result.state.position, au(kJupiter), "external SPK");
  EXPECT_EQ(w.result.route.product_key, 2u);
  EXPECT_EQ(w.diagnostic.status, 0);

  // Nothing serves: the last candidate's status.
  EXPECT_EQ(w.evaluate(699, 6), -1001);
  EXPECT_EQ(w.diagnostic.status, -1001);
}

TEST(RouteEvaluator, BuiltInRoutesAnswerWhenNoFileDoes) {
  World w;
  ASSERT_TRUE(w.add_builtin(10, 0));
  ASSERT_TRUE(w.add_builtin(399, 10));
  ASSERT_TRUE(w.add_builtin(301, 399));
  w.add_kernel("external.bsp", {kJupiter});
  const double jd = 2457084.25;

  // The OPM2 and SPK candidates find nothing; the built-in candidate serves.
  ASSERT_EQ(w.evaluate(10, 0, nullptr, 1, jd), 0);
  EXPECT_EQ(w.result.route.product_key, 8u);
  EXPECT_EQ(w.result.route.method_id, 4002);
  EXPECT_EQ(w.result.route.source_type, 4);
  EphemerisProvider provider;
  ASSERT_TRUE(make_builtin_provider(10, 0, &provider, jd - 1.0, jd + 1.0));
  BodyStateSource source;
  ASSERT_TRUE(provider.body_state_source(10, &source));
  StateVector direct;
  ASSERT_TRUE(evaluate_body_state(at(jd), &source, 3, &direct));
  expect_position(w.result.state.position, direct.position, "Sun about the barycentre");
  expect_position(w.result.state.velocity, direct.velocity, "its velocity");

  // The Sun seen from the Earth, as the solar-term search asks for it: the
  // built-in (399, 10) negated, then the Moon through the Earth.
  const Vector3 earth = [&] {
    EXPECT_EQ(w.evaluate(399, 10, nullptr, 1, jd), 0);
    return w.result.state.position;
  }();
  ASSERT_EQ(w.evaluate(10, 399, nullptr, 1, jd), 0);
  Vector3 sun;
  vec3_scale(&sun, earth, -1.0);
  expect_position(w.result.state.position, sun, "Sun from the Earth");
  EXPECT_EQ(w.result.route.target_id, 10);
  EXPECT_EQ(w.result.route.center_id, 399);
  EXPECT_EQ(w.result.from_cache, 1);
  // The Moon is built only on the Earth-Moon barycentre, never as the Earth
  // plus the Moon's geocentric state.
  EXPECT_EQ(w.evaluate(301, 10, nullptr, 1, jd), -1001);
  ASSERT_TRUE(w.add_builtin(3, 10));
  ASSERT_EQ(w.evaluate(301, 10, nullptr, 1, jd), 0);
  EXPECT_EQ(w.result.route.product_key, 8u);
  EXPECT_EQ(w.result.route.target_id, 301);
  EXPECT_EQ(w.result.route.center_id, 10);
}

TEST(RouteEvaluator, CoveringRecordsAreTriedByPriority) {
  struct Case {
    bool overrides;       // the evaluator has a priority table
    const char* boosted;  // a basename given priority 5000, or null
    double want_x;
    const char* why;
  };
  const Case cases[] = {
      {true, nullptr, 2.0, "the newer DE kernel ranks first"},
      {false, nullptr, 1.0, "without a table the records keep their order of addition"},
      {true, "de430.bsp", 1.0, "an override ranks above the known-kernel priority"},
  };
  for (const Case& c : cases) {
    World w;
    w.add_kernel("de430.bsp", {{599, 5, 1.0, 0.0, 0.0}});
    w.add_kernel("de440.bsp", {{599, 5, 2.0, 0.0, 0.0}});
    if (c.boosted != nullptr) w.overrides.by_basename[c.boosted] = 5000;
    if (!c.overrides) w.evaluator.set_priority_overrides(nullptr);
    ASSERT_EQ(w.evaluate(599, 5, &w.policy(2)), 0) << c.why;
    EXPECT_NEAR(w.result.state.position.x, c.want_x / route_test::kAu, 1e-20) << c.why;
  }
}

TEST(RouteEvaluator, SatelliteAuxiliariesServeOnlyCompositionsWithTheOwnProduct) {
  const uint64_t de440 = key_of("de440.bsp");
  const Pair barycentre{5, 10, 7.0e8, 1.0e8, -2.0e7};
  const Pair planet{599, 5, 1.0e5, 2.0e5, 3.0e5};
  const Pair io{501, 599, 4.0e5, -1.0e5, 2.0e4};
  RoutePolicy own_only;
  ASSERT_TRUE(own_only.add_rule(de440, 2, 100, "de440 with satellites", true, false));
  RoutePolicy with_fallback;
  ASSERT_TRUE(with_fallback.add_rule(de440, 2, 100, "de440 with satellites", true, false));
  ASSERT_TRUE(with_fallback.add_rule(0, 2, 50, "any SPK", false, false));
  Vector3 io_helio;
  vec3_add(&io_helio, au(barycentre), au(planet));
  vec3_add(&io_helio, io_helio, au(io));

  {
    World w;
    w.add_kernel("de440.bsp", {barycentre});
    w.add_kernel("jup365.bsp", {planet, io});
    // Io relative to the Sun: the barycentre from the candidate's own
    // product admits the two auxiliary steps.
    ASSERT_EQ(w.evaluate(501, 10, &own_only), 0);
    expect_position(w.result.state.position, io_helio, "Io heliocentric");
    EXPECT_EQ(w.result.route.target_id, 501);
    EXPECT_EQ(w.result.route.center_id, 10);
    EXPECT_EQ(w.result.route.product_key, de440);
    EXPECT_TRUE(w.result.route.path.empty());
    // Io relative to its planet: the jup365 record of that very pair is not a
    // direct route for this candidate; the answer is the composition.
    ASSERT_EQ(w.evaluate(501, 599, &own_only), 0);
    expect_position(w.result.state.position, au(io), "Io planetocentric");
    EXPECT_EQ(w.result.route.product_key, de440);
    EXPECT_TRUE(w.result.route.path.empty());
  }
  {
    World w;
    w.add_kernel("jup365.bsp", {barycentre, planet, io});
    // Only auxiliaries: refused, and the next candidate is tried.
    EXPECT_EQ(w.evaluate(501, 10, &own_only), -1001);
    ASSERT_EQ(w.evaluate(501, 10, &with_fallback), 0);
    expect_position(w.result.state.position, io_helio, "Io by the fallback");
    EXPECT_EQ(w.result.route.product_key, key_of("jup365.bsp"));
  }
}

// --- Block loading through the gate, with custom-method sources ----------

constexpr int32_t kCustomMethod = 8001;
const double kCustomPosition[3] = {0.5, 0.25, -0.125};

std::atomic<int> g_loads{0};
std::atomic<bool> g_saw_waiter{false};
std::atomic<bool> g_fail_loads{false};
const LoadGate* g_gate = nullptr;
BlockKey g_key;

void* position_copy() {
  void* p = ::operator new(sizeof kCustomPosition);
  std::memcpy(p, kCustomPosition, sizeof kCustomPosition);
  return p;
}

// Counts loads; holds a load until another caller waits at the gate for it,
// then fails it when g_fail_loads is set.
bool gated_loader(const void*, uint64_t, void** out, uint64_t* out_length) {
  ++g_loads;
  if (g_gate != nullptr) {
    for (int i = 0; i < 5000 && !g_saw_waiter; ++i) {
      if (g_gate->waiter_count(g_key) > 0) g_saw_waiter = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (g_fail_loads) return false;
  *out = position_copy();
  *out_length = sizeof kCustomPosition;
  return true;
}

bool data_position(SplitJulianDate, void* user, Vector3* out) {
  double v[3];
  std::memcpy(v, user, sizeof v);
  *out = Vector3{v[0], v[1], v[2]};
  return true;
}

bool failing_position(SplitJulianDate, void*, Vector3*) { return false; }

struct CustomWorld : World {
  explicit CustomWorld(uint64_t id, PositionCallback position = data_position) {
    CustomMethod m;
    m.target_id = 2099001;
    m.center_id = 10;
    m.method_id = kCustomMethod;
    m.frame_id = 2;  // outside frame 1 a failure is not retried by composition
    m.data = kCustomPosition;
    m.length = sizeof kCustomPosition;
    m.position = position;
    m.buffer_loader = gated_loader;
    internal::CustomMethodRegistry& methods = init_custom_method_registry();
    {
      std::lock_guard<std::mutex> lock(methods.mutex);
      methods.methods[id] = m;
    }
    ProductRecord r;
    r.block_target_id = r.target_id = m.target_id;
    r.block_center_id = r.center_id = m.center_id;
    r.block_method_id = r.method_id = kCustomMethod;
    r.frame_id = 2;
    r.product_key = kProductKeyCustomMethod;
    r.instance = id;
    r.source_tag = kCustomMethodSourceTag;
    r.source_subtag = kCustomMethodSourceSubtag;
    r.source_type = kSourceTypeCustomMethod;
    r.jd_tdb_start = kJ2000 - 10.0;
    r.jd_tdb_end = kJ2000 + 10.0;
    EXPECT_TRUE(registry.add_product(r));
    key = block_key_of(registry.records[0], 0);
    EXPECT_TRUE(policy_custom.add_rule(0, kCustomMethod, 1, "custom", false, false));
    g_loads = 0;
    g_saw_waiter = false;
    g_fail_loads = false;
    g_gate = nullptr;
  }

  Status evaluate_custom(RouteStateResult* out, EphemerisDiagnostic* diagnostic = nullptr) {
    StateRequest request;
    request.target_id = 2099001;
    request.center_id = 10;
    request.frame_id = 2;
    request.jd_tdb = at(kJ2000);
    request.policy = &policy_custom;
    return evaluate_route_candidates(&evaluator, request, out, diagnostic);
  }

  RoutePolicy policy_custom;
  BlockKey key;
};

// Two callers of one block, the second started once the first is inside its
// load (which the gated loader holds until the second waits at the gate).
void race_two_callers(CustomWorld* w, RouteStateResult* a, Status* sa, RouteStateResult* b,
                      Status* sb) {
  g_key = w->key;
  g_gate = &w->evaluator.load_gate;
  std::thread first([&] { *sa = w->evaluate_custom(a); });
  for (int i = 0; i < 5000 && g_loads == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread second([&] { *sb = w->evaluate_custom(b); });
  first.join();
  second.join();
}

TEST(RouteEvaluatorLoads, TwoThreadsMissingOneBlockLoadItOnce) {
  CustomWorld w(7101);
  RouteStateResult a;
  RouteStateResult b;
  Status sa = 1;
  Status sb = 1;
  race_two_callers(&w, &a, &sa, &b, &sb);
  EXPECT_TRUE(g_saw_waiter);
  EXPECT_EQ(g_loads, 1);
  ASSERT_EQ(sa, 0);
  ASSERT_EQ(sb, 0);
  EXPECT_EQ(a.from_cache, 0);
  EXPECT_EQ(b.from_cache, 1);
  EXPECT_EQ(b.state.position.x, 0.5);
  EXPECT_FALSE(w.evaluator.load_gate.has_entry(w.key));
}

// A caller that waited for a load that failed fails with it, without loading
// the block again.
TEST(RouteEvaluatorLoads, WaiterOfAFailedLoadFailsWithoutLoading) {
  CustomWorld w(7104);
  g_fail_loads = true;
  RouteStateResult a;
  RouteStateResult b;
  Status sa = 1;
  Status sb = 1;
  race_two_callers(&w, &a, &sa, &b, &sb);
  EXPECT_TRUE(g_saw_waiter);
  EXPECT_EQ(g_loads, 1);
  EXPECT_EQ(sa, -1003);
  EXPECT_EQ(sb, -1003);
  EXPECT_FALSE(w.evaluator.load_gate.has_entry(w.key));
}

TEST(RouteEvaluatorLoads, FailedLoadLeavesNothingBehindAndIsRetried) {
  CustomWorld w(7102);
  g_fail_loads = true;
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  EXPECT_EQ(w.evaluate_custom(&result, &diagnostic), -1003);
  EXPECT_EQ(diagnostic.status, -1003);
  EXPECT_EQ(diagnostic.attempted_method_id, kCustomMethod);
  EXPECT_FALSE(w.evaluator.load_gate.has_entry(w.key));
  EXPECT_EQ(w.cache.size(), 0u);
  EXPECT_EQ(w.evaluate_custom(&result), -1003);
  EXPECT_EQ(g_loads, 2);

  g_fail_loads = false;
  ASSERT_EQ(w.evaluate_custom(&result), 0);
  EXPECT_EQ(result.from_cache, 0);
  EXPECT_EQ(g_loads, 3);
}

TEST(RouteEvaluatorLoads, BlockThatDoesNotEvaluateIsReloadedThenReported) {
  CustomWorld w(7103, failing_position);
  RouteStateResult result;
  EXPECT_EQ(w.evaluate_custom(&result), -1004);
  EXPECT_EQ(w.cache.size(), 1u);
  // The cached block reads as a miss: loaded again, replaced, still failing.
  EXPECT_EQ(w.evaluate_custom(&result), -1004);
  EXPECT_EQ(g_loads, 2);
  EXPECT_EQ(w.cache.size(), 1u);
  expect_position(result.state.position, Vector3{}, "reset after a failure");
}

TEST(RouteEvaluator, RecordBlockArguments) {
  World w;
  w.add_kernel("de440.bsp", {kJupiter});
  const ProductRecord& record = w.registry.records[0];
  RouteUse use;
  StateVector state;
  EphemerisDiagnostic diagnostic;
  EXPECT_EQ(evaluate_record_block(&w.evaluator, record, at(kJ2000), 1, nullptr, &state,
                                  &diagnostic), -1);
  EXPECT_EQ(evaluate_record_block(&w.evaluator, record, at(kJ2000), 1, &use, nullptr,
                                  &diagnostic), -1);
  RouteEvaluator no_cache;
  EXPECT_EQ(evaluate_record_block(&no_cache, record, at(kJ2000), 1, &use, &state, &diagnostic),
            -6001);
  // Without a registry the block still loads, by its path.
  no_cache.set_cache(&w.cache);
  ASSERT_EQ(evaluate_record_block(&no_cache, record, at(kJ2000), 1, &use, &state, &diagnostic),
            0);
  EXPECT_EQ(use.ok, 1);
  EXPECT_EQ(use.loaded, 1);
  EXPECT_EQ(use.record.path, record.path);
  expect_position(state.position, au(kJupiter), "by path");
  ASSERT_EQ(evaluate_record_block(&w.evaluator, record, at(kJ2000), 1, &use, &state, &diagnostic),
            0);
  EXPECT_EQ(use.from_cache, 1);
  EXPECT_EQ(use.loaded, 0);
}

TEST(RouteEvaluator, OverridesReorderTheCandidatesOfRankedProducts) {
  World w;
  const RoutePolicy& policy0 = w.policy(0);
  std::vector<const RouteCandidate*> order;
  ASSERT_EQ(order_route_candidates(&order, policy0, &w.registry, &w.overrides), 0);
  ASSERT_EQ(order.size(), policy0.candidates.size());
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], &policy0.candidates[i]);

  // A de430 product whose file has an override moves the de430 candidate to
  // the first SPK place; the OPM2 candidate between keeps its place.
  w.add_kernel("de430.bsp", {kJupiter});
  w.overrides.by_basename["de430.bsp"] = 5000;  // above every known kernel
  ASSERT_EQ(order_route_candidates(&order, policy0, &w.registry, &w.overrides), 0);
  EXPECT_EQ(order[0]->product_key, key_of("de430.bsp"));
  EXPECT_EQ(order[1], &policy0.candidates[1]);
  EXPECT_EQ(order[1]->method_id, 1);
  EXPECT_EQ(order.back(), &policy0.candidates.back());

  // Without a registry nothing moves.
  ASSERT_EQ(order_route_candidates(&order, policy0, nullptr, &w.overrides), 0);
  EXPECT_EQ(order[0], &policy0.candidates[0]);

  // The evaluator uses that order: the override ranks de430 above de440.
  w.add_kernel("de440.bsp", {{599, 5, 9.0, 9.0, 9.0}});
  ASSERT_EQ(w.evaluate(599, 5), 0);
  EXPECT_EQ(w.result.route.product_key, key_of("de430.bsp"));
}

}  // namespace
}  // namespace orvane
