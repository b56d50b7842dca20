#include "bazi/shen_sha.h"

#include <cstring>
#include <initializer_list>

#include "bazi/pillar.h"

namespace orvane {
namespace {

// Rule rows: each entry is a set of branches (bit b) or, in the stem rows 12,
// 15 and 29, a set of stems (bit s). Rows keyed by a stem use ten entries.
constexpr uint16_t kRows[32][12] = {
    {0x082, 0x101, 0xA00, 0xA00, 0x082, 0x101, 0x082, 0x044, 0x028, 0x028},
    {0x004, 0x800, 0x100, 0x020, 0x004, 0x800, 0x100, 0x020, 0x004, 0x800, 0x100, 0x020},
    {0x200, 0x040, 0x008, 0x001, 0x200, 0x040, 0x008, 0x001, 0x200, 0x040, 0x008, 0x001},
    {0x008, 0x004, 0x002, 0x001, 0x800, 0x400, 0x200, 0x100, 0x080, 0x040, 0x020, 0x010},
    {0x200, 0x100, 0x080, 0x040, 0x020, 0x010, 0x008, 0x004, 0x002, 0x001, 0x800, 0x400},
    {0x008, 0x004, 0x040, 0x020, 0x040, 0x020, 0x200, 0x100, 0x001, 0x800},
    {0x200, 0x100, 0x001, 0x800, 0x001, 0x800, 0x008, 0x004, 0x040, 0x020},
    {0x005, 0x00A, 0x005, 0x800, 0x100, 0x080, 0x040, 0x020, 0x010, 0x00A},
    {0x040, 0x008, 0x001, 0x200, 0x040, 0x008, 0x001, 0x200, 0x040, 0x008, 0x001, 0x200},
    {0x020, 0x004, 0x800, 0x100, 0x020, 0x004, 0x800, 0x100, 0x020, 0x004, 0x800, 0x100},
    {0x800, 0x100, 0x020, 0x004, 0x800, 0x100, 0x020, 0x004, 0x800, 0x100, 0x020, 0x004},
    {0x020, 0x040, 0x020, 0x040, 0x100, 0x200, 0x800, 0x001, 0x004, 0x008},
    {0x3B5, 0x0C2, 0x21C, 0x10B, 0x3B5, 0x0C2, 0x21C, 0x10B, 0x3B5, 0x0C2, 0x21C, 0x10B},
    {0x800, 0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400},
    {0x040, 0x001, 0x002, 0x080, 0x004, 0x100, 0x008, 0x200, 0x010, 0x400, 0x020, 0x800},
    {0x008, 0x002, 0x080, 0x020, 0x008, 0x002, 0x080, 0x020, 0x008, 0x002, 0x080, 0x020},
    {0x004, 0x004, 0x020, 0x020, 0x020, 0x100, 0x100, 0x100, 0x800, 0x800, 0x800, 0x004},
    {0x400, 0x400, 0x002, 0x002, 0x002, 0x010, 0x010, 0x010, 0x080, 0x080, 0x080, 0x400},
    {0x040, 0x040, 0x004, 0x080, 0x010, 0x010, 0x400, 0x200, 0x001, 0x100},
    {0x010, 0x020, 0x080, 0x100, 0x080, 0x100, 0x400, 0x800, 0x002, 0x004},
    {0x200, 0x400, 0x080, 0x100, 0x020, 0x040, 0x010, 0x008, 0x800, 0x004},
    {0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400, 0x800, 0x001, 0x002},
    {0x400, 0x800, 0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200},
    {0x200, 0x400, 0x800, 0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100},
    {0x001, 0x200, 0x040, 0x008, 0x001, 0x200, 0x040, 0x008, 0x001, 0x200, 0x040, 0x008},
    {0x010, 0x002, 0x400, 0x080, 0x010, 0x002, 0x400, 0x080, 0x010, 0x002, 0x400, 0x080},
    {0x041, 0x041, 0x208, 0x208, 0x492, 0x492, 0x804, 0x804, 0x120, 0x120},
    {0x020, 0x040, 0x100, 0x200, 0x100, 0x200, 0x800, 0x001, 0x004, 0x008},
    {0x400, 0x800, 0x002, 0x004, 0x002, 0x004, 0x010, 0x020, 0x080, 0x100},
    {0x100, 0x040, 0x004, 0x001, 0x100, 0x040, 0x004, 0x001, 0x100, 0x040, 0x004, 0x001},
    {0x800, 0x040, 0x004, 0x200, 0x004, 0x200, 0x020, 0x001, 0x100, 0x008},
    {0x004, 0x008, 0x020, 0x040, 0x020, 0x040, 0x100, 0x200, 0x800, 0x001},
};

// Season sets, pillar bytes by season 0..3 (0 where a season has one pillar).
struct SeasonPair {
  uint8_t first, second;
};
constexpr SeasonPair kSeasonSets[4][4] = {
    {{0x73, 0xff}, {0x46, 0xff}, {0x99, 0xff}, {0x20, 0xff}},  // rule 50
    {{0x13, 0xff}, {0x26, 0xff}, {0x79, 0xff}, {0x80, 0xff}},  // rule 51
    {{0x42, 0xff}, {0x06, 0xff}, {0x48, 0xff}, {0x00, 0xff}},  // rule 26
    {{0x68, 0x79}, {0x80, 0x9B}, {0x02, 0x13}, {0x26, 0x35}},  // rule 43
};

// Fixed sexagenary sets of the day-pillar rules, 0xff-terminated.
struct FixedSet {
  int rule;
  uint8_t pillars[13];
};
constexpr FixedSet kFixedSets[] = {
    {38, {0x64, 0x84, 0x4A, 0x6A, 0xff}},
    {39, {0x1B, 0x97, 0x62, 0x39, 0x82, 0x04, 0x6A, 0x7B, 0x24, 0x46, 0xff}},
    {40, {0x4A, 0x37, 0x91, 0x02, 0x13, 0x57, 0x68, 0x79, 0xff}},
    {41, {0x40, 0x51, 0x26, 0x37, 0x46, 0x57, 0xff}},
    {42, {0x53, 0x86, 0x40, 0x73, 0x39, 0x59, 0x80, 0x46, 0x79, 0xff}},
    {44, {0x88, 0x64, 0x75, 0x3B, 0x51, 0x28, 0x4A, 0x04, 0x15, 0x9B, 0xff}},
    {46, {0x20, 0x31, 0x42, 0x73, 0x84, 0x95, 0x26, 0x37, 0x48, 0x79, 0x8A, 0x9B, 0xff}},
    {47, {0x15, 0x26, 0x48, 0x7B, 0x80, 0x02, 0x35, 0x46, 0xff}},
};

// Month switches by month branch: a condition on the target's branch or stem.
struct MonthSwitch {
  bool on_branch;
  uint8_t value;
};
constexpr MonthSwitch kSwitchA[12] = {{true, 8},  {false, 1}, {false, 8}, {true, 5},
                                      {false, 3}, {false, 2}, {true, 2},  {false, 5},
                                      {false, 4}, {true, 11}, {false, 7}, {false, 6}};
constexpr MonthSwitch kSwitchB[12] = {{true, 5},  {false, 6}, {false, 3}, {true, 8},
                                      {false, 8}, {false, 7}, {true, 11}, {false, 0},
                                      {false, 9}, {true, 2},  {false, 2}, {false, 1}};

constexpr uint8_t kControllingElement[5] = {3, 2, 4, 1, 0};
constexpr uint8_t kElementBranch1[5] = {8, 11, 5, 8, 2};
constexpr uint8_t kElementBranch2[5] = {11, 2, 8, 11, 5};
constexpr uint8_t kElementBranch3[5] = {0, 3, 9, 0, 6};
constexpr uint8_t kOfficerStem[10] = {7, 6, 9, 8, 1, 0, 3, 2, 5, 4};

// Day-branch and hour-branch pairs of rules 48 and 49 by day stem.
struct BranchPairRule {
  uint8_t day_stem, branch_a, branch_b;
  int rule;
};
constexpr BranchPairRule kPairRules[] = {
    {0, 8, 10, 49}, {0, 0, 2, 49}, {1, 7, 9, 49}, {3, 5, 7, 48},  {4, 4, 6, 48},
    {4, 6, 8, 49},  {5, 5, 7, 48}, {7, 1, 3, 49}, {9, 11, 1, 48},
};

bool in_set(uint8_t value, std::initializer_list<uint8_t> set) {
  for (uint8_t v : set) {
    if (v == value) return true;
  }
  return false;
}

// The natal pillars and target as validated ids; every index below is < 12.
struct Inputs {
  uint8_t ys, yb, ms, mb, ds, db, hs, hb, ts, tb;
  uint8_t year, day, target;
  int32_t kind;
  int32_t gender;  // -1 none
};

bool row_has(int row, uint8_t key, uint8_t value) {
  return kRows[row][key] >> value & 1;
}

void evaluate_rules(const Inputs& in, uint64_t words[2]) {
  uint64_t w = 0;
  auto set = [&w](int rule, bool condition) {
    if (condition) w |= uint64_t{1} << rule;
  };
  const bool gendered = in.gender >= 0;
  const bool day_kind = in.kind == 2;
  const bool hour_kind = in.kind == 3;
  const uint8_t tb = in.tb, ts = in.ts;
  const int season = ((in.mb + 10) % 12) / 3;
  uint8_t year_nayin = 0, target_nayin = 0;
  nayin_id(in.year, &year_nayin);
  nayin_id(in.target, &target_nayin);
  const uint8_t n = nayin_element(year_nayin);
  const uint8_t target_element = nayin_element(target_nayin);
  const uint8_t day_element = stem_element(in.ds);

  // Row rules keyed by year/day stems, year/day branches, the month branch.
  const auto stems_either = [&](int row) {
    return row_has(row, in.ys, tb) || row_has(row, in.ds, tb);
  };
  const auto branches_either = [&](int row) {
    return row_has(row, in.yb, tb) || row_has(row, in.db, tb);
  };
  set(0, stems_either(0));
  set(1, branches_either(1));
  set(2, branches_either(2));
  set(3, row_has(3, in.yb, tb));
  set(4, row_has(4, in.yb, tb));
  set(5, row_has(5, in.ds, tb));
  set(6, row_has(6, in.ds, tb));
  set(7, stems_either(7));
  set(8, branches_either(8));
  set(9, branches_either(9));
  set(10, branches_either(10));

  // Void branches and the ten-day-group rule of the year and day pillars.
  for (uint8_t pillar : {in.year, in.day}) {
    const int group = sexagenary_index(pillar) / 10;
    set(11, tb == (10 - 2 * group + 12) % 12 || tb == (11 - 2 * group + 12) % 12);
    set(12, sexagenary_index(in.target) / 10 == group && ts == (ganzhi_stem(pillar) + 2) % 10);
  }

  set(13, stems_either(11));
  set(14, row_has(12, in.mb, ts));
  set(15, row_has(13, in.mb, tb));
  set(16, row_has(14, in.mb, tb));
  set(17, row_has(15, in.mb, ts));

  // Direction flag of the gender rules: yang year for men, yin year for women.
  const int s = (in.gender == 1 && in.ys % 2 == 0) || (in.gender == 0 && in.ys % 2 == 1) ? 1 : 0;
  if (gendered) {
    set(18, tb == (in.yb + (s ? 3 : 9)) % 12);
    set(19, tb == (in.yb + (s ? 9 : 3)) % 12);
    set(20, tb == (in.yb + 5 + 2 * s) % 12);
  }
  set(21, row_has(16, in.yb, tb));
  set(22, row_has(17, in.yb, tb));
  set(23, row_has(18, in.ds, tb));
  set(24, row_has(19, in.ds, tb));
  if (gendered && hour_kind)
    set(25, in_set(in.ds, {0, 5}) && in_set(in.target, {0x11, 0x55, 0x99}));

  const auto in_season = [&](int group) {
    const SeasonPair& p = kSeasonSets[group][season];
    return in.target == p.first || in.target == p.second;
  };
  if (day_kind) set(26, in_season(2));
  set(27, row_has(20, in.ds, tb));
  set(28, row_has(21, in.yb, tb));
  set(29, row_has(22, in.yb, tb));
  set(30, row_has(23, in.yb, tb));
  if (gendered && (day_kind || hour_kind)) {
    set(31, ((season == 0 || season == 2) && in_set(tb, {0, 2})) ||
                ((season == 1 || season == 3) && in_set(tb, {3, 4, 7})) ||
                (in_set(n, {1, 2}) && in_set(tb, {3, 6})) ||
                (in_set(n, {0, 4}) && in_set(tb, {9, 10})) || (n == 3 && in_set(tb, {4, 5})));
  }

  const auto switch_met = [&](const MonthSwitch& sw) {
    return sw.on_branch ? tb == sw.value : ts == sw.value;
  };
  set(32, switch_met(kSwitchA[in.mb]));

  if (gendered && day_kind) {
    const auto natal_has_all = [&](std::initializer_list<uint8_t> wanted) {
      for (uint8_t stem : wanted) {
        if (!in_set(stem, {in.ys, in.ms, in.ds, in.hs})) return false;
      }
      return true;
    };
    set(33, natal_has_all({0, 4, 6}));
    set(34, natal_has_all({1, 2, 3}));
    set(35, natal_has_all({7, 8, 9}));
  }
  set(36, branches_either(24));
  set(37, branches_either(25));

  if (day_kind) {
    for (const FixedSet& fixed : kFixedSets) {
      for (const uint8_t* p = fixed.pillars; *p != 0xff; ++p) set(fixed.rule, in.target == *p);
    }
    set(43, in_season(3));
  }

  if (gendered) {
    const auto natal_branch = [&](uint8_t b) { return in_set(b, {in.yb, in.mb, in.db, in.hb}); };
    set(45,
        (in.gender == 1 && n == 4 && in_set(tb, {10, 11}) && natal_branch(tb == 10 ? 11 : 10)) ||
            (in.gender == 0 && in_set(n, {0, 3}) && in_set(tb, {4, 5}) &&
             natal_branch(tb == 4 ? 5 : 4)));
  }
  if (gendered && day_kind && in.hs == in.ds && in.hb != in.db) {
    for (const BranchPairRule& pr : kPairRules) {
      set(pr.rule, pr.day_stem == in.ds && ((in.db == pr.branch_a && in.hb == pr.branch_b) ||
                                            (in.db == pr.branch_b && in.hb == pr.branch_a)));
    }
  }

  set(50, in_season(0));
  set(51, in_season(1));
  set(52, stems_either(26));
  set(53, stems_either(27));
  set(54, stems_either(28));
  set(55, switch_met(kSwitchB[in.mb]));
  set(56, row_has(29, in.mb, ts));
  set(57, row_has(31, in.ds, tb));
  set(58, row_has(30, in.ds, tb));
  set(59, row_has(31, in.ds, tb));
  set(60, target_element == n && tb == kElementBranch1[n]);
  set(61, target_element == n && tb == kElementBranch2[n]);
  set(62, tb == kElementBranch1[kControllingElement[day_element]]);
  set(63, tb == kElementBranch2[kControllingElement[day_element]]);

  uint64_t w1 = 0;
  if (tb == kElementBranch1[day_element] && ts == kOfficerStem[in.ds]) w1 |= 1;
  if (tb == kElementBranch3[n] && stems_either(0)) w1 |= 2;
  words[0] = w;
  words[1] = w1;
}

Status run_wrapper(const uint8_t* pillars, uint8_t target, int32_t target_kind, int32_t gender,
                   uint64_t* out, uint64_t capacity, uint64_t* count) {
  if (count == nullptr) return invalid_argument;
  *count = 0;
  if (pillars == nullptr || (out == nullptr && capacity != 0)) return invalid_argument;
  uint8_t copy[8];
  std::memcpy(copy, pillars, sizeof(copy));
  const Status status = evaluate_shen_sha(copy, target, target_kind, gender, out, capacity, count);
  if (status == ok || status == invalid_argument || status == out_of_memory) return status;
  return internal_error;
}

}  // namespace

Status evaluate_shen_sha(const uint8_t* pillars, uint8_t target, int32_t target_kind,
                         int32_t gender, uint64_t* out, uint64_t capacity, uint64_t* count) {
  if (count == nullptr) return invalid_argument;
  *count = 0;
  const bool gendered = gender >= 0;
  if (pillars == nullptr || static_cast<uint32_t>(target_kind) > 12 || gender < -1 || gender > 1 ||
      (out == nullptr && capacity != 0) || !ganzhi_is_valid(target) ||
      !ganzhi_is_valid(pillars[0]) || !ganzhi_is_valid(pillars[1]) ||
      !ganzhi_is_valid(pillars[2]) || (gendered && !ganzhi_is_valid(pillars[3]))) {
    return invalid_argument;
  }
  *count = kShenShaWordCount;
  if (out == nullptr) return ok;
  if (capacity < kShenShaWordCount) return out_of_memory;

  // Without a gender the hour pillar is never read; its ids stay out of every rule.
  const uint8_t hour = gendered ? pillars[3] : 0x00;
  const Inputs in{ganzhi_stem(pillars[0]),
                  ganzhi_branch(pillars[0]),
                  ganzhi_stem(pillars[1]),
                  ganzhi_branch(pillars[1]),
                  ganzhi_stem(pillars[2]),
                  ganzhi_branch(pillars[2]),
                  ganzhi_stem(hour),
                  ganzhi_branch(hour),
                  ganzhi_stem(target),
                  ganzhi_branch(target),
                  pillars[0],
                  pillars[2],
                  target,
                  target_kind,
                  gendered ? gender : -1};
  uint64_t words[2] = {0, 0};
  evaluate_rules(in, words);
  out[0] = words[0];
  out[1] = words[1];
  return ok;
}

Status bazi_collect_target_shen_sha(const uint8_t* pillars, uint8_t target, int32_t target_kind,
                                    uint64_t* out, uint64_t capacity, uint64_t* count) {
  return run_wrapper(pillars, target, target_kind, -1, out, capacity, count);
}

Status bazi_collect_target_shen_sha_with_gender(const uint8_t* pillars, uint8_t target,
                                                int32_t target_kind, uint32_t gender, uint64_t* out,
                                                uint64_t capacity, uint64_t* count) {
  if (gender > 1) {
    if (count != nullptr) *count = 0;
    return invalid_argument;
  }
  return run_wrapper(pillars, target, target_kind, static_cast<int32_t>(gender), out, capacity,
                     count);
}

}  // namespace orvane
