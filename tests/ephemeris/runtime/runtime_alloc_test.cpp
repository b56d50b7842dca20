// The registry, the block cache, the load gate and the route policies when
// memory runs out: every allocation of a call is made to fail in turn, and
// each call must then fail cleanly (state as before, or still consistent as
// described) or succeed in full.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ephemeris/runtime/failing_new.h"
#include "ephemeris/runtime/load_gate.h"
#include "ephemeris/runtime/route_policy.h"
#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/runtime_registry.h"

namespace orvane {
namespace {

// Runs call with the n-th allocation failing, for n = 0, 1, ... until a run
// succeeds; check(result) runs after each with allocations working again.
template <typename Call, typename Check>
void each_failing_allocation(Call call, Check check) {
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE(n);
    g_allocations_left.store(n);
    const bool ok = call();
    g_allocations_left.store(-1);
    check(ok);
    if (ok) return;
  }
  ADD_FAILURE() << "never succeeded";
}

ProductRecord make_record(int32_t target, uint64_t instance) {
  ProductRecord r;
  r.target_id = target;
  r.center_id = 0;
  r.frame_id = 1;
  r.method_id = 2;
  r.source_type = kSourceTypeSpk;
  r.product_key = 2;
  r.instance = instance;
  r.source_tag = 1;
  r.jd_tdb_start = 0.0;
  r.jd_tdb_end = 100.0;
  r.path = "/a/path/long/enough/to/be/allocated/by/every/string/copy.bsp";
  return r;
}

// Every record is listed once, in the group of its own route.
void expect_index_consistent(const RuntimeRegistry& r) {
  size_t listed = 0;
  for (const auto& [hash, groups] : r.route_index) {
    for (const RouteGroup& g : groups) {
      EXPECT_EQ(hash, route_hash(g.target_id, g.center_id, g.frame_id, g.method_id));
      for (uint64_t i : g.records) {
        ASSERT_LT(i, r.records.size());
        EXPECT_EQ(r.records[i].target_id, g.target_id);
        ++listed;
      }
    }
  }
  EXPECT_EQ(listed, r.records.size());
}

TEST(RuntimeAllocation, RegistryAddAndLookups) {
  RuntimeRegistry registry;
  ASSERT_TRUE(registry.add_product(make_record(10, 0)));
  ASSERT_TRUE(registry.add_product(make_record(3, 1)));
  // A new route needs a new index entry and group; an old one only a slot.
  for (int32_t target : {399, 10}) {
    const uint64_t before = registry.product_count();
    const ProductRecord added = make_record(target, before);
    each_failing_allocation([&] { return registry.add_product(added); },
                            [&](bool ok) {
                              EXPECT_EQ(registry.product_count(), before + (ok ? 1 : 0));
                              expect_index_consistent(registry);
                            });
  }
  std::vector<ProductRecord> found;
  each_failing_allocation(
      [&] { return registry.find_products(RouteQuery{10, 0, 1, {0, 0.5}}, 2, &found); },
      [&](bool ok) { EXPECT_EQ(found.size(), ok ? 2u : 0u); });
  ProductRecord one;
  each_failing_allocation([&] { return registry.product_at(1, &one); },
                          [&](bool ok) { EXPECT_EQ(one.instance, ok ? 1u : 0u); });

  ProductHandle h;
  h.key = {2, 9, 1, 0};
  h.source_type = kSourceTypeSpk;
  h.path = "/another/path/long/enough/to/be/allocated/by/a/copy.bsp";
  h.strong = std::make_shared<int>(1);
  each_failing_allocation([&] { return registry.store_handle(h); },
                          [&](bool ok) { EXPECT_EQ(registry.handle_map.size(), ok ? 1u : 0u); });
}

TEST(RuntimeAllocation, RegistryAssignLeavesTargetWholeOnFailure) {
  RuntimeRegistry source;
  for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(source.add_product(make_record(10 + i, i)));
  RuntimeRegistry target;
  ASSERT_TRUE(target.add_product(make_record(5, 99)));
  each_failing_allocation(
      [&] {
        try {
          target.assign(source);
          return true;
        } catch (const std::bad_alloc&) {
          return false;
        }
      },
      [&](bool ok) {
        ASSERT_EQ(target.product_count(), ok ? 4u : 1u);
        expect_index_consistent(target);
      });
}

struct Token {
  int id;
};
void destroy_token(void* object) { delete static_cast<Token*>(object); }

BlockKey key_of(int64_t window) {
  BlockKey k;
  k.source_type = 2;
  k.target_id = 10;
  k.method_id = 2;
  k.frame_id = 1;
  k.product_key = 2;
  k.source_tag = 1;
  k.window_index = window;
  return k;
}

int read_id(void* object, void* context) {
  *static_cast<int*>(context) = static_cast<Token*>(object)->id;
  return 1;
}

int cached(const RuntimeCache& cache, int64_t w) {
  int id = -1;
  return cache.visit(key_of(w), read_id, &id) == 1 ? id : -1;
}

TEST(RuntimeAllocation, CacheInsertKeepsTheCacheAsItWas) {
  // Nothing reserved up front, so appends and evictions allocate.
  RuntimeCache cache(~0ull);
  RuntimeCache full(2);
  ASSERT_TRUE(full.insert(key_of(1), {new Token{1}, destroy_token}));
  ASSERT_TRUE(full.insert(key_of(2), {new Token{2}, destroy_token}));
  struct Case {
    RuntimeCache* cache;
    int64_t window;
    int id;
  };
  const Case cases[] = {
      {&cache, 1, 1},   // appends a slot
      {&cache, 1, 11},  // replaces a cached key
      {&full, 3, 3},    // evicts
  };
  for (const Case& c : cases) {
    const uint64_t size_before = c.cache->size();
    each_failing_allocation(
        [&] {
          const long armed = g_allocations_left.exchange(-1);  // the token itself may be had
          Token* t = new Token{c.id};
          g_allocations_left.store(armed);
          if (c.cache->insert(key_of(c.window), {t, destroy_token})) return true;
          destroy_token(t);  // refused: still the caller's
          return false;
        },
        [&](bool ok) {
          if (!ok) {
            EXPECT_EQ(c.cache->size(), size_before);
            EXPECT_NE(cached(*c.cache, c.window), c.id);
          } else {
            EXPECT_EQ(cached(*c.cache, c.window), c.id);
          }
        });
  }
  // The evicted key went, the other stayed.
  EXPECT_EQ(cached(full, 1) == -1, cached(full, 2) != -1);
}

TEST(RuntimeAllocation, LoadGateWithoutRoomLetsTheCallerLoad) {
  LoadGate gate;
  g_allocations_left.store(0);
  const bool waited = gate.claim_or_wait(key_of(1));
  g_allocations_left.store(-1);
  EXPECT_FALSE(waited);                  // owner all the same
  EXPECT_FALSE(gate.has_entry(key_of(1)));
  gate.complete(key_of(1), true);              // finds nothing
  EXPECT_FALSE(gate.claim_or_wait(key_of(1)));
  gate.complete(key_of(1), true);
}

TEST(RuntimeAllocation, PoliciesStaySortedOrEmpty) {
  RoutePolicy p;
  ASSERT_TRUE(p.add_rule(1, 1, 10, "first rule", false, false));
  ASSERT_TRUE(p.add_rule(2, 1, 20, "second rule", false, false));
  each_failing_allocation(
      [&] {
        return p.add_rule(3, 1, 15, "a label long enough to need its own allocation", false,
                          false);
      },
      [&](bool ok) {
        ASSERT_EQ(p.candidates.size(), ok ? 3u : 2u);
        EXPECT_EQ(p.next_sequence, ok ? 3u : 2u);
        for (size_t i = 1; i < p.candidates.size(); ++i) {
          EXPECT_TRUE(route_policy_rule_before(p.candidates[i - 1], p.candidates[i]));
        }
      });
  each_failing_allocation(
      [&] {
        return p.add_rule(1, 1, 30, "a replacement label that must be allocated too", true, false);
      },
      [&](bool ok) {
        EXPECT_EQ(p.candidates[0].product_key, ok ? 1u : 2u);
        EXPECT_EQ(p.candidates[0].use_satellite_aux, ok);
      });

  RoutePolicyMap policies;
  each_failing_allocation([&] { return install_route_policies(&policies); },
                          [&](bool ok) {
                            if (ok) {
                              EXPECT_EQ(policies.size(), 4u);
                              EXPECT_EQ(policies.at(0).candidates.size(), 53u);
                            } else {
                              // Policy 0 is all or nothing; later ones keep those before.
                              EXPECT_LE(policies.size(), 3u);
                              if (!policies.empty()) {
                                EXPECT_EQ(policies.at(0).candidates.size(), 53u);
                              }
                            }
                          });
}

}  // namespace
}  // namespace orvane
