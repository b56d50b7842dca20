// Concurrent callers of the route evaluator: every valid request succeeds with
// the answer a lone caller gets, whatever the interleaving of loads, waits and
// evictions, and blocks that share a window are cached apart.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/route_test_support.h"

namespace {

using namespace route_test;

// Parallel callers and calls per caller of the contention tests.
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 2000;

struct Query {
  int32_t target;
  int32_t center;
  double jd;
};

StateRequest request_of(const Query& q, const RoutePolicy* policy) {
  StateRequest request;
  request.target_id = q.target;
  request.center_id = q.center;
  request.frame_id = 1;
  request.jd_tdb = at(q.jd);
  request.derivative_mask = 3;
  request.policy = policy;
  return request;
}

bool same_state(const StateVector& a, const StateVector& b) {
  return a.position.x == b.position.x && a.position.y == b.position.y &&
         a.position.z == b.position.z && a.velocity.x == b.velocity.x &&
         a.velocity.y == b.velocity.y && a.velocity.z == b.velocity.z;
}

// kThreads callers, each cycling through queries from its own offset, so
// that at any moment several threads miss, load, wait for and evict blocks
// of different keys. Returns the count of calls per status, with the wrong
// answers of successful calls under status 1.
std::map<Status, int> run_contention(World* w, const RoutePolicy* policy,
                                     const std::vector<Query>& queries,
                                     const std::vector<StateVector>& expected) {
  std::vector<std::map<Status, int>> counts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      RouteStateResult result;
      EphemerisDiagnostic diagnostic;
      for (int n = 0; n < kCallsPerThread; ++n) {
        const size_t q = static_cast<size_t>(i + n) % queries.size();
        const Status s = evaluate_route_candidates(&w->evaluator, request_of(queries[q], policy),
                                                   &result, &diagnostic);
        ++counts[i][s == 0 && !same_state(result.state, expected[q]) ? 1 : s];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::map<Status, int> total;
  for (const auto& c : counts) {
    for (const auto& [status, n] : c) total[status] += n;
  }
  return total;
}

std::string describe(const std::map<Status, int>& counts) {
  std::string s;
  for (const auto& [status, n] : counts) {
    s += (status == 1 ? std::string("wrong answer") : std::to_string(status)) + ": " +
         std::to_string(n) + " calls; ";
  }
  return s;
}

// The answers of a lone caller with a cold cache, one world per query.
template <typename Setup>
std::vector<StateVector> lone_answers(const std::vector<Query>& queries, Setup setup) {
  std::vector<StateVector> answers;
  for (const Query& q : queries) {
    World lone;
    RoutePolicy policy;
    setup(&lone, &policy);
    RouteStateResult result;
    EXPECT_EQ(evaluate_route_candidates(&lone.evaluator, request_of(q, &policy), &result, nullptr),
              0);
    answers.push_back(result.state);
  }
  return answers;
}

// Eight planets about the Sun from the built-in series; the cache holds one
// block, so nearly every call loads and evicts another caller's block. A
// load that succeeded must serve its caller, and a caller that waited for
// another's load and then missed must not fail.
TEST(RouteContention, OneSlotCacheServesEveryCallOnEightPairs) {
  const auto setup = [](World* w, RoutePolicy* policy) {
    for (int32_t planet = 1; planet <= 8; ++planet) ASSERT_TRUE(w->add_builtin(planet, 10));
    ASSERT_TRUE(policy->add_rule(kProductKeyBuiltin, kMethodBuiltin, 0, "built-in", false, false));
  };
  std::vector<Query> queries;
  for (int32_t planet = 1; planet <= 8; ++planet) queries.push_back({planet, 10, route_test::kJ2000 + 0.25});
  const std::vector<StateVector> expected = lone_answers(queries, setup);

  World w(1);
  RoutePolicy policy;
  setup(&w, &policy);
  const std::map<Status, int> counts = run_contention(&w, &policy, queries, expected);
  EXPECT_EQ(counts.size(), 1u) << describe(counts);
  EXPECT_EQ(counts.count(0) ? counts.at(0) : 0, kThreads * kCallsPerThread) << describe(counts);
}

// In the DE441 excerpt the Earth about the Earth-Moon barycentre (399, 3)
// comes in two records, [2440428.5, 2440432.5) and [2440432.5, 2440436.5),
// both inside the 32-day window 76263 of their product: two blocks of one
// window, which the cache must keep apart.
class RecordsSharingAWindow : public ::testing::Test {
 protected:
  static constexpr double kFirst = 2440430.5;   // inside the first record
  static constexpr double kSecond = 2440434.5;  // inside the second

  static void setup(World* w, RoutePolicy* policy) {
    const std::string path = std::string(ORVANE_SHARED_DATA) + "/spk/de441-1969.bsp";
    std::vector<ProductRecord> records;
    ASSERT_EQ(discover_spk_products(path, nullptr, &records), kProbeAppended);
    for (const ProductRecord& r : records) ASSERT_TRUE(w->registry.add_product(r));
    ASSERT_TRUE(policy->add_rule(0, kMethodSpk, 0, "spk", false, false));
  }

  void SetUp() override {
    // The fixture's premise, read from the file.
    World w;
    RoutePolicy policy;
    setup(&w, &policy);
    int32_t first_window = 0;
    int32_t second_window = 0;
    int found = 0;
    for (const ProductRecord& r : w.registry.records) {
      if (r.target_id != 399 || r.center_id != 3) continue;
      ++found;
      if (r.jd_tdb_start <= kFirst && kFirst < r.jd_tdb_end) {
        ASSERT_TRUE(product_window_index(r, at(kFirst), &first_window));
        EXPECT_FALSE(r.jd_tdb_start <= kSecond && kSecond < r.jd_tdb_end);
      }
      if (r.jd_tdb_start <= kSecond && kSecond < r.jd_tdb_end) {
        ASSERT_TRUE(product_window_index(r, at(kSecond), &second_window));
      }
    }
    ASSERT_EQ(found, 2);
    ASSERT_EQ(first_window, 76263);
    ASSERT_EQ(second_window, first_window);
  }

  const std::vector<Query> queries_ = {{399, 3, kFirst}, {399, 3, kSecond}};
};

TEST_F(RecordsSharingAWindow, EachRecordIsLoadedOnceAndServesItsOwnInstants) {
  const std::vector<StateVector> expected = lone_answers(queries_, setup);
  World w;
  RoutePolicy policy;
  setup(&w, &policy);
  struct Step {
    size_t query;
    uint8_t from_cache;
    const char* why;
  };
  const Step steps[] = {
      {0, 0, "the first record's block is loaded"},
      {1, 0, "the second record's block is another block of the same window"},
      {0, 1, "the first block is still cached"},
      {1, 1, "and so is the second"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    RouteStateResult result;
    ASSERT_EQ(evaluate_route_candidates(&w.evaluator, request_of(queries_[step.query], &policy),
                                        &result, nullptr),
              0);
    EXPECT_EQ(result.from_cache, step.from_cache);
    EXPECT_TRUE(same_state(result.state, expected[step.query]));
  }
  EXPECT_EQ(w.cache.size(), 2u);
}

TEST_F(RecordsSharingAWindow, AlternatingCallersAllSucceed) {
  const std::vector<StateVector> expected = lone_answers(queries_, setup);
  World w;
  RoutePolicy policy;
  setup(&w, &policy);
  const std::map<Status, int> counts = run_contention(&w, &policy, queries_, expected);
  EXPECT_EQ(counts.size(), 1u) << describe(counts);
  EXPECT_EQ(counts.count(0) ? counts.at(0) : 0, kThreads * kCallsPerThread) << describe(counts);
}

}  // namespace
