// Relations between stems and between branches: one pair of stems, one pair
// or trio of branches, and every relation among up to eight pillars of a
// chart (its four pillars and four derived pillars).
#pragma once

#include <cstdint>

#include "status.h"

namespace orvane {

// Relation kinds of ChartRelation::kind; bit k of a relation mask selects
// kind k.
enum RelationKind : int32_t {
  kRelationStemCombination = 0,
  kRelationStemClash = 1,
  kRelationStemsFourApart = 2,
  kRelationSixHarmony = 3,
  kRelationBranchClash = 4,
  kRelationHarm = 5,
  kRelationBreak = 6,
  kRelationTriplePunishment = 7,
  kRelationPairPunishment = 8,
  kRelationSelfPunishment = 9,
  kRelationThreeHarmony = 10,
  kRelationDirectionalTrio = 11,
  kRelationHalfHarmonyWithCardinal = 12,  // two members of a three-harmony, one cardinal
  kRelationHalfHarmonyOuterPair = 13,     // the two non-cardinal members
  kRelationHiddenCombinationA = 14,
  kRelationHiddenCombinationB = 15,
};
// Relation masks select kinds 0..15 only.
inline constexpr uint32_t kRelationMaskLimit = 1u << 16;

// Flags of compute_stem_relation.
enum : int32_t {
  kStemFlagCombination = 0x01,
  kStemFlagClash = 0x02,
  kStemFlagFourApart = 0x04,
};

// Flags of compute_branch_relation.
enum : int32_t {
  kBranchFlagSixHarmony = 0x01,
  kBranchFlagClash = 0x02,
  kBranchFlagHarm = 0x04,
  kBranchFlagBreak = 0x08,
  kBranchFlagPairPunishment = 0x10,
  kBranchFlagSelfPunishment = 0x20,
  kBranchFlagHiddenCombinationA = 0x40,
  kBranchFlagHiddenCombinationB = 0x80,
};

// Flags of compute_branch_triple_relation (at most one is set).
enum : int32_t {
  kTrioFlagThreeHarmony = 0x01,
  kTrioFlagDirectional = 0x02,
  kTrioFlagTriplePunishment = 0x04,
};

// One group of pillars that share a relation.
struct ChartRelation {
  int32_t kind = 0;                    // a RelationKind
  uint32_t pillar_mask = 0;            // bit i: pillar i (0..3 pillars, 4..7 extra)
  uint8_t combined_element_id = 0xff;  // 0xff when the kind combines into nothing
};

// Stem pair flags (kStemFlag*).
Status compute_stem_relation(uint8_t stem_a, uint8_t stem_b, int32_t* flags,
                             uint8_t* combined_element_id);
// Branch pair flags (kBranchFlag*).
Status compute_branch_relation(uint8_t branch_a, uint8_t branch_b, int32_t* flags,
                               uint8_t* combined_element_id);
// Branch trio flags (kTrioFlag*; 0 when two are equal). The order of the
// three is free.
Status compute_branch_triple_relation(uint8_t branch_a, uint8_t branch_b, uint8_t branch_c,
                                      int32_t* flags, uint8_t* combined_element_id);

Status bazi_calc_stem_relation(uint8_t stem_a, uint8_t stem_b, int32_t* flags,
                               uint8_t* combined_element_id);
Status bazi_calc_branch_relation(uint8_t branch_a, uint8_t branch_b, int32_t* flags,
                                 uint8_t* combined_element_id);
Status bazi_calc_branch_triple_relation(uint8_t branch_a, uint8_t branch_b, uint8_t branch_c,
                                        int32_t* flags, uint8_t* combined_element_id);

// Every relation among the pillars selected by pillar_mask (1..255) whose kind
// is selected by relation_mask (below kRelationMaskLimit). pillars points to eight bytes:
// a chart's pillars then its extra pillars. Sizing: with no array and capacity
// 0 the count is reported and ok returned; with a capacity below the count the
// count is written and out_of_memory returned.
Status bazi_collect_chart_relations(const uint8_t* pillars, uint32_t pillar_mask,
                                    uint32_t relation_mask, ChartRelation* out, uint64_t capacity,
                                    uint64_t* count);

}  // namespace orvane
