/*
 * Exercises the gate that lets one caller per key do a load while later callers for that key block
 * until it completes. A claim that returns false makes its caller the owner, who then owes the
 * gate a completion; true means the caller has waited for someone else's load. The first tests
 * drive the gate by bare calls and through its scoped claim, then one puts it before a real cache,
 * and the last runs the cache without the gate. Threads are lined up by polling the waiter count,
 * since a blocked thread cannot report itself.
 */
#include "ephemeris/runtime/load_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/wait_until.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// Fixes every field but the window, so keys from two calls are equal exactly when their windows
// are.
BlockKey key_of(int64_t window) {
  BlockKey k;
  k.source_type = 1;
  k.target_id = 10;
  k.method_id = 1;
  k.frame_id = 1;
  k.product_key = 2;
  k.source_tag = 1;
  k.window_index = window;
  return k;
}

TEST(LoadGate, SecondClaimantWaitsForTheOwner) {
  LoadGate gate;
  const BlockKey key = key_of(1);
  EXPECT_FALSE(gate.claim_or_wait(key));  // owner
  EXPECT_TRUE(gate.has_entry(key));
  EXPECT_FALSE(gate.claim_or_wait(key_of(2)));  // another key has its own owner

  // -1 means the thread has not returned; 0 and 1 are the gate's two answers, so a blocked waiter
  // can be told from one that became an owner.
  std::atomic<int> result{-1};
  // Needs no atomic: it is read only after the join.
  bool loaded = false;
  std::thread waiter([&] { result = gate.claim_or_wait(key, &loaded) ? 1 : 0; });
  ASSERT_TRUE(wait_until([&] { return gate.waiter_count(key) == 1; }));
  // The count shows the waiter registered; the pause gives a wrongly released one time to store
  // its answer.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(result.load(), -1);  // still blocked

  gate.complete(key, true);
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(loaded);
  EXPECT_FALSE(gate.has_entry(key));  // the last waiter removed it
  EXPECT_TRUE(gate.has_entry(key_of(2)));

  // Afterwards the next caller owns a new load.
  EXPECT_FALSE(gate.claim_or_wait(key));
  gate.complete(key, true);
  EXPECT_FALSE(gate.has_entry(key));  // nobody waited: removed at once
}

TEST(LoadGate, CompleteWithoutEntryDoesNothing) {
  LoadGate gate;
  gate.complete(key_of(5), true);
  EXPECT_FALSE(gate.has_entry(key_of(5)));
  // False here shows that the early completion left no stored outcome for a later claimant to pick
  // up.
  EXPECT_FALSE(gate.claim_or_wait(key_of(5)));
  gate.complete(key_of(5), true);
  gate.complete(key_of(5), true);  // a second completion finds nothing either
  EXPECT_FALSE(gate.has_entry(key_of(5)));
}

TEST(LoadGate, AbandonedClaimReleasesEveryWaiter) {
  LoadGate gate;
  const BlockKey key = key_of(3);
  constexpr int kWaiters = 3;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  {
    // The inner scope ends this claim while the waiters are still blocked; the thread vector lives
    // outside it so that the joins come after the release.
    LoadGate::Claim claim(&gate, key);
    ASSERT_FALSE(claim.acquire());
    EXPECT_TRUE(claim.owner());
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        LoadGate::Claim mine(&gate, key);
        // An abandoned load counts as a failed one.
        if (mine.acquire() && !mine.owner() && !mine.loaded()) ++released;
      });
    }
    ASSERT_TRUE(wait_until([&] { return gate.waiter_count(key) == kWaiters; }));
    // The owner returns early without completing.
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), kWaiters);
  EXPECT_FALSE(gate.has_entry(key));
}

TEST(LoadGate, ClaimCompletesOnceAndOnlyAsOwner) {
  LoadGate gate;
  const BlockKey key = key_of(4);
  LoadGate::Claim first(&gate, key);
  ASSERT_FALSE(first.acquire());
  // With nobody waiting the entry goes at once, so the key is free for a second owner although
  // this claim is still in scope.
  first.complete(true);
  EXPECT_FALSE(gate.has_entry(key));

  // A new owner's entry must survive the first claim's second completion and
  // its destruction.
  LoadGate::Claim second(&gate, key);
  ASSERT_FALSE(second.acquire());
  first.complete(true);
  EXPECT_TRUE(gate.has_entry(key));
  second.complete(true);
  EXPECT_FALSE(gate.has_entry(key));
}

// Every waiter of one load learns the outcome its owner completed with.
TEST(LoadGate, WaitersLearnTheOwnersOutcome) {
  // Both outcomes run, so a gate that reported a constant would fail one of the rounds.
  for (const bool outcome : {true, false}) {
    SCOPED_TRACE(outcome ? "loaded" : "failed");
    LoadGate gate;
    const BlockKey key = key_of(6);
    LoadGate::Claim owner(&gate, key);
    ASSERT_FALSE(owner.acquire());
    constexpr int kWaiters = 3;
    std::atomic<int> told{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
      waiters.emplace_back([&] {
        LoadGate::Claim mine(&gate, key);
        if (mine.acquire() && mine.loaded() == outcome) ++told;
      });
    }
    ASSERT_TRUE(wait_until([&] { return gate.waiter_count(key) == kWaiters; }));
    owner.complete(outcome);
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(told.load(), kWaiters);
    EXPECT_FALSE(gate.has_entry(key));
  }
}

// The evaluator's pattern over a real cache: a burst of misses on one key
// loads once, and every caller ends with the block.
struct Block {
  int value;
};

// The cache sees blocks as void pointers, so the cast must name the type that was allocated.
void destroy_block(void* object) { delete static_cast<Block*>(object); }

// Copies the value out during the visit, so no caller keeps a pointer to a block that may be
// evicted. The 1 comes back through visit and marks a hit.
int read_block(void* object, void* context) {
  *static_cast<int*>(context) = static_cast<Block*>(object)->value;
  return 1;
}

TEST(LoadGate, BurstOfMissesLoadsOnce) {
  RuntimeCache cache(8);
  LoadGate gate;
  const BlockKey key = key_of(9);
  constexpr int kThreads = 6;
  std::atomic<int> loads{0};
  std::atomic<int> served_from_cache{0};
  std::atomic<bool> release_owner{false};
  // Each caller writes its own slot only, so the plain vector needs no lock.
  std::vector<int> values(kThreads, 0);

  auto evaluate = [&](int slot) {
    int value = 0;
    if (cache.visit(key, read_block, &value) == 1) {
      values[slot] = value;
      ++served_from_cache;
      return;
    }
    LoadGate::Claim claim(&gate, key);
    if (claim.acquire()) {
      // The gate passes on an outcome, not the block, so a waiter looks in the cache again. On a
      // second miss its value would stay 0 and fail the check for 1234.
      if (cache.visit(key, read_block, &value) == 1) ++served_from_cache;
      values[slot] = value;
      return;
    }
    ++loads;
    // Hold the load until every other caller waits at the gate.
    wait_until([&] { return release_owner.load(); });
    Block* block = new Block{1234};
    // The block must be in the cache before the claim completes, because released waiters look
    // there at once. A refused insert leaves the block with this caller, which frees it.
    if (!cache.insert(key, {block, destroy_block})) delete block;
    claim.complete(true);
    cache.visit(key, read_block, &value);
    values[slot] = value;
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(evaluate, i);
  // One of the six threads owns the load and five wait, hence one load and five answers served
  // from the cache.
  ASSERT_TRUE(wait_until([&] { return gate.waiter_count(key) == kThreads - 1; }));
  release_owner = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(served_from_cache.load(), kThreads - 1);
  for (int v : values) EXPECT_EQ(v, 1234);
  EXPECT_FALSE(gate.has_entry(key));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(RuntimeCacheConcurrency, VisitsRunBesideInsertsAndEvictions) {
  RuntimeCache cache(4);
  std::atomic<bool> stop{false};
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int64_t w = 0; w < 16; ++w) {
          int value = -1;
          // The block under window w holds w, so a mismatch means a visit read another key's block
          // or a destroyed one. A miss is fine.
          if (cache.visit(key_of(w), read_block, &value) == 1 && value != w) wrong = true;
        }
      }
    });
  }
  // Sixteen keys pass through four places, so inserts keep evicting while the readers run.
  for (int round = 0; round < 200; ++round) {
    const int64_t w = round % 16;
    Block* block = new Block{static_cast<int>(w)};
    if (!cache.insert(key_of(w), {block, destroy_block})) delete block;
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(cache.size(), 4u);
}

}  // namespace
}  // namespace orvane
