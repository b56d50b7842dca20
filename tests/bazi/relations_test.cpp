/*
 * Pins which relations hold between stems, between branches and across a chart of up to eight
 * pillars. Expected flags and element ids are literal rows, so most tests do not recompute the
 * rules they check. Pair and trio functions are called directly, while chart cases go through a
 * helper that asks for the count, allocates and then fills. Outputs often start at odd values to
 * show whether a refused call wrote to them.
 */
#include "bazi/relations.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane {

// Found by argument lookup from the ChartRelation comparisons below.
bool operator==(const ChartRelation& x, const ChartRelation& y) {
  // std::vector equality applies this to each element, so the chart cases also check the order of
  // the records.
  return x.kind == y.kind && x.pillar_mask == y.pillar_mask &&
         x.combined_element_id == y.combined_element_id;
}

void PrintTo(const ChartRelation& r, std::ostream* os) {
  *os << "{" << r.kind << ", " << r.pillar_mask << ", " << int(r.combined_element_id) << "}";
}

namespace {

// Serves both stems and branches, but the flag bits differ: 0x02 is a clash in both, while 0x04
// means four apart for stems and harm for branches.
struct PairCase {
  uint8_t a, b;
  Status status;
  int32_t flags;
  uint8_t element;
};

// Four apart is counted round the ring of ten stems, so 0 and 6 qualify because 10 - 6 = 4.
TEST(RelationsTest, StemPairs) {
  const PairCase cases[] = {
      {0, 6, ok, 0x06, 0xff},  // clash and four apart
      {0, 5, ok, 0x01, 3},     // combination into earth
      {5, 0, ok, 0x01, 3},     // the same pair from the other side
      {4, 9, ok, 0x01, 4},     // combination into fire
      {4, 0, ok, 0x04, 0xff},  // four apart only
      {4, 8, ok, 0x04, 0xff},  // wu has no clash partner
      {2, 8, ok, 0x06, 0xff},
      {0, 0, ok, 0x00, 0xff},
      {4, 10, invalid_argument, 0x55, 0x55},
      {255, 0, invalid_argument, 0x55, 0x55},
  };
  for (const PairCase& c : cases) {
    // 0x55 is also what the refused rows expect, so they show that neither output is written on
    // failure.
    int32_t flags = 0x55;
    uint8_t element = 0x55;
    EXPECT_EQ(bazi_calc_stem_relation(c.a, c.b, &flags, &element), c.status);
    EXPECT_EQ(flags, c.flags) << int(c.a) << "/" << int(c.b);
    EXPECT_EQ(element, c.element) << int(c.a) << "/" << int(c.b);
  }
  int32_t flags = 0;
  EXPECT_EQ(bazi_calc_stem_relation(0, 5, &flags, nullptr), invalid_argument);
}

// Flags add up when several relations hold: 5 and 8 give 0x01 + 0x08 + 0x10 = 0x19. The element
// goes with the six-harmony bit 0x01; rows without it expect 0xff.
TEST(RelationsTest, BranchPairs) {
  const PairCase cases[] = {
      {5, 8, ok, 0x19, 0},     // six-harmony into water, break, pair punishment
      {6, 6, ok, 0x20, 0xff},  // self punishment
      {4, 4, ok, 0x20, 0xff},
      {1, 1, ok, 0x00, 0xff},  // equal but not a self-punishing branch
      {0, 0, ok, 0x00, 0xff},
      {0, 5, ok, 0xC0, 0xff},  // both hidden combinations
      {1, 2, ok, 0x40, 0xff},  // hidden A only
      {2, 9, ok, 0x80, 0xff},  // hidden B only
      {0, 1, ok, 0x01, 3},
      {2, 11, ok, 0x09, 1},  // six-harmony into wood and break
      {3, 10, ok, 0x01, 4},
      {0, 6, ok, 0x02, 0xff},
      {1, 7, ok, 0x12, 0xff},  // clash and pair punishment
      {0, 7, ok, 0x04, 0xff},
      {2, 5, ok, 0x14, 0xff},  // harm and pair punishment
      {0, 9, ok, 0x08, 0xff},
      {0, 3, ok, 0x10, 0xff},
      {12, 0, invalid_argument, 0x55, 0x55},
      {0, 255, invalid_argument, 0x55, 0x55},
  };
  for (const PairCase& c : cases) {
    int32_t flags = 0x55;
    uint8_t element = 0x55;
    EXPECT_EQ(bazi_calc_branch_relation(c.a, c.b, &flags, &element), c.status);
    EXPECT_EQ(flags, c.flags) << int(c.a) << "/" << int(c.b);
    EXPECT_EQ(element, c.element) << int(c.a) << "/" << int(c.b);
  }
  // Every row of the branch table is symmetric.
  for (uint8_t a = 0; a < 12; ++a) {
    // Compares all 144 ordered pairs with their mirror image, so a table entry changed on one side
    // only is caught here.
    for (uint8_t b = 0; b < 12; ++b) {
      int32_t ab = 0, ba = 0;
      uint8_t eab = 0, eba = 0;
      ASSERT_EQ(bazi_calc_branch_relation(a, b, &ab, &eab), ok);
      ASSERT_EQ(bazi_calc_branch_relation(b, a, &ba, &eba), ok);
      EXPECT_EQ(ab, ba) << int(a) << "/" << int(b);
      EXPECT_EQ(eab, eba);
    }
  }
}

TEST(RelationsTest, EveryByteIsCheckedBeforeAnyTableRead) {
  // The counters are int because a uint8_t never reaches 256 and the loop would not end. The trio
  // call keeps a valid 4 in the middle, so it tests the range check on the first and third
  // positions.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      int32_t flags = 0;
      uint8_t element = 0;
      const auto x = static_cast<uint8_t>(a), y = static_cast<uint8_t>(b);
      EXPECT_EQ(bazi_calc_stem_relation(x, y, &flags, &element) == ok, a <= 9 && b <= 9);
      EXPECT_EQ(bazi_calc_branch_relation(x, y, &flags, &element) == ok, a <= 11 && b <= 11);
      EXPECT_EQ(bazi_calc_branch_triple_relation(x, 4, y, &flags, &element) == ok,
                a <= 11 && b <= 11);
    }
  }
}

// Trio flags have their own bits: 0x01 three-harmony, 0x02 directional trio, 0x04 triple
// punishment. Chart records number the same relations 10, 11 and 7.
TEST(RelationsTest, BranchTrios) {
  struct Case {
    uint8_t a, b, c;
    Status status;
    int32_t flags;
    uint8_t element;
  };
  const Case cases[] = {
      {4, 8, 0, ok, 0x01, 0},   // three-harmony of water, any order
      {2, 6, 10, ok, 0x01, 4},  // of fire
      {0, 11, 1, ok, 0x02, 0},  // directional trio of the north
      {10, 9, 8, ok, 0x02, 2},  // of the west
      {8, 5, 2, ok, 0x04, 0xff}, {7, 1, 10, ok, 0x04, 0xff},
      {0, 0, 4, ok, 0x00, 0xff},  // two equal branches
      {0, 1, 2, ok, 0x00, 0xff}, {0, 4, 13, invalid_argument, 0x55, 0x55},
  };
  for (const Case& c : cases) {
    int32_t flags = 0x55;
    uint8_t element = 0x55;
    EXPECT_EQ(bazi_calc_branch_triple_relation(c.a, c.b, c.c, &flags, &element), c.status);
    EXPECT_EQ(flags, c.flags) << int(c.a) << "/" << int(c.b) << "/" << int(c.c);
    EXPECT_EQ(element, c.element);
  }
}

// When nothing matches, the vector is empty and the second call is again made with capacity 0,
// which must still return ok. EXPECT is used because googletest's ASSERT macros need a function
// returning void.
std::vector<ChartRelation> collect(const uint8_t (&pillars)[8], uint32_t pillar_mask,
                                   uint32_t relation_mask) {
  uint64_t count = 99;
  EXPECT_EQ(bazi_collect_chart_relations(pillars, pillar_mask, relation_mask, nullptr, 0, &count),
            ok);
  std::vector<ChartRelation> records(count);
  uint64_t filled = 0;
  EXPECT_EQ(bazi_collect_chart_relations(pillars, pillar_mask, relation_mask, records.data(), count,
                                         &filled),
            ok);
  EXPECT_EQ(filled, count);
  return records;
}

constexpr uint32_t kAll = 0xffff;
// k is the number a record carries in its kind field, so kind(12) | kind(13) is 0x3000.
constexpr uint32_t kind(int k) {
  return 1u << k;
}

TEST(RelationsTest, ChartRelationsCoverEveryKind) {
  struct Case {
    const char* what;
    // Each byte holds the stem in the high four bits and the branch in the low four: 0x15 is stem
    // 1, branch 5. Bit i of pillar_mask selects pillars[i], and records name their members the
    // same way.
    uint8_t pillars[8];
    uint32_t pillar_mask, relation_mask;
    std::vector<ChartRelation> expected;
  };
  const uint8_t x = 0xff;  // an unset pillar, never selected
  // Record order matters. Branches 2, 5 and 8 give the trio on mask 7 first, then harm on 3, clash
  // on 5, and six-harmony and break on 6. In the shared-stem case, stems 0 and 4 open a record
  // with mask 3, and stems 0 and 6 widen it to 7. Stems 6 and 2, neither of them in the opening
  // pair, get their own record with mask 12.
  const Case cases[] = {
      {"three-harmony suppresses the half three-harmonies of its pairs",
       {0x08, 0x00, 0x04, x, x, x, x, x},
       7,
       kAll,
       {{10, 7, 0}}},
      {"its pairs stay covered when the three-harmony is not selected",
       {0x08, 0x00, 0x04, x, x, x, x, x},
       7,
       kAll & ~kind(10),
       {}},
      {"triple punishment replaces the pair punishments, other pair kinds remain",
       {0x02, 0x15, 0x08, x, x, x, x, x},
       7,
       kAll,
       {{7, 7, 0xff}, {5, 3, 0xff}, {4, 5, 0xff}, {3, 6, 0}, {6, 6, 0xff}}},
      {"a punishing pair outside a trio",
       {0x02, 0x15, x, x, x, x, x, x},
       3,
       kind(8),
       {{8, 3, 0xff}}},
      {"self punishment with both pillars",
       {0x06, 0x26, x, x, x, x, x, x},
       3,
       kind(9),
       {{9, 3, 0xff}}},
      {"zi does not punish itself", {0x00, 0x20, x, x, x, x, x, x}, 3, kind(9), {}},
      {"a later pair joins the first record that shares a stem",
       {0x00, 0x44, 0x66, 0x22, x, x, x, x},
       15,
       kind(2),
       {{2, 7, 0xff}, {2, 12, 0xff}}},
      {"one combination record covers repeated stems",
       {0x00, 0x02, 0x51, x, x, x, x, x},
       7,
       kind(0),
       {{0, 7, 3}}},
      {"stem clash and four apart",
       {0x00, 0x62, x, x, x, x, x, x},
       3,
       kAll,
       {{1, 3, 0xff}, {2, 3, 0xff}}},
      {"an extra pillar takes part by its bit",
       {0x00, x, x, x, 0x06, x, x, x},
       0x11,
       kind(4),
       {{4, 0x11, 0xff}}},
      {"half three-harmony with the cardinal branch",
       {0x00, 0x08, x, x, x, x, x, x},
       3,
       kind(12) | kind(13),
       {{12, 3, 0}}},
      {"outer pair of a three-harmony",
       {0x08, 0x04, x, x, x, x, x, x},
       3,
       kind(12) | kind(13),
       {{13, 3, 0}}},
      {"directional trio", {0x1b, 0x00, 0x11, x, x, x, x, x}, 7, kind(11), {{11, 7, 0}}},
      {"both hidden combinations",
       {0x00, 0x15, x, x, x, x, x, x},
       3,
       kAll,
       {{14, 3, 0xff}, {15, 3, 0xff}}},
      {"nothing in the selected kinds", {0x00, 0x62, x, x, x, x, x, x}, 3, kind(3), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect(c.pillars, c.pillar_mask, c.relation_mask), c.expected) << c.what;
  }
}

TEST(RelationsTest, ChartRelationValidationAndSizing) {
  const uint8_t pillars[8] = {0x02, 0x15, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff};
  struct Case {
    uint32_t pillar_mask, relation_mask;
    Status status;
  };
  const Case refused[] = {
      {0, kAll, invalid_argument},
      {256, kAll, invalid_argument},
      {0x0f, kAll, invalid_argument},  // selects the unset hour pillar
      {7, 0x10000, invalid_argument},
  };
  for (const Case& c : refused) {
    // Starting at 99 shows that a refused request also sets the count to 0.
    uint64_t count = 99;
    EXPECT_EQ(
        bazi_collect_chart_relations(pillars, c.pillar_mask, c.relation_mask, nullptr, 0, &count),
        c.status);
    EXPECT_EQ(count, 0u);
  }
  uint64_t count = 99;
  ChartRelation records[8];
  EXPECT_EQ(bazi_collect_chart_relations(pillars, 7, kAll, nullptr, 0, nullptr), invalid_argument);
  EXPECT_EQ(bazi_collect_chart_relations(nullptr, 7, kAll, nullptr, 0, &count), invalid_argument);
  EXPECT_EQ(bazi_collect_chart_relations(pillars, 7, kAll, nullptr, 3, &count), invalid_argument);

  // Count query, then too small a capacity (count written, nothing copied), then exact.
  ASSERT_EQ(bazi_collect_chart_relations(pillars, 7, kAll, nullptr, 0, &count), ok);
  ASSERT_EQ(count, 5u);
  // -7 is not a kind, so finding it again shows that no record was copied. Clearing count means
  // the 5 seen afterwards was written by the failing call itself.
  records[0].kind = -7;
  count = 0;
  EXPECT_EQ(bazi_collect_chart_relations(pillars, 7, kAll, records, 4, &count), out_of_memory);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(records[0].kind, -7);
  EXPECT_EQ(bazi_collect_chart_relations(pillars, 7, kAll, records, 5, &count), ok);
  EXPECT_EQ(records[0].kind, 7);
  // A larger buffer than needed is fine too.
  EXPECT_EQ(bazi_collect_chart_relations(pillars, 7, kAll, records, 8, &count), ok);
  EXPECT_EQ(count, 5u);
}

TEST(RelationsTest, ChartRelationsOfEveryValidPairStayBounded) {
  // Eight pillars of all valid bytes in turn: never an out-of-range read, and
  // the count query agrees with the filling call.
  for (int first = 0; first < 0xa0; ++first) {
    const uint8_t p = static_cast<uint8_t>(first);
    // Keeps 60 pillars: of the 10 x 12 = 120 stem and branch combinations, half have equal parity.
    if (!((p >> 4) <= 9 && (p & 15) < 12 && ((p >> 4) & 1) == (p & 1))) continue;
    const uint8_t pillars[8] = {p, 0x22, 0x08, 0x15, 0x9b, 0x00, p, 0x66};
    EXPECT_LE(collect(pillars, 0xff, kAll).size(), 200u);
  }
}

}  // namespace
}  // namespace orvane
