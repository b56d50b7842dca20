// One resolved state request through the route evaluator, every block already
// cached: a direct route, the Earth composed from the Earth-Moon barycentre
// and the Moon, and the same under the default policy, which first walks the
// candidates of the kernels that are absent.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/body_chains.h"
#include "ephemeris/runtime/route_evaluator.h"
#include "ephemeris/runtime/route_policy.h"
#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/runtime_registry.h"

namespace {

using namespace orvane;

// The DE430 excerpt of the shared data, wired as the runtime does it.
struct Runtime {
  Runtime() : cache(512) {
    install_route_policies(&policies);
    wire_route_evaluator(&evaluator, &registry, &cache, &bodies, &policies, &overrides);
    std::vector<ProductRecord> records;
    const std::string path = std::string(ORVANE_SHARED_DATA) + "/spk/de430-2015-03-02.bsp";
    if (discover_spk_products(path, nullptr, &records) != kProbeAppended) return;
    for (const ProductRecord& r : records) {
      if (!registry.add_product(r)) return;
    }
    loaded = true;
  }

  RuntimeRegistry registry;
  RuntimeCache cache;
  RoutePolicyMap policies;
  PriorityOverrides overrides;
  BodyHandlerRegistry bodies;
  RouteEvaluator evaluator;
  bool loaded = false;
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

void request_loop(benchmark::State& state, int32_t target, int32_t center, uint64_t policy_id) {
  Runtime& r = runtime();
  if (!r.loaded) return state.SkipWithError("shared DE430 excerpt absent");
  StateRequest request;
  request.target_id = target;
  request.center_id = center;
  request.frame_id = 1;
  split_jd_from_double(2457084.25, &request.jd_tdb);
  request.derivative_mask = 3;
  request.policy = &r.policies.at(policy_id);
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;
  if (evaluate_route_candidates(&r.evaluator, request, &result, &diagnostic) != 0) {
    return state.SkipWithError("request not resolved");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(evaluate_route_candidates(&r.evaluator, request, &result, &diagnostic));
    benchmark::DoNotOptimize(result.state.position.x);
  }
}

// The Moon relative to the Earth: one covering record, one cached block.
void BM_RouteDirect(benchmark::State& state) { request_loop(state, 301, 399, 2); }
BENCHMARK(BM_RouteDirect);

// The Earth relative to the Sun: no direct record, so (3, 10) and (301, 399)
// split by the mass shares.
void BM_RouteEarthChain(benchmark::State& state) { request_loop(state, 399, 10, 2); }
BENCHMARK(BM_RouteEarthChain);

// The same request under policy 0: the candidates ranked above the kernel's
// own are tried (and composed) first.
void BM_RouteEarthChainDefaultPolicy(benchmark::State& state) {
  request_loop(state, 399, 10, 0);
}
BENCHMARK(BM_RouteEarthChainDefaultPolicy);

// The Sun relative to the Earth under policy 0, as the solar-term search asks.
void BM_RouteSunFromEarthDefaultPolicy(benchmark::State& state) {
  request_loop(state, 10, 399, 0);
}
BENCHMARK(BM_RouteSunFromEarthDefaultPolicy);

}  // namespace
