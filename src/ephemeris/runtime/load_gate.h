// Single-flight loading: when several threads miss the same block at once,
// the first loads it and the others wait, then look in the cache again.
//
// The owner completes with the outcome of its load (the block was loaded and
// cached, or not), and its waiters are told it. A waiter of a failed load
// fails as its owner did without loading again; a waiter of a successful
// load that still misses (another caller evicted the block in between) knows
// the miss is not the block's fault and may try again. An entry lives until
// its owner has completed and the last waiter has seen it, so a caller
// arriving after that becomes the owner of a new load. The gate's mutex is
// never held while anything is loaded, inserted or visited, nor while another
// lock is taken.
//
// A user's order: visit the cache; on a miss, Claim::acquire; as the owner,
// load, insert, Claim::complete; as a waiter, visit again. A claim whose
// owner returns early completes itself on destruction, as a failed load.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "ephemeris/runtime/block_key.h"

namespace orvane {

class LoadGate {
 public:
  LoadGate();
  LoadGate(const LoadGate&) = delete;
  LoadGate& operator=(const LoadGate&) = delete;
  ~LoadGate() = default;

  // false: the caller owns the load of key. true: another caller owned it
  // and has completed it; *loaded (when not null) is then the outcome it
  // completed with. When the gate cannot record the claim for lack of memory
  // the caller is told it owns the load all the same.
  bool claim_or_wait(const BlockKey& key, bool* loaded = nullptr);
  // The owner's load is finished, with loaded telling whether the block was
  // loaded and cached: wakes every waiter. A key without an entry is ignored.
  void complete(const BlockKey& key, bool loaded);

  // Snapshots for tests and diagnostics.
  bool has_entry(const BlockKey& key) const;
  uint64_t waiter_count(const BlockKey& key) const;

  class Claim {
   public:
    Claim(LoadGate* gate, const BlockKey& key);
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    // The result of claim_or_wait: false makes this claim the owner.
    bool acquire();
    // Completes an owned claim once, with the outcome of its load; otherwise
    // nothing.
    void complete(bool loaded);
    bool owner() const { return owner_; }
    // For a claim that waited: the outcome its owner completed with.
    bool loaded() const { return loaded_; }

   private:
    LoadGate* gate_;
    BlockKey key_;
    bool owner_ = false;
    bool completed_ = false;
    bool loaded_ = false;
  };

 private:
  struct Entry {
    uint64_t waiters = 0;
    bool done = false;
    bool loaded = false;  // the owner's outcome, once done
  };

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  std::unordered_map<BlockKey, Entry, BlockKeyHash, BlockKeyEqual> entries_;
};

}  // namespace orvane
