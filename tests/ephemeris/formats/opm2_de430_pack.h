// The DE430 excerpt of the shared data as OPM2 products: its Chebyshev
// records read straight from the kernel (a minimal DAF walk, independent of
// the system's SPK reader), quantised and packed into kind-1 OPM2 images, and
// the states python3-jplephem computes from the same kernel
// (tools/opm2_de430_reference.py) to compare them with.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "ephemeris/formats/opm2_fixture.h"

namespace opm2_de430 {

struct Reference {
  int center, target;
  int64_t day;
  double fraction;
  double position[3];  // km
  double velocity[3];  // km/day
};
inline const Reference kReference[] = {
#include "ephemeris/formats/generated/opm2_de430_reference.inc"
};

inline const char kKernel[] = ORVANE_SHARED_DATA "/spk/de430-2015-03-02.bsp";

// One SPK type-2 segment: records of (mid, radius, x, y, z coefficients).
struct Type2Segment {
  int target = 0, center = 0;
  double init = 0, length = 0;  // TDB seconds past J2000
  int record_size = 0, count = 0;
  std::vector<double> words;  // count * record_size
};

inline double word(const std::vector<uint8_t>& file, uint64_t index) {  // 1-based DAF address
  double v;
  std::memcpy(&v, file.data() + (index - 1) * 8, 8);
  return v;
}
inline int32_t int_at(const std::vector<uint8_t>& file, uint64_t byte) {
  int32_t v;
  std::memcpy(&v, file.data() + byte, 4);
  return v;
}

// Enough of the DAF layout for a little-endian SPK: the file record, the
// chain of summary records, and the four trailing words of type-2 segments.
inline std::map<std::pair<int, int>, Type2Segment> read_type2(const std::vector<uint8_t>& file) {
  std::map<std::pair<int, int>, Type2Segment> out;
  if (file.size() < 1024 || std::memcmp(file.data(), "DAF/SPK ", 8) != 0 ||
      std::memcmp(file.data() + 88, "LTL-IEEE", 8) != 0) {
    ADD_FAILURE() << "not a little-endian DAF/SPK file";
    return out;
  }
  const int nd = int_at(file, 8), ni = int_at(file, 12);
  const int summary_words = nd + (ni + 1) / 2;
  for (int record = int_at(file, 76); record != 0;) {
    const uint64_t base = (static_cast<uint64_t>(record) - 1) * 128;  // words before it
    EXPECT_LE((base + 128) * 8, file.size());
    const int count = static_cast<int>(word(file, base + 3));
    for (int s = 0; s < count; ++s) {
      const uint64_t at = (base + 3 + static_cast<uint64_t>(s) * summary_words) * 8;
      int32_t ints[6];  // target, center, frame, type, first and last address
      std::memcpy(ints, file.data() + at + nd * 8, sizeof ints);
      if (ints[3] != 2) continue;
      Type2Segment seg;
      seg.target = ints[0];
      seg.center = ints[1];
      const uint64_t first = ints[4], last = ints[5];
      seg.init = word(file, last - 3);
      seg.length = word(file, last - 2);
      seg.record_size = static_cast<int>(word(file, last - 1));
      seg.count = static_cast<int>(word(file, last));
      for (uint64_t w = first; w < first + uint64_t(seg.count) * seg.record_size; ++w) {
        seg.words.push_back(word(file, w));
      }
      out[{seg.center, seg.target}] = seg;
    }
    record = static_cast<int>(word(file, base + 1));
  }
  return out;
}

inline constexpr double kScale = 1.0 / (1 << 23);  // km, about 0.12 mm

// The segment as a kind-1 OPM2 image: one block per record, no margins.
inline opm2_fixture::Product pack(const Type2Segment& seg) {
  const int n = (seg.record_size - 2) / 3;
  opm2_fixture::Product p;
  p.target = seg.target;
  p.center = seg.center;
  p.first = 0;
  p.blocks = static_cast<uint64_t>(seg.count);
  p.epoch = 2451545.0 + seg.init / 86400.0;
  p.step = seg.length / 86400.0;
  p.scales.assign(n, kScale);
  for (int i = 0; i < seg.count; ++i) {
    const double* r = seg.words.data() + static_cast<size_t>(i) * seg.record_size;
    // The records must lie on the grid the OPM2 file declares.
    EXPECT_EQ(r[0], seg.init + (i + 0.5) * seg.length);
    EXPECT_EQ(r[1], seg.length / 2);
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < n; ++k) p.q.push_back(std::llround(r[2 + j * n + k] / kScale));
    }
  }
  return p;
}

}  // namespace opm2_de430
