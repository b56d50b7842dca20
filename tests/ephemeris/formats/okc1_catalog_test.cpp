/*
 * Exercises the binary catalogue reader from raw bytes up to an opened provider. A fixture
 * catalogue is written to a byte image, and a test breaks it either by patching that image or by
 * editing the fixture's fields before it is written. The reader has to accept an image through
 * validate or open before its strings, records and counts can be used. Discovery then turns each
 * body into one product record, and opening a provider picks one body by its index and checks the
 * requested interval against that body's element sets. Refusals are tested as closely as
 * successes: outputs, pointers and record lists must show no trace of a rejected catalogue.
 */
#include "ephemeris/formats/okc1_catalog.h"

#include <zlib.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris/formats/kepler_fixtures.h"

namespace orvane {
namespace {

using internal::KeplerCatalogReader;
using testing_fixtures::element_values;
using testing_fixtures::kJ2000Jd;
using testing_fixtures::Okc1Catalog;
using testing_fixtures::put_f64;
using testing_fixtures::put_u32;
using testing_fixtures::put_u64;
using testing_fixtures::sample_catalog;
using testing_fixtures::sample_element;
using testing_fixtures::ScratchDir;

// Every ordered comparison with NaN is false, so a range check written as "refuse if end <= start"
// would let it through. The cases that use it hold the reader to checks that also fail on NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kT = kJ2000Jd;

// Runs one image through a fresh reader, so no state carries over between cases. It also ties the
// result to header(): non-null exactly when the image was accepted.
bool validates(const std::vector<uint8_t>& image) {
  KeplerCatalogReader reader;
  const bool ok = reader.validate(image.data(), image.size());
  EXPECT_EQ(reader.header() != nullptr, ok);  // a refused image leaves no pointers
  return ok;
}

// Patches bytes at fixed offsets after the image is written, which reaches states the fixture's
// own writer would not lay out, such as offsets and counts that disagree with the data.
TEST(Okc1Validate, HeaderAndTableBounds) {
  using Patch = std::function<void(std::vector<uint8_t>&)>;
  const std::vector<uint8_t> base = sample_catalog().write();
  const uint64_t size = base.size();
  const Okc1Catalog layout = sample_catalog();
  struct Case {
    const char* why;
    Patch patch;
    bool valid;
  };
  // The offsets are chosen to sit on or just past a limit. Three 64-byte body rows placed at size
  // - 3 * 64 + 1 end one byte outside the image. An offset of 2^64 - 11 plus those 192 bytes wraps
  // to 181, so a plain "offset + length <= size" test would accept it. Likewise 0x80000000 rows of
  // 80 bytes come to 0 in 32-bit arithmetic. A table without rows may start exactly at the end,
  // but a table with rows may not.
  const std::vector<Case> cases = {
      {"the fixture as written", [](auto&) {}, true},
      {"magic", [](auto& im) { im[3] = '2'; }, false},
      {"version 2", [](auto& im) { put_u32(im, 4, 2); }, false},
      {"reserved header bytes are free", [](auto& im) { im[8] = 0xFF, im[150] = 0xAB; }, true},
      {"catalogue start NaN", [](auto& im) { put_f64(im, 68, kNaN); }, false},
      {"catalogue end equal to start", [](auto& im) { put_f64(im, 76, kT - 1000.0); }, false},
      {"body count 0", [](auto& im) { put_u32(im, 12, 0); }, false},
      {"element count 0", [](auto& im) { put_u32(im, 16, 0); }, false},
      {"index row count 0", [](auto& im) { put_u32(im, 20, 0); }, true},
      {"body table one byte past the end",
       [&](auto& im) { put_u64(im, 28, size - 3 * 64 + 1); }, false},
      {"body table offset at the end", [&](auto& im) { put_u64(im, 28, size); }, false},
      {"body table offset near 2^64", [](auto& im) { put_u64(im, 28, ~0ull - 10); }, false},
      {"body count beyond the image", [](auto& im) { put_u32(im, 12, 0xFFFFFFFFu); }, false},
      {"element table past the end", [&](auto& im) { put_u64(im, 36, size - 4 * 80 + 8); },
       false},
      {"element count beyond the image", [](auto& im) { put_u32(im, 16, 0x80000000u); }, false},
      {"index table past the end", [&](auto& im) { put_u64(im, 44, size - 16); }, false},
      {"empty index at the very end", [&](auto& im) { put_u32(im, 20, 0), put_u64(im, 44, size); },
       true},
      {"string table size 0", [](auto& im) { put_u64(im, 60, 0); }, false},
      {"string table past the end", [&](auto& im) { put_u64(im, 60, 13); }, false},
      {"string table size near 2^64", [](auto& im) { put_u64(im, 60, ~0ull); }, false},
      {"string table offset past the end", [&](auto& im) { put_u64(im, 52, size + 1); }, false},
      {"string table not starting with 0",
       [&](auto& im) { im[layout.string_offset()] = 'x'; }, false},
      {"string table inside the reserved header bytes",
       [&](auto& im) {
         // A one-byte string table is valid if that byte is 0, and the reader does not mind that
         // it overlaps the header.
         put_u64(im, 52, 150), put_u64(im, 60, 1);
         // With only offset 0 left as a string, both name offsets of each body row must become 0.
         // They are adjacent 32-bit fields, so one 64-bit write at row offset 40 clears the pair.
         for (uint64_t b = 0; b < 3; ++b) put_u64(im, layout.body_offset() + 64 * b + 40, 0);
         // The index rows also hold name offsets that no longer fit the one-byte table, so the
         // index is emptied rather than patched row by row.
         put_u32(im, 20, 0);
       },
       true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = base;
    c.patch(image);
    EXPECT_EQ(validates(image), c.valid) << c.why;
  }
  KeplerCatalogReader reader;
  // The image is valid and only the stated size is too short, so the refusal must come from the
  // size argument and not from the bytes.
  EXPECT_FALSE(reader.validate(base.data(), 195));
  EXPECT_FALSE(reader.validate(nullptr, size));
}

// Edits the fixture's fields before writing, so the tables stay correctly placed and each refusal
// comes from the content of a record.
TEST(Okc1Validate, BodiesElementsIndexAndStrings) {
  using Change = std::function<void(Okc1Catalog&)>;
  struct Case {
    const char* why;
    Change change;
    bool valid;
  };
  // Drops the final 0 byte and moves every use of "beta" (offset 7) to "alpha".
  auto unterminated = [](Okc1Catalog& c) {
    // The length is given because the text starts with a 0 byte, where a plain C string would end.
    // The 11 bytes are the leading 0, "alpha", a 0 and "beta"; the usual twelfth byte, the closing
    // 0, is left off.
    c.strings = std::string("\0alpha\0beta", 11);
    c.bodies[0].second_name = 1;
    c.bodies[1].name = 1;
    c.index[1].name = 1;
  };
  // Order matters but duplicates do not: targets may repeat as long as they do not decrease, and
  // index rows sort by unsigned key, then by name. A run of count 0xFFFFFFFF from element 3 would
  // end at 2 in 32-bit arithmetic, which looks inside the 4 elements, so the sum must not wrap.
  // Name offset 3 gives "pha": an offset needs a 0 byte somewhere after it within the table, not a
  // string start. In an index triple the values are name, body and key.
  const std::vector<Case> cases = {
      {"targets 301, 301, 401",
       [](Okc1Catalog& c) { c.bodies[0].target = 301, c.bodies[1].target = 301, c.bodies[2].target = 401; },
       true},
      {"target 401 before 301",
       [](Okc1Catalog& c) { c.bodies[0].target = 401, c.bodies[1].target = 301, c.bodies[2].target = 401; },
       false},
      {"center equal to target", [](Okc1Catalog& c) { c.bodies[1].center = 2000001; }, false},
      {"method 0", [](Okc1Catalog& c) { c.bodies[2].method = 0; }, false},
      {"frame 2", [](Okc1Catalog& c) { c.bodies[0].frame = 2; }, false},
      {"body start NaN", [](Okc1Catalog& c) { c.bodies[0].start = kNaN; }, false},
      {"body end equal to start", [](Okc1Catalog& c) { c.bodies[0].end = c.bodies[0].start; },
       false},
      {"body with no elements", [](Okc1Catalog& c) { c.bodies[2].count = 0; }, false},
      {"run 2..3 of 4 elements", [](Okc1Catalog& c) { c.bodies[2].first = 2, c.bodies[2].count = 2; },
       true},
      {"run 3..4 of 4 elements", [](Okc1Catalog& c) { c.bodies[2].first = 3, c.bodies[2].count = 2; },
       false},
      {"run whose end wraps 32 bits",
       [](Okc1Catalog& c) { c.bodies[2].first = 3, c.bodies[2].count = 0xFFFFFFFFu; }, false},
      {"name at the string table size", [](Okc1Catalog& c) { c.bodies[1].name = 12; }, false},
      {"second name far outside", [](Okc1Catalog& c) { c.bodies[1].second_name = 1u << 31; },
       false},
      {"a name in the middle of a string", [](Okc1Catalog& c) { c.bodies[1].name = 3; }, true},
      {"last string without its 0 byte, unused", unterminated, true},
      {"last string without its 0 byte, used",
       [&](Okc1Catalog& c) { unterminated(c), c.bodies[0].second_name = 7; }, false},
      {"unused element with e = 1",
       [](Okc1Catalog& c) {
         // The extra element becomes number 4, which no body's run reaches. It must be refused all
         // the same, so elements are checked over the whole table and not through the bodies.
         auto v = element_values(sample_element(kT, kT + 1));
         v[5] = 1.0;
         c.elements.push_back(v);
       },
       false},
      {"unused valid element", [](Okc1Catalog& c) { c.elements.push_back(c.elements[0]); }, true},
      {"element mu 0", [](Okc1Catalog& c) { c.elements[1][3] = 0.0; }, false},
      {"element a negative", [](Okc1Catalog& c) { c.elements[1][4] = -1.0; }, false},
      {"element end before start", [](Okc1Catalog& c) { c.elements[2][1] = c.elements[2][0]; },
       false},
      {"element inclination NaN", [](Okc1Catalog& c) { c.elements[3][6] = kNaN; }, false},
      {"empty index", [](Okc1Catalog& c) { c.index.clear(); }, true},
      {"index body equal to the body count", [](Okc1Catalog& c) { c.index[1].body = 3; }, false},
      {"index name not a string", [](Okc1Catalog& c) { c.index[0].name = 40; }, false},
      {"keys 9 then 5", [](Okc1Catalog& c) { c.index[0].key = 9, c.index[1].key = 5; }, false},
      {"keys 5, 5, names b then a",
       [](Okc1Catalog& c) { c.index[0] = {7, 0, 5}, c.index[1] = {1, 1, 5}; }, false},
      {"keys 5, 5, names a then b",
       [](Okc1Catalog& c) { c.index[0] = {1, 0, 5}, c.index[1] = {7, 1, 5}; }, true},
      {"keys 5, 5, names a then a",
       [](Okc1Catalog& c) { c.index[0] = {1, 0, 5}, c.index[1] = {1, 1, 5}; }, true},
      {"keys compared unsigned",
       [](Okc1Catalog& c) { c.index[0].key = 1, c.index[1].key = 1ull << 63; }, true},
  };
  for (const Case& c : cases) {
    Okc1Catalog catalog = sample_catalog();
    c.change(catalog);
    EXPECT_EQ(validates(catalog.write()), c.valid) << c.why;
  }
}

// Follows the reader through its states: before validation and after reset it offers no header and
// no strings, and in between its accessors decode records from the image.
TEST(Okc1Reader, StringsAndDecodedRecords) {
  const std::vector<uint8_t> image = sample_catalog().write();
  KeplerCatalogReader reader;
  EXPECT_FALSE(reader.has_string(0));  // no table yet
  ASSERT_TRUE(reader.validate(image.data(), image.size()));
  // Offsets 0, 6 and 11 point at 0 bytes and count as empty strings, while 1 and 7 start "alpha"
  // and "beta". The table has 12 bytes, so 12 is the first offset outside.
  for (uint64_t offset : {0, 1, 6, 7, 11}) EXPECT_TRUE(reader.has_string(offset)) << offset;
  EXPECT_FALSE(reader.has_string(12));
  EXPECT_EQ(reader.body_count(), 3u);
  EXPECT_EQ(reader.element_count(), 4u);
  EXPECT_EQ(reader.catalogue_tag(), 77u);
  const internal::Okc1Body b = reader.body(1);
  EXPECT_EQ(b.center_id, 3);
  EXPECT_EQ(b.first_element, 2u);
  EXPECT_EQ(b.jd_end, kT + 50);
  EXPECT_EQ(reader.element(3).values[1], kT + 10);
  reader.reset();
  EXPECT_EQ(reader.header(), nullptr);
  EXPECT_FALSE(reader.has_string(0));
}

TEST(Okc1Discovery, OneRecordPerBody) {
  ScratchDir dir;
  const std::string path = dir.write("minor.okc1", sample_catalog().write());
  // Two records are already present, so the three new ones must land at positions 2 to 4. Their
  // instance still counts from 0, as it is the body's index in the catalogue and not the position
  // in this list.
  std::vector<ProductRecord> out(2);
  ASSERT_EQ(discover_okc1_products(path, nullptr, &out), kProbeAppended);
  ASSERT_EQ(out.size(), 5u);
  const Okc1Catalog c = sample_catalog();
  for (int b = 0; b < 3; ++b) {
    const ProductRecord& r = out[2 + b];
    EXPECT_EQ(r.instance, static_cast<uint64_t>(b));
    EXPECT_EQ(r.block_index, b);
    EXPECT_EQ(r.catalog_index, b);
    EXPECT_EQ(r.product_key, kProductKeyOkc1);
    EXPECT_EQ(r.source_type, kSourceTypeOkc1Body);
    EXPECT_EQ(r.source_tag, 77);
    EXPECT_EQ(r.source_subtag, 0);
    EXPECT_EQ(r.target_id, c.bodies[b].target);
    EXPECT_EQ(r.block_target_id, c.bodies[b].target);
    EXPECT_EQ(r.center_id, c.bodies[b].center);
    EXPECT_EQ(r.block_center_id, c.bodies[b].center);
    EXPECT_EQ(r.method_id, c.bodies[b].method);
    EXPECT_EQ(r.block_method_id, c.bodies[b].method);
    EXPECT_EQ(r.frame_id, 1);
    EXPECT_EQ(r.jd_tdb_start, c.bodies[b].start);
    EXPECT_EQ(r.jd_tdb_end, c.bodies[b].end);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.window_mode, 0);
  }

  // Compressed bytes are not a catalogue; a broken one leaves out as it was.
  const std::string packed = dir.file("packed.okc1");
  const std::vector<uint8_t> image = sample_catalog().write();
  gzFile gz = gzopen(packed.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, image.data(), static_cast<unsigned>(image.size())),
            static_cast<int>(image.size()));
  // Closing flushes the compressed stream, so the file must be closed before the prober looks at
  // it.
  gzclose(gz);
  EXPECT_EQ(discover_okc1_products(packed, nullptr, &out), kProbeFailed);
  Okc1Catalog broken = sample_catalog();
  // Only the last body is bad. Bodies 0 and 1 would give good records, so the size check further
  // down also shows that nothing is appended before the whole catalogue has passed.
  broken.bodies[2].frame = 3;
  EXPECT_EQ(discover_okc1_products(dir.write("broken.okc1", broken.write()), nullptr, &out),
            kProbeFailed);
  EXPECT_EQ(discover_okc1_products(dir.write("trunc.okc1", std::vector<uint8_t>(image.begin(), image.begin() + 195)),
                                   nullptr, &out),
            kProbeFailed);
  // The bytes are a valid catalogue, so the name alone decides here: an upper-case extension is
  // declined as not mine, whereas a lower-case one with bad or absent content is a failure.
  EXPECT_EQ(discover_okc1_products(dir.write("MINOR.OKC1", image), nullptr, &out), kProbeNotMine);
  EXPECT_EQ(discover_okc1_products(dir.file("absent.okc1"), nullptr, &out), kProbeFailed);
  EXPECT_EQ(out.size(), 5u);
  EXPECT_EQ(discover_okc1_products(path, nullptr, nullptr), kProbeNotMine);

  std::vector<ProductProber> probers;
  register_okc1_discoverer(&probers);
  register_okc1_discoverer(nullptr);
  ASSERT_EQ(probers.size(), 1u);
  EXPECT_EQ(probers[0], &discover_okc1_products);
}

TEST(Okc1Reader, ProductRecordArguments) {
  const std::vector<uint8_t> image = sample_catalog().write();
  KeplerCatalogReader reader;
  ASSERT_TRUE(reader.validate(image.data(), image.size()));
  ProductRecord r;
  EXPECT_TRUE(KeplerCatalogReader::product_record("c.okc1", &reader, 2, &r));
  EXPECT_EQ(r.instance, 2u);
  // Plants a value that the next, refused call must wipe. Body index 3 equals the body count and
  // is the first one out of range.
  r.method_id = 9;
  EXPECT_FALSE(KeplerCatalogReader::product_record("c.okc1", &reader, 3, &r));
  EXPECT_EQ(r.method_id, 0);  // reset even when refused
  EXPECT_FALSE(KeplerCatalogReader::product_record("c.okc1", &reader, -1, &r));
  EXPECT_FALSE(KeplerCatalogReader::product_record("", &reader, 0, &r));
  EXPECT_FALSE(KeplerCatalogReader::product_record("c.okc1", nullptr, 0, &r));
  EXPECT_FALSE(KeplerCatalogReader::product_record("c.okc1", &reader, 0, nullptr));
  // A reader that has not validated anything has no bodies, so even index 0 must be refused.
  KeplerCatalogReader empty;
  EXPECT_FALSE(KeplerCatalogReader::product_record("c.okc1", &empty, 0, &r));
}

// Discovery checks the catalogue's structure, but whether elements cover a time span is settled
// only when a provider is opened for a given interval. One file with a gap shows both sides.
TEST(Okc1Provider, BodyIntervalsAndGaps) {
  Okc1Catalog c = sample_catalog();
  // Body 1 gets a run with a gap: [T - 50, T - 1] and [T + 1, T + 50].
  c.elements = {element_values(sample_element(kT - 100, kT)),
                element_values(sample_element(kT, kT + 100)),
                element_values(sample_element(kT - 50, kT - 1)),
                element_values(sample_element(kT + 1, kT + 50)),
                element_values(sample_element(kT - 10, kT + 10))};
  // Body 1 now owns elements 2 and 3, and body 2 moves on to element 4 so that its run stays
  // inside the five elements.
  c.bodies[1].first = 2;
  c.bodies[1].count = 2;
  c.bodies[2].first = 4;
  ScratchDir dir;
  const std::string path = dir.write("gap.okc1", c.write());
  std::vector<ProductRecord> out;
  ASSERT_EQ(discover_okc1_products(path, nullptr, &out), kProbeAppended);  // the gap is no fault here

  struct Case {
    const char* why;
    int64_t body;
    double t0, t1;
    bool opens;
  };
  // An interval must have a positive length, lie inside the body's own span and be covered by its
  // run without a hole. For body 1, T - 40 to T + 40 is within the span T - 50 to T + 50 but
  // crosses the two uncovered days around T, so it fails while either side opens.
  const std::vector<Case> cases = {
      {"body 0 whole span across its join", 0, kT - 100, kT + 100, true},
      {"reaching past the body's end", 0, kT - 100, kT + 100.5, false},
      {"starting before the body", 0, kT - 100.5, kT, false},
      {"empty interval", 0, kT, kT, false},
      {"inside the first set of a gapped run", 1, kT - 40, kT - 2, true},
      {"inside the second set of a gapped run", 1, kT + 2, kT + 40, true},
      {"across the gap", 1, kT - 40, kT + 40, false},
      {"body 2", 2, kT - 10, kT + 10, true},
      {"body index equal to the count", 3, kT - 1, kT + 1, false},
      {"negative body index", -1, kT - 1, kT + 1, false},
  };
  for (const Case& cs : cases) {
    EphemerisProvider provider;
    const bool ok = open_okc1_body_provider(path, cs.body, &provider, cs.t0, cs.t1);
    EXPECT_EQ(ok, cs.opens) << cs.why;
    if (!ok) continue;
    EXPECT_EQ(provider.source_kind, kSourceKindKepler) << cs.why;
    // Bodies 0 and 1 share one target, so this id alone cannot tell them apart; the differing
    // intervals do that.
    EXPECT_EQ(provider.body_id, cs.body == 2 ? 2000002 : 2000001) << cs.why;  // its own body
    // The body's elements carry its pair; the provider matches one built
    // from the same elements directly.
    const std::vector<internal::KeplerElements> direct = {
        sample_element(kT - 100, kT), sample_element(kT, kT + 100)};
    // The directly built list holds body 0's two sets, so only that body can be compared with it.
    if (cs.body == 0) {
      EphemerisProvider reference;
      ASSERT_TRUE(internal::make_kepler_provider(direct.data(), direct.size(), &reference, cs.t0,
                                                 cs.t1));
      SplitJulianDate t;
      ASSERT_TRUE(split_jd_from_double(kT + 33.3, &t));
      Vector3 a;
      Vector3 b;
      ASSERT_TRUE(provider.position(t, provider.handles[0], &a));
      ASSERT_TRUE(reference.position(t, reference.handles[0], &b));
      // Exact equality is meant: both providers start from the same element values, so going
      // through the file must not change a single bit of the result.
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.z, b.z);
    }
  }
  EXPECT_FALSE(open_okc1_body_provider(path, 0, nullptr, kT - 1, kT + 1));
  EXPECT_FALSE(open_okc1_body_provider(dir.file("absent.okc1"), 0, nullptr, kT - 1, kT + 1));

  KeplerCatalogReader reader;
  // Opening once and passing the reader on allows several bodies to be tried without reopening the
  // file for each.
  ASSERT_TRUE(reader.open(path));
  EphemerisProvider provider;
  EXPECT_TRUE(KeplerCatalogReader::make_body_provider(&reader, 2, &provider, kT - 5, kT + 5));
  EXPECT_FALSE(KeplerCatalogReader::make_body_provider(nullptr, 2, &provider, kT - 5, kT + 5));
  EXPECT_FALSE(KeplerCatalogReader::make_body_provider(&reader, 2, &provider, kNaN, kT + 5));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Every single-byte corruption and every truncation of a catalogue is either
// refused or yields a reader whose records can all be built; under the
// sanitizers this also shows that no corruption reads outside the image.
TEST(Okc1Validate, CorruptedAndTruncatedImagesStayInBounds) {
  const std::vector<uint8_t> base = sample_catalog().write();
  for (size_t at = 0; at < base.size(); ++at) {
    // Zero, one, the values on both sides of the sign bit and all bits set push counts and offsets
    // to extremes. Where the byte already has the value, the image is unchanged and simply
    // validates.
    for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
      std::vector<uint8_t> image = base;
      image[at] = value;
      KeplerCatalogReader reader;
      if (!reader.validate(image.data(), image.size())) continue;
      for (uint32_t b = 0; b < reader.body_count(); ++b) {
        ProductRecord r;
        // Acceptance is a promise that later calls rely on: once validate returns true, a record
        // can be built for every body up to body_count().
        EXPECT_TRUE(KeplerCatalogReader::product_record("x.okc1", &reader, b, &r)) << at;
      }
    }
  }
  for (size_t size = 0; size < base.size(); ++size) {
    // A copy of exactly `size` bytes, so any read past it is caught.
    const std::vector<uint8_t> image(base.begin(), base.begin() + size);
    KeplerCatalogReader reader;
    // Every proper prefix must be refused, and the empty one is passed as a null pointer with size
    // 0.
    EXPECT_FALSE(reader.validate(size == 0 ? nullptr : image.data(), size)) << size;
  }
}

}  // namespace
}  // namespace orvane
