// Cross-check against real data: the DE430 excerpt's Chebyshev records packed
// into kind-1 OPM2 images (opm2_de430_pack.h); the OPM2 states must agree with
// what python3-jplephem computes from the same kernel to the quantisation
// step.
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

#include "ephemeris/formats/opm2_de430_pack.h"
#include "ephemeris/formats/opm2_provider.h"
#include "reference_data.h"

namespace orvane {
namespace {

using namespace opm2_de430;

// Compares each reference state twice: once with a provider over the whole packed segment, and
// once with a provider limited to the block that holds the instant. Agreement in both shows that
// cutting a window does not shift the blocks.
TEST(Opm2De430, StatesAgreeWithAnIndependentSpkReader) {
  std::ifstream in(kKernel, std::ios::binary);
  if (!in) ORVANE_REFERENCE_ABSENT() << kKernel;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const auto segments = read_type2(file);
  // read_type2 answers a file it does not recognise with a recorded failure and an empty map, so
  // the test stops here in that case.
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
    // Several reference rows can share a segment, so it is packed at its first use and the image
    // is kept for the later ones.
    if (!packed.count(key)) packed[key] = {pack(seg).bytes(), &seg};
    const opm2_fixture::Bytes& bytes = packed[key].bytes;

    // The whole file, and a window of the block that holds the instant.
    const SplitJulianDate t{ref.day, ref.fraction};
    const double jd = static_cast<double>(ref.day) + ref.fraction;
    const double epoch = 2451545.0 + seg.init / 86400.0, step = seg.length / 86400.0;
    // An instant exactly at the segment's end divides out to seg.count, one past the last record.
    // The clamp puts it in the last block, whose closed end covers it.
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
      // The Chebyshev argument runs from -1 to 1 over one block, so its rate is 2 / step per day.
      // This turns derivatives in that argument into km/day.
      const double f = 2.0 / step;
      for (int j = 0; j < 3; ++j) {
        // Skips the mid and radius words of the record, then j runs of n coefficients. These are
        // the kernel's unrounded values, in km.
        const double* c = seg.words.data() + static_cast<size_t>(block) * seg.record_size + 2 + j * n;
        double size_p = 0, size_v = 0, quant_v = 0;
        for (int k = 0; k < n; ++k) {
          size_p += std::fabs(c[k]);
          size_v += double(k) * k * std::fabs(c[k]) * f;
          quant_v += double(k) * k * kScale / 2 * f;
        }
        // The first term is the quantisation bound: with n = 13 it is 13 / 2^24 km, about 0.8 mm.
        // The second allows about 18 double epsilons of the summed magnitudes, which grows with
        // the distance.
        const double tol_p = n * kScale / 2 + 4e-15 * size_p;
        const double tol_v = quant_v + 4e-15 * size_v;
        // Dividing by AU per km brings the provider's result back to the km of the reference; the
        // velocity stays per day.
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
  // The extremes are printed for information and are not checked here; the bounds were applied to
  // each component above.
  for (const auto& [key, w] : worst) {
    std::printf("  %d -> %d: largest difference %.3g km, %.3g km/day\n", key.first, key.second,
                w.first, w.second);
  }
}

}  // namespace
}  // namespace orvane
