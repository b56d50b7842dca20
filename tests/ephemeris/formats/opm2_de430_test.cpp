// Cross-check against real data: the Chebyshev records of the DE430 excerpt
// are read straight from the kernel (a minimal DAF walk, independent of the
// system's SPK reader), quantised and packed into kind-1 OPM2 images, and the
// OPM2 states must agree with what python3-jplephem computes from the same
// kernel (tools/opm2_de430_reference.py) to the quantisation step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ephemeris/formats/opm2_fixture.h"
#include "ephemeris/formats/opm2_provider.h"

namespace orvane {
namespace {

struct Reference {
  int center, target;
  int64_t day;
  double fraction;
  double position[3];  // km
  double velocity[3];  // km/day
};
const Reference kReference[] = {
#include "ephemeris/formats/generated/opm2_de430_reference.inc"
};

const char kKernel[] = ORVANE_SHARED_DATA "/spk/de430-2015-03-02.bsp";

// One SPK type-2 segment: records of (mid, radius, x, y, z coefficients).
struct Type2Segment {
  int target = 0, center = 0;
  double init = 0, length = 0;  // TDB seconds past J2000
  int record_size = 0, count = 0;
  std::vector<double> words;  // count * record_size
};

double word(const std::vector<uint8_t>& file, uint64_t index) {  // 1-based DAF address
  double v;
  std::memcpy(&v, file.data() + (index - 1) * 8, 8);
  return v;
}
int32_t int_at(const std::vector<uint8_t>& file, uint64_t byte) {
  int32_t v;
  std::memcpy(&v, file.data() + byte, 4);
  return v;
}

// Enough of the DAF layout for a little-endian SPK: the file record, the
// chain of summary records, and the four trailing words of type-2 segments.
std::map<std::pair<int, int>, Type2Segment> read_type2(const std::vector<uint8_t>& file) {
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

constexpr double kScale = 1.0 / (1 << 23);  // km, about 0.12 mm

// The segment as a kind-1 OPM2 image: one block per record, no margins.
opm2_fixture::Product pack(const Type2Segment& seg) {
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

TEST(Opm2De430, StatesAgreeWithAnIndependentSpkReader) {
  std::ifstream in(kKernel, std::ios::binary);
  if (!in) GTEST_SKIP() << "DE430 excerpt absent: " << kKernel;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const auto segments = read_type2(file);
  ASSERT_FALSE(segments.empty());

  struct Packed {
    opm2_fixture::Bytes bytes;
    const Type2Segment* segment;
  };
  std::map<std::pair<int, int>, Packed> packed;
  std::map<std::pair<int, int>, std::pair<double, double>> worst;  // position, velocity
  for (const Reference& ref : kReference) {
    const auto key = std::make_pair(ref.center, ref.target);
    auto found = segments.find(key);
    ASSERT_NE(found, segments.end()) << ref.center << " -> " << ref.target;
    const Type2Segment& seg = found->second;
    if (!packed.count(key)) packed[key] = {pack(seg).bytes(), &seg};
    const opm2_fixture::Bytes& bytes = packed[key].bytes;

    // The whole file, and a window of the block that holds the instant.
    const SplitJulianDate t{ref.day, ref.fraction};
    const double jd = static_cast<double>(ref.day) + ref.fraction;
    const double epoch = 2451545.0 + seg.init / 86400.0, step = seg.length / 86400.0;
    const double block = std::min(std::floor((jd - epoch) / step), seg.count - 1.0);
    Opm2ProviderOptions window{1, epoch + block * step, epoch + (block + 1) * step};
    for (const Opm2ProviderOptions* options : {static_cast<const Opm2ProviderOptions*>(nullptr),
                                               static_cast<const Opm2ProviderOptions*>(&window)}) {
      EphemerisProvider provider;
      ASSERT_TRUE(make_opm2_provider(bytes.data(), bytes.size(), options, &provider));
      Vector3 r, v;
      ASSERT_TRUE(provider.position_velocity(t, provider.handles[0], &r, &v))
          << ref.target << " at " << ref.day << " + " << ref.fraction;

      // Bounds: half a quantisation step per coefficient (|T_k| <= 1,
      // |T_k'| <= k^2), plus the rounding of two double-precision sums.
      const int n = (seg.record_size - 2) / 3;
      const double f = 2.0 / step;
      for (int j = 0; j < 3; ++j) {
        const double* c = seg.words.data() + static_cast<size_t>(block) * seg.record_size + 2 + j * n;
        double size_p = 0, size_v = 0, quant_v = 0;
        for (int k = 0; k < n; ++k) {
          size_p += std::fabs(c[k]);
          size_v += double(k) * k * std::fabs(c[k]) * f;
          quant_v += double(k) * k * kScale / 2 * f;
        }
        const double tol_p = n * kScale / 2 + 4e-15 * size_p;
        const double tol_v = quant_v + 4e-15 * size_v;
        const double got_p = (j == 0 ? r.x : j == 1 ? r.y : r.z) / kOpm2AuPerKm;
        const double got_v = (j == 0 ? v.x : j == 1 ? v.y : v.z) / kOpm2AuPerKm;
        EXPECT_NEAR(got_p, ref.position[j], tol_p)
            << ref.center << " -> " << ref.target << " at " << ref.day << " + " << ref.fraction;
        EXPECT_NEAR(got_v, ref.velocity[j], tol_v)
            << ref.center << " -> " << ref.target << " at " << ref.day << " + " << ref.fraction;
        auto& w = worst[key];
        w.first = std::max(w.first, std::fabs(got_p - ref.position[j]));
        w.second = std::max(w.second, std::fabs(got_v - ref.velocity[j]));
      }
    }
  }
  for (const auto& [key, w] : worst) {
    std::printf("  %d -> %d: largest difference %.3g km, %.3g km/day\n", key.first, key.second,
                w.first, w.second);
  }
}

}  // namespace
}  // namespace orvane
