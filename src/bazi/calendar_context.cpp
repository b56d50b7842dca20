#include "bazi/calendar_context.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "astrometry/apparent_place_flags.h"
#include "astrometry/frame_rotation.h"
#include "bazi/generated/historical_calendar_tables.h"
#include "constants/physical_constants.h"
#include "ephemeris/runtime/body_state.h"

namespace orvane {
namespace {

constexpr int32_t kEarth = 399;  // the Earth's NAIF body id
constexpr uint32_t kCalendarApparentFlags =
    kApparentLightTime | kApparentSpherical | kApparentAberration | kApparentDeflection;
static_assert(kCalendarApparentFlags == 29);
// Day numbers from JD 2436935 (1960-01-01 12h) on always come from the zone
// offset: the historical tables end there.
constexpr double kHistoricalTableEnd = 2436935.0;

// One kind of historical table (see historical_calendar_day): the count that
// gives the table index, the segment rows below the formula, the formula and
// its sparse one-day corrections. Day values are in units of 1e-9 day.
struct HistoricalDayTable {
  double epoch;              // JD origin of the count
  double lead_days;          // added to the JD before counting
  double cycle_days;         // mean length of one cycle of entries
  double per_cycle;          // entries per cycle
  int64_t bias;              // count -> table index
  int64_t bound;             // table indices 0 .. bound - 1
  const int64_t (*rows)[3];  // {first index, start, step}, first indices rising from 0
  size_t row_count;
  int64_t formula_first;  // first index of the formula
  int64_t formula_step;
  int64_t formula_base;
  const int64_t* offsets;  // by (index - formula_first) mod offset_count
  int64_t offset_count;
  const uint64_t* presence;        // bit g: the formula's day moves by one
  const uint64_t* signs;           // bit r (rank among set presence bits): +1, else -1
  const uint16_t* running_counts;  // set presence bits before each 256-bit block
};

// The new-moon formula has no per-index offset.
constexpr int64_t kNoOffset[1] = {0};

// The counts behind the table indices: 24 solar terms per tropical year of
// 365.2422 days, counted from JD 2451259 (1999-03-21, by the March equinox)
// with a week's lead, and one new moon per mean lunation of 29.5306 days from
// JD 2451551 (2000-01-07, by a new moon) with two weeks' lead, so that a
// term's or new moon's instant falls well inside its bin. The bias turns
// the count into an index from the first table entry (the count is -bias
// there) and the bound is the number of entries: solar terms from 222 BC
// (year -221) and new moons from 723 BC (year -722), both to about the start
// of 1960.
constexpr HistoricalDayTable kSolarTermTable{
    .epoch = 2451259.0,
    .lead_days = 7.0,
    .cycle_days = 365.2422,
    .per_cycle = 24.0,
    .bias = 53265,
    .bound = 52324,
    .rows = internal::kSolarTermRows,
    .row_count = std::size(internal::kSolarTermRows),
    .formula_first = internal::kSolarTermFormulaFirst,
    .formula_step = internal::kSolarTermFormulaStep,
    .formula_base = internal::kSolarTermFormulaBase,
    .offsets = internal::kSolarTermOffsets,
    .offset_count = static_cast<int64_t>(std::size(internal::kSolarTermOffsets)),
    .presence = internal::kSolarTermPresence,
    .signs = internal::kSolarTermSigns,
    .running_counts = internal::kSolarTermRunningCounts,
};
constexpr HistoricalDayTable kNewMoonTable{
    .epoch = 2451551.0,
    .lead_days = 14.0,
    .cycle_days = 29.5306,
    .per_cycle = 1.0,
    .bias = 33655,
    .bound = 33161,
    .rows = internal::kNewMoonRows,
    .row_count = std::size(internal::kNewMoonRows),
    .formula_first = internal::kNewMoonFormulaFirst,
    .formula_step = internal::kNewMoonFormulaStep,
    .formula_base = internal::kNewMoonFormulaBase,
    .offsets = kNoOffset,
    .offset_count = 1,
    .presence = internal::kNewMoonPresence,
    .signs = internal::kNewMoonSigns,
    .running_counts = internal::kNewMoonRunningCounts,
};

// The generated arrays must cover the formula's whole index range, the rows
// must start at index 0 and rise below the formula, and the sign bits must
// hold one bit per set presence bit; each running count must be the number of
// set bits before its block, so that every rank indexes the sign bits.
template <size_t kPresenceWords, size_t kSignWords, size_t kBlocks>
constexpr bool tables_fit(const HistoricalDayTable& t, int64_t presence_bits,
                          const uint64_t (&presence)[kPresenceWords],
                          const uint64_t (&)[kSignWords], const uint16_t (&counts)[kBlocks]) {
  if (presence_bits != t.bound - t.formula_first ||
      kPresenceWords != static_cast<size_t>((presence_bits + 63) / 64) ||
      kBlocks != static_cast<size_t>((presence_bits + 255) / 256) || t.rows[0][0] != 0 ||
      t.rows[t.row_count - 1][0] >= t.formula_first) {
    return false;
  }
  for (size_t r = 1; r < t.row_count; ++r) {
    if (t.rows[r][0] <= t.rows[r - 1][0]) return false;
  }
  int64_t set = 0;
  for (size_t w = 0; w < kPresenceWords; ++w) {
    if (w % 4 == 0 && counts[w / 4] != set) return false;
    set += std::popcount(presence[w]);
  }
  return kSignWords == static_cast<size_t>((set + 63) / 64);
}
static_assert(tables_fit(kSolarTermTable, internal::kSolarTermPresenceBits,
                         internal::kSolarTermPresence, internal::kSolarTermSigns,
                         internal::kSolarTermRunningCounts));
static_assert(tables_fit(kNewMoonTable, internal::kNewMoonPresenceBits, internal::kNewMoonPresence,
                         internal::kNewMoonSigns, internal::kNewMoonRunningCounts));

constexpr int64_t kNanoDay = 1000000000;

// Day number of table index e (0 <= e < bound).
int64_t historical_table_day(const HistoricalDayTable& t, int64_t e) {
  if (e < t.formula_first) {
    // The last row whose first index is at or below e.
    size_t row = t.row_count - 1;
    while (t.rows[row][0] > e) --row;
    const int64_t* r = t.rows[row];
    return (r[1] + (e - r[0]) * r[2] + kNanoDay / 2) / kNanoDay;
  }
  const int64_t g = e - t.formula_first;
  int64_t day = (t.formula_step * e + t.offsets[g % t.offset_count] + t.formula_base) / kNanoDay;
  const int64_t word = g / 64;
  if ((t.presence[word] >> (g % 64) & 1) == 0) return day;
  const uint64_t below = (uint64_t{1} << (g % 64)) - 1;
  // Rank of g: the block's running count, then the whole words of the block
  // before g's word, then the bits of g's word below g. 256 bits = 4 words.
  int64_t rank = t.running_counts[g / 256];
  for (int64_t w = g / 256 * 4; w < word; ++w) rank += std::popcount(t.presence[w]);
  rank += std::popcount(t.presence[word] & below);
  return day + ((t.signs[rank / 64] >> (rank % 64) & 1) != 0 ? 1 : -1);
}

SplitJulianDate offset_path_day(SplitJulianDate instant_ut, double day_offset) {
  return split_jd_plus_days(split_jd_plus_days(instant_ut, day_offset), 0.5);
}

}  // namespace

bool chinese_calendar_config_is_valid(const ChineseCalendarConfig& c) {
  if ((c.mode != 0 && c.mode != 1) || (c.zone_kind != 0 && c.zone_kind != 1)) return false;
  // Mode 0's tables are counted in China's civil time, UTC+8 (480 minutes);
  // other zone offsets lie within 14 hours (840 minutes) either way, UTC+14
  // being the furthest any civil zone reaches.
  if (c.mode == 0) return c.zone_kind == 0 && c.offset_minutes == 480;
  if (c.zone_kind == 0) return c.offset_minutes >= -840 && c.offset_minutes <= 840;
  return std::isfinite(c.longitude_deg) && c.longitude_deg >= -180.0 && c.longitude_deg <= 180.0;
}

// The zone's offset from UT in days: a longitude's share of the 360 degrees
// of a day, or minutes of the 1440 of a day.
double chinese_calendar_day_offset(const ChineseCalendarConfig& config) {
  return config.zone_kind == 1 ? config.longitude_deg / 360.0 : config.offset_minutes / 1440.0;
}

void chinese_calendar_context_init_default(ChineseCalendarContext* ctx) {
  if (ctx == nullptr) return;
  query_context_init(&ctx->query);
  ctx->config = ChineseCalendarConfig{0, 0, 480, 120.0};  // UTC+8, the 120 E meridian
}

void chinese_calendar_config_from_offset(ChineseCalendarConfig* config, int32_t offset_minutes) {
  if (config == nullptr) return;
  // The zone's meridian: a minute of time is a quarter degree of longitude.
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
  // The light-time iteration's states of the Sun from one full state.
  ctx->query.settings.state_expansion_days = kMaxTwoBodyExpansionDays;
  return query_context_use_default_deflectors(&ctx->query);
}

SplitJulianDate calendar_local_day(const ChineseCalendarContext* ctx, int32_t kind,
                                   SplitJulianDate instant_ut) {
  if (ctx == nullptr) return SplitJulianDate{0, kNaN};
  const double d = chinese_calendar_day_offset(ctx->config);
  if (ctx->config.mode == 1) return offset_path_day(instant_ut, d);
  return historical_calendar_day(kind, instant_ut, split_jd_to_double(instant_ut), d);
}

SplitJulianDate historical_calendar_day(int32_t kind, SplitJulianDate instant_ut, double jd,
                                        double day_offset) {
  if (!(jd < kHistoricalTableEnd)) return offset_path_day(instant_ut, day_offset);
  const HistoricalDayTable& t = kind == kCalendarDaySolarTerm ? kSolarTermTable : kNewMoonTable;
  const double e = std::floor((jd + t.lead_days - t.epoch) / t.cycle_days * t.per_cycle) +
                   static_cast<double>(t.bias);
  // The comparisons also refuse a NaN index.
  if (!(e >= 0.0 && e < static_cast<double>(t.bound))) {
    return offset_path_day(instant_ut, day_offset);
  }
  return SplitJulianDate{historical_table_day(t, static_cast<int64_t>(e)), 0.0};
}

}  // namespace orvane
