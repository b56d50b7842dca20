// The catalogue cache and discovery when memory runs out: every allocation in
// turn is made to fail, and each call must then report failure cleanly
// (reader: no records; writer: the old catalogue untouched; discovery: no
// crash, no leak, a registry whose records are whole) or succeed in full.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ephemeris/formats/opm2_fixture.h"
#include "ephemeris/runtime/catalog_cache.h"
#include "ephemeris/runtime/data_discovery.h"
#include "ephemeris/runtime/data_paths.h"
#include "ephemeris/runtime/failing_new.h"
#include "ephemeris/runtime/temp_tree.h"

namespace orvane {
namespace {

using runtime_test::read_bytes;
using runtime_test::TempTree;

// Only the path and target differ between records. Target and method are each set in both the
// block field and the product field, so the two always agree.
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
  // These bytes are the reference for every round below, whether a write fails or succeeds.
  const std::vector<uint8_t> written = read_bytes(catalog);

  // Each flag latches on its call's first success, and the short-circuit in later rounds then
  // skips that call. The loop runs until the call needing the most allocations has passed.
  bool read_done = false, write_done = false, fingerprint_done = false;
  for (long n = 0; n < 10000 && !(read_done && write_done && fingerprint_done); ++n) {
    SCOPED_TRACE(n);
    std::vector<ProductRecord> out;
    // Room for the two expected records is taken before the counter is armed.
    out.reserve(4);
    g_allocations_left.store(n);
    const bool read = read_done || read_catalog_cache(catalog, dir, &out);
    // Disarm before any check, because the test's own strings, vectors and messages allocate too.
    g_allocations_left.store(-1);
    if (!read_done) {
      // The guard matters: once reading has succeeded, the call is skipped and out stays empty,
      // which would not match the expected 2.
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
  // Failed writes must leave no extra file beside the catalogue.
  EXPECT_EQ(t.names_in("data"), (std::vector<std::string>{"a.opm2", "index.opc", "s"}));
}

TEST(DiscoveryAllocationTest, ExplicitPathsAndDataRoots) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  opm2_fixture::Product p;
  p.target = 10;
  p.center = 0;
  p.epoch = 2451545.0;
  t.write("eph/a.opm2", p.bytes());
  p.target = 301;
  p.center = 3;
  t.write("eph/b.opm2", p.bytes());
  p.target = 399;
  t.write("root/data/c.opm2", p.bytes());
  const std::string eph = t.path("eph");
  const std::string root = t.path("root");
  // eph is loaded directly and then given again as an explicit path, so its two products must not
  // be counted twice: 2 from eph plus 1 from root make 3.
  const std::vector<std::string> explicit_paths = {eph};

  bool done = false;
  for (long n = 0; n < 100000 && !done; ++n) {
    SCOPED_TRACE(n);
    // A fresh registry each round keeps records from an earlier, partly failed round out of the
    // count.
    RuntimeRegistry registry;
    g_allocations_left.store(n);
    const bool loaded = load_products_at_path(eph.c_str(), false, &registry);
    if (loaded) discover_data_roots(&registry, explicit_paths, root.c_str());
    g_allocations_left.store(-1);
    const uint64_t count = registry.product_count();
    EXPECT_LE(count, 3u);
    for (uint64_t i = 0; i < count; ++i) {
      ProductRecord r;
      ASSERT_TRUE(registry.product_at(i, &r));
      EXPECT_FALSE(r.path.empty());
    }
    // Discovery's outcome is judged by the count alone, so a round that loaded eph but missed
    // c.opm2 stops at 2 and the loop goes on.
    done = loaded && count == 3;
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace orvane
