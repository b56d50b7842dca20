/*
 * Checks how SPK files become product records. A path gives a kernel id, the id gives a priority,
 * and overrides by path or basename can replace that priority. Discovery first decides by name
 * whether the file is its own, then opens it, writes one record for each usable segment pair and
 * adds pairs derived from bodies sharing a center. Records are appended to a list the caller may
 * have begun, so positions and block numbers depend on what it already holds. Synthetic kernels
 * test each rule, and real ones test the resulting counts and order.
 */
#include "ephemeris/formats/spk_products.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "ephemeris/formats/spk_test_support.h"
#include "reference_data.h"

namespace {

using namespace orvane;
using namespace spk_test;

// The low half of each id is the kernel number: 0x1AE is 430 and 0x1B8 is 440.
constexpr uint64_t kDe430 = 0x53504B00000001AEull;
constexpr uint64_t kDe440 = 0x53504B00000001B8ull;

std::string temp_kernel(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + name;
  write_file(path, bytes);
  return path;
}

// Records before index from are skipped, so a test can look only at what discovery appended.
std::vector<std::pair<int32_t, int32_t>> pairs_of(const std::vector<ProductRecord>& records,
                                                  size_t from = 0) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (size_t i = from; i < records.size(); ++i) {
    pairs.emplace_back(records[i].target_id, records[i].center_id);
  }
  return pairs;
}

TEST(SpkKernelIdTest, NamesIdsAndPriorities) {
  struct Case {
    const char* path;
    uint64_t id;
    int32_t priority;
    bool de;
  };
  // Matching ignores case and directories with either kind of slash, and needs the prefix at the
  // very start of the basename. Exactly three digits are read, so de4410.bsp counts as 441 and
  // de44 has too few. Text after the digits, such as s or _part1, does not change the id. Names
  // that do not match, and numbers not recognised such as jup310, share the id 2 with priority 0.
  const Case cases[] = {
      {"de442.bsp", 0x53504B00000001BAull, 1000, true},
      {"DE440.BSP", kDe440, 980, true},
      {"de440s.bsp", kDe440, 980, true},
      {"/data/de440_part1.bsp", kDe440, 980, true},
      {"de4410.bsp", make_spk_kernel_id(0, 441), 990, true},
      {"de102.bsp", make_spk_kernel_id(0, 102), 760, true},
      {"C:\\ephem\\JUP365.BSP", make_spk_kernel_id(2, 365), 800, false},
      {"sat480.bsp", make_spk_kernel_id(3, 480), 650, false},
      {"nep098.bsp", make_spk_kernel_id(5, 98), 800, false},
      {"plu060.bsp", make_spk_kernel_id(6, 60), 800, false},
      {"planets.bsp", 2, 0, false},
      {"jup310.bsp", 2, 0, false},
      {"xde440.bsp", 2, 0, false},
      {"de44", 2, 0, false},
      {"", 2, 0, false},
  };
  for (const Case& c : cases) {
    const uint64_t id = spk_kernel_id_from_path(c.path);
    EXPECT_EQ(id, c.id) << c.path;
    EXPECT_EQ(spk_kernel_priority(id), c.priority) << c.path;
    EXPECT_EQ(is_known_de_kernel(id), c.de) << c.path;
  }
  EXPECT_FALSE(is_known_de_kernel(make_spk_kernel_id(0, 999)));
  // Building an id by hand does not make its number recognised, so it still ranks at 0.
  EXPECT_EQ(spk_kernel_priority(make_spk_kernel_id(2, 310)), 0);
}

ProductRecord record_of(int32_t source_type, uint64_t key, const std::string& path = "") {
  ProductRecord r;
  r.source_type = source_type;
  r.product_key = key;
  r.path = path;
  return r;
}

TEST(SpkPriorityTest, PrioritiesAndOverrides) {
  const ProductRecord de430 = record_of(kSourceTypeSpk, kDe430, "/data/de430.bsp");
  const ProductRecord de440 = record_of(kSourceTypeSpk, kDe440, "/data/de440.bsp");
  // The source type decides how the priority arises: this one uses its product key directly, the
  // builtin type gives 0 whatever its key, and SPK looks it up from the kernel id.
  EXPECT_EQ(product_priority(nullptr, record_of(kSourceTypeOpm2, 7)), 7);
  EXPECT_EQ(product_priority(nullptr, record_of(kSourceTypeBuiltin, 8)), 0);
  EXPECT_EQ(product_priority(nullptr, de430), 930);
  // A negative result means the first argument ranks ahead: 980 for de440 beats 930 for de430.
  EXPECT_EQ(compare_product_priority(nullptr, de440, de430), -1);
  EXPECT_EQ(compare_product_priority(nullptr, de430, de440), 1);
  EXPECT_EQ(compare_product_priority(nullptr, de430, de430), 0);

  PriorityOverrides overrides;
  EXPECT_TRUE(overrides.empty());
  int32_t value = 5;
  EXPECT_FALSE(overrides.find(de430, &value));
  // A miss overwrites the output with 0 instead of leaving the earlier 5, so callers must test the
  // returned flag and not the value.
  EXPECT_EQ(value, 0);
  EXPECT_FALSE(overrides.find(de430, nullptr));

  overrides.by_basename["de430.bsp"] = 2000;
  EXPECT_FALSE(overrides.empty());
  // The override of 2000 now beats the 980 of de440, reversing the order found above.
  EXPECT_EQ(compare_product_priority(&overrides, de430, de440), -1);
  EXPECT_TRUE(overrides.try_find(record_of(kSourceTypeSpk, kDe430, "C:\\x\\de430.bsp"), &value));
  EXPECT_EQ(value, 2000);
  // Override names are compared with case, unlike the kernel names that give ids.
  EXPECT_FALSE(overrides.find(record_of(kSourceTypeSpk, kDe430, "/data/DE430.bsp"), &value));

  overrides.by_path["/data/de430.bsp"] = 10;  // the full path wins over the basename
  // The path entry wins although 10 is far below 2000: the more specific key decides, not the
  // larger number. The same basename in another directory still gets 2000.
  EXPECT_EQ(product_priority(&overrides, de430), 10);
  EXPECT_EQ(product_priority(&overrides, record_of(kSourceTypeSpk, kDe430, "/other/de430.bsp")), 2000);
}

TEST(SpkProductRecordTest, RecordFieldsAndWindows) {
  std::vector<ProductRecord> out(2);
  // Julian dates 32 k + 20.5 to 32 k + 80.5.
  const double k = 76000;
  // The arguments are seconds past Julian date 2451545.0, whereas the record stores Julian dates,
  // hence the conversion by 86400.
  const double start = (32 * k + 20.5 - 2451545.0) * 86400;
  const double end = (32 * k + 80.5 - 2451545.0) * 86400;
  ASSERT_TRUE(make_spk_product_record("/d/x.bsp", 301, 399, 1, kDe430, 9, start, end, &out));
  const ProductRecord& r = out.back();
  // Block numbers count from 1 by position in the list: two records were there already, so the
  // appended one is number 3.
  EXPECT_EQ(r.block_index, 3);
  EXPECT_EQ(r.block_target_id, 301);
  EXPECT_EQ(r.block_center_id, 399);
  EXPECT_EQ(r.block_method_id, 2);
  EXPECT_EQ(r.method_id, 2);
  EXPECT_EQ(r.instance, 9u);
  EXPECT_EQ(r.product_key, kDe430);
  EXPECT_EQ(r.source_tag, 1);
  EXPECT_EQ(r.source_type, kSourceTypeSpk);
  EXPECT_EQ(r.frame_id, 1);
  EXPECT_DOUBLE_EQ(r.jd_tdb_start, 32 * k + 20.5);
  EXPECT_DOUBLE_EQ(r.jd_tdb_end, 32 * k + 80.5);
  EXPECT_EQ(r.window_mode, 1);
  EXPECT_EQ(r.window_step, 32.0);
  EXPECT_EQ(r.window_epoch, 0.0);
  // Windows are 32 days wide and counted from Julian date 0. The start, 20.5 days into window k,
  // gives k; the end, 80.5 / 32 = 2.5 windows on, lies in k + 2. Both ends count, which makes
  // three windows.
  EXPECT_EQ(r.window_first, static_cast<int64_t>(k));
  EXPECT_EQ(r.window_count, 3u);
  EXPECT_EQ(r.path, "/d/x.bsp");

  struct Case {
    const char* what;
    const char* path;
    int32_t target;
    int32_t frame;
    double start;
    double end;
  };
  // Each row breaks one rule and keeps the other arguments valid. The center is fixed at 399 in
  // the loop, so a target of 399 is the self-referring case. An end of 1e300 seconds is finite but
  // its window number does not fit in int64.
  const Case refused[] = {
      {"empty span", "/d/x.bsp", 301, 1, 10, 10},
      {"target equals center", "/d/x.bsp", 399, 1, 0, 10},
      {"empty path", "", 301, 1, 0, 10},
      {"frame 17", "/d/x.bsp", 301, 17, 0, 10},
      {"infinite end", "/d/x.bsp", 301, 1, 0, INFINITY},
      {"windows past int64", "/d/x.bsp", 301, 1, 0, 1e300},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(make_spk_product_record(c.path, c.target, 399, c.frame, 2, 1, c.start, c.end, &out))
        << c.what;
  }
  // Refusals leave the list as it was: two initial records plus the single accepted one.
  EXPECT_EQ(out.size(), 3u);
}

TEST(SpkProberTest, NamesItClaims) {
  const std::vector<uint8_t> kernel = build_kernel({constant_segment(10, 0, 0, 1e5, 1, 2, 3)});
  struct Case {
    const char* name;
    bool daf;
    int result;
  };
  // Only the last extension counts, in either case, so x.bsp.gz and a bare bsp are declined
  // although their bytes are a good kernel. Once a name is claimed, unreadable or missing content
  // is reported as a failure and not as someone else's file.
  const Case cases[] = {
      {"x.BSP", true, kProbeAppended},  {"x.Spk", true, kProbeAppended},
      {"x.bsp.gz", true, kProbeNotMine}, {"bsp", true, kProbeNotMine},
      {"x.bsp", false, kProbeFailed},    {"missing.bsp", false, kProbeFailed},
  };
  for (const Case& c : cases) {
    std::string path = ::testing::TempDir() + c.name;
    if (std::string(c.name) == "missing.bsp") {
      // A file left by an earlier run would turn the missing case into a readable one.
      std::remove(path.c_str());
    } else {
      write_file(path, c.daf ? kernel : std::vector<uint8_t>(4096, 'x'));
    }
    // One record is present beforehand, so success must give two, and the other results must leave
    // one.
    std::vector<ProductRecord> out(1);
    EXPECT_EQ(discover_spk_products(path, nullptr, &out), c.result) << c.name;
    EXPECT_EQ(out.size(), c.result == kProbeAppended ? 2u : 1u) << c.name;
    std::remove(path.c_str());
  }
  // Without an output list the file is declined even though its name would be claimed.
  EXPECT_EQ(discover_spk_products("x.bsp", nullptr, nullptr), kProbeNotMine);

  std::vector<ProductProber> probers;
  register_spk_discoverer(&probers);
  // Registering into a null list is a no-op, and the list above keeps its single entry.
  register_spk_discoverer(nullptr);
  ASSERT_EQ(probers.size(), 1u);
  EXPECT_EQ(probers[0], &discover_spk_products);
}

TEST(SpkProberTest, RecordsAndDerivedPairs) {
  const ProductRecord sentinel = record_of(kSourceTypeOpm2, 1, "a.opm2");
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::vector<std::pair<int32_t, int32_t>> pairs;  // empty: the probe fails
  };
  Segment ecliptic = constant_segment(3, 0, 0, 100, 1, 0, 0);
  ecliptic.frame = 17;
  Segment type13 = constant_segment(3, 0, 0, 100, 1, 0, 0);
  type13.type = 13;
  // Direct pairs come first, by ascending target. Derived pairs follow where two bodies share a
  // center: each body about the natural one, then the reverses. For Mars that is 401 and 402 about
  // 499, then 499 about each; the two moons are not paired with each other. Dropping the
  // zero-length Sun segment also removes the pairs that needed it, whereas a body about itself
  // fails the whole file despite its good neighbour.
  const std::vector<Case> cases = {
      {"Sun and Earth-Moon barycentre",
       {constant_segment(10, 0, 0, 100, 1, 0, 0), constant_segment(3, 0, 0, 100, 1, 0, 0)},
       {{3, 0}, {10, 0}, {3, 10}, {10, 3}}},
      {"Mars system in its order",
       {constant_segment(499, 4, 0, 100, 1, 0, 0), constant_segment(401, 4, 0, 100, 1, 0, 0),
        constant_segment(402, 4, 0, 100, 1, 0, 0)},
       {{401, 4}, {402, 4}, {499, 4}, {401, 499}, {402, 499}, {499, 401}, {499, 402}}},
      {"Mercury barycentre has no natural center",
       {constant_segment(199, 1, 0, 100, 1, 0, 0), constant_segment(198, 1, 0, 100, 1, 0, 0)},
       {{198, 1}, {199, 1}}},
      {"only frame 17 and type 13", {ecliptic, type13}, {}},
      {"a zero-length segment is dropped",
       {constant_segment(10, 0, 50, 50, 1, 0, 0), constant_segment(3, 0, 0, 100, 1, 0, 0)},
       {{3, 0}}},
      {"a usable segment of a body about itself fails the file",
       {constant_segment(3, 0, 0, 100, 1, 0, 0), constant_segment(5, 5, 0, 100, 1, 0, 0)},
       {}},
      {"spans only touching give no derived pair",
       {constant_segment(301, 3, 0, 100, 1, 0, 0), constant_segment(399, 3, 100, 200, 1, 0, 0)},
       {{301, 3}, {399, 3}}},
  };
  for (const Case& c : cases) {
    const std::string path = temp_kernel("records.bsp", build_kernel(c.segments));
    std::vector<ProductRecord> out(3, sentinel);
    const int result = discover_spk_products(path, nullptr, &out);
    if (c.pairs.empty()) {
      EXPECT_EQ(result, kProbeFailed) << c.what;
      // A failed probe appends nothing, so the three sentinels are all that remains.
      EXPECT_EQ(out.size(), 3u) << c.what;
      continue;
    }
    ASSERT_EQ(result, kProbeAppended) << c.what;
    EXPECT_EQ(pairs_of(out, 3), c.pairs) << c.what;
    for (size_t i = 3; i < out.size(); ++i) {
      // With three sentinels in front, the first new record is at index 3 and gets block number 4.
      // The instance is that same 4 for every record of the file, which ties them together, while
      // block numbers keep rising.
      EXPECT_EQ(out[i].block_index, static_cast<int32_t>(i + 1)) << c.what;
      EXPECT_EQ(out[i].instance, 4u) << c.what;
      EXPECT_EQ(out[i].product_key, 2u) << c.what;
      EXPECT_EQ(out[i].path, path) << c.what;
    }
  }

  // Overlapping spans: the derived pairs cover the overlap only.
  const std::string path = temp_kernel("de430_overlap.bsp",
                                       build_kernel({constant_segment(301, 3, 0, 86400 * 10, 1, 0, 0),
                                                     constant_segment(399, 3, 86400 * 4, 86400 * 20, 1, 0, 0)}));
  std::vector<ProductRecord> out;
  ASSERT_EQ(discover_spk_products(path, nullptr, &out), kProbeAppended);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].target_id, 301);
  EXPECT_EQ(out[2].center_id, 399);
  // One body covers days 0 to 10 and the other days 4 to 20, so both are known only from day 4 to
  // day 10: 2451545 + 4 and 2451545 + 10.
  EXPECT_DOUBLE_EQ(out[2].jd_tdb_start, 2451549.0);
  EXPECT_DOUBLE_EQ(out[2].jd_tdb_end, 2451555.0);
  EXPECT_EQ(out[3].target_id, 399);
  EXPECT_EQ(out[0].product_key, kDe430);
  std::remove(path.c_str());
}

TEST(SpkProberTest, RealKernels) {
  struct Case {
    const char* file;
    int result;
    size_t records;
    uint64_t key;
  };
  // The 34 records of de430 are 14 direct pairs, 18 between the Sun and the barycentres, and 2
  // between Earth and Moon; de441, with twice the segments, gives twice as many. Ryugu-01 is a
  // kernel that opens but holds no segment type usable here, so it fails instead of being
  // declined.
  const Case cases[] = {
      {"de430-2015-03-02.bsp", kProbeAppended, 34, kDe430},
      {"de441-1969.bsp", kProbeAppended, 68, make_spk_kernel_id(0, 441)},
      {"jup310-2015-03-02.bsp", kProbeAppended, 33, 2},
      {"jup310.bsp", kProbeAppended, 33, 2},
      {"Ryugu-21.bsp", kProbeAppended, 5, 2},
      {"Ryugu-01.bsp", kProbeFailed, 0, 0},  // type 1 only
      {"wld23593.15", kProbeNotMine, 0, 0},  // not an SPK file name
  };
  for (const Case& c : cases) {
    ORVANE_REQUIRE_SHARED_DATA(std::string("spk/") + c.file);
    std::vector<ProductRecord> out;
    EXPECT_EQ(discover_spk_products(shared_spk(c.file), nullptr, &out), c.result) << c.file;
    EXPECT_EQ(out.size(), c.records) << c.file;
    for (const ProductRecord& r : out) EXPECT_EQ(r.product_key, c.key) << c.file;
  }

  std::vector<ProductRecord> out;
  ASSERT_EQ(discover_spk_products(shared_spk("de430-2015-03-02.bsp"), nullptr, &out),
            kProbeAppended);
  // The list is written in discovery order, which the comparison checks too: direct pairs, bodies
  // 1 to 9 about the Sun, the Sun about each, then Moon and Earth. Bodies 199 and 299 are alone
  // about their centers, so they derive nothing.
  std::vector<std::pair<int32_t, int32_t>> expected;
  for (int32_t k = 1; k <= 10; ++k) expected.emplace_back(k, 0);
  expected.insert(expected.end(), {{199, 1}, {299, 2}, {301, 3}, {399, 3}});
  for (int32_t k = 1; k <= 9; ++k) expected.emplace_back(k, 10);
  for (int32_t k = 1; k <= 9; ++k) expected.emplace_back(10, k);
  expected.insert(expected.end(), {{301, 399}, {399, 301}});
  EXPECT_EQ(pairs_of(out), expected);
  EXPECT_EQ(product_priority(nullptr, out[0]), 930);
  // Fourteen direct and eighteen Sun pairs come before it, which puts it at index 32.
  const ProductRecord& moon = out[32];  // Moon about the Earth over the Earth's 8 days
  EXPECT_DOUBLE_EQ(moon.jd_tdb_start, 2457080.5);
  EXPECT_DOUBLE_EQ(moon.jd_tdb_end, 2457088.5);
  // 2457080.5 / 32 is about 76783.8, and window 76784 begins at 2457088.0. The span ends half a
  // day after that, so it touches a second window.
  EXPECT_EQ(moon.window_first, 76783);
  EXPECT_EQ(moon.window_count, 2u);
  const ProductRecord& mercury = out[10];  // (199, 1) over the whole DE430 span
  EXPECT_EQ(mercury.window_first, static_cast<int64_t>(std::floor(mercury.jd_tdb_start / 32)));
  // 12000 windows of 32 days are 384000 days, or about 1051 years, just under the span covered.
  EXPECT_GT(mercury.window_count, 12000u);  // about 1100 years
}

}  // namespace
