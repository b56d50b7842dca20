#include "bazi/calendar_context.h"

#include <cmath>
#include <limits>

#include "astrometry/apparent_place_flags.h"
#include "astrometry/frame_rotation.h"
#include "ephemeris/runtime/body_state.h"

namespace orvane {
namespace {

constexpr int32_t kEarth = 399;
constexpr uint32_t kCalendarApparentFlags =
    kApparentLightTime | kApparentSpherical | kApparentAberration | kApparentDeflection;
static_assert(kCalendarApparentFlags == 29);
// Day numbers from JD 2436935 on always come from the zone offset.
constexpr double kHistoricalTableEnd = 2436935.0;

struct HistoricalIndexRule {
  double epoch;        // JD origin of the count
  double lead_days;    // added to the JD before counting
  double cycle_days;   // mean length of one cycle of entries
  double per_cycle;    // entries per cycle
  int64_t bias;        // count -> table index
  int64_t bound;       // table indices 0 .. bound - 1
};

constexpr HistoricalIndexRule kSolarTermIndex{2451259.0, 7.0, 365.2422, 24.0, 53265, 52324};
constexpr HistoricalIndexRule kNewMoonIndex{2451551.0, 14.0, 29.5306, 1.0, 33655, 33161};

SplitJulianDate offset_path_day(SplitJulianDate instant_ut, double day_offset) {
  return split_jd_plus_days(split_jd_plus_days(instant_ut, day_offset), 0.5);
}

}  // namespace

bool chinese_calendar_config_is_valid(const ChineseCalendarConfig& c) {
  if ((c.mode != 0 && c.mode != 1) || (c.zone_kind != 0 && c.zone_kind != 1)) return false;
  if (c.mode == 0) return c.zone_kind == 0 && c.offset_minutes == 480;
  if (c.zone_kind == 0) return c.offset_minutes >= -840 && c.offset_minutes <= 840;
  return std::isfinite(c.longitude_deg) && c.longitude_deg >= -180.0 && c.longitude_deg <= 180.0;
}

double chinese_calendar_day_offset(const ChineseCalendarConfig& config) {
  return config.zone_kind == 1 ? config.longitude_deg / 360.0 : config.offset_minutes / 1440.0;
}

void chinese_calendar_context_init_default(ChineseCalendarContext* ctx) {
  if (ctx == nullptr) return;
  query_context_init(&ctx->query);
  ctx->config = ChineseCalendarConfig{0, 0, 480, 120.0};
}

void chinese_calendar_config_from_offset(ChineseCalendarConfig* config, int32_t offset_minutes) {
  if (config == nullptr) return;
  *config = ChineseCalendarConfig{1, 0, offset_minutes, offset_minutes * 0.25};
}

Status chinese_calendar_context_init(ChineseCalendarContext* ctx, const QueryContext* source,
                                     const ChineseCalendarConfig* config) {
  if (ctx == nullptr || source == nullptr || config == nullptr ||
      !chinese_calendar_config_is_valid(*config)) {
    return invalid_argument;
  }
  // The copy re-points the settings' model selection at ctx's own record.
  ctx->query = *source;
  ctx->config = *config;
  // Geocentric states: the observer's own state is the identity.
  query_context_set_bodies(&ctx->query, kEarth, kEarth);
  ctx->query.settings.flags = kCalendarApparentFlags;
  ctx->query.settings.frame_kind = kFrameTrueEclipticOfDate;
  // The light-time iteration's states of the Sun from one or two full states.
  ctx->query.settings.state_expansion_days = kMaxStateExpansionDays;
  return query_context_use_default_deflectors(&ctx->query);
}

SplitJulianDate calendar_local_day(const ChineseCalendarContext* ctx, int32_t kind,
                                   SplitJulianDate instant_ut) {
  if (ctx == nullptr) return SplitJulianDate{0, std::numeric_limits<double>::quiet_NaN()};
  const double d = chinese_calendar_day_offset(ctx->config);
  if (ctx->config.mode == 1) return offset_path_day(instant_ut, d);
  return historical_calendar_day(kind, instant_ut, split_jd_to_double(instant_ut), d);
}

SplitJulianDate historical_calendar_day(int32_t kind, SplitJulianDate instant_ut, double jd,
                                        double day_offset) {
  if (!(jd < kHistoricalTableEnd)) return offset_path_day(instant_ut, day_offset);
  const HistoricalIndexRule& rule = kind == kCalendarDaySolarTerm ? kSolarTermIndex : kNewMoonIndex;
  const double k = std::floor((jd + rule.lead_days - rule.epoch) / rule.cycle_days * rule.per_cycle);
  if (!std::isfinite(k) || k + static_cast<double>(rule.bias) < 0.0 ||
      k + static_cast<double>(rule.bias) >= static_cast<double>(rule.bound)) {
    return offset_path_day(instant_ut, day_offset);
  }
  // The tabulated historical day numbers are not built yet: inside the
  // tables' range the zone-offset day stands in for them.
  return offset_path_day(instant_ut, day_offset);
}

}  // namespace orvane
