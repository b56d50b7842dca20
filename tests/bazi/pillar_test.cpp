#include "bazi/pillar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

TEST(PillarTest, ValidityMatchesTheRuleForEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const auto pillar = static_cast<uint8_t>(b);
    const int stem = b >> 4, branch = b & 15;
    const bool expected = stem <= 9 && branch <= 11 && (stem & 1) == (branch & 1);
    EXPECT_EQ(ganzhi_is_valid(pillar), expected) << b;
    uint8_t made = 0;
    EXPECT_EQ(ganzhi_make(static_cast<uint8_t>(stem), static_cast<uint8_t>(branch), &made),
              expected ? ok : invalid_argument)
        << b;
    if (expected) {
      // The sexagenary index is a bijection onto 0..59 with stem = i mod 10, branch = i mod 12.
      const int32_t i = sexagenary_index(pillar);
      ASSERT_GE(i, 0);
      EXPECT_EQ(i % 10, stem);
      EXPECT_EQ(i % 12, branch);
      EXPECT_EQ(ganzhi_from_index(i), pillar);
    } else {
      EXPECT_EQ(sexagenary_index(pillar), -1);
      uint8_t out = 0x77;
      EXPECT_EQ(nayin_id(pillar, &out), invalid_argument);
      EXPECT_EQ(ganzhi_shift(pillar, 1, &out), invalid_argument);
      EXPECT_EQ(out, 0x77);  // nothing written on failure
    }
  }
  EXPECT_EQ(ganzhi_make(0, 0, nullptr), invalid_argument);
}

TEST(PillarTest, ShiftInTheSixtyCycle) {
  struct Case {
    uint8_t pillar;
    int32_t n;
    uint8_t expected;
  };
  const Case cases[] = {
      {0x00, -1, 0x9b},         // wraps backwards to gui hai
      {0x00, 61, 0x11},         // more than one cycle forwards
      {0x00, -9, 0x13},         // stem + 1, branch + 3
      {0x9b, 1, 0x00},          // wraps forwards
      {0x22, 0, 0x22},          // identity
      {0x00, -61, 0x9b},        // more than one cycle backwards
      {0x00, INT32_MAX, 0x77},  // 2147483647 mod 60 = 7
      {0x00, INT32_MIN, 0x24},  // -2147483648 mod 60 = -8, index 52
  };
  for (const Case& c : cases) {
    uint8_t out = 0;
    ASSERT_EQ(ganzhi_shift(c.pillar, c.n, &out), ok);
    EXPECT_EQ(out, c.expected) << int(c.pillar) << " by " << c.n;
  }
}

TEST(PillarTest, MonthAndHourPillars) {
  struct Case {
    uint8_t pillar;
    uint8_t branch;
    Status status;
    uint8_t expected;  // 0xff is what a refused call with a written sentinel leaves
  };
  const Case liuyue[] = {
      {0x00, 2, ok, 0x22},                // jia year: yin month is bing yin
      {0x00, 0, ok, 0x20},                // zi month lies at the end of the month count
      {0x00, 1, ok, 0x31},                // chou month
      {0x11, 2, ok, 0x42},                // yi year begins with wu yin
      {0x44, 2, ok, 0x02},                // wu year begins with jia yin
      {0x01, 2, invalid_argument, 0xff},  // mismatched parity
      {0xff, 2, invalid_argument, 0xff},
  };
  for (const Case& c : liuyue) {
    uint8_t out = 0x55;
    EXPECT_EQ(bazi_calc_liuyue(c.pillar, c.branch, &out), c.status);
    EXPECT_EQ(out, c.expected) << int(c.pillar) << "/" << int(c.branch);
  }
  uint8_t untouched = 0x55;
  EXPECT_EQ(bazi_calc_liuyue(0x00, 12, &untouched), invalid_argument);
  EXPECT_EQ(untouched, 0x55);  // an out-of-range branch writes nothing

  const Case liushi[] = {
      {0x00, 0, ok, 0x00},   // jia day: zi hour is jia zi
      {0x11, 0, ok, 0x20},   // yi day: bing zi
      {0x00, 11, ok, 0x1b},  // last hour of a jia day
      {0x55, 6, ok, 0x66},   // ji day counts as jia: wu hour is geng wu
      {0x0c, 0, invalid_argument, 0xff},
  };
  for (const Case& c : liushi) {
    uint8_t out = 0x55;
    EXPECT_EQ(bazi_calc_liushi(c.pillar, c.branch, &out), c.status);
    EXPECT_EQ(out, c.expected) << int(c.pillar) << "/" << int(c.branch);
  }
  untouched = 0x55;
  EXPECT_EQ(bazi_calc_liushi(0x00, 12, &untouched), invalid_argument);
  EXPECT_EQ(untouched, 0x55);
  EXPECT_EQ(month_pillar(10, 0, &untouched), invalid_argument);
  EXPECT_EQ(hour_pillar(0, 12, &untouched), invalid_argument);
}

TEST(PillarTest, YearPillarOfAnyYear) {
  struct Case {
    int32_t year;
    uint8_t expected;
  };
  const Case cases[] = {
      {1984, 0x00}, {4, 0x00},    {2024, 0x04},      {3, 0x9b},         {-56, 0x00},
      {0, 0x68},    {2000, 0x64}, {INT32_MAX, 0x33}, {INT32_MIN, 0x80},
  };
  for (const Case& c : cases) {
    uint8_t out = 0;
    ASSERT_EQ(bazi_calc_liunian(c.year, &out), ok);
    EXPECT_EQ(out, c.expected) << c.year;
  }
  EXPECT_EQ(bazi_calc_liunian(1984, nullptr), invalid_argument);
}

TEST(PillarTest, VoidBranchesFollowTheTenDayGroupAndPolarity) {
  struct Case {
    uint8_t pillar;
    uint8_t first, second;
  };
  const Case cases[] = {
      {0x00, 10, 11},  // jia zi group, yang
      {0x11, 11, 10},  // same group, yin: odd branch first
      {0x0a, 8, 9},    // jia xu group
      {0x02, 0, 1},    // jia yin group, last
      {0x9b, 1, 0},    // gui hai, same group as jia yin
      {0x08, 6, 7},    // jia shen group
  };
  for (const Case& c : cases) {
    uint8_t out[2] = {};
    ASSERT_EQ(bazi_get_kong_wang(c.pillar, out), ok);
    EXPECT_EQ(out[0], c.first) << int(c.pillar);
    EXPECT_EQ(out[1], c.second) << int(c.pillar);
  }
  uint8_t out[2] = {0x55, 0x55};
  EXPECT_EQ(bazi_get_kong_wang(0x01, out), invalid_argument);
  EXPECT_EQ(out[0], 0x55);
}

TEST(PillarTest, TenGods) {
  struct Case {
    uint8_t day, other, expected;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 6, 6}, {0, 9, 9},
      {9, 0, 3},  // water produces wood, opposite polarity
      {9, 9, 0}, {4, 3, 9}, {6, 4, 8}, {1, 0, 1}, {7, 2, 7},
  };
  for (const Case& c : cases) {
    uint8_t out = 0;
    ASSERT_EQ(bazi_get_ten_god(c.day, c.other, &out), ok);
    EXPECT_EQ(out, c.expected) << int(c.day) << "/" << int(c.other);
  }
  uint8_t out = 0;
  EXPECT_EQ(bazi_get_ten_god(10, 0, &out), invalid_argument);
  EXPECT_EQ(bazi_get_ten_god(0, 255, &out), invalid_argument);
}

TEST(PillarTest, HiddenStems) {
  const std::vector<std::vector<uint8_t>> table = {
      {9},    {5, 9, 7}, {0, 2, 4}, {1}, {4, 1, 9}, {2, 6, 4},
      {3, 5}, {5, 3, 1}, {6, 8, 4}, {7}, {4, 7, 3}, {8, 0},
  };
  for (uint8_t b = 0; b < 12; ++b) {
    uint8_t stems[3] = {};
    uint8_t count = 0;
    ASSERT_EQ(bazi_get_hidden_stems(b, stems, &count), ok);
    ASSERT_EQ(count, table[b].size());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(stems[k], k < count ? table[b][k] : 0xff) << int(b) << " slot " << k;
    }
  }
  uint8_t stems[3] = {};
  uint8_t count = 0;
  EXPECT_EQ(bazi_get_hidden_stems(12, stems, &count), invalid_argument);
  EXPECT_EQ(bazi_get_hidden_stems(0, stems, nullptr), invalid_argument);
}

TEST(PillarTest, LifeStagesAndEarthPalaceMode) {
  struct Case {
    uint8_t stem, branch;
    int32_t mode;
    Status status;
    uint8_t expected;
  };
  const Case cases[] = {
      {0, 11, 0, ok, 0},  // jia starts at hai
      {0, 0, 0, ok, 1},   // and counts forwards
      {1, 6, 0, ok, 0},   // yi starts at wu
      {1, 5, 0, ok, 1},   // and counts backwards
      {4, 2, 0, ok, 0},   // wu at yin, mode 0
      {4, 8, 1, ok, 0},   // wu moves to shen in mode 1
      {5, 3, 1, ok, 0},   // ji moves to mao in mode 1
      {5, 9, 0, ok, 0},   // ji at you in mode 0
      {2, 2, 1, ok, 0},   // bing keeps its entry in mode 1
      {9, 3, 0, ok, 0},   // gui at mao
      {4, 2, 2, invalid_argument, 0},
      {4, 2, -1, invalid_argument, 0},  // negative modes fail as unsigned
      {10, 0, 0, invalid_argument, 0},
      {0, 12, 0, invalid_argument, 0},
  };
  for (const Case& c : cases) {
    uint8_t out = 0;
    EXPECT_EQ(bazi_get_life_stage(c.stem, c.branch, c.mode, &out), c.status)
        << int(c.stem) << "/" << int(c.branch) << "/" << c.mode;
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PillarTest, NayinAndElements) {
  uint8_t out = 0;
  ASSERT_EQ(nayin_id(0x00, &out), ok);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(nayin_id(0x11, &out), ok);
  EXPECT_EQ(out, 0);
  ASSERT_EQ(nayin_id(0x9b, &out), ok);
  EXPECT_EQ(out, 29);
  EXPECT_EQ(nayin_element(0), 2);
  EXPECT_EQ(nayin_element(29), 0);
  EXPECT_EQ(nayin_element(30), kNoElement);
  EXPECT_EQ(stem_element(2), 4);
  EXPECT_EQ(stem_element(8), 0);
  EXPECT_EQ(stem_element(10), kNoElement);
  uint32_t packed = 0;
  bazi_pillars_clear(&packed);
  EXPECT_EQ(packed, 0xffffffffu);
}

}  // namespace
}  // namespace orvane
