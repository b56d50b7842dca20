/*
 * Checks how OPM2 images are decoded, probed, loaded and cut to a window of blocks. The bit-field
 * tests give the low-level readers hand-written or freshly packed streams and compare the integers
 * that come back. The rule tests start from a valid small product, spoil its chunks before the
 * build or its bytes after it, and compare the probe and the load with separate expectations,
 * because the load checks more than the probe does. The remaining tests inspect a loaded model's
 * fields and the choice of blocks for a requested span of dates.
 */
#include "ephemeris/formats/opm2_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "ephemeris/formats/opm2_fixture.h"
#include "ephemeris/formats/opm2_provider.h"

namespace orvane {
namespace {

using opm2_fixture::Bytes;
using opm2_fixture::Image;
using opm2_fixture::Product;

using opm2_fixture::ModelPtr;

// With the default bounds to lies before from, which the loader takes as no window. Each load made
// through here also checks the out pointer after a failure.
ModelPtr load(const Bytes& b, double from = 1.0, double to = 0.0) {
  bool reset = false;
  ModelPtr m = opm2_fixture::load_model(b, from, to, &reset);
  EXPECT_TRUE(reset) << "a failed load must leave a null model";
  return m;
}

// Passes null for the product key, which the probe must accept as not wanted.
bool probes(const Bytes& b) {
  Opm2EphemerisHeader h;
  Opm2BlockGrid g;
  return probe_opm2(b.data(), b.size(), &h, &g, nullptr);
}

// A small valid kind-1 product: 4 blocks, 3 coefficients.
Product small_product() {
  Product p;
  // Blocks 5 to 8 of 2 days cover 2451555 to 2451563. A first block other than zero makes a mix-up
  // of absolute and file-relative block numbers visible.
  p.first = 5;
  p.blocks = 4;
  p.epoch = 2451545.0;
  p.step = 2.0;
  p.scales = {1e-3, 1e-4, 1e-5};
  // Gives 36 values of both signs, from -3000 at i = 0 to 3034 at i = 34, so the zig-zag code and
  // several bit widths are in use.
  for (int i = 0; i < 4 * 3 * 3; ++i) p.q.push_back((i % 7) * 1000 - 3000 + i);
  return p;
}

// Collects the field one bit at a time, lowest first, as the reference for the fast reader. It
// does no bounds check: offset + width must stay within the data.
uint64_t naive_bits(const Bytes& data, uint64_t offset, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint64_t bit = offset + i;
    v |= static_cast<uint64_t>((data[bit / 8] >> (bit % 8)) & 1) << i;
  }
  return v;
}

TEST(Opm2BitFields, WorkedExampleDecodesByteForByte) {
  // n = 1, B = 3, width 3 for component 0 (1 for the others): the stream
  // D1 01 holds the fields 1, 2, 7, which stand for -1, 1, -4.
  const Bytes chunk = {0x03, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00,  // code, n, table size
                       0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // T = 24
                       0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // D = 27
                       0x03, 0x01, 0x01,                                // widths
                       0xD1, 0x01,                                      // component 0
                       0x00, 0x00};                                     // components 1, 2
  std::vector<int64_t> q;
  // Read from its lowest bit, D1 is 10001011, and 01 adds a 1. The groups 100, 010 and 111, again
  // lowest bit first, are the codes 1, 2 and 7.
  ASSERT_TRUE(decode_opm2_coefficients(chunk.data(), chunk.size(), 3, 1, 0, 3, &q));
  ASSERT_EQ(q.size(), 9u);
  EXPECT_EQ(q[0 * 3 + 0], -1);
  EXPECT_EQ(q[1 * 3 + 0], 1);
  EXPECT_EQ(q[2 * 3 + 0], -4);
  // The same chunk in a file: coefficient = quantised value times scale[0].
  Product p;
  p.blocks = 3;
  p.scales = {0.5};
  Image img = p.image();
  // The payload is replaced before the build, so the directory records its real length.
  img.find(kOpm2TagRcof)->bytes = chunk;
  ModelPtr m = load(img.build());
  ASSERT_TRUE(m);
  // The model keeps the quantised integers in [block][component][k] order; the scale of 0.5 is not
  // applied to them.
  EXPECT_EQ(m->coefficients, (std::vector<int64_t>{-1, 0, 0, 1, 0, 0, -4, 0, 0}));
  // One block of the window only: the skips before and after it.
  ASSERT_TRUE(decode_opm2_coefficients(chunk.data(), chunk.size(), 3, 1, 2, 1, &q));
  // The window starts at block 2, so in component 0 the first 6 bits are passed over and the next
  // field, 7, gives -4.
  EXPECT_EQ(q, (std::vector<int64_t>{-4, 0, 0}));
}

TEST(Opm2BitFields, ReaderMatchesAPlainBitWalkAtEveryWidthAndOffset) {
  // A fixed seed repeats the same bytes in each run, so a reported width and offset can be
  // reproduced.
  std::mt19937_64 rng(20150302);
  Bytes data(24);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  // Width 64 is tried here although a coefficient chunk may not declare it: the bit reader itself
  // has to handle a full word. At bit 7 of a byte such a field touches nine bytes.
  for (uint32_t w = 1; w <= 64; ++w) {
    // Up to the field that ends on the very last bit (an over-read would
    // show under the sanitizers: the vector is exactly this long).
    for (uint64_t offset = 0; offset + w <= data.size() * 8; ++offset) {
      ASSERT_EQ(internal::opm2_read_bits(data.data(), data.size(), offset, w),
                naive_bits(data, offset, w))
          << "width " << w << " offset " << offset;
    }
  }
  EXPECT_EQ(internal::opm2_zigzag_decode(0), 0);
  EXPECT_EQ(internal::opm2_zigzag_decode(1), -1);
  EXPECT_EQ(internal::opm2_zigzag_decode(2), 1);
  // The largest odd code is 2^63 - 1. It stands for -2^62, which is half of the int64 minimum.
  EXPECT_EQ(internal::opm2_zigzag_decode(~uint64_t{0} >> 1), std::numeric_limits<int64_t>::min() / 2);
}

TEST(Opm2BitFields, EveryWidthDecodesInEveryWindow) {
  // Widths 1 to 63 next to each other, fields straddling up to nine bytes,
  // the extreme values of each width, all windows of the blocks.
  std::mt19937_64 rng(7);
  // Five blocks give 15 windows for each width, among them single blocks at the start, in the
  // middle and at the end.
  const uint64_t blocks = 5;
  const uint32_t n = 3;
  for (uint32_t w = 1; w <= 63; ++w) {
    // One row of three widths per component. Setting w beside 64 - w moves the start of the
    // following fields through different bit positions, and both stay within 1 to 63.
    std::vector<uint8_t> widths = {static_cast<uint8_t>(w), static_cast<uint8_t>(64 - w), 1,
                                   63, static_cast<uint8_t>(w), 2,
                                   static_cast<uint8_t>(w), static_cast<uint8_t>(w), static_cast<uint8_t>(w)};
    std::vector<int64_t> q(blocks * 3 * n);
    for (uint64_t i = 0; i < blocks; ++i) {
      for (uint32_t j = 0; j < 3; ++j) {
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t width = widths[j * n + k];
          // Width w holds -2^(w-1) to 2^(w-1) - 1 after zig-zag coding. Width 3 goes from -4 to 3,
          // with codes 7 and 6 as the two extremes.
          const int64_t hi = width == 64 ? std::numeric_limits<int64_t>::max()
                                         : (int64_t{1} << (width - 1)) - 1;
          const int64_t lo = -hi - 1;
          // The addition is done unsigned so that it cannot overflow, and the remainder lies
          // between 0 and hi, so the random value fits the width too.
          const int64_t pick[5] = {hi, lo, 0, -1, static_cast<int64_t>(rng() % (uint64_t(hi) + 1))};
          // A 1-bit field can hold just 0 and -1, so these alternate by block. Otherwise the sum
          // of the indices rotates the five picks, and a coefficient meets each kind once over the
          // five blocks.
          q[(i * 3 + j) * n + k] = width == 1 ? (i % 2 ? -1 : 0) : pick[(i + j + k) % 5];
        }
      }
    }
    // The widths are passed in, since the automatic choice could pick smaller ones.
    const Bytes chunk = opm2_fixture::rcof_chunk(q, blocks, n, widths);
    for (uint64_t offset = 0; offset < blocks; ++offset) {
      for (uint64_t count = 1; offset + count <= blocks; ++count) {
        std::vector<int64_t> out;
        ASSERT_TRUE(decode_opm2_coefficients(chunk.data(), chunk.size(), blocks, n, offset, count,
                                             &out))
            << "width " << w;
        // The decoded order has the block outermost, so a window is one contiguous slice: block 2
        // starts at index 2 * 3 * 3 = 18.
        const std::vector<int64_t> expected(q.begin() + offset * 3 * n,
                                            q.begin() + (offset + count) * 3 * n);
        ASSERT_EQ(out, expected) << "width " << w << " window " << offset << "+" << count;
      }
    }
  }
}

TEST(Opm2BitFields, StreamLengthsFollowTheWidths) {
  // Widths all 1 with B = 8: each stream is exactly n bytes.
  const uint32_t n = 4;
  // -1 has the code 1, so each stream is a run of set bits and a dropped or shifted bit would
  // show.
  const Bytes chunk = opm2_fixture::rcof_chunk(std::vector<int64_t>(8 * 3 * n, -1), 8, n,
                                               std::vector<uint8_t>(3 * n, 1));
  // 24 bytes of fields, 12 widths and three streams of 8 * 4 = 32 bits make 24 + 12 + 12 = 48
  // bytes.
  EXPECT_EQ(chunk.size(), 24 + 3 * n + 3 * n);
  std::vector<int64_t> out;
  ASSERT_TRUE(decode_opm2_coefficients(chunk.data(), chunk.size(), 8, n, 0, 8, &out));
  EXPECT_EQ(out, std::vector<int64_t>(8 * 3 * n, -1));
}

TEST(Opm2BitFields, BlockCountsBeyondTheGridLimitAreRefused) {
  // Widths of 2 with B = 2^63: B times the bits per block wraps to 0, so an
  // empty stream region would pass as exactly filled and the window's fields
  // would be read far past the chunk.
  const Bytes chunk = {0x03, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00,  // code, n, table size
                       0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // T = 24
                       0x1B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // D = 27
                       0x02, 0x02, 0x02};                               // widths, no streams
  std::vector<int64_t> out;
  EXPECT_FALSE(decode_opm2_coefficients(chunk.data(), chunk.size(), uint64_t{1} << 63, 1,
                                        uint64_t{1} << 62, 1, &out));
  // One block over the limit is refused as well, although the window asks for a single block at
  // the start.
  EXPECT_FALSE(decode_opm2_coefficients(chunk.data(), chunk.size(), kOpm2MaxBlockCount + 1, 1, 0,
                                        1, &out));
}

// A spoiled copy of the small product's image or bytes.
struct Mutation {
  const char* what;
  // Applied before the build, so offsets and sizes in the directory follow the change. Null when
  // not needed.
  std::function<void(Image*)> image;
  // Applied to the finished bytes, so it can make header and directory contradict the chunks. Null
  // when not needed.
  std::function<void(Bytes*)> bytes;
  // Kept apart from load_ok because the probe does not judge the contents of chunks other than
  // EPHE and GRID.
  bool probe_ok;
  bool load_ok;
};

// Builds a fresh image for each row, so the mutations do not add up, and applies the chunk change
// before the byte change.
void run(const std::vector<Mutation>& rows, const Product& base) {
  for (const Mutation& row : rows) {
    Image img = base.image();
    if (row.image) row.image(&img);
    Bytes b = img.build();
    if (row.bytes) row.bytes(&b);
    EXPECT_EQ(probes(b), row.probe_ok) << row.what;
    EXPECT_EQ(load(b) != nullptr, row.load_ok) << row.what;
  }
}

// The offset counts from the start of the chunk's payload. The tag must be present, since the
// result of find is used without a null check.
void patch_chunk(Image* img, uint32_t tag, uint64_t offset, uint64_t value, int bytes) {
  opm2_fixture::patch(&img->find(tag)->bytes, offset, value, bytes);
}
void patch_chunk_f64(Image* img, uint32_t tag, uint64_t offset, double value) {
  opm2_fixture::patch_f64(&img->find(tag)->bytes, offset, value);
}
// Offset of the directory entry i in a built image (the directory is last).
uint64_t entry_at(const Bytes& b, uint64_t count, uint64_t i) { return b.size() - 32 * (count - i); }

TEST(Opm2Format, HeaderAndDirectoryRules) {
  // The loop index goes into the last two tag characters, so the added chunks all have different
  // tags and a repeated tag cannot be what decides the result. Their payloads are empty.
  auto add_unknown = [](Image* img, int count) {
    for (int i = 0; i < count; ++i) img->chunks.push_back({opm2_tag('X', 'X', char(i / 64), char(i % 64)), {}});
  };
  // Header offsets patched here are 4 for the size, 12 for the directory offset and 20 for the
  // chunk count; within a directory entry the offset is at 8 and the size at 16. The limits of
  // 1024 and 1025 include the product's own six chunks. In the wrapping row the directory starts
  // at 2^64 - 32 and its 192 bytes would end at 160, inside the image, unless the sum is checked
  // for overflow.
  const std::vector<Mutation> rows = {
      {"valid", nullptr, nullptr, true, true},
      {"wrong magic", nullptr, [](Bytes* b) { (*b)[3] = '1'; }, false, false},
      {"header size 27", nullptr, [](Bytes* b) { opm2_fixture::patch(b, 4, 27, 2); }, false, false},
      {"header of 40 bytes, reserved tail", [](Image* i) { i->header_size = 40; }, nullptr, true, true},
      {"version 2", [](Image* i) { i->version = 2; }, nullptr, false, false},
      {"chunk count 0", nullptr, [](Bytes* b) { opm2_fixture::patch(b, 20, 0, 4); }, false, false},
      {"1024 chunks", [&](Image* i) { add_unknown(i, 1024 - 6); }, nullptr, true, true},
      {"1025 chunks", [&](Image* i) { add_unknown(i, 1025 - 6); }, nullptr, false, false},
      {"directory one byte past the image", nullptr, [](Bytes* b) { b->pop_back(); }, false, false},
      {"directory offset below the header", nullptr,
       [](Bytes* b) { opm2_fixture::patch(b, 12, 20, 8); }, false, false},
      {"directory offset wraps", nullptr,
       [](Bytes* b) { opm2_fixture::patch(b, 12, ~uint64_t{0} - 31, 8); }, false, false},
      {"chunk runs past the image", nullptr,
       [](Bytes* b) { opm2_fixture::patch(b, entry_at(*b, 6, 2) + 16, b->size(), 8); }, false, false},
      {"chunk offset plus size wraps", nullptr,
       [](Bytes* b) {
         // Offset 16 plus size 2^64 - 9 wraps to 7, which looks like an end inside the image.
         // Comparing the wrapped sum with the image size would let it through.
         opm2_fixture::patch(b, entry_at(*b, 6, 2) + 8, 16, 8);
         opm2_fixture::patch(b, entry_at(*b, 6, 2) + 16, ~uint64_t{0} - 8, 8);
       },
       false, false},
      {"two valid DOMN chunks",
       [](Image* i) { i->chunks.push_back({kOpm2TagDomn, opm2_fixture::domain_chunk(1, 0, 0)}); },
       nullptr, false, false},
      {"unknown extra chunk", [&](Image* i) { add_unknown(i, 1); }, nullptr, true, true},
  };
  run(rows, small_product());

  // Each of the six chunks is required.
  for (uint32_t tag : {kOpm2TagEphe, kOpm2TagGrid, kOpm2TagDomn, kOpm2TagQntb, kOpm2TagRcof,
                       kOpm2TagModl}) {
    Image img = small_product().image();
    // Erasing before the build also lowers the chunk count, so the image is consistent apart from
    // the chunk it lacks. Even the probe refuses it, including for chunks whose contents it does
    // not judge.
    std::erase_if(img.chunks, [&](const opm2_fixture::Chunk& c) { return c.tag == tag; });
    EXPECT_FALSE(probes(img.build())) << std::string(reinterpret_cast<const char*>(&tag), 4);
    EXPECT_FALSE(load(img.build())) << std::string(reinterpret_cast<const char*>(&tag), 4);
  }
  // Absent bytes or outputs.
  Bytes b = small_product().bytes();
  Opm2EphemerisHeader h;
  Opm2BlockGrid g;
  uint32_t key = 0;
  EXPECT_FALSE(probe_opm2(nullptr, b.size(), &h, &g, &key));
  EXPECT_FALSE(probe_opm2(b.data(), b.size(), nullptr, &g, &key));
  // Shows that the refusals above came from the null arguments: the same bytes pass once both
  // outputs are given. The key 7 is the Image default.
  EXPECT_TRUE(probe_opm2(b.data(), b.size(), &h, &g, &key));
  EXPECT_EQ(key, 7u);
  Opm2Model* m = nullptr;
  EXPECT_FALSE(load_opm2_model(nullptr, b.size(), &m, 1, 0));
  EXPECT_FALSE(load_opm2_model(b.data(), b.size(), nullptr, 1, 0));
}

TEST(Opm2Format, ProbeWritesTheProductKeyEvenWhenEpheFails) {
  Image img = small_product().image();
  img.product_key = 42;
  patch_chunk(&img, kOpm2TagEphe, 24, 2, 4);  // component count 2
  const Bytes b = img.build();
  Opm2EphemerisHeader h;
  Opm2BlockGrid g;
  // Starts at a value other than 42, so the check below proves that the failing call wrote it. A
  // caller can therefore identify the product of an image that was refused.
  uint32_t key = 0;
  EXPECT_FALSE(probe_opm2(b.data(), b.size(), &h, &g, &key));
  EXPECT_EQ(key, 42u);
}

TEST(Opm2Format, EpheGridDomainRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const uint32_t E = kOpm2TagEphe, G = kOpm2TagGrid, D = kOpm2TagDomn;
  // These helpers return mutations that run later, after the helper's arguments are gone, so the
  // arguments are captured by value.
  auto u32 = [](uint32_t tag, uint64_t at, uint64_t v) {
    return [=](Image* i) { patch_chunk(i, tag, at, v, 4); };
  };
  auto u64 = [](uint32_t tag, uint64_t at, uint64_t v) {
    return [=](Image* i) { patch_chunk(i, tag, at, v, 8); };
  };
  auto f64 = [](uint32_t tag, uint64_t at, double v) {
    return [=](Image* i) { patch_chunk_f64(i, tag, at, v); };
  };
  // Growing a chunk appends zero bytes; the size rule has to refuse it even though the fields in
  // front are intact.
  auto resize = [](uint32_t tag, size_t n) {
    return [=](Image* i) { i->find(tag)->bytes.resize(n); };
  };
  // Offsets are those of the fixture's chunk writers. The end date 2451555 equals the start,
  // 2451545 + 5 * 2, and a span must not be empty. A first block of int64 max - 2 plus 4 blocks
  // passes the maximum by 2. Faults in DOMN pass the probe and stop the load. Kind 2 needs a and b
  // equal, so 0.25 with 0.3 fails while kind 1 takes two different values.
  const std::vector<Mutation> rows = {
      {"EPHE 47 bytes", resize(E, 47), nullptr, false, false},
      {"EPHE 49 bytes", resize(E, 49), nullptr, false, false},
      {"target equals center", u32(E, 4, 301), nullptr, false, false},
      {"first code 2", u32(E, 8, 2), nullptr, false, false},
      {"second code 0", u32(E, 12, 0), nullptr, false, false},
      {"component count 2", u32(E, 24, 2), nullptr, false, false},
      {"jd end equals jd start", f64(E, 40, 2451555.0), nullptr, false, false},
      {"jd start NaN", f64(E, 32, nan), nullptr, false, false},
      {"jd end infinite", f64(E, 40, inf), nullptr, false, false},
      {"model kind 0: probed, not loaded", u32(E, 16, 0), nullptr, true, false},
      {"model kind 6: probed, not loaded", u32(E, 16, 6), nullptr, true, false},
      {"GRID 55 bytes", resize(G, 55), nullptr, false, false},
      {"GRID zero field 1", u32(G, 4, 1), nullptr, false, false},
      {"block count 0", u64(G, 16, 0), nullptr, false, false},
      {"block count 2^31", u64(G, 16, uint64_t{1} << 31), nullptr, false, false},
      // Accepted by the probe; the small coefficient stream cannot hold it,
      // so the load refuses it before allocating.
      {"block count 2^31 - 1", u64(G, 16, (uint64_t{1} << 31) - 1), nullptr, true, false},
      {"first block + count overflows", u64(G, 8, uint64_t(std::numeric_limits<int64_t>::max() - 2)),
       nullptr, false, false},
      {"step 0", f64(G, 32, 0.0), nullptr, false, false},
      {"step negative", f64(G, 32, -2.0), nullptr, false, false},
      {"step infinite", f64(G, 32, inf), nullptr, false, false},
      {"epoch NaN", f64(G, 24, nan), nullptr, false, false},
      {"DOMN 23 bytes", resize(D, 23), nullptr, true, false},
      {"domain kind 0", u32(D, 0, 0), nullptr, true, false},
      {"domain kind 3", u32(D, 0, 3), nullptr, true, false},
      {"domain a negative", f64(D, 8, -0.5), nullptr, true, false},
      {"domain a NaN", f64(D, 8, nan), nullptr, true, false},
      {"kind 1, b negative", f64(D, 16, -0.5), nullptr, true, false},
      {"kind 1, b infinite", f64(D, 16, inf), nullptr, true, false},
      {"kind 1, a 0.5, b 0.25",
       [](Image* i) { i->find(kOpm2TagDomn)->bytes = opm2_fixture::domain_chunk(1, 0.5, 0.25); },
       nullptr, true, true},
      {"kind 2, a = b = 0.25",
       [](Image* i) { i->find(kOpm2TagDomn)->bytes = opm2_fixture::domain_chunk(2, 0.25, 0.25); },
       nullptr, true, true},
      {"kind 2, a 0.25, b 0.3",
       [](Image* i) { i->find(kOpm2TagDomn)->bytes = opm2_fixture::domain_chunk(2, 0.25, 0.3); },
       nullptr, true, false},
  };
  run(rows, small_product());

  Opm2Domain d;
  const Bytes kind2 = opm2_fixture::domain_chunk(2, 0.25, 0.25);
  ASSERT_TRUE(decode_opm2_domain(kind2.data(), kind2.size(), &d));
  EXPECT_EQ(d.kind, 2);
  EXPECT_TRUE(d.symmetric);
  EXPECT_EQ(d.fraction, 0.25);
  EXPECT_EQ(d.pre, 0.0);
  const Bytes kind1 = opm2_fixture::domain_chunk(1, 0.5, 0.25);
  // Decodes into the same struct as before, so symmetric must be written as false and not left
  // true from the kind-2 chunk.
  ASSERT_TRUE(decode_opm2_domain(kind1.data(), kind1.size(), &d));
  EXPECT_FALSE(d.symmetric);
  EXPECT_EQ(d.pre, 0.5);
  EXPECT_EQ(d.post, 0.25);
}

TEST(Opm2Format, ScaleAndCoefficientRules) {
  const uint32_t Q = kOpm2TagQntb, R = kOpm2TagRcof;
  // Scale k is at 8 + 8k in QNTB, so offset 16 spoils the second one. In RCOF, 24 + 4 is the
  // middle width, component 1 and coefficient 1. A width table moved to 25 would end at 34, one
  // byte into the data at 33.
  auto set = [](uint32_t tag, uint64_t at, uint64_t v, int bytes) {
    return [=](Image* i) { patch_chunk(i, tag, at, v, bytes); };
  };
  // small_product: n = 3, RCOF widths at 24..32, data from 33.
  const std::vector<Mutation> rows = {
      {"QNTB code 2", set(Q, 0, 2, 2), nullptr, true, false},
      {"QNTB n 0", [](Image* i) { i->find(kOpm2TagQntb)->bytes = opm2_fixture::scales_chunk({}); },
       nullptr, true, false},
      {"QNTB flags 2 (bit 0 clear)", set(Q, 4, 2, 4), nullptr, true, false},
      {"QNTB flags 3", set(Q, 4, 3, 4), nullptr, true, true},
      {"QNTB size not 8 + 8n", [](Image* i) { i->find(kOpm2TagQntb)->bytes.resize(40); }, nullptr,
       true, false},
      {"scale 0", [](Image* i) { patch_chunk_f64(i, kOpm2TagQntb, 16, 0.0); }, nullptr, true, false},
      {"scale negative", [](Image* i) { patch_chunk_f64(i, kOpm2TagQntb, 16, -1.0); }, nullptr, true,
       false},
      {"scale infinite",
       [](Image* i) { patch_chunk_f64(i, kOpm2TagQntb, 16, std::numeric_limits<double>::infinity()); },
       nullptr, true, false},
      {"RCOF code 2", set(R, 0, 2, 2), nullptr, true, false},
      {"RCOF n differs from QNTB", set(R, 2, 2, 2), nullptr, true, false},
      {"width table size not 3n", set(R, 4, 8, 4), nullptr, true, false},
      {"table offset past data offset", set(R, 8, 40, 8), nullptr, true, false},
      {"data offset past the chunk", set(R, 16, 100000, 8), nullptr, true, false},
      {"width table runs into the data", set(R, 8, 25, 8), nullptr, true, false},
      {"a width of 0", set(R, 24 + 4, 0, 1), nullptr, true, false},
      {"a width of 64", set(R, 24 + 4, 64, 1), nullptr, true, false},
      {"one stray byte after the streams", [](Image* i) { i->find(kOpm2TagRcof)->bytes.push_back(0); },
       nullptr, true, false},
      {"streams one byte short", [](Image* i) { i->find(kOpm2TagRcof)->bytes.pop_back(); }, nullptr,
       true, false},
      {"RCOF of 23 bytes", [](Image* i) { i->find(kOpm2TagRcof)->bytes.resize(23); }, nullptr, true,
       false},
      // Widths of 63 bits for 2^31 - 1 blocks in a chunk of a few bytes: refused
      // from the sizes, never allocated.
      {"huge block count and wide fields",
       [](Image* i) {
         patch_chunk(i, kOpm2TagGrid, 16, (uint64_t{1} << 31) - 1, 8);
         // Nine fields of 63 bits are 567 bits per block, so this block count would need about 152
         // GB of streams.
         for (int k = 0; k < 9; ++k) patch_chunk(i, kOpm2TagRcof, 24 + k, 63, 1);
       },
       nullptr, true, false},
      {"kind 1 with a non-empty MODL", [](Image* i) { i->find(kOpm2TagModl)->bytes.resize(8); },
       nullptr, true, false},
  };
  // The probe accepts all of these rows, since QNTB, RCOF and MODL contents are judged by the load
  // alone.
  run(rows, small_product());
}

TEST(Opm2Format, ModelKindPayloads) {
  // Fills the payload with count copies of one value. The sizes that load here fit N = 2R + 2M,
  // for example 14 = 2 * 4 + 2 * 3, and a NaN among the values is refused.
  auto kind24 = [](int kind, int count, double fill) {
    Product p = small_product();
    p.kind = kind;
    p.modl = opm2_fixture::doubles_chunk(std::vector<double>(count, fill));
    return p;
  };
  struct Row {
    const char* what;
    Product product;
    bool load_ok;
    // Expected aux_count, 0 for kind 5.
    uint32_t r;
    // Expected length of mean_a and of mean_b, which are always compared with the same number.
    size_t m;
  };
  const double terms[12] = {0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3, 0, 0, 0};
  // Takes base_count apart from m so that the two can disagree: m = 2 needs 3 * (2 + 1) = 9
  // values, and 8 must be refused.
  auto kind5 = [&](uint32_t m, uint32_t base_count, double s, double period) {
    Product p = small_product();
    p.kind = 5;
    p.modl = opm2_fixture::kind5_chunk(m, 2451545.0, s, period, terms,
                                       std::vector<double>(base_count, 1.0));
    return p;
  };
  const std::vector<Row> rows = {
      {"kind 2, N = 6", kind24(2, 6, 1.0), false, 0, 0},
      {"kind 2, N = 8: R 3, M 1", kind24(2, 8, 1.0), true, 3, 1},
      {"kind 3, N = 9", kind24(3, 9, 1.0), false, 0, 0},
      {"kind 3, N = 10: R 4, M 1", kind24(3, 10, 1.0), true, 4, 1},
      {"kind 4, N = 14: R 4, M 3", kind24(4, 14, 1.0), true, 4, 3},
      {"kind 4, a NaN value", kind24(4, 10, std::numeric_limits<double>::quiet_NaN()), false, 0, 0},
      {"kind 5, m 2", kind5(2, 9, 365.25, 1.0), true, 0, 0},
      {"kind 5, m 0 (loads; evaluation checks m + 1 = n)", kind5(0, 3, 365.25, 1.0), true, 0, 0},
      {"kind 5, size one double short", kind5(2, 8, 365.25, 1.0), false, 0, 0},
      {"kind 5, s 0", kind5(2, 9, 0.0, 1.0), false, 0, 0},
      {"kind 5, P 0", kind5(2, 9, 365.25, 0.0), false, 0, 0},
  };
  for (const Row& row : rows) {
    ModelPtr m = load(row.product.bytes());
    ASSERT_EQ(m != nullptr, row.load_ok) << row.what;
    // A refused row has no model to inspect, and its expected sizes are just zeros.
    if (!m) continue;
    EXPECT_EQ(m->aux_count, row.r) << row.what;
    EXPECT_EQ(m->mean_a.size(), row.m) << row.what;
    EXPECT_EQ(m->mean_b.size(), row.m) << row.what;
  }
  // Byte-level rules of the kind-5 header.
  Product p = kind5(2, 9, 365.25, 1.0);
  // The fixture writes 3 at offset 2 and 1 at offset 4. Each is changed alone, so both fields are
  // shown to be checked.
  for (auto [offset, value] : {std::pair<int, int>{2, 2}, {4, 0}}) {
    Image img = p.image();
    patch_chunk(&img, kOpm2TagModl, offset, value, 2);
    EXPECT_FALSE(load(img.build())) << "kind-5 field at " << offset;
  }
  Image img = p.image();
  // t0 follows four 16-bit fields, hence offset 8.
  patch_chunk_f64(&img, kOpm2TagModl, 8, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(load(img.build())) << "t0 infinite";

  // A MODL of 65 bytes (not whole doubles).
  Product odd = kind24(2, 8, 1.0);
  // The 8 doubles alone load as kind 2, so the extra byte is the sole reason for the refusal.
  odd.modl.push_back(0);
  EXPECT_FALSE(load(odd.bytes()));
}

TEST(Opm2Format, FullLoadKeepsTheFileAsDecoded) {
  const Product p = small_product();
  const Bytes b = p.bytes();
  ModelPtr m = load(b);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ephemeris.target_id, 301);
  EXPECT_EQ(m->ephemeris.center_id, 3);
  EXPECT_EQ(m->grid.first_block, 5);
  EXPECT_EQ(m->grid.block_count, 4u);
  EXPECT_EQ(m->coefficients, p.q);
  EXPECT_EQ(m->scales, p.scales);
  ASSERT_EQ(m->block_starts.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Block 5 + i starts at 2451545 + 2 * (5 + i). Step and epoch are whole days, so no fraction
    // is left.
    EXPECT_EQ(m->block_starts[i].day, 2451555 + 2 * i);
    EXPECT_EQ(m->block_starts[i].fraction, 0.0);
  }
  // The auxiliary span runs from the middle of the first block to the middle of the last, here
  // 2451556 to 2451562, and is narrower than the file's span.
  EXPECT_EQ(m->aux_lo, 2451545.0 + 2.0 * 5.5);
  EXPECT_EQ(m->aux_hi, 2451545.0 + 2.0 * 8.5);
  // Image, block starts at 16 bytes, scales and coefficients at 8.
  EXPECT_EQ(m->footprint, b.size() + 16 * 4 + 8 * (3 + 36));
}

TEST(Opm2Format, WindowsWithANonDyadicStep) {
  // Step 0.1 day, first block -3, ten blocks; block F + i covers
  // [E + (F + i) 0.1, E + (F + i + 1) 0.1].
  Product p;
  // A negative first block makes the numbering cross zero, so a sign lost in the block arithmetic
  // would show.
  p.first = -3;
  p.blocks = 10;
  p.epoch = 2451545.3;
  p.step = 0.1;
  p.scales = {1.0};
  // Each block holds its own index in all three components, so a slice taken one block off cannot
  // match.
  for (int i = 0; i < 10; ++i) p.q.insert(p.q.end(), {i, -i, 100 + i});
  const Bytes b = p.bytes();
  const double E = p.epoch, S = p.step;
  // Uses the same expression as Product::image does for its default span, so at(-3) and at(7)
  // match the file's limits without a rounding gap.
  auto at = [&](double block) { return E + block * S; };
  struct Row {
    const char* what;
    double from, to;
    bool ok;
    int64_t first;
    uint64_t count;
  };
  // F + 2 is block -1 and F + 5 is block 2. In the first row the window ends exactly where block 2
  // starts, so that block is left out and -1, 0 and 1 remain, despite the rounding of 0.1. A
  // window that leaves the file's span is refused, not shortened.
  const std::vector<Row> rows = {
      {"from inside F+2, to at the start of F+5", at(-3 + 2.5), at(-3 + 5), true, -1, 3},
      {"from at the start of F+2, to inside F+2", at(-1), at(-0.6), true, -1, 1},
      {"the whole span", at(-3), at(7), true, -3, 10},
      {"the last block only", at(6.2), at(7), true, 6, 1},
      {"reaching before the span", at(-3.5), at(0), false, 0, 0},
      {"reaching after the span", at(5), at(7.01), false, 0, 0},
  };
  for (const Row& row : rows) {
    ModelPtr m = load(b, row.from, row.to);
    ASSERT_EQ(m != nullptr, row.ok) << row.what;
    if (!m) continue;
    EXPECT_EQ(m->grid.first_block, row.first) << row.what;
    EXPECT_EQ(m->grid.block_count, row.count) << row.what;
    // The dates become the requested bounds, not the edges of the kept blocks, while the grid
    // itself is narrowed to those blocks.
    EXPECT_EQ(m->ephemeris.jd_start, row.from) << row.what;
    EXPECT_EQ(m->ephemeris.jd_end, row.to) << row.what;
    // Blocks dropped at the front. For first block -1 this is -1 - (-3) = 2, and with three values
    // per block the kept slice starts at index 6.
    const uint64_t skip = static_cast<uint64_t>(row.first - p.first);
    EXPECT_EQ(m->coefficients, std::vector<int64_t>(p.q.begin() + 3 * skip,
                                                    p.q.begin() + 3 * (skip + row.count)))
        << row.what;
    ASSERT_EQ(m->block_starts.size(), row.count);
    SplitJulianDate expected;
    // The start is summed as one double and then split, and both parts are compared exactly.
    ASSERT_TRUE(split_jd_from_double(static_cast<double>(row.first) * S + E, &expected));
    EXPECT_EQ(m->block_starts[0].day, expected.day) << row.what;
    EXPECT_EQ(m->block_starts[0].fraction, expected.fraction) << row.what;
    // The auxiliary span stays that of the whole file.
    EXPECT_EQ(m->aux_lo, E + S * (-3 + 0.5)) << row.what;
    EXPECT_EQ(m->aux_hi, E + S * (-3 + 10 - 0.5)) << row.what;
  }
  // to <= from is no window: the whole file.
  ModelPtr whole = load(b, at(2), at(1));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->grid.block_count, 10u);
}

TEST(Opm2Format, WindowBoundsAreCheckedAgainstTheGrid) {
  // A span wider than the grid: a window that misses every block fails, and
  // so does one whose block numbers do not fit int64.
  Product p = small_product();  // blocks 5..8 of step 2 from 2451545
  // The declared span is 40 days, while the blocks cover days 10 to 18 of it.
  p.jd_start = 2451545.0;
  p.jd_end = 2451545.0 + 40.0;
  const Bytes b = p.bytes();
  // Days 0 to 9 lie within the declared span but end before the first block starts at day 10. Two
  // days more reach into block 5, and the load succeeds.
  EXPECT_FALSE(load(b, 2451545.0, 2451545.0 + 9.0));
  EXPECT_TRUE(load(b, 2451545.0, 2451545.0 + 11.0));
  ModelPtr m = load(b);
  ASSERT_TRUE(m);
  // A value no result would have, to show that a failing call sets both outputs to zero.
  int64_t first = 99;
  uint64_t count = 99;
  // Equal bounds are refused when the block search is called directly, unlike in a load, where
  // bounds out of order select the whole file.
  EXPECT_FALSE(opm2_blocks_for_window(m.get(), &first, &count, 2451546.0, 2451546.0));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 0u);
  // Comparisons with NaN are false, so a range check written the wrong way round would let it
  // pass.
  EXPECT_FALSE(opm2_blocks_for_window(m.get(), &first, &count, std::nan(""), 2451550.0));
  // The window covers days 1 to 35, more than the grid on both sides, and is cut to blocks 5 to 8.
  EXPECT_TRUE(opm2_blocks_for_window(m.get(), &first, &count, 2451546.0, 2451580.0));
  EXPECT_EQ(first, 5);
  EXPECT_EQ(count, 4u);

  Product tiny = small_product();
  // From epoch 0, the date 1.0 is block 1e300, far above the int64 limit of about 9.2e18, so the
  // number must be range-checked before it is converted.
  tiny.step = 1e-300;
  tiny.epoch = 0.0;
  tiny.jd_start = 1.0;
  tiny.jd_end = 2.0;
  // A model filled by hand takes the search alone; the load at the end sends the same dates and
  // step through the whole path.
  Opm2Model model;
  model.ephemeris.jd_start = 1.0;
  model.ephemeris.jd_end = 2.0;
  model.grid.step = 1e-300;
  model.grid.block_count = 4;
  EXPECT_FALSE(opm2_blocks_for_window(&model, &first, &count, 1.0, 1.5));
  EXPECT_FALSE(load(tiny.bytes(), 1.0, 1.5));
}

}  // namespace
}  // namespace orvane
