// qiyun and renyuan siling through the solar-term search, with the runtime
// serving the built-in ephemeris.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "bazi/calendar_context.h"
#include "bazi/chart.h"
#include "bazi/luck_cycles.h"
#include "bazi/renyuan_siling.h"
#include "bazi/solar_term_search.h"
#include "ephemeris/runtime/query_context.h"
#include "ephemeris/runtime/runtime_service.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// UTC+8 as a fraction of a day, one third. It must match the 480 minutes given to the calendar
// context in SetUp, or the civil times and the local days would disagree.
constexpr double kUtc8 = 480.0 / 1440.0;

// Gives each test a fresh context, two neighbouring jie and a chart, so a test may overwrite
// chart_ pillars without affecting the next. Birth times are set relative to the jie found by the
// search, which keeps expected day counts independent of the exact ephemeris instants.
class LuckTimingTest : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, because the contexts built there and the searches they make
  // need the runtime.
  static void SetUpTestSuite() {
    RuntimeConfig config;
    runtime_config_defaults(&config);
    ASSERT_TRUE(runtime_initialize(config));
  }

  void SetUp() override {
    QueryContext source;
    query_context_copy_default(&source);
    ChineseCalendarConfig config;
    chinese_calendar_config_from_offset(&config, 480);
    ASSERT_EQ(chinese_calendar_context_init(&ctx_, &source, &config), ok);
    // Lichun 2024 (16:27 on 4 February, Beijing time) and the jie after it.
    ASSERT_EQ(find_previous_jie(&ctx_, SplitJulianDate{2460345, 0.0}, &lichun_, nullptr), ok);
    // Searching from the jie's own instant must move on to the following one; the index check
    // below catches a search that returns lichun again.
    ASSERT_EQ(find_next_jie(&ctx_, lichun_.instant_ut, &jingzhe_, nullptr), ok);
    ASSERT_EQ(lichun_.term_index, 3);
    ASSERT_EQ(jingzhe_.term_index, 5);
    bazi_chart_init(&chart_);
    chart_.pillars[0] = 0x04;  // jia chen: a yang year
    chart_.pillars[1] = 0x22;  // bing yin month
    chart_.pillars[2] = 0x00;
    chart_.pillars[3] = 0x00;
  }

  // The civil time at UTC+8 of an instant.
  static CalendarDateTime beijing(SplitJulianDate ut) {
    CalendarDateTime c;
    EXPECT_TRUE(split_jd_to_civil(split_jd_plus_days(ut, kUtc8), &c));
    return c;
  }

  // Reads chart_, so a test changes the pillars before calling. It returns the result after a
  // refusal too, letting the caller inspect the reset fields. The checks are EXPECT because
  // gtest's ASSERT macros need a function returning void.
  QiyunResult qiyun(int32_t time_model, SplitJulianDate birth, int32_t gender,
                    Status expected = ok) {
    BaziOptions o = bazi_options_default();
    o.qiyun_time_model = time_model;
    BaziContext options;
    EXPECT_EQ(bazi_options_set(&options, &o), ok);
    QiyunResult q;
    EphemerisDiagnostic diagnostic{};
    EXPECT_EQ(bazi_calc_qiyun(&options, &ctx_, birth, beijing(birth), &chart_, gender, &q,
                              &diagnostic),
              expected);
    if (expected == ok) {
      EXPECT_EQ(diagnostic.status, ok);
      EXPECT_EQ(diagnostic.target_id, 10);
    }
    return q;
  }

  ChineseCalendarContext ctx_;
  JieSearchResult lichun_, jingzhe_;
  BaziChart chart_;
};

// The offset fields add back up to 120 days of life per day of interval.
void expect_offset_consistent(const QiyunResult& q) {
  // The offset uses nominal units, 360-day years and 30-day months, so 3 days of interval make one
  // year. An interval of 4.5 days is 540 days of life, or 1 year and 6 months.
  const double life_days = q.offset_years * 360.0 + q.offset_months * 30.0 + q.offset_days +
                           (q.offset_hours * 3600.0 + q.offset_minutes * 60.0 + q.offset_seconds) /
                               86400.0;
  EXPECT_NEAR(life_days, 120.0 * q.jie_interval_days, 1e-6);
  EXPECT_GE(q.offset_months, 0);
  EXPECT_LT(q.offset_months, 12);
  EXPECT_LT(q.offset_hours, 24);
  EXPECT_LT(q.offset_minutes, 60);
  EXPECT_GE(q.offset_seconds, 0.0);
  EXPECT_LT(q.offset_seconds, 60.0);
  // The age in years is the same ratio undivided: 4.5 / 3 = 1.5.
  EXPECT_DOUBLE_EQ(q.start_age_years, q.jie_interval_days / 3.0);
}

TEST_F(LuckTimingTest, QiyunCountsToThePreviousOrNextJie) {
  const SplitJulianDate birth = split_jd_plus_days(lichun_.instant_ut, 4.5);
  struct Case {
    const char* why;
    int32_t gender, direction, jie_index;
    double interval;
  };
  // The distance to the next jie varies with the ephemeris, so it is measured from the found
  // instants instead of being written as a constant.
  const double forward = split_jd_difference(jingzhe_.instant_ut, birth);
  const Case cases[] = {
      {"yang year, female: back to lichun", 0, -1, 3, 4.5},
      {"yang year, male: on to jingzhe", 1, 1, 5, forward},
  };
  for (const Case& c : cases) {
    // The time model may change only where the start lands; direction, reference jie and interval
    // have to be the same for all three.
    for (int32_t model = 0; model <= 2; ++model) {
      const QiyunResult q = qiyun(model, birth, c.gender);
      EXPECT_EQ(q.direction, c.direction) << c.why;
      EXPECT_EQ(q.time_model, model);
      EXPECT_EQ(q.reference_jie_index, c.jie_index) << c.why;
      EXPECT_NEAR(q.jie_interval_days, c.interval, 1e-7) << c.why;
      expect_offset_consistent(q);
      const double advanced = split_jd_difference(q.start_jd_ut, birth);
      if (model == 0) {
        // 4.5 days: one year and six months of life on the calendar.
        if (c.direction == -1) {
          EXPECT_EQ(q.offset_years, 1);
          // The interval is known to about 1e-7 day. A hair under 4.5 gives just under 540 days of
          // life, which splits into 1 year, 5 months and 29 days plus hours.
          EXPECT_TRUE(q.offset_months == 6 || (q.offset_months == 5 && q.offset_days == 29));
        }
        CalendarDateTime civil;
        double days = 0.0;
        // What remains after whole years and months goes in as extra days, so days, hours, minutes
        // and seconds are tested as one amount.
        const double rest = 120.0 * q.jie_interval_days - 360.0 * q.offset_years -
                            30.0 * q.offset_months;
        ASSERT_TRUE(qiyun_add_calendar_offset(beijing(birth), q.offset_years, q.offset_months,
                                              &civil, &days, rest));
        EXPECT_NEAR(advanced, days, 1e-6);
      } else {
        // Here the age is multiplied by a fixed year length: 1.5 years of 365.25 days advance the
        // birth by 547.875 days.
        EXPECT_NEAR(advanced, (model == 1 ? 365.25 : 365.2422) * q.jie_interval_days / 3.0,
                    1e-8);
      }
      // Both frames advance alike: the civil start is the start at UTC+8.
      const CalendarDateTime expected_civil = beijing(q.start_jd_ut);
      EXPECT_EQ(q.start_civil_time.year, expected_civil.year);
      EXPECT_EQ(q.start_civil_time.month, expected_civil.month);
      EXPECT_EQ(q.start_civil_time.day, expected_civil.day);
      EXPECT_EQ(q.start_civil_time.hour, expected_civil.hour);
    }
  }
}

TEST_F(LuckTimingTest, QiyunAtAJieAndItsRefusals) {
  // A birth at the jie itself: the interval vanishes in either direction.
  for (int32_t gender : {0, 1}) {
    // Counting forward from a birth exactly at a jie takes that jie, with an interval of zero,
    // although find_next_jie from the same instant moves on to the next. Both genders therefore
    // report index 3.
    const QiyunResult q = qiyun(1, lichun_.instant_ut, gender);
    EXPECT_LT(q.jie_interval_days, 1e-8) << gender;
    EXPECT_EQ(q.reference_jie_index, 3) << gender;
    // With no interval to convert, the luck starts at birth.
    EXPECT_LT(std::fabs(split_jd_difference(q.start_jd_ut, lichun_.instant_ut)), 1e-8);
  }
  const SplitJulianDate birth = split_jd_plus_days(lichun_.instant_ut, 2.0);
  const QiyunResult refused = qiyun(0, birth, 2, invalid_argument);
  // A refused call leaves the initial values, not leftovers from an earlier computation.
  EXPECT_EQ(refused.reference_jie_index, 0xff);
  EXPECT_TRUE(std::isnan(refused.jie_interval_days));
  // The direction needs the stem of the year pillar, so a chart without one is refused although
  // the birth time is fine.
  chart_.pillars[0] = 0xff;
  qiyun(0, birth, 1, invalid_argument);

  BaziContext options{};
  QiyunResult q;
  CalendarDateTime bad_civil = beijing(birth);
  // The instant stays valid here: the civil time is checked on its own, since the start is
  // advanced from it as well.
  bad_civil.second = kNaN;
  EXPECT_EQ(bazi_calc_qiyun(&options, &ctx_, birth, bad_civil, &chart_, 1, &q, nullptr),
            invalid_argument);
  EXPECT_EQ(bazi_calc_qiyun(&options, &ctx_, SplitJulianDate{0, kNaN}, beijing(birth), &chart_, 1,
                            &q, nullptr),
            invalid_argument);
  EXPECT_EQ(bazi_calc_qiyun(&options, nullptr, birth, beijing(birth), &chart_, 1, &q, nullptr),
            invalid_argument);
  EXPECT_EQ(bazi_calc_qiyun(&options, &ctx_, birth, beijing(birth), &chart_, 1, nullptr, nullptr),
            invalid_argument);
}

TEST_F(LuckTimingTest, DayunFollowsTheQiyunStart) {
  const SplitJulianDate birth = split_jd_plus_days(lichun_.instant_ut, 4.5);
  const QiyunResult q = qiyun(0, birth, 1);
  // The zero time model must equal the one passed to qiyun() above, because bazi_fill_dayun
  // refuses a result made under another model.
  BaziContext options{};
  DayunEntry entries[8];
  uint64_t count = 0;
  ASSERT_EQ(bazi_fill_dayun(&options, beijing(birth), &chart_, &q, 8, entries, 8, &count), ok);
  ASSERT_EQ(count, 8u);
  // The first period begins at the computed start, not at birth.
  EXPECT_TRUE(split_jd_equal(entries[0].start_jd_ut, q.start_jd_ut));
  EXPECT_EQ(entries[0].ganzhi, 0x33);  // forward from bing yin: ding mao
  for (int i = 0; i + 1 < 8; ++i) {
    EXPECT_TRUE(split_jd_equal(entries[i].end_jd_ut, entries[i + 1].start_jd_ut));
  }
}

TEST_F(LuckTimingTest, RenyuanSilingCountsDaysSinceThePreviousJie) {
  struct Case {
    const char* why;
    double days_after_jie;
    int32_t table, time_model;
    uint8_t stem, index;
  };
  // In the yin month table 0 changes stem at days 5 and 10, while table 1 reaches bing at day 7.
  // Time model 0 counts fractional days, so 7.25 is just past that later limit.
  const Case cases[] = {
      {"wu opens the yin month", 2.0, 0, 0, 4, 0},
      {"bing from day 5", 7.25, 0, 0, 2, 1},
      {"jia from day 10", 10.5, 0, 0, 0, 2},
      {"table 1: bing from day 7", 7.25, 1, 0, 2, 1},
  };
  for (const Case& c : cases) {
    const SplitJulianDate when = split_jd_plus_days(lichun_.instant_ut, c.days_after_jie);
    RenyuanSilingResult r;
    EphemerisDiagnostic diagnostic{};
    ASSERT_EQ(bazi_calc_renyuan_siling(&ctx_, when, &chart_, c.table, c.time_model, &r,
                                       &diagnostic),
              ok)
        << c.why;
    EXPECT_EQ(r.stem_id, c.stem) << c.why;
    EXPECT_EQ(r.segment_index, c.index) << c.why;
    EXPECT_EQ(r.month_branch_id, 2);
    EXPECT_EQ(r.previous_jie_index, 3);
    EXPECT_NEAR(r.days_since_jie, c.days_after_jie, 1e-7) << c.why;
    // Among these cases origin_kind is 1 for the opening segment of table 0 alone.
    EXPECT_EQ(r.origin_kind, c.table == 0 && c.index == 0 ? 1 : 0);
  }
}

TEST_F(LuckTimingTest, RenyuanSilingTakesTheMonthFromThePreviousJie) {
  // The chart's month pillar only has to name a branch: the month is the one
  // the previous jie opens, so the day count and the table agree.
  struct Case {
    const char* why;
    SplitJulianDate when;
    uint8_t chart_month;
    uint8_t jie, branch, stem, index;
  };
  // The branch follows from the jie index as (index + 1) / 2 modulo 12: 3 gives 2, 5 gives 3, 1
  // gives 1, and 23 gives 12, which wraps to 0. Where chart and date disagree, the stem differs
  // too: 7.25 days into mao is yi, but the yin table would say bing.
  const Case cases[] = {
      {"yin chart, yin month", split_jd_plus_days(lichun_.instant_ut, 7.25), 0x22, 3, 2, 2, 1},
      {"yin chart queried in mao: yi, not bing", split_jd_plus_days(jingzhe_.instant_ut, 7.25),
       0x22, 5, 3, 1, 1},
      {"mao chart queried in yin: wu, not jia", split_jd_plus_days(lichun_.instant_ut, 2.0), 0x33,
       3, 2, 4, 0},
      {"the day before lichun: chou, opened by xiaohan",
       split_jd_minus_days(lichun_.instant_ut, 1.0), 0x22, 1, 1, 5, 2},
      {"40 days before lichun: zi, opened by daxue",
       split_jd_minus_days(lichun_.instant_ut, 40.0), 0x22, 23, 0, 9, 1},
  };
  for (const Case& c : cases) {
    // Replaces just the month pillar; the result must not follow it.
    chart_.pillars[1] = c.chart_month;
    RenyuanSilingResult r;
    ASSERT_EQ(bazi_calc_renyuan_siling(&ctx_, c.when, &chart_, 0, 0, &r, nullptr), ok) << c.why;
    EXPECT_EQ(r.previous_jie_index, c.jie) << c.why;
    EXPECT_EQ(r.month_branch_id, c.branch) << c.why;
    EXPECT_EQ(r.stem_id, c.stem) << c.why;
    EXPECT_EQ(r.segment_index, c.index) << c.why;
  }

  // A missing month pillar is refused before the search, whether or not a
  // route covers the instant (none does 4713 BC).
  const SplitJulianDate uncovered{0, 0.0};
  JieSearchResult jie;
  // Confirms that a search at this instant really fails, so the loop below compares a covered
  // instant with an uncovered one.
  ASSERT_NE(find_previous_jie(&ctx_, uncovered, &jie, nullptr), ok);
  chart_.pillars[1] = 0xff;
  for (const SplitJulianDate when : {lichun_.instant_ut, uncovered}) {
    RenyuanSilingResult r;
    // Starts zeroed, so a candidate count still at 0 afterwards shows that the refusal came first.
    EphemerisDiagnostic diagnostic{};
    EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, when, &chart_, 0, 0, &r, &diagnostic),
              invalid_argument);
    EXPECT_EQ(diagnostic.candidate_count, 0) << "no query was made";
  }
}

TEST_F(LuckTimingTest, RenyuanSilingLocalDaysChangeAtLocalMidnight) {
  // The jie falls in the afternoon: 23:30 the same local day counts 0 days,
  // 00:30 the next morning 1, an hour later.
  // Day number N is the local date whose noon is JD N: it ends at N + 0.5.
  const SplitJulianDate local_midnight{local_day_number(&ctx_, lichun_.instant_ut).day,
                                       0.5 - kUtc8};
  const SplitJulianDate late = split_jd_minus_days(local_midnight, 0.5 / 24.0);
  const SplitJulianDate early = split_jd_plus_days(local_midnight, 0.5 / 24.0);
  // Guards the setup: if the midnight above were computed wrongly, the day counts below would
  // prove nothing.
  const CalendarDateTime late_civil = beijing(late);
  EXPECT_EQ(late_civil.hour, 23);
  EXPECT_EQ(late_civil.minute, 30);
  RenyuanSilingResult r;
  ASSERT_EQ(bazi_calc_renyuan_siling(&ctx_, late, &chart_, 0, 1, &r, nullptr), ok);
  // Time model 1 yields whole days as a difference of local day numbers, so exact comparison is
  // fine. The early instant is only about 8 hours after the jie but counts as 1.
  EXPECT_EQ(r.days_since_jie, 0.0);
  ASSERT_EQ(bazi_calc_renyuan_siling(&ctx_, early, &chart_, 0, 1, &r, nullptr), ok);
  EXPECT_EQ(r.days_since_jie, 1.0);

  // Refusals come before any search.
  EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, late, &chart_, 2, 0, &r, nullptr), invalid_argument);
  // The stem is back at its initial value, although the same result object held a successful
  // answer before this call.
  EXPECT_EQ(r.stem_id, 0xff);
  EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, late, &chart_, 0, 2, &r, nullptr), invalid_argument);
  EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, late, &chart_, -1, 0, &r, nullptr), invalid_argument);
  EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, SplitJulianDate{0, kNaN}, &chart_, 0, 0, &r, nullptr),
            invalid_argument);
  EXPECT_EQ(bazi_calc_renyuan_siling(nullptr, late, &chart_, 0, 0, &r, nullptr), invalid_argument);
  EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, late, &chart_, 0, 0, nullptr, nullptr),
            invalid_argument);
  chart_.pillars[1] = 0xff;  // no month pillar: branch 15
  EXPECT_EQ(bazi_calc_renyuan_siling(&ctx_, late, &chart_, 0, 0, &r, nullptr), invalid_argument);
}

TEST_F(LuckTimingTest, LocalDayNumberIgnoresTheCalendarMode) {
  // Works on a copy, so ctx_ keeps its valid configuration.
  ChineseCalendarContext mean_time = ctx_;
  mean_time.config = ChineseCalendarConfig{0, 1, 0, 90.0};  // not a valid config; only read
  const SplitJulianDate t{2451544, 0.8};                   // 07:12 UT
  // 90.0 shifts by a quarter of a day: 2451544.8 + 0.25 = 2451545.05, which lies within half a day
  // of 2451545.
  EXPECT_EQ(local_day_number(&mean_time, t).day, 2451545);  // +6 h: 13:12 next civil day
  // With zone_kind 0 the shift comes from offset_minutes and the 90.0 still stored has no effect:
  // 2451544.8 - 0.3333 = 2451544.4667, or 23:12 on the previous local date.
  mean_time.config.zone_kind = 0;
  mean_time.config.offset_minutes = -480;
  EXPECT_EQ(local_day_number(&mean_time, t).day, 2451544);
}

}  // namespace
}  // namespace orvane
