#include "bazi/calendar_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "astrometry/apparent_place_flags.h"
#include "astrometry/frame_rotation.h"
#include "bazi/generated/historical_calendar_reference.h"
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

// Mode 0 at UTC+8: the zone offset of the offset path.
constexpr double kUtc8 = 480.0 / 1440.0;

SplitJulianDate split(double jd) {
  SplitJulianDate out{0, kNaN};
  EXPECT_TRUE(split_jd_from_double(jd, &out)) << jd;
  return out;
}

int64_t historical_day(int32_t kind, double jd) {
  return historical_calendar_day(kind, split(jd), jd, kUtc8).day;
}

TEST(CalendarContextTest, HistoricalTablesTakeOverOnlyInsideTheirRange) {
  struct Case {
    const char* why;
    int32_t kind;
    double jd;
    int64_t day;
  };
  const Case cases[] = {
      // The offset path (JD + 8 h + 0.5 day) would give 2000000: the term's
      // segment row (index 23613) gives the day of that bin's solar term.
      {"solar term in a segment row", 1, 2000000.0, 2000004},
      {"table ends at JD 2436935", 0, 2436935.0, 2436935},
      {"last new-moon bin before the end", 0, 2436934.9, 2436933},
      // Solar-term index 52324 (from JD 2436931.46) is past the table.
      {"solar term past the last index", 1, 2436934.9, 2436935},
      {"new moon before the first index", 0, 1457684.6, 1457685},
      {"first new-moon index", 0, 1457684.7, 1457698},
      {"solar term before the first index", 1, 1640642.5, 1640643},
      {"first solar-term index", 1, 1640642.7, 1640650},
      // Any kind but 1 reads the new-moon table.
      {"other kinds are new moons", 7, 1457684.7, 1457698},
      {"offset path far in the past", 1, 1000000.25, 1000001},
  };
  for (const Case& c : cases) EXPECT_EQ(historical_day(c.kind, c.jd), c.day) << c.why;

  // Through the context: the default context is mode 0.
  ChineseCalendarContext ctx;
  chinese_calendar_context_init_default(&ctx);
  const SplitJulianDate table = calendar_local_day(&ctx, 1, SplitJulianDate{2000000, 0.0});
  EXPECT_EQ(table.day, 2000004);
  EXPECT_EQ(table.fraction, 0.0);

  // A JD that is not finite never indexes a table.
  const SplitJulianDate instant{2000000, 0.0};
  const double minus_infinity = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(historical_calendar_day(1, instant, kNaN, kUtc8).day, 2000000);
  EXPECT_EQ(historical_calendar_day(1, instant, minus_infinity, kUtc8).day, 2000000);
}

// The package's days of every index, decoded from the run-length coded
// reference (independent of the tables' layout).
std::vector<int64_t> decode(const reference::HistoricalDayCode& code) {
  const std::string_view alphabet(reference::kHistoricalAlphabet);
  std::vector<int64_t> days;
  for (const char* p = code.runs; *p != '\0'; ++p) {
    const size_t symbol = alphabet.find(*p);
    EXPECT_NE(symbol, std::string_view::npos) << *p;
    if (symbol == std::string_view::npos) break;
    const int64_t residual = code.low + static_cast<int64_t>(symbol % code.values);
    for (size_t n = symbol / code.values + 1; n > 0; --n) {
      const int64_t e = static_cast<int64_t>(days.size());
      days.push_back(code.first_day + e * (code.last_day - code.first_day) / (code.count - 1) +
                     residual);
    }
  }
  EXPECT_EQ(static_cast<int64_t>(days.size()), code.count);
  EXPECT_EQ(days.back(), code.last_day);
  return days;
}

TEST(CalendarContextTest, HistoricalTablesGiveThePackagesDayAtEveryIndex) {
  struct Kind {
    const char* name;
    int32_t kind;
    const reference::HistoricalDayCode& days;
    std::vector<reference::HistoricalDayException> exceptions;
    // Bins of the index: JD = epoch - lead + (e - bias + 0.5) x bin days.
    double start;
    double bin_days;
    int64_t bias;
    // The only indices where the rows cannot follow the package: its next
    // linear piece starts two lunations before the rows' boundary.
    std::vector<int64_t> expected_exceptions;
  };
  const Kind kinds[] = {
      {"solar term", 1, reference::kHistoricalSolarTermDays,
       {std::begin(reference::kHistoricalSolarTermExceptions),
        std::end(reference::kHistoricalSolarTermExceptions)},
       2451259.0 - 7.0, 365.2422 / 24.0, 53265, {}},
      {"new moon", 0, reference::kHistoricalNewMoonDays,
       {std::begin(reference::kHistoricalNewMoonExceptions),
        std::end(reference::kHistoricalNewMoonExceptions)},
       2451551.0 - 14.0, 29.5306, 33655, {11851, 11852}},
  };
  for (const Kind& k : kinds) {
    const std::vector<int64_t> days = decode(k.days);
    // An index of -1 stands for an empty list.
    std::vector<reference::HistoricalDayException> exceptions;
    std::vector<int64_t> listed;
    for (const auto& x : k.exceptions) {
      if (x.index < 0) continue;
      exceptions.push_back(x);
      listed.push_back(x.index);
    }
    EXPECT_EQ(listed, k.expected_exceptions) << k.name;
    size_t next_exception = 0;
    int64_t misses = 0;
    for (int64_t e = 0; e < static_cast<int64_t>(days.size()); ++e) {
      const double jd = k.start + (static_cast<double>(e - k.bias) + 0.5) * k.bin_days;
      const int64_t day = historical_day(k.kind, jd);
      if (next_exception < exceptions.size() && exceptions[next_exception].index == e) {
        const auto& x = exceptions[next_exception++];
        EXPECT_EQ(x.package_day, days[e]) << k.name << " " << e;
        EXPECT_EQ(day, x.table_day) << k.name << " " << e;
        EXPECT_EQ(std::abs(day - days[e]), 1) << k.name << " " << e;
        continue;
      }
      if (day != days[e] && ++misses <= 10) {
        ADD_FAILURE() << k.name << " index " << e << ": " << day << ", package " << days[e];
      }
    }
    EXPECT_EQ(misses, 0) << k.name;
    EXPECT_EQ(next_exception, exceptions.size()) << k.name;
  }
}

}  // namespace
}  // namespace orvane
