/*
 * Follows products from files on disk into the runtime registry: naming the data roots, probing
 * single files, scanning directories, using or rewriting a directory's catalogue, giving out
 * instance numbers, and adding records with their source handles. The early tests check these
 * stages one by one, and the later ones run them together through load_products_at_path and
 * discover_data_roots. The inputs are small OPM2, SPK and Kepler files built in a temporary tree,
 * and the OPM2 ones share key 7 by default so that clashes arise by themselves. The environment
 * and the working directory belong to the whole process, so tests change them only through guards
 * that put them back.
 */
#include "ephemeris/runtime/data_discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ephemeris/formats/kepler_fixtures.h"
#include "ephemeris/formats/opm2_fixture.h"
#include "ephemeris/formats/opm2_prober.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/formats/spk_test_support.h"
#include "ephemeris/runtime/catalog_cache.h"
#include "ephemeris/runtime/data_paths.h"
#include "ephemeris/runtime/temp_tree.h"
#include "reference_data.h"

namespace orvane {
namespace {

using runtime_test::read_bytes;
using runtime_test::TempTree;
using Bytes = std::vector<uint8_t>;

// The Julian date of the J2000 epoch, from which the SPK times below count their seconds.
constexpr double kJ2000 = 2451545.0;
// The largest instance number, used to reach the points where counting up would overflow.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// An OPM2 product of target about center over [start, start + days), one block.
Bytes opm2(int32_t target, int32_t center, double start, double days, uint32_t key = 7) {
  // With a single block whose step is the whole length, starting at index 0, the coverage is
  // exactly the requested span. The key is set on the image before it is built; the default of 7
  // makes separate files claim the same key on purpose.
  opm2_fixture::Product p;
  p.target = target;
  p.center = center;
  p.epoch = start;
  p.step = days;
  p.first = 0;
  p.blocks = 1;
  opm2_fixture::Image img = p.image();
  img.product_key = key;
  return img.build();
}

// An SPK kernel with the Moon and the Earth about the Earth-Moon barycentre
// over [start, end] (TDB seconds past J2000): four records, (301, 3),
// (399, 3), and the Moon and the Earth about each other.
Bytes spk_moon_earth(double start, double end) {
  return spk_test::build_kernel({spk_test::constant_segment(301, 3, start, end, 1.0, 2.0, 3.0),
                                 spk_test::constant_segment(399, 3, start, end, -1.0, 0.0, 0.0)});
}

// Keeps order and duplicates, so a comparison checks the sequence of the records as well as the
// set of files.
std::vector<std::string> paths_of(const std::vector<ProductRecord>& records) {
  std::vector<std::string> out;
  for (const ProductRecord& r : records) out.push_back(r.path);
  return out;
}

// Reads the records back in the order they were added. A failed lookup is reported and leaves a
// default record in its place, so later indexes do not shift.
std::vector<ProductRecord> registry_records(const RuntimeRegistry& registry) {
  std::vector<ProductRecord> out(registry.product_count());
  for (uint64_t i = 0; i < out.size(); ++i) EXPECT_TRUE(registry.product_at(i, &out[i]));
  return out;
}

// Sets or clears an environment variable for the lifetime of the guard.
class EnvironmentGuard {
 public:
  // Only the pointer to the name is kept, so the name must outlive the guard; the callers pass a
  // constant.
  EnvironmentGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because a later setenv may change or free the storage that
    // getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
    // Null removes the variable, while an empty string sets it to empty. The root tests need both
    // states.
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  // A variable that was unset before is removed again, not left empty; the optional keeps these
  // two cases apart.
  ~EnvironmentGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs with the given current directory, restored at the end.
class WorkingDirectoryGuard {
 public:
  explicit WorkingDirectoryGuard(const std::string& dir) {
    char buf[4096];
    // If the current directory cannot be read, old_ stays empty and the destructor makes no
    // attempt to go back.
    if (::getcwd(buf, sizeof buf) != nullptr) old_ = buf;
    // A constructor cannot use ASSERT, so the result is kept and the test must check ok() before
    // it relies on relative paths.
    ok_ = ::chdir(dir.c_str()) == 0;
  }
  ~WorkingDirectoryGuard() {
    // Going on in the wrong directory would let later tests resolve relative paths elsewhere, so
    // the process stops.
    if (!old_.empty() && ::chdir(old_.c_str()) != 0) std::abort();
  }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

TEST(DataDiscoveryTest, DataRootNaming) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> roots;
  };
  // Trailing separators are trimmed first. A last component named data, opm2 or sbdb is kept as it
  // is, and anything else gets "/data" appended. So "/srv/eph/", "/srv/eph/data//" and
  // "/srv/eph//" end up as the one root "/srv/eph/data". The empty string adds nothing, "/"
  // becomes "/data", and a backslash counts as a separator too.
  const Case cases[] = {
      {{"/srv/eph"}, {"/srv/eph/data"}},
      {{"/srv/opm2/"}, {"/srv/opm2"}},
      {{"../data"}, {"../data"}},
      {{"sbdb"}, {"sbdb"}},
      {{"/srv/DATA"}, {"/srv/DATA/data"}},  // byte-exact names
      {{"/srv/eph/", "/srv/eph/data//", "/srv/eph//"}, {"/srv/eph/data"}},
      {{"", "/"}, {"/data"}},
      {{"a\\opm2\\"}, {"a\\opm2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> roots;
    // The names of one case go into the same list, because a duplicate is recognised by comparing
    // with the roots already there.
    for (const std::string& g : c.given) add_data_root(g, &roots);
    EXPECT_EQ(roots, c.roots) << c.given[0];
  }
}

TEST(DataDiscoveryTest, ProbersInOrder) {
  std::vector<ProductProber> probers;
  ASSERT_TRUE(register_product_probers(&probers));
  ASSERT_EQ(probers.size(), 4u);
  // The functions are compared by address, which pins the position of the first two probers; of
  // the others only the number is checked.
  EXPECT_EQ(probers[0], &discover_opm2_product);
  EXPECT_EQ(probers[1], &discover_spk_products);
  EXPECT_FALSE(register_product_probers(nullptr));
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(t_.ok()); }
  TempTree t_;
};

TEST_F(DiscoveryTest, SingleFiles) {
  const std::string good = t_.write("a.opm2", opm2(10, 0, kJ2000, 8));
  const std::string spk = t_.write("k.bsp", spk_moon_earth(0.0, 86400.0 * 10));
  const std::string bad = t_.write("b.opm2", Bytes{'b', 'a', 'd'});
  const std::string note = t_.write("readme.txt", 10);
  const std::string fifo = t_.path("pipe.opm2");
  // The pipe has a product suffix but no writer. Opening it for reading in the usual way would
  // block, so the test would hang if discovery did not turn it down first.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    bool strict;
    size_t records;  // 0: fails
  };
  const Case cases[] = {
      {good, false, 1}, {good, true, 1},      {spk, false, 4},     {bad, false, 0},
      {bad, true, 0},   {note, false, 0},     {fifo, false, 0},    {t_.path("none.opm2"), false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // The marked record tells two outcomes apart: a failing call must leave the vector untouched,
    // and a successful one must replace its contents. read_catalog_cache behaves differently and
    // empties the vector on failure.
    std::vector<ProductRecord> out(1);
    out[0].path = "kept";
    EXPECT_EQ(discover_products(c.path, c.strict, &out), c.records != 0) << c.path;
    if (c.records == 0) {
      ASSERT_EQ(out.size(), 1u);  // left as it was
      EXPECT_EQ(out[0].path, "kept");
    } else {
      // The kernel stores two segments but yields four records; the count in the table is of
      // records, not of segments.
      ASSERT_EQ(out.size(), c.records);
      EXPECT_EQ(out[0].path, c.path);
    }
  }
  EXPECT_FALSE(discover_products(good, false, nullptr));
}

TEST_F(DiscoveryTest, ScanOrderStrictnessAndNoCatalogueOutsideDataDirectories) {
  const std::string dir = t_.mkdir("eph");
  t_.write("eph/b.opm2", opm2(10, 0, kJ2000, 8));
  t_.write("eph/A.opm2", opm2(301, 3, kJ2000, 8));  // 'A' sorts before 'b'
  t_.write("eph/sub/c.opm2", opm2(399, 3, kJ2000, 8));
  t_.write("eph/bad.opm2", Bytes{'x'});
  t_.write("eph/notes.txt", 4);

  std::vector<ProductRecord> out;
  // The trailing separator is trimmed, otherwise the expected paths would contain a double slash.
  ASSERT_TRUE(discover_products(dir + "/", false, &out));
  EXPECT_EQ(paths_of(out),
            (std::vector<std::string>{dir + "/A.opm2", dir + "/b.opm2", dir + "/sub/c.opm2"}));
  // The scan's own numbering: each OPM2 record's instance is its position.
  EXPECT_EQ(out[2].instance, 3u);
  // The directory is named eph and held no index.opc before, so the scan must not create one.
  EXPECT_FALSE(std::filesystem::exists(join_path(dir, kCatalogFileName)));

  std::vector<ProductRecord> strict;
  // bad.opm2 has a product suffix and cannot be read, which only a strict scan treats as a
  // failure; notes.txt does not matter in either mode.
  EXPECT_FALSE(discover_products(dir, true, &strict));

  // A file claimed by a prober and failing fails a strict scan at once, and
  // keeps the records of the files before it.
  std::vector<ProductProber> probers;
  ASSERT_TRUE(register_product_probers(&probers));
  // 0x101 has the low byte 1 and is strict. 0x100 further down is nonzero as a whole but has the
  // low byte 0, so it is lenient.
  const int strict_options = 0x101;  // only the low byte counts
  EXPECT_FALSE(scan_data_root(dir, probers, &strict_options, &strict));
  // bad.opm2 sorts after b.opm2, since '.' (0x2E) is below 'a' (0x61), and before sub/c.opm2. The
  // scan therefore stops with exactly two records collected.
  EXPECT_EQ(paths_of(strict), (std::vector<std::string>{dir + "/A.opm2", dir + "/b.opm2"}));
  const int lenient_options = 0x100;
  // The vector still holds the two records of the failed scan. Ending with 3 and not 5 shows that
  // a scan starts its output afresh.
  EXPECT_TRUE(scan_data_root(dir, probers, &lenient_options, &strict));
  EXPECT_EQ(strict.size(), 3u);

  // An entry that cannot be examined is skipped alone, strict or not.
  t_.symlink(t_.path("gone"), "eph/dangling.opm2");
  t_.write("eph2/A.opm2", opm2(301, 3, kJ2000, 8));
  t_.symlink(t_.path("gone"), "eph2/dangling.opm2");
  // Unlike the corrupt file above, a link without a target does not fail a strict scan, because
  // there is no file for a prober to claim.
  for (const bool strict_scan : {false, true}) {
    out.clear();
    ASSERT_TRUE(discover_products(t_.path("eph2"), strict_scan, &out)) << strict_scan;
    EXPECT_EQ(paths_of(out), std::vector<std::string>{t_.path("eph2") + "/A.opm2"});
  }
  out.clear();
  ASSERT_TRUE(discover_products(dir, false, &out));
  EXPECT_EQ(out.size(), 3u);

  // A walk that reaches a bound (here through a link to the whole file
  // system) fails the scan rather than reading on.
  if (std::filesystem::exists("/proc/self/root")) {
    t_.symlink("/proc/self/root", "eph2/everything");
    // Fails in lenient mode too, although A.opm2 comes first and could have been returned as a
    // partial result.
    EXPECT_FALSE(discover_products(t_.path("eph2"), false, &out));
  }

  // A directory without any product is no success either.
  t_.write("empty/notes.txt", 3);
  EXPECT_FALSE(discover_products(t_.path("empty"), false, &out));
}

TEST_F(DiscoveryTest, CatalogueOfADataDirectory) {
  const std::string dir = t_.mkdir("data");
  const std::string b = t_.write("data/b.opm2", opm2(10, 0, kJ2000, 8));
  const std::string a = t_.write("data/a.opm2", opm2(301, 3, kJ2000, 8));
  const std::string catalog = join_path(dir, kCatalogFileName);

  std::vector<ProductRecord> scanned;
  // The directory is named data, so this first call scans, returns the records in scan order and
  // writes the catalogue as a side effect.
  ASSERT_TRUE(discover_products(dir, false, &scanned));
  // b.opm2 was created first, so the order comes from the names and not from the time of creation.
  EXPECT_EQ(paths_of(scanned), (std::vector<std::string>{a, b}));
  ASSERT_TRUE(std::filesystem::exists(catalog));

  // Rewritten in place with the same length: the catalogue still holds, and
  // its stored records come back although the file now says otherwise.
  t_.write("data/b.opm2", opm2(399, 3, kJ2000, 8));
  std::vector<ProductRecord> cached;
  ASSERT_TRUE(discover_products(dir, false, &cached));
  ASSERT_EQ(cached.size(), 2u);
  // Sorted by target: 10 (b) before 301 (a), unlike the scan.
  EXPECT_EQ(paths_of(cached), (std::vector<std::string>{b, a}));
  // The file now holds target 399, so a value of 10 can only come from the catalogue. Files
  // rewritten with the same name and length are not noticed.
  EXPECT_EQ(cached[0].target_id, 10);

  // A new data file makes the catalogue stale: scanned and written again.
  t_.write("data/c.opm2", opm2(499, 4, kJ2000, 8));
  std::vector<ProductRecord> rescanned;
  ASSERT_TRUE(discover_products(dir, false, &rescanned));
  EXPECT_EQ(rescanned.size(), 3u);
  // b is second both by file name and by target (301, 399, 499), so the index does not depend on
  // which order the call returns.
  EXPECT_EQ(rescanned[1].target_id, 399);  // b.opm2 probed afresh
  std::vector<ProductRecord> reread;
  ASSERT_TRUE(read_catalog_cache(catalog, dir, &reread));
  EXPECT_EQ(reread.size(), 3u);

  // A corrupt catalogue is replaced by a scan and a rewrite.
  runtime_test::write_bytes(catalog, Bytes(200, 0xEE));
  // The garbage is 200 bytes long, more than the 128-byte header, so it has to be refused for its
  // contents and not merely for being short.
  ASSERT_TRUE(discover_products(dir, false, &reread));
  EXPECT_TRUE(read_catalog_cache(catalog, dir, &reread));
}

TEST_F(DiscoveryTest, WhichDirectoriesUseACatalogue) {
  struct Case {
    const char* dir;
    bool plant_catalogue;  // an index.opc (of garbage) present before the scan
    bool catalogue_after;
  };
  // A catalogue is used when the directory is named exactly data, opm2 or sbdb, or when an
  // index.opc is already there. "Data" and "data2" do not match. In x/eph2 the mere presence of
  // the file is enough, even though its ten bytes are garbage.
  const Case cases[] = {
      {"x/data", false, true},   {"x/opm2", false, true},  {"x/sbdb", false, true},
      {"x/Data", false, false},  {"x/eph", false, false},  {"x/eph2", true, true},
      {"x/data2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string dir = t_.mkdir(c.dir);
    t_.write(std::string(c.dir) + "/a.opm2", opm2(10, 0, kJ2000, 8));
    const std::string catalog = join_path(dir, kCatalogFileName);
    if (c.plant_catalogue) runtime_test::write_bytes(catalog, Bytes(10, 1));
    std::vector<ProductRecord> out;
    ASSERT_TRUE(discover_products(dir, false, &out));
    std::vector<ProductRecord> cached;
    // Reading the catalogue, rather than looking for the file, also proves that the planted
    // garbage was replaced by a valid one.
    EXPECT_EQ(read_catalog_cache(catalog, dir, &cached), c.catalogue_after);
  }
  // A data directory whose scan finds nothing gets no catalogue.
  const std::string empty = t_.mkdir("y/data");
  t_.write("y/data/bad.opm2", Bytes{1});
  std::vector<ProductRecord> out;
  // The scan is lenient and skips the bad file, which leaves no record and therefore no success.
  EXPECT_FALSE(discover_products(empty, false, &out));
  EXPECT_FALSE(std::filesystem::exists(join_path(empty, kCatalogFileName)));
}

// Records for the instance tests: one per (path, instance) of one key.
ProductRecord keyed(const std::string& path, int32_t type, uint64_t key, uint64_t instance,
                    int32_t target = 10) {
  // The source tag of 1 matches the key that hold() stores, and the subtag keeps its default,
  // which has to be 0 for the two to agree. A record then clashes with a held handle exactly when
  // product key and instance are equal.
  ProductRecord r;
  r.block_target_id = r.target_id = target;
  r.block_method_id = r.method_id = 1;
  r.frame_id = 1;
  r.source_type = type;
  r.product_key = key;
  r.instance = instance;
  r.source_tag = 1;
  r.jd_tdb_start = kJ2000;
  r.jd_tdb_end = kJ2000 + 1;
  r.path = path;
  return r;
}

// Puts a handle into the registry without any file behind it; the path only says who owns the key.
// The function returns void because ASSERT_TRUE needs that, and a failure leaves this helper but
// not the calling test.
void hold(RuntimeRegistry* registry, const std::string& path, int32_t type, uint64_t key,
          uint64_t instance) {
  ProductHandle h;
  h.key = ProductHandleKey{key, instance, 1, 0};
  h.source_type = type;
  h.path = path;
  ASSERT_TRUE(registry->store_handle(h));
}

std::vector<uint64_t> instances_of(const std::vector<ProductRecord>& records) {
  std::vector<uint64_t> out;
  for (const ProductRecord& r : records) out.push_back(r.instance);
  return out;
}

TEST(AssignUniqueInstancesTest, FilesKeepOneKeyAndMoveOffTakenOnes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, uint64_t>> held;  // OPM2 handles (path, instance) of key 7
    std::vector<ProductRecord> batch;
    std::vector<uint64_t> instances;
  };
  // A file is identified by its path together with its source type. A record keeps its instance if
  // the key is free or already belongs to its file; otherwise it takes the next free number. With
  // x on 1 and y on 2, file a goes from 1 to 3. Once the first k.bsp record has moved to 2, the
  // others of that file follow. After the largest number the search goes on at 1, not 0.
  const Case cases[] = {
      {"free keys stay", {}, {keyed("a", 1, 7, 1), keyed("b", 1, 7, 2)}, {1, 2}},
      {"the registry holds the key for the same file", {{"a", 1}}, {keyed("a", 1, 7, 1)}, {1}},
      {"the registry holds the key for another file",
       {{"x", 1}, {"y", 2}},
       {keyed("a", 1, 7, 1)},
       {3}},
      {"two files of the batch with one key", {}, {keyed("a", 1, 7, 1), keyed("b", 1, 7, 1)}, {1, 2}},
      {"records of one file share the moved key",
       {{"x", 1}},
       {keyed("k.bsp", 2, 7, 1, 301), keyed("k.bsp", 2, 7, 1, 399), keyed("k.bsp", 2, 7, 1, 3)},
       {2, 2, 2}},
      {"the same path under another source type is another file",
       {},
       {keyed("a", 1, 7, 1), keyed("a", 3, 7, 1)},
       {1, 2}},
      {"product key 0 is left alone, other types only occupy",
       {},
       {keyed("a", 4, 7, 1), keyed("b", 1, 7, 1), keyed("c", 1, 0, 1)},
       {1, 2, 1}},
      {"instance after the last wraps to 1", {{"x", kMax}}, {keyed("a", 1, 7, kMax)}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeRegistry registry;
    for (const auto& [path, instance] : c.held) hold(&registry, path, 1, 7, instance);
    // The instances are changed in place, so the constant case needs a copy.
    std::vector<ProductRecord> batch = c.batch;
    ASSERT_TRUE(assign_unique_instances(&batch, &registry));
    EXPECT_EQ(instances_of(batch), c.instances);
  }
  RuntimeRegistry registry;
  std::vector<ProductRecord> empty;
  EXPECT_TRUE(assign_unique_instances(&empty, &registry));
  EXPECT_FALSE(assign_unique_instances(nullptr, &registry));
  EXPECT_FALSE(assign_unique_instances(&empty, nullptr));
}

TEST(AssignUniqueInstancesTest, CataloguesMoveWholeKeepingTheirGaps) {
  // The product key shared by the Kepler catalogue bodies. These records are moved as a group per
  // file, since each body has an instance of its own.
  const uint64_t kCat = kProductKeyOkc1;
  struct Case {
    const char* what;
    std::vector<uint64_t> held;  // instances of key 6 held by another file
    std::vector<uint64_t> members;
    bool ok;
    std::vector<uint64_t> instances;
  };
  // The whole range between smallest and largest member must be free, not only the members'
  // numbers. With 1 and 6 taken, {1, 2, 5} could become {3, 4, 7} without a direct clash, but 6
  // lies inside 3..7, so the group goes to 7..11. In the last case 1 is ruled out because 2 is
  // taken, and starting at 3 would put the top member at 2^64, one past the largest number.
  const Case cases[] = {
      {"no conflict", {}, {1, 2, 5}, true, {1, 2, 5}},
      {"a clash moves the group to the first free range", {2}, {1, 2, 5}, true, {3, 4, 7}},
      {"taken keys inside the range push it on", {1, 6}, {1, 2, 5}, true, {7, 8, 11}},
      {"order of members is kept", {0}, {5, 0, 2}, true, {6, 1, 3}},
      {"two bodies of one instance", {}, {3, 3}, false, {}},
      {"far-apart instances cost no walk over the gap",
       {0, 5},
       {0, uint64_t{1} << 62},
       true,
       {6, (uint64_t{1} << 62) + 6}},
      {"a span of 2^64 - 2 cannot move", {0}, {0, kMax - 1}, false, {}},
      {"a range past 2^64 - 1 cannot hold the group", {0, 2}, {0, kMax - 2}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeRegistry registry;
    // The holder has another path, so a shared number is a clash and not the same file loaded
    // again.
    for (uint64_t i : c.held) hold(&registry, "other.okc1", kSourceTypeOkc1Body, kCat, i);
    std::vector<ProductRecord> batch;
    for (uint64_t m : c.members) batch.push_back(keyed("cat.okc1", kSourceTypeOkc1Body, kCat, m));
    EXPECT_EQ(assign_unique_instances(&batch, &registry), c.ok);
    // After a failure the instances are not compared, so the test promises nothing about the batch
    // in that case.
    if (c.ok) {
      EXPECT_EQ(instances_of(batch), c.instances);
    }
  }

  // Two catalogues of one batch: the second moves off the first's keys, and
  // an OPM2 record's key taken earlier in the batch counts too.
  RuntimeRegistry registry;
  std::vector<ProductRecord> batch = {
      keyed("one.okc1", 7, kCat, 0), keyed("one.okc1", 7, kCat, 1),
      keyed("two.okc1", 7, kCat, 0), keyed("two.okc1", 7, kCat, 1)};
  ASSERT_TRUE(assign_unique_instances(&batch, &registry));
  // Nothing was stored in the registry, so the second file can only have moved because keys given
  // out earlier in the batch are remembered.
  EXPECT_EQ(instances_of(batch), (std::vector<uint64_t>{0, 1, 2, 3}));
}

TEST(CoverageSetTest, OverlapIsOpenAndPerRoute) {
  CoverageSet set;
  // Reused for both insertions, so the set ends up with two separate spans, 100 to 200 and 300 to
  // 400, for one route.
  ProductRecord r = keyed("a", 1, 7, 1);  // target 10, center 0, method 1, frame 1
  r.jd_tdb_start = 100.0;
  r.jd_tdb_end = 200.0;
  coverage_set_insert(&set, r);
  r.jd_tdb_start = 300.0;
  r.jd_tdb_end = 400.0;
  coverage_set_insert(&set, r);
  struct Case {
    const char* what;
    double start, end;
    int32_t center, method, frame;
    bool overlaps;
  };
  // Two spans overlap when each starts before the other ends, with equality not counting. The span
  // 200 to 300 touches both stored ones and overlaps neither. The last three cases lie inside the
  // first span and differ from it only in center, method or frame.
  const Case cases[] = {
      {"inside", 120, 130, 0, 1, 1, true},
      {"covering both", 0, 1000, 0, 1, 1, true},
      {"crossing the start", 50, 101, 0, 1, 1, true},
      {"touching the end", 200, 300, 0, 1, 1, false},
      {"touching the start", 50, 100, 0, 1, 1, false},
      {"between", 210, 290, 0, 1, 1, false},
      {"another center", 120, 130, 3, 1, 1, false},
      {"another method", 120, 130, 0, 2, 1, false},
      {"another frame", 120, 130, 0, 1, 2, false},
  };
  for (const Case& c : cases) {
    // The query has another path than the inserted records, so an overlap is found whichever file
    // the coverage came from.
    ProductRecord q = keyed("b", 1, 7, 1);
    q.jd_tdb_start = c.start;
    q.jd_tdb_end = c.end;
    q.center_id = c.center;
    q.method_id = c.method;
    q.frame_id = c.frame;
    EXPECT_EQ(coverage_set_overlaps(set, q), c.overlaps) << c.what;
  }
}

TEST(NextFreeInstanceTest, SkipsUsedAndHeldKeys) {
  RuntimeRegistry registry;
  hold(&registry, "x", 1, 7, 1);
  hold(&registry, "x", 1, 7, 3);
  // Together with the registry this takes the numbers 1, 2, 3 and 5 under tag 1. A search from 0
  // still gives 4, so 0 is not offered although nobody holds it. The starting number itself is a
  // candidate, so 4 gives 4 and 5 gives 6.
  UsedKeys used = {ProductHandleKey{7, 2, 1, 0}, ProductHandleKey{7, 5, 1, 0}};
  EXPECT_EQ(next_free_instance(registry, 7, 1, 0, 0, used), 4u);
  EXPECT_EQ(next_free_instance(registry, 7, 1, 0, 4, used), 4u);
  EXPECT_EQ(next_free_instance(registry, 7, 1, 0, 5, used), 6u);
  EXPECT_EQ(next_free_instance(registry, 7, 2, 0, 1, used), 1u);  // another tag
  hold(&registry, "x", 1, 7, kMax);
  // The largest number is now held as well, so the search wraps to 1, passes 1, 2 and 3 and ends
  // at 4.
  EXPECT_EQ(next_free_instance(registry, 7, 1, 0, kMax, used), 4u);
}

TEST_F(DiscoveryTest, ExplicitPathsAddEveryRecordAndRegisterSources) {
  const std::string a = t_.write("a.opm2", opm2(10, 0, kJ2000, 8));
  const std::string b = t_.write("b.opm2", opm2(10, 0, kJ2000 + 2, 8));  // overlaps a
  const std::string k = t_.write("k.bsp", spk_moon_earth(0.0, 86400.0 * 10));
  RuntimeRegistry registry;
  ASSERT_TRUE(load_products_at_path(a.c_str(), false, &registry));
  // The overlap with a does not keep b out. Coverage is only weighed when data roots are searched,
  // not for a path that was named explicitly.
  ASSERT_TRUE(load_products_at_path(b.c_str(), false, &registry));
  ASSERT_TRUE(load_products_at_path(a.c_str(), false, &registry));  // the same file again
  ASSERT_TRUE(load_products_at_path((k + "//").c_str(), false, &registry));

  const std::vector<ProductRecord> rs = registry_records(registry);
  // Three OPM2 records, because loading a again adds its record a second time, and four from the
  // kernel.
  ASSERT_EQ(rs.size(), 7u);
  // Both OPM2 files carry key 7 instance 1: b moves to 2; a keeps 1 both times.
  EXPECT_EQ(instances_of({rs[0], rs[1], rs[2]}), (std::vector<uint64_t>{1, 2, 1}));
  EXPECT_EQ(paths_of({rs[0], rs[1], rs[2]}), (std::vector<std::string>{a, b, a}));
  // The four kernel records share one key and instance, so a single handle serves the whole file.
  for (int i = 3; i < 7; ++i) {
    EXPECT_EQ(rs[i].path, k);  // trimmed
    EXPECT_EQ(rs[i].product_key, kProductKeySpkGeneric);
    EXPECT_EQ(rs[i].instance, 1u);
  }

  ProductHandle h;
  // Looks b up under the instance it was moved to; the number written in its file belongs to a.
  ASSERT_TRUE(registry.find_handle(ProductHandleKey{7, 2, 1, 0}, &h));
  EXPECT_EQ(h.path, b);
  EXPECT_EQ(h.source_type, kSourceTypeOpm2);
  EXPECT_EQ(h.strong, nullptr);  // opened on first use
  ASSERT_TRUE(registry.find_handle(product_handle_key(rs[3]), &h));
  EXPECT_EQ(h.source_type, kSourceTypeSpk);
  EXPECT_NE(h.strong, nullptr);  // opened now

  const std::string bad = t_.write("bad.opm2", Bytes{1, 2});
  // The cast gives the null pointer the type const char*, without which the braced list would have
  // no common element type.
  for (const char* p : {static_cast<const char*>(nullptr), "", bad.c_str(), "/no/such/file.opm2"}) {
    EXPECT_FALSE(load_products_at_path(p, false, &registry)) << (p ? p : "null");
  }
  EXPECT_FALSE(load_products_at_path(a.c_str(), false, nullptr));
  // None of the failed calls may have added a record.
  EXPECT_EQ(registry.product_count(), 7u);
}

TEST_F(DiscoveryTest, TwoCopiesOfAKeplerCatalogueGetDistinctKeys) {
  // Both files get the same bytes, so they claim identical keys and the second one has to move.
  const Bytes image = testing_fixtures::sample_catalog().write();
  const std::string one = t_.write("one.okc1", image);
  const std::string two = t_.write("two.okc1", image);
  RuntimeRegistry registry;
  ASSERT_TRUE(load_products_at_path(one.c_str(), false, &registry));
  ASSERT_TRUE(load_products_at_path(two.c_str(), false, &registry));
  const std::vector<ProductRecord> rs = registry_records(registry);
  ASSERT_EQ(rs.size(), 6u);
  // Bodies 0, 1, 2 of the first copy keep their instances; the second copy
  // moves whole to 3, 4, 5.
  EXPECT_EQ(instances_of(rs), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  // rs[4] is body 1 of the second copy. Its instance became 4 but its index into the file is still
  // 1, so renumbering does not change which body is read.
  EXPECT_EQ(rs[4].catalog_index, 1);
  ProductHandle h;
  ASSERT_TRUE(registry.find_handle(product_handle_key(rs[4]), &h));
  EXPECT_EQ(h.path, two);
  EXPECT_EQ(h.source_type, kSourceTypeOkc1Body);
}

TEST_F(DiscoveryTest, ExplicitDirectoriesFollowTheStrictFlag) {
  const std::string dir = t_.mkdir("eph");
  t_.write("eph/a.opm2", opm2(10, 0, kJ2000, 8));
  t_.write("eph/b.opm2", Bytes{'c', 'o', 'r', 'r', 'u', 'p', 't'});
  t_.write("eph/c.opm2", opm2(301, 3, kJ2000, 8));
  RuntimeRegistry lenient;
  ASSERT_TRUE(load_products_at_path(dir.c_str(), false, &lenient));
  EXPECT_EQ(lenient.product_count(), 2u);
  RuntimeRegistry strict;
  // a.opm2 is good and comes before the corrupt file, yet nothing of it reaches the registry:
  // records are added only after the whole scan has succeeded.
  EXPECT_FALSE(load_products_at_path(dir.c_str(), true, &strict));
  EXPECT_EQ(strict.product_count(), 0u);
}

TEST_F(DiscoveryTest, RegisteringSourcesThatCannotBeOpened) {
  // A record whose SPK file is no kernel keeps its place; no handle is kept.
  const std::string fake = t_.write("fake.bsp", 2048);
  RuntimeRegistry registry;
  ProductRecord r = keyed(fake, kSourceTypeSpk, kProductKeySpkGeneric, 1);
  // An SPK source is opened when it is registered, so a file that is no kernel fails here. An OPM2
  // handle is stored unopened, and such a failure would not show at this point.
  EXPECT_FALSE(register_product_handle(r, &registry));
  ProductHandle h;
  EXPECT_FALSE(registry.find_handle(product_handle_key(r), &h));
  // Nothing for a record without key or path.
  EXPECT_FALSE(register_product_handle(keyed("", 1, 7, 1), &registry));
  EXPECT_FALSE(register_product_handle(keyed("a", 1, 0, 1), &registry));
}

TEST_F(DiscoveryTest, DataRootsAddOnlyWhatIsNotCoveredYet) {
  // Layout: explicit file e.opm2; configured root cfg (searched as cfg/data);
  // ORVANE_DATA_ROOT env/opm2; the working directory work with work/data;
  // and ../data of it, t/data.
  const double d0 = kJ2000;
  const std::string explicit_file = t_.write("e.opm2", opm2(10, 0, d0, 8));  // [d0, d0+8)
  // Covers [d0+4, d0+12) and so loses to the explicit file, which ends at d0+8.
  t_.write("cfg/data/a_overlaps_explicit.opm2", opm2(10, 0, d0 + 4, 8));
  t_.write("cfg/data/b_touches_explicit.opm2", opm2(10, 0, d0 + 8, 8));   // [d0+8, d0+16)
  // Covers [d0+15, d0+23) and loses to b, which ends at d0+16. Accepted records therefore count at
  // once, even against later files of the same root.
  t_.write("cfg/data/c_overlaps_b.opm2", opm2(10, 0, d0 + 15, 8));       // same root, later
  t_.write("cfg/data/corrupt.opm2", Bytes{0});                           // always lenient
  t_.write("cfg/not_searched.opm2", opm2(301, 3, d0, 8));
  t_.write("env/opm2/m.opm2", opm2(301, 3, d0, 8));
  // This would overlap c_overlaps_b between d0+20 and d0+23, but that file was refused. It is
  // accepted, so refused records leave no coverage behind.
  t_.write("env/opm2/m_later_root_loses.opm2", opm2(10, 0, d0 + 20, 8)); // [d0+20, d0+28)
  t_.write("work/data/w.opm2", opm2(10, 0, d0 + 20, 8));                 // overlaps env's
  t_.write("work/data/w2.opm2", opm2(399, 3, d0, 8));
  t_.write("data/up.opm2", opm2(499, 4, d0, 8));
  t_.mkdir("work");

  RuntimeRegistry registry;
  // The explicit file has to be in the registry first, because the roots are measured against the
  // coverage already registered.
  ASSERT_TRUE(load_products_at_path(explicit_file.c_str(), false, &registry));
  {
    // The guards live in an inner block, so the environment and the working directory are back to
    // normal before the results are checked.
    EnvironmentGuard env(kDataRootEnvironmentVariable, t_.path("env/opm2/").c_str());
    WorkingDirectoryGuard cwd(t_.path("work"));
    ASSERT_TRUE(cwd.ok());
    discover_data_roots(&registry, {explicit_file}, t_.path("cfg").c_str());
  }
  std::vector<std::string> names;
  for (const ProductRecord& r : registry_records(registry)) names.push_back(r.path);
  // The order shows the precedence of the roots: the configured one, the environment variable,
  // data in the working directory, then ../data. Records from the last two keep relative paths,
  // which make sense only in the directory where the search ran.
  EXPECT_EQ(names, (std::vector<std::string>{
                       explicit_file,
                       t_.path("cfg/data/b_touches_explicit.opm2"),
                       t_.path("env/opm2/m.opm2"),
                       t_.path("env/opm2/m_later_root_loses.opm2"),
                       "data/w2.opm2",
                       "../data/up.opm2",
                   }));
  // Every root searched is named data or opm2 and now has a catalogue; the
  // configured directory itself was not searched.
  EXPECT_TRUE(std::filesystem::exists(t_.path("cfg/data/index.opc")));
  EXPECT_TRUE(std::filesystem::exists(t_.path("env/opm2/index.opc")));
  EXPECT_TRUE(std::filesystem::exists(t_.path("work/data/index.opc")));
  EXPECT_TRUE(std::filesystem::exists(t_.path("data/index.opc")));
  EXPECT_FALSE(std::filesystem::exists(t_.path("cfg/index.opc")));
  // Handles of the roots' OPM2 files are registered under their renumbered keys.
  const std::vector<ProductRecord> rs = registry_records(registry);
  ProductHandle h;
  ASSERT_TRUE(registry.find_handle(product_handle_key(rs[1]), &h));
  EXPECT_EQ(h.path, rs[1].path);
  // Both files carry key 7 and the same instance, so the record from the root was moved off the
  // number held by the explicit file.
  EXPECT_NE(rs[1].instance, rs[0].instance);
}

TEST_F(DiscoveryTest, RootsEqualToExplicitPathsOrUnsetAreNotSearched) {
  t_.write("cfg/data/a.opm2", opm2(10, 0, kJ2000, 8));
  t_.write("env/data/b.opm2", opm2(301, 3, kJ2000, 8));
  // An empty working directory, with no data directory beside it either, so that only the
  // configured root and the variable can add products.
  t_.mkdir("work");
  struct Case {
    const char* what;
    const char* env;  // null: unset
    std::vector<std::string> explicit_paths;
    size_t added;
  };
  // Given with a trailing separator, while the configured root is spelled without one and without
  // "data"; the two must be compared after both are brought into the same form.
  const std::string cfg_data = t_.path("cfg/data/");
  const Case cases[] = {
      {"both roots", "env", {}, 2},
      {"a root equal to an explicit path with a trailing separator", "env", {cfg_data}, 1},
      {"an empty variable adds no root", "", {}, 1},
      {"an unset variable adds no root", nullptr, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RuntimeRegistry registry;
    // Keeps apart the three states of the variable: a path inside the tree, set but empty, and
    // unset. In the last case the empty string is built but not used, since the guard is given
    // null.
    const std::string env_value = c.env != nullptr && c.env[0] != '\0' ? t_.path(c.env) : "";
    EnvironmentGuard env(kDataRootEnvironmentVariable, c.env == nullptr ? nullptr : env_value.c_str());
    WorkingDirectoryGuard cwd(t_.path("work"));
    ASSERT_TRUE(cwd.ok());
    discover_data_roots(&registry, c.explicit_paths, t_.path("cfg").c_str());
    // Neither file overlaps the other, so the count equals the number of roots searched that hold
    // a product.
    EXPECT_EQ(registry.product_count(), c.added);
  }
  // No registry: nothing happens.
  discover_data_roots(nullptr, {}, nullptr);
}

TEST_F(DiscoveryTest, RealKernelsThroughACatalogue) {
  const std::string kernel = spk_test::shared_spk("de430-2015-03-02.bsp");
  if (!std::filesystem::exists(kernel)) ORVANE_REFERENCE_ABSENT() << kernel;
  const std::string dir = t_.mkdir("data");
  // The link gives the kernel a shorter name inside the tree, and the kernel id is derived from
  // that name, not from the file it points to.
  t_.symlink(kernel, "data/de430.bsp");
  std::vector<ProductRecord> scanned, cached;
  ASSERT_TRUE(discover_products(dir, false, &scanned));
  ASSERT_TRUE(discover_products(dir, false, &cached));  // from index.opc
  ASSERT_EQ(cached.size(), scanned.size());
  // Records from the catalogue come back sorted, while the scan returns them in file order, so
  // they must be sorted alike before being compared by index.
  sort_product_records(&scanned);
  for (size_t i = 0; i < cached.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cached[i].target_id, scanned[i].target_id);
    EXPECT_EQ(cached[i].center_id, scanned[i].center_id);
    EXPECT_EQ(cached[i].jd_tdb_start, scanned[i].jd_tdb_start);
    EXPECT_EQ(cached[i].jd_tdb_end, scanned[i].jd_tdb_end);
    // The key is derived from the path again on reading, and it also has to equal the one the scan
    // produced, or handles would be looked up under different keys.
    EXPECT_EQ(cached[i].product_key, spk_kernel_id_from_path(cached[i].path));
    EXPECT_EQ(cached[i].product_key, scanned[i].product_key);
    EXPECT_EQ(cached[i].window_step, scanned[i].window_step);
  }
  RuntimeRegistry registry;
  ASSERT_TRUE(load_products_at_path(dir.c_str(), false, &registry));
  ProductHandle h;
  // The record came from a separate discovery call, yet its key finds the handle, so a kernel
  // loaded through the catalogue is registered and opened under the same key.
  ASSERT_TRUE(registry.find_handle(product_handle_key(cached[0]), &h));
  EXPECT_NE(h.strong, nullptr);
}

}  // namespace
}  // namespace orvane
