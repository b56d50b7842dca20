/*
 * Adapts Python calls to engine functions that take plain integers, write through output pointers
 * and return a status. Each status goes through check_status before a Python object is built from
 * the outputs, so a failed call raises instead of returning a partial value. Two templates carry
 * the calls that share an output shape. The chart-wide collections flatten a chart dict into eight
 * bytes, then call the engine twice: once for the count, once to fill a buffer of that size.
 */
#include "python/chart_methods.h"

#include <cstring>
#include <vector>

#include "bazi/chart.h"
#include "bazi/pillar.h"
#include "bazi/relations.h"
#include "bazi/shen_sha.h"
#include "python/chart_dict.h"
#include "python/direct_convert.h"
#include "python/status_mapping.h"

namespace orvane {
namespace {

// A method whose engine call writes one id or pillar byte after its inputs.
// The byte starts as 0xff, the engine's "none" for every id and pillar, and
// is returned only once the engine has written it.
template <typename Engine, typename... Args>
int byte_method(ContextSelf self, const char* context, Engine engine, Args... args) {
  // Called for its check alone: it throws when self holds no constructed context, and the returned
  // reference is not needed.
  native(self);
  uint8_t out = kNoPillar;
  // Arguments are forwarded in order with &out appended, so the engine function must take its
  // output pointer last.
  check_status(engine(args..., &out), context);
  return out;
}

// A pair or trio relation: flags 0 and no element unless the engine finds one.
template <typename Engine, typename... Args>
py::dict relation_method(ContextSelf self, const char* context, Engine engine, Args... args) {
  native(self);
  int32_t flags = 0;
  // Without a relation the dict shows this byte as the plain integer 255, not as None.
  uint8_t element = kNoElement;
  check_status(engine(args..., &flags, &element), context);
  py::dict dict;
  dict["flags"] = flags;
  dict["combined_element_id"] = element;
  return dict;
}

// The eight pillars of a chart (pillars then extra) as the relation and shen
// sha functions take them.
struct EightPillars {
  uint8_t bytes[8];
};

// Indexes 0 to 3 come from pillars and 4 to 7 from extra; swapping the copies would change which
// pillar each index names to the engine.
EightPillars eight_pillars(const BaziChart& chart) {
  EightPillars eight{};
  std::memcpy(eight.bytes, chart.pillars, 4);
  std::memcpy(eight.bytes + 4, chart.extra, 4);
  return eight;
}

}  // namespace

py::list get_kong_wang(ContextSelf self, uint8_t ganzhi) {
  native(self);
  uint8_t branches[2] = {kNoPillar, kNoPillar};
  check_status(bazi_get_kong_wang(ganzhi, branches), "Bazi.get_kong_wang");
  py::list result;
  result.append(py::int_(branches[0]));
  result.append(py::int_(branches[1]));
  return result;
}

int get_ten_god(ContextSelf self, uint8_t day_stem, uint8_t other_stem) {
  return byte_method(self, "Bazi.get_ten_god", bazi_get_ten_god, day_stem, other_stem);
}

py::list get_hidden_stems(ContextSelf self, uint8_t branch) {
  native(self);
  uint8_t stems[3] = {kNoStem, kNoStem, kNoStem};
  uint8_t count = 0;
  check_status(bazi_get_hidden_stems(branch, stems, &count), "Bazi.get_hidden_stems");
  py::list result;
  // The second bound keeps the read inside stems whatever count says; a count of 2 gives a
  // two-element list and leaves out the last slot.
  for (uint8_t k = 0; k < count && k < 3; ++k) result.append(py::int_(stems[k]));
  return result;
}

py::dict calc_stem_relation(ContextSelf self, uint8_t stem_a, uint8_t stem_b) {
  return relation_method(self, "Bazi.calc_stem_relation", bazi_calc_stem_relation, stem_a, stem_b);
}

py::dict calc_branch_relation(ContextSelf self, uint8_t branch_a, uint8_t branch_b) {
  return relation_method(self, "Bazi.calc_branch_relation", bazi_calc_branch_relation, branch_a,
                         branch_b);
}

py::dict calc_branch_triple_relation(ContextSelf self, uint8_t branch_a, uint8_t branch_b,
                                     uint8_t branch_c) {
  return relation_method(self, "Bazi.calc_branch_triple_relation", bazi_calc_branch_triple_relation,
                         branch_a, branch_b, branch_c);
}

int get_life_stage(ContextSelf self, uint8_t stem, uint8_t branch, int32_t mode) {
  return byte_method(self, "Bazi.get_life_stage", bazi_get_life_stage, stem, branch, mode);
}

int calc_liunian(ContextSelf self, int32_t year) {
  return byte_method(self, "Bazi.calc_liunian", bazi_calc_liunian, year);
}

int calc_liuyue(ContextSelf self, uint8_t year_ganzhi, uint8_t month_branch) {
  return byte_method(self, "Bazi.calc_liuyue", bazi_calc_liuyue, year_ganzhi, month_branch);
}

int calc_liushi(ContextSelf self, uint8_t day_ganzhi, uint8_t hour_branch) {
  return byte_method(self, "Bazi.calc_liushi", bazi_calc_liushi, day_ganzhi, hour_branch);
}

py::dict calc_chart(ContextSelf self, const std::vector<uint8_t>& pillars) {
  const BaziNativeContext& context = native(self);
  // Must precede the indexing below, which has no bounds check. Pillars 1, 2, 3 and 4 pack to
  // 0x04030201; widening to uint32_t before the shift keeps a last byte of 128 or more out of the
  // sign bit of int.
  require_length(pillars.size(), 4, "pillars");
  // The packed word holds the year pillar in its lowest byte, then month,
  // day and hour.
  const uint32_t packed =
      static_cast<uint32_t>(pillars[0]) | static_cast<uint32_t>(pillars[1]) << 8 |
      static_cast<uint32_t>(pillars[2]) << 16 | static_cast<uint32_t>(pillars[3]) << 24;
  BaziChart chart;
  bazi_chart_init(&chart);
  check_status(bazi_calc_chart(&context.bazi_context, &packed, &chart), "Bazi.calc_chart");
  return chart_to_dict(chart);
}

py::list collect_chart_relations(ContextSelf self, const py::dict& chart_dict, uint32_t pillar_mask,
                                 uint32_t relation_mask) {
  native(self);
  // Only pillars and extra reach the engine, yet read_chart demands all eight keys with their full
  // lengths, so a partial dict raises here.
  const EightPillars eight = eight_pillars(read_chart(chart_dict));
  uint64_t count = 0;
  check_status(
      bazi_collect_chart_relations(eight.bytes, pillar_mask, relation_mask, nullptr, 0, &count),
      "Bazi.collect_chart_relations count");
  std::vector<ChartRelation> records(count);
  // The capacity is passed by value, so the engine can overwrite count without changing the limit
  // it was given. A zero count passes null again, since data() of an empty vector is unspecified.
  check_status(bazi_collect_chart_relations(eight.bytes, pillar_mask, relation_mask,
                                            count == 0 ? nullptr : records.data(), count, &count),
               "Bazi.collect_chart_relations");
  // Keeps just the records the second call reported, dropping any unfilled tail.
  records.resize(count);
  py::list result;
  for (const ChartRelation& record : records) {
    py::dict dict;
    dict["kind"] = record.kind;
    dict["pillar_mask"] = record.pillar_mask;
    dict["combined_element_id"] = record.combined_element_id;
    result.append(dict);
  }
  return result;
}

py::list collect_target_shen_sha(ContextSelf self, const py::dict& chart_dict, uint8_t target,
                                 int32_t target_kind, const py::object& gender) {
  native(self);
  const EightPillars eight = eight_pillars(read_chart(chart_dict));
  // The engine sees the gender as unsigned, so a negative one is refused there.
  auto call = [&](uint64_t* out, uint64_t capacity, uint64_t* count) {
    if (gender.is_none()) {
      return bazi_collect_target_shen_sha(eight.bytes, target, target_kind, out, capacity, count);
    }
    // Runs inside the lambda, so gender is converted once per engine call, after the chart has
    // been read. A gender of -1 becomes 4294967295.
    const auto g = static_cast<uint32_t>(int32_from(gender));
    return bazi_collect_target_shen_sha_with_gender(eight.bytes, target, target_kind, g, out,
                                                    capacity, count);
  };
  uint64_t count = 0;
  check_status(call(nullptr, 0, &count), "Bazi.collect_target_shen_sha count");
  std::vector<uint64_t> words(count);
  check_status(call(count == 0 ? nullptr : words.data(), count, &count),
               "Bazi.collect_target_shen_sha");
  words.resize(count);
  py::list result;
  for (uint64_t word : words) result.append(py::int_(word));
  return result;
}

}  // namespace orvane
