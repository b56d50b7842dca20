// Candidates that met no route group are replayed, not evaluated again: the
// replayed answers and diagnostics are the evaluated ones, byte for byte, and
// a change of the registry's routes ends the replay.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "ephemeris/runtime/route_evaluator.h"
#include "ephemeris/runtime/route_test_support.h"

namespace orvane {
namespace {

using route_test::World;

struct Answer {
  Status status;
  StateVector state;
  EphemerisDiagnostic diagnostic;
};

Answer answer(World* w, int32_t target, int32_t center, double jd) {
  Answer a{};
  // Padding bytes too: the diagnostic is compared as bytes.
  std::memset(static_cast<void*>(&a.diagnostic), 0, sizeof a.diagnostic);
  w->diagnostic = EphemerisDiagnostic{};
  a.status = w->evaluate(target, center, nullptr, 1, jd);
  a.state = w->result.state;
  a.diagnostic = w->diagnostic;
  return a;
}

void expect_same(const Answer& a, const Answer& b, const char* what) {
  EXPECT_EQ(a.status, b.status) << what;
  EXPECT_EQ(std::memcmp(&a.state, &b.state, sizeof a.state), 0) << what;
  const EphemerisDiagnostic& x = a.diagnostic;
  const EphemerisDiagnostic& y = b.diagnostic;
  EXPECT_EQ(x.status, y.status) << what;
  EXPECT_EQ(x.target_id, y.target_id) << what;
  EXPECT_EQ(x.center_id, y.center_id) << what;
  EXPECT_EQ(x.frame, y.frame) << what;
  EXPECT_EQ(std::memcmp(&x.jd_tdb, &y.jd_tdb, sizeof x.jd_tdb), 0) << what;
  EXPECT_EQ(x.candidate_count, y.candidate_count) << what;
  EXPECT_EQ(x.attempted_method_id, y.attempted_method_id) << what;
  EXPECT_EQ(std::memcmp(&x.nearest_coverage_start, &y.nearest_coverage_start, 8), 0) << what;
  EXPECT_EQ(std::memcmp(&x.nearest_coverage_end, &y.nearest_coverage_end, 8), 0) << what;
  EXPECT_EQ(x.component_target_id, y.component_target_id) << what;
  EXPECT_EQ(x.component_center_id, y.component_center_id) << what;
  EXPECT_EQ(x.component_method_id, y.component_method_id) << what;
}

TEST(RouteCandidateMemoTest, ReplayedCandidatesGiveTheEvaluatedAnswers) {
  struct Case {
    const char* what;
    int32_t target, center;
    bool with_barycentre;  // the Sun about the solar-system barycentre registered
  };
  const Case cases[] = {
      {"the Sun from the Earth, composed after the candidates before the built-in one", 10, 399,
       true},
      {"the Moon from the Sun, through the Earth", 301, 10, true},
      {"Mars: no route at all", 4, 399, true},
      {"the barycentre without the Sun about it: every candidate marks that component", 0, 399,
       false},
      {"a body no candidate knows", 123456, 10, true},
  };
  const double instants[] = {route_test::kJ2000 + 0.25, route_test::kJ2000 + 17.75};
  for (const Case& c : cases) {
    World w;
    ASSERT_TRUE(w.add_builtin(399, 10));
    ASSERT_TRUE(w.add_builtin(301, 399));
    if (c.with_barycentre) {
      ASSERT_TRUE(w.add_builtin(10, 0));
    }
    for (const double jd : instants) {
      // A fresh thread has no outcomes kept: its answer is evaluated in full.
      Answer fresh{};
      std::thread([&] { fresh = answer(&w, c.target, c.center, jd); }).join();
      const Answer first = answer(&w, c.target, c.center, jd);
      const Answer replayed = answer(&w, c.target, c.center, jd);
      expect_same(fresh, first, c.what);
      expect_same(fresh, replayed, c.what);
      if (!c.with_barycentre) {
        EXPECT_EQ(replayed.diagnostic.component_target_id, 10);
      }
    }
  }
}

TEST(RouteCandidateMemoTest, NewRoutesEndTheReplay) {
  World w;
  ASSERT_TRUE(w.add_builtin(399, 10));
  // No route for Mars: its candidates are kept as meeting no group...
  Answer before = answer(&w, 4, 399, route_test::kJ2000);
  EXPECT_NE(before.status, ok);
  before = answer(&w, 4, 399, route_test::kJ2000);
  EXPECT_NE(before.status, ok);
  // ...until Mars is registered.
  const uint64_t wiring = w.registry.wiring();
  ASSERT_TRUE(w.add_builtin(4, 10));
  EXPECT_NE(w.registry.wiring(), wiring);
  const Answer after = answer(&w, 4, 399, route_test::kJ2000);
  EXPECT_EQ(after.status, ok);
  EXPECT_NE(after.state.position.x, 0.0);
}

TEST(RouteCandidateMemoTest, RegistriesNeverShareAWiring) {
  uint64_t first = 0;
  {
    RuntimeRegistry a;
    first = a.wiring();
  }
  RuntimeRegistry b;  // possibly where a was
  EXPECT_NE(b.wiring(), first);
  RuntimeRegistry c;
  c.assign(b);
  EXPECT_NE(c.wiring(), b.wiring());
}

}  // namespace
}  // namespace orvane
