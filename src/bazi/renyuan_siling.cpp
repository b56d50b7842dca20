/*
 * Looks up which stem rules each stretch of a month, from constant tables indexed by table model
 * and month branch. Segments are stored as lengths, so start and end days come from summing the
 * lengths from day 0. One function reads a single table entry, another walks the lengths to find
 * the segment holding a day count, and a third lists a whole month through the single-entry
 * reader. Nothing here is mutable, so calls may come in any order.
 */
#include "bazi/renyuan_siling.h"

#include <cmath>
#include <limits>

#include "bazi/pillar.h"
#include "constants/physical_constants.h"

namespace orvane {
namespace {

// [table model][month branch zi .. hai]. Stem ids jia 0 .. gui 9; lengths in
// days; 0xff and 0 in an empty third slot.
constexpr uint8_t kSegmentCount[2][12] = {
    {2, 3, 3, 2, 3, 3, 2, 3, 3, 2, 3, 3},
    {2, 3, 3, 2, 3, 3, 3, 3, 3, 2, 3, 3},
};
constexpr uint8_t kSegmentStem[2][12][3] = {
    {{8, 9, 0xff},
     {9, 6, 5},
     {4, 2, 0},
     {0, 1, 0xff},
     {1, 8, 4},
     {4, 6, 2},
     {2, 3, 0xff},
     {3, 0, 5},
     {4, 8, 6},
     {6, 7, 0xff},
     {7, 2, 4},
     {4, 0, 8}},
    {{8, 9, 0xff},
     {9, 7, 5},
     {4, 2, 0},
     {0, 1, 0xff},
     {1, 9, 4},
     {4, 6, 2},
     {2, 5, 3},
     {3, 1, 5},
     {4, 8, 6},
     {6, 7, 0xff},
     {7, 3, 4},
     {4, 0, 8}},
};
// The first kSegmentCount entries of a row must add up to 30, or the last segment's reported end
// moves.
constexpr uint8_t kSegmentDays[2][12][3] = {
    {{7, 23, 0},
     {7, 5, 18},
     {5, 5, 20},
     {7, 23, 0},
     {7, 5, 18},
     {7, 5, 18},
     {7, 23, 0},
     {7, 5, 18},
     {5, 5, 20},
     {7, 23, 0},
     {7, 5, 18},
     {5, 5, 20}},
    {{10, 20, 0},
     {9, 3, 18},
     {7, 7, 16},
     {10, 20, 0},
     {9, 3, 18},
     {5, 9, 16},
     {10, 9, 11},
     {9, 3, 18},
     {10, 3, 17},
     {10, 20, 0},
     {9, 3, 18},
     {7, 5, 18}},
};

constexpr uint8_t kBranchYin = 2;
constexpr uint8_t kBranchShen = 8;

uint8_t origin_kind_of(int32_t table_model, uint8_t branch, uint8_t index) {
  if (table_model != 0 || index != 0) return 0;
  if (branch == kBranchYin) return 1;
  if (branch == kBranchShen) return 2;
  return 0;
}

// The unsigned cast turns a negative model into a huge value, so one comparison rejects both ends.
// Callers test this before indexing any table.
bool table_is_valid(int32_t table_model, uint8_t branch) {
  return static_cast<uint32_t>(table_model) <= 1 && branch <= 11;
}

}  // namespace

void renyuan_siling_segment_init(RenyuanSilingSegment* s) {
  if (s == nullptr) return;
  *s = RenyuanSilingSegment{0xff, 0, 0xff, kNaN, kNaN};
}

// Zero is a real table model and time model, so an unfilled result is recognised by its 0xff ids
// and NaN days.
void renyuan_siling_result_init(RenyuanSilingResult* r) {
  if (r == nullptr) return;
  *r = RenyuanSilingResult{
      0, 0, 0xff, 0xff, 0, 0xff, 0xff, kNaN, kNaN, kNaN, SplitJulianDate{0, kNaN}};
}

Status renyuan_siling_segment_at(int32_t table_model, uint8_t month_branch, uint8_t index,
                                 uint8_t* count, uint8_t* stem, uint8_t* origin_kind,
                                 double* length_days) {
  // The table check must stay ahead of the index check, which reads kSegmentCount with both ids.
  // On failure no output is written.
  if (!table_is_valid(table_model, month_branch) || count == nullptr || stem == nullptr ||
      origin_kind == nullptr || length_days == nullptr ||
      index >= kSegmentCount[table_model][month_branch]) {
    return invalid_argument;
  }
  *count = kSegmentCount[table_model][month_branch];
  *stem = kSegmentStem[table_model][month_branch][index];
  *origin_kind = origin_kind_of(table_model, month_branch, index);
  *length_days = kSegmentDays[table_model][month_branch][index];
  return ok;
}

Status renyuan_siling_segment_for_day(int32_t table_model, uint8_t month_branch,
                                      uint8_t* segment_index, uint8_t* stem, uint8_t* origin_kind,
                                      double* start_day, double days, double* end_day) {
  // NaN has to be refused here: it compares false with every end, so the walk below would run on
  // to the last segment.
  if (!table_is_valid(table_model, month_branch) || segment_index == nullptr || stem == nullptr ||
      origin_kind == nullptr || start_day == nullptr || end_day == nullptr ||
      !std::isfinite(days) || days < 0.0) {
    return invalid_argument;
  }
  const uint8_t count = kSegmentCount[table_model][month_branch];
  if (count == 0) return invalid_argument;
  const uint8_t* lengths = kSegmentDays[table_model][month_branch];
  // Ends are exclusive. With lengths 7, 5, 18, day 7.0 is not below 7, so it falls in segment 1 (7
  // to 12), while day 31 stops at segment 2 (12 to 30).
  uint8_t k = 0;
  double start = 0.0, end = lengths[0];
  // The last segment takes every later count; its end stays the table's.
  while (k + 1 < count && !(days < end)) {
    ++k;
    start = end;
    end = start + lengths[k];
  }
  *segment_index = k;
  *stem = kSegmentStem[table_model][month_branch][k];
  *origin_kind = origin_kind_of(table_model, month_branch, k);
  *start_day = start;
  *end_day = end;
  return ok;
}

Status bazi_get_renyuan_siling_segments(uint8_t month_branch, int32_t table_model,
                                        RenyuanSilingSegment* out, uint64_t capacity,
                                        uint64_t* out_count) {
  if (out_count == nullptr) return invalid_argument;
  *out_count = 0;
  if (!table_is_valid(table_model, month_branch) || (capacity != 0 && out == nullptr)) {
    return invalid_argument;
  }
  uint8_t count = 0, stem = 0, origin = 0;
  double length = 0.0;
  // Reading entry 0 first gives the count before anything is stored in the array.
  if (renyuan_siling_segment_at(table_model, month_branch, 0, &count, &stem, &origin, &length) !=
      ok) {
    return invalid_argument;
  }
  *out_count = count;
  if (out == nullptr) return ok;
  // The count is already written, so the caller can retry with a large enough array.
  if (capacity < count) return out_of_memory;
  double start = 0.0;
  for (uint8_t k = 0; k < count; ++k) {
    if (renyuan_siling_segment_at(table_model, month_branch, k, &count, &stem, &origin, &length) !=
        ok) {
      return invalid_argument;
    }
    // Each segment starts where the one before ended: lengths 10, 9, 11 give 0 to 10, 10 to 19 and
    // 19 to 30.
    out[k] = RenyuanSilingSegment{stem, origin, k, start, start + length};
    start += length;
  }
  return ok;
}

}  // namespace orvane
