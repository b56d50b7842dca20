// OPM2 products through the route evaluator: segments of the DE430 excerpt
// packed into OPM2 files, found by the OPM2 prober, registered and queried
// through the evaluator, directly and chained through the solar-system
// barycentre, against what python3-jplephem computes from the same kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ephemeris/formats/opm2_de430_pack.h"
#include "ephemeris/formats/opm2_prober.h"
#include "ephemeris/formats/opm2_provider.h"
#include "ephemeris/runtime/route_test_support.h"
#include "reference_data.h"

namespace {

using namespace orvane;
using namespace route_test;
using opm2_de430::Reference;

constexpr int32_t kBarycentre = 0;  // solar-system barycentre
constexpr int32_t kEmb = 3;         // Earth-Moon barycentre
constexpr int32_t kSun = 10;

// The jplephem state of target about center at the instant, or null.
const Reference* reference(int32_t target, int32_t center, int64_t day, double fraction) {
  for (const Reference& r : opm2_de430::kReference) {
    if (r.center == center && r.target == target && r.day == day && r.fraction == fraction) {
      return &r;
    }
  }
  return nullptr;
}

// Bounds on the difference from jplephem: the quantisation of the OPM2 files
// (2^-23 km per coefficient, at most 14 per component; the velocity's
// Chebyshev derivatives grow as k^2 over the 4-day lunar records), the
// rounding of positions up to 6e8 km, and twice that for a chain, which sums
// two states.
constexpr double kPositionKm = 2e-5;
constexpr double kVelocityKmPerDay = 1e-4;

// The pairs packed into OPM2 files, as (center, target).
const std::pair<int32_t, int32_t> kPacked[] = {
    {kEmb, 301}, {kEmb, 399}, {kBarycentre, kEmb}, {kBarycentre, 5}, {kBarycentre, kSun}};

TEST(RouteEvaluatorOpm2, De430ProductsDirectAndChainedAgreeWithJplephem) {
  ORVANE_REQUIRE_SHARED_DATA("spk/de430-2015-03-02.bsp");
  std::vector<uint8_t> kernel;
  ASSERT_TRUE(spk_test::read_file(opm2_de430::kKernel, &kernel));
  const auto segments = opm2_de430::read_type2(kernel);

  // One record list for every file, as discovery keeps it: the records'
  // ordinals tell the products' blocks apart.
  World w;
  std::vector<ProductRecord> records;
  for (const auto& pair : kPacked) {
    const auto segment = segments.find(pair);
    ASSERT_NE(segment, segments.end()) << pair.first << " -> " << pair.second;
    const std::string path =
        w.tree.write(std::to_string(pair.second) + "-" + std::to_string(pair.first) + ".opm2",
                     opm2_de430::pack(segment->second).bytes());
    ASSERT_EQ(discover_opm2_product(path, nullptr, &records), kProbeAppended) << path;
  }
  ASSERT_EQ(records.size(), std::size(kPacked));
  for (const ProductRecord& r : records) ASSERT_TRUE(w.registry.add_product(r));
  // Coverage is half-open: a reference row at a segment's very end has no
  // route.
  const auto covered = [&](const Reference& row, int32_t target, int32_t center) {
    for (const ProductRecord& r : records) {
      if (r.target_id == target && r.center_id == center) {
        return static_cast<double>(row.day) + row.fraction < r.jd_tdb_end;
      }
    }
    return false;
  };

  // Direct: the Moon and the Earth about the Earth-Moon barycentre, one
  // product each. Chained: the Earth-Moon and Jupiter barycentres about the
  // Sun, each the difference of two barycentric products.
  int direct = 0;
  int chained = 0;
  double worst_km = 0.0;
  double worst_km_per_day = 0.0;
  for (const Reference& row : opm2_de430::kReference) {
    if (!covered(row, row.target, row.center)) continue;
    Reference want = row;
    if (row.center == kBarycentre) {
      if (row.target == kSun) continue;
      const Reference* sun = reference(kSun, kBarycentre, row.day, row.fraction);
      if (sun == nullptr || !covered(*sun, kSun, kBarycentre)) continue;  // past the Sun's rows
      want.center = kSun;
      for (int j = 0; j < 3; ++j) {
        want.position[j] -= sun->position[j];
        want.velocity[j] -= sun->velocity[j];
      }
    }
    SCOPED_TRACE(::testing::Message() << want.target << " about " << want.center << " at "
                                      << want.day << " + " << want.fraction);
    StateRequest request;
    request.target_id = want.target;
    request.center_id = want.center;
    request.frame_id = 1;
    request.jd_tdb = SplitJulianDate{want.day, want.fraction};
    request.derivative_mask = 3;
    request.route_details = 1;
    ASSERT_EQ(evaluate_route_candidates(&w.evaluator, request, &w.result, &w.diagnostic), 0);
    if (want.center == kEmb) {
      EXPECT_EQ(w.result.route.source_type, kSourceTypeOpm2);
      ++direct;
    } else {
      ++chained;
    }
    const Vector3& p = w.result.state.position;
    const Vector3& v = w.result.state.velocity;
    const double got_p[3] = {p.x, p.y, p.z};
    const double got_v[3] = {v.x, v.y, v.z};
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(got_p[j] / kOpm2AuPerKm, want.position[j], kPositionKm) << "component " << j;
      EXPECT_NEAR(got_v[j] / kOpm2AuPerKm, want.velocity[j], kVelocityKmPerDay) << "component " << j;
      worst_km = std::max(worst_km, std::fabs(got_p[j] / kOpm2AuPerKm - want.position[j]));
      worst_km_per_day =
          std::max(worst_km_per_day, std::fabs(got_v[j] / kOpm2AuPerKm - want.velocity[j]));
    }
  }
  // Every reference row inside the coverage: 14 of 15 per lunar pair, 26 of
  // 27 per chained pair (the last row of each lies on its segment's end).
  EXPECT_EQ(direct, 2 * 14);
  EXPECT_EQ(chained, 2 * 26);
  std::printf("  largest difference %.3g km, %.3g km/day\n", worst_km, worst_km_per_day);
}

}  // namespace
