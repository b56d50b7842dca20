/*
 * Follows a custom method from its registry entry, through the fetch of its data, to a provider
 * that evaluates a position and releases the data on reset. The entry and record builders agree on
 * target, center, method and frame, so a case can alter one field and expect a refusal. The
 * callbacks are plain functions without state of their own, so they report through two globals
 * that the tests reset before use. The first test needs a process in which the shared registry
 * does not exist yet; the later ones build local registries or fetch from an entry directly.
 */
#include "ephemeris/formats/custom_method.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris/formats/route_source.h"

namespace orvane {
namespace {

using internal::CustomMethodRegistry;

// The loaded data of the test methods: three doubles, the position in AU.
bool data_position(SplitJulianDate, void* user, Vector3* out) {
  // The buffer arrives untyped, so the doubles are copied out instead of read through a cast
  // pointer, which would assume alignment. It must hold at least 24 bytes.
  double v[3];
  std::memcpy(v, user, sizeof v);
  *out = Vector3{v[0], v[1], v[2]};
  return true;
}

bool zero_velocity(SplitJulianDate, void*, Vector3* out) {
  *out = Vector3{0.0, 0.0, 0.0};
  return true;
}

const double kPosition[3] = {1.5, -0.25, 0.125};

// Process-wide, so a test sets it to 0 before it counts.
int g_releases = 0;
// Frees as well as counts, so a buffer passed here must come from the default allocation and must
// not be freed again.
void counting_release(void* data) {
  ++g_releases;
  delete_method_data(data);
}

// Loaders that hand over a copy of kPosition from the default allocation.
void* position_copy() {
  // Has to be the global operator new: these buffers are later freed by the default deallocation,
  // either directly or through counting_release.
  void* p = ::operator new(sizeof kPosition);
  std::memcpy(p, kPosition, sizeof kPosition);
  return p;
}

std::string g_seen_path;
bool path_loader(const char* path, void** data, uint64_t* length) {
  g_seen_path = path;
  *data = position_copy();
  *length = sizeof kPosition;
  return true;
}

bool failing_path_loader(const char*, void**, uint64_t*) { return false; }

// Reports half the input length, 24 giving 12, so a test can tell the loader's length from the
// entry's own. Inputs under 8 bytes are refused, and the outputs then stay unwritten.
bool halving_buffer_loader(const void* data, uint64_t length, void** out, uint64_t* out_length) {
  if (data == nullptr || length < 8) return false;
  *out = position_copy();
  *out_length = length / 2;
  return true;
}

// Succeeds but hands over a buffer with a length of 0.
bool empty_buffer_loader(const void*, uint64_t, void** out, uint64_t* out_length) {
  *out = position_copy();
  *out_length = 0;
  return true;
}

// The baseline entry: it borrows the static kPosition and sets no loader, path or release
// function, so a test that needs one of these adds it to the copy it gets.
CustomMethod plain_method() {
  CustomMethod m;
  m.target_id = 2099001;
  m.center_id = 10;
  m.method_id = 8001;
  m.frame_id = 1;
  m.data = kPosition;
  m.length = sizeof kPosition;
  m.position = data_position;
  m.velocity = zero_velocity;
  return m;
}

// The id goes into instance, which is the key looked up in the registry. The other identifying
// fields repeat those of plain_method(), so the two match until a case changes one.
ProductRecord method_record(uint64_t id) {
  ProductRecord r;
  r.product_key = kProductKeyCustomMethod;
  r.instance = id;
  r.source_tag = 1;
  r.source_subtag = 0;
  r.source_type = kSourceTypeCustomMethod;
  r.target_id = 2099001;
  r.center_id = 10;
  r.method_id = 8001;
  r.frame_id = 1;
  r.jd_tdb_start = 2451545.0;
  r.jd_tdb_end = 2451546.0;
  return r;
}

// Runs first in this program (gtest keeps file order): the process-wide
// registry is built by the first well-formed attempt and not before.
TEST(CustomMethodRegistry, BuiltByTheFirstWellFormedLoad) {
  // Any earlier load in the process would break this precondition, and the checks below would then
  // prove nothing.
  ASSERT_FALSE(internal::custom_method_registry_constructed());
  struct Case {
    const char* why;
    void (*change)(ProductRecord&);
  };
  // Each entry spoils one field that marks the record as a custom-method record.
  const Case refused[] = {
      {"another product key", [](ProductRecord& r) { r.product_key = 8; }},
      {"source tag 2", [](ProductRecord& r) { r.source_tag = 2; }},
      {"source subtag 1", [](ProductRecord& r) { r.source_subtag = 1; }},
      {"source type 7", [](ProductRecord& r) { r.source_type = kSourceTypeOkc1Body; }},
  };
  for (const Case& c : refused) {
    ProductRecord r = method_record(1);
    c.change(r);
    EphemerisProvider provider;
    EXPECT_FALSE(load_custom_method_block(r, &provider)) << c.why;
    // A false return alone would not tell these cases apart, since id 1 is also absent from an
    // empty registry. That the registry is still unbuilt shows the record was refused before any
    // lookup.
    EXPECT_FALSE(internal::custom_method_registry_constructed()) << c.why;
  }
  EphemerisProvider provider;
  // A null provider is refused just as early, even with a well-formed record.
  EXPECT_FALSE(load_custom_method_block(method_record(1), nullptr));
  EXPECT_FALSE(internal::custom_method_registry_constructed());

  // Through the block loader, as the runtime calls it: the empty registry.
  EXPECT_FALSE(load_route_block(method_record(1), nullptr, &provider));
  // The load failed because id 1 is not registered, but the attempt got as far as the lookup and
  // so built the registry.
  EXPECT_TRUE(internal::custom_method_registry_constructed());
  CustomMethodRegistry& registry = init_custom_method_registry();
  // Repeated calls give the same object, so entries added through one reference are seen through
  // the other.
  EXPECT_EQ(&registry, &init_custom_method_registry());
  EXPECT_TRUE(registry.methods.empty());
  EXPECT_EQ(registry.next_id, 1u);
  EXPECT_EQ(registry.methods.max_load_factor(), 1.0f);
  EXPECT_EQ(provider.source_kind, kSourceKindEmpty);
  // A custom-method record never yields a handle.
  ProductHandle h;
  EXPECT_FALSE(open_route_source(method_record(1), &h));
}

TEST(CustomMethodBlock, LoadsAMatchingEntry) {
  CustomMethodRegistry registry;
  CustomMethod m = plain_method();
  m.release = counting_release;
  // The key must equal the instance of the record that asks for it, here method_record(7).
  registry.methods[7] = m;
  registry.methods[9] = plain_method();  // default release

  g_releases = 0;
  EphemerisProvider provider;
  ASSERT_TRUE(internal::load_custom_method_from(registry, method_record(7), &provider));
  EXPECT_EQ(provider.source_kind, kSourceKindCustom);
  EXPECT_EQ(provider.position, &data_position);
  EXPECT_EQ(provider.velocity, &zero_velocity);
  // The entry sets only position and velocity, so the provider's other evaluators must stay null.
  EXPECT_EQ(provider.position_velocity, nullptr);
  EXPECT_EQ(provider.acceleration, nullptr);
  EXPECT_EQ(provider.state, nullptr);
  EXPECT_EQ(provider.release, &counting_release);
  // The footprint is the length of the fetched data, three doubles or 24 bytes.
  EXPECT_EQ(provider.footprint, sizeof kPosition);
  ASSERT_EQ(provider.handles.size(), 1u);
  EXPECT_NE(provider.handles[0], static_cast<const void*>(kPosition));  // a private copy
  EXPECT_EQ(provider.body_id, 2099001);

  BodyStateSource source;
  ASSERT_TRUE(provider.body_state_source(2099001, &source));
  SplitJulianDate t;
  ASSERT_TRUE(split_jd_from_double(2451545.5, &t));
  StateVector s;
  ASSERT_TRUE(evaluate_body_state(t, &source, 3, &s));
  EXPECT_EQ(s.position.x, 1.5);
  EXPECT_EQ(s.position.z, 0.125);
  // Asking for a source for another body succeeds; the mismatch shows only when that source is
  // evaluated.
  ASSERT_TRUE(provider.body_state_source(301, &source));
  EXPECT_FALSE(evaluate_body_state(t, &source, 1, &s));  // not this method's body
  provider.reset();
  // One load and one reset give exactly one release, so the copy is neither leaked nor freed
  // twice.
  EXPECT_EQ(g_releases, 1);

  ASSERT_TRUE(internal::load_custom_method_from(registry, method_record(9), &provider));
  // An entry without a release function gets the default one, which suits the private copy the
  // load made.
  EXPECT_EQ(provider.release, &delete_method_data);
  provider.reset();  // frees the copy (the sanitizer build checks it)
}

TEST(CustomMethodBlock, RefusesEntriesThatDoNotServeTheRecord) {
  CustomMethodRegistry registry;
  registry.methods[7] = plain_method();
  struct Case {
    const char* why;
    void (*change)(ProductRecord&);
  };
  // Entry 7 exists and would load, so each refusal comes from the single field its case changes.
  const Case cases[] = {
      {"absent id", [](ProductRecord& r) { r.instance = 8; }},
      {"another target", [](ProductRecord& r) { r.target_id = 2099002; }},
      {"another center", [](ProductRecord& r) { r.center_id = 0; }},
      {"another method", [](ProductRecord& r) { r.method_id = 8002; }},
      {"another frame", [](ProductRecord& r) { r.frame_id = 2; }},
      {"another product key", [](ProductRecord& r) { r.product_key = 0; }},
  };
  for (const Case& c : cases) {
    ProductRecord r = method_record(7);
    c.change(r);
    EphemerisProvider provider;
    EXPECT_FALSE(internal::load_custom_method_from(registry, r, &provider)) << c.why;
    // A refused load must not leave a half-filled provider behind.
    EXPECT_TRUE(provider.handles.empty()) << c.why;
  }

  // Data that cannot be fetched, or that comes back empty, fails the load;
  // an empty buffer the loader allocated is freed, not lost.
  CustomMethod empty = plain_method();
  // The loader returns true with a length of 0, so the load itself has to reject the buffer and
  // hand it to the entry's release function.
  empty.buffer_loader = empty_buffer_loader;
  empty.release = counting_release;
  registry.methods[7] = empty;
  g_releases = 0;
  EphemerisProvider provider;
  EXPECT_FALSE(internal::load_custom_method_from(registry, method_record(7), &provider));
  EXPECT_EQ(g_releases, 1);
  CustomMethod no_data = plain_method();
  no_data.data = nullptr;
  registry.methods[7] = no_data;
  EXPECT_FALSE(internal::load_custom_method_from(registry, method_record(7), &provider));
  EXPECT_TRUE(provider.handles.empty());
}

TEST(CustomMethodData, FetchChoosesItsSource) {
  struct Case {
    const char* why;
    CustomMethod method;
    bool ok;
    uint64_t length;
  };
  // Builds a variant of the baseline entry in place, so each row shows only what differs from it.
  auto with = [](auto change) {
    CustomMethod m = plain_method();
    change(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"private copy of the buffer", plain_method(), true, sizeof kPosition},
      {"no buffer", with([](CustomMethod& m) { m.data = nullptr; }), false, 0},
      {"buffer of length 0", with([](CustomMethod& m) { m.length = 0; }), false, 0},
      {"buffer loader", with([](CustomMethod& m) { m.buffer_loader = halving_buffer_loader; }), true,
       sizeof kPosition / 2},
      {"buffer loader refusing", with([](CustomMethod& m) {
         m.buffer_loader = halving_buffer_loader;
         // Below the loader's minimum of 8 bytes, so the loader returns false.
         m.length = 4;
       }),
       false, 0},
      {"path loader", with([](CustomMethod& m) {
         m.load_from_path = true;
         m.path = "methods/one.bin";
         m.path_loader = path_loader;
         m.buffer_loader = halving_buffer_loader;  // not consulted
       }),
       true, sizeof kPosition},
      {"path loader failing", with([](CustomMethod& m) {
         m.load_from_path = true;
         m.path = "methods/one.bin";
         m.path_loader = failing_path_loader;
       }),
       false, 0},
      {"path flag without a loader (the buffer is not used)", with([](CustomMethod& m) {
         m.load_from_path = true;
         m.path = "methods/one.bin";
       }),
       false, 0},
      {"path flag with an empty path", with([](CustomMethod& m) {
         m.load_from_path = true;
         m.path_loader = path_loader;
       }),
       false, 0},
      {"path holding a NUL", with([](CustomMethod& m) {
         m.load_from_path = true;
         // The explicit length of 3 keeps the NUL inside the string; a loader taking a C string
         // would see only "a" and read a different file.
         m.path = std::string("a\0b", 3);
         m.path_loader = path_loader;
       }),
       false, 0},
  };
  for (const Case& c : cases) {
    g_seen_path.clear();
    // Starts from a non-null pointer and an odd length, so a failed fetch passes only if it writes
    // nullptr itself. The address is never dereferenced.
    void* data = reinterpret_cast<void*>(uintptr_t{1});
    uint64_t length = 99;
    ASSERT_EQ(fetch_custom_method_data(c.method, &data, &length), c.ok) << c.why;
    if (!c.ok) {
      EXPECT_EQ(data, nullptr) << c.why;
      continue;
    }
    EXPECT_EQ(length, c.length) << c.why;
    ASSERT_NE(data, nullptr) << c.why;
    // The caller owns and frees the result, so it must never be the entry's own buffer, which here
    // is static storage.
    EXPECT_NE(data, c.method.data) << c.why;
    // Compares only the reported length, so the halved case checks the first 12 of the 24 bytes.
    EXPECT_EQ(std::memcmp(data, kPosition, length), 0) << c.why;
    if (c.method.load_from_path) {
      EXPECT_EQ(g_seen_path, c.method.path) << c.why;
    }
    // A null release function means the default deallocation, which matches the copies made by the
    // fetch and by the loaders above.
    release_method_data(nullptr, data);
  }
  void* data = nullptr;
  uint64_t length = 0;
  // Both outputs are required; either one being null fails the fetch.
  EXPECT_FALSE(fetch_custom_method_data(plain_method(), nullptr, &length));
  EXPECT_FALSE(fetch_custom_method_data(plain_method(), &data, nullptr));
}

TEST(CustomMethodData, ReleaseUsesTheGivenFunction) {
  g_releases = 0;
  // With no data there is nothing to free, so the function is not called and the count stays at 0.
  release_method_data(counting_release, nullptr);
  EXPECT_EQ(g_releases, 0);
  release_method_data(counting_release, position_copy());
  EXPECT_EQ(g_releases, 1);
  release_method_data(nullptr, position_copy());  // the default deallocation
  release_method_data(nullptr, nullptr);
  delete_method_data(nullptr);
  // The three calls before this did not go through counting_release, so the count is still 1.
  EXPECT_EQ(g_releases, 1);
}

}  // namespace
}  // namespace orvane
