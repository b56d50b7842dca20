/*
 * Expands a packed word of four pillars into a full chart and keeps the checked options that steer
 * it. Options pass through bazi_options_set into a BaziContext, of which bazi_calc_chart reads
 * just the earth palace mode. The chart is reset first, then each pillar is measured against the
 * day stem, and the four derived pillars come last from compute_chart_palaces. An error from a
 * helper stops the work at once, so the status decides whether the record may be read.
 */
#include "bazi/chart.h"

#include <cstring>

#include "bazi/pillar.h"

namespace orvane {
namespace {

// Stem that the five-tigers rule gives the month of the branch, in a year
// whose yin month has the stem first_stem.
uint8_t five_tigers_stem(int first_stem, int branch) {
  // The year is counted from branch 2 (yin), so branches 0 and 1 come last, at offsets 10 and 11.
  // With first_stem 2, branch 1 gives (2 + 11) % 10 = 3.
  return static_cast<uint8_t>((first_stem + (branch - 2 + 12) % 12) % 10);
}

}  // namespace

void bazi_options_clear(BaziOptions* options) {
  if (options != nullptr) *options = BaziOptions{};
}

void bazi_options_clear(BaziContext* context) {
  if (context != nullptr) *context = BaziContext{};
}

BaziOptions bazi_options_default() {
  return BaziOptions{};
}

Status bazi_options_set(BaziContext* destination, const BaziOptions* source) {
  if (destination == nullptr || source == nullptr) return invalid_argument;
  // The unsigned cast turns a negative value into a huge one, so one comparison covers both ends
  // of the range. All four checks come before the first write.
  if (static_cast<uint32_t>(source->earth_palace_mode) > 1 ||
      static_cast<uint32_t>(source->qiyun_direction_mode) != 0 ||
      static_cast<uint32_t>(source->qiyun_time_model) > 2 ||
      static_cast<uint32_t>(source->dayun_boundary_model) > 2) {
    return invalid_argument;
  }
  destination->earth_palace_mode = source->earth_palace_mode;
  destination->qiyun_direction_mode = source->qiyun_direction_mode;
  destination->qiyun_time_model = source->qiyun_time_model;
  destination->dayun_boundary_model = source->dayun_boundary_model;
  return ok;
}

void bazi_chart_init(BaziChart* chart) {
  if (chart == nullptr) return;
  std::memset(chart, 0xff, sizeof(BaziChart));
  // A zero count keeps readers that loop up to it away from the 0xff filler in the stem slots.
  std::memset(chart->hidden_stem_count, 0, sizeof(chart->hidden_stem_count));
}

Status bazi_calc_chart(const BaziContext* context, const uint32_t* packed_pillars, BaziChart* out) {
  if (context == nullptr || packed_pillars == nullptr || out == nullptr) return invalid_argument;
  bazi_chart_init(out);
  const uint32_t packed = *packed_pillars;
  // The lowest byte is the year: 0x04030201 unpacks to year 1, month 2, day 3, hour 4 on a host of
  // either byte order.
  for (int p = 0; p < 4; ++p) out->pillars[p] = static_cast<uint8_t>(packed >> (8 * p));
  const uint8_t day_stem = ganzhi_stem(out->pillars[2]);
  const int32_t mode = context->earth_palace_mode;

  for (int p = 0; p < 4; ++p) {
    const uint8_t pillar = out->pillars[p];
    if (compute_ten_god(day_stem, ganzhi_stem(pillar), &out->visible_ten_gods[p]) != ok ||
        lookup_hidden_stems(ganzhi_branch(pillar), out->hidden_stems[p],
                            &out->hidden_stem_count[p]) != ok) {
      return invalid_argument;
    }
    // Slots from the count upward are skipped and keep the 0xff set by bazi_chart_init.
    for (int k = 0; k < out->hidden_stem_count[p]; ++k) {
      if (compute_ten_god(day_stem, out->hidden_stems[p][k], &out->hidden_ten_gods[p][k]) != ok) {
        return invalid_argument;
      }
    }
    if (compute_life_stage(day_stem, ganzhi_branch(pillar), mode, &out->life_stages[p]) != ok ||
        nayin_id(pillar, &out->nayin_ids[p]) != ok) {
      return invalid_argument;
    }
  }
  return compute_chart_palaces(out->pillars[0], out->pillars[1], out->pillars[2], out->pillars[3],
                               &out->extra[0], &out->extra[1], &out->extra[2], &out->extra[3]);
}

Status compute_chart_palaces(uint8_t year, uint8_t month, uint8_t day, uint8_t hour,
                             uint8_t* life_palace, uint8_t* body_palace, uint8_t* conception,
                             uint8_t* breath) {
  if (life_palace == nullptr || body_palace == nullptr || conception == nullptr ||
      breath == nullptr || !ganzhi_is_valid(year) || !ganzhi_is_valid(month) ||
      !ganzhi_is_valid(day) || !ganzhi_is_valid(hour)) {
    return invalid_argument;
  }
  // Stems five apart share a first stem: year stems 0 and 5 both give 2. The result is always
  // even, like branch 2, so stem and branch keep equal parity as the count moves on.
  const int first_stem = (2 * (ganzhi_stem(year) % 5) + 2) % 10;
  const int month_branch = ganzhi_branch(month);
  const int hour_branch = ganzhi_branch(hour);
  // The inner remainder can be as low as -5 (both branches 11), so 24 is added before the last
  // modulo. Month branch 2 with hour branch 0 gives 3.
  const int life_branch = ((5 - month_branch - hour_branch) % 12 + 24) % 12;
  const int body_branch = (month_branch + hour_branch + 1) % 12;

  // Results are staged here so that the outputs stay untouched on failure. Moving the month back 9
  // places equals stem + 1 and branch + 3.
  uint8_t results[4] = {};
  if (ganzhi_make(five_tigers_stem(first_stem, life_branch), static_cast<uint8_t>(life_branch),
                  &results[0]) != ok ||
      ganzhi_make(five_tigers_stem(first_stem, body_branch), static_cast<uint8_t>(body_branch),
                  &results[1]) != ok ||
      ganzhi_shift(month, -9, &results[2]) != ok ||
      ganzhi_make(static_cast<uint8_t>((ganzhi_stem(day) + 5) % 10),
                  static_cast<uint8_t>((1 - ganzhi_branch(day) + 12) % 12), &results[3]) != ok) {
    return invalid_argument;  // unreachable: each formula keeps the parity rule
  }
  *life_palace = results[0];
  *body_palace = results[1];
  *conception = results[2];
  *breath = results[3];
  return ok;
}

}  // namespace orvane
