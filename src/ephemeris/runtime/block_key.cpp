/*
 * Turns a product record and a window number into the key of one loaded block, and supplies the
 * equality and hash that let a hash map use it. Equality covers the span and the hash does not, so
 * keys with equal hashes still need the full comparison.
 */
#include "ephemeris/runtime/block_key.h"

#include <bit>

#include "ephemeris/runtime/runtime_hash.h"

namespace orvane {

BlockKey block_key_of(const ProductRecord& record, int32_t window_index) {
  BlockKey key;
  key.source_type = record.source_type;
  key.target_id = record.target_id;
  key.center_id = record.center_id;
  key.method_id = record.method_id;
  key.frame_id = record.frame_id;
  key.product_key = record.product_key;
  key.instance = record.instance;
  key.source_tag = record.source_tag;
  key.source_subtag = record.source_subtag;
  key.window_index = window_index;
  key.span_start = record.jd_tdb_start;
  key.span_end = record.jd_tdb_end;
  return key;
}

bool block_keys_equal(const BlockKey& a, const BlockKey& b) {
  // Comparing bits makes a NaN span equal to itself, so such a key can still be found, while 0.0
  // and -0.0 count as different.
  return a.source_type == b.source_type && a.target_id == b.target_id &&
         a.center_id == b.center_id && a.method_id == b.method_id && a.frame_id == b.frame_id &&
         a.product_key == b.product_key && a.instance == b.instance &&
         a.source_tag == b.source_tag && a.source_subtag == b.source_subtag &&
         a.window_index == b.window_index &&
         std::bit_cast<uint64_t>(a.span_start) == std::bit_cast<uint64_t>(b.span_start) &&
         std::bit_cast<uint64_t>(a.span_end) == std::bit_cast<uint64_t>(b.span_end);
}

uint64_t hash_block_key(const BlockKey& key) {
  uint64_t h = kRuntimeHashSeed;
  h = runtime_hash_word32(h, key.source_type);
  h = runtime_hash_word32(h, key.target_id);
  h = runtime_hash_word32(h, key.center_id);
  h = runtime_hash_word32(h, key.method_id);
  h = runtime_hash_word32(h, key.frame_id);
  h = runtime_hash_word(h, key.product_key);
  h = runtime_hash_word(h, key.instance);
  h = runtime_hash_word32(h, key.source_tag);
  h = runtime_hash_word32(h, key.source_subtag);
  // The index was widened from int32_t with its sign, so -1 enters as 0xFFFFFFFFFFFFFFFF. A field
  // added to equality may stay out of this chain, but one hashed here must also be compared, or
  // equal keys could hash apart.
  return runtime_hash_word(h, static_cast<uint64_t>(key.window_index));
}

}  // namespace orvane
