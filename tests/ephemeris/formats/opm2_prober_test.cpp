/*
 * Probes OPM2 files of several names and contents and checks the result code, the appended record
 * and the records already present, then checks how the prober is registered. Product images are
 * built in memory, written to a temporary directory and read back through discover_opm2_product. A
 * process-wide flag consulted by the replaced operator new makes allocation fail on demand. It has
 * to be cleared before the next test macro runs, since the test framework allocates too.
 */
#include "ephemeris/formats/opm2_prober.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "bytes/deflate_fixture.h"
#include "ephemeris/formats/opm2_fixture.h"

// While set, every allocation of this program fails: the way to see what the
// prober and its registration do when memory runs out.
std::atomic<bool> g_fail_allocations{false};

// A request for zero bytes becomes one byte, because malloc(0) may return null and operator new
// must not.
void* operator new(std::size_t size) {
  if (g_fail_allocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Out of line, so that the compiler does not pair an inlined free with new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

using opm2_fixture::Bytes;
using opm2_fixture::Product;

// Gives each test its own directory. TearDown deletes what write() recorded before it calls rmdir,
// which removes only empty directories, so a file made by other means would keep the directory
// alive.
class Opm2ProberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/opm2_prober_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and dir_ is set
    // from the result.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// Blocks 3..12 of step 0.5 from 2451545; coverage narrower than the grid.
Product product() {
  // The grid runs from 2451545 + 3 * 0.5 = 2451546.5 to 2451545 + 13 * 0.5 = 2451551.5. The
  // coverage lies inside it at both ends, so a record that took one for the other would show.
  Product p;
  p.target = 10;
  p.center = 0;
  p.first = 3;
  p.blocks = 10;
  p.epoch = 2451545.0;
  p.step = 0.5;
  p.jd_start = 2451546.75;
  p.jd_end = 2451550.25;
  return p;
}
Bytes product_bytes(uint32_t key) {
  opm2_fixture::Image img = product().image();
  img.product_key = key;
  return img.build();
}

// Stands for a record found earlier; its path tells whether a later probe disturbed it.
ProductRecord existing(int i) {
  ProductRecord r;
  r.block_index = i;
  r.instance = i;
  r.path = "earlier/" + std::to_string(i);
  return r;
}

TEST_F(Opm2ProberTest, NamesAndContents) {
  Bytes bad_grid = product_bytes(7);
  {
    opm2_fixture::Image img = product().image();
    opm2_fixture::patch(&img.find(kOpm2TagGrid)->bytes, 32, 0, 8);  // step 0
    bad_grid = img.build();
  }
  struct Row {
    const char* name;
    Bytes bytes;
    bool create;
    int result;
  };
  // The name is judged apart from the contents: a good image under a foreign extension is not
  // mine, while a matching name with unreadable contents is a failure. Letter case does not
  // matter, but the digit in "x.0pm2" is no match for the letter.
  const std::vector<Row> rows = {
      {"x.opm2", product_bytes(7), true, kProbeAppended},
      {"DATA.OPM2", product_bytes(7), true, kProbeAppended},
      {"mixed.Opm2", product_bytes(7), true, kProbeAppended},
      {"packed.opm2", testing::deflate_bytes(product_bytes(7), 31), true, kProbeAppended},
      {"x.opm", product_bytes(7), true, kProbeNotMine},
      {"x.opm2.bak", product_bytes(7), true, kProbeNotMine},
      {"x.0pm2", product_bytes(7), true, kProbeNotMine},
      {"empty.opm2", {}, true, kProbeFailed},
      {"missing.opm2", {}, false, kProbeFailed},
      {"bad_grid.opm2", bad_grid, true, kProbeFailed},
      {"text.opm2", Bytes{'h', 'e', 'l', 'l', 'o'}, true, kProbeFailed},
      {"damaged_gzip.opm2", Bytes{0x1F, 0x8B, 8, 0, 0, 0}, true, kProbeFailed},
  };
  for (const Row& row : rows) {
    const std::string path = row.create ? write(row.name, row.bytes) : dir_ + "/" + row.name;
    // With three records present the new one gets ordinal 4, which is seen below in both
    // block_index and instance.
    std::vector<ProductRecord> out = {existing(1), existing(2), existing(3)};
    EXPECT_EQ(discover_opm2_product(path, nullptr, &out), row.result) << row.name;
    // Stops the test on a wrong size, since out[2] and out[3] are read next.
    ASSERT_EQ(out.size(), row.result == kProbeAppended ? 4u : 3u) << row.name;
    EXPECT_EQ(out[2].path, "earlier/3") << row.name;
    if (row.result != kProbeAppended) continue;
    // The record, from the decompressed image where the file is packed.
    const ProductRecord& r = out[3];
    EXPECT_EQ(r.block_target_id, 10);
    EXPECT_EQ(r.block_center_id, 0);
    EXPECT_EQ(r.block_method_id, 1);
    EXPECT_EQ(r.block_index, 4);
    EXPECT_EQ(r.product_key, 7u);
    EXPECT_EQ(r.instance, 4u);
    EXPECT_EQ(r.source_tag, 1);
    EXPECT_EQ(r.source_subtag, 0);
    EXPECT_EQ(r.target_id, 10);
    EXPECT_EQ(r.center_id, 0);
    EXPECT_EQ(r.method_id, 1);
    EXPECT_EQ(r.frame_id, 1);
    EXPECT_EQ(r.source_type, kSourceTypeOpm2);
    EXPECT_EQ(r.jd_tdb_start, 2451546.75);
    EXPECT_EQ(r.jd_tdb_end, 2451550.25);
    // The coverage is carried by the two plain doubles; the split dates stay at zero.
    EXPECT_EQ(r.start_sjd.day, 0);
    EXPECT_EQ(r.end_sjd.fraction, 0.0);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.window_mode, 2);
    EXPECT_EQ(r.window_epoch, 2451545.0);
    EXPECT_EQ(r.window_step, 0.5);
    // The window fields describe the block grid, 10 blocks from number 3, and not the narrower
    // coverage.
    EXPECT_EQ(r.window_first, 3);
    EXPECT_EQ(r.window_count, 10u);
    EXPECT_EQ(r.catalog_index, 0);
  }
}

TEST_F(Opm2ProberTest, ProductKeyAndOrdinal) {
  const std::string zero = write("zero.opm2", product_bytes(0));
  const std::string seven = write("seven.opm2", product_bytes(7));
  std::vector<ProductRecord> out;
  const int strict = 1;
  ASSERT_EQ(discover_opm2_product(zero, &strict, &out), kProbeAppended);
  ASSERT_EQ(discover_opm2_product(seven, nullptr, &out), kProbeAppended);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].product_key, 1u);  // 0 is read as 1
  EXPECT_EQ(out[0].block_index, 1);
  EXPECT_EQ(out[1].product_key, 7u);
  EXPECT_EQ(out[1].instance, 2u);
  // Without an output vector even a good file is reported as not mine, not as failed.
  EXPECT_EQ(discover_opm2_product(seven, nullptr, nullptr), kProbeNotMine);

  // Out of memory while probing: failed, and the records are as they were.
  g_fail_allocations = true;
  // The result is kept in a plain int and checked after the flag is cleared, because the check
  // itself may allocate.
  const int result = discover_opm2_product(seven, nullptr, &out);
  g_fail_allocations = false;
  EXPECT_EQ(result, kProbeFailed);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].path, seven);
}

// The path has to be relative to be five bytes long, so the test moves into the directory. The
// four-byte "opm2" is shorter than the extension and must be refused.
TEST_F(Opm2ProberTest, AFiveBytePathIsTheExtensionAlone) {
  write(".opm2", product_bytes(7));
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  std::vector<ProductRecord> out;
  const int result = discover_opm2_product(".opm2", nullptr, &out);
  const int short_result = discover_opm2_product("opm2", nullptr, &out);
  // Goes back before the results are checked, so that a failed check cannot leave later tests in a
  // directory that is about to be removed.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(result, kProbeAppended);
  EXPECT_EQ(short_result, kProbeNotMine);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].path, ".opm2");
}

TEST(Opm2ProberRegistration, AppendsAndReportsFailure) {
  EXPECT_FALSE(register_opm2_prober(nullptr));
  std::vector<ProductProber> probers;
  ASSERT_TRUE(register_opm2_prober(&probers));
  ASSERT_EQ(probers.size(), 1u);
  EXPECT_EQ(probers[0], &discover_opm2_product);
  EXPECT_TRUE(path_has_extension_folded("A.BSP", ".bsp"));
  EXPECT_FALSE(path_has_extension_folded("bsp", ".bsp"));

  // Out of memory: reported, and the vector is as it was.
  std::vector<ProductProber> empty;
  // A fresh vector has no capacity, so its first append must allocate and therefore meets the
  // failure.
  g_fail_allocations = true;
  const bool registered = register_opm2_prober(&empty);
  g_fail_allocations = false;
  EXPECT_FALSE(registered);
  EXPECT_TRUE(empty.empty());
  // Only ASCII letters fold: a byte above 0x7F is compared as it is.
  EXPECT_FALSE(path_has_extension_folded("x.opm\xC3\xA9", ".opm2"));
}

}  // namespace
}  // namespace orvane
