// Relations between stems and between branches: one pair of stems, one pair
// or trio of branches, and every relation among up to eight pillars of a
// chart (its four pillars and four derived pillars).
//
// Relation kinds 0..15 (bit k of a relation mask selects kind k):
//   0 stem combination      1 stem clash            2 stems four apart
//   3 six-harmony           4 branch clash          5 harm
//   6 break                 7 triple punishment     8 pair punishment
//   9 self punishment      10 three-harmony        11 directional trio
//  12 half three-harmony with its cardinal branch  13 outer pair of a three-harmony
//  14 hidden combination A 15 hidden combination B
#pragma once

#include <cstdint>

#include "status.h"

namespace orvane {

// One group of pillars that share a relation.
struct ChartRelation {
  int32_t kind = 0;
  uint32_t pillar_mask = 0;            // bit i: pillar i (0..3 pillars, 4..7 extra)
  uint8_t combined_element_id = 0xff;  // 0xff when the kind combines into nothing
};

// Stem pair flags: bit 0 combination, bit 1 clash, bit 2 four apart.
Status compute_stem_relation(uint8_t stem_a, uint8_t stem_b, int32_t* flags,
                             uint8_t* combined_element_id);
// Branch pair flags: bit 0 six-harmony, 1 clash, 2 harm, 3 break, 4 pair
// punishment, 5 self punishment, 6 hidden combination A, 7 hidden combination B.
Status compute_branch_relation(uint8_t branch_a, uint8_t branch_b, int32_t* flags,
                               uint8_t* combined_element_id);
// Branch trio flags (0 when two are equal): bit 0 three-harmony, bit 1
// directional trio, bit 2 triple punishment. The order of the three is free.
Status compute_branch_triple_relation(uint8_t branch_a, uint8_t branch_b, uint8_t branch_c,
                                      int32_t* flags, uint8_t* combined_element_id);

Status bazi_calc_stem_relation(uint8_t stem_a, uint8_t stem_b, int32_t* flags,
                               uint8_t* combined_element_id);
Status bazi_calc_branch_relation(uint8_t branch_a, uint8_t branch_b, int32_t* flags,
                                 uint8_t* combined_element_id);
Status bazi_calc_branch_triple_relation(uint8_t branch_a, uint8_t branch_b, uint8_t branch_c,
                                        int32_t* flags, uint8_t* combined_element_id);

// Every relation among the pillars selected by pillar_mask (1..255) whose kind
// is selected by relation_mask (below 0x10000). pillars points to eight bytes:
// a chart's pillars then its extra pillars. Sizing: with no array and capacity
// 0 the count is reported and ok returned; with a capacity below the count the
// count is written and out_of_memory returned.
Status bazi_collect_chart_relations(const uint8_t* pillars, uint32_t pillar_mask,
                                    uint32_t relation_mask, ChartRelation* out, uint64_t capacity,
                                    uint64_t* count);

}  // namespace orvane
