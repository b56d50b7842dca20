/*
 * Checks the catalogue cache against real files in a temporary tree: the directory fingerprint,
 * the byte layout of the catalogue, what the reader refuses, what the writer refuses, and the
 * record order. Most tests start from the fixture's two data files and four unsorted records,
 * write a catalogue from them, then change the data files, the catalogue bytes or the records and
 * call the reader or writer again. The expected hash and the raw byte offsets are worked out here,
 * apart from the code under test, so the layout test and the corruption table have to change
 * together with the format. A catalogue reads back only while the fingerprint stored in its header
 * matches the directory, which is why helper files added midway must not be data files.
 */
#include "ephemeris/runtime/catalog_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/data_paths.h"
#include "ephemeris/runtime/temp_tree.h"

namespace orvane {
namespace {

using runtime_test::read_bytes;
using runtime_test::TempTree;
using runtime_test::write_bytes;
using Bytes = std::vector<uint8_t>;

// FNV-1a with 64 bits: the byte is mixed in by xor before the multiplication, and the product
// wraps modulo 2^64 as unsigned arithmetic does. Swapping the two steps would give plain FNV-1 and
// other values. An empty stream returns the starting constant.
uint64_t fnv1a(const Bytes& stream) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : stream) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The fingerprint written out as its byte stream: name, 0, size LE64.
uint64_t expected_fingerprint(const std::vector<std::pair<std::string, uint64_t>>& sorted_files) {
  // The caller must list the files in byte order of their names, since nothing is sorted here and
  // the hash depends on the order.
  Bytes stream;
  for (const auto& [name, size] : sorted_files) {
    stream.insert(stream.end(), name.begin(), name.end());
    stream.push_back(0);
    // Shifting writes the low byte first whatever the byte order of the host: a size of 300
    // (0x12C) becomes 2C 01 and six zero bytes.
    for (int k = 0; k < 8; ++k) stream.push_back(static_cast<uint8_t>(size >> (8 * k)));
  }
  return fnv1a(stream);
}

// The bytes are copied rather than read through a cast pointer, so the offset need not be aligned.
// The value takes the host's byte order, and the caller must keep off + 4 within the buffer.
// Signed fields are cast by the caller.
uint32_t get_u32(const Bytes& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
// As get_u32 but eight bytes wide; the layout test passes the result through std::bit_cast to
// compare doubles.
uint64_t get_u64(const Bytes& b, size_t off) {
  uint64_t v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}
// The type argument decides how many bytes are overwritten, so the corruption cases spell it out:
// put<uint32_t>(b, 12, 0) clears four bytes, and with uint64_t it would also reach into the field
// at 16. The buffer does not grow, so off + sizeof v must lie inside it.
template <typename T>
void put(Bytes& b, size_t off, T v) {
  std::memcpy(b.data() + off, &v, sizeof v);
}

// Builds a record that the writer accepts. The block ids repeat the record's own because a record
// whose block target or method differs is refused. The other fields get nonzero, mostly distinct
// values, so that two fields swapped in the file would show up in the round trip.
ProductRecord make_record(const std::string& path, int32_t target, int32_t center, double start,
                          double end, int32_t type = kSourceTypeOpm2) {
  ProductRecord r;
  r.block_target_id = r.target_id = target;
  r.block_center_id = r.center_id = center;
  r.block_method_id = r.method_id = 1001;
  r.block_index = 7;
  r.product_key = 0x1234;
  r.instance = 3;
  r.source_tag = 11;
  r.source_subtag = -5;
  r.frame_id = 1;
  r.source_type = type;
  r.jd_tdb_start = start;
  r.jd_tdb_end = end;
  r.path = path;
  r.window_mode = 2;
  r.window_epoch = 2451545.0;
  r.window_step = 32.0;
  r.window_first = -4;
  r.window_count = 99;
  r.catalog_index = 6;
  return r;
}

class CatalogCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works on a tree that
    // could not be made.
    ASSERT_TRUE(tree_.ok());
    dir_ = tree_.mkdir("data");
    // The lengths 100 and 300 reappear in the expected fingerprints and in the layout test's file
    // size field, so they can only change together with those.
    a_ = tree_.write("data/a.opm2", 100);
    b_ = tree_.write("data/sub/b.bsp", 300);
    catalog_ = join_path(dir_, kCatalogFileName);
  }
  // Scan order, not sorted order.
  std::vector<ProductRecord> records() const {
    // Sorting turns these into indexes 0, 2, 3, 1: target 10 comes before 301, start 2451000
    // before 2451545 within target 10, and center 3 before 399 within target 301.
    return {make_record(b_, 10, 0, 2451000.0, 2452000.0, kSourceTypeSpk),
            make_record(a_, 301, 399, 2451545.0, 2451600.0),
            make_record(a_, 10, 0, 2451545.0, 2451600.0),
            make_record(a_, 301, 3, 2440000.0, 2460000.0)};
  }
  TempTree tree_;
  std::string dir_, a_, b_, catalog_;
};

TEST_F(CatalogCacheTest, FingerprintCoversNamesAndSizesOfDataFilesOnly) {
  uint64_t fp = 0;
  TempTree empty;
  ASSERT_TRUE(empty.ok());
  empty.write("notes.txt", 10);
  // A directory whose only file is a text file has to give the same value as one without files.
  ASSERT_TRUE(compute_data_root_fingerprint(empty.root(), &fp));
  EXPECT_EQ(fp, kEmptyDirectoryFingerprint);

  ASSERT_TRUE(compute_data_root_fingerprint(dir_, &fp));
  EXPECT_EQ(fp, expected_fingerprint({{"a.opm2", 100}, {"sub/b.bsp", 300}}));
  uint64_t trailing = 0;
  // Trailing separators must not leak into the hashed names, which are relative to the directory.
  ASSERT_TRUE(compute_data_root_fingerprint(dir_ + "//", &trailing));
  EXPECT_EQ(trailing, fp);

  // Upper-case and mixed-case suffixes are data files; byte order puts 'X'
  // (0x58) before 'a'.
  tree_.write("data/X.BSP", 1);
  // "a.Okc1" sorts before "a.opm2" because 'O' (0x4F) is below 'o' (0x6F); an order that ignores
  // case would expect the same here but would misplace X.BSP.
  tree_.write("data/a.Okc1", 2);
  tree_.write("data/data.txt", 3);
  ASSERT_TRUE(compute_data_root_fingerprint(dir_, &fp));
  EXPECT_EQ(fp, expected_fingerprint({{"X.BSP", 1}, {"a.Okc1", 2}, {"a.opm2", 100},
                                      {"sub/b.bsp", 300}}));

  // The failing calls share fp with the good ones. Its value is saved after them and compared with
  // the next good result, so a failing call that overwrote fp would be noticed there.
  EXPECT_FALSE(compute_data_root_fingerprint(a_, &fp));  // not a directory
  EXPECT_FALSE(compute_data_root_fingerprint(tree_.path("missing"), &fp));
  EXPECT_FALSE(compute_data_root_fingerprint("", &fp));
  EXPECT_FALSE(compute_data_root_fingerprint(dir_, nullptr));
  // A dangling link is skipped like the other entries that name no data file.
  const uint64_t before = fp;
  tree_.symlink(tree_.path("gone"), "data/dangling.bsp");
  ASSERT_TRUE(compute_data_root_fingerprint(dir_, &fp));
  EXPECT_EQ(fp, before);
}

TEST_F(CatalogCacheTest, RoundTripReturnsSortedRecordsWithFixedFields) {
  ASSERT_TRUE(write_catalog_cache(catalog_, dir_, records()));
  // The three default records would remain in front of the result if the reader appended, and the
  // size check of 4 would fail.
  std::vector<ProductRecord> out(3);  // emptied by the reader
  ASSERT_TRUE(read_catalog_cache(catalog_, dir_, &out));
  ASSERT_EQ(out.size(), 4u);

  // A second call to records() gives equal values, since it depends only on the fixture's paths.
  // The vector must stay alive as long as the pointers taken into it below.
  const std::vector<ProductRecord> in = records();
  // Sorted by target, center, start, path.
  const ProductRecord* expected[] = {&in[0], &in[2], &in[3], &in[1]};
  for (size_t i = 0; i < out.size(); ++i) {
    const ProductRecord& e = *expected[i];
    const ProductRecord& r = out[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.path, e.path);
    EXPECT_EQ(r.target_id, e.target_id);
    EXPECT_EQ(r.center_id, e.center_id);
    EXPECT_EQ(r.block_target_id, e.target_id);
    EXPECT_EQ(r.block_center_id, e.center_id);
    EXPECT_EQ(r.block_method_id, e.method_id);
    EXPECT_EQ(r.method_id, e.method_id);
    EXPECT_EQ(r.block_index, e.block_index);
    EXPECT_EQ(r.instance, e.instance);
    EXPECT_EQ(r.source_tag, e.source_tag);
    EXPECT_EQ(r.source_subtag, e.source_subtag);
    EXPECT_EQ(r.source_type, e.source_type);
    EXPECT_EQ(r.frame_id, 1);
    EXPECT_EQ(r.jd_tdb_start, e.jd_tdb_start);
    EXPECT_EQ(r.jd_tdb_end, e.jd_tdb_end);
    EXPECT_EQ(r.window_mode, e.window_mode);
    EXPECT_EQ(r.window_epoch, e.window_epoch);
    EXPECT_EQ(r.window_step, e.window_step);
    EXPECT_EQ(r.window_first, e.window_first);
    EXPECT_EQ(r.window_count, e.window_count);
    EXPECT_EQ(r.catalog_index, e.catalog_index);
    // No entry field holds the split dates, so the reader hands them back as zero and only the
    // plain Julian dates carry the span.
    EXPECT_EQ(r.start_sjd.day, 0);
    EXPECT_EQ(r.start_sjd.fraction, 0.0);
    EXPECT_EQ(r.end_sjd.day, 0);
    // SPK records take their file name's kernel id, whatever was stored.
    EXPECT_EQ(r.product_key,
              e.source_type == kSourceTypeSpk ? spk_kernel_id_from_path(e.path) : e.product_key);
  }
  // The first record is the SPK one of sub/b.bsp, written with key 0x1234. Its name gives the
  // generic kernel id, which shows that the stored key was not used.
  EXPECT_EQ(out[0].product_key, kProductKeySpkGeneric);
}

TEST_F(CatalogCacheTest, WrittenLayout) {
  ASSERT_TRUE(write_catalog_cache(catalog_, dir_, records()));
  const Bytes f = read_bytes(catalog_);
  // A name is stored once per entry, in entry order, even when it repeats. The table is 1 + 10 + 3
  // * 7 = 32 bytes, with names at offsets 1, 11, 18 and 25, and sizeof counts the literal's own
  // final 0 as the end of the last name.
  const char strings[] = "\0sub/b.bsp\0a.opm2\0a.opm2\0a.opm2";  // plus its final 0
  const uint64_t strings_size = sizeof strings;
  // With four entries of 136 bytes this is 128 + 544 + 32 = 704 bytes, so there is no padding
  // between the header, the entries and the strings.
  ASSERT_EQ(f.size(), 128 + 4 * 136 + strings_size);
  EXPECT_EQ(std::memcmp(f.data(), "OPC1", 4), 0);
  EXPECT_EQ(get_u32(f, 4), 3u);
  EXPECT_EQ(get_u32(f, 8), 0u);
  EXPECT_EQ(get_u32(f, 12), 4u);
  EXPECT_EQ(get_u64(f, 16), 128u);
  EXPECT_EQ(get_u64(f, 24), 128u + 4 * 136);
  EXPECT_EQ(get_u64(f, 32), strings_size);
  EXPECT_EQ(get_u64(f, 40), expected_fingerprint({{"a.opm2", 100}, {"sub/b.bsp", 300}}));
  EXPECT_EQ(get_u64(f, 48), 0u);
  EXPECT_EQ(get_u32(f, 56), 4u);
  EXPECT_EQ(get_u32(f, 60), 4u);
  EXPECT_EQ(Bytes(f.begin() + 64, f.begin() + 128), Bytes(64, 0));
  EXPECT_EQ(std::memcmp(f.data() + 128 + 4 * 136, strings, strings_size), 0);

  // The first entry: the SPK record of sub/b.bsp.
  const size_t e = 128;
  // The expected modification time is taken from the file itself, because the test does not set
  // it. Seconds and nanoseconds are stored as separate fields.
  struct stat st;
  ASSERT_EQ(::stat(b_.c_str(), &st), 0);
  EXPECT_EQ(static_cast<int32_t>(get_u32(f, e + 0)), 10);
  EXPECT_EQ(static_cast<int32_t>(get_u32(f, e + 4)), 0);
  EXPECT_EQ(get_u32(f, e + 8), 1001u);
  EXPECT_EQ(get_u32(f, e + 12), 1u);
  EXPECT_EQ(std::bit_cast<double>(get_u64(f, e + 16)), 2451000.0);
  EXPECT_EQ(std::bit_cast<double>(get_u64(f, e + 24)), 2452000.0);
  EXPECT_EQ(get_u64(f, e + 32), 0x1234u);  // the stored key, as given
  EXPECT_EQ(get_u64(f, e + 40), 3u);
  EXPECT_EQ(get_u32(f, e + 48), 11u);
  EXPECT_EQ(static_cast<int32_t>(get_u32(f, e + 52)), -5);
  EXPECT_EQ(get_u32(f, e + 56), 7u);
  EXPECT_EQ(get_u32(f, e + 60), 2u);
  EXPECT_EQ(get_u32(f, e + 64), 1u);  // after the leading 0
  EXPECT_EQ(get_u32(f, e + 136 + 64), 11u);  // after "\0sub/b.bsp\0"
  EXPECT_EQ(get_u32(f, e + 68), 2u);
  // The length of sub/b.bsp. The reader does not check it against the file; changes of length are
  // caught by the fingerprint.
  EXPECT_EQ(get_u64(f, e + 72), 300u);
  EXPECT_EQ(static_cast<int64_t>(get_u64(f, e + 80)), st.st_mtim.tv_sec);
  EXPECT_EQ(static_cast<int64_t>(get_u64(f, e + 88)), st.st_mtim.tv_nsec);
  EXPECT_EQ(std::bit_cast<double>(get_u64(f, e + 96)), 2451545.0);
  EXPECT_EQ(std::bit_cast<double>(get_u64(f, e + 104)), 32.0);
  EXPECT_EQ(static_cast<int64_t>(get_u64(f, e + 112)), -4);
  EXPECT_EQ(get_u64(f, e + 120), 99u);
  EXPECT_EQ(get_u32(f, e + 128), 6u);
  EXPECT_EQ(get_u32(f, e + 132), 0u);
}

TEST_F(CatalogCacheTest, ChangesToTheDataFilesDecideStaleness) {
  // The change gets the tree of its own case as argument instead of capturing one, since the trees
  // are created later, inside the loop.
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> change;
    bool still_valid;
  };
  const Case cases[] = {
      {"nothing", [](const TempTree&) {}, true},
      {"same name and length, new bytes",
       [](const TempTree& t) { t.write("data/a.opm2", 100, 0x11); }, true},
      {"a file that is no data file added", [](const TempTree& t) { t.write("data/x.txt", 5); },
       true},
      {"stored modification times differ",
       [](const TempTree& t) {
         // Sets access and modification time to one second after the Unix epoch, which surely
         // differs from the stored time. The catalogue has to stay valid because only names and
         // lengths enter the fingerprint.
         struct timespec times[2] = {{1, 0}, {1, 0}};
         ::utimensat(AT_FDCWD, t.path("data/a.opm2").c_str(), times, 0);
       },
       true},
      {"length changed", [](const TempTree& t) { t.write("data/a.opm2", 101); }, false},
      {"data file added", [](const TempTree& t) { t.write("data/c.oke1", 5); }, false},
      {"data file renamed",
       [](const TempTree& t) {
         // The file keeps its length and directory, so the name is the only thing that can make
         // the catalogue stale.
         std::filesystem::rename(t.path("data/sub/b.bsp"), t.path("data/sub/c.bsp"));
       },
       false},
      {"data file removed",
       [](const TempTree& t) { std::filesystem::remove(t.path("data/sub/b.bsp")); }, false},
  };
  // A new tree for each case keeps one change from making the next case stale.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    ASSERT_TRUE(t.ok());
    const std::string dir = t.mkdir("data");
    const std::string a = t.write("data/a.opm2", 100);
    const std::string b = t.write("data/sub/b.bsp", 300);
    const std::string catalog = join_path(dir, kCatalogFileName);
    // The second record has the OPM2 type although its file ends in .bsp. The writer accepts that,
    // so the source type is not matched against the suffix.
    ASSERT_TRUE(write_catalog_cache(
        catalog, dir, {make_record(a, 10, 0, 1.0, 2.0), make_record(b, 5, 0, 1.0, 2.0)}));
    c.change(t);
    std::vector<ProductRecord> out;
    EXPECT_EQ(read_catalog_cache(catalog, dir, &out), c.still_valid);
    EXPECT_EQ(out.size(), c.still_valid ? 2u : 0u);
  }
}

TEST_F(CatalogCacheTest, AnyBadHeaderOrEntryRejectsTheWholeCatalogue) {
  ASSERT_TRUE(write_catalog_cache(catalog_, dir_, records()));
  const Bytes good = read_bytes(catalog_);
  // After sorting, the second entry is the record of a.opm2 with target 10, center 0 and span
  // 2451545 to 2451600. The cases below rely on that: writing 10 as center equals the target, and
  // a start of 2453000 lies past the end.
  const size_t e1 = 128 + 136;            // second entry
  const size_t strings = 128 + 4 * 136;   // string table
  const size_t name1 = strings + 11;      // second entry's name, "a.opm2"
  const uint64_t strings_size = good.size() - strings;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The target of the "../" case really exists and has a data suffix, so a rejection cannot be put
  // down to a missing file or a wrong suffix.
  tree_.write("outside.bsp", 10);  // a data file next to, not inside, the directory
  // A text file leaves the fingerprint unchanged. A data file here would make every case fail as
  // stale, whatever the corruption.
  tree_.write("data/sub/n.txt", 10);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> corrupt;
  };
  // The bounds are tested where careless arithmetic slips. A strings_size of 2^64 - 1 added to the
  // offset 672 wraps to 671, which would look as if it fitted the 704 bytes. An entries_offset of
  // 704 - 544 + 1 = 161 leaves 543 bytes, one short of four entries.
  const Case cases[] = {
      {"127 bytes", [](Bytes& b) { b.resize(127); }},
      {"truncated string table", [](Bytes& b) { b.pop_back(); }},
      {"magic", [](Bytes& b) { b[3] = '2'; }},
      {"version 2", [](Bytes& b) { put<uint32_t>(b, 4, 2); }},
      {"entry_count 0", [](Bytes& b) { put<uint32_t>(b, 12, 0); }},
      {"entry_count past the file", [](Bytes& b) { put<uint32_t>(b, 12, 0xFFFFFFFFu); }},
      {"entries_offset past the file", [](Bytes& b) { put<uint64_t>(b, 16, ~0ull); }},
      {"entries_offset leaves too little",
       [](Bytes& b) { put<uint64_t>(b, 16, b.size() - 4 * 136 + 1); }},
      {"strings_offset past the file", [](Bytes& b) { put<uint64_t>(b, 24, b.size() + 1); }},
      {"strings_size past the file", [](Bytes& b) { put<uint64_t>(b, 32, ~0ull); }},
      {"strings_size 0", [](Bytes& b) { put<uint64_t>(b, 32, 0); }},
      {"string table not starting with 0", [strings](Bytes& b) { b[strings] = 'x'; }},
      {"fingerprint", [](Bytes& b) { b[40] ^= 1; }},
      {"reserved word at 48", [](Bytes& b) { put<uint64_t>(b, 48, 1); }},
      {"format word 1", [](Bytes& b) { put<uint32_t>(b, 56, 8); }},
      {"format word 2", [](Bytes& b) { put<uint32_t>(b, 60, 0); }},
      {"target equals center", [e1](Bytes& b) { put<int32_t>(b, e1 + 4, 10); }},
      {"method 0", [e1](Bytes& b) { put<int32_t>(b, e1 + 8, 0); }},
      {"frame 2", [e1](Bytes& b) { put<int32_t>(b, e1 + 12, 2); }},
      {"NaN start", [e1, nan](Bytes& b) { put<double>(b, e1 + 16, nan); }},
      {"infinite end", [e1, inf](Bytes& b) { put<double>(b, e1 + 24, inf); }},
      {"start after end", [e1](Bytes& b) { put<double>(b, e1 + 16, 2453000.0); }},
      {"product key 0", [e1](Bytes& b) { put<uint64_t>(b, e1 + 32, 0); }},
      {"source tag 0", [e1](Bytes& b) { put<int32_t>(b, e1 + 48, 0); }},
      {"source type 4", [e1](Bytes& b) { put<int32_t>(b, e1 + 60, 4); }},
      {"window mode 3", [e1](Bytes& b) { put<int32_t>(b, e1 + 68, 3); }},
      {"window mode -1", [e1](Bytes& b) { put<int32_t>(b, e1 + 68, -1); }},
      {"NaN window step", [e1, nan](Bytes& b) { put<double>(b, e1 + 104, nan); }},
      {"infinite window epoch", [e1, inf](Bytes& b) { put<double>(b, e1 + 96, -inf); }},
      {"name_offset at strings_size",
       [e1, strings_size](Bytes& b) { put<uint32_t>(b, e1 + 64, static_cast<uint32_t>(strings_size)); }},
      {"name_offset on the leading 0", [e1](Bytes& b) { put<uint32_t>(b, e1 + 64, 0); }},
      {"name without a 0 before the table ends",
       [e1, strings_size](Bytes& b) {
         // Shortening the table from 32 to 31 bytes cuts off the last 0. The name is then pointed
         // at offset 29, where only "m2" remains, so a search for the 0 must stop at the table's
         // end although the file still has a 0 right behind it.
         put<uint64_t>(b, 32, strings_size - 1);
         put<uint32_t>(b, e1 + 64, static_cast<uint32_t>(strings_size - 3));
       }},
      {"name starting with /", [name1](Bytes& b) { b[name1] = '/'; }},
      {"name starting with \\", [name1](Bytes& b) { b[name1] = '\\'; }},
      {"name leaving the directory",
       [name1](Bytes& b) { std::memcpy(b.data() + name1, "../outside.bsp", 15); }},
      {"name of a file that is no data file",
       [name1](Bytes& b) { std::memcpy(b.data() + name1, "sub/n.txt", 10); }},
      {"name of a missing file",
       [name1](Bytes& b) { std::memcpy(b.data() + name1, "sub/q.bsp", 10); }},
      {"name of a directory", [name1](Bytes& b) { std::memcpy(b.data() + name1, "sub", 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from the good bytes, so that corruptions do not pile up.
    Bytes bytes = good;
    c.corrupt(bytes);
    write_bytes(catalog_, bytes);
    // Two records are there beforehand, so the empty result below proves that a failing read
    // clears the vector.
    std::vector<ProductRecord> out(2);
    EXPECT_FALSE(read_catalog_cache(catalog_, dir_, &out));
    EXPECT_TRUE(out.empty());
  }

  // The unchanged bytes still read, and fields the reader ignores may vary.
  Bytes relaxed = good;
  // The reader passes over the header word at 8, the reserved bytes from 64 on, the last word of
  // an entry and the stored file length. The writer still fills the word at 8, the reserved bytes
  // and the last word with zero.
  put<uint32_t>(relaxed, 8, 0xDEADBEEF);
  relaxed[100] = 0x77;
  put<uint32_t>(relaxed, e1 + 132, 9);
  put<int64_t>(relaxed, e1 + 72, -1);
  write_bytes(catalog_, relaxed);
  std::vector<ProductRecord> out;
  EXPECT_TRUE(read_catalog_cache(catalog_, dir_, &out));
  EXPECT_EQ(out.size(), 4u);
}

TEST_F(CatalogCacheTest, ReaderArgumentsAndMissingFiles) {
  std::vector<ProductRecord> out;
  EXPECT_FALSE(read_catalog_cache(catalog_, dir_, &out));  // no catalogue yet
  ASSERT_TRUE(write_catalog_cache(catalog_, dir_, records()));
  EXPECT_FALSE(read_catalog_cache(catalog_, dir_, nullptr));
  EXPECT_FALSE(read_catalog_cache("", dir_, &out));
  EXPECT_FALSE(read_catalog_cache(catalog_, "", &out));
  // The path does not exist, so no fingerprint can be computed to compare with the stored one.
  EXPECT_FALSE(read_catalog_cache(catalog_, tree_.path("elsewhere"), &out));
  // The same catalogue read for another directory with other files is stale.
  TempTree other;
  ASSERT_TRUE(other.ok());
  other.write("z.bsp", 1);
  EXPECT_FALSE(read_catalog_cache(catalog_, other.root(), &out));
  EXPECT_TRUE(out.empty());
}

TEST_F(CatalogCacheTest, AnyUnfitRecordPreventsTheWholeWrite) {
  // Both extra files exist, so the cases that use them are refused for the suffix or the place and
  // not for a missing file.
  const std::string note = tree_.write("data/readme.txt", 3);
  const std::string outside = tree_.write("elsewhere/o.bsp", 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::function<void(ProductRecord&)> spoil;
  };
  // The span must have a positive length, so an end equal to the start is refused. The path
  // through ".." is refused even though it leads back to the existing a.opm2.
  const Case cases[] = {
      {"target equals center", [](ProductRecord& r) { r.center_id = r.target_id; r.block_center_id = r.target_id; }},
      {"method 0", [](ProductRecord& r) { r.method_id = r.block_method_id = 0; }},
      {"frame 0", [](ProductRecord& r) { r.frame_id = 0; }},
      {"built-in source type", [](ProductRecord& r) { r.source_type = kSourceTypeBuiltin; }},
      {"product key 0", [](ProductRecord& r) { r.product_key = 0; }},
      {"source tag 0", [](ProductRecord& r) { r.source_tag = 0; }},
      {"NaN start", [nan](ProductRecord& r) { r.jd_tdb_start = nan; }},
      {"empty span", [](ProductRecord& r) { r.jd_tdb_end = r.jd_tdb_start; }},
      {"block target differs", [](ProductRecord& r) { r.block_target_id = 2; }},
      {"block method differs", [](ProductRecord& r) { r.block_method_id = 2; }},
      {"empty path", [](ProductRecord& r) { r.path.clear(); }},
      {"path outside the directory", [outside](ProductRecord& r) { r.path = outside; }},
      {"path that is no data file", [note](ProductRecord& r) { r.path = note; }},
      {"path through ..", [this](ProductRecord& r) { r.path = dir_ + "/sub/../a.opm2"; }},
      {"missing file", [this](ProductRecord& r) { r.path = dir_ + "/gone.bsp"; }},
  };
  const Bytes before = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ProductRecord> rs = records();
    // The spoiled record stands between good ones, so a writer that dropped it or stopped there
    // would still have records to write.
    c.spoil(rs[2]);
    // Makes the first attempt start without a catalogue. On the first pass there is none, and
    // removing a missing file is no error.
    std::filesystem::remove(catalog_);
    EXPECT_FALSE(write_catalog_cache(catalog_, dir_, rs));
    EXPECT_FALSE(std::filesystem::exists(catalog_));
    write_bytes(catalog_, before);  // an existing catalogue is left as it was
    EXPECT_FALSE(write_catalog_cache(catalog_, dir_, rs));
    EXPECT_EQ(read_bytes(catalog_), before);
  }
  EXPECT_FALSE(write_catalog_cache(catalog_, dir_, {}));
  EXPECT_FALSE(write_catalog_cache("", dir_, records()));
  EXPECT_FALSE(write_catalog_cache(catalog_, "", records()));
  // After some thirty failed writes only the planted index.opc and the data files remain, so no
  // temporary file was left behind.
  EXPECT_EQ(tree_.names_in("data"), (std::vector<std::string>{"a.opm2", "index.opc", "readme.txt", "sub"}));
}

TEST_F(CatalogCacheTest, WriteReplacesTheFileWholeAndNeverThroughALink) {
  // A link planted at the catalogue's name is replaced, its target untouched.
  const std::string victim = tree_.write("victim.txt", {'k', 'e', 'e', 'p'});
  tree_.symlink(victim, "data/index.opc");
  ASSERT_TRUE(write_catalog_cache(catalog_, dir_, records()));
  EXPECT_EQ(read_bytes(victim), (Bytes{'k', 'e', 'e', 'p'}));
  struct stat st;
  // lstat looks at the name itself. stat would follow a surviving link to victim.txt and report a
  // regular file, and the test would pass wrongly.
  ASSERT_EQ(::lstat(catalog_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  std::vector<ProductRecord> out;
  EXPECT_TRUE(read_catalog_cache(catalog_, dir_, &out));

  // Rewriting leaves no temporary behind, and a catalogue path that cannot
  // be replaced (a directory) fails without leaving one either.
  ASSERT_TRUE(write_catalog_cache(catalog_, dir_, records()));
  EXPECT_EQ(tree_.names_in("data"), (std::vector<std::string>{"a.opm2", "index.opc", "sub"}));
  // A directory of that name cannot be replaced by a file, so the write fails at its last step,
  // when the new contents already had to be put somewhere.
  const std::string blocked = tree_.mkdir("data/sub/index.opc");
  EXPECT_FALSE(write_catalog_cache(blocked, dir_, records()));
  EXPECT_EQ(tree_.names_in("data/sub"), (std::vector<std::string>{"b.bsp", "index.opc"}));
}

TEST(SortProductRecordsTest, TargetCenterStartPath) {
  // Sets only the four fields that take part in the order; the rest keep their defaults.
  auto r = [](int32_t t, int32_t c, double s, const char* p) {
    ProductRecord x;
    x.target_id = t;
    x.center_id = c;
    x.jd_tdb_start = s;
    x.path = p;
    return x;
  };
  std::vector<ProductRecord> v = {r(10, 0, 5, "b"),  r(-1, 0, 9, "z"), r(10, 0, 5, "ab"),
                                  r(10, -3, 7, "q"), r(10, 0, 1, "y"), r(10, 0, 5, "a"),
                                  r(10, 0, 5, "\xC3")};
  // Target -1 puts "z" first, center -3 puts "q" next and start 1 puts "y" third. The remaining
  // four tie on those three fields and are decided by path, where 0xC3 read as a signed char would
  // wrongly come before "a".
  sort_product_records(&v);
  std::vector<std::string> paths;
  for (const ProductRecord& x : v) paths.push_back(x.path);
  // Signed ids; bytes compare unsigned, shorter first on a common prefix.
  EXPECT_EQ(paths, (std::vector<std::string>{"z", "q", "y", "a", "ab", "b", "\xC3"}));
}

}  // namespace
}  // namespace orvane
