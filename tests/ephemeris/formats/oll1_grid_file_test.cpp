/*
 * Builds OLL1 images in memory, changes chosen bytes and checks which images the grid reader
 * accepts. Grid::write gives the baseline, a 192-byte header followed by 16-bit samples, and the
 * tests vary either its fields or the bytes it returns. Opening goes through scratch files and
 * covers the status codes and when a held grid is kept or dropped. The header rules hand bytes
 * straight to validate_grid_header with a fresh reader for each case. The extent check is called
 * on a hand-filled header, so sizes that no real file could have can be tried too.
 */
#include "ephemeris/formats/oll1_grid_file.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris/formats/kepler_fixtures.h"

namespace orvane {
namespace {

using testing_fixtures::put_f64;
using testing_fixtures::put_u32;
using testing_fixtures::put_u64;
using testing_fixtures::ScratchDir;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stores the low byte first, so 0x0102 becomes 02 01. The image must already reach offset + 2,
// because nothing here grows it.
void put_u16(std::vector<uint8_t>& image, uint64_t offset, uint16_t v) {
  image[offset] = static_cast<uint8_t>(v);
  image[offset + 1] = static_cast<uint8_t>(v >> 8);
}

// A grid of n1 x n2 x n3 samples, sample k = k - 7 (so some are negative),
// axis 3 spanning 360 degrees, data right after the header.
struct Grid {
  uint32_t n1 = 3;
  uint32_t n2 = 4;
  // n3 * step3 has to come to 360 (here 36 * 10.0), so changing one without the other makes a grid
  // that the validator refuses.
  uint32_t n3 = 36;
  double step3 = 10.0;
  uint64_t data_offset = 192;

  std::vector<uint8_t> write() const {
    // Widening the first factor makes the whole product 64-bit. The defaults give 3 * 4 * 36 = 432
    // samples, so 864 data bytes and an image of 1056 bytes.
    const uint64_t count = uint64_t{n1} * n2 * n3;
    std::vector<uint8_t> image(data_offset + 2 * count, 0);
    std::memcpy(image.data(), "OLL1", 4);
    put_u16(image, 4, 1);
    put_u16(image, 6, 192);
    put_u32(image, 8, 3);
    put_u32(image, 12, n1);
    put_u32(image, 16, n2);
    put_u32(image, 20, n3);
    put_u64(image, 32, data_offset);
    put_u64(image, 40, 2 * count);
    // Three (origin, step) pairs start at 48, 64 and 80, and three scales follow from 96. The
    // patches in HeaderRules rely on these offsets.
    put_f64(image, 48, -90.0);
    put_f64(image, 56, 90.0);
    put_f64(image, 64, 0.0);
    put_f64(image, 72, 0.5);
    put_f64(image, 80, -180.0);
    put_f64(image, 88, step3);
    put_f64(image, 96, 1.0);
    put_f64(image, 104, 0.25);
    put_f64(image, 112, 6378.137);
    for (uint64_t k = 0; k < count; ++k) {
      // The subtraction is done in int and the result wraps modulo 2^16, which is the two's
      // complement form: k = 0 gives -7, stored as 0xFFF9, and k = 7 gives 0.
      const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(k) - 7);
      put_u16(image, data_offset + 2 * k, v);
    }
    return image;
  }
};

TEST(GridFile, ValidGridIsHeldAndReadable) {
  ScratchDir dir;
  const std::vector<uint8_t> image = Grid{}.write();
  GridFileReader reader;
  ASSERT_EQ(reader.open(dir.write("grid.oll1", image)), 0);
  ASSERT_TRUE(reader.holds_grid());
  EXPECT_EQ(reader.file_size(), image.size());
  // Comparing pointers, not contents, shows that header and samples are views into the one file
  // buffer, with the samples starting at the header's data offset.
  EXPECT_EQ(reader.header_bytes(), reader.file_bytes());
  EXPECT_EQ(reader.sample_bytes(), reader.file_bytes() + 192);
  GridFileHeader h;
  ASSERT_TRUE(reader.header(&h));
  EXPECT_EQ(h.count[0], 3u);
  EXPECT_EQ(h.count[2], 36u);
  EXPECT_EQ(h.step[1], 0.5);
  EXPECT_EQ(h.scale[2], 6378.137);
  ASSERT_EQ(reader.sample_count(), 3u * 4 * 36);
  EXPECT_EQ(reader.sample(0), -7);
  EXPECT_EQ(reader.sample(7), 0);
  EXPECT_EQ(reader.sample(431), 424);
  // The last index is 431, holding 431 - 7 = 424. Sample 7 is also 0, so a zero alone does not
  // tell a caller that the index was out of range.
  EXPECT_EQ(reader.sample(432), 0);  // past the end

  reader.reset();
  EXPECT_FALSE(reader.holds_grid());
  EXPECT_EQ(reader.file_size(), 0u);
  EXPECT_EQ(reader.sample_bytes(), nullptr);
  EXPECT_EQ(reader.sample_count(), 0u);
}

TEST(GridFile, OpenStatuses) {
  ScratchDir dir;
  const std::string good = dir.write("good.oll1", Grid{}.write());
  std::vector<uint8_t> bad_image = Grid{}.write();
  // The length stays right and the file can be read, so the refusal comes from its content and has
  // a different status from a missing file.
  bad_image[0] = 'X';
  const std::string bad = dir.write("bad.oll1", bad_image);

  GridFileReader reader;
  EXPECT_EQ(reader.open(""), -1);
  EXPECT_EQ(reader.open(dir.file("missing.oll1")), -2001);
  EXPECT_FALSE(reader.holds_grid());

  // A failed open drops the grid held before; an empty path leaves it.
  ASSERT_EQ(reader.open(good), 0);
  EXPECT_EQ(reader.open(""), -1);
  EXPECT_TRUE(reader.holds_grid());
  EXPECT_EQ(reader.open(bad), -2002);
  EXPECT_FALSE(reader.holds_grid());
  EXPECT_EQ(reader.file_bytes(), nullptr);
  // Loads a grid again, so that the missing file is also tried on a reader that has something to
  // drop.
  ASSERT_EQ(reader.open(good), 0);
  EXPECT_EQ(reader.open(dir.file("missing.oll1")), -2001);
  EXPECT_FALSE(reader.holds_grid());
}

TEST(GridFile, HeaderRules) {
  using Patch = std::function<void(std::vector<uint8_t>&)>;
  const std::vector<uint8_t> base = Grid{}.write();
  // Used by the case with the data offset past the end: size + 2 = 1058 is even, so the rule
  // against odd offsets cannot be what refuses it.
  const uint64_t size = base.size();
  // One change to a private copy of the valid image, with the verdict expected for the result; why
  // is printed when the verdict differs.
  struct Case {
    const char* why;
    Patch patch;
    bool valid;
  };
  // Patch offsets are those of Grid::write: counts at 12, 16 and 20, data offset at 32, data size
  // at 40. Some patches also change the length to isolate one rule. The odd-offset case adds a
  // byte, so the data would still fit at 193 and only the parity is at fault.
  const std::vector<Case> cases = {
      {"the grid as written", [](auto&) {}, true},
      {"magic", [](auto& im) { im[3] = '2'; }, false},
      {"191 bytes", [](auto& im) { im.resize(191); }, false},
      {"version 2", [](auto& im) { put_u16(im, 4, 2); }, false},
      {"header size 191", [](auto& im) { put_u16(im, 6, 191); }, false},
      {"flags 1: bit 1 clear", [](auto& im) { put_u32(im, 8, 1); }, false},
      {"flags 2: bit 0 clear", [](auto& im) { put_u32(im, 8, 2); }, false},
      {"flags 7: free bits set", [](auto& im) { put_u32(im, 8, 7); }, true},
      {"flags 0xFFFFFFFF", [](auto& im) { put_u32(im, 8, 0xFFFFFFFFu); }, true},
      {"unread bytes 24-31 and 120-191 are free",
       [](auto& im) { std::memset(im.data() + 24, 0xAB, 8), std::memset(im.data() + 120, 0xCD, 72); },
       true},
      {"step 1 zero", [](auto& im) { put_f64(im, 56, 0.0); }, false},
      {"step 2 negative", [](auto& im) { put_f64(im, 72, -0.5); }, false},
      {"step 3 NaN", [](auto& im) { put_f64(im, 88, kNaN); }, false},
      {"origin 1 infinite", [](auto& im) { put_f64(im, 48, kInf); }, false},
      {"origin 3 NaN", [](auto& im) { put_f64(im, 80, kNaN); }, false},
      {"value at 96 zero", [](auto& im) { put_f64(im, 96, 0.0); }, false},
      {"value at 104 negative", [](auto& im) { put_f64(im, 104, -1.0); }, false},
      {"value at 112 infinite", [](auto& im) { put_f64(im, 112, kInf); }, false},
      {"N1 zero", [](auto& im) { put_u32(im, 12, 0); }, false},
      {"N2 zero", [](auto& im) { put_u32(im, 16, 0); }, false},
      {"data size one sample short (file large enough)",
       [](auto& im) { put_u64(im, 40, 2 * 432 - 2); }, false},
      {"data size one sample long", [](auto& im) { put_u64(im, 40, 2 * 432 + 2); }, false},
      {"counts whose product overflows 64 bits",
       [](auto& im) {
         // The product is 4 * (2^32 - 1)^2, close to 2^66, so it cannot be formed in 64 bits at
         // all.
         put_u32(im, 12, 0xFFFFFFFFu), put_u32(im, 16, 0xFFFFFFFFu), put_u32(im, 20, 4);
       },
       false},
      {"counts whose product exceeds int64",
       [](auto& im) {
         // 2^31 * 2^31 * 2 = 2^63, one more than int64 can hold although it still fits uint64.
         put_u32(im, 12, 0x80000000u), put_u32(im, 16, 0x80000000u), put_u32(im, 20, 2);
         put_u64(im, 40, 0);  // twice 2^63 wraps to 0
       },
       false},
      {"twice the count wraps to the data size",
       [](auto& im) {
         put_u32(im, 12, 0x80000000u), put_u32(im, 16, 0x40000000u), put_u32(im, 20, 2);
         put_u64(im, 40, 0);
       },
       false},
      {"data offset 191", [](auto& im) { put_u64(im, 32, 191); }, false},
      {"odd data offset", [](auto& im) { im.push_back(0), put_u64(im, 32, 193); }, false},
      {"data offset past the end", [&](auto& im) { put_u64(im, 32, size + 2); }, false},
      {"data offset near 2^64", [](auto& im) { put_u64(im, 32, ~0ull - 1); }, false},
      {"data offset later, file one byte short",
       [](auto& im) { im.insert(im.begin() + 192, 1, 0), put_u64(im, 32, 194); }, false},
      {"data offset later, file long enough",
       [](auto& im) { im.insert(im.begin() + 192, 2, 0), put_u64(im, 32, 194); }, true},
      {"trailing bytes after the data", [](auto& im) { im.resize(im.size() + 5); }, true},
      {"last value of axis 1 overflows",
       [](auto& im) { put_f64(im, 48, 1e308), put_f64(im, 56, 1e308); }, false},
      {"last value of axis 2 overflows",
       [](auto& im) { put_f64(im, 64, 1e308), put_f64(im, 72, 1e308); }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy keeps one case's damage out of the next.
    std::vector<uint8_t> image = base;
    c.patch(image);
    GridFileReader reader;
    EXPECT_EQ(validate_grid_header(&reader, image.data(), image.size()), c.valid) << c.why;
    // A refused image leaves the reader holding nothing.
    EXPECT_EQ(reader.holds_grid(), c.valid) << c.why;
    EXPECT_EQ(reader.sample_bytes() != nullptr, c.valid) << c.why;
  }
  GridFileReader reader;
  // The size is that of a valid image, so the null pointer itself has to be noticed before any
  // byte is read.
  EXPECT_FALSE(validate_grid_header(&reader, nullptr, size));
  EXPECT_FALSE(validate_grid_header(nullptr, base.data(), size));
}

TEST(GridFile, ThirdAxisSpansOneTurn) {
  struct Case {
    uint32_t n3;
    double step3;
    bool valid;
    const char* why;
  };
  // N3 must be at least 2 and N3 * step must be 360 within a small tolerance. 3 * 120.0000000001
  // is off by 3e-10 and passes, while 360 * 1.0000001 is off by 3.6e-5 and fails. An infinite
  // product must fail as well.
  const Case cases[] = {
      {360, 1.0, true, "one degree steps"},
      {36, 10.0, true, "ten degree steps"},
      {2, 180.0, true, "the fewest points allowed"},
      {3, 120.0000000001, true, "product within 1e-9 of 360"},
      {360, 1.0000001, false, "product 360.000036"},
      {360, 0.9999999, false, "product 359.999964"},
      {1, 360.0, false, "N3 = 1 whatever the step"},
      {0, 360.0, false, "N3 = 0"},
      {4, 1e308, false, "product overflows to infinity"},
  };
  for (const Case& c : cases) {
    Grid g;
    // One point on each of the first two axes is enough for a valid grid. write() derives the data
    // size from the changed counts, so the sizes in the header agree in each case.
    g.n1 = 1;
    g.n2 = 1;
    g.n3 = c.n3;
    g.step3 = c.step3;
    const std::vector<uint8_t> image = g.write();
    GridFileReader reader;
    EXPECT_EQ(validate_grid_header(&reader, image.data(), image.size()), c.valid) << c.why;
  }
}

TEST(GridFile, ExtentCheckAloneInSixtyFourBits) {
  GridFileHeader h;
  h.header_size = 192;
  // The three counts multiply to nearly 2^95, beyond uint64 too, so the check has to notice the
  // overflow instead of comparing a wrapped product.
  h.count[0] = 0xFFFFFFFFu;
  h.count[1] = 0xFFFFFFFFu;
  h.count[2] = 0x7FFFFFFFu;
  h.data_offset = 192;
  h.data_size = 2;  // what a 32-bit product might have wrapped to
  // The largest possible file size takes the end of the file out of the question, leaving the
  // mismatch between counts and data size as the reason to refuse.
  EXPECT_FALSE(check_grid_extent(h, ~0ull));
  h.count[0] = 2, h.count[1] = 3, h.count[2] = 4;
  // 2 * 3 * 4 = 24 samples of 2 bytes are 48 bytes, so the data ends at 192 + 48 = 240. A file of
  // exactly 240 bytes is enough and one of 239 is not.
  h.data_size = 48;
  EXPECT_TRUE(check_grid_extent(h, 192 + 48));
  EXPECT_FALSE(check_grid_extent(h, 192 + 47));
  h.data_offset = 240;  // at the file end with no room for the data
  EXPECT_FALSE(check_grid_extent(h, 240));
}

}  // namespace
}  // namespace orvane
