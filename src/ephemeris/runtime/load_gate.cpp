/*
 * Keeps one map entry per block being loaded, guarded by one mutex, with one condition variable
 * shared by all keys. The first caller for a key inserts the entry and loads; later callers count
 * themselves in and sleep until the owner marks it done. Claim ties the owner's duty to complete
 * to a scope, so waiters are not left asleep by an early return.
 */
#include "ephemeris/runtime/load_gate.h"

#include <new>

#include "ephemeris/runtime/runtime_hash.h"

namespace orvane {

LoadGate::LoadGate() {
  entries_.max_load_factor(kRuntimeMaxLoadFactor);
}

bool LoadGate::claim_or_wait(const BlockKey& key, bool* loaded) {
  if (loaded != nullptr) *loaded = false;
  std::unique_lock<std::mutex> guard(mutex_);
  auto entry = entries_.find(key);
  if (entry == entries_.end()) {
    try {
      entries_.emplace(key, Entry{});
    } catch (const std::bad_alloc&) {
      // Load without a gate entry; complete() will find none.
    }
    return false;
  }
  ++entry->second.waiters;
  for (;;) {
    if (entry->second.done) {
      // The entry outlives its owner's completion until its last waiter has
      // seen it.
      Entry& e = entry->second;
      if (loaded != nullptr) *loaded = e.loaded;
      if (e.waiters > 0) --e.waiters;
      if (e.waiters == 0) entries_.erase(entry);
      break;
    }
    done_cv_.wait(guard);
    // The wait gives up the mutex, so inserts for other keys may have rehashed the map and
    // invalidated the iterator. The wake may also concern another key, hence the new check of
    // done.
    entry = entries_.find(key);
    if (entry == entries_.end()) {
      // Not reached while this waiter is counted; should it be, the cache
      // is the one to ask.
      if (loaded != nullptr) *loaded = true;
      break;
    }
  }
  return true;
}

void LoadGate::complete(const BlockKey& key, bool loaded) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto entry = entries_.find(key);
    if (entry == entries_.end()) return;
    entry->second.done = true;
    entry->second.loaded = loaded;
    // With two waiters the count falls 2, 1, 0 and the last one erases; with none, a kept entry
    // would hand the next caller this old outcome instead of a new load.
    if (entry->second.waiters == 0) entries_.erase(entry);
  }
  done_cv_.notify_all();
}

bool LoadGate::has_entry(const BlockKey& key) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.find(key) != entries_.end();
}

uint64_t LoadGate::waiter_count(const BlockKey& key) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto entry = entries_.find(key);
  return entry == entries_.end() ? 0 : entry->second.waiters;
}

LoadGate::Claim::Claim(LoadGate* gate, const BlockKey& key) : gate_(gate), key_(key) {}

LoadGate::Claim::~Claim() {
  if (owner_ && !completed_ && gate_ != nullptr) gate_->complete(key_, false);
}

bool LoadGate::Claim::acquire() {
  loaded_ = false;
  const bool waited = gate_ != nullptr ? gate_->claim_or_wait(key_, &loaded_) : false;
  owner_ = !waited;
  completed_ = false;
  return waited;
}

void LoadGate::Claim::complete(bool loaded) {
  if (owner_ && !completed_) {
    if (gate_ != nullptr) gate_->complete(key_, loaded);
    completed_ = true;
  }
}

}  // namespace orvane
