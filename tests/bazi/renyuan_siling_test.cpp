/*
 * Checks the tables that divide each 30-day month into consecutive segments, each ruled by one
 * stem. Two models are covered, and the same data is read in three ways: as a full list, as one
 * segment by index, and by the number of days since the month began. The list call follows a
 * count-then-fill protocol, which the segments helper wraps for the table tests. The last test
 * fixes the values that mark a result as not yet filled.
 */
#include "bazi/renyuan_siling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvane {
namespace {

// Serves as a bad input and as a start value for outputs. NaN equals nothing, so an EXPECT_EQ on
// an output that was never written fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Seg {
  uint8_t stem, origin;
  double start, end;
};

// The first call passes no buffer and only learns the count; the second uses that count as its
// capacity.
std::vector<RenyuanSilingSegment> segments(uint8_t branch, int32_t model) {
  uint64_t count = 0;
  EXPECT_EQ(bazi_get_renyuan_siling_segments(branch, model, nullptr, 0, &count), ok);
  std::vector<RenyuanSilingSegment> out(count);
  EXPECT_EQ(bazi_get_renyuan_siling_segments(branch, model, out.data(), count, &count), ok);
  return out;
}

TEST(RenyuanSilingTest, SegmentListsOfBothTables) {
  struct Case {
    uint8_t branch;
    int32_t model;
    std::vector<Seg> expected;
  };
  // Start and end are running totals of the segment lengths: lengths 5, 5 and 20 give 0-5, 5-10
  // and 10-30.
  const Case cases[] = {
      {2, 0, {{4, 1, 0, 5}, {2, 0, 5, 10}, {0, 0, 10, 30}}},  // yin: wu opens with origin 1
      {8, 0, {{4, 2, 0, 5}, {8, 0, 5, 10}, {6, 0, 10, 30}}},  // shen: origin 2
      {2, 1, {{4, 0, 0, 7}, {2, 0, 7, 14}, {0, 0, 14, 30}}},  // table 1 has no origins
      {0, 0, {{8, 0, 0, 7}, {9, 0, 7, 30}}},                  // zi: two segments
      {6, 1, {{2, 0, 0, 10}, {5, 0, 10, 19}, {3, 0, 19, 30}}},  // wu, table 1: three
      {11, 1, {{4, 0, 0, 7}, {0, 0, 7, 12}, {8, 0, 12, 30}}},
  };
  for (const Case& c : cases) {
    const auto got = segments(c.branch, c.model);
    // Stops the test on a size mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(got.size(), c.expected.size()) << int(c.branch);
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].stem_id, c.expected[k].stem);
      EXPECT_EQ(got[k].origin_kind, c.expected[k].origin);
      EXPECT_EQ(got[k].segment_index, k);
      EXPECT_EQ(got[k].start_day, c.expected[k].start);
      EXPECT_EQ(got[k].end_day, c.expected[k].end);
    }
  }
  // Every month of both tables adds up to 30 days and its stems are hidden
  // stems (0..9), with the origin kinds only where the table places them.
  for (int32_t model = 0; model <= 1; ++model) {
    for (uint8_t b = 0; b < 12; ++b) {
      const auto got = segments(b, model);
      // Also guards the back() call that follows, which is undefined on an empty vector.
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got.back().end_day, 30.0);
      for (const auto& s : got) {
        EXPECT_LE(s.stem_id, 9);
        const bool origin = model == 0 && s.segment_index == 0 && (b == 2 || b == 8);
        EXPECT_EQ(s.origin_kind != 0, origin);
      }
    }
  }
}

TEST(RenyuanSilingTest, SegmentListSizingAndRefusals) {
  RenyuanSilingSegment one[1];
  // Sets stem_id to 0xff, so the check after the failed call can tell that the buffer was left
  // alone.
  renyuan_siling_segment_init(&one[0]);
  uint64_t count = 0;
  EXPECT_EQ(bazi_get_renyuan_siling_segments(0, 0, one, 1, &count), out_of_memory);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(one[0].stem_id, 0xff);  // nothing written
  EXPECT_EQ(bazi_get_renyuan_siling_segments(12, 0, nullptr, 0, &count), invalid_argument);
  // The count was 2 from the call before, so this shows that a refusal resets it.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(bazi_get_renyuan_siling_segments(0, 2, nullptr, 0, &count), invalid_argument);
  EXPECT_EQ(bazi_get_renyuan_siling_segments(0, -1, nullptr, 0, &count), invalid_argument);
  EXPECT_EQ(bazi_get_renyuan_siling_segments(0, 0, nullptr, 3, &count), invalid_argument);
  EXPECT_EQ(bazi_get_renyuan_siling_segments(0, 0, nullptr, 0, nullptr), invalid_argument);

  uint8_t n = 0, stem = 0, origin = 0;
  double length = 0.0;
  EXPECT_EQ(renyuan_siling_segment_at(0, 0, 1, &n, &stem, &origin, &length), ok);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(stem, 9);
  // The second segment runs from day 7 to day 30, and 30 - 7 = 23.
  EXPECT_EQ(length, 23.0);
  EXPECT_EQ(renyuan_siling_segment_at(0, 0, 2, &n, &stem, &origin, &length), invalid_argument);
  EXPECT_EQ(renyuan_siling_segment_at(1, 12, 0, &n, &stem, &origin, &length), invalid_argument);
  EXPECT_EQ(renyuan_siling_segment_at(0, 0, 0, &n, nullptr, &origin, &length), invalid_argument);
}

TEST(RenyuanSilingTest, SegmentForADayCount) {
  struct Case {
    uint8_t branch;
    int32_t model;
    double days;
    uint8_t index, stem;
    double start, end;
  };
  // A segment includes its start day and excludes its end day, so 6.99 stays in 0-7 while 7.0
  // moves on to 7-30. Past day 30 the last segment still applies, and its end is still reported as
  // 30.
  const Case cases[] = {
      {0, 0, 0.0, 0, 8, 0, 7},     // the jie day itself
      {0, 0, -0.0, 0, 8, 0, 7},    // negative zero passes
      {0, 0, 6.99, 0, 8, 0, 7},    // ren up to its end
      {0, 0, 7.0, 1, 9, 7, 30},    // a segment ends before its end day
      {0, 0, 31.0, 1, 9, 7, 30},   // the last segment is open-ended
      {0, 0, 45.0, 1, 9, 7, 30},
      {2, 0, 9.5, 1, 2, 5, 10},
      {2, 0, 10.0, 2, 0, 10, 30},
      {6, 1, 19.0, 2, 3, 19, 30},
  };
  for (const Case& c : cases) {
    uint8_t index = 0xee, stem = 0xee, origin = 0xee;
    double start = kNaN, end = kNaN;
    // The model comes before the branch here, the reverse of the list function. Both are integers,
    // so swapped arguments would still compile.
    ASSERT_EQ(renyuan_siling_segment_for_day(c.model, c.branch, &index, &stem, &origin, &start,
                                             c.days, &end),
              ok)
        << c.days;
    EXPECT_EQ(index, c.index) << c.days;
    EXPECT_EQ(stem, c.stem) << c.days;
    EXPECT_EQ(start, c.start) << c.days;
    EXPECT_EQ(end, c.end) << c.days;
  }
  uint8_t index = 0, stem = 0, origin = 0;
  double start = 0.0, end = 0.0;
  // Even the tiny -1e-300 is refused, although -0.0 passes above. INFINITY is a float, and the
  // braces need a single element type, hence the conversion to double.
  for (double bad : {-1e-300, kNaN, double{INFINITY}}) {
    EXPECT_EQ(renyuan_siling_segment_for_day(0, 0, &index, &stem, &origin, &start, bad, &end),
              invalid_argument);
  }
  EXPECT_EQ(renyuan_siling_segment_for_day(2, 0, &index, &stem, &origin, &start, 1.0, &end),
            invalid_argument);
  EXPECT_EQ(renyuan_siling_segment_for_day(0, 15, &index, &stem, &origin, &start, 1.0, &end),
            invalid_argument);
  EXPECT_EQ(renyuan_siling_segment_for_day(0, 0, &index, &stem, &origin, &start, 1.0, nullptr),
            invalid_argument);
}

// origin_kind starts at 0, the value for no origin, while ids and indexes use 0xff because 0 is a
// valid stem, branch and index. The doubles need isnan, since NaN never compares equal to itself.
TEST(RenyuanSilingTest, InitialValues) {
  RenyuanSilingResult r;
  renyuan_siling_result_init(&r);
  EXPECT_EQ(r.month_branch_id, 0xff);
  EXPECT_EQ(r.stem_id, 0xff);
  EXPECT_EQ(r.segment_index, 0xff);
  EXPECT_EQ(r.previous_jie_index, 0xff);
  EXPECT_EQ(r.origin_kind, 0);
  EXPECT_TRUE(std::isnan(r.days_since_jie) && std::isnan(r.previous_jie_jd_ut.fraction));
}

}  // namespace
}  // namespace orvane
