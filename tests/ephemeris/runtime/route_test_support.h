// A small runtime for the route evaluator tests: a registry, a block cache,
// the built-in policies and an evaluator wired to them, plus SPK kernels of
// constant positions written into a temporary directory, whose records are
// added under any product key a test wants.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <cmath>

#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/formats/spk_test_support.h"
#include "ephemeris/runtime/body_chains.h"
#include "ephemeris/runtime/route_evaluator.h"
#include "ephemeris/runtime/route_policy.h"
#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/runtime_registry.h"
#include "ephemeris/runtime/temp_tree.h"

namespace route_test {

using namespace orvane;

inline constexpr double kAu = 149597870.7;
inline constexpr double kJ2000 = 2451545.0;

inline SplitJulianDate at(double jd) {
  SplitJulianDate t;
  EXPECT_TRUE(split_jd_from_double(jd, &t));
  return t;
}

// The product keys of a few known kernels.
inline uint64_t key_of(const char* file_name) { return spk_kernel_id_from_path(file_name); }

// One constant pair (target relative to center), position in km.
struct Pair {
  int32_t target;
  int32_t center;
  double x, y, z;
};

inline Vector3 au(const Pair& p) { return Vector3{p.x / kAu, p.y / kAu, p.z / kAu}; }

struct World {
  explicit World(uint64_t capacity = 64) : cache(capacity) {
    install_route_policies(&policies);
    wire_route_evaluator(&evaluator, &registry, &cache, &bodies, &policies, &overrides);
  }

  // Writes a kernel of constant segments over J2000 +- span_days under name
  // and adds one record per pair, carrying product_key (the file name's own
  // key when 0).
  void add_kernel(const std::string& name, const std::vector<Pair>& pairs,
                  uint64_t product_key = 0, double span_days = 100.0) {
    const double span = span_days * 86400.0;
    ASSERT_TRUE(tree.ok());
    std::vector<spk_test::Segment> segments;
    for (const Pair& p : pairs) {
      segments.push_back(
          spk_test::constant_segment(p.target, p.center, -span, span, p.x, p.y, p.z));
    }
    const std::string path = tree.write(name, spk_test::build_kernel(segments));
    const uint64_t key = product_key != 0 ? product_key : spk_kernel_id_from_path(path);
    std::vector<ProductRecord> records;
    for (const Pair& p : pairs) {
      ASSERT_TRUE(make_spk_product_record(path, p.target, p.center, 1, key, ++instance, -span,
                                          span, &records));
    }
    for (const ProductRecord& r : records) ASSERT_TRUE(registry.add_product(r));
  }

  // The built-in route of (target, center), as the runtime registers it:
  // half-open up to the next double above the pair's coverage end. False
  // when the pair is not built in.
  bool add_builtin(int32_t target, int32_t center) {
    double start = 0.0;
    double end = 0.0;
    if (!builtin_ephemeris_coverage(target, center, &start, &end)) return false;
    ProductRecord r;
    r.block_target_id = r.target_id = target;
    r.block_center_id = r.center_id = center;
    r.block_method_id = r.method_id = 4002;
    r.block_index = target * 10000 + center;
    r.product_key = 8;
    r.instance = static_cast<uint64_t>(target * 10000 + center);
    r.source_tag = 1;
    r.frame_id = 1;
    r.source_type = 4;
    r.jd_tdb_start = start;
    r.jd_tdb_end = std::nextafter(end, INFINITY);
    return registry.add_product(r);
  }

  const RoutePolicy& policy(uint64_t id) { return policies.at(id); }

  Status evaluate(int32_t target, int32_t center, const RoutePolicy* policy = nullptr,
                  uint8_t details = 1, double jd = kJ2000 + 0.25, int32_t frame = 1) {
    StateRequest request;
    request.target_id = target;
    request.center_id = center;
    request.frame_id = frame;
    request.jd_tdb = at(jd);
    request.derivative_mask = 3;
    request.policy = policy;
    request.route_details = details;
    return evaluate_route_candidates(&evaluator, request, &result, &diagnostic);
  }

  runtime_test::TempTree tree;
  RuntimeRegistry registry;
  RuntimeCache cache;
  RoutePolicyMap policies;
  PriorityOverrides overrides;
  BodyHandlerRegistry bodies;
  RouteEvaluator evaluator;
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  uint64_t instance = 0;
};

inline void expect_position(const Vector3& got, const Vector3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-14) << what;
  EXPECT_NEAR(got.y, want.y, 1e-14) << what;
  EXPECT_NEAR(got.z, want.z, 1e-14) << what;
}

}  // namespace route_test
