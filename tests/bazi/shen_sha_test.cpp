#include "bazi/shen_sha.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace orvane {
namespace {

constexpr int kNoGender = -1;

struct Result {
  Status status;
  uint64_t count;
  uint64_t words[2];
};

Result run(const uint8_t (&natal)[4], uint8_t target, int32_t kind, int gender) {
  const uint8_t pillars[8] = {natal[0], natal[1], natal[2], natal[3], 0xff, 0xff, 0xff, 0xff};
  Result r{};
  r.status = gender == kNoGender
                 ? bazi_collect_target_shen_sha(pillars, target, kind, r.words, 2, &r.count)
                 : bazi_collect_target_shen_sha_with_gender(
                       pillars, target, kind, static_cast<uint32_t>(gender), r.words, 2, &r.count);
  return r;
}

bool has_rule(const Result& r, int rule) {
  return r.words[rule / 64] >> (rule % 64) & 1;
}

// One case per rule that sets it. The natal chart B is jia zi / bing yin /
// wu chen / geng wu: YS 0, YB 0, MB 2 (season 0), DS 4, DB 4, HS 6, HB 6, and
// a year nayin of metal. Each target was derived by hand from the rule's
// table entry for these keys.
constexpr uint8_t B[4] = {0x00, 0x22, 0x44, 0x66};

struct RuleCase {
  int rule;
  uint8_t natal[4];
  uint8_t target;
  int32_t kind;  // 2 or 3 when the rule needs that kind, else 0
  int gender;    // the gender that enables a gender rule; kNoGender for general rules
};

const RuleCase kRuleCases[] = {
    {0, {B[0], B[1], B[2], B[3]}, 0x11, 0, kNoGender},
    {1, {B[0], B[1], B[2], B[3]}, 0x02, 0, kNoGender},
    {2, {B[0], B[1], B[2], B[3]}, 0x19, 0, kNoGender},
    {3, {B[0], B[1], B[2], B[3]}, 0x13, 0, kNoGender},
    {4, {B[0], B[1], B[2], B[3]}, 0x19, 0, kNoGender},
    {5, {B[0], B[1], B[2], B[3]}, 0x06, 0, kNoGender},
    {6, {B[0], B[1], B[2], B[3]}, 0x00, 0, kNoGender},
    {7, {B[0], B[1], B[2], B[3]}, 0x02, 0, kNoGender},
    {8, {B[0], B[1], B[2], B[3]}, 0x06, 0, kNoGender},
    {9, {B[0], B[1], B[2], B[3]}, 0x15, 0, kNoGender},
    {10, {B[0], B[1], B[2], B[3]}, 0x1b, 0, kNoGender},
    {11, {B[0], B[1], B[2], B[3]}, 0x0a, 0, kNoGender},  // void branch of the year
    {12, {B[0], B[1], B[2], B[3]}, 0x22, 0, kNoGender},  // same ten-day group, stem + 2
    {13, {B[0], B[1], B[2], B[3]}, 0x15, 0, kNoGender},
    {14, {B[0], B[1], B[2], B[3]}, 0x20, 0, kNoGender},  // a stem row
    {15, {B[0], B[1], B[2], B[3]}, 0x11, 0, kNoGender},
    {16, {B[0], B[1], B[2], B[3]}, 0x11, 0, kNoGender},
    {17, {B[0], B[1], B[2], B[3]}, 0x71, 0, kNoGender},  // a stem row
    {18, {B[0], B[1], B[2], B[3]}, 0x13, 0, 1},          // yang year, man: YB + 3
    {18, {B[0], B[1], B[2], B[3]}, 0x19, 0, 0},          // yang year, woman: YB + 9
    {19, {B[0], B[1], B[2], B[3]}, 0x19, 0, 1},
    {20, {B[0], B[1], B[2], B[3]}, 0x17, 0, 1},  // YB + 7
    {20, {B[0], B[1], B[2], B[3]}, 0x15, 0, 0},  // YB + 5
    {21, {B[0], B[1], B[2], B[3]}, 0x02, 0, kNoGender},
    {22, {B[0], B[1], B[2], B[3]}, 0x0a, 0, kNoGender},
    {23, {B[0], B[1], B[2], B[3]}, 0x04, 0, kNoGender},
    {24, {B[0], B[1], B[2], B[3]}, 0x17, 0, kNoGender},
    {25, {0x00, 0x22, 0x00, 0x66}, 0x11, 3, 1},  // jia day, hour target yi chou
    {26, {B[0], B[1], B[2], B[3]}, 0x42, 2, kNoGender},
    {27, {B[0], B[1], B[2], B[3]}, 0x15, 0, kNoGender},
    {28, {B[0], B[1], B[2], B[3]}, 0x02, 0, kNoGender},
    {29, {B[0], B[1], B[2], B[3]}, 0x0a, 0, kNoGender},
    {30, {B[0], B[1], B[2], B[3]}, 0x19, 0, kNoGender},
    {31, {B[0], B[1], B[2], B[3]}, 0x00, 2, 0},          // season 0, branch zi
    {31, {B[0], B[1], B[2], B[3]}, 0x13, 3, 1},          // metal year nayin, branch mao
    {32, {B[0], B[1], B[2], B[3]}, 0x80, 0, kNoGender},  // month switch A of yin: stem 8
    {33, {B[0], B[1], B[2], B[3]}, 0x00, 2, 1},          // natal stems 0, 2, 4, 6
    {34, {0x11, 0x22, 0x33, 0x00}, 0x00, 2, 0},
    {35, {0x71, 0x80, 0x91, 0x00}, 0x00, 2, 1},
    {36, {B[0], B[1], B[2], B[3]}, 0x00, 0, kNoGender},
    {37, {B[0], B[1], B[2], B[3]}, 0x04, 0, kNoGender},
    {38, {B[0], B[1], B[2], B[3]}, 0x64, 2, kNoGender},
    {39, {B[0], B[1], B[2], B[3]}, 0x1b, 2, kNoGender},
    {40, {B[0], B[1], B[2], B[3]}, 0x4a, 2, kNoGender},
    {41, {B[0], B[1], B[2], B[3]}, 0x40, 2, kNoGender},
    {42, {B[0], B[1], B[2], B[3]}, 0x53, 2, kNoGender},
    {43, {B[0], B[1], B[2], B[3]}, 0x68, 2, kNoGender},
    {44, {B[0], B[1], B[2], B[3]}, 0x88, 2, kNoGender},
    {45, {0x22, 0x13, 0x44, 0x1b}, 0x0a, 0, 1},  // fire year, hai among the natal
    {46, {B[0], B[1], B[2], B[3]}, 0x9b, 2, kNoGender},
    {47, {B[0], B[1], B[2], B[3]}, 0x46, 2, kNoGender},
    {48, {0x00, 0x22, 0x35, 0x37}, 0x00, 2, 1},  // ding day, {si, wei}
    {49, {0x00, 0x22, 0x00, 0x02}, 0x00, 2, 0},  // jia day, {zi, yin}
    {50, {B[0], B[1], B[2], B[3]}, 0x73, 0, kNoGender},
    {51, {B[0], B[1], B[2], B[3]}, 0x13, 0, kNoGender},
    {52, {B[0], B[1], B[2], B[3]}, 0x06, 0, kNoGender},
    {53, {B[0], B[1], B[2], B[3]}, 0x15, 0, kNoGender},
    {54, {B[0], B[1], B[2], B[3]}, 0x0a, 0, kNoGender},
    {55, {B[0], B[1], B[2], B[3]}, 0x31, 0, kNoGender},  // month switch B of yin: stem 3
    {56, {B[0], B[1], B[2], B[3]}, 0x20, 0, kNoGender},
    {57, {B[0], B[1], B[2], B[3]}, 0x15, 0, kNoGender},
    {58, {B[0], B[1], B[2], B[3]}, 0x02, 0, kNoGender},
    {59, {B[0], B[1], B[2], B[3]}, 0x15, 0, kNoGender},
    {60, {B[0], B[1], B[2], B[3]}, 0x75, 0, kNoGender},  // metal nayin target on si
    {61, {B[0], B[1], B[2], B[3]}, 0x88, 0, kNoGender},  // metal nayin target on shen
    {62, {B[0], B[1], B[2], B[3]}, 0x1b, 0, kNoGender},
    {63, {B[0], B[1], B[2], B[3]}, 0x02, 0, kNoGender},
    {64, {0x00, 0x22, 0x00, 0x66}, 0x7b, 0, kNoGender},  // officer stem xin on hai
    {65, {0x00, 0x22, 0x22, 0x66}, 0x19, 0, kNoGender},  // you, in the bing row
};

TEST(ShenShaTest, EveryRuleIsSetByItsCaseAndGatedByItsConditions) {
  bool seen[66] = {};
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule);
    seen[c.rule] = true;
    const Result r = run(c.natal, c.target, c.kind, c.gender);
    ASSERT_EQ(r.status, ok);
    EXPECT_EQ(r.count, 2u);
    EXPECT_TRUE(has_rule(r, c.rule));
    if (c.gender == kNoGender) {
      // General rules hold with either gender as well.
      EXPECT_TRUE(has_rule(run(c.natal, c.target, c.kind, 0), c.rule));
      EXPECT_TRUE(has_rule(run(c.natal, c.target, c.kind, 1), c.rule));
    } else {
      EXPECT_FALSE(has_rule(run(c.natal, c.target, c.kind, kNoGender), c.rule));
    }
    if (c.kind != 0) {
      EXPECT_FALSE(has_rule(run(c.natal, c.target, 0, c.gender), c.rule));
    }
  }
  for (int rule = 0; rule < 66; ++rule) EXPECT_TRUE(seen[rule]) << "no case for rule " << rule;
}

TEST(ShenShaTest, InvariantsOverEveryTarget) {
  const uint8_t charts[][4] = {{0x00, 0x22, 0x44, 0x66},
                               {0x9b, 0x11, 0x35, 0x37},
                               {0x22, 0x13, 0x44, 0x1b},
                               {0x57, 0x80, 0x00, 0x02}};
  for (const auto& natal : charts) {
    for (int t = 0; t < 256; ++t) {
      const auto target = static_cast<uint8_t>(t);
      const bool valid = (t >> 4) <= 9 && (t & 15) < 12 && ((t >> 4) & 1) == (t & 1);
      for (int32_t kind : {0, 2, 3, 12}) {
        for (int gender : {kNoGender, 0, 1}) {
          const Result r = run(natal, target, kind, gender);
          if (!valid) {
            EXPECT_EQ(r.status, invalid_argument);
            EXPECT_EQ(r.count, 0u);
            continue;
          }
          ASSERT_EQ(r.status, ok);
          EXPECT_LE(r.words[1], 3u);
          EXPECT_EQ(has_rule(r, 57), has_rule(r, 59));
        }
      }
    }
  }
}

TEST(ShenShaTest, EveryNatalByteIsCheckedBeforeAnyTableRead) {
  for (int slot = 0; slot < 4; ++slot) {
    for (int b = 0; b < 256; ++b) {
      uint8_t natal[4] = {0x00, 0x22, 0x44, 0x66};
      natal[slot] = static_cast<uint8_t>(b);
      const bool valid = (b >> 4) <= 9 && (b & 15) < 12 && ((b >> 4) & 1) == (b & 1);
      // The hour is read only with a gender.
      EXPECT_EQ(run(natal, 0x00, 2, kNoGender).status == ok, valid || slot == 3);
      EXPECT_EQ(run(natal, 0x00, 2, 1).status == ok, valid);
    }
  }
}

TEST(ShenShaTest, WithoutGenderTheHourIsNotRead) {
  const uint8_t natal[4] = {0x00, 0x22, 0x00, 0xff};
  const int gender_rules[] = {18, 19, 20, 25, 31, 33, 34, 35, 45, 48, 49};
  for (int t = 0; t < 0xa0; ++t) {
    const auto target = static_cast<uint8_t>(t);
    for (int32_t kind : {0, 2, 3}) {
      const Result r = run(natal, target, kind, kNoGender);
      if (r.status != ok) continue;  // invalid target bytes
      for (int rule : gender_rules) EXPECT_FALSE(has_rule(r, rule)) << rule;
      EXPECT_EQ(run(natal, target, kind, 1).status, invalid_argument);
    }
  }
}

TEST(ShenShaTest, ValidationAndSizing) {
  const uint8_t pillars[8] = {0x00, 0x22, 0x44, 0x66, 0xff, 0xff, 0xff, 0xff};
  uint64_t words[2] = {7, 7};
  uint64_t count = 99;
  struct Case {
    int32_t kind;
    int gender;
  };
  for (const Case& c : {Case{13, kNoGender}, Case{13, 1}, Case{-1, kNoGender}, Case{0, 2}}) {
    count = 99;
    const Status status =
        c.gender == kNoGender
            ? bazi_collect_target_shen_sha(pillars, 0x00, c.kind, words, 2, &count)
            : bazi_collect_target_shen_sha_with_gender(
                  pillars, 0x00, c.kind, static_cast<uint32_t>(c.gender), words, 2, &count);
    EXPECT_EQ(status, invalid_argument) << c.kind << "/" << c.gender;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(words[0], 7u);  // untouched
  }
  const uint8_t bad_day[8] = {0x00, 0x22, 0x01, 0x66, 0, 0, 0, 0};
  EXPECT_EQ(bazi_collect_target_shen_sha(bad_day, 0x00, 0, words, 2, &count), invalid_argument);
  EXPECT_EQ(bazi_collect_target_shen_sha(pillars, 0x00, 0, words, 2, nullptr), invalid_argument);
  EXPECT_EQ(bazi_collect_target_shen_sha(nullptr, 0x00, 0, words, 2, &count), invalid_argument);
  EXPECT_EQ(bazi_collect_target_shen_sha(pillars, 0x00, 0, nullptr, 2, &count), invalid_argument);

  // Size query, a capacity of one (count reported, words untouched), then two.
  EXPECT_EQ(bazi_collect_target_shen_sha(pillars, 0x00, 0, nullptr, 0, &count), ok);
  EXPECT_EQ(count, 2u);
  count = 0;
  EXPECT_EQ(bazi_collect_target_shen_sha(pillars, 0x00, 0, words, 1, &count), out_of_memory);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(bazi_collect_target_shen_sha_with_gender(pillars, 0x00, 0, 1, words, 2, &count), ok);
  EXPECT_NE(words[0], 7u);
}

}  // namespace
}  // namespace orvane
