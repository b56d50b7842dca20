// Kernels made malformed from the real ones, by overwriting single words with
// hostile values or cutting the file short: every open, load and evaluation
// returns its flag, an evaluation that reports success gives finite values,
// and a cut inside a segment refuses the file. That none reads outside its
// bytes shows only in the sanitizer build, which runs this too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ephemeris/formats/spk_test_support.h"
#include "ephemeris/formats/spk_window.h"
#include "math/vector_operators.h"
#include "reference_data.h"

namespace {

using namespace orvane;
using namespace orvane::internal;
using namespace spk_test;

struct Subject {
  const char* file;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  double jd0;  // a block inside the excerpt
  double jd1;
  // Data words to overwrite: every word of small kernels, a stride of large ones.
  int64_t data_stride;
};

const Subject kSubjects[] = {
    {"de430-2015-03-02.bsp", {{301, 10}, {199, 0}, {399, 3}}, 2457081.0, 2457082.0, 1},
    {"jup310-2015-03-02.bsp", {{501, 10}, {516, 5}}, 2457084.2, 2457084.9, 1},
    {"wld23593.15", {{2002060, 0}}, 2459009.5, 2459011.5, 1},
    {"Ryugu-21.bsp", {{2162173, 0}}, 2451545.0, 2451547.0, 97},
};

// Opens the image and exercises every entry point that reads it; whatever
// reports success must have given finite values. Returns the number of
// evaluations that succeeded, so that the intact file can show that it
// reaches every entry point.
int exercise(const std::vector<uint8_t>& bytes, uint64_t size, const Subject& subject) {
  KernelPtr kernel = open_source(view_source(bytes.data(), size));
  if (kernel == nullptr) return 0;
  int served = 0;
  for (const auto& [target, center] : subject.pairs) {
    EphemerisProvider provider;
    if (!make_spk_provider_from_kernel(kernel.get(), target, center, &provider, subject.jd0,
                                       subject.jd1)) {
      EXPECT_TRUE(provider.handles.empty());
      continue;
    }
    // Whatever the words hold, a success is a finite answer.
    for (double f : {0.0, 0.37, 1.0}) {
      SplitJulianDate t;
      EXPECT_TRUE(split_jd_from_double(subject.jd0 + f * (subject.jd1 - subject.jd0), &t));
      StateVector s;
      Vector3 p;
      Vector3 a;
      if (provider.state(t, provider.handles[0], &s)) {
        ++served;
        EXPECT_TRUE(finite(s.position) && finite(s.velocity) && finite(s.acceleration))
            << subject.file << " " << target;
      }
      if (provider.position(t, provider.handles[0], &p)) {
        ++served;
        EXPECT_TRUE(finite(p)) << subject.file << " " << target;
      }
      if (provider.acceleration(t, provider.handles[0], &a)) {
        ++served;
        EXPECT_TRUE(finite(a)) << subject.file << " " << target;
      }
    }
  }
  return served;
}

// Words whose overwriting is tried: the file record's fields, the first
// summary record, and the segments' data.
std::vector<int64_t> words_to_try(const std::vector<uint8_t>& bytes, const SpkKernel& kernel,
                                  int64_t stride) {
  std::vector<int64_t> words;
  for (int64_t w = 1; w <= 12; ++w) words.push_back(w);
  const int64_t summary_first = (static_cast<int64_t>(get_i32(bytes, 76)) - 1) * 128 + 1;
  for (int64_t w = 0; w < 128; ++w) words.push_back(summary_first + w);
  for (const SegmentSummary& s : kernel.segments) {
    for (int64_t w = s.begin_word; w <= s.end_word; w += stride) words.push_back(w);
    for (int64_t w = std::max<int64_t>(s.begin_word, s.end_word - 8); w <= s.end_word; ++w) {
      words.push_back(w);
    }
  }
  return words;
}

// Every subject's kernel is of the shared data.
class SpkMalformedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Subject& subject : kSubjects) {
      ORVANE_REQUIRE_SHARED_DATA(std::string("spk/") + subject.file);
    }
  }
};

// Runs `check` on each subject, with its bytes and its opened kernel, once
// the intact file has served all three entry points at each of the three
// epochs for every pair.
template <typename Check>
void for_each_subject(Check check) {
  for (const Subject& subject : kSubjects) {
    std::vector<uint8_t> original;
    ASSERT_TRUE(read_file(shared_spk(subject.file), &original)) << subject.file;
    KernelPtr kernel = open_bytes(original);
    ASSERT_NE(kernel, nullptr) << subject.file;
    ASSERT_EQ(exercise(original, original.size(), subject), 9 * static_cast<int>(subject.pairs.size()))
        << subject.file;
    check(subject, original, *kernel);
  }
}

TEST_F(SpkMalformedTest, OverwrittenWordsNeverEscapeTheirChecks) {
  const uint64_t patterns[] = {
      0x7FF8000000000000ull,  // NaN
      0x7FF0000000000000ull,  // infinity
      0x0000000000000000ull,  // zero
      0xBFF0000000000000ull,  // -1.0
      0x41DFFFFFFFC00000ull,  // 2147483647.0
      0x7FFFFFFF7FFFFFFFull,  // two largest int32
      0x8000000080000000ull,  // two smallest int32
      0x4415AF1D78B58C40ull,  // 1e20
  };
  for_each_subject([&](const Subject& subject, const std::vector<uint8_t>& original,
                       const SpkKernel& kernel) {
    std::vector<uint8_t> bytes = original;
    for (int64_t word : words_to_try(original, kernel, subject.data_stride)) {
      const uint64_t at = word_offset(word);
      if (at + 8 > bytes.size()) continue;
      for (uint64_t pattern : patterns) {
        std::memcpy(bytes.data() + at, &pattern, 8);
        exercise(bytes, bytes.size(), subject);
      }
      std::memcpy(bytes.data() + at, original.data() + at, 8);
    }
  });
}

TEST_F(SpkMalformedTest, TruncatedFilesAreRefusedOrServeWhatRemains) {
  for_each_subject([&](const Subject& subject, const std::vector<uint8_t>& original,
                       const SpkKernel& kernel) {
    int64_t last_word = 0;
    for (const SegmentSummary& s : kernel.segments) last_word = std::max<int64_t>(last_word, s.end_word);
    // Cuts at every record boundary and at every word of the last 40.
    std::vector<uint64_t> cuts;
    for (uint64_t cut = 0; cut < original.size(); cut += 1024) cuts.push_back(cut);
    for (int64_t w = std::max<int64_t>(0, last_word - 40); w < last_word; ++w) cuts.push_back(w * 8);
    for (uint64_t cut : cuts) {
      if (cut < static_cast<uint64_t>(last_word) * 8) {
        EXPECT_EQ(open_source(view_source(original.data(), cut)), nullptr)
            << subject.file << " cut at " << cut;
      }
      exercise(original, cut, subject);
    }
  });
}

// Type 21 values that the record layout accepts but that cannot describe a
// motion: each corrupt copy of the real kernel is refused, at load or at the
// query, where the intact copy answers.
TEST_F(SpkMalformedTest, TypeTwentyOneRecordsWithBadValuesAreRefused) {
  ORVANE_REQUIRE_SHARED_DATA("spk/wld23593.15");
  std::vector<uint8_t> original;
  ASSERT_TRUE(read_file(shared_spk("wld23593.15"), &original));
  KernelPtr kernel = open_bytes(original);
  ASSERT_NE(kernel, nullptr);
  const SegmentSummary segment = kernel->segments.at(0);
  ASSERT_EQ(segment.segment_type, 21);
  std::vector<double> tail;
  ASSERT_TRUE(read_daf_doubles(kernel.get(), segment.end_word - 1, 2, &tail));
  const int64_t dim = static_cast<int64_t>(tail[0]);
  const int64_t n = static_cast<int64_t>(tail[1]);
  ASSERT_GE(n, 3);
  const int64_t size = 4 * dim + 11;
  std::vector<double> epochs;
  ASSERT_TRUE(read_daf_doubles(kernel.get(), static_cast<int32_t>(segment.begin_word + n * size),
                               static_cast<uint64_t>(n), &epochs));
  // Record 3 (index 2) answers the middle of its interval.
  const int64_t k = 2;
  const double t_seconds = 0.5 * (epochs[k - 1] + epochs[k]);
  const int64_t record = segment.begin_word + k * size;  // word of its TL
  const uint64_t summary = static_cast<uint64_t>(segment.summary_record - 1) * 1024 + 24 +
                           40 * static_cast<uint64_t>(segment.summary_index);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    uint64_t offset;  // byte offset of the double overwritten
    double value;
  };
  const Case cases[] = {
      {"intact", 0, 0.0},
      {"NaN step G(1)", word_offset(record + 1), nan},
      {"infinite step G(1)", word_offset(record + 1), inf},
      {"NaN reference X", word_offset(record + dim + 1), nan},
      {"infinite reference VZ", word_offset(record + dim + 6), -inf},
      {"NaN difference DT(1, 1)", word_offset(record + dim + 7), nan},
      {"infinite difference DT(1, 3)", word_offset(record + 3 * dim + 7), inf},
      {"reference epoch past the record's end", word_offset(record), epochs[k] + 86400.0},
      {"reference epoch before the record's start", word_offset(record), epochs[k - 1] - 86400.0},
      {"summary end past the last record", summary + 8, epochs[n - 1] + 86400.0 * 365},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = original;
    if (c.offset != 0) put_f64(bytes, c.offset, c.value);
    KernelPtr copy = open_bytes(bytes);
    ASSERT_NE(copy, nullptr) << c.what;
    // A block around the query time, inside the segment's summary span.
    const double jd = 2451545.0 + t_seconds / 86400.0;
    EphemerisProvider provider;
    bool answered = false;
    StateVector s;
    if (make_spk_provider_from_kernel(copy.get(), 2002060, 0, &provider, jd - 0.01, jd + 0.01)) {
      SplitJulianDate t;
      ASSERT_TRUE(split_jd_from_double(jd, &t));
      answered = provider.state(t, provider.handles[0], &s);
    }
    if (c.offset == 0) {
      EXPECT_TRUE(answered);
      EXPECT_TRUE(internal::finite(s));
    } else {
      EXPECT_FALSE(answered) << c.what;
    }
    // The record itself, evaluated alone, refuses non-finite values too.
    std::vector<double> words;
    ASSERT_TRUE(read_daf_doubles(copy.get(), static_cast<int32_t>(record),
                                 static_cast<uint64_t>(size), &words));
    StateVector alone;
    const bool value_ok = std::isfinite(c.value) || c.offset == 0 ||
                          c.offset >= word_offset(segment.begin_word + n * size) ||
                          c.offset < word_offset(segment.begin_word);
    if (!value_ok) {
      EXPECT_FALSE(spk_eval_type21(nullptr, words.data(), words.size(), static_cast<int32_t>(dim),
                                   &alone, t_seconds))
          << c.what;
    }
  }

  // A summary start moved ten days earlier would have the first record
  // extrapolated back to it; the record answers only within its reach.
  std::vector<uint8_t> bytes = original;
  put_f64(bytes, summary, segment.start_et - 10 * 86400.0);
  KernelPtr early = open_bytes(bytes);
  ASSERT_NE(early, nullptr);
  const double before = 2451545.0 + (segment.start_et - 2 * 86400.0) / 86400.0;
  EphemerisProvider provider;
  if (make_spk_provider_from_kernel(early.get(), 2002060, 0, &provider, before - 0.01,
                                    before + 0.01)) {
    SplitJulianDate t;
    ASSERT_TRUE(split_jd_from_double(before, &t));
    StateVector s;
    EXPECT_FALSE(provider.state(t, provider.handles[0], &s));
  }
}

}  // namespace
