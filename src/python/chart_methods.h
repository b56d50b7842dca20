// The bodies of the NativeBaziContext methods that need no calendar, civil
// date or ephemeris: pillar arithmetic, the pair and trio relations, the
// chart, and the chart-wide relation and shen sha collections. The module
// registers them under their own names (ketrel_module.cpp).
//
// Each first checks self (TypeError for another object or one whose __init__
// never ran); an engine status other than ok raises RuntimeError
// "Bazi.<method name>: <status message>".
#pragma once

#include <cstdint>
#include <vector>

#include "python/binding_common.h"
#include "python/context_self.h"

namespace orvane {

// The two void branches of a pillar, in the engine's order.
py::list get_kong_wang(ContextSelf self, uint8_t ganzhi);
int get_ten_god(ContextSelf self, uint8_t day_stem, uint8_t other_stem);
// The branch's one to three hidden stems, without the empty slots.
py::list get_hidden_stems(ContextSelf self, uint8_t branch);

// Relation dicts {"flags", "combined_element_id"}: 0 and 255 (no element)
// unless the engine finds a relation.
py::dict calc_stem_relation(ContextSelf self, uint8_t stem_a, uint8_t stem_b);
py::dict calc_branch_relation(ContextSelf self, uint8_t branch_a, uint8_t branch_b);
py::dict calc_branch_triple_relation(ContextSelf self, uint8_t branch_a, uint8_t branch_b,
                                     uint8_t branch_c);

// The life stage under the given earth-palace mode, not the context's own.
int get_life_stage(ContextSelf self, uint8_t stem, uint8_t branch, int32_t mode);
// The year, month and hour pillars.
int calc_liunian(ContextSelf self, int32_t year);
int calc_liuyue(ContextSelf self, uint8_t year_ganzhi, uint8_t month_branch);
int calc_liushi(ContextSelf self, uint8_t day_ganzhi, uint8_t hour_branch);

// The chart dict of four pillars (year, month, day, hour) under the
// context's options; ValueError "pillars has an invalid length" unless there
// are four.
py::dict calc_chart(ContextSelf self, const std::vector<uint8_t>& pillars);

// Every relation among the chart's pillars selected by the two masks, one
// dict {"kind", "pillar_mask", "combined_element_id"} each, in the engine's
// order.
py::list collect_chart_relations(ContextSelf self, const py::dict& chart_dict, uint32_t pillar_mask,
                                 uint32_t relation_mask);
// The star-set words of one target; gender None selects the engine's
// gender-free rules, else an int32 (the cast RuntimeError for anything else).
py::list collect_target_shen_sha(ContextSelf self, const py::dict& chart_dict, uint8_t target,
                                 int32_t target_kind, const py::object& gender);

}  // namespace orvane
