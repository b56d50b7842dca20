#include "ephemeris/runtime/runtime_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ephemeris/runtime/block_key.h"

namespace orvane {
namespace {

// Cached objects are numbered tokens; destroying one logs its number.
struct Token {
  int id;
  std::vector<int>* destroyed;
};

void destroy_token(void* object) {
  Token* t = static_cast<Token*>(object);
  t->destroyed->push_back(t->id);
  delete t;
}

BlockKey key_of(int64_t window) {
  BlockKey k;
  k.source_type = 2;
  k.target_id = 399;
  k.center_id = 3;
  k.method_id = 2;
  k.frame_id = 1;
  k.product_key = 0x53504B00000001BAull;
  k.instance = 1;
  k.source_tag = 1;
  k.window_index = window;
  return k;
}

int read_id(void* object, void* context) {
  *static_cast<int*>(context) = static_cast<Token*>(object)->id;
  return 1;
}

int refuse(void*, void*) { return 0; }

class CacheTest : public ::testing::Test {
 protected:
  CacheValue token(int id) { return {new Token{id, &destroyed}, destroy_token}; }

  // The id cached under window w, or -1 on a miss.
  int cached(const RuntimeCache& cache, int64_t w) {
    int id = -1;
    return cache.visit(key_of(w), read_id, &id) == 1 ? id : -1;
  }

  std::vector<int> destroyed;
};

TEST(BlockKeyTest, EqualityAndHash) {
  // Chain values worked out independently: fields in declaration order, the
  // negative window index whole as its 64-bit pattern.
  BlockKey k = key_of(-1);
  EXPECT_EQ(hash_block_key(k), 0xbf9baae1ec83e135ull);
  BlockKey m{1, 10, 0, 1, 1, 2, 0, 1, 0, 3};
  EXPECT_EQ(hash_block_key(m), 0xc6cefc425aaa40beull);

  // Every field takes part in equality.
  for (int field = 0; field < 10; ++field) {
    BlockKey other = k;
    switch (field) {
      case 0: other.source_type ^= 1; break;
      case 1: other.target_id ^= 1; break;
      case 2: other.center_id ^= 1; break;
      case 3: other.method_id ^= 1; break;
      case 4: other.frame_id ^= 1; break;
      case 5: other.product_key ^= 1; break;
      case 6: other.instance ^= 1; break;
      case 7: other.source_tag ^= 1; break;
      case 8: other.source_subtag ^= 1; break;
      default: other.window_index ^= 1; break;
    }
    EXPECT_FALSE(block_keys_equal(k, other)) << "field " << field;
    EXPECT_NE(hash_block_key(k), hash_block_key(other)) << "field " << field;
  }
  EXPECT_TRUE(block_keys_equal(k, key_of(-1)));

  // The record's span splits keys of one window without moving their hash.
  for (int field = 0; field < 2; ++field) {
    BlockKey other = k;
    (field == 0 ? other.span_start : other.span_end) = 2440432.5;
    EXPECT_FALSE(block_keys_equal(k, other)) << "span field " << field;
    EXPECT_EQ(hash_block_key(k), hash_block_key(other)) << "span field " << field;
  }

  ProductRecord r;
  r.source_type = 2;
  r.target_id = 399;
  r.center_id = 3;
  r.method_id = 2;
  r.frame_id = 1;
  r.product_key = 0x53504B00000001BAull;
  r.instance = 1;
  r.source_tag = 1;
  r.block_index = 77;  // not part of the key
  EXPECT_TRUE(block_keys_equal(block_key_of(r, -1), k));  // sign-extended
  r.jd_tdb_start = 2440428.5;
  r.jd_tdb_end = 2440432.5;
  const BlockKey spanned = block_key_of(r, -1);
  EXPECT_EQ(spanned.span_start, 2440428.5);
  EXPECT_EQ(spanned.span_end, 2440432.5);
}

TEST_F(CacheTest, CapacityOneEvictsAfterOneStep) {
  RuntimeCache cache(1);
  ASSERT_TRUE(cache.insert(key_of(0), token(10)));
  ASSERT_TRUE(cache.insert(key_of(1), token(11)));
  EXPECT_EQ(destroyed, std::vector<int>{10});
  EXPECT_EQ(cached(cache, 0), -1);
  EXPECT_EQ(cached(cache, 1), 11);
  EXPECT_EQ(cache.size(), 1u);
}

// Each row inserts one key into a cache of three slots and names the object
// it evicts (0 for none). The hand's place shows in which slot goes next.
TEST_F(CacheTest, ClockSweepOrder) {
  struct Step {
    int64_t insert;  // window index of the key; the token id is ten times it
    int evicted;     // window of the evicted key, 0 for none
    bool replaced;   // the key was cached: its old object is destroyed
    const char* why;
  };
  const Step steps[] = {
      {1, 0, false, "fills slot 0"},
      {2, 0, false, "fills slot 1"},
      {3, 0, false, "fills slot 2"},
      {4, 1, false, "all referenced: the sweep clears each flag and evicts where it started"},
      {5, 2, false, "hand after slot 0: slot 1 was cleared by the last sweep"},
      {6, 3, false, "then slot 2"},
      {7, 4, false, "all three referenced again: a full round, slot 0"},
      {7, 0, true, "cached key: replaced in place, the hand does not move"},
      {8, 5, false, "so slot 1 goes next"},
  };
  RuntimeCache cache(3);
  std::vector<int> want;
  for (const Step& s : steps) {
    ASSERT_TRUE(cache.insert(key_of(s.insert), token(static_cast<int>(s.insert) * 10)))
        << s.why;
    if (s.evicted != 0) want.push_back(s.evicted * 10);
    if (s.replaced) want.push_back(static_cast<int>(s.insert) * 10);
    EXPECT_EQ(destroyed, want) << s.why;
    EXPECT_EQ(cached(cache, s.insert), static_cast<int>(s.insert) * 10) << s.why;
  }
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cached(cache, 6), 60);
  EXPECT_EQ(cached(cache, 7), 70);
  EXPECT_EQ(cached(cache, 8), 80);
}

TEST_F(CacheTest, VisitsGiveNoSecondChance) {
  RuntimeCache cache(2);
  ASSERT_TRUE(cache.insert(key_of(1), token(1)));
  ASSERT_TRUE(cache.insert(key_of(2), token(2)));
  ASSERT_TRUE(cache.insert(key_of(3), token(3)));  // sweep clears both, evicts slot 0
  ASSERT_EQ(destroyed, std::vector<int>{1});
  for (int i = 0; i < 100; ++i) ASSERT_EQ(cached(cache, 2), 2);
  // Slot 1 (key 2) was cleared by that sweep and visits do not set it again.
  ASSERT_TRUE(cache.insert(key_of(4), token(4)));
  EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
  EXPECT_EQ(cached(cache, 3), 3);
}

TEST_F(CacheTest, RefusedInsertsLeaveTheObjectWithTheCaller) {
  RuntimeCache empty(0);
  CacheValue v = token(1);
  EXPECT_FALSE(empty.insert(key_of(1), v));
  EXPECT_EQ(empty.size(), 0u);
  destroy_token(v.object);

  RuntimeCache cache(2);
  EXPECT_FALSE(cache.insert(key_of(1), CacheValue{nullptr, destroy_token}));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(destroyed, std::vector<int>{1});
}

TEST_F(CacheTest, VisitMissesAndVisitorResults) {
  RuntimeCache cache(4);
  ASSERT_TRUE(cache.insert(key_of(1), token(1)));
  int calls = 0;
  auto count_calls = [](void*, void* context) {
    ++*static_cast<int*>(context);
    return 7;
  };
  EXPECT_EQ(cache.visit(key_of(2), count_calls, &calls), 0);  // absent: not called
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cache.visit(key_of(1), count_calls, &calls), 7);  // the visitor's own result
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cache.visit(key_of(1), refuse, nullptr), 0);      // reads as a miss
  EXPECT_EQ(cache.visit(key_of(1), nullptr, nullptr), 0);
}

TEST_F(CacheTest, ClearAndDestructionDestroyEveryObject) {
  {
    RuntimeCache cache(3);
    ASSERT_TRUE(cache.insert(key_of(1), token(1)));
    Token* undestroyed = new Token{2, &destroyed};
    ASSERT_TRUE(cache.insert(key_of(2), CacheValue{undestroyed, nullptr}));
    ASSERT_TRUE(cache.insert(key_of(3), token(3)));
    cache.clear();
    EXPECT_EQ(destroyed, (std::vector<int>{1, 3}));  // a null destroy is not called
    delete undestroyed;
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cached(cache, 1), -1);

    // Usable again from an empty list.
    ASSERT_TRUE(cache.insert(key_of(4), token(4)));
    ASSERT_TRUE(cache.insert(key_of(5), token(5)));
  }
  EXPECT_EQ(destroyed, (std::vector<int>{1, 3, 4, 5}));

  RuntimeCache* heap = runtime_cache_create(512);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->capacity(), 512u);
  ASSERT_TRUE(heap->insert(key_of(6), token(6)));
  runtime_cache_destroy(heap);
  runtime_cache_destroy(nullptr);
  EXPECT_EQ(destroyed.back(), 6);
}

TEST_F(CacheTest, HugeCapacityDoesNotThrow) {
  // Nothing can be reserved for it; the cache still works and grows on demand.
  RuntimeCache cache(~0ull);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(cache.insert(key_of(i), token(i)));
  EXPECT_EQ(cache.size(), 50u);
  EXPECT_EQ(cached(cache, 49), 49);
}

}  // namespace
}  // namespace orvane
