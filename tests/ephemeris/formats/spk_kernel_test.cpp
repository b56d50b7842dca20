/*
 * Exercises opening an SPK kernel and reading its words, mainly on a small image built in memory:
 * a test damages chosen bytes, opens the result and checks whether it is accepted. Opening
 * consumes a ByteSource, which the kernel then owns, so releases are counted on both success and
 * failure. Words are eight bytes and numbered from 1, and a record is 1024 bytes or 128 words. The
 * closing tests send the same reader through a file path and then over real kernels, whose segment
 * counts are compared.
 */
#include "ephemeris/formats/spk_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ephemeris/formats/spk_test_support.h"
#include "reference_data.h"

namespace {

using orvane::ByteSource;
using orvane::internal::read_daf_double;
using orvane::internal::read_daf_doubles;
using orvane::internal::SpkKernel;
using orvane::internal::spk_kernel_create;
using namespace spk_test;

// The nine position components all differ, so a value read back shows which segment and which axis
// it came from.
std::vector<uint8_t> three_segment_kernel() {
  return build_kernel({constant_segment(3, 0, 0.0, 100.0, 1, 2, 3),
                       constant_segment(10, 0, 0.0, 100.0, 4, 5, 6),
                       constant_segment(399, 3, 0.0, 100.0, 7, 8, 9)});
}

bool opens(const std::vector<uint8_t>& bytes) { return open_bytes(bytes) != nullptr; }

TEST(SpkKernelTest, OpensSyntheticKernelInChainOrder) {
  KernelPtr kernel = open_bytes(three_segment_kernel());
  ASSERT_NE(kernel, nullptr);
  ASSERT_EQ(kernel->segments.size(), 3u);
  EXPECT_EQ(kernel->segments[0].target_id, 3);
  EXPECT_EQ(kernel->segments[2].target_id, 399);
  EXPECT_EQ(kernel->segments[2].center_id, 3);
  // Record numbers count from 1 while the index inside a summary record counts from 0, so the
  // second segment is index 1 of record 2, the one after the file record.
  EXPECT_EQ(kernel->segments[1].summary_record, 2);
  EXPECT_EQ(kernel->segments[1].summary_index, 1);
  // Data begins at word 385 = 3 * 128 + 1, the first word of the fourth record. The end word is
  // inclusive, so 385 to 393 holds nine words.
  EXPECT_EQ(kernel->segments[0].begin_word, 385);
  EXPECT_EQ(kernel->segments[0].end_word, 385 + 8);  // one record of 5 words + 4 trailer words
}

// Each case edits the file record or the summary record of a good kernel.
TEST(SpkKernelTest, FileAndSummaryRecordRules) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
    bool opens;
  };
  // Offsets follow the DAF layout: ND at byte 8, NI at 12, FWARD, BWARD and FREE at 76, 80 and 84,
  // and the format tag at 88. The summary record starts at byte 1024 with NEXT and has NSUM 16
  // bytes in. Inside a summary the end epoch is at 8 and the first and last words are at 32 and
  // 36. The "start after end" case therefore lowers the end to -1.0 and leaves the start at 0.0.
  const Case cases[] = {
      {"little-endian tag", [](std::vector<uint8_t>&) {}, true},
      {"big-endian tag refused", [](std::vector<uint8_t>& b) { std::memcpy(&b[88], "BIG-IEEE", 8); }, false},
      {"blank tag read as little-endian", [](std::vector<uint8_t>& b) { std::memset(&b[88], ' ', 8); }, true},
      {"zero tag read as little-endian", [](std::vector<uint8_t>& b) { std::memset(&b[88], 0, 8); }, true},
      {"planetary-constants DAF refused", [](std::vector<uint8_t>& b) { std::memcpy(&b[0], "DAF/PCK", 7); }, false},
      {"old NAIF identification refused", [](std::vector<uint8_t>& b) { std::memcpy(&b[0], "NAIF/DAF", 8); }, false},
      {"byte 7 of the identification not examined", [](std::vector<uint8_t>& b) { b[7] = 'x'; }, true},
      {"NI 5 refused", [](std::vector<uint8_t>& b) { put_i32(b, 12, 5); }, false},
      {"ND 3 refused", [](std::vector<uint8_t>& b) { put_i32(b, 8, 3); }, false},
      {"FWARD 0 refused", [](std::vector<uint8_t>& b) { put_i32(b, 76, 0); }, false},
      {"FWARD past the end refused", [](std::vector<uint8_t>& b) { put_i32(b, 76, 99); }, false},
      {"BWARD past the end refused", [](std::vector<uint8_t>& b) { put_i32(b, 80, 99); }, false},
      {"FREE 0 refused", [](std::vector<uint8_t>& b) { put_i32(b, 84, 0); }, false},
      {"NSUM 26 refused", [](std::vector<uint8_t>& b) { put_f64(b, 1024 + 16, 26.0); }, false},
      {"NSUM 3.1 refused", [](std::vector<uint8_t>& b) { put_f64(b, 1024 + 16, 3.1); }, false},
      {"NSUM -1 refused", [](std::vector<uint8_t>& b) { put_f64(b, 1024 + 16, -1.0); }, false},
      {"NSUM NaN refused", [](std::vector<uint8_t>& b) { put_f64(b, 1024 + 16, std::nan("")); }, false},
      {"NEXT -0 ends the chain", [](std::vector<uint8_t>& b) { put_f64(b, 1024, -0.0); }, true},
      {"NEXT 2.5 refused", [](std::vector<uint8_t>& b) { put_f64(b, 1024, 2.5); }, false},
      {"NEXT looping back refused", [](std::vector<uint8_t>& b) { put_f64(b, 1024, 2.0); }, false},
      {"first word 0 refused", [](std::vector<uint8_t>& b) { put_i32(b, summary_offset(1) + 32, 0); }, false},
      {"last word before first refused", [](std::vector<uint8_t>& b) { put_i32(b, summary_offset(1) + 36, 300); }, false},
      {"last word past the end refused", [](std::vector<uint8_t>& b) { put_i32(b, summary_offset(2) + 36, 100000); }, false},
      {"largest last word refused", [](std::vector<uint8_t>& b) { put_i32(b, summary_offset(2) + 36, INT32_MAX); }, false},
      {"start equal to end accepted", [](std::vector<uint8_t>& b) { put_f64(b, summary_offset(0) + 8, 0.0); }, true},
      {"start after end refused", [](std::vector<uint8_t>& b) { put_f64(b, summary_offset(0) + 8, -1.0); }, false},
      {"infinite end refused", [](std::vector<uint8_t>& b) { put_f64(b, summary_offset(0) + 8, INFINITY); }, false},
  };
  for (const Case& c : cases) {
    // A new image for each case keeps one edit from deciding the outcome of the next.
    std::vector<uint8_t> bytes = three_segment_kernel();
    c.edit(bytes);
    EXPECT_EQ(opens(bytes), c.opens) << c.what;
  }
}

TEST(SpkKernelTest, NsumLimitsAndEmptyChain) {
  std::vector<Segment> many;
  // A summary record has 128 words; three control words leave 125, which is room for 25 summaries
  // of five words. This is the largest count that opens, and the rule table refuses 26.
  for (int i = 0; i < 25; ++i) many.push_back(constant_segment(100 + i, 0, 0.0, 1.0, i, 0, 0));
  KernelPtr full = open_bytes(build_kernel(many));
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->segments.size(), 25u);

  std::vector<uint8_t> bytes = three_segment_kernel();
  // NSUM is stored as a double, so a tiny deviation from a whole number is rounded away: this
  // value counts as 3, while 3.1 is refused in the rule table.
  put_f64(bytes, 1024 + 16, 3.0000000005);
  KernelPtr rounded = open_bytes(bytes);
  ASSERT_NE(rounded, nullptr);
  EXPECT_EQ(rounded->segments.size(), 3u);

  // A kernel without segments is valid, so callers must expect an empty list and not treat a
  // successful open as proof of data.
  KernelPtr empty = open_bytes(build_kernel({}));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->segments.empty());
}

TEST(SpkKernelTest, ShortFilesDoNotOpen) {
  const std::vector<uint8_t> good = three_segment_kernel();
  EXPECT_FALSE(opens({}));
  // One byte short of a complete file record.
  EXPECT_FALSE(opens(std::vector<uint8_t>(good.begin(), good.begin() + 1023)));
  EXPECT_FALSE(opens(std::vector<uint8_t>(good.begin(), good.begin() + 1024)));  // no summary record
}

// A chain that returns to an earlier record stops after floor(size/1024)+1
// visits; the read count shows the walk was bounded by that budget.
TEST(SpkKernelTest, LoopingChainStopsAtTheRecordBudget) {
  std::vector<uint8_t> bytes = three_segment_kernel();
  // The only summary record is record 2, so this makes it name itself as its successor.
  put_f64(bytes, 1024, 2.0);
  struct Counting {
    std::vector<uint8_t> bytes;
    int reads = 0;
  } counting{bytes, 0};
  ByteSource source;
  source.user = &counting;
  source.size = bytes.size();
  // The callback has no captures, so its state arrives through the user pointer; the counting
  // struct must outlive the create call.
  source.read = [](void* user, uint64_t offset, void* destination, uint64_t length) {
    Counting* c = static_cast<Counting*>(user);
    ++c->reads;
    // The offset is compared first so that the unsigned subtraction cannot wrap. Comparing the
    // remainder with the length also avoids the overflow that offset + length could have.
    if (offset > c->bytes.size() || c->bytes.size() - offset < length) return false;
    std::memcpy(destination, c->bytes.data() + offset, length);
    return true;
  };
  SpkKernel* kernel = nullptr;
  EXPECT_FALSE(spk_kernel_create(&kernel, source));
  // One read fetches the file record and each visit to a summary record costs one more. A
  // 4096-byte file would give 1 + (4 + 1) = 6.
  EXPECT_EQ(counting.reads, 1 + static_cast<int>(bytes.size() / 1024 + 1));
}

TEST(SpkKernelTest, CreateReleasesTheSourceExactlyOnceOnFailure) {
  std::vector<uint8_t> bad = three_segment_kernel();
  std::memcpy(&bad[88], "BIG-IEEE", 8);
  int releases = 0;
  SpkKernel* kernel = nullptr;
  // Create takes the source over even when it fails, so a caller must not release it again.
  EXPECT_FALSE(spk_kernel_create(&kernel, memory_source(bad, &releases)));
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(kernel, nullptr);

  releases = 0;
  // With no place to store a kernel the source is still released, otherwise nobody would be left
  // to do it.
  EXPECT_FALSE(spk_kernel_create(nullptr, memory_source(bad, &releases)));
  EXPECT_EQ(releases, 1);

  releases = 0;
  // On success the release is deferred until the kernel is destroyed, because later word reads
  // still go through the source.
  ASSERT_TRUE(spk_kernel_create(&kernel, memory_source(three_segment_kernel(), &releases)));
  EXPECT_EQ(releases, 0);
  orvane::internal::spk_kernel_destroy(kernel);
  EXPECT_EQ(releases, 1);

  EXPECT_FALSE(spk_kernel_create(&kernel, ByteSource{}));  // empty source
}

TEST(SpkKernelTest, WordReadsStayInsideTheFile) {
  const std::vector<uint8_t> bytes = three_segment_kernel();
  KernelPtr kernel = open_bytes(bytes);
  ASSERT_NE(kernel, nullptr);
  // Words count from 1, so the file size divided by eight is the last valid word number, not one
  // past it.
  const int32_t last_word = static_cast<int32_t>(bytes.size() / 8);
  std::vector<double> words{42.0};
  EXPECT_FALSE(read_daf_doubles(kernel.get(), 385, 0, &words));
  EXPECT_FALSE(read_daf_doubles(kernel.get(), 0, 1, &words));
  EXPECT_FALSE(read_daf_doubles(kernel.get(), last_word, 2, &words));
  // 2^61 words of eight bytes are 2^64 bytes, which wraps to 0 in 64 bits; a bound checked after
  // the multiplication would let this through.
  EXPECT_FALSE(read_daf_doubles(kernel.get(), 1, uint64_t{1} << 61, &words));
  EXPECT_EQ(words, std::vector<double>{42.0});  // untouched by failures
  // The result replaces the old contents instead of being appended, so the 42.0 is gone and the
  // size stays 1.
  EXPECT_TRUE(read_daf_doubles(kernel.get(), last_word, 1, &words));
  EXPECT_EQ(words.size(), 1u);
  // The segment spans 0 to 100, hence a midpoint of 50 and a radius of 50 ahead of the three
  // constant coefficients.
  ASSERT_TRUE(read_daf_doubles(kernel.get(), 385, 5, &words));
  EXPECT_EQ(words, (std::vector<double>{50.0, 50.0, 1.0, 2.0, 3.0}));  // MID, RADIUS, X, Y, Z

  double value = -1.0;
  EXPECT_TRUE(read_daf_double(kernel.get(), last_word, &value));
  EXPECT_FALSE(read_daf_double(kernel.get(), last_word + 1, &value));
  EXPECT_FALSE(read_daf_double(kernel.get(), 0, &value));
  EXPECT_FALSE(read_daf_double(kernel.get(), 385, nullptr));
}

TEST(SpkKernelTest, PathSourceReadsPositionedAndExact) {
  const std::string path = ::testing::TempDir() + "spk_kernel_path_source.bsp";
  const std::vector<uint8_t> bytes = three_segment_kernel();
  write_file(path, bytes);
  ByteSource source = orvane::open_path_byte_source(path);
  ASSERT_NE(source.read, nullptr);
  EXPECT_EQ(source.size, bytes.size());
  uint8_t head[7];
  EXPECT_TRUE(source.read(source.user, 0, head, 7));
  EXPECT_EQ(std::memcmp(head, "DAF/SPK", 7), 0);
  uint8_t tail[8];
  EXPECT_TRUE(source.read(source.user, bytes.size() - 8, tail, 8));
  // Starting one byte later leaves seven bytes for a request of eight, and a partial read counts
  // as failure. The zero-length read below is refused as well.
  EXPECT_FALSE(source.read(source.user, bytes.size() - 7, tail, 8));
  EXPECT_FALSE(source.read(source.user, 0, tail, 0));
  // This offset does not fit a signed 64-bit file position, so it has to be rejected before any
  // conversion to one.
  EXPECT_FALSE(source.read(source.user, uint64_t{1} << 63, tail, 1));
  // A source that was never handed to a kernel must be released by the caller.
  source.release(source.user);

  SpkKernel* kernel = nullptr;
  ASSERT_TRUE(orvane::internal::spk_kernel_open(path, &kernel));
  EXPECT_EQ(kernel->segments.size(), 3u);
  orvane::internal::spk_kernel_delete(kernel);
  std::remove(path.c_str());

  EXPECT_EQ(orvane::open_path_byte_source("").read, nullptr);
  // The kernel was deleted and the file removed above, so this path now names nothing; failure
  // shows as a source without a read function.
  EXPECT_EQ(orvane::open_path_byte_source(path).read, nullptr);  // removed
  EXPECT_FALSE(orvane::internal::spk_kernel_open(path, &kernel));
}

TEST(SpkKernelTest, RealKernelsOpen) {
  struct Case {
    const char* file;
    size_t segments;
  };
  // The opener goes by content, not by name: wld23593.15 opens here although it has no .bsp
  // extension.
  const Case cases[] = {
      {"de430-2015-03-02.bsp", 14}, {"de441-1969.bsp", 28}, {"jup310.bsp", 13},
      {"wld23593.15", 1},           {"Ryugu-21.bsp", 5},    {"Ryugu-01.bsp", 5},
  };
  for (const Case& c : cases) {
    SpkKernel* kernel = nullptr;
    if (!orvane::internal::spk_kernel_open(shared_spk(c.file), &kernel)) {
      // A failed open does not tell an absent file from a refused one. Reading the raw bytes
      // separates them: if that works, the data is present and the refusal is a test failure.
      std::vector<uint8_t> probe;
      if (!read_file(shared_spk(c.file), &probe)) ORVANE_REFERENCE_ABSENT() << shared_spk(c.file);
      ADD_FAILURE() << c.file << " did not open";
      continue;
    }
    EXPECT_EQ(kernel->segments.size(), c.segments) << c.file;
    orvane::internal::spk_kernel_destroy(kernel);
  }
}

}  // namespace
