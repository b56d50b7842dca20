// The calendar context of the BaZi engine: a query context set up for the
// Sun's apparent geocentric longitude in the true ecliptic of date, and the
// civil zone in which calendar days are counted.
//
// Local day numbers: in the astronomical mode (1) an instant's local day is
// the day part of instant + zone offset + 0.5 day, i.e. the Julian day number
// of the local civil date. The historical mode (0) is reserved for tabulated
// day numbers before JD 2436935 at UTC+8; see historical_calendar_day.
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
// Mode 0: the tabulated local day number of the term or new moon at
// instant_ut (whose JD is jd) when one applies, else the day part of
// instant_ut + day_offset + 0.5.
SplitJulianDate historical_calendar_day(int32_t kind, SplitJulianDate instant_ut, double jd,
                                        double day_offset);

}  // namespace orvane
