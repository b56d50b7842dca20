/*
 * Exercises the two ways a product record becomes usable: open_route_source turns a record into a
 * ProductHandle, and load_route_block fills an EphemerisProvider from a record, either through
 * such a handle or through the record's path. Small files are written by the fixture, records are
 * built to match them, and the loaded providers are compared by evaluating a body's position. The
 * synthetic positions are chosen so that the number read back tells which file and block were
 * used. A handle comes first and a load second; loads with a null handle show the path route on
 * its own.
 */
#include "ephemeris/formats/route_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes/deflate_fixture.h"
#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/formats/custom_method.h"
#include "ephemeris/formats/kepler_fixtures.h"
#include "ephemeris/formats/opm2_fixture.h"
#include "reference_data.h"

namespace orvane {
namespace {

using testing_fixtures::kJ2000Jd;
using testing_fixtures::oke1_text;
using testing_fixtures::sample_catalog;
using testing_fixtures::sample_element;
using testing_fixtures::ScratchDir;

// Stands for "no position" in the helpers below and for an unusable span end in the last test.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

SplitJulianDate at(double jd) {
  SplitJulianDate t;
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_TRUE(split_jd_from_double(jd, &t));
  return t;
}

// An OPM2 product of 301 about 3 over four one-day blocks from J2000, each
// block at a constant position of (base + 100 i, 2 base, -base) km.
std::vector<uint8_t> opm2_bytes(int64_t base, int32_t target = 301) {
  opm2_fixture::Product p;
  p.target = target;
  p.blocks = 4;
  // With a scale of 1.0 the stored integers are kilometres as they stand. For base 1000, block 2
  // (J2000 + 2 to + 3) holds (1200, 2000, -1000), the numbers the position checks rely on.
  p.scales = {1.0};
  for (int64_t i = 0; i < 4; ++i) {
    p.q.push_back(base + 100 * i);
    p.q.push_back(2 * base);
    p.q.push_back(-base);
  }
  return p.bytes();
}

// A record of source tag 1 and frame 1 with the given fields.
struct RecordSpec {
  // Records are built by positional braces, so the order of these fields is part of every call to
  // make_record; swapping two of the same type would still compile.
  int32_t type;
  uint64_t key;
  uint64_t instance;
  int32_t target, center, method;
  double start, end;  // JD TDB
};

// Leaves source_subtag and catalog_index at the values ProductRecord gives them; a caller that
// needs another value sets it afterwards.
ProductRecord make_record(const RecordSpec& s, const std::string& path) {
  ProductRecord r;
  r.source_type = s.type;
  r.product_key = s.key;
  r.instance = s.instance;
  r.source_tag = 1;
  r.target_id = s.target;
  r.center_id = s.center;
  r.method_id = s.method;
  r.frame_id = 1;
  r.jd_tdb_start = s.start;
  r.jd_tdb_end = s.end;
  r.path = path;
  return r;
}

ProductRecord opm2_record(const std::string& path) {
  // The span takes in the two middle blocks of the four in the file, which leaves a block on
  // either side to show that a load is windowed.
  return make_record({kSourceTypeOpm2, 0x1234, 1, 301, 3, 1001, kJ2000Jd + 1, kJ2000Jd + 3}, path);
}

ProductRecord oke1_record(const std::string& path) {
  // The span crosses J2000, where the two element sets of the fixture's file meet, and stays well
  // inside the file's -/+ 100 days.
  return make_record(
      {kSourceTypeOke1, kProductKeyOke1, 3, 2000001, 10, 5001, kJ2000Jd - 50, kJ2000Jd + 50}, path);
}

// Body 2 of the sample catalogue: 2000002 about 10 over J2000 -/+ 10 days.
ProductRecord okc1_record(const std::string& path) {
  ProductRecord r = make_record(
      {kSourceTypeOkc1Body, kProductKeyOkc1, 4, 2000002, 10, 6002, kJ2000Jd - 5, kJ2000Jd + 5},
      path);
  // The index picks the body within the catalogue and has to agree with the target 2000002 above:
  // the load compares the two.
  r.catalog_index = 2;
  return r;
}

// The Earth about the Earth-Moon barycentre, inside the DE430 excerpt.
ProductRecord spk_record(const std::string& path) {
  return make_record(
      {kSourceTypeSpk, kProductKeySpkGeneric, 5, 399, 3, 2001, 2457082.0, 2457086.0}, path);
}

std::string shared_spk(const std::string& name) {
  return std::string(ORVANE_SHARED_DATA) + "/spk/" + name;
}

bool file_exists(const std::string& path) {
  // Any stat failure counts as absent, and a directory would count as present.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Position of `body` from a loaded provider at jd; NaNs when it fails.
Vector3 position_of(const EphemerisProvider& provider, int32_t body, double jd) {
  Vector3 p{kNaN, kNaN, kNaN};
  BodyStateSource source;
  if (!provider.body_state_source(body, &source) || !evaluate_body_position(at(jd), &source, &p)) {
    // Fresh NaNs are returned instead of p, which a failed evaluation may have partly written.
    // Callers can therefore test x alone to learn that the body is not served.
    return Vector3{kNaN, kNaN, kNaN};
  }
  return p;
}

void expect_same_position(const Vector3& a, const Vector3& b, const char* why) {
  // Two NaNs never compare equal, so a failed evaluation would fail below anyway; checking first
  // makes the report say that there was no position rather than a wrong one. The comparison is
  // exact because both sides should come from the same data by the same arithmetic.
  EXPECT_FALSE(std::isnan(a.x)) << why;
  EXPECT_EQ(a.x, b.x) << why;
  EXPECT_EQ(a.y, b.y) << why;
  EXPECT_EQ(a.z, b.z) << why;
}

void expect_reset(const ProductHandle& h, const char* why) {
  EXPECT_EQ(h.key, ProductHandleKey{}) << why;
  EXPECT_EQ(h.source_type, 0) << why;
  EXPECT_TRUE(h.path.empty()) << why;
  EXPECT_FALSE(h.strong) << why;
  EXPECT_TRUE(h.weak.expired()) << why;
  EXPECT_EQ(h.size, 0u) << why;
}

// A handle full of leftovers, to see that a failed open resets it.
ProductHandle stale_handle() {
  // Each field that expect_reset looks at gets a value it would reject, so a failed open that
  // skips one of them is caught. The weak reference stays live as long as strong does, since both
  // share the one int.
  ProductHandle h;
  h.key.product_key = 99;
  h.source_type = 3;
  h.path = "left over";
  h.strong = std::make_shared<int>(1);
  h.weak = h.strong;
  h.size = 7;
  return h;
}

// GoogleTest constructs a new fixture object for each test, so the members set here do not carry
// over and the files are written again before each one.
class RouteSource : public ::testing::Test {
 protected:
  void SetUp() override {
    opm2_path_ = dir_.write("moon.opm2", opm2_bytes(1000));
    // Two sets that meet at J2000, inside a file span of 200 days, so both the list length and the
    // choice of set matter.
    oke1_path_ = dir_.write(
        "minor.oke1",
        oke1_text({sample_element(kJ2000Jd - 100, kJ2000Jd), sample_element(kJ2000Jd, kJ2000Jd + 100)},
                  kJ2000Jd - 100, kJ2000Jd + 100));
    okc1_path_ = dir_.write("minor.okc1", sample_catalog().write());
  }

  ScratchDir dir_;
  std::string opm2_path_, oke1_path_, okc1_path_;
};

TEST_F(RouteSource, OpenBySourceType) {
  ProductRecord custom;
  custom.product_key = kProductKeyCustomMethod;
  custom.instance = 1;
  custom.source_tag = 1;
  custom.source_type = kSourceTypeCustomMethod;
  // Names a real file, so the refusal expected below comes from the source type and not from a
  // missing path. The built-in record copies it for the same reason.
  custom.path = opm2_path_;
  ProductRecord builtin = custom;
  builtin.product_key = kProductKeyBuiltin;
  builtin.source_type = kSourceTypeBuiltin;
  // Taken from the generated bytes rather than from the file or the handle, which gives the size
  // check an independent value.
  const uint64_t opm2_size = opm2_bytes(1000).size();
  struct Case {
    const char* why;
    ProductRecord record;
    bool opens;
    bool has_object;
    uint64_t size;
  };
  // These helpers take the record by value and return the altered copy, so one case cannot leak
  // into the next.
  auto with_type = [](ProductRecord r, int32_t type) {
    r.source_type = type;
    return r;
  };
  auto with_key = [](ProductRecord r, uint64_t key) {
    r.product_key = key;
    return r;
  };
  auto with_path = [](ProductRecord r, const std::string& path) {
    r.path = path;
    return r;
  };
  // Each failing case changes one thing in a record that otherwise opens. The product key and
  // empty path cases use the OKC1 record because that type opens without touching its file, which
  // leaves the key or the path as the sole cause. The expected size depends on the type: file
  // bytes for OPM2, 2 * 88 = 176 for two element sets, and 0 where no object is held.
  const std::vector<Case> cases = {
      {"mapped OPM2 file", opm2_record(opm2_path_), true, true, opm2_size},
      {"OKE1 element list, 88 bytes a set", oke1_record(oke1_path_), true, true, 2 * 88},
      {"OKC1 body: a path-only handle", okc1_record(okc1_path_), true, false, 0},
      {"OKC1 body whose file is absent still opens (nothing is read)",
       with_path(okc1_record(okc1_path_), dir_.file("gone.okc1")), true, false, 0},
      {"built-in pair", builtin, false, false, 0},
      {"custom method", custom, false, false, 0},
      {"type 5", with_type(oke1_record(oke1_path_), 5), false, false, 0},
      {"type 6", with_type(oke1_record(oke1_path_), 6), false, false, 0},
      {"type 0", with_type(oke1_record(oke1_path_), 0), false, false, 0},
      {"product key 0 fails before anything opens", with_key(okc1_record(okc1_path_), 0), false,
       false, 0},
      {"empty path", with_path(okc1_record(okc1_path_), ""), false, false, 0},
      {"OPM2 file absent", with_path(opm2_record(opm2_path_), dir_.file("gone.opm2")), false,
       false, 0},
      {"OPM2 record naming an OKE1 file", with_path(opm2_record(opm2_path_), oke1_path_), false,
       false, 0},
      {"OKE1 file absent", with_path(oke1_record(oke1_path_), dir_.file("gone.oke1")), false,
       false, 0},
  };
  for (const Case& c : cases) {
    ProductHandle h = stale_handle();
    // ASSERT, since the checks that follow depend on which way the open went; the first mismatch
    // ends the test.
    ASSERT_EQ(open_route_source(c.record, &h), c.opens) << c.why;
    if (!c.opens) {
      expect_reset(h, c.why);
      continue;
    }
    EXPECT_EQ(h.key, product_handle_key(c.record)) << c.why;
    EXPECT_EQ(h.source_type, c.record.source_type) << c.why;
    EXPECT_EQ(h.path, c.record.path) << c.why;
    EXPECT_EQ(static_cast<bool>(h.strong), c.has_object) << c.why;
    // A successful open hands over a strong reference alone; the weak one must not refer to the
    // new object.
    EXPECT_TRUE(h.weak.expired()) << c.why;
    EXPECT_EQ(h.size, c.size) << c.why;
  }
  const ProductHandle h = stale_handle();
  // A null output is refused with false instead of being written through.
  EXPECT_FALSE(open_route_source(opm2_record(opm2_path_), nullptr));
  // The stale handle's strong pointer holds an int, so the accessor has to look at the type before
  // it casts.
  EXPECT_EQ(handle_file_view(h), nullptr);  // a handle of another type
  EXPECT_EQ(handle_spk_kernel(h), nullptr);
}

TEST_F(RouteSource, Opm2HandleAndPathLoadsAgree) {
  const ProductRecord record = opm2_record(opm2_path_);
  ProductHandle h;
  // h is declared before the providers and so destroyed after them, which keeps the view alive for
  // as long as they may point into it.
  ASSERT_TRUE(open_route_source(record, &h));
  const internal::EphemerisFileView* view = handle_file_view(h);
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->is_mapped());  // a copy of its own, never a mapping
  EXPECT_EQ(h.size, view->size());

  EphemerisProvider by_handle, by_path;
  ASSERT_TRUE(load_route_block(record, &h, &by_handle));
  ASSERT_TRUE(load_route_block(record, nullptr, &by_path));
  EXPECT_EQ(by_handle.source_kind, kSourceKindOpm2);
  EXPECT_EQ(by_handle.body_id, 301);
  EXPECT_TRUE(std::isnan(position_of(by_handle, 399, kJ2000Jd + 2.5).x));  // not its body
  EXPECT_FALSE(by_handle.owner);  // the runtime sets the view as owner
  // A windowed load: only the blocks of [J2000 + 1, J2000 + 3] are decoded.
  const auto* model = static_cast<const Opm2Model*>(by_handle.handles.at(0));
  // Day 1 to day 3 covers blocks 1 and 2. The end falls exactly on the start of block 3, which
  // must not be pulled in, hence a count of 2.
  EXPECT_EQ(model->grid.first_block, 1);
  EXPECT_EQ(model->grid.block_count, 2u);
  const Vector3 p = position_of(by_handle, 301, kJ2000Jd + 2.5);
  expect_same_position(p, position_of(by_path, 301, kJ2000Jd + 2.5), "handle and path");
  // J2000 + 2.5 is in block 2, so x is 1000 + 100 * 2 = 1200 km, about 8.02e-6 AU. At that size
  // neighbouring doubles are some 1.7e-21 apart, so the tolerance allows a few rounding steps and
  // no more.
  EXPECT_NEAR(p.x, 1200.0 * kOpm2AuPerKm, 1e-20);
  EXPECT_NEAR(p.z, -1000.0 * kOpm2AuPerKm, 1e-20);

  // With a matching handle the path is not needed; without one it is.
  ProductRecord pathless = record;
  pathless.path.clear();
  EphemerisProvider provider;
  EXPECT_TRUE(load_route_block(pathless, &h, &provider));
  // Cleared so that the failing load does not start from the state of the successful one.
  provider.reset();
  EXPECT_FALSE(load_route_block(pathless, nullptr, &provider));
}

TEST_F(RouteSource, Opm2HandleOutlivesTheFileBeingTruncated) {
  // A live handle whose file another process truncates (or rewrites) still
  // loads from the bytes it read; with a mapping the load died with SIGBUS.
  const std::string p = dir_.write("shrinking.opm2", opm2_bytes(1000));
  const ProductRecord record = opm2_record(p);
  ProductHandle h;
  ASSERT_TRUE(open_route_source(record, &h));
  // Done after the open and before the load: the handle must already own its bytes when the file
  // shrinks to nothing.
  ASSERT_EQ(::truncate(p.c_str(), 0), 0);
  EphemerisProvider by_handle, by_path;
  ASSERT_TRUE(load_route_block(record, &h, &by_handle));
  // The reference is the fixture's own file, written from the same opm2_bytes(1000) and left
  // whole, so equal positions prove that the handle kept the full content.
  ASSERT_TRUE(load_route_block(opm2_record(opm2_path_), nullptr, &by_path));
  expect_same_position(position_of(by_handle, 301, kJ2000Jd + 2.5),
                       position_of(by_path, 301, kJ2000Jd + 2.5), "bytes read before the cut");
  // Without the handle the truncated file no longer loads, cleanly.
  EphemerisProvider fresh;
  EXPECT_FALSE(load_route_block(record, nullptr, &fresh));
}

TEST_F(RouteSource, Opm2GzipAndForeignPair) {
  const std::string packed =
      dir_.write("packed.opm2", testing::deflate_bytes(opm2_bytes(1000), 31));
  const ProductRecord record = opm2_record(packed);
  ProductHandle h;
  EXPECT_FALSE(open_route_source(record, &h));  // an inflated copy is not held
  EphemerisProvider from_gzip, plain;
  // Packed files are therefore served by the path route alone, which inflates them itself. J2000 +
  // 1.25 lies in block 1, where x is 1100 km.
  ASSERT_TRUE(load_route_block(record, nullptr, &from_gzip));
  ASSERT_TRUE(load_route_block(opm2_record(opm2_path_), nullptr, &plain));
  expect_same_position(position_of(from_gzip, 301, kJ2000Jd + 1.25),
                       position_of(plain, 301, kJ2000Jd + 1.25), "inflated bytes");

  // A file whose EPHE pair is not the record's neither opens nor loads.
  const ProductRecord other = opm2_record(dir_.write("other.opm2", opm2_bytes(1000, 401)));
  EXPECT_FALSE(open_route_source(other, &h));
  EphemerisProvider provider;
  EXPECT_FALSE(load_route_block(other, nullptr, &provider));
  ProductRecord other_center = opm2_record(opm2_path_);
  other_center.center_id = 399;
  EXPECT_FALSE(open_route_source(other_center, &h));
  EXPECT_FALSE(load_route_block(other_center, nullptr, &provider));
  // After two failed loads into the same provider nothing may be left in it.
  EXPECT_TRUE(provider.handles.empty());
}

TEST_F(RouteSource, HandleUsedOnlyWhenItsKeyAndTypeMatch) {
  // Handle opened on one file; the records name another file with other
  // positions, so the states show which one was read.
  const std::string second = dir_.write("second.opm2", opm2_bytes(5000));
  ProductHandle h;
  ASSERT_TRUE(open_route_source(opm2_record(opm2_path_), &h));
  const double from_handle = 1200.0 * kOpm2AuPerKm;
  const double from_path = 5200.0 * kOpm2AuPerKm;
  struct Case {
    const char* why;
    ProductRecord record;
    double x;
  };
  // Starts from a record that matches the handle's key in full, so each case differs from it by
  // the one field its lambda sets.
  auto changed = [&](auto change) {
    ProductRecord r = opm2_record(second);
    change(r);
    return r;
  };
  // The path is not part of the key: the first record names the second file and is still served
  // from the handle. Changing the instance, product key, source tag or subtag breaks the match,
  // and the load then goes to the record's path without failing.
  const std::vector<Case> cases = {
      {"matching key", opm2_record(second), from_handle},
      {"another instance", changed([](ProductRecord& r) { r.instance = 2; }), from_path},
      {"another product key", changed([](ProductRecord& r) { r.product_key = 0x1235; }),
       from_path},
      {"another source tag", changed([](ProductRecord& r) { r.source_tag = 2; }), from_path},
      {"another subtag", changed([](ProductRecord& r) { r.source_subtag = 1; }), from_path},
  };
  for (const Case& c : cases) {
    EphemerisProvider provider;
    ASSERT_TRUE(load_route_block(c.record, &h, &provider)) << c.why;
    EXPECT_NEAR(position_of(provider, 301, kJ2000Jd + 2.5).x, c.x, 1e-20) << c.why;
  }
  // A handle of another source type is ignored as well.
  ProductHandle as_oke1 = h;
  // The key still matches here, so the source type alone must rule the handle out; otherwise a
  // file view would be read as a list of elements.
  as_oke1.source_type = kSourceTypeOke1;
  EphemerisProvider provider;
  ASSERT_TRUE(load_route_block(opm2_record(second), &as_oke1, &provider));
  EXPECT_NEAR(position_of(provider, 301, kJ2000Jd + 2.5).x, from_path, 1e-20);
  // A matching handle holding nothing falls back to the path.
  ProductHandle empty = h;
  // Drops the copy's reference only; h keeps the object. The weak reference was not set by the
  // open, so there is nothing to recover from it either.
  empty.strong.reset();
  provider.reset();
  ASSERT_TRUE(load_route_block(opm2_record(second), &empty, &provider));
  EXPECT_NEAR(position_of(provider, 301, kJ2000Jd + 2.5).x, from_path, 1e-20);
}

TEST_F(RouteSource, Oke1IdsByHandleAndByPath) {
  const ProductRecord record = oke1_record(oke1_path_);
  ProductHandle h;
  ASSERT_TRUE(open_route_source(record, &h));
  ASSERT_NE(handle_kepler_elements(h), nullptr);
  // One entry for each set written by the fixture, the same count that gives the handle its size
  // of 2 * 88.
  EXPECT_EQ(handle_kepler_elements(h)->size(), 2u);
  EphemerisProvider by_handle, by_path;
  ASSERT_TRUE(load_route_block(record, &h, &by_handle));
  ASSERT_TRUE(load_route_block(record, nullptr, &by_path));
  EXPECT_EQ(by_handle.source_kind, kSourceKindKepler);
  EXPECT_EQ(by_handle.body_id, 2000001);
  expect_same_position(position_of(by_handle, 2000001, kJ2000Jd + 7.0),
                       position_of(by_path, 2000001, kJ2000Jd + 7.0), "handle and path");
  EXPECT_TRUE(std::isnan(position_of(by_handle, 2000002, kJ2000Jd + 7.0).x));  // not its body

  // The file as it may have been rewritten since discovery.
  struct Case {
    const char* why;
    std::string text;
    bool opens;
    bool loads_by_path;
  };
  // One set over J2000 -/+ 100 days, enough to cover the record's -/+ 50, so the ids are what vary
  // between most cases.
  const auto e = [](int32_t target, int32_t center) {
    return std::vector<internal::KeplerElements>{
        sample_element(kJ2000Jd - 100, kJ2000Jd + 100, target, center)};
  };
  // Opening and loading check different things. A changed method stops the open but not a load by
  // path, while a changed target or center stops both. The span is compared only at load: a file
  // starting at J2000 still opens, but cannot serve a block that starts 50 days earlier.
  const std::vector<Case> cases = {
      {"unchanged", oke1_text(e(2000001, 10), kJ2000Jd - 100, kJ2000Jd + 100), true, true},
      {"another method", oke1_text(e(2000001, 10), kJ2000Jd - 100, kJ2000Jd + 100, 5002), false,
       true},
      {"another target", oke1_text(e(2000009, 10), kJ2000Jd - 100, kJ2000Jd + 100), false, false},
      {"another center", oke1_text(e(2000001, 3), kJ2000Jd - 100, kJ2000Jd + 100), false, false},
      {"span no longer covers the block",
       oke1_text({sample_element(kJ2000Jd, kJ2000Jd + 100)}, kJ2000Jd, kJ2000Jd + 100), true,
       false},
  };
  for (const Case& c : cases) {
    // The same name is written on each pass, as a file replaced in place would be, and the record
    // keeps the ids from before the change.
    const ProductRecord r = oke1_record(dir_.write("rewritten.oke1", c.text));
    ProductHandle opened;
    EXPECT_EQ(open_route_source(r, &opened), c.opens) << c.why;
    EphemerisProvider provider;
    EXPECT_EQ(load_route_block(r, nullptr, &provider), c.loads_by_path) << c.why;
    EXPECT_EQ(provider.handles.empty(), !c.loads_by_path) << c.why;
  }

  // The handle's list alone serves a record whose path has gone.
  ProductRecord pathless = record;
  pathless.path.clear();
  EphemerisProvider provider;
  EXPECT_TRUE(load_route_block(pathless, &h, &provider));
  provider.reset();
  EXPECT_FALSE(load_route_block(pathless, nullptr, &provider));
  // A handle whose list is empty fails rather than reading the file.
  ProductHandle hollow = h;
  // Unlike a handle with a null strong pointer, which falls back to the path in the OPM2 test,
  // this one does hold an object. The record's path is good, so success would mean that the file
  // had been read after all.
  hollow.strong = std::make_shared<std::vector<internal::KeplerElements>>();
  EXPECT_FALSE(load_route_block(record, &hollow, &provider));
}

TEST_F(RouteSource, Okc1BodyChecksTheCatalogue) {
  ProductHandle h;
  // The handle matches the key of each record below but holds no object, so the catalogue is read
  // through the record's path at load.
  ASSERT_TRUE(open_route_source(okc1_record(okc1_path_), &h));
  struct Case {
    const char* why;
    int32_t index;
    int32_t target;
    int32_t center;
    int32_t method;
    bool loads;
  };
  // The index must lie from 0 to 2 for this three-body catalogue, and the body found there must
  // have the record's target and center. The method is not compared, so 7777 loads as well.
  const Case cases[] = {
      {"the record's body", 2, 2000002, 10, 6002, true},
      {"another method only", 2, 2000002, 10, 7777, true},
      {"index now holds another target", 0, 2000002, 10, 6002, false},
      {"body of another center", 2, 2000002, 3, 6002, false},
      {"index equal to the body count", 3, 2000002, 10, 6002, false},
      {"negative index", -1, 2000002, 10, 6002, false},
  };
  for (const Case& c : cases) {
    ProductRecord r = okc1_record(okc1_path_);
    r.catalog_index = c.index;
    r.target_id = c.target;
    r.center_id = c.center;
    r.method_id = c.method;
    EphemerisProvider provider;
    ASSERT_EQ(load_route_block(r, &h, &provider), c.loads) << c.why;
    if (!c.loads) continue;
    EXPECT_EQ(provider.source_kind, kSourceKindKepler) << c.why;
    EXPECT_EQ(provider.body_id, 2000002) << c.why;
    EXPECT_FALSE(std::isnan(position_of(provider, 2000002, kJ2000Jd + 1.0).x)) << c.why;
  }
  ProductRecord r = okc1_record(okc1_path_);
  // The body covers J2000 -/+ 10 days, so an end at + 11 is one day too far even though the start
  // is inside.
  r.jd_tdb_end = kJ2000Jd + 11.0;  // past the body's span
  EphemerisProvider provider;
  EXPECT_FALSE(load_route_block(r, &h, &provider));
  // The handle does carry a path of its own, but it is not used in place of the record's empty
  // one.
  r = okc1_record("");
  EXPECT_FALSE(load_route_block(r, &h, &provider));  // the handle holds no catalogue
}

TEST_F(RouteSource, SpkKernelHandleOnRealKernel) {
  const std::string path = shared_spk("de430-2015-03-02.bsp");
  // The kernel is not generated by the fixture, so its presence is settled before anything is
  // asserted about it.
  if (!file_exists(path)) ORVANE_REFERENCE_ABSENT() << path;
  const ProductRecord record = spk_record(path);
  ProductHandle h;
  ASSERT_TRUE(open_route_source(record, &h));
  ASSERT_NE(handle_spk_kernel(h), nullptr);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // For a kernel the handle's size is that of the file on disk.
  EXPECT_EQ(h.size, static_cast<uint64_t>(st.st_size));

  EphemerisProvider by_handle, by_path;
  ASSERT_TRUE(load_route_block(record, &h, &by_handle));
  ASSERT_TRUE(load_route_block(record, nullptr, &by_path));
  EXPECT_EQ(by_handle.source_kind, kSourceKindSpk);
  EXPECT_EQ(by_handle.body_id, 399);
  const Vector3 p = position_of(by_handle, 399, 2457084.25);
  expect_same_position(p, position_of(by_path, 399, 2457084.25), "kernel and path");
  // python3-jplephem on the same kernel: 2457084.25, segment (3, 399), AU.
  EXPECT_NEAR(p.x, 2.0589049446171145e-05, 1e-16);
  EXPECT_NEAR(p.y, -2.437304256545906e-05, 1e-16);
  EXPECT_NEAR(p.z, -7.716672201362603e-06, 1e-16);

  // The kernel's bodies are not compared when opening, only when loading.
  ProductRecord absent_pair = record;
  absent_pair.target_id = 599;
  ProductHandle opened;
  EXPECT_TRUE(open_route_source(absent_pair, &opened));
  EphemerisProvider provider;
  EXPECT_FALSE(load_route_block(absent_pair, &opened, &provider));
  // A block past the kernel's coverage fails either way.
  ProductRecord late = record;
  // The start stays at 2457082.0, inside the coverage, so the end alone makes the block fail.
  late.jd_tdb_end = 2457090.0;
  EXPECT_FALSE(load_route_block(late, &h, &provider));
  EXPECT_FALSE(load_route_block(late, nullptr, &provider));
  // A matching handle serves a record without a path.
  ProductRecord pathless = record;
  pathless.path.clear();
  EXPECT_TRUE(load_route_block(pathless, &h, &provider));
  provider.reset();
  EXPECT_FALSE(load_route_block(pathless, nullptr, &provider));
  // A file that is not a kernel does not open.
  EXPECT_FALSE(open_route_source(spk_record(oke1_path_), &opened));
  // The handle still held the kernel from the open of the absent pair, so a null pointer here
  // shows that a failed open releases what was there before.
  EXPECT_FALSE(opened.strong);
}

TEST_F(RouteSource, BuiltinPairNeedsNoFile) {
  struct Case {
    const char* why;
    int32_t target, center;
    double t0, t1;
    bool loads;
  };
  // The first two cases span 32 days each. The last two fail for different reasons: the pair
  // itself is unknown, or the pair is known but the dates are outside its span.
  const Case cases[] = {
      {"the Sun about the barycentre", 10, 0, kJ2000Jd, kJ2000Jd + 32, true},
      {"the Moon about the Earth", 301, 399, kJ2000Jd - 16, kJ2000Jd + 16, true},
      {"a pair that is not built in", 10, 3, kJ2000Jd, kJ2000Jd + 32, false},
      {"a block past the Galilean span", 501, 599, 2524600.5, 2524610.5, false},
  };
  for (const Case& c : cases) {
    const ProductRecord r = make_record(
        {kSourceTypeBuiltin, kProductKeyBuiltin, 1, c.target, c.center, 4002, c.t0, c.t1}, "");
    EphemerisProvider provider;
    ASSERT_EQ(load_route_block(r, nullptr, &provider), c.loads) << c.why;
    if (!c.loads) continue;
    EXPECT_EQ(provider.source_kind, kSourceKindBuiltin) << c.why;
    EXPECT_EQ(provider.body_id, c.target) << c.why;
    EphemerisProvider direct;
    // Built with the same span as the record, so the two providers can be compared bit for bit;
    // the route should add nothing of its own to the result.
    ASSERT_TRUE(make_builtin_provider(c.target, c.center, &direct, c.t0, c.t1)) << c.why;
    expect_same_position(position_of(provider, c.target, c.t0 + 3.3),
                         position_of(direct, c.target, c.t0 + 3.3), c.why);
    // Opening gives no handle, even for a record with a path.
    ProductHandle h;
    // The record now names an existing file, which rules out an empty path as the reason for the
    // refusal.
    EXPECT_FALSE(open_route_source(make_record({kSourceTypeBuiltin, kProductKeyBuiltin, 1,
                                                c.target, c.center, 4002, c.t0, c.t1},
                                               opm2_path_),
                                   &h))
        << c.why;
  }
}

TEST_F(RouteSource, EmptyOrInvalidSpanFailsForEveryType) {
  ProductHandle opm2_handle, oke1_handle, okc1_handle;
  ASSERT_TRUE(open_route_source(opm2_record(opm2_path_), &opm2_handle));
  ASSERT_TRUE(open_route_source(oke1_record(oke1_path_), &oke1_handle));
  ASSERT_TRUE(open_route_source(okc1_record(okc1_path_), &okc1_handle));
  // Borrows the OPM2 record's span of two days and becomes the Sun about the barycentre, a pair
  // that is built in, so the altered end is what should make it fail.
  ProductRecord builtin = opm2_record("");
  builtin.source_type = kSourceTypeBuiltin;
  builtin.product_key = kProductKeyBuiltin;
  builtin.target_id = 10;
  builtin.center_id = 0;
  ProductRecord custom = opm2_record("");
  custom.source_type = kSourceTypeCustomMethod;
  custom.product_key = kProductKeyCustomMethod;
  struct Case {
    const char* why;
    ProductRecord record;
    const ProductHandle* handle;
  };
  // The SPK case has no handle and expects nothing but failures, so it needs no check that the
  // kernel is on disk.
  const std::vector<Case> cases = {
      {"OPM2", opm2_record(opm2_path_), &opm2_handle},
      {"OKE1", oke1_record(oke1_path_), &oke1_handle},
      {"OKC1 body", okc1_record(okc1_path_), &okc1_handle},
      {"SPK", spk_record(shared_spk("de430-2015-03-02.bsp")), nullptr},
      {"built-in", builtin, nullptr},
      {"custom method", custom, nullptr},
  };
  for (const Case& c : cases) {
    // Zero length, reversed and NaN. The last needs care in the loader: ordered comparisons with
    // NaN are false, so a test for end <= start would let it through, while requiring end > start
    // rejects it.
    for (const double end : {c.record.jd_tdb_start, c.record.jd_tdb_start - 1.0, kNaN}) {
      ProductRecord r = c.record;
      r.jd_tdb_end = end;
      EphemerisProvider provider;
      EXPECT_FALSE(load_route_block(r, c.handle, &provider)) << c.why << " end " << end;
      EXPECT_TRUE(provider.handles.empty()) << c.why;
    }
    // The record keeps its original span here, leaving the null provider to be refused.
    EXPECT_FALSE(load_route_block(c.record, c.handle, nullptr)) << c.why;
  }
  // Types that nothing serves never load.
  for (const int32_t type : {0, 5, 6, 9}) {
    // The file, key and ids are those of a record that loads, so the type is the only thing that
    // can stop it.
    ProductRecord r = oke1_record(oke1_path_);
    r.source_type = type;
    EphemerisProvider provider;
    EXPECT_FALSE(load_route_block(r, nullptr, &provider)) << type;
  }
}

}  // namespace
}  // namespace orvane
