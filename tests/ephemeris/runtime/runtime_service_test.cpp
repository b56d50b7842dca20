/*
 * Tests how a runtime is built, configured, initialised, queried and then initialised again. Tests
 * that own an EphemerisRuntime drive it through the unlocked functions, while the RuntimeService
 * tests go through process-wide entry points whose state outlives a single test. A RuntimeConfig
 * passes through initialisation into the registry, the cache, the Earth-orientation table and the
 * auxiliary grid, and requests for the Sun are then answered from these. A successful
 * initialisation replaces the previous generation, and a failed one must leave it alone, which
 * Snapshot checks by comparing the runtime before and after. Tests that initialise set up
 * QuietDataRoots first, so that the records they count come from data they chose.
 */
#include "ephemeris/runtime/runtime_service.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/runtime/failing_new.h"
#include "ephemeris/runtime/quiet_data_roots.h"
#include "ephemeris/runtime/temp_tree.h"
#include "reference_data.h"

namespace orvane {
namespace {

using runtime_test::QuietDataRoots;
using runtime_test::TempTree;

// The order of these three matters: strings in one file are initialised from top to bottom, and
// the two paths below are built from this one.
const std::string kShared = ORVANE_SHARED_DATA;
const std::string kDe430 = kShared + "/spk/de430-2015-03-02.bsp";
const std::string kFinals = kShared + "/eop/finals2000A.all";

// Asks for read permission, so a file that is present but unreadable counts as absent and the
// tests that need it take their reference-absent branch.
bool exists(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

SplitJulianDate jd(double value) {
  SplitJulianDate t;
  split_jd_from_double(value, &t);
  return t;
}

// Asks for target 10 relative to the given centre. The default policy id 0 leaves the choice among
// kernel and built-in routes open, while the tests pass 3 to admit built-in routes only.
StateRequest sun_request(double jd_tdb, int32_t center = 0, uint64_t policy = 0) {
  StateRequest r;
  r.target_id = 10;
  r.center_id = center;
  r.frame_id = 1;
  r.jd_tdb = jd(jd_tdb);
  r.derivative_mask = 1;
  r.policy_id = policy;
  r.route_details = 1;
  return r;
}

// What a failed initialisation must leave exactly as it was.
struct Snapshot {
  uint64_t records = 0;
  // Keeps the instances in registry order, so a reordered or replaced record shows even when the
  // number of records is the same.
  std::vector<uint64_t> instances;
  // The pointers are compared by address only. The capacity, names and kind stored beside them
  // also catch a change made to an object that stays at the same address.
  RuntimeCache* cache = nullptr;
  uint64_t cache_capacity = 0;
  EopTable* eop = nullptr;
  std::string eop_name;
  int32_t eop_kind = 0;
  GridFileReader* grid = nullptr;
  std::string grid_name;
  uint64_t bodies = 0;
  const RoutePolicy* policy0 = nullptr;

  // Copies values and addresses but owns nothing, so taking a snapshot leaves the runtime as it
  // was. A null cache is recorded with capacity 0.
  explicit Snapshot(const EphemerisRuntime& rt)
      : records(rt.registry.product_count()),
        cache(rt.cache),
        cache_capacity(rt.cache ? rt.cache->capacity() : 0),
        eop(rt.eop_table),
        eop_name(rt.eop_name),
        eop_kind(rt.eop_source_kind),
        grid(rt.aux_grid),
        grid_name(rt.aux_grid_name),
        bodies(rt.body_registry.entries.size()),
        policy0(rt.evaluator.default_policy) {
    for (const ProductRecord& r : rt.registry.records) instances.push_back(r.instance);
  }
  // Compares member by member, so a field added to Snapshot joins the check without a change here.
  bool operator==(const Snapshot&) const = default;
};

// Overwrites bytes in place and never grows the vector: the image must already hold offset + size
// bytes.
void put(std::vector<uint8_t>& image, uint64_t offset, const void* value, size_t size) {
  std::memcpy(image.data() + offset, value, size);  // little-endian host
}

// A valid OLL1 grid of 2 x 2 x 36 samples, axis 3 in 10-degree steps.
std::vector<uint8_t> grid_image() {
  // 2 x 2 x 36 gives 144 samples of two bytes each, so data_size is 288 and the whole image is 192
  // + 288 = 480 bytes.
  const uint32_t n[3] = {2, 2, 36};
  const uint64_t data_size = 2ull * n[0] * n[1] * n[2];
  // The zero fill also supplies the samples and the header bytes that are not set below.
  std::vector<uint8_t> image(192 + data_size, 0);
  std::memcpy(image.data(), "OLL1", 4);
  const uint16_t version = 1, header = 192;
  const uint32_t flags = 3;
  const uint64_t offset = 192;
  put(image, 4, &version, 2);
  put(image, 6, &header, 2);
  put(image, 8, &flags, 4);
  put(image, 12, n, 12);
  put(image, 32, &offset, 8);
  put(image, 40, &data_size, 8);
  // Nine doubles take 72 bytes, from offset 48 up to 120, and so stay inside the 192-byte header.
  // On axis 3, 36 samples from -180 in steps of 10 end at 170, which covers the circle without
  // repeating a meridian.
  const double doubles[9] = {-90.0, 90.0, 0.0, 1.0, -180.0, 10.0, 1.0, 0.25, 6378.137};
  put(image, 48, doubles, sizeof doubles);
  return image;
}

TEST(RuntimeConfig, Defaults) {
  RuntimeConfig c;
  // These five fields get values that differ from their defaults, so a field the function forgets
  // to reset fails its check below.
  c.cache_capacity = 7;
  c.load_packaged_data = false;
  c.builtin_eop = true;
  c.strict_discovery = true;
  c.source_path_count = 3;
  runtime_config_defaults(&c);
  EXPECT_EQ(c.cache_capacity, 512u);
  EXPECT_EQ(c.source_paths, nullptr);
  EXPECT_EQ(c.source_path_count, 0u);
  EXPECT_EQ(c.data_root, nullptr);
  EXPECT_EQ(c.eop_path, nullptr);
  EXPECT_EQ(c.aux_grid_path, nullptr);
  EXPECT_TRUE(c.load_packaged_data);
  EXPECT_FALSE(c.builtin_eop);
  EXPECT_FALSE(c.strict_discovery);
  // A null config must be accepted and ignored; the test passes if the call returns.
  runtime_config_defaults(nullptr);
}

TEST(EphemerisRuntime, ConstructedState) {
  auto rt = std::make_unique<EphemerisRuntime>();
  EXPECT_EQ(rt->registry.product_count(), 0u);
  ASSERT_NE(rt->cache, nullptr);
  EXPECT_EQ(rt->cache->capacity(), 512u);
  EXPECT_EQ(rt->policies.size(), 4u);
  // Together with the size check this proves that the ids are exactly 0 to 3, which the policy
  // look-ups rely on.
  for (uint64_t id = 0; id < 4; ++id) EXPECT_EQ(rt->policies.count(id), 1u) << id;
  EXPECT_FALSE(rt->body_registry.entries.empty()) << "the handlers are registered";
  EXPECT_TRUE(rt->priority_overrides.empty());
  // The evaluator points at members of the runtime that holds it, so this wiring is valid only
  // while the runtime stays at one address.
  EXPECT_EQ(rt->evaluator.runtime, &rt->registry);
  EXPECT_EQ(rt->evaluator.cache, rt->cache);
  EXPECT_EQ(rt->evaluator.body_registry, &rt->body_registry);
  EXPECT_EQ(rt->evaluator.default_policy, &rt->policies.at(0));
  EXPECT_EQ(rt->evaluator.priority_overrides, &rt->priority_overrides);
  EXPECT_EQ(rt->eop_table, nullptr);
  EXPECT_TRUE(rt->eop_name.empty());
  EXPECT_EQ(rt->eop_source_kind, 0);
  EXPECT_EQ(rt->eop_source_format, 0);
  EXPECT_EQ(rt->aux_grid, nullptr);
  EXPECT_TRUE(rt->retired_eop_tables.empty());
  EXPECT_TRUE(rt->retired_aux_grids.empty());
  // Before any initialisation the registry is empty: no route.
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2451545.0), &result, &diagnostic),
            -1001);
}

TEST(EphemerisRuntime, BuiltinRoutes) {
  // Packaged data is searched for by default, and a data file found on the host would add records
  // and break the exact count below.
  QuietDataRoots quiet;
  auto rt = std::make_unique<EphemerisRuntime>();
  RuntimeConfig config;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  ASSERT_EQ(rt->registry.product_count(), internal::kBuiltinRoutePairCount);
  // Fixes the size of the table as a number. Other tests in this file use the literal 28 and have
  // to change along with it.
  ASSERT_EQ(internal::kBuiltinRoutePairCount, 28u);
  for (uint64_t i = 0; i < rt->registry.product_count(); ++i) {
    // Records are expected in the order of the pair table, so index i names the same route in
    // both.
    const ProductRecord& r = rt->registry.records[i];
    const internal::BuiltinRoutePair pair = internal::kBuiltinRoutePairs[i];
    SCOPED_TRACE(std::to_string(pair.target) + " about " + std::to_string(pair.center));
    double start = 0.0, end = 0.0;
    ASSERT_TRUE(builtin_ephemeris_coverage(pair.target, pair.center, &start, &end));
    EXPECT_EQ(r.target_id, pair.target);
    EXPECT_EQ(r.block_target_id, pair.target);
    EXPECT_EQ(r.center_id, pair.center);
    EXPECT_EQ(r.block_center_id, pair.center);
    EXPECT_EQ(r.method_id, 4002);
    EXPECT_EQ(r.block_method_id, 4002);
    // The index packs both ids into one number. The Moon about the Earth, 301 and 399, gives 301 *
    // 10000 + 399 = 3010399, and the Sun about 0 gives 10 * 10000 + 0 = 100000.
    EXPECT_EQ(r.block_index, pair.target * 10000 + pair.center);
    EXPECT_EQ(r.instance, static_cast<uint64_t>(pair.target * 10000 + pair.center));
    EXPECT_EQ(r.product_key, 8u);
    EXPECT_EQ(r.source_tag, 1);
    EXPECT_EQ(r.source_subtag, 0);
    EXPECT_EQ(r.frame_id, 1);
    EXPECT_EQ(r.source_type, 4);
    EXPECT_EQ(r.jd_tdb_start, start);
    // The stored end is exclusive, so it is moved up by one representable double. For a date near
    // 2451545 that is 2^-31 day, about 40 microseconds, which admits the end date and practically
    // nothing after it.
    EXPECT_EQ(r.jd_tdb_end, std::nextafter(end, INFINITY)) << "the end itself is covered";
    EXPECT_TRUE(r.path.empty());
    EXPECT_EQ(r.window_mode, 0);
    EXPECT_EQ(r.catalog_index, 0);
  }
  // The two ids the index rule is easiest to get wrong on.
  EXPECT_EQ(rt->registry.records[10].instance, 3010399u);
  EXPECT_EQ(rt->registry.records[10].block_index, 3010399);
  EXPECT_EQ(rt->registry.records[9].instance, 100000u);
  EXPECT_EQ(rt->registry.records[9].block_index, 100000);

  // The built-in-only policy answers the Sun at its coverage end, and not a
  // day past it.
  double start = 0.0, end = 0.0;
  ASSERT_TRUE(builtin_ephemeris_coverage(10, 0, &start, &end));
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  StateRequest at_end = sun_request(end, 0, 3);
  at_end.jd_tdb = jd(end);
  // Evaluates exactly at the coverage end, which would find no route if the record stored the
  // plain end as its exclusive bound.
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), at_end, &result, &diagnostic), 0);
  EXPECT_EQ(result.route.method_id, 4002);
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(end + 1.0, 0, 3), &result, &diagnostic),
            -1001);
  // Body handlers: the targets of the new registry are native.
  const BodyHandlerEntry* moon = rt->body_registry.find(301);
  ASSERT_NE(moon, nullptr);
  EXPECT_EQ(moon->native, 1);
  EXPECT_NE(moon->handler, nullptr);
}

TEST(EphemerisRuntime, CacheCapacity) {
  QuietDataRoots quiet;
  auto rt = std::make_unique<EphemerisRuntime>();
  struct Row {
    uint64_t requested;
    uint64_t slots;
  };
  // A request of 0 selects the default of 512 slots, and other values are taken as they are, down
  // to a single slot. The rows share one runtime, so each of them also replaces the cache of the
  // row before.
  for (const Row& row : {Row{0, 512}, Row{64, 64}, Row{512, 512}, Row{1, 1}}) {
    RuntimeConfig config;
    config.cache_capacity = row.requested;
    config.load_packaged_data = false;
    ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
    ASSERT_NE(rt->cache, nullptr);
    EXPECT_EQ(rt->cache->capacity(), row.slots) << row.requested;
    EXPECT_EQ(rt->evaluator.cache, rt->cache) << "rewired to the new cache";
  }
}

TEST(EphemerisRuntime, FailedInitialisationsChangeNothing) {
  QuietDataRoots quiet;
  const TempTree& tree = quiet.tree();
  const std::string grid = tree.write("aux/grid.oll1", grid_image());
  // At 300 bytes the file is longer than the 192-byte header, so it is not merely too short: its
  // bytes are all 0x11 where a grid begins with OLL1.
  const std::string not_a_grid = tree.write("aux/bad.oll1", 300, 0x11);
  const std::string empty_dir = tree.mkdir("empty");
  auto rt = std::make_unique<EphemerisRuntime>();
  RuntimeConfig good;
  // Fills the table and the grid as well, so that a failure which clears either of them is
  // visible. With both null there would be nothing to lose.
  good.builtin_eop = true;
  good.aux_grid_path = grid.c_str();
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), good));
  ASSERT_NE(rt->eop_table, nullptr);
  ASSERT_NE(rt->aux_grid, nullptr);
  // Warm the cache, so that a lost cache would show.
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  ASSERT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2460000.5), &result, &diagnostic), 0);
  ASSERT_EQ(rt->cache->size(), 1u);
  // Taken after the evaluation, once the runtime is fully populated. Snapshot does not record how
  // many blocks are cached, so the loop below checks that separately.
  const Snapshot before(*rt);

  // RuntimeConfig holds raw pointers to these arrays and strings. They are declared outside the
  // cases because they must live until the last case has run.
  const char* null_entry[] = {nullptr};
  const char* empty_entry[] = {""};
  const std::string missing = tree.path("no-such.bsp");
  const char* missing_entry[] = {missing.c_str()};
  const char* empty_directory[] = {empty_dir.c_str()};
  const std::string missing_eop = tree.path("no-such-finals");
  struct Case {
    const char* why;
    RuntimeConfig config;
  };
  std::vector<Case> cases;
  // Each case starts from a default config and applies its own edit, so the failure can be traced
  // to that edit.
  auto add = [&](const char* why, auto edit) {
    RuntimeConfig c;
    edit(c);
    cases.push_back({why, c});
  };
  // The count says one path while source_paths is still null. The call must fail without reading
  // through the array.
  add("a count without an array", [](RuntimeConfig& c) { c.source_path_count = 1; });
  add("a null explicit entry", [&](RuntimeConfig& c) {
    c.source_paths = null_entry;
    c.source_path_count = 1;
  });
  add("an empty explicit entry", [&](RuntimeConfig& c) {
    c.source_paths = empty_entry;
    c.source_path_count = 1;
  });
  add("an explicit file that does not exist", [&](RuntimeConfig& c) {
    c.source_paths = missing_entry;
    c.source_path_count = 1;
  });
  add("an explicit directory without products", [&](RuntimeConfig& c) {
    c.source_paths = empty_directory;
    c.source_path_count = 1;
  });
  add("an Earth-orientation file that does not exist",
      [&](RuntimeConfig& c) { c.eop_path = missing_eop.c_str(); });
  // The built-in table is valid here and only the grid is bad. A table prepared during this
  // attempt must neither be installed nor push the current one into the retired list.
  add("an auxiliary grid that does not exist, all else valid", [&](RuntimeConfig& c) {
    c.builtin_eop = true;
    c.aux_grid_path = missing.c_str();
  });
  add("an auxiliary grid that is not a grid", [&](RuntimeConfig& c) {
    c.aux_grid_path = not_a_grid.c_str();
  });
  // The cases run one after another on the same runtime against a single snapshot, so damage left
  // by one case would also show in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(runtime_initialize_unlocked(rt.get(), c.config));
    EXPECT_TRUE(Snapshot(*rt) == before);
    EXPECT_TRUE(rt->retired_eop_tables.empty());
    EXPECT_TRUE(rt->retired_aux_grids.empty());
    EXPECT_EQ(rt->cache->size(), 1u) << "the loaded block stays";
    EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2460000.5), &result, &diagnostic), 0);
    // An unchanged cache pointer is not enough: the same request must still be answered from the
    // block loaded before the failures.
    EXPECT_EQ(result.from_cache, 1);
  }
}

TEST(EphemerisRuntime, EarthOrientationAndGridGenerations) {
  QuietDataRoots quiet;
  const std::string grid = quiet.tree().write("grid.oll1", grid_image());
  auto rt = std::make_unique<EphemerisRuntime>();
  RuntimeConfig config;
  config.load_packaged_data = false;

  config.builtin_eop = true;
  config.aux_grid_path = grid.c_str();
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  ASSERT_NE(rt->eop_table, nullptr);
  EXPECT_GT(rt->eop_table->count, 1000u);
  EXPECT_EQ(rt->eop_name, "builtin:eop");
  EXPECT_EQ(rt->eop_source_kind, 101);
  EXPECT_EQ(rt->eop_source_format, 2);
  ASSERT_NE(rt->aux_grid, nullptr);
  EXPECT_TRUE(rt->aux_grid->holds_grid());
  EXPECT_EQ(rt->aux_grid_name, grid);
  // Both addresses are kept so that the test can show that the very same objects are retired,
  // rather than copies of them.
  EopTable* first_table = rt->eop_table;
  GridFileReader* first_grid = rt->aux_grid;

  // Neither named: the table and grid are retired, not freed.
  config.builtin_eop = false;
  config.aux_grid_path = nullptr;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  EXPECT_EQ(rt->eop_table, nullptr);
  EXPECT_TRUE(rt->eop_name.empty());
  EXPECT_EQ(rt->eop_source_kind, 0);
  EXPECT_EQ(rt->eop_source_format, 0);
  EXPECT_EQ(rt->aux_grid, nullptr);
  EXPECT_TRUE(rt->aux_grid_name.empty());
  ASSERT_EQ(rt->retired_eop_tables.size(), 1u);
  EXPECT_EQ(rt->retired_eop_tables[0], first_table);
  // Reads through the old pointer on purpose. Code that picked up the table before the new
  // initialisation may still hold it, so retiring must not free it.
  EXPECT_GT(first_table->count, 1000u) << "a retired table stays readable";
  ASSERT_EQ(rt->retired_aux_grids.size(), 1u);
  EXPECT_EQ(rt->retired_aux_grids[0], first_grid);
  EXPECT_TRUE(first_grid->holds_grid());

  // Both a file and the built-in flag: the file only.
  if (!exists(kFinals)) ORVANE_REFERENCE_ABSENT() << kFinals;
  // The file wins over the flag. The source kind becomes 100 instead of the 101 seen for built-in
  // data, and the format 0 instead of 2.
  config.eop_path = kFinals.c_str();
  config.builtin_eop = true;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  ASSERT_NE(rt->eop_table, nullptr);
  EXPECT_EQ(rt->eop_name, kFinals);
  EXPECT_EQ(rt->eop_source_kind, 100);
  EXPECT_EQ(rt->eop_source_format, 0);
  EXPECT_EQ(rt->eop_table->records[0].jd_utc, 2441684.5) << "the file's first day, 1973-01-02";
  // The previous initialisation had left no table, so installing this one adds nothing and the
  // count stays at 1 from the first replacement.
  EXPECT_EQ(rt->retired_eop_tables.size(), 1u) << "no table was held to retire";
}

TEST(EphemerisRuntime, LoadConfiguredEop) {
  RuntimeConfig config;
  // A deliberately invalid, non-null pointer. It must never be dereferenced; it is there so that
  // the null seen later proves the function writes its output even when it loads nothing.
  EopTable* table = reinterpret_cast<EopTable*>(0x1);
  EXPECT_EQ(load_configured_eop(config, nullptr), -1);
  EXPECT_EQ(load_configured_eop(config, &table), 0);
  EXPECT_EQ(table, nullptr) << "nothing named: no table";
  config.eop_path = "";
  config.builtin_eop = false;
  EXPECT_EQ(load_configured_eop(config, &table), 0);
  EXPECT_EQ(table, nullptr) << "an empty path names nothing";
  // Kept in a named string because the config stores only the character pointer.
  const std::string missing = ::testing::TempDir() + "/no-such-finals";
  config.eop_path = missing.c_str();
  config.builtin_eop = true;
  // A named file that cannot be loaded is an error. There is no fallback to the built-in table,
  // although the flag is set.
  EXPECT_EQ(load_configured_eop(config, &table), -2001) << "the file, not the built-in data";
  EXPECT_EQ(table, nullptr);
}

TEST(EphemerisRuntime, ExplicitFilesAndPackagedData) {
  if (!exists(kDe430)) ORVANE_REFERENCE_ABSENT() << kDe430;
  QuietDataRoots quiet;
  auto rt = std::make_unique<EphemerisRuntime>();
  const char* paths[] = {kDe430.c_str()};
  RuntimeConfig config;
  config.source_paths = paths;
  config.source_path_count = 1;
  // Leaves out the built-in routes, so the records counted here come from the kernel alone and
  // serve as the baseline for the sum further down.
  config.load_packaged_data = false;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  const uint64_t spk_records = rt->registry.product_count();
  EXPECT_GE(spk_records, 14u);
  for (const ProductRecord& r : rt->registry.records) EXPECT_EQ(r.method_id, 2);

  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  // Inside the excerpt the kernel answers, directly and through the Earth's
  // chain; outside nothing does.
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2457084.0, 399), &result, &diagnostic), 0);
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2457084.0, 0), &result, &diagnostic), 0);
  EXPECT_EQ(result.route.method_id, 2);
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2460000.5, 399), &result, &diagnostic),
            -1001);

  // With packaged data the built-in routes are added after the file.
  config.load_packaged_data = true;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  // The registry is built anew by each initialisation. Were records added to the old ones, the
  // kernel would be counted twice here.
  EXPECT_EQ(rt->registry.product_count(), spk_records + 28);
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2457084.0, 0), &result, &diagnostic), 0);
  EXPECT_EQ(result.route.method_id, 2) << "the kernel ranks first";
  // This date lies outside the kernel excerpt, so the evaluation moves on to the built-in route,
  // which ranks lower.
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2460000.5, 0), &result, &diagnostic), 0);
  EXPECT_EQ(result.route.method_id, 4002);
  // The same request returned -1001 above, before the built-in routes were present.
  EXPECT_EQ(runtime_evaluate_unlocked(rt.get(), sun_request(2460000.5, 399), &result, &diagnostic), 0);
}

TEST(EphemerisRuntime, DataRootsRelativeToTheWorkingDirectory) {
  if (!exists(kDe430)) ORVANE_REFERENCE_ABSENT() << kDe430;
  QuietDataRoots quiet;
  const TempTree& tree = quiet.tree();
  tree.mkdir("data");
  // The kernel is linked into the tree rather than copied, so discovery has to follow symbolic
  // links.
  tree.symlink(kDe430, "data/de430-2015-03-02.bsp");
  auto rt = std::make_unique<EphemerisRuntime>();
  auto spk_records = [&] {
    uint64_t n = 0;
    // The comparison yields 0 or 1, so the sum counts the kernel records, which carry method 2,
    // and passes over the built-in ones.
    for (const ProductRecord& r : rt->registry.records) n += r.method_id == 2;
    return n;
  };
  RuntimeConfig config;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  EXPECT_GE(spk_records(), 14u) << "./data is a data root";
  EXPECT_EQ(rt->registry.product_count(), spk_records() + 28);

  // The kernel is still present in ./data. The flag switches off both the search of the roots and
  // the built-in routes, hence the count of 0.
  config.load_packaged_data = false;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  EXPECT_EQ(rt->registry.product_count(), 0u) << "no root is searched without packaged data";

  // From a subdirectory the root is ../data.
  tree.mkdir("work");
  // From work, ./data no longer exists, so the kernel can be found only through the parent
  // directory.
  ASSERT_EQ(::chdir(tree.path("work").c_str()), 0);
  config.load_packaged_data = true;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), config));
  EXPECT_GE(spk_records(), 14u) << "../data is a data root";
}

// Every allocation of an initialisation failed in turn: each failure leaves
// the previous generation whole, and the last run succeeds.
TEST(EphemerisRuntime, AllocationFailuresLeaveThePreviousGeneration) {
  QuietDataRoots quiet;
  auto rt = std::make_unique<EphemerisRuntime>();
  RuntimeConfig first;
  first.load_packaged_data = false;
  // A capacity of 8 differs from the default 512 that the next config asks for, so a cache swapped
  // in too early is noticed.
  first.cache_capacity = 8;
  ASSERT_TRUE(runtime_initialize_unlocked(rt.get(), first));
  const Snapshot before(*rt);
  RuntimeConfig next;  // built-in routes only
  long failures = 0;
  bool done = false;
  // Each round lets one more allocation through than the last, which moves the failure point step
  // by step across the whole initialisation. The limit of 20000 ends the loop if no run ever
  // succeeds, and the check on done then fails.
  for (long n = 0; n < 20000 && !done; ++n) {
    g_allocations_left = n;
    const bool ok = runtime_initialize_unlocked(rt.get(), next);
    // Switched off before anything else runs, because Snapshot and the test macros allocate too
    // and must not be hit by the injected failure.
    g_allocations_left = -1;
    if (ok) {
      done = true;
      break;
    }
    ++failures;
    ASSERT_TRUE(Snapshot(*rt) == before) << "allocation " << n;
  }
  ASSERT_TRUE(done);
  // With 28 routes that each allocate at least once, 28 failures come from the routes alone. A
  // lower number would mean that some failure had gone unreported.
  EXPECT_GT(failures, 28) << "every route add allocates";
  EXPECT_EQ(rt->registry.product_count(), 28u);
  EXPECT_EQ(rt->cache->capacity(), 512u);
}

// The process-wide entry points.

TEST(RuntimeService, PolicyLookUps) {
  // Fetched before this test initialises the runtime, so the later comparison covers a change of
  // generation.
  const RoutePolicy* policies[4];
  for (uint64_t id = 0; id < 4; ++id) {
    policies[id] = runtime_route_policy(id);
    ASSERT_NE(policies[id], nullptr) << id;
    EXPECT_FALSE(policies[id]->candidates.empty());
  }
  // The large ids catch a narrowed or signed comparison: 2^32 cut to 32 bits becomes 0, a valid
  // id, and UINT64_MAX read as signed is -1, which is below 4.
  for (uint64_t id : {uint64_t{4}, uint64_t{7}, uint64_t{1} << 32, UINT64_MAX}) {
    EXPECT_EQ(runtime_route_policy(id), nullptr) << id;
  }
  QuietDataRoots quiet;
  RuntimeConfig config;
  ASSERT_TRUE(runtime_initialize(config));
  for (uint64_t id = 0; id < 4; ++id) {
    EXPECT_EQ(runtime_route_policy(id), policies[id]) << "policies outlive initialisations";
  }
}

TEST(RuntimeService, UnknownPolicyIdTouchesNothing) {
  StateRequest request = sun_request(2451545.0);
  request.policy_id = 7;
  RouteStateResult result;
  // Arbitrary marker values. If the call cleared or filled either output before rejecting the id,
  // one of them would change.
  result.state.position.x = 42.0;
  result.from_cache = 9;
  EphemerisDiagnostic diagnostic;
  diagnostic.status = 1234;
  diagnostic.candidate_count = 77;
  // An unknown id gives -1, which keeps it apart from the -1001 returned when a valid policy finds
  // no route.
  EXPECT_EQ(runtime_evaluate(request, &result, &diagnostic), -1);
  EXPECT_EQ(result.state.position.x, 42.0);
  EXPECT_EQ(result.from_cache, 9);
  EXPECT_EQ(diagnostic.status, 1234);
  EXPECT_EQ(diagnostic.candidate_count, 77);
  // With a policy pointer the id is not looked at.
  request.policy = runtime_route_policy(3);
  QuietDataRoots quiet;
  ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  // The id is still 7, which failed above, so this success can only come from the policy pointer.
  EXPECT_EQ(runtime_evaluate(request, &result, &diagnostic), 0);
  // The caller's request is not modified.
  EXPECT_EQ(request.policy_id, 7u);
}

TEST(RuntimeService, EvaluationsRunBesideInitialisations) {
  QuietDataRoots quiet;
  ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  // Declared before the threads because they capture these by reference; they must stay alive
  // until the joins below.
  std::atomic<bool> stop{false};
  std::atomic<long> answers{0};
  std::atomic<long> failures{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      while (!stop.load()) {
        RouteStateResult result;
        EphemerisDiagnostic diagnostic;
        // The four readers ask for dates 37 days apart, from 2451545 to 2451656, so they do not
        // all request the same state. A result counts as an answer only if the status is 0 and the
        // position is finite.
        const Status s = runtime_evaluate(sun_request(2451545.0 + 37.0 * i, 399), &result, &diagnostic);
        (s == 0 && std::isfinite(result.state.position.x) ? answers : failures)++;
      }
    });
  }
  // Each generation replaces the cache the readers use.
  for (int k = 0; k < 30; ++k) {
    RuntimeConfig config;
    // The capacities run from 4 to 33, so no two generations in a row have a cache of the same
    // size.
    config.cache_capacity = 4 + k;
    ASSERT_TRUE(runtime_initialize(config));
  }
  // Readers must have had their turn between the writers.
  for (int spins = 0; answers.load() < 100 && failures.load() == 0 && spins < 5000000; ++spins) {
    // The wait ends at 100 answers, at the first failure, or after 5000000 yields, so a stalled
    // reader cannot keep this loop going forever.
    std::this_thread::yield();
  }
  // The flag must be set before the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  SharedMutex& lock = internal::runtime_lock();
  // Checked only after the joins, when no thread of this test can still hold the lock. A count
  // above 0 would mean that a reader left without releasing it.
  EXPECT_EQ(lock.active_reader_count(), 0u);
  EXPECT_FALSE(lock.has_active_writer());
}

}  // namespace
}  // namespace orvane
