/*
 * Checks dates held as an int64 day number plus a double fraction, which normal form keeps in [0,
 * 1). The first tests fix how a pair is normalised or refused; comparison, difference and addition
 * then build on that, since they accept pairs that are not yet normal. The later tests convert to
 * and from civil dates across the 1582 calendar reform, partly against ERFA where it is available.
 * Functions with an output pointer return false on failure and leave the output alone, while those
 * that return a double answer NaN.
 */
#include "time/split_julian_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Preloaded into outputs before calls that should fail; finding both fields unchanged afterwards
// shows that nothing was written.
const SplitJulianDate kSentinel{-77, 0.5};

void expect_same(SplitJulianDate got, SplitJulianDate want) {
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.fraction, want.fraction);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit needs its own check.
  EXPECT_FALSE(std::signbit(got.fraction));
}

// The floor of the fraction moves into the day and the rest stays. For {5, -0.25} the floor is -1,
// giving day 4 and -0.25 + 1 = 0.75. For -1e-20 the same sum rounds to 1.0, which lies outside [0,
// 1), so the borrowed day has to be given back.
TEST(SplitJdMake, NormalisesEveryStep) {
  struct Case {
    int64_t day;
    double fraction;
    SplitJulianDate want;
    const char* why;
  } cases[] = {
      {10, -1e-20, {10, 0.0}, "floor -1 and f + 1 rounding to 1.0 moves the day back"},
      {5, -0.0, {5, 0.0}, "negative zero becomes positive zero"},
      {5, 2.75, {7, 0.75}, "whole days move into the day number"},
      {5, -0.25, {4, 0.75}, "negative fraction borrows a day"},
      {0, 0.999999999999, {0, 0.999999999999}, "already normal"},
      {kMax, 0.5, {kMax, 0.5}, "largest day with a fraction in range"},
      {kMin, 0.0, {kMin, 0.0}, "smallest day"},
      {kMin + 1, -1.0, {kMin, 0.0}, "borrowing down to the smallest day"},
      {kMax - 3, 3.25, {kMax, 0.25}, "carrying up to the largest day"},
      {kMax, -1e-20, {kMax, 0.0}, "the rounding carry at the largest day"},
      {0, -9.0e18, {-9000000000000000000, 0.0}, "a huge negative fraction that still fits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SplitJulianDate out = kSentinel;
    ASSERT_TRUE(split_jd_make(c.day, c.fraction, &out));
    expect_same(out, c.want);
  }
}

// A pair is refused when the fraction is not finite or when the normalised day does not fit int64.
// {kMax - 1, 2.0} has a harmless fraction, but its day would be kMax + 1.
TEST(SplitJdMake, FailuresLeaveTheOutput) {
  struct Case {
    int64_t day;
    double fraction;
    const char* why;
  } cases[] = {
      {kMax, 1.0, "day overflow by one"},
      {0, kNaN, "NaN fraction"},
      {0, kInf, "infinite fraction"},
      {0, -kInf, "negative infinite fraction"},
      {0, 1.0e19, "floor beyond 2^63"},
      {0, -1.0e19, "floor below -2^63"},
      {kMin, -0.5, "day underflow"},
      {kMax - 1, 2.0, "day overflow by a carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SplitJulianDate out = kSentinel;
    EXPECT_FALSE(split_jd_make(c.day, c.fraction, &out));
    EXPECT_EQ(out.day, kSentinel.day);
    EXPECT_EQ(out.fraction, kSentinel.fraction);
    // Validity means the same as being normalisable: the check rejects the very pairs that
    // split_jd_make refuses.
    EXPECT_FALSE(split_jd_is_valid({c.day, c.fraction}));
  }
  EXPECT_FALSE(split_jd_make(0, 0.5, nullptr));
}

TEST(SplitJdFromDouble, SplitsAndRejects) {
  SplitJulianDate out = kSentinel;
  ASSERT_TRUE(split_jd_from_double(2451545.25, &out));
  expect_same(out, {2451545, 0.25});
  ASSERT_TRUE(split_jd_from_double(-0.75, &out));
  expect_same(out, {-1, 0.25});
  ASSERT_TRUE(split_jd_from_double(-0.0, &out));
  expect_same(out, {0, 0.0});
  // The successful calls above overwrote out, so the sentinel is restored before the refusals.
  out = kSentinel;
  for (double bad : {kNaN, kInf, -kInf, 1.0e19, -1.0e19}) {
    EXPECT_FALSE(split_jd_from_double(bad, &out));
    EXPECT_EQ(out.day, kSentinel.day);
  }
  // The input need not be normal: 2451545 + 1.5 = 2451546.5.
  EXPECT_EQ(split_jd_to_double({2451545, 1.5}), 2451546.5);
  EXPECT_TRUE(std::isnan(split_jd_to_double({0, kNaN})));
}

TEST(SplitJdRelations, CompareAfterNormalisation) {
  // Normalises to {2, 0.5}, the same instant as b, although both fields differ.
  const SplitJulianDate a{1, 1.5};
  const SplitJulianDate b{2, 0.5};
  const SplitJulianDate later{2, 0.75};
  const SplitJulianDate invalid{0, kNaN};
  int32_t c = 99;
  ASSERT_TRUE(split_jd_compare(a, b, &c));
  EXPECT_EQ(c, 0);
  ASSERT_TRUE(split_jd_compare(a, later, &c));
  EXPECT_EQ(c, -1);
  ASSERT_TRUE(split_jd_compare(later, a, &c));
  EXPECT_EQ(c, 1);
  ASSERT_TRUE(split_jd_compare({3, 0.0}, {2, 0.99}, &c));
  EXPECT_EQ(c, 1);
  c = 99;
  EXPECT_FALSE(split_jd_compare(invalid, a, &c));
  EXPECT_EQ(c, 99);

  EXPECT_TRUE(split_jd_equal(a, b));
  EXPECT_FALSE(split_jd_not_equal(a, b));
  EXPECT_TRUE(split_jd_less(a, later));
  EXPECT_TRUE(split_jd_less_equal(a, b));
  EXPECT_TRUE(split_jd_greater(later, a));
  EXPECT_TRUE(split_jd_greater_equal(b, a));
  EXPECT_FALSE(split_jd_less(b, a));

  // An invalid date behaves like NaN: it is unequal even to itself, and the equality and ordering
  // tests are false on whichever side it stands. Negating split_jd_less is therefore no substitute
  // for split_jd_greater_equal.
  for (SplitJulianDate other : {a, invalid}) {
    EXPECT_TRUE(split_jd_not_equal(invalid, other));
    EXPECT_TRUE(split_jd_not_equal(other, invalid));
    EXPECT_FALSE(split_jd_equal(invalid, other));
    EXPECT_FALSE(split_jd_less(invalid, other));
    EXPECT_FALSE(split_jd_less_equal(other, invalid));
    EXPECT_FALSE(split_jd_greater(invalid, other));
    EXPECT_FALSE(split_jd_greater_equal(other, invalid));
  }
}

TEST(SplitJdDifference, ExactDayDifferenceRoundedOnce) {
  // The day difference exceeds int64; the sign and magnitude must survive.
  const double span = split_jd_days_between({kMin, 0.0}, {kMax, 0.0});
  // kMax - kMin is 2^64 - 1, which a double cannot hold; both the literal and the correctly
  // rounded result are 2^64. The calls also fix the direction: days_between is second minus first,
  // difference is first minus second.
  EXPECT_EQ(span, 18446744073709551615.0);
  EXPECT_EQ(split_jd_difference({kMin, 0.0}, {kMax, 0.0}), -18446744073709551615.0);
  EXPECT_EQ(split_jd_days_between({kMax, 0.0}, {kMin, 0.0}), -span);
  // Unnormalised inputs are normalised first.
  EXPECT_EQ(split_jd_days_between({10, 2.5}, {10, -0.25}), -2.75);
  // A fraction difference that a plain double sum would lose.
  EXPECT_EQ(split_jd_days_between({4000000000000, 0.125}, {4000000000001, 0.25}), 1.125);
  EXPECT_EQ(split_jd_days_between_double({2451545, 0.5}, 2451546.0), 0.5);
  EXPECT_TRUE(std::isnan(split_jd_days_between({0, kNaN}, {0, 0.0})));
  EXPECT_TRUE(std::isnan(split_jd_difference({0, 0.0}, {0, kInf})));
  EXPECT_TRUE(std::isnan(split_jd_days_between_double({0, 0.0}, kNaN)));
}

TEST(SplitJdAddDays, KeepsSubMillisecondsForAnyOffset) {
  const SplitJulianDate start{2451545, 0.123456789};
  // Adding -0.2 to fraction 0.123456789 goes below zero and borrows a day, leaving 0.923456789. In
  // the last row the offset is 4.0e15, where neighbouring doubles lie half a day apart, so a sum
  // in one double would lose the starting fraction.
  struct Case {
    double days;
    SplitJulianDate want;
  } cases[] = {
      {0.5, {2451545, 0.623456789}},
      {-0.2, {2451544, 0.923456789}},
      {1.0e9 + 0.25, {1002451545, 0.373456789}},
      {-3.0e12 - 0.75, {-2999997548456, 0.373456789}},
      {4.0e15, {4000000002451545, 0.123456789}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    SplitJulianDate out = kSentinel;
    ASSERT_TRUE(split_jd_add_days(start, &out, c.days));
    EXPECT_EQ(out.day, c.want.day);
    // 1e-11 day is below a microsecond.
    EXPECT_NEAR(out.fraction, c.want.fraction, 1e-11);
  }
  // Large offsets in seconds keep the same resolution.
  SplitJulianDate out;
  ASSERT_TRUE(split_jd_add_seconds(start, &out, 86400.0 * 1.0e10 + 43200.0));
  EXPECT_EQ(out.day, 10002451545);
  EXPECT_NEAR(out.fraction, 0.623456789, 1e-11);
  ASSERT_TRUE(split_jd_offset_seconds(start, &out, -86400.0 * 5.0e11 - 21600.0));
  EXPECT_EQ(out.day, -499997548456);
  EXPECT_NEAR(out.fraction, 0.873456789, 1e-11);
}

TEST(SplitJdAddDays, FailuresAndByValueForms) {
  SplitJulianDate out = kSentinel;
  EXPECT_FALSE(split_jd_add_days({0, 0.0}, &out, kNaN));
  EXPECT_FALSE(split_jd_add_days({0, 0.0}, &out, kInf));
  EXPECT_FALSE(split_jd_add_days({kMax, 0.5}, &out, 1.0));
  EXPECT_FALSE(split_jd_add_days({kMin, 0.5}, &out, -1.0));
  EXPECT_FALSE(split_jd_add_days({0, 0.0}, &out, 1.0e300));
  EXPECT_FALSE(split_jd_add_days({0, kNaN}, &out, 1.0));
  EXPECT_FALSE(split_jd_add_seconds({0, 0.0}, &out, -kInf));
  EXPECT_FALSE(split_jd_add_days({0, 0.0}, nullptr, 1.0));
  // One output served the refused calls above, so a single check at the end covers them together.
  EXPECT_EQ(out.day, kSentinel.day);
  EXPECT_EQ(out.fraction, kSentinel.fraction);
  // Offsets beyond the int64 range itself still work when the sum fits.
  ASSERT_TRUE(split_jd_add_days({kMin, 0.25}, &out, 9223372036854775808.0));
  // The offset is 2^63, one more than int64 can hold, yet kMin + 2^63 = 0 is a valid day. The
  // range test must apply to the sum and not to the offset.
  expect_same(out, {0, 0.25});
  ASSERT_TRUE(split_jd_add_days({kMax, 0.25}, &out, -9223372036854775808.0));
  expect_same(out, {-1, 0.25});
  // kMin + 2^64 = 2^63, one past kMax.
  EXPECT_FALSE(split_jd_add_days({kMin, 0.0}, &out, 18446744073709551616.0));

  expect_same(split_jd_plus_days({10, 0.25}, 1.5), {11, 0.75});
  expect_same(split_jd_minus_days({10, 0.25}, 1.5), {8, 0.75});
  // The by-value forms have no status to return, so failure shows as day 0 with a NaN fraction;
  // callers have to test the fraction.
  const SplitJulianDate failed = split_jd_plus_days({kMax, 0.0}, 2.0);
  EXPECT_EQ(failed.day, 0);
  EXPECT_TRUE(std::isnan(failed.fraction));
}

CalendarDateTime civil(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0,
                       double s = 0.0) {
  return CalendarDateTime{y, mo, d, h, mi, s};
}

// Dates up to 1582-10-04 are read as Julian and those from 1582-10-15 as Gregorian. The ten dates
// between them count on in the Julian calendar, so 1582-10-10 lands on the same day as Gregorian
// 1582-10-20, after the reform. Months, days and hours outside their usual range carry over into
// the neighbouring units.
TEST(CivilToSplitJd, ReformNegativeYearsAndOutOfRangeFields) {
  struct Case {
    CalendarDateTime in;
    SplitJulianDate want;
    const char* why;
  } cases[] = {
      {civil(2000, 1, 1, 12), {2451545, 0.0}, "J2000"},
      {civil(2000, 1, 1), {2451544, 0.5}, "civil midnight is half a Julian day"},
      {civil(1582, 10, 15), {2299160, 0.5}, "first Gregorian day"},
      {civil(1582, 10, 4), {2299159, 0.5}, "last Julian day"},
      {civil(1582, 10, 10), {2299165, 0.5}, "the dropped days count as Julian dates"},
      {civil(0, 1, 1), {1721057, 0.5}, "year 0"},
      {civil(-4712, 1, 1, 12), {0, 0.0}, "Julian day zero"},
      {civil(-4713, 12, 31, 12), {-1, 0.0}, "before day zero"},
      {civil(-1000, 3, 1, 6), {1355867, 0.75}, "a negative year"},
      {civil(2000, 0, 0), {2451512, 0.5}, "month 0 day 0 is 1999-11-30"},
      {civil(1999, 11, 30), {2451512, 0.5}, "the same date written out"},
      {civil(2024, 2, 29, 25), {2460370, 0.541666666666666741}, "hour 25 is 01:00 of next day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SplitJulianDate out = kSentinel;
    ASSERT_TRUE(civil_to_split_jd(c.in, &out));
    EXPECT_EQ(out.day, c.want.day);
    EXPECT_NEAR(out.fraction, c.want.fraction, 1e-15);
  }
  SplitJulianDate out = kSentinel;
  EXPECT_FALSE(civil_to_split_jd(civil(2000, 1, 1, 0, 0, kNaN), &out));
  EXPECT_FALSE(civil_to_split_jd(civil(2000, 1, 1, 0, 0, kInf), &out));
  // The limit for the smallest year runs between February and March: 1 February is refused here, 1
  // March is accepted below.
  EXPECT_FALSE(civil_to_split_jd(civil(INT32_MIN, 2, 1), &out));
  EXPECT_FALSE(civil_to_split_jd(civil(2000, 1, 1, 0, 0, 1e308 * 10), &out));
  EXPECT_EQ(out.day, kSentinel.day);
  EXPECT_TRUE(civil_to_split_jd(civil(INT32_MIN, 3, 1), &out));
  EXPECT_FALSE(civil_to_split_jd(civil(2000, 1, 1), nullptr));
}

// The reform falls at 2299160.5. A fraction of 0.49 is 0.01 day, or 864 seconds, earlier, which
// gives 23:45:36 on 4 October; the next midnight is already 15 October. The input {1721057, -0.5}
// shows that pairs are normalised before conversion.
TEST(SplitJdToCivil, ReformAndEdges) {
  struct Case {
    SplitJulianDate in;
    CalendarDateTime want;
  } cases[] = {
      {{2299160, 0.5}, civil(1582, 10, 15)},
      {{2299160, 0.49}, civil(1582, 10, 4, 23, 45, 36.0)},
      {{2451545, 0.0}, civil(2000, 1, 1, 12)},
      {{2451544, 0.75}, civil(2000, 1, 1, 6)},
      {{0, 0.0}, civil(-4712, 1, 1, 12)},
      {{1721057, 0.5}, civil(0, 1, 1)},
      {{1721057, -0.5}, civil(-1, 12, 31)},
      {{2460369, 0.5}, civil(2024, 2, 29)},
  };
  for (const Case& c : cases) {
    CalendarDateTime out;
    ASSERT_TRUE(split_jd_to_civil(c.in, &out));
    SCOPED_TRACE(c.in.day);
    EXPECT_EQ(out.year, c.want.year);
    EXPECT_EQ(out.month, c.want.month);
    EXPECT_EQ(out.day, c.want.day);
    EXPECT_EQ(out.hour, c.want.hour);
    EXPECT_EQ(out.minute, c.want.minute);
    EXPECT_NEAR(out.second, c.want.second, 1e-5);
  }
  CalendarDateTime out = civil(1, 2, 3, 4, 5, 6.0);
  // The supported days run from -780000000000 to 780000000000 inclusive: one step beyond is
  // refused, and the limits themselves convert below.
  EXPECT_FALSE(split_jd_to_civil({780000000001, 0.0}, &out));
  EXPECT_FALSE(split_jd_to_civil({-780000000001, 0.0}, &out));
  EXPECT_FALSE(split_jd_to_civil({0, kNaN}, &out));
  EXPECT_EQ(out.year, 1);
  EXPECT_EQ(out.second, 6.0);
  EXPECT_TRUE(split_jd_to_civil({780000000000, 0.0}, &out));
  EXPECT_TRUE(split_jd_to_civil({-780000000000, 0.0}, &out));
  EXPECT_FALSE(split_jd_to_civil({0, 0.0}, nullptr));
}

// Civil -> split -> civil -> split recovers the instant over a wide range, in
// both calendars, at steps that visit every day of the month and hour.
TEST(CivilRoundTrip, SweepAcrossMillennia) {
  for (int64_t day = -3000000; day <= 6000000; day += 997) {
    // fmod keeps the sign of its first argument, so negative days get fractions in (-1, 0]. That
    // is why the pair goes through split_jd_make before it serves as the reference.
    const SplitJulianDate start{day, std::fmod(static_cast<double>(day) * 0.618033988749, 1.0)};
    SplitJulianDate in;
    ASSERT_TRUE(split_jd_make(start.day, start.fraction, &in));
    CalendarDateTime c;
    ASSERT_TRUE(split_jd_to_civil(in, &c));
    ASSERT_GE(c.month, 1);
    ASSERT_LE(c.month, 12);
    ASSERT_GE(c.day, 1);
    ASSERT_LE(c.day, 31);
    ASSERT_GE(c.hour, 0);
    ASSERT_LE(c.hour, 23);
    SplitJulianDate back;
    ASSERT_TRUE(civil_to_split_jd(c, &back));
    // 1e-10 day is about 9 microseconds.
    ASSERT_NEAR(split_jd_days_between(in, back), 0.0, 1e-10) << day;
  }
}

// Near the end of the supported range a plain double Julian date resolves
// only about ten seconds; the split form must still round-trip to 1e-9 day.
TEST(CivilRoundTrip, VeryLargeDayNumbers) {
  for (int64_t day : {int64_t{780000000000}, int64_t{-779999999999}, int64_t{123456789012},
                      int64_t{-400000000000}}) {
    const SplitJulianDate in{day, 0.123456789012};
    CalendarDateTime c;
    ASSERT_TRUE(split_jd_to_civil(in, &c));
    SplitJulianDate back;
    ASSERT_TRUE(civil_to_split_jd(c, &back));
    EXPECT_EQ(back.day, in.day);
    EXPECT_NEAR(back.fraction, in.fraction, 1e-9);
    // Near 7.8e11 neighbouring doubles are 2^-13 day apart, roughly 10.5 seconds. Requiring a
    // visible error here proves that these day numbers are large enough for the round trip above
    // to mean something.
    const double via_double = split_jd_to_double(in);
    EXPECT_GT(std::fabs((via_double - std::floor(via_double)) - in.fraction), 1e-9);
  }
}

#ifdef ORVANE_HAVE_ERFA
// ERFA uses the Gregorian calendar for every date, so the comparison starts at the reform. Day
// 2299161 begins at noon on 1582-10-15.
TEST(CivilAgainstErfa, GregorianFromTheReform) {
  for (int64_t day = 2299161; day < 2299161 + 365 * 1200; day += 113) {
    double y2 = 0.0;
    int year = 0, month = 0, dom = 0;
    ASSERT_EQ(eraJd2cal(static_cast<double>(day), 0.25, &year, &month, &dom, &y2), 0);
    CalendarDateTime c;
    ASSERT_TRUE(split_jd_to_civil({day, 0.25}, &c));
    EXPECT_EQ(c.year, year);
    EXPECT_EQ(c.month, month);
    EXPECT_EQ(c.day, dom);
    // Julian days begin at noon, so a quarter day later is 18:00.
    EXPECT_EQ(c.hour, 18);

    double djm0 = 0.0, djm = 0.0;
    ASSERT_EQ(eraCal2jd(year, month, dom, &djm0, &djm), 0);
    SplitJulianDate s;
    ASSERT_TRUE(civil_to_split_jd(civil(year, month, dom), &s));
    // Civil midnight is a whole number plus one half, which a double holds exactly, so no
    // tolerance is needed.
    EXPECT_EQ(split_jd_to_double(s), djm0 + djm);
  }
}
#else
TEST(CivilAgainstErfa, GregorianFromTheReform) { ORVANE_ERFA_ABSENT(); }
#endif

TEST(DecimalYear, FollowsTheCivilYearLength) {
  SplitJulianDate d;
  ASSERT_TRUE(civil_to_split_jd(civil(2000, 1, 1), &d));
  EXPECT_EQ(split_jd_decimal_year(d), 2000.0);
  ASSERT_TRUE(civil_to_split_jd(civil(1582, 12, 31), &d));
  // The reform removed ten days, leaving 355 in 1582, and 31 December comes 354 days after 1
  // January.
  EXPECT_DOUBLE_EQ(split_jd_decimal_year(d), 1582.0 + 354.0 / 355.0);
  ASSERT_TRUE(civil_to_split_jd(civil(2024, 7, 2), &d));
  // January to June of a leap year have 182 days, so 183 have passed at the start of 2 July.
  EXPECT_DOUBLE_EQ(split_jd_decimal_year(d), 2024.0 + 183.0 / 366.0);
  ASSERT_TRUE(civil_to_split_jd(civil(-500, 7, 2, 12), &d));
  EXPECT_DOUBLE_EQ(split_jd_decimal_year(d), -500.0 + 183.5 / 366.0);  // Julian leap year
  EXPECT_TRUE(std::isnan(split_jd_decimal_year({0, kNaN})));
  // This day number lies beyond the range that converts to a civil date, so there is no year to
  // measure against.
  EXPECT_TRUE(std::isnan(split_jd_decimal_year({900000000000, 0.0})));
}

TEST(JulianCenturies, FromDoubleAndSplit) {
  EXPECT_EQ(julian_centuries_from_jd(2451545.0), 0.0);
  EXPECT_EQ(julian_centuries_from_jd(2451545.0 + 36525.0), 1.0);
  EXPECT_EQ(split_jd_julian_centuries({2451545 - 73050, 0.0}), -2.0);
  // The pair normalises to 2451545.5, half a day after J2000.
  EXPECT_EQ(split_jd_julian_centuries({2451544, 1.5}), 0.5 / 36525.0);
  EXPECT_TRUE(std::isnan(split_jd_julian_centuries({0, kNaN})));
}

}  // namespace
}  // namespace orvane
