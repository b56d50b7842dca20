// Symbolic stars (shen sha) of a target pillar against a natal chart: 66
// numbered rules, each a fixed test of the target against the year, month,
// day and hour pillars, returned as two 64-bit words (word 0 rules 0..63,
// word 1 rules 64 and 65 in bits 0 and 1).
//
// target_kind 0..12 says what the target is to the caller: 2 (a day pillar)
// and 3 (an hour pillar) enable extra rules, every other value only the
// general ones. A gender (1 male, 0 female) enables the gender rules; without
// one the hour pillar is not read at all.
#pragma once

#include <cstdint>

#include "status.h"

namespace orvane {

struct ShenShaSet {
  uint64_t words[2] = {0, 0};
};

inline constexpr uint64_t kShenShaWordCount = 2;

// pillars points to eight bytes (a chart's pillars then its extra pillars);
// only year, month, day and hour are read. Sizing: with no array and capacity
// 0 the count (2) is reported and ok returned; capacity 1 reports the count
// and returns out_of_memory.
Status bazi_collect_target_shen_sha(const uint8_t* pillars, uint8_t target, int32_t target_kind,
                                    uint64_t* out, uint64_t capacity, uint64_t* count);
Status bazi_collect_target_shen_sha_with_gender(const uint8_t* pillars, uint8_t target,
                                                int32_t target_kind, uint32_t gender, uint64_t* out,
                                                uint64_t capacity, uint64_t* count);

// The engine behind both: gender -1 for none, 0 or 1; other genders fail.
Status evaluate_shen_sha(const uint8_t* pillars, uint8_t target, int32_t target_kind,
                         int32_t gender, uint64_t* out, uint64_t capacity, uint64_t* count);

}  // namespace orvane
