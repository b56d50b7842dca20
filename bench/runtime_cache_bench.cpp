// The runtime's hot path short of evaluation: the route look-up in the
// product registry, the window index of a record, and a cache hit (hash of
// the block key, one probe, the visitor under the shared lock); then the cost
// of an insert into a full cache, which evicts by the CLOCK sweep.
#include <benchmark/benchmark.h>

#include <vector>

#include "ephemeris/runtime/block_key.h"
#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/runtime_registry.h"

namespace {

using namespace orvane;

BlockKey key_of(int32_t target, int64_t window) {
  BlockKey k;
  k.source_type = 2;
  k.target_id = target;
  k.center_id = 0;
  k.method_id = 2;
  k.frame_id = 1;
  k.product_key = 0x53504B00000001BAull;
  k.instance = 1;
  k.source_tag = 1;
  k.window_index = window;
  return k;
}

int touch(void* object, void* context) {
  *static_cast<int64_t*>(context) += *static_cast<int64_t*>(object);
  return 1;
}

void destroy_value(void* object) { delete static_cast<int64_t*>(object); }

void fill(RuntimeCache* cache, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    int64_t* value = new int64_t(i);
    if (!cache->insert(key_of(static_cast<int32_t>(i % 16), i), {value, destroy_value})) {
      delete value;
    }
  }
}

void BM_CacheHit(benchmark::State& state) {
  const int64_t capacity = state.range(0);
  RuntimeCache cache(static_cast<uint64_t>(capacity));
  fill(&cache, capacity);
  int64_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    i = (i + 7919) % capacity;
    benchmark::DoNotOptimize(cache.visit(key_of(static_cast<int32_t>(i % 16), i), touch, &sum));
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CacheHit)->Arg(512)->Arg(4096);

void BM_CacheMiss(benchmark::State& state) {
  RuntimeCache cache(4096);
  fill(&cache, 4096);
  int64_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    ++i;
    benchmark::DoNotOptimize(cache.visit(key_of(99, i), touch, &sum));
  }
}
BENCHMARK(BM_CacheMiss);

void BM_CacheInsertEvicting(benchmark::State& state) {
  RuntimeCache cache(4096);
  fill(&cache, 4096);
  int64_t i = 4096;
  for (auto _ : state) {
    int64_t* value = new int64_t(i);
    if (!cache.insert(key_of(static_cast<int32_t>(i % 16), i), {value, destroy_value})) {
      delete value;
    }
    ++i;
  }
}
BENCHMARK(BM_CacheInsertEvicting);

// A registry shaped like a discovered data set: 40 routes, 4 records each
// over consecutive spans.
void BM_RegistryFindProducts(benchmark::State& state) {
  RuntimeRegistry registry;
  for (int32_t target = 1; target <= 40; ++target) {
    for (int span = 0; span < 4; ++span) {
      ProductRecord r;
      r.target_id = target;
      r.center_id = 0;
      r.frame_id = 1;
      r.method_id = 2;
      r.source_type = 2;
      r.product_key = 2;
      r.source_tag = 1;
      r.jd_tdb_start = 2400000.5 + span * 20000.0;
      r.jd_tdb_end = r.jd_tdb_start + 20000.0;
      r.path = "/data/kernels/de440.bsp";
      registry.add_product(r);
    }
  }
  std::vector<ProductRecord> found;
  RouteQuery q{17, 0, 1, {2451545, 0.25}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.find_products(q, 2, &found));
  }
}
BENCHMARK(BM_RegistryFindProducts);

void BM_WindowIndex(benchmark::State& state) {
  ProductRecord r;
  r.jd_tdb_start = 2287184.5;
  r.jd_tdb_end = 2688976.5;
  r.window_mode = 1;
  r.window_step = 32.0;
  r.window_first = 71474;
  r.window_count = 12556;
  SplitJulianDate t{2451545, 0.25};
  int32_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(product_window_index(r, t, &k));
    benchmark::DoNotOptimize(k);
  }
}
BENCHMARK(BM_WindowIndex);

}  // namespace
