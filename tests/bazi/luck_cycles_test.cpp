/*
 * Exercises the luck arithmetic on hand-made input, with no solar-term search: direction, calendar
 * offsets, day advances, ten-year periods, yearly pillars and day pillars. Charts hold four
 * pillars over the initial state, and a QiyunResult is filled in directly before it is handed to
 * the period filler. A pillar is one byte with the stem in the high nibble and the branch in the
 * low one, so 0x9b is stem 9, branch 11. The two fill functions share a protocol: a null buffer
 * with capacity 0 asks for the count, and a second call with enough room writes the entries.
 */
#include "bazi/luck_cycles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bazi/chart.h"
#include "bazi/pillar.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CalendarDateTime civil(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0,
                       double s = 0.0) {
  return CalendarDateTime{y, mo, d, h, mi, s};
}

// EXPECT_TRUE records a failed conversion but does not stop the test, so a bad date shows up here
// first and then again in the comparisons that use it.
SplitJulianDate jd_of(const CalendarDateTime& c) {
  SplitJulianDate jd;
  EXPECT_TRUE(civil_to_split_jd(c, &jd));
  return jd;
}

// The derived fields stay in their initial state. The luck functions succeed on such a chart, so
// they need no prior bazi_calc_chart.
BaziChart chart_with(uint8_t year, uint8_t month, uint8_t day, uint8_t hour) {
  BaziChart chart;
  bazi_chart_init(&chart);
  chart.pillars[0] = year;
  chart.pillars[1] = month;
  chart.pillars[2] = day;
  chart.pillars[3] = hour;
  return chart;
}

// Seconds get a tolerance because they come back from a day fraction. The other fields are exact,
// so a time that lands a hair below a full minute fails here even though it is within 1e-4 s.
void expect_civil(const CalendarDateTime& got, const CalendarDateTime& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_NEAR(got.second, want.second, 1e-4);
}

TEST(LuckCyclesTest, DirectionFromYearStemPolarityAndGender) {
  struct Case {
    uint8_t year;
    int32_t gender, mode;
    Status status;
    int32_t direction;
  };
  // The sign is the product of two polarities: yang with male and yin with female give 1, the
  // mixed pairs give -1. An even stem is yang, so 0x00 is yang and 0x11 is yin.
  const Case cases[] = {
      {0x00, 1, 0, ok, 1},                  // yang stem, male: forward
      {0x00, 0, 0, ok, -1},                 // yang stem, female: backward
      {0x11, 0, 0, ok, 1},                  // yin stem, female: forward
      {0x11, 1, 0, ok, -1},                 // yin stem, male: backward
      {0x00, 2, 0, invalid_argument, 0},    // no third gender
      {0x00, -1, 0, invalid_argument, 0},   // negative gender seen as unsigned
      {0x00, 1, 1, invalid_argument, 0},    // only the polarity mode exists
      {0x01, 1, 0, invalid_argument, 0},    // parity-mismatched pillar
      {0xff, 1, 0, invalid_argument, 0},    // missing pillar
  };
  for (const Case& c : cases) {
    // The output is compared on success alone; what a refused call leaves in it is not pinned down
    // here.
    int32_t out = 0;
    EXPECT_EQ(qiyun_direction(c.year, c.gender, c.mode, &out), c.status) << int(c.year);
    if (c.status == ok) {
      EXPECT_EQ(out, c.direction);
    }
  }
  EXPECT_EQ(qiyun_direction(0x00, 1, 0, nullptr), invalid_argument);
}

TEST(LuckCyclesTest, CalendarOffsetRollsMonthEndsForward) {
  struct Case {
    CalendarDateTime start;
    int32_t years, months;
    double extra;
    CalendarDateTime expected;
  };
  // Years and months are added first, then days past the month's end spill over: 31 January 2023
  // plus a month is day 31 of a 28-day February, hence 3 March. The extra days come last: 15
  // November 2023 06:00 plus 2 years 3 months is 15 February 2026 06:00, and 1.25 days more gives
  // the 16th at 12:00.
  const Case cases[] = {
      {civil(2023, 1, 31, 10, 30), 0, 1, 0.0, civil(2023, 3, 3, 10, 30)},  // common year
      {civil(2024, 1, 31, 10, 30), 0, 1, 0.0, civil(2024, 3, 2, 10, 30)},  // leap year
      {civil(2024, 2, 29), 1, 0, 0.0, civil(2025, 3, 1)},                  // 29 Feb + 1 year
      {civil(2023, 11, 15, 6), 0, 14, 0.0, civil(2025, 1, 15, 6)},         // months carry years
      {civil(2023, 11, 15, 6), 2, 3, 1.25, civil(2026, 2, 16, 12)},        // extra days and hours
      {civil(2000, 1, 1), 0, 0, -0.0, civil(2000, 1, 1)},                  // negative zero passes
  };
  for (const Case& c : cases) {
    CalendarDateTime out;
    // Starting from NaN makes the tolerance check below fail if the function never writes the day
    // count.
    double days = kNaN;
    ASSERT_TRUE(qiyun_add_calendar_offset(c.start, c.years, c.months, &out, &days, c.extra));
    expect_civil(out, c.expected);
    // The reported days are the real elapsed time, not a nominal month: 31 January to 3 March 2023
    // is 31 days.
    EXPECT_NEAR(days, split_jd_difference(jd_of(c.expected), jd_of(c.start)), 1e-9);
  }
  CalendarDateTime out;
  double days = 0.0;
  const CalendarDateTime start = civil(2000, 1, 1);
  // Offsets only go forward, so even -1e-9 is refused, while the -0.0 above passes because it
  // compares equal to zero.
  EXPECT_FALSE(qiyun_add_calendar_offset(start, -1, 0, &out, &days, 0.0));
  EXPECT_FALSE(qiyun_add_calendar_offset(start, 0, -1, &out, &days, 0.0));
  EXPECT_FALSE(qiyun_add_calendar_offset(start, 0, 0, &out, &days, -1e-9));
  EXPECT_FALSE(qiyun_add_calendar_offset(start, 0, 0, &out, &days, kNaN));
  EXPECT_FALSE(qiyun_add_calendar_offset(start, 0, 0, &out, &days, INFINITY));
  EXPECT_FALSE(qiyun_add_calendar_offset(civil(2000, 1, 1, 0, 0, kNaN), 0, 0, &out, &days, 0.0));
  // The year sum would not fit in int32_t, so the call has to fail rather than wrap.
  EXPECT_FALSE(qiyun_add_calendar_offset(civil(INT32_MAX, 1, 1), 1, 0, &out, &days, 0.0));
  EXPECT_FALSE(qiyun_add_calendar_offset(start, 0, 0, nullptr, &days, 0.0));
  EXPECT_FALSE(qiyun_add_calendar_offset(start, 0, 0, &out, nullptr, 0.0));
}

TEST(LuckCyclesTest, AdvanceByDaysMovesBothFrames) {
  // The civil clock is UTC+8 here: both frames move by the same days.
  const CalendarDateTime birth_civil = civil(1990, 5, 17, 14, 20);
  const SplitJulianDate birth_ut = jd_of(civil(1990, 5, 17, 6, 20));
  SplitJulianDate ut;
  CalendarDateTime c;
  // 730.5 days is half a day short of the two calendar years, which contain 29 February 1992 and
  // so last 731 days. The civil clock therefore reads 02:20 on 17 May, not 14:20.
  ASSERT_TRUE(qiyun_advance_days(birth_ut, birth_civil, &ut, &c, 365.25 * 2.0));
  EXPECT_NEAR(split_jd_difference(ut, birth_ut), 730.5, 1e-9);
  expect_civil(c, civil(1992, 5, 17, 2, 20));
  EXPECT_FALSE(qiyun_advance_days(birth_ut, birth_civil, &ut, &c, kNaN));
  // The instant and the civil time are validated separately: a NaN in either one is enough for a
  // refusal.
  EXPECT_FALSE(qiyun_advance_days(SplitJulianDate{0, kNaN}, birth_civil, &ut, &c, 1.0));
  EXPECT_FALSE(qiyun_advance_days(birth_ut, civil(1990, 5, 17, 0, 0, kNaN), &ut, &c, 1.0));
  EXPECT_FALSE(qiyun_advance_days(birth_ut, birth_civil, nullptr, &c, 1.0));
}

// The two start fields must name the same moment: 09:15 on a UTC+8 clock is 01:15 UT. The
// remaining fields keep their initial values, which the period filler accepts.
QiyunResult qiyun_start(int32_t direction, int32_t time_model) {
  QiyunResult q;
  qiyun_result_init(&q);
  q.direction = direction;
  q.time_model = time_model;
  q.start_civil_time = civil(1995, 8, 31, 9, 15);
  q.start_jd_ut = jd_of(civil(1995, 8, 31, 1, 15));
  return q;
}

TEST(LuckCyclesTest, DayunPeriodsChainAndFollowTheBoundaryModel) {
  const BaziChart chart = chart_with(0x00, 0x22, 0x44, 0x66);  // month bing yin
  const CalendarDateTime birth = civil(1992, 2, 10, 8);
  for (int32_t model = 0; model <= 2; ++model) {
    BaziContext options{};
    options.dayun_boundary_model = model;
    const QiyunResult q = qiyun_start(1, 0);
    // 61 periods go one past the sexagenary cycle, so the wrap at period 60 and the restart at
    // period 61 are both covered.
    std::vector<DayunEntry> entries(61);
    uint64_t count = 0;
    ASSERT_EQ(bazi_fill_dayun(&options, birth, &chart, &q, 61, entries.data(), 61, &count), ok);
    ASSERT_EQ(count, 61u);
    for (uint64_t i = 0; i < count; ++i) {
      const DayunEntry& e = entries[i];
      // Period numbers start at 1, and period n is the month pillar moved n steps, so the month
      // pillar itself is not the first period.
      EXPECT_EQ(e.index, i + 1);
      uint8_t expected = 0;
      ganzhi_shift(0x22, static_cast<int32_t>((i + 1) % 60), &expected);
      EXPECT_EQ(e.ganzhi, expected);
      // Virtual age counts the birth year as 1: a start in 1995 for a birth in 1992 is age 4. The
      // end age is inclusive, so that period covers 4 to 13.
      EXPECT_EQ(e.start_virtual_age, e.start_civil_time.year - 1992 + 1);
      EXPECT_EQ(e.end_virtual_age, e.start_virtual_age + 9);
      if (i + 1 < count) {
        // Neighbours must meet exactly, without a tolerance, so no instant falls between two
        // periods or into both.
        EXPECT_TRUE(split_jd_equal(e.end_jd_ut, entries[i + 1].start_jd_ut)) << model << " " << i;
      }
    }
    EXPECT_EQ(entries[59].ganzhi, 0x22);  // period 60 returns to the month pillar
    EXPECT_TRUE(split_jd_equal(entries[0].start_jd_ut, q.start_jd_ut));
    // The fourth period ends 40 years after the start. Model 0 keeps the calendar date and clock
    // time; the others use fixed year lengths, giving 14610 days for 365.25 and 14609.688 for
    // 365.2422.
    const double span = split_jd_difference(entries[3].end_jd_ut, q.start_jd_ut);
    if (model == 0) {
      expect_civil(entries[3].end_civil_time, civil(2035, 8, 31, 9, 15));
      EXPECT_EQ(entries[3].start_virtual_age, 2025 - 1992 + 1);
    } else {
      EXPECT_NEAR(span, 40.0 * (model == 1 ? 365.25 : 365.2422), 1e-8);
    }
  }
  // Backward periods move the month pillar back.
  BaziContext options{};
  // Month pillar 0x22 is number 2 of the cycle, so two backward steps give 0x11 and then 0x00.
  const QiyunResult back = qiyun_start(-1, 0);
  DayunEntry e[2];
  uint64_t count = 0;
  ASSERT_EQ(bazi_fill_dayun(&options, birth, &chart, &back, 2, e, 2, &count), ok);
  EXPECT_EQ(e[0].ganzhi, 0x11);
  EXPECT_EQ(e[1].ganzhi, 0x00);
}

TEST(LuckCyclesTest, DayunCountRuleAndRefusals) {
  const BaziChart chart = chart_with(0x00, 0x22, 0x44, 0x66);
  const CalendarDateTime birth = civil(1992, 2, 10, 8);
  const BaziContext options{};
  const QiyunResult q = qiyun_start(1, 0);
  DayunEntry e[3];
  uint64_t count = 99;
  EXPECT_EQ(bazi_fill_dayun(&options, birth, &chart, &q, 3, nullptr, 0, &count), ok);
  EXPECT_EQ(count, 3u);
  // Too small a buffer still reports the full count, so the caller can allocate that many entries
  // and call again.
  EXPECT_EQ(bazi_fill_dayun(&options, birth, &chart, &q, 3, e, 2, &count), out_of_memory);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bazi_fill_dayun(&options, birth, &chart, &q, 0, e, 3, &count), ok);
  EXPECT_EQ(count, 0u);

  struct Refusal {
    const char* why;
    QiyunResult q;
    CalendarDateTime birth;
    uint64_t count;
  };
  // Copies of the accepted result get one defect apiece, so a refusal can be tied to that field.
  QiyunResult other_model = q, no_direction = q, bad_start = q, bad_civil = q;
  other_model.time_model = 1;  // made under other options
  no_direction.direction = 0;
  bad_start.start_jd_ut = SplitJulianDate{0, kNaN};
  bad_civil.start_civil_time.second = kNaN;
  const Refusal refusals[] = {
      {"time model differs", other_model, birth, 3},
      {"direction", no_direction, birth, 3},
      {"start instant", bad_start, birth, 3},
      {"start civil", bad_civil, birth, 3},
      {"birth civil", q, civil(1992, 2, 10, 8, 0, kNaN), 3},
      {"count 2^32", q, birth, uint64_t{1} << 32},
  };
  for (const Refusal& r : refusals) {
    count = 99;
    // These are count queries, yet the inputs are still validated, and a refusal resets the count
    // to 0.
    EXPECT_EQ(bazi_fill_dayun(&options, r.birth, &chart, &r.q, r.count, nullptr, 0, &count),
              invalid_argument)
        << r.why;
    EXPECT_EQ(count, 0u) << r.why;
  }
  // A null buffer is accepted only together with capacity 0; claiming room for 3 entries
  // contradicts it.
  EXPECT_EQ(bazi_fill_dayun(&options, birth, &chart, &q, 3, nullptr, 3, &count), invalid_argument);
  EXPECT_EQ(bazi_fill_dayun(&options, birth, nullptr, &q, 3, e, 3, &count), invalid_argument);
  EXPECT_EQ(bazi_fill_dayun(&options, birth, &chart, &q, 3, e, 3, nullptr), invalid_argument);
  // An invalid month pillar fails inside the loop: the count stays reported.
  const BaziChart no_month = chart_with(0x00, 0xff, 0x44, 0x66);
  // Callers must look at the status before using the entries, since the count alone does not
  // reveal this failure.
  EXPECT_EQ(bazi_fill_dayun(&options, birth, &no_month, &q, 3, e, 3, &count), invalid_argument);
  EXPECT_EQ(count, 3u);
}

TEST(LuckCyclesTest, XiaoyunFromTheHourPillar) {
  const BaziChart chart = chart_with(0x00, 0x22, 0x44, 0x00);  // hour jia zi
  struct Case {
    int32_t direction;
    uint8_t expected[3];
  };
  // Age 1 is already one step from the hour pillar. Going back from number 0 of the cycle wraps to
  // 59, which is stem 9 and branch 11, or 0x9b.
  const Case cases[] = {{1, {0x11, 0x22, 0x33}}, {-1, {0x9b, 0x8a, 0x79}}};
  for (const Case& c : cases) {
    XiaoyunEntry e[3];
    uint64_t count = 0;
    ASSERT_EQ(bazi_fill_xiaoyun(&chart, c.direction, 1, 3, e, 3, &count), ok);
    ASSERT_EQ(count, 3u);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(e[j].age, static_cast<uint32_t>(j + 1));
      EXPECT_EQ(e[j].ganzhi, c.expected[j]);
      uint8_t single = 0;
      // The single-age function and the filler must agree on every age checked here.
      EXPECT_EQ(bazi_calc_xiaoyun(&chart, c.direction, j + 1, &single), ok);
      EXPECT_EQ(single, c.expected[j]);
    }
  }
  // 0x12 pairs an odd stem with an even branch, so it cannot be a real pillar and shows whether
  // the output was written. A bad direction or age leaves it alone, whereas a bad hour pillar
  // overwrites it with 0xff.
  uint8_t out = 0x12;
  EXPECT_EQ(bazi_calc_xiaoyun(&chart, 0, 1, &out), invalid_argument);
  EXPECT_EQ(bazi_calc_xiaoyun(&chart, 1, 0, &out), invalid_argument);
  EXPECT_EQ(out, 0x12);
  const BaziChart no_hour = chart_with(0x00, 0x22, 0x44, 0xff);
  EXPECT_EQ(bazi_calc_xiaoyun(&no_hour, 1, 1, &out), invalid_argument);
  EXPECT_EQ(out, 0xff);
  EXPECT_EQ(bazi_calc_xiaoyun(&chart, 1, INT32_MAX, &out), ok);  // 2^31 - 1 mod 60 = 7
  EXPECT_EQ(out, 0x77);

  XiaoyunEntry e[2];
  uint64_t count = 99;
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, 1, 3, nullptr, 0, &count), ok);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, 1, 3, e, 2, &count), out_of_memory);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(bazi_fill_xiaoyun(&no_hour, 1, 1, 2, e, 2, &count), invalid_argument);
  EXPECT_EQ(count, 0u);  // set back on the invalid hour pillar
  // The last age, start + count - 1, has to fit in int32_t: one entry at INT32_MAX does, two do
  // not. Starting at age 1, a count of 2^31 fails for the same reason, even as a count query.
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, INT32_MAX, 1, e, 2, &count), ok);
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, INT32_MAX, 2, e, 2, &count), invalid_argument);
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, 1, uint64_t{INT32_MAX} + 1, nullptr, 0, &count),
            invalid_argument);
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, 0, 1, e, 2, &count), invalid_argument);
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 2, 1, 1, e, 2, &count), invalid_argument);
  EXPECT_EQ(bazi_fill_xiaoyun(&chart, 1, 1, 1, nullptr, 2, &count), invalid_argument);
}

TEST(LuckCyclesTest, DayPillarChangesAtCivilMidnight) {
  struct Case {
    CalendarDateTime date;
    uint8_t expected;
  };
  // The day changes at 00:00, not at 23:00 when the zi hour begins. The calendar switch of 1582
  // skips dates but not days, so 4 and 15 October are neighbours in the cycle, numbers 9 and 10.
  const Case cases[] = {
      {civil(2000, 1, 1, 0, 0), 0x46},     // wu wu
      {civil(2000, 1, 1, 12, 0), 0x46},
      {civil(2000, 1, 1, 23, 59), 0x46},   // still the same civil day
      {civil(2000, 1, 2, 0, 0), 0x57},     // ji wei
      {civil(1949, 10, 1, 15, 0), 0x00},   // a jia zi day
      {civil(1999, 12, 31), 0x35},         // ding si, the day before
      {civil(1582, 10, 15), 0x0a},         // first Gregorian day (jia xu) follows
      {civil(1582, 10, 4), 0x99},          // the last Julian day (gui you) directly
  };
  for (const Case& c : cases) {
    uint8_t out = 0;
    ASSERT_EQ(bazi_calc_liuri(c.date, &out), ok) << c.date.year;
    EXPECT_EQ(out, c.expected) << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
  uint8_t out = 0;
  // The seconds cannot change the date, but a NaN there still makes the date invalid.
  EXPECT_EQ(day_pillar_of_date(civil(2000, 1, 1, 0, 0, kNaN), &out), invalid_argument);
  EXPECT_EQ(day_pillar_of_date(civil(2000, 1, 1), nullptr), invalid_argument);
}

TEST(LuckCyclesTest, InitialValues) {
  QiyunResult q;
  // Initial values lie outside the valid results: direction 0 is neither 1 nor -1, and
  // bazi_fill_dayun refuses it, so a result that was never computed cannot pass as a start.
  qiyun_result_init(&q);
  EXPECT_EQ(q.direction, 0);
  EXPECT_EQ(q.reference_jie_index, 0xff);
  EXPECT_TRUE(std::isnan(q.jie_interval_days) && std::isnan(q.offset_seconds));
  EXPECT_TRUE(std::isnan(q.start_jd_ut.fraction) && std::isnan(q.start_civil_time.second));
  DayunEntry d;
  dayun_entry_init(&d);
  EXPECT_EQ(d.ganzhi, 0xff);
  EXPECT_TRUE(std::isnan(d.end_jd_ut.fraction) && std::isnan(d.end_civil_time.second));
  XiaoyunEntry x;
  xiaoyun_entry_init(&x);
  EXPECT_EQ(x.age, 0u);
  EXPECT_EQ(x.ganzhi, 0xff);
}

}  // namespace
}  // namespace orvane
