// BaZi options, the validated per-context copy of them, and the 48-byte chart
// record with its computation from four pillars.
#pragma once

#include <cstdint>
#include <type_traits>

#include "status.h"

namespace orvane {

struct BaziOptions {
  int32_t earth_palace_mode = 0;     // 0 or 1: life-stage start of wu and ji
  int32_t qiyun_direction_mode = 0;  // 0 only: polarity-and-gender direction
  int32_t qiyun_time_model = 0;      // 0 calendar, 1 365.25-day years, 2 365.2422-day years
  int32_t dayun_boundary_model = 0;  // same three models for the ten-year boundaries
};

// The validated copy held by each native context; same fields, same order.
struct BaziContext {
  int32_t earth_palace_mode = 0;
  int32_t qiyun_direction_mode = 0;
  int32_t qiyun_time_model = 0;
  int32_t dayun_boundary_model = 0;
};

// Pillar order in every array: year, month, day, hour. The first eight bytes
// (pillars then extra) are the chart's eight pillars 0..7 for the relation and
// shen sha functions; the first four, read little-endian, are the packed word.
struct BaziChart {
  uint8_t pillars[4];
  uint8_t extra[4];  // life palace, body palace, conception pillar, breath pillar
  uint8_t hidden_stem_count[4];
  uint8_t hidden_stems[4][3];  // 0xff in empty slots
  uint8_t visible_ten_gods[4];
  uint8_t hidden_ten_gods[4][3];  // 0xff in empty slots
  uint8_t life_stages[4];         // of the day stem at each branch
  uint8_t nayin_ids[4];
};

static_assert(sizeof(BaziChart) == 48 && std::is_standard_layout_v<BaziChart>);

void bazi_options_clear(BaziOptions* options);
void bazi_options_clear(BaziContext* context);
BaziOptions bazi_options_default();
// Validates (each field compared as unsigned) and copies; on failure the
// destination is left unchanged.
Status bazi_options_set(BaziContext* destination, const BaziOptions* source);

// pillars and extra 0xff, hidden_stem_count 0, every other byte 0xff.
void bazi_chart_init(BaziChart* chart);

// Computes the full chart. On failure the output is partly filled and must
// not be used.
Status bazi_calc_chart(const BaziContext* context, const uint32_t* packed_pillars, BaziChart* out);

// Life palace, body palace, conception and breath pillars of four valid pillars.
Status compute_chart_palaces(uint8_t year, uint8_t month, uint8_t day, uint8_t hour,
                             uint8_t* life_palace, uint8_t* body_palace, uint8_t* conception,
                             uint8_t* breath);

}  // namespace orvane
