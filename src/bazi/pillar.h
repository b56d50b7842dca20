// Pillar arithmetic: stems, branches, the one-byte pillar (ganzhi), the
// sexagenary cycle, element codes and the small rules every BaZi computation
// applies (month and hour pillars, void branches, ten gods, hidden stems, life
// stages, nayin).
//
// Stem ids 0..9 (jia .. gui), branch ids 0..11 (zi .. hai); an even id is yang.
// A pillar byte is stem << 4 | branch and is valid when the stem is at most 9,
// the branch at most 11 and both have the same parity; 0xff marks a missing
// pillar. Element codes: 0 water, 1 wood, 2 metal, 3 earth, 4 fire, 0xff none.
//
// Every function is pure, allocates nothing and returns ok or invalid_argument
// (a null output or a value out of range). Outputs are written only on success
// unless a function says otherwise.
#pragma once

#include <cstdint>

#include "status.h"

namespace orvane {

inline constexpr uint8_t kNoPillar = 0xff;
inline constexpr uint8_t kNoElement = 0xff;
inline constexpr uint8_t kNoStem = 0xff;

// Four pillars packed into one word: year in bits 0..7, then month, day, hour.
void bazi_pillars_clear(uint32_t* packed);

bool ganzhi_is_valid(uint8_t pillar);
inline uint8_t ganzhi_stem(uint8_t pillar) {
  return static_cast<uint8_t>(pillar >> 4);
}
inline uint8_t ganzhi_branch(uint8_t pillar) {
  return static_cast<uint8_t>(pillar & 0x0f);
}
// 0..59 (0 jia zi, 59 gui hai) for a valid pillar; -1 otherwise.
int32_t sexagenary_index(uint8_t pillar);
// The pillar of sexagenary index 0..59.
uint8_t ganzhi_from_index(int32_t index);

// Element code of a stem 0..9 and of a nayin id 0..29; kNoElement out of range.
uint8_t stem_element(uint8_t stem);
uint8_t nayin_element(uint8_t nayin);

Status ganzhi_make(uint8_t stem, uint8_t branch, uint8_t* out);
// The pillar n places later in the sixty-cycle (n of either sign, any size).
Status ganzhi_shift(uint8_t pillar, int32_t n, uint8_t* out);
// Five-tigers rule; month number 0 is the yin month, 11 the chou month.
Status month_pillar(uint8_t year_stem, uint8_t month_number, uint8_t* out);
// Five-rats rule.
Status hour_pillar(uint8_t day_stem, uint8_t hour_branch, uint8_t* out);
Status nayin_id(uint8_t pillar, uint8_t* out);

// The two void branches of the pillar's ten-day group: even branch first for a
// yang pillar, odd branch first for a yin pillar.
Status compute_kong_wang(uint8_t pillar, uint8_t out[2]);
// Ten-god id 0..9 of other_stem seen from day_stem.
Status compute_ten_god(uint8_t day_stem, uint8_t other_stem, uint8_t* out);
// All three slots of the branch's hidden stems (0xff-padded) and their count.
Status lookup_hidden_stems(uint8_t branch, uint8_t out[3], uint8_t* count);
// Life-stage index 0..11 of the stem at the branch; earth_palace_mode 0 or 1
// (read as unsigned, so negative modes fail).
Status compute_life_stage(uint8_t stem, uint8_t branch, int32_t earth_palace_mode, uint8_t* out);

// Engine entry points called by the Python layer.
Status bazi_get_kong_wang(uint8_t pillar, uint8_t out[2]);
Status bazi_get_ten_god(uint8_t day_stem, uint8_t other_stem, uint8_t* out);
Status bazi_get_hidden_stems(uint8_t branch, uint8_t out[3], uint8_t* count);
Status bazi_get_life_stage(uint8_t stem, uint8_t branch, int32_t earth_palace_mode, uint8_t* out);
// Year pillar of a Gregorian year number (no solar-term boundary); writes
// 0xff first.
Status bazi_calc_liunian(int32_t year, uint8_t* out);
// Month pillar of the month whose branch is month_branch (2 = yin month) in
// the year of year_pillar; writes 0xff first once the branch is in range.
Status bazi_calc_liuyue(uint8_t year_pillar, uint8_t month_branch, uint8_t* out);
// Hour pillar of hour_branch on the day of day_pillar; writes 0xff first once
// the branch is in range.
Status bazi_calc_liushi(uint8_t day_pillar, uint8_t hour_branch, uint8_t* out);

}  // namespace orvane
