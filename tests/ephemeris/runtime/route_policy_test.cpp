/*
 * Checks the ranked candidate lists that decide which ephemeris product is asked first. The first
 * tests build a RoutePolicy by hand through add_rule and then look at the order, sequence numbers,
 * labels and flags left in its candidates, while others exercise the admission rule and the
 * sorting routine on their own. The later tests call install_route_policies on a local map and
 * compare the outcome with a written table, with the known SPK kernels and with the small
 * one-candidate policies. No state is shared between tests, so they can run in any order. A
 * changed default ranking has to be matched in kDefaultRows, including the sequence numbers, which
 * follow insertion and not rank.
 */
#include "ephemeris/runtime/route_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ephemeris/formats/spk_products.h"

namespace orvane {
namespace {

// The part of a candidate that shows its identity and rank. Sequence, label and flags are left
// out, so tests that care about them check them separately.
struct Rule {
  uint64_t key;
  int32_t method;
  int32_t priority;
};

std::vector<Rule> rules_of(const RoutePolicy& p) {
  std::vector<Rule> out;
  for (const RouteCandidate& c : p.candidates) out.push_back({c.product_key, c.method_id, c.priority});
  return out;
}

// Compares position by position, so the right rules in the wrong order fail. The size check comes
// first because the loop indexes both vectors by want.size(); when it fails it returns from this
// helper, not from the calling test.
void expect_rules(const RoutePolicy& p, const std::vector<Rule>& want) {
  const std::vector<Rule> got = rules_of(p);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].key, want[i].key) << "position " << i;
    EXPECT_EQ(got[i].method, want[i].method) << "position " << i;
    EXPECT_EQ(got[i].priority, want[i].priority) << "position " << i;
  }
}

TEST(RoutePolicy, AddRuleKeepsPriorityOrderAndInsertionOrderAmongEquals) {
  RoutePolicy p;
  ASSERT_TRUE(p.add_rule(10, 1, 5, "a", false, false));
  ASSERT_TRUE(p.add_rule(11, 1, 9, "b", false, false));
  ASSERT_TRUE(p.add_rule(12, 1, 5, "c", false, false));
  ASSERT_TRUE(p.add_rule(13, 1, -3, nullptr, false, false));  // negative ranks below 0
  ASSERT_TRUE(p.add_rule(14, 1, 5, "e", false, false));
  // Priorities arrived as 5, 9, 5, -3, 5. Key 11 moves to the front with 9, keys 10, 12 and 14 tie
  // at 5 and stay in the order they were added, and -3 goes last.
  expect_rules(p, {{11, 1, 9}, {10, 1, 5}, {12, 1, 5}, {14, 1, 5}, {13, 1, -3}});
  EXPECT_EQ(p.next_sequence, 5u);
  EXPECT_EQ(p.candidates[4].label, "");  // no label given
}

TEST(RoutePolicy, MethodZeroIsRefusedAndChangesNothing) {
  RoutePolicy p;
  ASSERT_TRUE(p.add_rule(1, 1, 5, "kept", false, false));
  // Key 1 already has a rule under method 1 and key 2 has none, so the refusal is tried with both
  // a known and a new key. Priority 99 would put either one first if it slipped through.
  EXPECT_FALSE(p.add_rule(1, 0, 99, "new", true, true));
  EXPECT_FALSE(p.add_rule(2, 0, 99, "new", true, true));
  ASSERT_EQ(p.candidates.size(), 1u);
  EXPECT_EQ(p.candidates[0].priority, 5);
  EXPECT_EQ(p.candidates[0].label, "kept");
  EXPECT_EQ(p.next_sequence, 1u);
}

TEST(RoutePolicy, ExistingKeyAndMethodIsUpdatedInPlace) {
  RoutePolicy p;
  ASSERT_TRUE(p.add_rule(1, 2, 50, "first", false, false));
  ASSERT_TRUE(p.add_rule(2, 2, 40, "second", false, false));
  ASSERT_TRUE(p.add_rule(1, 1, 30, "other method", false, false));  // same key, other method: new

  // Moves below the second rule; flags change; an absent label keeps the old.
  ASSERT_TRUE(p.add_rule(1, 2, 35, nullptr, true, true));
  // Lowering the rule from 50 to 35 places it between 40 and 30. The pair of key and method
  // identifies a rule, so the (1, 1) rule is untouched although it has the same key.
  expect_rules(p, {{2, 2, 40}, {1, 2, 35}, {1, 1, 30}});
  const RouteCandidate& moved = p.candidates[1];
  EXPECT_EQ(moved.sequence, 0u);
  EXPECT_EQ(moved.label, "first");
  EXPECT_TRUE(moved.use_satellite_aux);
  EXPECT_TRUE(moved.use_builtin_relative);
  // Four calls but three distinct rules: an update keeps the old sequence number and takes no new
  // one.
  EXPECT_EQ(p.next_sequence, 3u);

  // Back to a tie with the second rule: the lower sequence goes first.
  ASSERT_TRUE(p.add_rule(1, 2, 40, "relabelled", false, false));
  // Both rules now have priority 40. The updated one still holds sequence 0 against 1, so it
  // returns to the front even though it was changed last.
  expect_rules(p, {{1, 2, 40}, {2, 2, 40}, {1, 1, 30}});
  EXPECT_EQ(p.candidates[0].label, "relabelled");
  EXPECT_FALSE(p.candidates[0].use_satellite_aux);
}

TEST(RoutePolicy, AdmissionOfAuxiliaries) {
  struct Case {
    bool aux;
    bool builtin_relative;
    bool matched_key;
    bool used_auxiliary;
    bool admitted;
  };
  // The table amounts to one condition: a result is refused when at least one flag is set, an
  // auxiliary was used and no part matched the candidate's own key. Which of the two flags is set
  // makes no difference.
  const Case cases[] = {
      // No flags: every result stands.
      {false, false, false, false, true},
      {false, false, false, true, true},
      {false, false, true, false, true},
      {false, false, true, true, true},
      // Either flag: an auxiliary needs a part served by the candidate's own key.
      {true, false, false, false, true},
      {true, false, false, true, false},
      {true, false, true, true, true},
      {false, true, false, true, false},
      {false, true, true, true, true},
      {true, true, false, true, false},
      {true, true, true, false, true},
  };
  for (const Case& c : cases) {
    RouteCandidate cand;
    cand.method_id = 2;
    cand.use_satellite_aux = c.aux;
    cand.use_builtin_relative = c.builtin_relative;
    EXPECT_EQ(route_policy_rule_admits(cand, c.matched_key, c.used_auxiliary), c.admitted)
        << c.aux << c.builtin_relative << c.matched_key << c.used_auxiliary;
  }
}

// Priorities with many ties, so that stability shows; sizes on both sides of
// the insertion-sort limit.
TEST(RoutePolicy, SortRouteRefsIsStable) {
  for (size_t n : {0u, 1u, 2u, 7u, 128u, 129u, 1000u}) {
    std::vector<RouteCandidateRef> refs(n);
    for (size_t i = 0; i < n; ++i) {
      // 7919 is prime and larger than the sizes used here, so the products modulo n do not repeat.
      // For n = 7 the indices run 0, 2, 4, 6, 1, 3, 5. The conditional keeps the divisor nonzero
      // for n = 0, where the loop body does not run anyway.
      refs[i].list_index = (i * 7919) % (n == 0 ? 1 : n);  // a permutation of 0..n-1
      // Gives priorities from -2 to 2 in a repeating cycle. The cast comes before the subtraction
      // because the left side is unsigned and would wrap below zero.
      refs[i].effective_priority = static_cast<int64_t>((i * 31) % 5) - 2;
    }
    std::vector<RouteCandidateRef> sorted = refs;
    sort_route_refs(&sorted);
    ASSERT_EQ(sorted.size(), n);
    for (size_t i = 1; i < n; ++i) {
      const RouteCandidateRef& a = sorted[i - 1];
      const RouteCandidateRef& b = sorted[i];
      // Ties are ordered by list_index, not by place in the input. With n = 128 the refs at 5 and
      // 15 both have priority -2 but indices 43 and 1, so the later one must move ahead. As
      // indices are distinct, exactly one order passes.
      ASSERT_TRUE(a.effective_priority > b.effective_priority ||
                  (a.effective_priority == b.effective_priority && a.list_index < b.list_index))
          << "n " << n << " position " << i;
    }
  }
}

// The default ranking, row by row in its sorted order: kernel file name (or
// none) for the product key, the key when there is no name, method, priority,
// sequence, the two flags and the label.
struct DefaultRow {
  const char* kernel;
  uint64_t key;
  int32_t method;
  int32_t priority;
  uint64_t sequence;
  bool aux;
  bool builtin_relative;
  const char* label;
};

constexpr char kDe[] = "recognized JPL DE SPK with satellite auxiliaries";
constexpr char kSat[] = "recognized JPL satellite SPK fallback";

// Sequence shows when a rule was added, so it can jump between neighbours: the OPM2 row was added
// first, with sequence 0, yet its 435 ranks below the 440 of de442.
const DefaultRow kDefaultRows[] = {
    {"de442", 0, 2, 440, 1, true, false, kDe},
    {nullptr, 2, 1, 435, 0, false, true,
     "Orvane DE442 rebuilt OPM2 with built-in relative-body auxiliaries"},
    {"de441", 0, 2, 430, 2, true, false, kDe},
    {"de440", 0, 2, 420, 3, true, false, kDe},
    {"de438", 0, 2, 419, 4, true, false, kDe},
    {"de435", 0, 2, 418, 5, true, false, kDe},
    {"de432", 0, 2, 417, 6, true, false, kDe},
    {"de431", 0, 2, 416, 7, true, false, kDe},
    {"de430", 0, 2, 415, 8, true, false, kDe},
    {"de423", 0, 2, 414, 9, true, false, kDe},
    {"de421", 0, 2, 413, 10, true, false, kDe},
    {"de418", 0, 2, 412, 11, true, false, kDe},
    {"de414", 0, 2, 411, 12, true, false, kDe},
    {"de413", 0, 2, 410, 13, true, false, kDe},
    {"de410", 0, 2, 409, 14, true, false, kDe},
    {"de408", 0, 2, 408, 15, true, false, kDe},
    {"de406", 0, 2, 407, 16, true, false, kDe},
    {"de405", 0, 2, 406, 17, true, false, kDe},
    {"de403", 0, 2, 405, 18, true, false, kDe},
    {"de245", 0, 2, 404, 19, true, false, kDe},
    {"de202", 0, 2, 403, 20, true, false, kDe},
    {"de200", 0, 2, 402, 21, true, false, kDe},
    {"de130", 0, 2, 401, 22, true, false, kDe},
    {"de125", 0, 2, 400, 23, true, false, kDe},
    {"de118", 0, 2, 399, 24, true, false, kDe},
    {"de102", 0, 2, 398, 25, true, false, kDe},
    // Equal priorities keep their insertion order.
    {"mar099", 0, 2, 397, 26, false, false, kSat},
    {"jup365", 0, 2, 397, 27, false, false, kSat},
    {"sat441", 0, 2, 397, 31, false, false, kSat},
    {"ura182", 0, 2, 397, 39, false, false, kSat},
    {"nep098", 0, 2, 397, 42, false, false, kSat},
    {"plu060", 0, 2, 397, 46, false, false, kSat},
    {"jup349", 0, 2, 396, 28, false, false, kSat},
    {"sat459", 0, 2, 396, 32, false, false, kSat},
    {"ura184", 0, 2, 396, 40, false, false, kSat},
    {"nep105", 0, 2, 396, 43, false, false, kSat},
    {"jup348", 0, 2, 395, 29, false, false, kSat},
    {"sat458", 0, 2, 395, 33, false, false, kSat},
    {"ura117", 0, 2, 395, 41, false, false, kSat},
    {"nep104", 0, 2, 395, 44, false, false, kSat},
    {"jup347", 0, 2, 394, 30, false, false, kSat},
    {"sat457", 0, 2, 394, 34, false, false, kSat},
    {"nep097", 0, 2, 394, 45, false, false, kSat},
    {"sat456", 0, 2, 393, 35, false, false, kSat},
    {"sat455", 0, 2, 392, 36, false, false, kSat},
    {"sat480", 0, 2, 391, 37, false, false, kSat},
    {"sat415", 0, 2, 390, 38, false, false, kSat},
    {nullptr, 2, 2, 389, 47, false, false, "external SPK"},
    {nullptr, 1, 1, 300, 48, false, false, "Orvane prerelease OPM2"},
    {nullptr, 0, 1, 290, 49, false, false, "other OPM2 product"},
    {nullptr, 8, 4002, 250, 50, false, false, "builtin semi-analytical ephemeris"},
    {nullptr, 6, 3003, 200, 51, false, false, "OKC1 Kepler catalog"},
    {nullptr, 4, 3001, 100, 52, false, false, "Orvane Kepler file"},
};

TEST(RoutePolicies, DefaultPolicyRanksEveryKnownProduct) {
  RoutePolicyMap policies;
  ASSERT_TRUE(install_route_policies(&policies));
  ASSERT_EQ(policies.count(0), 1u);
  const RoutePolicy& p = policies.at(0);
  ASSERT_EQ(p.candidates.size(), std::size(kDefaultRows));
  // A literal count, so that dropping a row here and a rule in the policy together does not go
  // unnoticed.
  EXPECT_EQ(p.candidates.size(), 53u);
  EXPECT_EQ(p.next_sequence, 53u);
  for (size_t i = 0; i < std::size(kDefaultRows); ++i) {
    const DefaultRow& row = kDefaultRows[i];
    const RouteCandidate& c = p.candidates[i];
    // Kernel keys come from the scanner's own reading of the file name.
    const uint64_t key =
        row.kernel != nullptr ? spk_kernel_id_from_path(std::string(row.kernel) + ".bsp") : row.key;
    EXPECT_EQ(c.product_key, key) << "row " << i;
    EXPECT_EQ(c.method_id, row.method) << "row " << i;
    EXPECT_EQ(c.priority, row.priority) << "row " << i;
    EXPECT_EQ(c.sequence, row.sequence) << "row " << i;
    EXPECT_EQ(c.use_satellite_aux, row.aux) << "row " << i;
    EXPECT_EQ(c.use_builtin_relative, row.builtin_relative) << "row " << i;
    EXPECT_EQ(c.label, row.label) << "row " << i;
    if (row.kernel != nullptr) {
      // Among the named kernels, satellite auxiliaries belong to the planetary DE files alone; the
      // satellite kernels must have the flag off.
      EXPECT_EQ(is_known_de_kernel(c.product_key), row.aux) << row.kernel;
    }
  }
  // Pins the key encoding to a fixed value. The loop derives its expected kernel keys by a
  // function call, so it would not notice if that function and the policy changed in step.
  EXPECT_EQ(p.candidates[0].product_key, 0x53504B00000001BAull);
}

// The default policy takes its kernel order from the scanner's kernel table:
// every known kernel has one SPK candidate, and within the planetary kernels
// and within the satellite kernels the policy ranks two kernels in the same
// order as spk_kernel_priority, ties included. Across the two kinds the
// scales differ on purpose: every planetary kernel comes first in the policy.
TEST(RoutePolicies, KernelOrderFollowsTheKernelTable) {
  RoutePolicyMap policies;
  ASSERT_TRUE(install_route_policies(&policies));
  const RoutePolicy& p = policies.at(0);
  // Holds a pointer into the kernel table, which therefore has to outlive the comparison loops
  // below.
  struct Ranked {
    const KnownSpkKernel* kernel;
    int32_t policy_priority;
  };
  std::vector<Ranked> ranked;
  for (const KnownSpkKernel& k : known_spk_kernels()) {
    const uint64_t id = make_spk_kernel_id(k.group, k.number);
    int found = 0;
    for (const RouteCandidate& c : p.candidates) {
      if (c.product_key != id || c.method_id != kMethodSpk) continue;
      ++found;
      ranked.push_back({&k, c.priority});
    }
    // Zero means the policy forgot a kernel, two or more that it lists one twice under the SPK
    // method.
    EXPECT_EQ(found, 1) << k.name;
  }
  ASSERT_EQ(ranked.size(), known_spk_kernels().size());
  // Reduces a difference to -1, 0 or 1, because the two priority scales agree in order but need
  // not agree in distance.
  const auto sign = [](int64_t v) { return (v > 0) - (v < 0); };
  for (const Ranked& a : ranked) {
    for (const Ranked& b : ranked) {
      const bool a_planetary = a.kernel->group == kSpkGroupPlanetary;
      const bool b_planetary = b.kernel->group == kSpkGroupPlanetary;
      // For a mixed pair the planetary kernel must win outright. In the table above the closest
      // case is de102 with 398 against 397 for the best satellite kernels.
      if (a_planetary != b_planetary) {
        EXPECT_EQ(a.policy_priority > b.policy_priority, a_planetary)
            << a.kernel->name << " " << b.kernel->name;
        continue;
      }
      // Widening one operand first makes the subtraction 64-bit, so it cannot overflow for any two
      // 32-bit priorities.
      EXPECT_EQ(sign(int64_t{a.policy_priority} - b.policy_priority),
                sign(int64_t{a.kernel->priority} - b.kernel->priority))
          << a.kernel->name << " " << b.kernel->name;
    }
  }
}

TEST(RoutePolicies, SinglePolicyIdsAndReinstall) {
  RoutePolicyMap policies;
  // Indexing creates policy 7, an id that the installer does not use, to show that installation
  // replaces the map's content and does not merge into it.
  policies[7].add_rule(1, 1, 1, "stale", false, false);
  ASSERT_TRUE(install_route_policies(&policies));
  EXPECT_EQ(policies.size(), 4u);  // the old content is gone
  EXPECT_EQ(policies.count(7), 0u);
  EXPECT_EQ(policies.max_load_factor(), 1.0f);
  struct Single {
    uint64_t id;
    uint64_t key;
    int32_t method;
    const char* label;
  };
  const Single singles[] = {
      {1, 0, 1, "any OPM2 product"},
      {2, 0, 2, "any SPK product"},
      {3, 8, 4002, "builtin semi-analytical ephemeris only"},
  };
  for (const Single& s : singles) {
    ASSERT_EQ(policies.count(s.id), 1u) << s.id;
    const RoutePolicy& p = policies.at(s.id);
    ASSERT_EQ(p.candidates.size(), 1u) << s.id;
    const RouteCandidate& c = p.candidates[0];
    EXPECT_EQ(c.product_key, s.key);
    EXPECT_EQ(c.method_id, s.method);
    EXPECT_EQ(c.priority, 100);
    // Sequence numbers are counted per policy, so a single rule has 0 here although the default
    // policy counts up to 52.
    EXPECT_EQ(c.sequence, 0u);
    EXPECT_FALSE(c.use_satellite_aux);
    EXPECT_FALSE(c.use_builtin_relative);
    EXPECT_EQ(c.label, s.label);
  }
  // A null map is reported as a failure through the return value.
  EXPECT_FALSE(install_route_policies(nullptr));
}

}  // namespace
}  // namespace orvane
