/*
 * Checks the product registry: hashing routes and handle keys, adding records, finding them by
 * route and instant, storing handles, copying and rebuilding, then the window arithmetic on single
 * records. Small builders make records and queries that agree on frame 1, so a lookup hits or
 * misses through the values a test varies. Records are told apart by their instance number, and
 * results are compared as lists of those numbers, order included. Several tests also read the
 * route index and handle map directly, to see that a refused call left no trace. No registry is
 * shared between tests, so they can run in any order.
 */
#include "ephemeris/runtime/runtime_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The frame, product key and source tag are fixed, so two records differ only in route, coverage,
// instance, source type and path. The source type follows the method: method 1 gives OPM2, every
// other method SPK. The split dates are left unset here; a test that needs them must go through
// add_product or the narrowing call.
ProductRecord make_record(int32_t target, int32_t center, int32_t method, double start, double end,
                          uint64_t instance = 0) {
  ProductRecord r;
  r.target_id = target;
  r.center_id = center;
  r.frame_id = 1;
  r.method_id = method;
  r.source_type = method == 1 ? kSourceTypeOpm2 : kSourceTypeSpk;
  r.product_key = 2;
  r.instance = instance;
  r.source_tag = 1;
  r.jd_tdb_start = start;
  r.jd_tdb_end = end;
  r.path = "/data/file" + std::to_string(instance);
  return r;
}

// A date that cannot be split fails the running test but still returns, so tests of NaN instants
// write the split date out as {0, kNaN} instead of calling this.
SplitJulianDate jd(double value) {
  SplitJulianDate t;
  EXPECT_TRUE(split_jd_from_double(value, &t));
  return t;
}

// Frame 1 matches what make_record stores; a test of another frame has to build its RouteQuery by
// hand.
RouteQuery query(int32_t target, int32_t center, double at) {
  return RouteQuery{target, center, 1, jd(at)};
}

// Keeps the order of the input, so comparing the result also checks the order in which the
// registry returned the records.
std::vector<uint64_t> instances_of(const std::vector<ProductRecord>& found) {
  std::vector<uint64_t> out;
  for (const ProductRecord& r : found) out.push_back(r.instance);
  return out;
}

TEST(RuntimeHash, WordChainValues) {
  // Values of the chain worked out independently; negative ids enter as their
  // 32-bit pattern, zero-extended.
  EXPECT_EQ(route_hash(0, 0, 0, 0), 0x315446a086a23133ull);
  // Pinned values fix the order of the fields as well as the mixing: swapping two ids or widening
  // one differently would change the result even if lookups still agreed with themselves.
  EXPECT_EQ(route_hash(399, 10, 1, 2), 0x2fc47c6a6efdd209ull);
  EXPECT_EQ(route_hash(-1, 0, 0, 0), 0xcd4d0f482328123cull);
  EXPECT_EQ(hash_product_handle_key({0x53504B00000001BAull, 7, 1, 0}), 0xa8b969e16a48001dull);
  // Covers the extremes of a handle key: an instance with all 64 bits set and a negative tag.
  EXPECT_EQ(hash_product_handle_key({2, ~0ull, -5, 3}), 0x1ae4a966df2761eaull);
}

TEST(RuntimeRegistry, CollidingRoutesAreKeptApart) {
  // Two routes with one hash (found by a birthday search over the middle two
  // ids, the last id then solved for).
  const int32_t a[4] = {599, -1634115892, -1195472014, 2};
  const int32_t b[4] = {599, 123738485, 1052684750, 2070498811};
  // The rest of the test means nothing unless the hashes really collide, so a changed hash
  // function stops it here and a new pair of routes has to be found.
  ASSERT_EQ(route_hash(a[0], a[1], a[2], a[3]), route_hash(b[0], b[1], b[2], b[3]));

  RuntimeRegistry registry;
  for (int i = 0; i < 2; ++i) {
    const int32_t* ids = i == 0 ? a : b;
    ProductRecord r = make_record(ids[0], ids[1], ids[3], 0.0, 10.0, 100 + i);
    r.frame_id = ids[2];
    ASSERT_TRUE(registry.add_product(r));
  }
  // One hash entry holding two groups: the ids kept in each group, not the hash, decide which
  // records belong to a route.
  EXPECT_EQ(registry.route_index.size(), 1u);
  ASSERT_EQ(registry.route_index.begin()->second.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const int32_t* ids = i == 0 ? a : b;
    const RouteGroup* g = registry.find_route_group(ids[0], ids[1], ids[2], ids[3]);
    ASSERT_NE(g, nullptr);
    // Groups list positions in the record array, not instances: the first record added is position
    // 0 though its instance is 100.
    EXPECT_EQ(g->records, std::vector<uint64_t>{static_cast<uint64_t>(i)});
    std::vector<ProductRecord> found;
    ASSERT_TRUE(registry.find_products(RouteQuery{ids[0], ids[1], ids[2], jd(5.0)}, ids[3], &found));
    EXPECT_EQ(instances_of(found), std::vector<uint64_t>{100u + i});
  }
  // Three ids of one route with the last id of the other must match neither group, so a lookup has
  // to compare all four.
  EXPECT_EQ(registry.find_route_group(a[0], a[1], a[2], b[3]), nullptr);
}

TEST(RuntimeRegistry, AddRefusesNonFiniteCoverage) {
  // The last span is finite and in order, yet it is refused for its size, so a plain finiteness
  // check would not be enough.
  const double bad[][2] = {{kNaN, 10.0}, {0.0, kNaN}, {-kInf, 10.0}, {0.0, kInf}, {1e300, 2e300}};
  RuntimeRegistry registry;
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 0.0, 10.0)));
  for (const auto& span : bad) {
    EXPECT_FALSE(registry.add_product(make_record(10, 0, 2, span[0], span[1], 9)))
        << span[0] << " " << span[1];
  }
  EXPECT_EQ(registry.product_count(), 1u);
  // The route already had a group from the good record; a refused add must not leave an extra
  // position in it, or later lookups would follow an index to a record that is not there.
  const RouteGroup* g = registry.find_route_group(10, 0, 1, 2);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->records.size(), 1u);

  // The stored copy carries split dates of its own coverage, whatever the
  // caller's record held.
  ProductRecord r = make_record(3, 10, 2, 2451545.25, 2451577.5, 1);
  r.start_sjd = {7, 0.5};
  ASSERT_TRUE(registry.add_product(r));
  ProductRecord stored;
  // Position 1, because the five refused records took up no positions after the first one.
  ASSERT_TRUE(registry.product_at(1, &stored));
  EXPECT_EQ(stored.start_sjd.day, 2451545);
  EXPECT_EQ(stored.start_sjd.fraction, 0.25);
  EXPECT_EQ(stored.end_sjd.day, 2451577);
  EXPECT_EQ(stored.end_sjd.fraction, 0.5);
  EXPECT_EQ(stored.path, r.path);

  EXPECT_FALSE(registry.product_at(2, &stored));
  EXPECT_EQ(stored.instance, 0u);  // reset before the range check
  EXPECT_TRUE(stored.path.empty());
  // Position 0 exists, so it is the null output alone that makes this fail.
  EXPECT_FALSE(registry.product_at(0, nullptr));
}

TEST(RuntimeRegistry, FindProductsReturnsCoveringRecordsInOrderAdded) {
  RuntimeRegistry registry;
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 100.0, 200.0, 1)));
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 0.0, 150.0, 2)));
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 1, 0.0, 300.0, 3)));  // other method
  // Adding accepts empty and reversed coverage; such records count as products, and only the
  // half-open test start <= t < end keeps them out of results. At 199.999 record 5, [190, 120),
  // passes its start but fails its end.
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 150.0, 150.0, 4)));  // empty: never found
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 190.0, 120.0, 5)));  // reversed: never found
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 120.0, 400.0, 6)));
  ASSERT_TRUE(registry.add_product(make_record(399, 3, 2, 0.0, 400.0, 7)));  // other route

  struct Case {
    double at;
    std::vector<uint64_t> want;  // empty: find_products is false
  };
  // At 150.0, record 1 covers [100, 200) and record 6 covers [120, 400), while record 2 has just
  // ended and record 4 is empty, which leaves {1, 6}.
  const Case cases[] = {
      {-0.5, {}},
      {0.0, {2}},          // a start is inside
      {100.0, {1, 2}},     // in order added, not by start
      {130.0, {1, 2, 6}},
      {150.0, {1, 6}},     // an end is outside
      {199.999, {1, 6}},
      {200.0, {6}},
      {400.0, {}},
  };
  for (const Case& c : cases) {
    // Starts with an unrelated record, so a lookup that finds nothing must also clear the list.
    std::vector<ProductRecord> found = {make_record(1, 1, 1, 0, 1)};  // replaced, not appended to
    EXPECT_EQ(registry.find_products(query(10, 0, c.at), 2, &found), !c.want.empty()) << c.at;
    EXPECT_EQ(instances_of(found), c.want) << c.at;
  }

  std::vector<ProductRecord> found;
  EXPECT_TRUE(registry.find_products(query(10, 0, 250.0), 1, &found));
  EXPECT_EQ(instances_of(found), std::vector<uint64_t>{3});
  EXPECT_FALSE(registry.find_products(query(10, 0, 50.0), 3001, &found));  // no such route
  EXPECT_FALSE(registry.find_products(query(0, 10, 50.0), 2, &found));     // pair reversed
  EXPECT_FALSE(registry.find_products(RouteQuery{10, 0, 2, jd(50.0)}, 2, &found));  // frame
  EXPECT_FALSE(registry.find_products(RouteQuery{10, 0, 1, {0, kNaN}}, 2, &found));
  EXPECT_FALSE(registry.find_products(query(10, 0, 50.0), 2, nullptr));
}

TEST(RuntimeRegistry, SplitDatesDecideCoverageAtBoundaries) {
  // Near J2000 a day fraction resolves far finer than a whole Julian date in
  // one double: an instant one step of the fraction before the end is inside,
  // though as a single double it would round onto the end.
  const double end = 2451545.0 + 1.0 / 3.0;
  RuntimeRegistry registry;
  ASSERT_TRUE(registry.add_product(make_record(10, 0, 2, 2451545.0, end, 1)));
  // The subtraction is exact, since end and its whole day are so close, so this is the end's own
  // fraction with no new rounding.
  const double end_fraction = end - 2451545.0;
  std::vector<ProductRecord> found;
  SplitJulianDate t{2451545, std::nextafter(end_fraction, 0.0)};
  // Guards the premise: joined into one double, the instant equals the end, and a comparison of
  // whole doubles would wrongly leave it outside. Doubles near this date are about 4.7e-10 days
  // apart, while the fraction steps by about 5.6e-17.
  ASSERT_EQ(split_jd_to_double(t), end);
  EXPECT_TRUE(registry.find_products(RouteQuery{10, 0, 1, t}, 2, &found));
  t.fraction = end_fraction;
  EXPECT_FALSE(registry.find_products(RouteQuery{10, 0, 1, t}, 2, &found));
}

// The instance in the key is fixed at 5 and the subtag at 0, so a handle made with the defaults is
// found under {2, 5, 1, 0}.
ProductHandle make_handle(int32_t type, std::shared_ptr<void> strong, uint64_t key = 2,
                          int32_t tag = 1) {
  ProductHandle h;
  h.key = {key, 5, tag, 0};
  h.source_type = type;
  h.path = "/data/x";
  h.strong = std::move(strong);
  h.size = 123;
  return h;
}

TEST(RuntimeRegistry, StoreHandleChecks) {
  const std::shared_ptr<void> object = std::make_shared<int>(1);
  struct Case {
    int32_t type;
    bool with_object;
    uint64_t key;
    int32_t tag;
    bool accepted;
  };
  const Case cases[] = {
      {2, true, 2, 1, true},
      {2, true, 0, 1, false},   // no product key
      {2, true, 2, 0, false},   // no source tag
      {0, true, 2, 1, false},   // no source type
      {1, false, 2, 1, true},   // OPM2 may be stored empty
      {7, false, 2, 1, true},   // catalogue bodies hold nothing
      {2, false, 2, 1, false},
      {3, false, 2, 1, false},
      {8, false, 2, 1, false},
  };
  for (const Case& c : cases) {
    // A fresh registry for each case, so the map size checked below reflects this one store and no
    // earlier accepted handle.
    RuntimeRegistry registry;
    EXPECT_EQ(registry.store_handle(make_handle(c.type, c.with_object ? object : nullptr, c.key,
                                                c.tag)),
              c.accepted)
        << "type " << c.type << " object " << c.with_object << " key " << c.key << " tag "
        << c.tag;
    EXPECT_EQ(registry.handle_map.size(), c.accepted ? 1u : 0u);
  }
}

TEST(RuntimeRegistry, HandlesAreReplacedAndFoundByWholeKey) {
  RuntimeRegistry registry;
  const std::shared_ptr<void> first = std::make_shared<int>(1);
  const std::shared_ptr<void> second = std::make_shared<int>(2);
  ASSERT_TRUE(registry.store_handle(make_handle(2, first)));
  ProductHandle replacing = make_handle(2, second);
  replacing.path = "/data/y";
  replacing.size = 9;
  ASSERT_TRUE(registry.store_handle(replacing));
  EXPECT_EQ(registry.handle_map.size(), 1u);

  // Filled beforehand with another type, path and object, so each field checked after the lookup
  // must have been overwritten by it.
  ProductHandle out = make_handle(3, first);
  ASSERT_TRUE(registry.find_handle({2, 5, 1, 0}, &out));
  EXPECT_EQ(out.strong, second);  // an SPK handle keeps its strong pointer
  EXPECT_EQ(out.path, "/data/y");
  EXPECT_EQ(out.size, 9u);
  EXPECT_EQ(out.source_type, 2);

  // The first four keys differ from the stored one in a single field each, so a lookup that
  // ignored any one of them would hit; the last has a zero product key.
  const ProductHandleKey misses[] = {{2, 6, 1, 0}, {2, 5, 2, 0}, {2, 5, 1, 1}, {3, 5, 1, 0},
                                     {0, 5, 1, 0}};
  for (const ProductHandleKey& k : misses) {
    // A miss must reset the output. The first miss is the telling one, as the output then still
    // holds the handle found above.
    EXPECT_FALSE(registry.find_handle(k, &out));
    EXPECT_EQ(out.strong, nullptr);
    EXPECT_EQ(out.source_type, 0);
    EXPECT_TRUE(out.path.empty());
    EXPECT_EQ(out.key, ProductHandleKey{});
  }
  EXPECT_FALSE(registry.find_handle({2, 5, 1, 0}, nullptr));
}

TEST(RuntimeRegistry, Opm2HandleLivesOnlyWhileAnotherOwnerHoldsIt) {
  RuntimeRegistry registry;
  std::shared_ptr<void> view = std::make_shared<int>(42);
  // The handle passed in is a temporary and is gone after this statement, so the use count below
  // measures only what the registry kept.
  ASSERT_TRUE(registry.store_handle(make_handle(1, view)));
  EXPECT_EQ(registry.handle_map.begin()->second.strong, nullptr);
  EXPECT_EQ(view.use_count(), 1);  // the registry holds no strong reference

  ProductHandle out;
  ASSERT_TRUE(registry.find_handle({2, 5, 1, 0}, &out));
  EXPECT_EQ(out.strong, view);  // revived while the other owner holds it
  // The looked-up handle is itself a strong owner and has to let go first, or the object would
  // outlive view.reset() and the expiry check would fail.
  out = ProductHandle{};

  const std::weak_ptr<void> watch = view;
  view.reset();
  EXPECT_TRUE(watch.expired());
  ASSERT_TRUE(registry.find_handle({2, 5, 1, 0}, &out));  // still found...
  EXPECT_EQ(out.strong, nullptr);                          // ...with nothing behind it
  EXPECT_EQ(out.source_type, 1);
}

TEST(RuntimeRegistry, AssignCopiesEverythingAndSharesHandles) {
  RuntimeRegistry source;
  ASSERT_TRUE(source.add_product(make_record(10, 0, 2, 0.0, 100.0, 1)));
  ASSERT_TRUE(source.add_product(make_record(399, 3, 2, 0.0, 100.0, 2)));
  const std::shared_ptr<void> kernel = std::make_shared<int>(7);
  ASSERT_TRUE(source.store_handle(make_handle(2, kernel)));

  RuntimeRegistry target;
  ASSERT_TRUE(target.add_product(make_record(5, 0, 2, 0.0, 100.0, 9)));
  // The target holds a route the source lacks, which shows whether assign replaces the old content
  // or merges with it.
  target.assign(source);
  EXPECT_EQ(target.product_count(), 2u);
  EXPECT_EQ(target.find_route_group(5, 0, 1, 2), nullptr);  // the old content is gone
  std::vector<ProductRecord> found;
  ASSERT_TRUE(target.find_products(query(399, 3, 50.0), 2, &found));
  EXPECT_EQ(instances_of(found), std::vector<uint64_t>{2});
  ProductHandle h;
  ASSERT_TRUE(target.find_handle({2, 5, 1, 0}, &h));
  EXPECT_EQ(h.strong, kernel);
  EXPECT_EQ(target.route_index.max_load_factor(), 1.0f);
  EXPECT_EQ(target.handle_map.max_load_factor(), 1.0f);

  // The copy is independent of its source.
  ASSERT_TRUE(source.add_product(make_record(10, 0, 2, 0.0, 100.0, 3)));
  ASSERT_TRUE(target.find_products(query(10, 0, 50.0), 2, &found));
  EXPECT_EQ(instances_of(found), std::vector<uint64_t>{1});

  // An assign that emptied the target before copying would lose everything when both are the same
  // registry.
  target.assign(target);
  EXPECT_EQ(target.product_count(), 2u);
}

TEST(RuntimeRegistry, RebuildIndexesEveryRecordOnce) {
  RuntimeRegistry registry;
  for (uint64_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(registry.add_product(make_record(i % 2 == 0 ? 10 : 3, 0, 2, 0.0, 1.0, i)));
  }
  // The adds have already indexed these records, so a rebuild that appended to the old groups
  // would list each position twice. The group pointers are taken afterwards because a rebuild may
  // replace the groups they point to.
  ASSERT_TRUE(registry.rebuild_route_index());
  const RouteGroup* even = registry.find_route_group(10, 0, 1, 2);
  const RouteGroup* odd = registry.find_route_group(3, 0, 1, 2);
  ASSERT_NE(even, nullptr);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(even->records, (std::vector<uint64_t>{0, 2, 4}));
  EXPECT_EQ(odd->records, (std::vector<uint64_t>{1, 3, 5}));
  // Six records occupy positions 0 to 5, so position 6 is the first that cannot be indexed.
  EXPECT_FALSE(registry.index_product(6));
}

// Two writers each fill their own route while two readers query the same routes, with no lock in
// the test, so the registry has to do its own locking. Group pointers are followed only after the
// joins, when no add can move what they point to.
TEST(RuntimeRegistry, ConcurrentAddsAndLookups) {
  RuntimeRegistry registry;
  constexpr int kPerWriter = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&registry, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // Spans [i, i + 1) tile the route without overlap, so any instant i + 0.5 has at most one
        // covering record.
        registry.add_product(make_record(10 + w, 0, 2, i, i + 1.0, w * kPerWriter + i));
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&registry, r] {
      std::vector<ProductRecord> found;
      for (int i = 0; i < kPerWriter; ++i) {
        // A miss is fine, as the writer may not have got that far, but a hit must be one whole
        // record: reader 1 at 3.5 may only see instance 203.
        if (registry.find_products(query(10 + r, 0, i + 0.5), 2, &found)) {
          ASSERT_EQ(found.size(), 1u);
          ASSERT_EQ(found[0].instance, static_cast<uint64_t>(r * kPerWriter + i));
        }
        // The count is discarded; the call is there to run alongside the adds.
        registry.product_count();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(registry.product_count(), 2u * kPerWriter);
  for (int w = 0; w < 2; ++w) {
    const RouteGroup* g = registry.find_route_group(10 + w, 0, 1, 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->records.size(), static_cast<size_t>(kPerWriter));
  }
}

// Windowed records: epoch 0, step 32 days.
ProductRecord windowed(double start, double end, int64_t first, uint64_t count) {
  ProductRecord r = make_record(499, 4, 2, start, end, 3);
  r.window_mode = 1;
  r.window_epoch = 0.0;
  r.window_step = 32.0;
  r.window_first = first;
  r.window_count = count;
  return r;
}

TEST(RecordWindows, WindowIndex) {
  struct Case {
    const char* what;
    ProductRecord record;
    double at;
    bool ok;
    int32_t k;
  };
  ProductRecord whole = make_record(10, 0, 2, 0.0, 100.0);
  ProductRecord no_step = windowed(0.0, 1000.0, 0, 100);
  no_step.window_step = 0.0;
  ProductRecord nan_epoch = windowed(0.0, 1000.0, 0, 100);
  nan_epoch.window_epoch = kNaN;
  ProductRecord opm2_grid = windowed(0.0, 1000.0, 0, 100);
  opm2_grid.window_mode = 2;
  // Coverage and grid both reach far enough for the instants tried: 1e11 / 32 is window
  // 3125000000, inside the grid but above the largest 32-bit value, so the index range alone
  // causes the refusal.
  ProductRecord far = windowed(-1e12, 1e12, -4000000000, 8000000000u);
  // The index is the floor of (t - epoch) / step: 100.25 / 32 is 3.13, giving window 3, and -0.5 /
  // 32 gives -1, where truncation would give 0. The result must then lie in [first, first +
  // count), so a grid of three windows from 0 ends at window 2.
  const Case cases[] = {
      {"whole product", whole, 50.0, true, 0},
      {"whole product at its start", whole, 0.0, true, 0},
      {"whole product at its end", whole, 100.0, false, 0},
      {"before the start", whole, -0.001, false, 0},
      {"window 3 in [0, 10)", windowed(0.0, 1000.0, 0, 10), 100.25, true, 3},
      {"window 3 in [3, 4)", windowed(0.0, 1000.0, 3, 1), 100.25, true, 3},
      {"window 3 below first", windowed(0.0, 1000.0, 4, 10), 100.25, false, 0},
      {"window 3 past the grid", windowed(0.0, 1000.0, 0, 3), 100.25, false, 0},
      {"window boundary opens the next", windowed(0.0, 1000.0, 0, 10), 96.0, true, 3},
      {"negative window", windowed(-100.0, 100.0, -4, 8), -0.5, true, -1},
      {"mode 2 like mode 1", opm2_grid, 100.25, true, 3},
      {"zero step", no_step, 100.25, false, 0},
      {"no epoch", nan_epoch, 100.25, false, 0},
      {"index beyond i32", far, 1e11, false, 0},
      {"index below i32", far, -1e11, false, 0},
  };
  for (const Case& c : cases) {
    // A value no case expects, so a call that reports success without writing the index is caught.
    int32_t k = -99;
    EXPECT_EQ(product_window_index(c.record, jd(c.at), &k), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(k, c.k) << c.what;
    }
  }
  int32_t k = 0;
  EXPECT_FALSE(product_window_index(whole, {0, kNaN}, &k));
  EXPECT_FALSE(product_window_index(whole, jd(1.0), nullptr));
  // Empty coverage contains no instant, not even its own start.
  EXPECT_FALSE(product_window_index(make_record(10, 0, 2, 5.0, 5.0), jd(5.0), &k));
}

TEST(RecordWindows, NarrowedRecords) {
  struct Case {
    const char* what;
    ProductRecord record;
    double at;
    bool ok;
    double start;
    double end;
    int32_t k;
  };
  // A narrowed record spans the overlap of its window and its coverage: window 3 is [96, 128), so
  // coverage from 100 gives [100, 128) and coverage up to 110 gives [96, 110).
  const Case cases[] = {
      {"inner window", windowed(0.0, 1000.0, 0, 100), 100.25, true, 96.0, 128.0, 3},
      {"first window cut at the start", windowed(100.0, 1000.0, 0, 100), 100.25, true, 100.0,
       128.0, 3},
      {"last window cut at the end", windowed(0.0, 110.0, 0, 100), 100.25, true, 96.0, 110.0, 3},
      {"both cuts", windowed(97.5, 99.5, 0, 100), 98.0, true, 97.5, 99.5, 3},
      {"whole product", make_record(10, 0, 2, 3.0, 300.0), 100.25, true, 3.0, 300.0, 0},
      {"outside the grid", windowed(0.0, 1000.0, 0, 3), 100.25, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ProductRecord out;
    out.path = "old";
    ASSERT_EQ(narrow_product_to_window(c.record, jd(c.at), &out), c.ok) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(out.jd_tdb_start, c.start) << c.what;
    EXPECT_EQ(out.jd_tdb_end, c.end) << c.what;
    // These records come straight from the builders, whose split dates are unset, so only a
    // windowed result has split dates to compare.
    if (c.record.window_mode != 0) {  // a whole product is copied as it is
      EXPECT_EQ(split_jd_to_double(out.start_sjd), c.start) << c.what;
      EXPECT_EQ(split_jd_to_double(out.end_sjd), c.end) << c.what;
    }
    // The window index becomes the block index, and the block ids repeat the record's own route;
    // path and window fields carry over unchanged.
    EXPECT_EQ(out.block_index, c.k) << c.what;
    EXPECT_EQ(out.block_target_id, c.record.target_id) << c.what;
    EXPECT_EQ(out.block_center_id, c.record.center_id) << c.what;
    EXPECT_EQ(out.block_method_id, c.record.method_id) << c.what;
    EXPECT_EQ(out.path, c.record.path) << c.what;
    EXPECT_EQ(out.window_step, c.record.window_step) << c.what;
  }
  ProductRecord out;
  EXPECT_FALSE(narrow_product_to_window(windowed(0.0, 1000.0, 0, 100), jd(1.0), nullptr));

  // Rounding can put the computed window start after the instant: with step
  // 0.1 the instant 1.7 lies in window 17, whose start 17 * 0.1 is the double
  // above 1.7. A product ending at that start is cut to nothing and refused.
  ProductRecord rounding = windowed(1.65, std::nextafter(1.7, 2.0), 0, 100);
  rounding.window_step = 0.1;
  int32_t k = 0;
  ASSERT_TRUE(product_window_index(rounding, jd(1.7), &k));
  ASSERT_EQ(k, 17);
  ASSERT_GT(17 * 0.1, 1.7);
  EXPECT_FALSE(narrow_product_to_window(rounding, jd(1.7), &out));
}

}  // namespace
}  // namespace orvane
