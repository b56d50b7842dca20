#include "bazi/calendar_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "astrometry/apparent_place_flags.h"
#include "astrometry/frame_rotation.h"
#include "ephemeris/runtime/query_context.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CalendarContextTest, ConfigValidity) {
  struct Case {
    ChineseCalendarConfig config;
    bool valid;
  };
  const Case cases[] = {
      {{1, 0, 480, 120.0}, true},
      {{1, 0, 840, 0.0}, true},
      {{1, 0, -840, 0.0}, true},
      {{1, 0, 841, 0.0}, false},      // beyond UTC+14
      {{1, 0, -841, 0.0}, false},
      {{0, 0, 480, 120.0}, true},     // historical tables only at UTC+8
      {{0, 0, 540, 135.0}, false},
      {{0, 1, 480, 120.0}, false},    // and only with a fixed offset
      {{1, 1, 0, 180.0}, true},       // local mean time: the offset is ignored
      {{1, 1, 9999, -180.0}, true},
      {{1, 1, 0, 180.5}, false},
      {{1, 1, 0, kNaN}, false},
      {{2, 0, 480, 120.0}, false},
      {{1, 2, 480, 120.0}, false},
      {{-1, 0, 480, 120.0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chinese_calendar_config_is_valid(c.config), c.valid)
        << c.config.mode << " " << c.config.zone_kind << " " << c.config.offset_minutes << " "
        << c.config.longitude_deg;
    ChineseCalendarContext ctx;
    QueryContext source;
    query_context_init(&source);
    EXPECT_EQ(chinese_calendar_context_init(&ctx, &source, &c.config),
              c.valid ? ok : invalid_argument);
  }
  ChineseCalendarContext ctx;
  QueryContext source;
  query_context_init(&source);
  const ChineseCalendarConfig config{1, 0, 480, 120.0};
  EXPECT_EQ(chinese_calendar_context_init(nullptr, &source, &config), invalid_argument);
  EXPECT_EQ(chinese_calendar_context_init(&ctx, nullptr, &config), invalid_argument);
  EXPECT_EQ(chinese_calendar_context_init(&ctx, &source, nullptr), invalid_argument);
}

TEST(CalendarContextTest, InitSetsUpGeocentricApparentLongitudes) {
  QueryContext source;
  query_context_copy_default(&source);
  source.settings.flags = 0;  // whatever the source holds is replaced
  source.center_body = 10;
  source.delta_t_model = 3;   // model choices are kept
  ChineseCalendarConfig config;
  chinese_calendar_config_from_offset(&config, 480);
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.zone_kind, 0);
  EXPECT_EQ(config.offset_minutes, 480);
  EXPECT_EQ(config.longitude_deg, 120.0);
  ChineseCalendarContext ctx;
  ASSERT_EQ(chinese_calendar_context_init(&ctx, &source, &config), ok);
  EXPECT_EQ(ctx.query.center_body, 399);
  EXPECT_EQ(ctx.query.reference_body, 399);
  EXPECT_EQ(ctx.query.settings.flags, kApparentLightTime | kApparentSpherical |
                                          kApparentAberration | kApparentDeflection);
  EXPECT_EQ(ctx.query.settings.frame_kind, kFrameTrueEclipticOfDate);
  EXPECT_EQ(ctx.query.settings.deflector_count, 1u);
  EXPECT_EQ(ctx.query.settings.primary_index, 0);
  EXPECT_EQ(ctx.query.settings.models, &ctx.query.models);
  EXPECT_EQ(ctx.query.delta_t_model, 3);
  EXPECT_EQ(ctx.config.offset_minutes, 480);

  ChineseCalendarContext fallback;
  chinese_calendar_context_init_default(&fallback);
  EXPECT_EQ(fallback.config.mode, 0);
  EXPECT_EQ(fallback.config.offset_minutes, 480);
  EXPECT_EQ(fallback.config.longitude_deg, 120.0);
}

TEST(CalendarContextTest, LocalDayNumbers) {
  ChineseCalendarContext ctx;
  chinese_calendar_context_init_default(&ctx);
  struct Case {
    const char* why;
    ChineseCalendarConfig config;
    int32_t kind;
    SplitJulianDate instant;
    int64_t day;
  };
  const Case cases[] = {
      // 20:00 local on 1999-12-31 at UTC+8.
      {"evening at UTC+8", {1, 0, 480, 120.0}, 1, {2451544, 0.0}, 2451544},
      // 12:48 local on 2000-01-01.
      {"noon at UTC+8", {1, 0, 480, 120.0}, 1, {2451544, 0.7}, 2451545},
      {"same instant at UTC", {1, 0, 0, 0.0}, 1, {2451544, 0.7}, 2451545},
      {"same instant at UTC-14", {1, 0, -840, 0.0}, 1, {2451544, 0.7}, 2451544},
      // Local mean time at 180 E: half a day ahead.
      {"mean time at 180 E", {1, 1, 0, 180.0}, 1, {2451544, 0.0}, 2451545},
      {"mean time at 90 W", {1, 1, 0, -90.0}, 0, {2451544, 0.2}, 2451544},
      // The historical mode falls back to the offset from JD 2436935 on,
      // and for a new moon before the table's first entry.
      {"historical mode after its tables", {0, 0, 480, 120.0}, 1, {2436935, 0.0}, 2436935},
      {"new moon before the tables", {0, 0, 480, 120.0}, 0, {1457000, 0.0}, 1457000},
  };
  for (const Case& c : cases) {
    ctx.config = c.config;
    const SplitJulianDate local = calendar_local_day(&ctx, c.kind, c.instant);
    EXPECT_EQ(local.day, c.day) << c.why;
  }
  const SplitJulianDate exact = calendar_local_day(&ctx, 1, SplitJulianDate{2451544, 0.0});
  ctx.config = ChineseCalendarConfig{1, 0, 480, 120.0};
  const SplitJulianDate local = calendar_local_day(&ctx, 1, SplitJulianDate{2451544, 0.0});
  EXPECT_NEAR(local.fraction, 0.8333333333333333, 1e-12);
  EXPECT_EQ(exact.day, local.day);
  EXPECT_TRUE(std::isnan(calendar_local_day(nullptr, 1, SplitJulianDate{2451544, 0.0}).fraction));
}

}  // namespace
}  // namespace orvane
