#include "ephemeris/runtime/runtime_cache.h"

#include <mutex>
#include <new>
#include <shared_mutex>

#include "ephemeris/runtime/runtime_hash.h"

namespace orvane {
namespace {

void fill_slot(CacheSlot* slot, const BlockKey& key, CacheValue value) {
  slot->key = key;
  slot->object = value.object;
  slot->destroy = value.destroy;
  slot->valid = 1;
  slot->referenced = 1;
}

}  // namespace

RuntimeCache::RuntimeCache(uint64_t capacity) : capacity_(capacity) {
  key_map_.max_load_factor(kRuntimeMaxLoadFactor);
  // Room for the whole capacity up front, so that a full cache reuses its
  // slots in place. A capacity too large to reserve is not an error.
  try {
    slots_.reserve(static_cast<size_t>(capacity));
  } catch (...) {
  }
  try {
    key_map_.reserve(static_cast<size_t>(capacity));
  } catch (...) {
  }
}

RuntimeCache::~RuntimeCache() {
  clear();
}

void RuntimeCache::clear() {
  std::unique_lock<SharedMutex> guard(lock_);
  for (CacheSlot& slot : slots_) {
    if (slot.object != nullptr && slot.destroy != nullptr) slot.destroy(slot.object);
    slot = CacheSlot{};
  }
  slots_.clear();
  key_map_.clear();
  hand_ = 0;
  slots_in_use_ = 0;
}

uint64_t RuntimeCache::size() const {
  std::shared_lock<SharedMutex> guard(lock_);
  return slots_in_use_;
}

bool RuntimeCache::insert(const BlockKey& key, CacheValue value) {
  std::unique_lock<SharedMutex> guard(lock_);
  if (capacity_ == 0 || value.object == nullptr) return false;

  const auto cached = key_map_.find(key);
  if (cached != key_map_.end()) return replace_slot(cached->second, key, value);

  // Slots stay in use until clear, so a free slot inside the list is rare;
  // the count spares the scan when there is none.
  if (slots_in_use_ < slots_.size()) {
    for (uint64_t j = 0; j < slots_.size(); ++j) {
      if (slots_[j].valid) continue;
      try {
        key_map_.emplace(key, j);
      } catch (const std::bad_alloc&) {
        return false;
      }
      fill_slot(&slots_[j], key, value);
      ++slots_in_use_;
      return true;
    }
  }

  if (slots_.size() < capacity_) {
    const uint64_t index = slots_.size();
    try {
      slots_.emplace_back();
    } catch (const std::bad_alloc&) {
      return false;
    }
    try {
      key_map_.emplace(key, index);
    } catch (const std::bad_alloc&) {
      slots_.pop_back();
      return false;
    }
    fill_slot(&slots_[index], key, value);
    ++slots_in_use_;
    return true;
  }

  // CLOCK sweep: each step clears one flag, so a victim turns up within
  // slot count + 1 steps; the bound only guards the loop.
  const uint64_t count = slots_.size();
  const uint64_t max_steps = 2 * count + 1;
  for (uint64_t step = 0; step < max_steps; ++step) {
    if (hand_ >= count) hand_ = 0;
    const uint64_t b = hand_;
    hand_ = b + 1 == count ? 0 : b + 1;
    if (!slots_[b].valid || !slots_[b].referenced) return replace_slot(b, key, value);
    slots_[b].referenced = 0;
  }
  return false;
}

bool RuntimeCache::replace_slot(uint64_t index, const BlockKey& key, CacheValue value) {
  if (index >= slots_.size()) return false;
  CacheSlot& slot = slots_[index];
  const bool drops_old_key = slot.valid && !block_keys_equal(slot.key, key);
  // The new mapping goes in before the old one is removed: if it cannot be
  // made, nothing has changed.
  try {
    key_map_.insert_or_assign(key, index);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (drops_old_key) key_map_.erase(slot.key);
  if (slot.object != nullptr && slot.destroy != nullptr) slot.destroy(slot.object);
  if (!slot.valid) ++slots_in_use_;
  fill_slot(&slot, key, value);
  return true;
}

int RuntimeCache::visit(const BlockKey& key, CacheVisitor visitor, void* context) const {
  if (visitor == nullptr) return 0;
  std::shared_lock<SharedMutex> guard(lock_);
  const auto cached = key_map_.find(key);
  if (cached == key_map_.end() || cached->second >= slots_.size()) return 0;
  const CacheSlot& slot = slots_[cached->second];
  if (!slot.valid || slot.object == nullptr) return 0;
  return visitor(slot.object, context);
}

RuntimeCache* runtime_cache_create(uint64_t capacity) {
  return new (std::nothrow) RuntimeCache(capacity);
}

void runtime_cache_destroy(RuntimeCache* cache) {
  delete cache;
}

}  // namespace orvane
