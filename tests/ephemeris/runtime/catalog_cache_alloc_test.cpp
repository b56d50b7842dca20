// The catalogue cache when memory runs out: every allocation in turn is made
// to fail, and each call must then report failure cleanly (reader: no
// records; writer: the old catalogue untouched) or succeed in full.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "ephemeris/runtime/catalog_cache.h"
#include "ephemeris/runtime/data_paths.h"
#include "ephemeris/runtime/temp_tree.h"

// -1: allocations succeed; n >= 0: the allocation after n more succeed fails.
std::atomic<long> g_allocations_left{-1};

void* operator new(std::size_t size) {
  long left = g_allocations_left.load();
  if (left == 0) throw std::bad_alloc();
  if (left > 0) g_allocations_left.store(left - 1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The sorts ask for their scratch buffers through the nothrow form.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

using runtime_test::read_bytes;
using runtime_test::TempTree;

ProductRecord make_record(const std::string& path, int32_t target) {
  ProductRecord r;
  r.block_target_id = r.target_id = target;
  r.block_method_id = r.method_id = 1001;
  r.product_key = 77;
  r.source_tag = 1;
  r.frame_id = 1;
  r.source_type = kSourceTypeOpm2;
  r.jd_tdb_start = 1.0;
  r.jd_tdb_end = 2.0;
  r.path = path;
  return r;
}

TEST(CatalogCacheAllocationTest, EveryFailingAllocationIsReportedCleanly) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  const std::string dir = t.mkdir("data");
  const std::vector<ProductRecord> records = {make_record(t.write("data/a.opm2", 10), 10),
                                              make_record(t.write("data/s/b.opm2", 20), 11)};
  const std::string catalog = join_path(dir, kCatalogFileName);
  ASSERT_TRUE(write_catalog_cache(catalog, dir, records));
  const std::vector<uint8_t> written = read_bytes(catalog);

  bool read_done = false, write_done = false, fingerprint_done = false;
  for (long n = 0; n < 10000 && !(read_done && write_done && fingerprint_done); ++n) {
    SCOPED_TRACE(n);
    std::vector<ProductRecord> out;
    out.reserve(4);
    g_allocations_left.store(n);
    const bool read = read_done || read_catalog_cache(catalog, dir, &out);
    g_allocations_left.store(-1);
    if (!read_done) {
      EXPECT_EQ(out.size(), read ? 2u : 0u);
      read_done = read;
    }

    g_allocations_left.store(n);
    const bool wrote = write_done || write_catalog_cache(catalog, dir, records);
    g_allocations_left.store(-1);
    EXPECT_EQ(read_bytes(catalog), written);  // same records: same bytes, old or new
    write_done = wrote;

    uint64_t fp = 0;
    g_allocations_left.store(n);
    const bool fingerprinted = fingerprint_done || compute_data_root_fingerprint(dir, &fp);
    g_allocations_left.store(-1);
    fingerprint_done = fingerprinted;
  }
  EXPECT_TRUE(read_done && write_done && fingerprint_done);
  EXPECT_EQ(t.names_in("data"), (std::vector<std::string>{"a.opm2", "index.opc", "s"}));
}

}  // namespace
}  // namespace orvane
