#include "bazi/chart.h"

#include <gtest/gtest.h>

#include <cstring>

#include "bazi/pillar.h"

namespace orvane {
namespace {

uint32_t pack(uint8_t year, uint8_t month, uint8_t day, uint8_t hour) {
  return static_cast<uint32_t>(year) | static_cast<uint32_t>(month) << 8 |
         static_cast<uint32_t>(day) << 16 | static_cast<uint32_t>(hour) << 24;
}

BaziContext context_with_mode(int32_t earth_palace_mode) {
  BaziContext context{};
  const BaziOptions options{earth_palace_mode, 0, 0, 0};
  EXPECT_EQ(bazi_options_set(&context, &options), ok);
  return context;
}

TEST(ChartTest, OptionValidation) {
  struct Case {
    BaziOptions options;
    Status status;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, ok},
      {{1, 0, 2, 2}, ok},
      {{2, 0, 0, 0}, invalid_argument},
      {{-1, 0, 0, 0}, invalid_argument},  // negative values fail as unsigned
      {{0, 1, 0, 0}, invalid_argument},
      {{0, -1, 0, 0}, invalid_argument},
      {{0, 0, 3, 0}, invalid_argument},
      {{0, 0, -1, 0}, invalid_argument},
      {{0, 0, 0, 3}, invalid_argument},
      {{0, 0, 0, -1}, invalid_argument},
      {{0, 0, 0, INT32_MIN}, invalid_argument},
  };
  for (const Case& c : cases) {
    BaziContext destination{7, 7, 7, 7};
    EXPECT_EQ(bazi_options_set(&destination, &c.options), c.status);
    const BaziContext expected =
        c.status == ok ? BaziContext{c.options.earth_palace_mode, c.options.qiyun_direction_mode,
                                     c.options.qiyun_time_model, c.options.dayun_boundary_model}
                       : BaziContext{7, 7, 7, 7};  // unchanged on failure
    EXPECT_EQ(std::memcmp(&destination, &expected, sizeof(BaziContext)), 0);
  }
  BaziContext destination{};
  const BaziOptions options = bazi_options_default();
  EXPECT_EQ(bazi_options_set(nullptr, &options), invalid_argument);
  EXPECT_EQ(bazi_options_set(&destination, nullptr), invalid_argument);
  bazi_options_clear(&destination);
  EXPECT_EQ(destination.earth_palace_mode, 0);
}

TEST(ChartTest, InitialState) {
  BaziChart chart;
  std::memset(&chart, 0x11, sizeof(chart));
  bazi_chart_init(&chart);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&chart);
  for (std::size_t i = 0; i < sizeof(chart); ++i) {
    const bool is_count = i >= 8 && i < 12;
    EXPECT_EQ(bytes[i], is_count ? 0 : 0xff) << i;
  }
}

struct ExpectedChart {
  uint8_t pillars[4];
  uint8_t extra[4];
  uint8_t hidden_stem_count[4];
  uint8_t hidden_stems[4][3];
  uint8_t visible_ten_gods[4];
  uint8_t hidden_ten_gods[4][3];
  uint8_t life_stages[2][4];  // earth_palace_mode 0 and 1
  uint8_t nayin_ids[4];
};

// Every derived field of a few charts; the rows were worked out by hand from
// the tables (ten-god formula, hidden-stem table, life-stage start branches).
TEST(ChartTest, FullCharts) {
  const ExpectedChart charts[] = {
      // jia zi / bing yin / jia zi / jia zi: a jia day is the same in both modes
      {{0x00, 0x22, 0x00, 0x00},
       {0x33, 0x33, 0x35, 0x51},
       {1, 3, 1, 1},
       {{9, 255, 255}, {0, 2, 4}, {9, 255, 255}, {9, 255, 255}},
       {0, 2, 0, 0},
       {{9, 255, 255}, {0, 2, 4}, {9, 255, 255}, {9, 255, 255}},
       {{1, 3, 1, 1}, {1, 3, 1, 1}},
       {0, 1, 0, 0}},
      // geng wu / ji chou / wu chen / gui hai: a wu day moves to shen in mode 1
      {{0x66, 0x51, 0x44, 0x9b},
       {0x75, 0x51, 0x64, 0x99},
       {2, 3, 3, 2},
       {{3, 5, 255}, {5, 9, 7}, {4, 1, 9}, {8, 0, 255}},
       {2, 1, 0, 5},
       {{9, 1, 255}, {1, 5, 3}, {0, 7, 5}, {4, 6, 255}},
       {{4, 11, 2, 9}, {10, 5, 8, 3}},
       {3, 12, 2, 29}},
  };
  for (const ExpectedChart& e : charts) {
    for (int32_t mode = 0; mode < 2; ++mode) {
      const BaziContext context = context_with_mode(mode);
      const uint32_t packed = pack(e.pillars[0], e.pillars[1], e.pillars[2], e.pillars[3]);
      BaziChart chart;
      ASSERT_EQ(bazi_calc_chart(&context, &packed, &chart), ok);
      EXPECT_EQ(std::memcmp(chart.pillars, e.pillars, 4), 0);
      EXPECT_EQ(std::memcmp(chart.extra, e.extra, 4), 0);
      EXPECT_EQ(std::memcmp(chart.hidden_stem_count, e.hidden_stem_count, 4), 0);
      EXPECT_EQ(std::memcmp(chart.hidden_stems, e.hidden_stems, 12), 0);
      EXPECT_EQ(std::memcmp(chart.visible_ten_gods, e.visible_ten_gods, 4), 0);
      EXPECT_EQ(std::memcmp(chart.hidden_ten_gods, e.hidden_ten_gods, 12), 0);
      EXPECT_EQ(std::memcmp(chart.life_stages, e.life_stages[mode], 4), 0) << "mode " << mode;
      EXPECT_EQ(std::memcmp(chart.nayin_ids, e.nayin_ids, 4), 0);
    }
  }
}

TEST(ChartTest, EarthPalaceModeChangesOnlyWuAndJiDayStems) {
  const BaziContext mode0 = context_with_mode(0);
  const BaziContext mode1 = context_with_mode(1);
  for (uint8_t day = 0; day < 0xa0; ++day) {
    if (!ganzhi_is_valid(day)) continue;
    const uint32_t packed = pack(0x00, 0x13, day, 0x26);
    BaziChart a, b;
    ASSERT_EQ(bazi_calc_chart(&mode0, &packed, &a), ok);
    ASSERT_EQ(bazi_calc_chart(&mode1, &packed, &b), ok);
    const bool wu_or_ji = ganzhi_stem(day) == 4 || ganzhi_stem(day) == 5;
    EXPECT_EQ(std::memcmp(a.life_stages, b.life_stages, 4) != 0, wu_or_ji) << int(day);
    EXPECT_EQ(std::memcmp(&a, &b, offsetof(BaziChart, life_stages)), 0);
    EXPECT_EQ(std::memcmp(a.nayin_ids, b.nayin_ids, 4), 0);
  }
}

TEST(ChartTest, FailuresLeaveThePartlyFilledChart) {
  const BaziContext context = context_with_mode(0);
  BaziChart chart;

  // A missing day pillar fails at the first ten god: only the initial state
  // and the stored pillars are there.
  uint32_t packed = pack(0x00, 0x22, 0xff, 0x00);
  EXPECT_EQ(bazi_calc_chart(&context, &packed, &chart), invalid_argument);
  EXPECT_EQ(chart.pillars[2], 0xff);
  EXPECT_EQ(chart.visible_ten_gods[0], 0xff);
  EXPECT_EQ(chart.hidden_stem_count[0], 0);

  // A year pillar with mismatched parity passes the ten-god, hidden-stem and
  // life-stage steps and fails at its nayin.
  packed = pack(0x01, 0x22, 0x00, 0x00);
  EXPECT_EQ(bazi_calc_chart(&context, &packed, &chart), invalid_argument);
  EXPECT_EQ(chart.visible_ten_gods[0], 0);
  EXPECT_EQ(chart.hidden_stem_count[0], 3);
  EXPECT_EQ(chart.life_stages[0], 2);
  EXPECT_EQ(chart.nayin_ids[0], 0xff);
  EXPECT_EQ(chart.visible_ten_gods[1], 0xff);  // the month was never reached

  // An hour pillar out of range on every nibble.
  packed = pack(0x00, 0x22, 0x00, 0xfc);
  EXPECT_EQ(bazi_calc_chart(&context, &packed, &chart), invalid_argument);

  packed = pack(0x00, 0x22, 0x00, 0x00);
  EXPECT_EQ(bazi_calc_chart(nullptr, &packed, &chart), invalid_argument);
  EXPECT_EQ(bazi_calc_chart(&context, nullptr, &chart), invalid_argument);
  EXPECT_EQ(bazi_calc_chart(&context, &packed, nullptr), invalid_argument);
}

TEST(ChartTest, PalacesRefuseInvalidPillars) {
  uint8_t out[4] = {1, 2, 3, 4};
  EXPECT_EQ(compute_chart_palaces(0x00, 0x23, 0x00, 0x00, &out[0], &out[1], &out[2], &out[3]),
            invalid_argument);
  EXPECT_EQ(compute_chart_palaces(0x00, 0x22, 0x00, 0x00, &out[0], nullptr, &out[2], &out[3]),
            invalid_argument);
  EXPECT_EQ(out[0], 1);
  // Every valid month and hour give pillars that obey the parity rule.
  for (uint8_t month = 0; month < 0xa0; ++month) {
    for (uint8_t hour = 0; hour < 0xa0; hour = static_cast<uint8_t>(hour + 5)) {
      if (!ganzhi_is_valid(month) || !ganzhi_is_valid(hour)) continue;
      ASSERT_EQ(compute_chart_palaces(0x37, month, 0x9b, hour, &out[0], &out[1], &out[2], &out[3]),
                ok);
      for (uint8_t p : out) EXPECT_TRUE(ganzhi_is_valid(p));
    }
  }
}

}  // namespace
}  // namespace orvane
