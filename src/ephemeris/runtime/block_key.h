// The key of one loaded block: the product (source, route, identity), the
// window of its grid and the record's own span. The block cache and the load
// gate both use it.
//
// A product may list several records of one route whose spans share a window
// (an SPK kernel with short segments, or the two halves of a kernel meeting
// inside a window); each narrows to a block of its own, so the span is part of
// the key. Without it such records would take each other's cached blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ephemeris/formats/product_record.h"

namespace orvane {

struct BlockKey {
  int32_t source_type = 0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  uint64_t product_key = 0;
  uint64_t instance = 0;
  int32_t source_tag = 0;
  int32_t source_subtag = 0;
  int64_t window_index = 0;  // 0 for a whole product
  double span_start = 0.0;   // the record's jd_tdb_start and jd_tdb_end
  double span_end = 0.0;
};

// The key of the record's window window_index.
BlockKey block_key_of(const ProductRecord& record, int32_t window_index);

// All fields equal, the span's bit for bit.
bool block_keys_equal(const BlockKey& a, const BlockKey& b);

// The runtime word chain over the ten fields before the span in declaration
// order, the 32-bit ones zero-extended, the 64-bit ones whole. The span is
// left out: records that differ only in it are few and share a bucket.
uint64_t hash_block_key(const BlockKey& key);

struct BlockKeyHash {
  size_t operator()(const BlockKey& key) const noexcept {
    return static_cast<size_t>(hash_block_key(key));
  }
};

struct BlockKeyEqual {
  bool operator()(const BlockKey& a, const BlockKey& b) const noexcept {
    return block_keys_equal(a, b);
  }
};

}  // namespace orvane
