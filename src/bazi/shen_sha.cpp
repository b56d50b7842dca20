#include "bazi/shen_sha.h"

#include <cstring>
#include <initializer_list>

#include "bazi/pillar.h"

namespace orvane {
namespace {

// The target kinds that enable extra rules; the caller's other kinds, up to
// kMaxTargetKind, enable only the general rules.
constexpr int32_t kTargetKindDayPillar = 2;
constexpr int32_t kTargetKindHourPillar = 3;
constexpr uint32_t kMaxTargetKind = 12;

// Which natal ids select a row's entry. Where two are named, either entry
// suffices.
enum RowKey : uint8_t {
  kYearOrDayStem,
  kDayStem,
  kYearBranch,
  kYearOrDayBranch,
  kMonthBranch,
};

// What of the target a row's entries hold: a set of branches (bit b = branch
// b) or a set of stems (bit s = stem s).
enum RowTarget : uint8_t { kTargetBranch, kTargetStem };

constexpr uint8_t kNoRule = 0xff;

// Rule rows: each entry is a set of branches (bit b) or, in the stem rows 12,
// 15 and 29, a set of stems (bit s). Rows keyed by a stem use ten entries.
// kRuleRows below says which natal id selects the entry and which rule the
// row decides.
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

// A table rule: met when the target's branch (or stem) is in the entry of
// its row that the natal key selects.
struct RuleRow {
  RowKey key;
  RowTarget target;
  uint8_t rule;       // the bit it sets
  uint8_t twin_rule;  // a second bit set by the same test, or kNoRule
  const uint16_t* entries;
};

// The 32 table rules, one per row. The last row decides rules 57 and 59: the
// rule set defines them as one test, so every result carries both or
// neither; both bits are kept because callers read rules by position.
constexpr RuleRow kRuleRows[] = {
    {kYearOrDayStem, kTargetBranch, 0, kNoRule, kRows[0]},
    {kYearOrDayBranch, kTargetBranch, 1, kNoRule, kRows[1]},
    {kYearOrDayBranch, kTargetBranch, 2, kNoRule, kRows[2]},
    {kYearBranch, kTargetBranch, 3, kNoRule, kRows[3]},
    {kYearBranch, kTargetBranch, 4, kNoRule, kRows[4]},
    {kDayStem, kTargetBranch, 5, kNoRule, kRows[5]},
    {kDayStem, kTargetBranch, 6, kNoRule, kRows[6]},
    {kYearOrDayStem, kTargetBranch, 7, kNoRule, kRows[7]},
    {kYearOrDayBranch, kTargetBranch, 8, kNoRule, kRows[8]},
    {kYearOrDayBranch, kTargetBranch, 9, kNoRule, kRows[9]},
    {kYearOrDayBranch, kTargetBranch, 10, kNoRule, kRows[10]},
    {kYearOrDayStem, kTargetBranch, 13, kNoRule, kRows[11]},
    {kMonthBranch, kTargetStem, 14, kNoRule, kRows[12]},
    {kMonthBranch, kTargetBranch, 15, kNoRule, kRows[13]},
    {kMonthBranch, kTargetBranch, 16, kNoRule, kRows[14]},
    {kMonthBranch, kTargetStem, 17, kNoRule, kRows[15]},
    {kYearBranch, kTargetBranch, 21, kNoRule, kRows[16]},
    {kYearBranch, kTargetBranch, 22, kNoRule, kRows[17]},
    {kDayStem, kTargetBranch, 23, kNoRule, kRows[18]},
    {kDayStem, kTargetBranch, 24, kNoRule, kRows[19]},
    {kDayStem, kTargetBranch, 27, kNoRule, kRows[20]},
    {kYearBranch, kTargetBranch, 28, kNoRule, kRows[21]},
    {kYearBranch, kTargetBranch, 29, kNoRule, kRows[22]},
    {kYearBranch, kTargetBranch, 30, kNoRule, kRows[23]},
    {kYearOrDayBranch, kTargetBranch, 36, kNoRule, kRows[24]},
    {kYearOrDayBranch, kTargetBranch, 37, kNoRule, kRows[25]},
    {kYearOrDayStem, kTargetBranch, 52, kNoRule, kRows[26]},
    {kYearOrDayStem, kTargetBranch, 53, kNoRule, kRows[27]},
    {kYearOrDayStem, kTargetBranch, 54, kNoRule, kRows[28]},
    {kMonthBranch, kTargetStem, 56, kNoRule, kRows[29]},
    {kDayStem, kTargetBranch, 58, kNoRule, kRows[30]},
    {kDayStem, kTargetBranch, 57, 59, kRows[31]},
};

// Season sets: by the season of the month branch (0..3), the target pillars
// that meet the group's rule (second 0xff where a season has one pillar).
struct SeasonPair {
  uint8_t first, second;
};
struct SeasonGroup {
  uint8_t rule;
  bool day_pillar_only;  // enabled only for a target that is a day pillar
  SeasonPair by_season[4];
};
constexpr SeasonGroup kSeasonGroups[] = {
    {50, false, {{0x73, 0xff}, {0x46, 0xff}, {0x99, 0xff}, {0x20, 0xff}}},
    {51, false, {{0x13, 0xff}, {0x26, 0xff}, {0x79, 0xff}, {0x80, 0xff}}},
    {26, true, {{0x42, 0xff}, {0x06, 0xff}, {0x48, 0xff}, {0x00, 0xff}}},
    {43, true, {{0x68, 0x79}, {0x80, 0x9B}, {0x02, 0x13}, {0x26, 0x35}}},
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
struct MonthSwitchRule {
  uint8_t rule;
  const MonthSwitch* by_month_branch;  // 12 entries
};
constexpr MonthSwitchRule kMonthSwitches[] = {{32, kSwitchA}, {55, kSwitchB}};

// Element tables by element code (0 water, 1 wood, 2 metal, 3 earth, 4 fire):
// the element that controls it (earth over water, metal over wood, fire over
// metal, wood over earth, water over fire), and three branches of rules 60-65.
// The officer stem of a day stem is the stem whose ten god to it is 7.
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

bool entry_has(const RuleRow& row, uint8_t key, uint8_t value) {
  return row.entries[key] >> value & 1;
}

bool row_met(const RuleRow& row, const Inputs& in) {
  const uint8_t value = row.target == kTargetStem ? in.ts : in.tb;
  switch (row.key) {
    case kYearOrDayStem:
      return entry_has(row, in.ys, value) || entry_has(row, in.ds, value);
    case kDayStem:
      return entry_has(row, in.ds, value);
    case kYearBranch:
      return entry_has(row, in.yb, value);
    case kYearOrDayBranch:
      return entry_has(row, in.yb, value) || entry_has(row, in.db, value);
    case kMonthBranch:
      return entry_has(row, in.mb, value);
  }
  return false;
}

void evaluate_rules(const Inputs& in, uint64_t words[2]) {
  uint64_t w = 0;
  auto set = [&w](int rule, bool condition) {
    if (condition) w |= uint64_t{1} << rule;
  };
  const bool gendered = in.gender >= 0;
  const bool day_kind = in.kind == kTargetKindDayPillar;
  const bool hour_kind = in.kind == kTargetKindHourPillar;
  const uint8_t tb = in.tb, ts = in.ts;
  const int season = ((in.mb + 10) % 12) / 3;
  uint8_t year_nayin = 0, target_nayin = 0;
  nayin_id(in.year, &year_nayin);
  nayin_id(in.target, &target_nayin);
  const uint8_t n = nayin_element(year_nayin);
  const uint8_t target_element = nayin_element(target_nayin);
  const uint8_t day_element = stem_element(in.ds);

  // The table rules (rule 0's row also serves rule 65 below).
  for (const RuleRow& row : kRuleRows) {
    if (!row_met(row, in)) continue;
    set(row.rule, true);
    if (row.twin_rule != kNoRule) set(row.twin_rule, true);
  }

  // Void branches and the ten-day-group rule of the year and day pillars.
  for (uint8_t pillar : {in.year, in.day}) {
    const int group = sexagenary_index(pillar) / 10;
    set(11, tb == (10 - 2 * group + 12) % 12 || tb == (11 - 2 * group + 12) % 12);
    set(12, sexagenary_index(in.target) / 10 == group && ts == (ganzhi_stem(pillar) + 2) % 10);
  }

  // Direction flag of the gender rules: yang year for men, yin year for women.
  const int s = (in.gender == 1 && in.ys % 2 == 0) || (in.gender == 0 && in.ys % 2 == 1) ? 1 : 0;
  if (gendered) {
    set(18, tb == (in.yb + (s ? 3 : 9)) % 12);
    set(19, tb == (in.yb + (s ? 9 : 3)) % 12);
    set(20, tb == (in.yb + 5 + 2 * s) % 12);
  }
  if (gendered && hour_kind)
    set(25, in_set(in.ds, {0, 5}) && in_set(in.target, {0x11, 0x55, 0x99}));

  for (const SeasonGroup& group : kSeasonGroups) {
    if (group.day_pillar_only && !day_kind) continue;
    const SeasonPair& p = group.by_season[season];
    set(group.rule, in.target == p.first || in.target == p.second);
  }
  if (gendered && (day_kind || hour_kind)) {
    set(31, ((season == 0 || season == 2) && in_set(tb, {0, 2})) ||
                ((season == 1 || season == 3) && in_set(tb, {3, 4, 7})) ||
                (in_set(n, {1, 2}) && in_set(tb, {3, 6})) ||
                (in_set(n, {0, 4}) && in_set(tb, {9, 10})) || (n == 3 && in_set(tb, {4, 5})));
  }

  for (const MonthSwitchRule& rule : kMonthSwitches) {
    const MonthSwitch& sw = rule.by_month_branch[in.mb];
    set(rule.rule, sw.on_branch ? tb == sw.value : ts == sw.value);
  }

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

  if (day_kind) {
    for (const FixedSet& fixed : kFixedSets) {
      for (const uint8_t* p = fixed.pillars; *p != 0xff; ++p) set(fixed.rule, in.target == *p);
    }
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

  set(60, target_element == n && tb == kElementBranch1[n]);
  set(61, target_element == n && tb == kElementBranch2[n]);
  set(62, tb == kElementBranch1[kControllingElement[day_element]]);
  set(63, tb == kElementBranch2[kControllingElement[day_element]]);

  // Word 1: rule 64 in bit 0, rule 65 in bit 1.
  uint64_t w1 = 0;
  if (tb == kElementBranch1[day_element] && ts == kOfficerStem[in.ds]) w1 |= 1;
  if (tb == kElementBranch3[n] && row_met(kRuleRows[0], in)) w1 |= 2;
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
  if (pillars == nullptr || static_cast<uint32_t>(target_kind) > kMaxTargetKind || gender < -1 ||
      gender > 1 || (out == nullptr && capacity != 0) || !ganzhi_is_valid(target) ||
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
