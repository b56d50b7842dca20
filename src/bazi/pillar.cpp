/*
 * Answers questions about pillars by integer arithmetic on stem and branch ids and a few fixed
 * tables, keeping no state between calls. Rules that depend on a pillar's place in the sixty-cycle
 * go through sexagenary_index, whose -1 for a bad pillar doubles as their validity test. The month
 * and hour rules build the byte straight from a stem and a branch. The bazi_get_ and bazi_calc_
 * functions at the end wrap these helpers, and the bazi_calc_ ones set the output to kNoPillar
 * before they compute, so a bad pillar byte leaves the missing mark there.
 */
#include "bazi/pillar.h"

namespace orvane {
namespace {

constexpr uint8_t kStemElement[10] = {1, 1, 4, 4, 3, 3, 2, 2, 0, 0};

// Ids 15 to 29 repeat the elements of ids 0 to 14.
constexpr uint8_t kNayinElement[30] = {2, 4, 1, 3, 2, 4, 0, 3, 2, 1, 0, 3, 4, 1, 0,
                                       2, 4, 1, 3, 2, 4, 0, 3, 2, 1, 0, 3, 4, 1, 0};

// Branch at which each stem's life-stage count starts (earth_palace_mode 0).
constexpr uint8_t kLifeStageStart[10] = {11, 6, 2, 9, 2, 9, 5, 0, 8, 3};

// Slots from count onward hold 0xff, so a reader may stop at count or at the first 0xff.
struct HiddenStemRow {
  uint8_t stems[3];
  uint8_t count;
};

constexpr HiddenStemRow kHiddenStems[12] = {
    {{9, 0xff, 0xff}, 1}, {{5, 9, 7}, 3},       {{0, 2, 4}, 3},    {{1, 0xff, 0xff}, 1},
    {{4, 1, 9}, 3},       {{2, 6, 4}, 3},       {{3, 5, 0xff}, 2}, {{5, 3, 1}, 3},
    {{6, 8, 4}, 3},       {{7, 0xff, 0xff}, 1}, {{4, 7, 3}, 3},    {{8, 0, 0xff}, 2},
};

// x mod m lifted into 0..m-1 for either sign of x.
constexpr int64_t floor_mod(int64_t x, int64_t m) {
  // The C++ remainder takes the sign of x: -8 % 60 is -8, which the next line lifts to 52.
  const int64_t r = x % m;
  return r < 0 ? r + m : r;
}

// The parity rule keeps 60 of the 120 stem and branch combinations, one for each place in the
// cycle.
bool stem_branch_valid(uint8_t stem, uint8_t branch) {
  return stem <= 9 && branch <= 11 && (stem & 1) == (branch & 1);
}

// Revalidates a pillar by remaking it from its nibbles.
bool remake_pillar(uint8_t pillar) {
  uint8_t remade = 0;
  return ganzhi_make(ganzhi_stem(pillar), ganzhi_branch(pillar), &remade) == ok;
}

}  // namespace

void bazi_pillars_clear(uint32_t* packed) {
  if (packed != nullptr) *packed = 0xffffffffu;
}

bool ganzhi_is_valid(uint8_t pillar) {
  // 0xa0 is stem 10 in the high nibble: stems stop at 9.
  return pillar < 0xa0 && (pillar & 0x0f) < 12 && ((pillar >> 4) & 1) == (pillar & 1);
}

// Stem 2 with branch 4 gives 12 - 20 = -8, lifted to 52; 52 ends in 2 and leaves 4 when divided by
// 12.
int32_t sexagenary_index(uint8_t pillar) {
  if (!ganzhi_is_valid(pillar)) return -1;
  // The index i has i = stem (mod 10) and i = branch (mod 12); as stem and
  // branch share their parity, 6 stem - 5 branch is both (Chinese remainder
  // theorem for 10 and 12, whose least common multiple is 60).
  return static_cast<int32_t>(floor_mod(6 * ganzhi_stem(pillar) - 5 * ganzhi_branch(pillar), 60));
}

// An index outside 0..59 wraps: -1 becomes 59, which is stem 9 and branch 11, byte 0x9b.
uint8_t ganzhi_from_index(int32_t index) {
  const int64_t j = floor_mod(index, 60);
  return static_cast<uint8_t>(16 * (j % 10) + j % 12);  // stem << 4 | branch
}

uint8_t stem_element(uint8_t stem) {
  return stem <= 9 ? kStemElement[stem] : kNoElement;
}

uint8_t nayin_element(uint8_t nayin) {
  return nayin < 30 ? kNayinElement[nayin] : kNoElement;
}

Status ganzhi_make(uint8_t stem, uint8_t branch, uint8_t* out) {
  if (out == nullptr || !stem_branch_valid(stem, branch)) return invalid_argument;
  *out = static_cast<uint8_t>(16 * stem + branch);
  return ok;
}

// Reducing n modulo 60 in 64 bits before adding keeps the sum small for every int32_t.
Status ganzhi_shift(uint8_t pillar, int32_t n, uint8_t* out) {
  const int32_t i = sexagenary_index(pillar);
  if (out == nullptr || i < 0) return invalid_argument;
  *out = ganzhi_from_index(static_cast<int32_t>(floor_mod(i + static_cast<int64_t>(n) % 60, 60)));
  return ok;
}

Status month_pillar(uint8_t year_stem, uint8_t month_number, uint8_t* out) {
  if (out == nullptr || year_stem > 9 || month_number > 11) return invalid_argument;
  // Year stems five apart share a first stem: 0 and 5 both start at stem 2. The first stem is even
  // and month 0 has branch 2, so stem and branch advance with equal parity and the byte is valid
  // without a check.
  const int first_stem = (2 * (year_stem % 5) + 2) % 10;
  *out = static_cast<uint8_t>(16 * ((first_stem + month_number) % 10) + (month_number + 2) % 12);
  return ok;
}

// Day stem 6 counts as 1, so hour branch 3 gets stem 2 + 3 = 5, byte 0x53. The doubled term is
// even, which leaves the stem with the branch's parity.
Status hour_pillar(uint8_t day_stem, uint8_t hour_branch, uint8_t* out) {
  if (out == nullptr || day_stem > 9 || hour_branch > 11) return invalid_argument;
  *out = static_cast<uint8_t>(16 * ((2 * (day_stem % 5) + hour_branch) % 10) + hour_branch);
  return ok;
}

// Two neighbouring places share an id: indices 52 and 53 both give 26.
Status nayin_id(uint8_t pillar, uint8_t* out) {
  const int32_t i = sexagenary_index(pillar);
  if (out == nullptr || i < 0) return invalid_argument;
  *out = static_cast<uint8_t>(i / 2);
  return ok;
}

Status compute_kong_wang(uint8_t pillar, uint8_t out[2]) {
  const int32_t i = sexagenary_index(pillar);
  if (out == nullptr || i < 0) return invalid_argument;
  // Ten pillars use ten of the twelve branches. Group 0 uses 0..9 and leaves 10 and 11; each later
  // group leaves the pair two lower, down to 0 and 1 for group 5.
  const int32_t group = i / 10;
  const auto even = static_cast<uint8_t>(floor_mod(22 - 2 * group, 12));
  const auto odd = static_cast<uint8_t>(even + 1);
  const bool yang = (ganzhi_stem(pillar) & 1) == 0;
  out[0] = yang ? even : odd;
  out[1] = yang ? odd : even;
  return ok;
}

Status compute_ten_god(uint8_t day_stem, uint8_t other_stem, uint8_t* out) {
  if (out == nullptr || day_stem > 9 || other_stem > 9) return invalid_argument;
  // Halving a stem gives its element's place in the five-step round, so distance counts steps from
  // the day stem. Day stem 8 and other stem 1 give 0 - 4 = -4, lifted to 1; their parities differ,
  // so the id is 3.
  const int64_t distance = floor_mod(other_stem / 2 - day_stem / 2, 5);
  *out = static_cast<uint8_t>(2 * distance + ((day_stem ^ other_stem) & 1));
  return ok;
}

Status lookup_hidden_stems(uint8_t branch, uint8_t out[3], uint8_t* count) {
  if (out == nullptr || count == nullptr || branch > 11) return invalid_argument;
  const HiddenStemRow& row = kHiddenStems[branch];
  for (int k = 0; k < 3; ++k) out[k] = row.stems[k];
  *count = row.count;
  return ok;
}

Status compute_life_stage(uint8_t stem, uint8_t branch, int32_t earth_palace_mode, uint8_t* out) {
  const auto mode = static_cast<uint32_t>(earth_palace_mode);
  if (out == nullptr || stem > 9 || branch > 11 || mode > 1) return invalid_argument;
  int start = kLifeStageStart[stem];
  // Mode 1 gives stems 4 and 5 the starts of stems 8 and 9; in mode 0 they share those of stems 2
  // and 3.
  if (mode == 1 && stem == 4) start = 8;
  if (mode == 1 && stem == 5) start = 3;
  // Even stems count forward from the start and odd stems backward. Stem 5 at branch 11 is stage
  // 10 in mode 0 (start 9) and stage 4 in mode 1 (start 3).
  const bool yang = (stem & 1) == 0;
  *out = static_cast<uint8_t>(yang ? (branch - start + 12) % 12 : (start - branch + 12) % 12);
  return ok;
}

Status bazi_get_kong_wang(uint8_t pillar, uint8_t out[2]) {
  return compute_kong_wang(pillar, out) == ok ? ok : invalid_argument;
}

Status bazi_get_ten_god(uint8_t day_stem, uint8_t other_stem, uint8_t* out) {
  return compute_ten_god(day_stem, other_stem, out) == ok ? ok : invalid_argument;
}

Status bazi_get_hidden_stems(uint8_t branch, uint8_t out[3], uint8_t* count) {
  return lookup_hidden_stems(branch, out, count) == ok ? ok : invalid_argument;
}

Status bazi_get_life_stage(uint8_t stem, uint8_t branch, int32_t earth_palace_mode, uint8_t* out) {
  return compute_life_stage(stem, branch, earth_palace_mode, out) == ok ? ok : invalid_argument;
}

Status bazi_calc_liunian(int32_t year, uint8_t* out) {
  if (out == nullptr) return invalid_argument;
  *out = kNoPillar;
  // Year 4 is index 0, and 2024 gives 2020 mod 60 = 40, stem 0 with branch 4. Widening first keeps
  // the subtraction from overflowing near the lowest int32_t.
  const int64_t j = floor_mod(static_cast<int64_t>(year) - 4, 60);
  return ganzhi_make(static_cast<uint8_t>(j % 10), static_cast<uint8_t>(j % 12), out);
}

Status bazi_calc_liuyue(uint8_t year_pillar, uint8_t month_branch, uint8_t* out) {
  if (out == nullptr || month_branch > 11) return invalid_argument;
  *out = kNoPillar;
  if (!remake_pillar(year_pillar)) return invalid_argument;
  // Months count from branch 2, so branches 0 and 1 close the year as numbers 10 and 11.
  const auto month_number =
      static_cast<uint8_t>(month_branch < 2 ? month_branch + 10 : month_branch - 2);
  return month_pillar(ganzhi_stem(year_pillar), month_number, out);
}

Status bazi_calc_liushi(uint8_t day_pillar, uint8_t hour_branch, uint8_t* out) {
  if (out == nullptr || hour_branch > 11) return invalid_argument;
  *out = kNoPillar;
  if (!remake_pillar(day_pillar)) return invalid_argument;
  return hour_pillar(ganzhi_stem(day_pillar), hour_branch, out);
}

}  // namespace orvane
