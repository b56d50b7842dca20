// Single-flight loading: when several threads miss the same block at once,
// the first loads it and the others wait, then look in the cache again.
//
// The gate does not carry the outcome: a waiter learns it by visiting the
// cache (a miss means the load failed). An entry lives until its owner has
// completed and the last waiter has seen it, so a caller arriving after that
// becomes the owner of a new load. The gate's mutex is never held while
// anything is loaded, inserted or visited, nor while another lock is taken.
//
// A user's order: visit the cache; on a miss, Claim::acquire; as the owner,
// load, insert, Claim::complete and visit again; as a waiter, visit again.
// A claim whose owner returns early completes itself on destruction.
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
  // and has completed it. When the gate cannot record the claim for lack of
  // memory the caller is told it owns the load all the same.
  bool claim_or_wait(const BlockKey& key);
  // The owner's load is finished: wakes every waiter. A key without an entry
  // is ignored.
  void complete(const BlockKey& key);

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
    // Completes an owned claim once; otherwise nothing.
    void complete();
    bool owner() const { return owner_; }

   private:
    LoadGate* gate_;
    BlockKey key_;
    bool owner_ = false;
    bool completed_ = false;
  };

 private:
  struct Entry {
    uint64_t waiters = 0;
    bool done = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  std::unordered_map<BlockKey, Entry, BlockKeyHash, BlockKeyEqual> entries_;
};

}  // namespace orvane
