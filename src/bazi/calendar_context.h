// The calendar context of the BaZi engine: a query context set up for the
// Sun's apparent geocentric longitude in the true ecliptic of date, and the
// civil zone in which calendar days are counted.
//
// Local day numbers: in the astronomical mode (1) an instant's local day is
// the day part of instant + zone offset + 0.5 day, i.e. the Julian day number
// of the local civil date. The historical mode (0) gives, before JD 2436935,
// the day numbers that the historical Chinese calendars counted for the solar
// terms and new moons, at UTC+8; see historical_calendar_day.
#pragma once

#include <cstdint>

#include "ephemeris/runtime/query_context.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

struct ChineseCalendarConfig {
  int32_t mode;            // 0 historical tables, 1 astronomical
  int32_t zone_kind;       // 0 fixed offset, 1 local mean time by longitude
  int32_t offset_minutes;  // east of UTC, zone kind 0
  double longitude_deg;    // east positive, zone kind 1
};

struct ChineseCalendarContext {
  QueryContext query;
  ChineseCalendarConfig config;
};

// Calendar day kinds of calendar_local_day.
enum : int32_t { kCalendarDaySolarTerm = 1, kCalendarDayNewMoon = 0 };

// Mode 0 needs zone kind 0 at exactly +480 minutes; mode 1 with zone kind 0
// needs |offset| <= 840; mode 1 with zone kind 1 a finite longitude in
// [-180, 180].
bool chinese_calendar_config_is_valid(const ChineseCalendarConfig& config);
// Zone kind 1: longitude / 360; zone kind 0: offset / 1440 (days).
double chinese_calendar_day_offset(const ChineseCalendarConfig& config);

// Default query context and {mode 0, fixed, 480, 120.0}. Null does nothing.
void chinese_calendar_context_init_default(ChineseCalendarContext* ctx);
// {mode 1, fixed, offset, offset * 0.25}. Null does nothing.
void chinese_calendar_config_from_offset(ChineseCalendarConfig* config, int32_t offset_minutes);
// ctx = a copy of source with the Earth as center and reference body,
// apparent-place flags 29 (light time, spherical, aberration, deflection),
// the true ecliptic of date and the default deflectors, followed by config.
// invalid_argument for a null pointer or an invalid config.
Status chinese_calendar_context_init(ChineseCalendarContext* ctx, const QueryContext* source,
                                     const ChineseCalendarConfig* config);

// Local day number of instant_ut (UT) for a solar term (kind 1) or a new
// moon (any other kind), in the day field of the result.
SplitJulianDate calendar_local_day(const ChineseCalendarContext* ctx, int32_t kind,
                                   SplitJulianDate instant_ut);
// Mode 0: the historical local day number (Julian day number of the UTC+8
// civil date, fraction 0) of the solar term (kind 1) or new moon (any other
// kind) at instant_ut, whose JD (UT) is jd; from JD 2436935 on, or outside the
// kind's table, the day part of instant_ut + day_offset (days) + 0.5.
//
// The tables hold one day per bin of a count variable, the table index e:
//   solar terms: e = floor((jd + 7 - 2451259) / 365.2422 x 24) + 53265,
//                0 <= e < 52324 (JD about 1640643 to 2436931);
//   new moons:   e = floor((jd + 14 - 2451551) / 29.5306) + 33655,
//                0 <= e < 33161 (JD about 1457685 on; the last bins reach past 2436935).
// Below a first formula index (44781 solar terms, 16577 new moons) the day
// comes from linear segment rows {first index, start, step} (1e-9 day): day =
// (start + (e - first) x step + 0.5 day) / 1 day, integer division, with the
// last row whose first index is at or below e. From it on, a mean formula
// (for solar terms with one of 24 offsets by g mod 24, g = e - first formula
// index) with a one-day correction where a presence bit of g is set; the rank
// of g among the set bits (a 16-bit running count per 256 bits plus the
// population counts of the words in between) picks a sign bit (+1 or -1 day).
//
// Data source: the days the npm package lunar-javascript 1.7.7 gives
// (ShouXingUtil.calcQi and calcShuo: the historical calendars' published
// solar-term and new-moon days), written into bazi/generated/ by
// tools/historical_calendar/make_tables.py. They match the package at every
// index but new-moon e = 11851 and 11852 (JD about 1807665 and 1807695),
// where the package starts its next linear piece two lunations before the
// rows' boundary: the tables give one day later there.
SplitJulianDate historical_calendar_day(int32_t kind, SplitJulianDate instant_ut, double jd,
                                        double day_offset);

}  // namespace orvane
