/*
 * Finds the relations between stems and branches, both for a single pair or triple of ids and
 * across a chart of up to eight pillars. The single queries read the tables and return flags with
 * a combined element. The chart search splits the selected pillars into stem and branch parts,
 * then passes each match to a Collector, which merges overlapping groups. Trios must be searched
 * before pairs, because they mark the pillar pairs they cover and the pair pass drops some weaker
 * relations for those. Records are copied to the caller at the end, and only if all of them fit.
 */
#include "bazi/relations.h"

#include <array>
#include <cstring>

#include "bazi/pillar.h"

namespace orvane {
namespace {

constexpr uint8_t kNone = 0xff;

// Stem tables by stem id.
constexpr uint8_t kStemCombinationPartner[10] = {5, 6, 7, 8, 9, 0, 1, 2, 3, 4};
// Both partners carry the same element, so entry x equals entry x + 5 and either stem of the pair
// can be used for the lookup.
constexpr uint8_t kStemCombinationElement[10] = {3, 2, 0, 1, 4, 3, 2, 0, 1, 4};
// Stems 4 and 5 have no clash partner. Valid stems stop at 9, so kNone can never match one.
constexpr uint8_t kStemClashPartner[10] = {6, 7, 8, 9, kNone, kNone, 0, 1, 2, 3};

// Branch pair table: partner of each branch per relation, kNone for none.
struct BranchRow {
  // A pair is looked up only in the row of its first branch, so each relation must be entered in
  // both partners' rows, with the same harmony_element. Otherwise the answer would depend on the
  // order of the arguments.
  uint8_t harmony, harmony_element, clash, harm, breaking, hidden_a, hidden_b;
};
constexpr BranchRow kBranchRows[12] = {
    {1, 3, 6, 7, 9, 5, 5},      {0, 3, 7, 6, 4, 2, kNone},      {11, 1, 8, 5, 11, 1, 9},
    {10, 4, 9, 4, 6, 8, 8},     {9, 2, 10, 3, 1, kNone, kNone}, {8, 0, 11, 2, 8, 0, 0},
    {7, 3, 0, 1, 3, 11, 11},    {6, 3, 1, 0, 10, kNone, kNone}, {5, 0, 2, 11, 5, 3, 3},
    {4, 2, 3, 10, 0, kNone, 2}, {3, 4, 4, 9, 7, kNone, kNone},  {2, 1, 5, 8, 2, 6, 6},
};

// Sets of branches as 12-bit masks.
constexpr uint32_t bits(std::initializer_list<int> ids) {
  // Sets compare with one ==, whatever the order of the ids: 8, 0, 4 and 0, 4, 8 both give 0x111.
  // A repeated id sets its bit once, so callers that need three different branches must check for
  // that first.
  uint32_t mask = 0;
  for (int id : ids) mask |= 1u << id;
  return mask;
}

// Apart from 0 with 3, these are the pairs found inside the two triple punishments below.
constexpr uint32_t kPairPunishments[7] = {bits({0, 3}),  bits({2, 5}), bits({2, 8}), bits({5, 8}),
                                          bits({1, 10}), bits({1, 7}), bits({7, 10})};
// These four branches punish a second copy of themselves, which a set of two different ids cannot
// express.
constexpr uint8_t kSelfPunishment[4] = {4, 6, 9, 11};

// Three-harmony groups and directional trios share the element table.
constexpr uint32_t kThreeHarmony[4] = {bits({8, 0, 4}), bits({11, 3, 7}), bits({2, 6, 10}),
                                       bits({5, 9, 1})};
constexpr uint32_t kDirectional[4] = {bits({11, 0, 1}), bits({2, 3, 4}), bits({5, 6, 7}),
                                      bits({8, 9, 10})};
// Indexed by group in both tables, so the four groups must stay in the same element order there:
// water, wood, fire, metal.
constexpr uint8_t kGroupElement[4] = {0, 1, 4, 2};
constexpr uint32_t kTriplePunishment[2] = {bits({2, 5, 8}), bits({1, 7, 10})};

bool is_self_punishment(uint8_t branch) {
  for (uint8_t b : kSelfPunishment) {
    if (b == branch) return true;
  }
  return false;
}

// The four groups share no branch and together hold all twelve, so a valid branch has exactly one
// group.
int three_harmony_group(uint8_t branch) {
  for (int g = 0; g < 4; ++g) {
    if (kThreeHarmony[g] >> branch & 1) return g;
  }
  return -1;
}

// True for 0, 3, 6 and 9. Each three-harmony group contains exactly one of them.
bool is_cardinal(uint8_t branch) {
  return branch % 3 == 0;
}

// Flags of a branch pair; both ids must be at most 11.
int32_t branch_pair_flags(uint8_t a, uint8_t b, uint8_t* element) {
  // One pair can carry several flags: 5 with 8 is a six harmony with element 0, a break and a pair
  // punishment at once.
  const BranchRow& row = kBranchRows[a];
  int32_t flags = 0;
  *element = kNone;
  if (row.harmony == b) {
    flags |= kBranchFlagSixHarmony;
    *element = row.harmony_element;
  }
  if (row.clash == b) flags |= kBranchFlagClash;
  if (row.harm == b) flags |= kBranchFlagHarm;
  if (row.breaking == b) flags |= kBranchFlagBreak;
  // Equal ids would collapse to a one-bit set that matches no pair, so they take the
  // self-punishment test instead.
  if (a != b) {
    const uint32_t pair = bits({a, b});
    for (uint32_t punishment : kPairPunishments) {
      if (punishment == pair) flags |= kBranchFlagPairPunishment;
    }
  } else if (is_self_punishment(a)) {
    flags |= kBranchFlagSelfPunishment;
  }
  if (row.hidden_a == b) flags |= kBranchFlagHiddenCombinationA;
  if (row.hidden_b == b) flags |= kBranchFlagHiddenCombinationB;
  return flags;
}

// Order in which the pair kinds are tried for each branch pair.
struct PairKind {
  // The flag tests the result of branch_pair_flags, while kind is the bit number in relation_mask
  // and the value reported. With needs_uncovered set, the kind is dropped for two pillars that
  // already stand together in a trio.
  int32_t flag;
  int32_t kind;
  bool needs_uncovered;
};
constexpr PairKind kPairKinds[7] = {
    {kBranchFlagPairPunishment, kRelationPairPunishment, true},
    {kBranchFlagSixHarmony, kRelationSixHarmony, false},
    {kBranchFlagClash, kRelationBranchClash, false},
    {kBranchFlagHarm, kRelationHarm, false},
    {kBranchFlagBreak, kRelationBreak, false},
    {kBranchFlagHiddenCombinationA, kRelationHiddenCombinationA, false},
    {kBranchFlagHiddenCombinationB, kRelationHiddenCombinationB, false},
};

// Eight pillars give at most 19 stem groups, 56 triples, 28 pairs with up to 8 kinds each and 4
// self punishments, 303 calls to emit in all. New kinds have to be weighed against this room.
constexpr int kMaxRecords = 512;

// One stem or branch of the chart, with the position of its pillar as an index and as a mask bit.
// Equal ids in different pillars stay separate parts.
struct PillarPart {
  uint8_t id;
  uint8_t pillar;
  uint32_t pillar_bit;
};

// A found relation while it can still grow. The ids field is a bit set of the stem or branch ids
// involved; it serves the merging and is left out of the ChartRelation.
struct WorkingRecord {
  int32_t kind;
  uint32_t pillar_mask;
  uint8_t element;
  uint16_t ids;
};

struct Collector {
  uint32_t relation_mask = 0;
  int count = 0;
  bool overflow = false;
  std::array<WorkingRecord, kMaxRecords> records;  // only [0, count) is ever read

  // The shift binds before the &, so this reads bit number kind.
  bool selected(int32_t kind) const { return relation_mask >> kind & 1; }

  // Merges the group into the first record of the same kind and element that
  // shares an id with it, or appends it.
  void emit(int32_t kind, uint32_t pillar_mask, uint8_t element, uint16_t ids) {
    if (overflow) return;
    for (int r = 0; r < count; ++r) {
      WorkingRecord& record = records[r];
      // Branches 0, 1, 0 in pillars 0 to 2 give the six harmony twice, with masks 011 and 110; the
      // shared ids join them into one record with mask 111. The element test keeps groups of
      // different elements apart. The search ends at the first match, so a group that touches two
      // records joins the earlier one.
      if (record.kind == kind && record.element == element && (record.ids & ids) != 0) {
        record.pillar_mask |= pillar_mask;
        record.ids |= ids;
        return;
      }
    }
    if (count == kMaxRecords) {
      // Once set, this stops further collecting, and the engine then fails without reporting a
      // partial list.
      overflow = true;
      return;
    }
    records[count++] = WorkingRecord{kind, pillar_mask, element, ids};
  }
};

int gather_pillar_parts(const uint8_t* pillars, uint32_t pillar_mask, bool stems,
                        PillarPart* parts) {
  int n = 0;
  for (uint8_t p = 0; p < 8; ++p) {
    // Skipped pillars leave no gap in parts, so an index into parts is not a pillar number; the
    // pillar field keeps that.
    if (!(pillar_mask >> p & 1)) continue;
    const uint8_t id = stems ? ganzhi_stem(pillars[p]) : ganzhi_branch(pillars[p]);
    parts[n++] = PillarPart{id, p, 1u << p};
  }
  return n;
}

// A stem pair kind: the group is every stem part with either id, when both occur.
void emit_stem_pair(Collector& c, const PillarPart* parts, int n, int32_t kind, uint8_t x,
                    uint8_t y, uint8_t element) {
  // Every carrier joins the group: stems 0, 5, 0 give one record for all three pillars. Two copies
  // of x without a y give none.
  uint32_t mask = 0;
  bool has_x = false, has_y = false;
  for (int i = 0; i < n; ++i) {
    if (parts[i].id == x) has_x = true;
    if (parts[i].id == y) has_y = true;
    if (parts[i].id == x || parts[i].id == y) mask |= parts[i].pillar_bit;
  }
  if (has_x && has_y) c.emit(kind, mask, element, static_cast<uint16_t>(1u << x | 1u << y));
}

void collect_stem_kinds(Collector& c, const PillarPart* stems, int n) {
  if (n == 0) return;
  if (c.selected(kRelationStemCombination)) {
    for (uint8_t x = 0; x < 5; ++x) {
      emit_stem_pair(c, stems, n, kRelationStemCombination, x, static_cast<uint8_t>(x + 5),
                     kStemCombinationElement[x]);
    }
  }
  if (c.selected(kRelationStemClash)) {
    // Only x from 0 to 3 has a clash partner, six places on. Starting from the lower stem visits
    // each pair once.
    for (uint8_t x = 0; x < 4; ++x)
      emit_stem_pair(c, stems, n, kRelationStemClash, x, x + 6, kNone);
  }
  if (c.selected(kRelationStemsFourApart)) {
    // The partner is x + 4 modulo 10. These pairs chain, so stems 0, 4 and 8 first give 0 with 4,
    // then 4 with 8, and emit joins them through stem 4.
    for (uint8_t x = 0; x < 10; ++x) {
      emit_stem_pair(c, stems, n, kRelationStemsFourApart, x,
                     static_cast<uint8_t>(x < 6 ? x + 4 : x - 6), kNone);
    }
  }
}

Status collect_relations_engine(const uint8_t* pillars, uint32_t pillar_mask,
                                uint32_t relation_mask, ChartRelation* out, uint64_t capacity,
                                uint64_t* count) {
  // Cleared before the checks, so a rejected call reports zero records.
  if (count != nullptr) *count = 0;
  if (relation_mask >= kRelationMaskLimit || pillars == nullptr || pillar_mask == 0 ||
      pillar_mask > 255 || count == nullptr || (out == nullptr && capacity != 0)) {
    return invalid_argument;
  }
  for (int p = 0; p < 8; ++p) {
    // Only selected pillars must be valid; an unselected place may hold kNoPillar.
    if ((pillar_mask >> p & 1) && !ganzhi_is_valid(pillars[p])) return invalid_argument;
  }

  PillarPart stems[8], branches[8];
  const int stem_count = gather_pillar_parts(pillars, pillar_mask, true, stems);
  const int branch_count = gather_pillar_parts(pillars, pillar_mask, false, branches);

  Collector c;
  c.relation_mask = relation_mask;
  collect_stem_kinds(c, stems, stem_count);

  // Trios cover their three pairs whether or not their kind is selected, so
  // that the pairs inside a trio are not reported again as weaker pairs.
  bool covered[8][8] = {};
  // Coverage is kept by pillar position, not by branch id, and written both ways so that the order
  // of a lookup does not matter.
  auto cover = [&covered](const PillarPart& a, const PillarPart& b) {
    covered[a.pillar][b.pillar] = covered[b.pillar][a.pillar] = true;
  };
  for (int i = 0; i < branch_count; ++i) {
    for (int j = i + 1; j < branch_count; ++j) {
      for (int k = j + 1; k < branch_count; ++k) {
        const PillarPart &a = branches[i], &b = branches[j], &d = branches[k];
        // Two equal branches cannot form a trio; without this skip their set would have fewer than
        // three bits.
        if (a.id == b.id || a.id == d.id || b.id == d.id) continue;
        const uint32_t set = bits({a.id, b.id, d.id});
        const uint32_t mask = a.pillar_bit | b.pillar_bit | d.pillar_bit;
        const auto ids = static_cast<uint16_t>(set);
        bool matched = false;
        for (int g = 0; g < 4; ++g) {
          if (set == kDirectional[g]) {
            if (c.selected(kRelationDirectionalTrio)) {
              c.emit(kRelationDirectionalTrio, mask, kGroupElement[g], ids);
            }
            // Set outside the selection test, so branches 8, 0, 4 report no half harmony even when
            // the three-harmony kind is not asked for.
            matched = true;
          }
          if (set == kThreeHarmony[g]) {
            if (c.selected(kRelationThreeHarmony)) {
              c.emit(kRelationThreeHarmony, mask, kGroupElement[g], ids);
            }
            matched = true;
          }
        }
        for (uint32_t punishment : kTriplePunishment) {
          if (set == punishment) {
            if (c.selected(kRelationTriplePunishment)) {
              c.emit(kRelationTriplePunishment, mask, kNone, ids);
            }
            matched = true;
          }
        }
        if (matched) {
          cover(a, b);
          cover(a, d);
          cover(b, d);
        }
      }
    }
  }

  for (int i = 0; i < branch_count; ++i) {
    for (int j = i + 1; j < branch_count; ++j) {
      const PillarPart &a = branches[i], &b = branches[j];
      const bool uncovered = !covered[a.pillar][b.pillar];
      const uint32_t mask = a.pillar_bit | b.pillar_bit;
      const auto ids = static_cast<uint16_t>(bits({a.id, b.id}));
      const int group = three_harmony_group(a.id);
      // Branches 8 and 0 share group 0 and include a cardinal branch; 8 and 4 are the outer pair
      // of the same group. Equal ids are kept out because they would share a group trivially.
      if (uncovered && a.id != b.id && group == three_harmony_group(b.id)) {
        const int32_t kind = is_cardinal(a.id) || is_cardinal(b.id)
                                 ? kRelationHalfHarmonyWithCardinal
                                 : kRelationHalfHarmonyOuterPair;
        if (c.selected(kind)) c.emit(kind, mask, kGroupElement[group], ids);
      }
      uint8_t harmony_element = kNone;
      const int32_t flags = branch_pair_flags(a.id, b.id, &harmony_element);
      for (const PairKind& pk : kPairKinds) {
        // For branches 2, 5, 8 the trio hides the three pair punishments, while the clash of 2
        // with 8 and the harmony of 5 with 8 are still reported.
        if (!(flags & pk.flag) || !c.selected(pk.kind) || (pk.needs_uncovered && !uncovered)) {
          continue;
        }
        // Only the six harmony carries an element; the other kinds pass kNone even when the same
        // pair is also a harmony.
        c.emit(pk.kind, mask, pk.kind == kRelationSixHarmony ? harmony_element : kNone, ids);
      }
    }
  }

  // Handled per branch rather than per pair, so three copies of branch 6 make one record over
  // three pillars. This is why kPairKinds has no entry for it.
  if (c.selected(kRelationSelfPunishment)) {
    for (uint8_t branch : kSelfPunishment) {
      uint32_t mask = 0;
      int carriers = 0;
      for (int i = 0; i < branch_count; ++i) {
        if (branches[i].id == branch) {
          mask |= branches[i].pillar_bit;
          ++carriers;
        }
      }
      if (carriers >= 2) {
        c.emit(kRelationSelfPunishment, mask, kNone, static_cast<uint16_t>(1u << branch));
      }
    }
  }

  if (c.overflow) return out_of_memory;
  const auto n = static_cast<uint64_t>(c.count);
  *count = n;
  // A null out with capacity 0 asks for the size only: the caller reads count, then calls again
  // with enough room.
  if (out == nullptr && capacity == 0) return ok;
  // Nothing is written to out in this case, but count already holds the number of records needed.
  if (n > capacity) return out_of_memory;
  for (int r = 0; r < c.count; ++r) {
    out[r] = ChartRelation{c.records[r].kind, c.records[r].pillar_mask, c.records[r].element};
  }
  return ok;
}

}  // namespace

Status compute_stem_relation(uint8_t stem_a, uint8_t stem_b, int32_t* flags,
                             uint8_t* combined_element_id) {
  if (flags == nullptr || combined_element_id == nullptr || stem_a > 9 || stem_b > 9) {
    return invalid_argument;
  }
  int32_t f = 0;
  uint8_t element = kNone;
  if (kStemCombinationPartner[stem_a] == stem_b) {
    f |= kStemFlagCombination;
    element = kStemCombinationElement[stem_a];
  }
  if (kStemClashPartner[stem_a] == stem_b) f |= kStemFlagClash;
  // Distance 6 is distance 4 taken the other way round, so the test is symmetric: 0 to 4 gives 4,
  // and 4 to 0 gives 6. Stems 0 and 6 also clash, so they get both flags.
  const int apart = (stem_b - stem_a + 10) % 10;
  if (apart == 4 || apart == 6) f |= kStemFlagFourApart;
  *flags = f;
  *combined_element_id = element;
  return ok;
}

// The helper writes the element itself and leaves kNone there unless the pair is a six harmony.
Status compute_branch_relation(uint8_t branch_a, uint8_t branch_b, int32_t* flags,
                               uint8_t* combined_element_id) {
  if (flags == nullptr || combined_element_id == nullptr || branch_a > 11 || branch_b > 11) {
    return invalid_argument;
  }
  *flags = branch_pair_flags(branch_a, branch_b, combined_element_id);
  return ok;
}

Status compute_branch_triple_relation(uint8_t branch_a, uint8_t branch_b, uint8_t branch_c,
                                      int32_t* flags, uint8_t* combined_element_id) {
  if (flags == nullptr || combined_element_id == nullptr || branch_a > 11 || branch_b > 11 ||
      branch_c > 11) {
    return invalid_argument;
  }
  *flags = 0;
  *combined_element_id = kNone;
  // A repeated branch is a valid question with an empty answer: flags 0, no element and status ok.
  if (branch_a == branch_b || branch_a == branch_c || branch_b == branch_c) return ok;
  const uint32_t set = bits({branch_a, branch_b, branch_c});
  for (int g = 0; g < 4; ++g) {
    if (set == kThreeHarmony[g]) {
      *flags = kTrioFlagThreeHarmony;
      *combined_element_id = kGroupElement[g];
    } else if (set == kDirectional[g]) {
      *flags = kTrioFlagDirectional;
      *combined_element_id = kGroupElement[g];
    }
  }
  for (uint32_t punishment : kTriplePunishment) {
    // No triple punishment equals a harmony or directional set, so this never overwrites a flag
    // found above, and the element stays kNone.
    if (set == punishment) *flags = kTrioFlagTriplePunishment;
  }
  return ok;
}

Status bazi_calc_stem_relation(uint8_t stem_a, uint8_t stem_b, int32_t* flags,
                               uint8_t* combined_element_id) {
  return compute_stem_relation(stem_a, stem_b, flags, combined_element_id) == ok ? ok
                                                                                 : invalid_argument;
}

Status bazi_calc_branch_relation(uint8_t branch_a, uint8_t branch_b, int32_t* flags,
                                 uint8_t* combined_element_id) {
  return compute_branch_relation(branch_a, branch_b, flags, combined_element_id) == ok
             ? ok
             : invalid_argument;
}

Status bazi_calc_branch_triple_relation(uint8_t branch_a, uint8_t branch_b, uint8_t branch_c,
                                        int32_t* flags, uint8_t* combined_element_id) {
  return compute_branch_triple_relation(branch_a, branch_b, branch_c, flags, combined_element_id) ==
                 ok
             ? ok
             : invalid_argument;
}

// Checks the pointers, then runs the engine on a private copy of the pillars. Its three expected
// statuses pass through unchanged, so a caller can tell a short buffer (out_of_memory) from bad
// input.
Status bazi_collect_chart_relations(const uint8_t* pillars, uint32_t pillar_mask,
                                    uint32_t relation_mask, ChartRelation* out, uint64_t capacity,
                                    uint64_t* count) {
  if (count == nullptr) return invalid_argument;
  *count = 0;
  if (pillars == nullptr || (out == nullptr && capacity != 0)) return invalid_argument;
  uint8_t copy[8];
  // Reads eight bytes whatever pillar_mask selects, so the caller's array must always have eight
  // places.
  std::memcpy(copy, pillars, sizeof(copy));
  const Status status =
      collect_relations_engine(copy, pillar_mask, relation_mask, out, capacity, count);
  if (status == ok || status == invalid_argument || status == out_of_memory) return status;
  return internal_error;
}

}  // namespace orvane
