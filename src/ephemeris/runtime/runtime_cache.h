// The block cache: loaded blocks of ephemeris products under their BlockKey,
// at most `capacity` of them, evicted by the CLOCK second-chance rule.
//
// The cache does not know what it holds: a value is an object pointer and
// the function that destroys it. An insert sets the slot's referenced flag; a
// sweep clears flags as the hand passes and evicts the first slot it finds
// cleared. A visit (a hit) sets no flag and updates nothing, so hits stay
// cheap and shared.
//
// Visits take the cache's SharedMutex shared and run the visitor under it, so
// the object cannot be evicted while it is used; inserts and clear take it
// exclusive, and destroy functions run under it. Visitors and destroy
// functions must not call back into the same cache. Nothing throws.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ephemeris/runtime/block_key.h"
#include "ephemeris/runtime/shared_mutex.h"

namespace orvane {

using CacheDestroy = void (*)(void* object);
// Returns the visit's result; 0 reads as a miss.
using CacheVisitor = int (*)(void* object, void* context);

struct CacheValue {
  void* object = nullptr;          // never null in the cache
  CacheDestroy destroy = nullptr;  // null: the object is dropped without a call
};

struct CacheSlot {
  BlockKey key;
  void* object = nullptr;
  CacheDestroy destroy = nullptr;
  uint8_t valid = 0;       // the slot is in use
  uint8_t referenced = 0;  // the slot still has its second chance
};

class RuntimeCache {
 public:
  // Reserves room for capacity slots and map entries; a failure to reserve is
  // ignored (storage then grows on demand). Never throws.
  explicit RuntimeCache(uint64_t capacity);
  RuntimeCache(const RuntimeCache&) = delete;
  RuntimeCache& operator=(const RuntimeCache&) = delete;
  ~RuntimeCache();  // clear()

  // Destroys every cached object and empties the cache.
  void clear();
  // Inserts the value under key, or replaces the value of a cached key (the
  // old object is destroyed). False for capacity 0, a null object or lack of
  // memory; the caller then still owns the object.
  bool insert(const BlockKey& key, CacheValue value);
  // visitor(object, context) on the key's object under the shared lock; its
  // result, or 0 when the visitor is null or the key is not cached.
  int visit(const BlockKey& key, CacheVisitor visitor, void* context) const;

  uint64_t capacity() const { return capacity_; }
  uint64_t size() const;  // slots in use

 private:
  using KeyMap = std::unordered_map<BlockKey, uint64_t, BlockKeyHash, BlockKeyEqual>;

  // Fills slot index with key and value, destroying the object it held.
  bool replace_slot(uint64_t index, const BlockKey& key, CacheValue value);

  mutable SharedMutex lock_;
  uint64_t capacity_ = 0;
  std::vector<CacheSlot> slots_;
  KeyMap key_map_;
  uint64_t hand_ = 0;
  uint64_t slots_in_use_ = 0;
};

// A cache on the heap; null when it cannot be allocated.
RuntimeCache* runtime_cache_create(uint64_t capacity);
// Clears and frees a cache from runtime_cache_create; null does nothing.
void runtime_cache_destroy(RuntimeCache* cache);

}  // namespace orvane
