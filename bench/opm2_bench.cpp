// OPM2 decoding and evaluation: whole-file and one-block loads of a long file,
// and the per-call cost of the provider callbacks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "../tests/ephemeris/formats/opm2_fixture.h"
#include "ephemeris/formats/opm2_provider.h"

namespace {

using namespace orvane;

// 4096 blocks of 8 days, 14 coefficients per component, widths of 20 to 48
// bits: about the shape of an inner-planet ephemeris over ninety years.
opm2_fixture::Product long_product(int32_t kind) {
  // The block count, the 14 scales and the number of values pushed into q have to agree: 4096 * 3
  // * 14 = 172032 integers.
  opm2_fixture::Product p;
  p.kind = kind;
  p.first = 0;
  p.blocks = 4096;
  p.epoch = 2440000.5;
  p.step = 8.0;
  p.domain_a = 0.01;
  p.domain_b = 0.01;
  p.scales.assign(14, 1e-6);
  // A fixed seed gives the same file on every run, so timings can be compared between runs.
  std::mt19937_64 rng(1);
  for (uint64_t i = 0; i < p.blocks * 3 * 14; ++i) {
    const int k = static_cast<int>(i % 14);
    // The range shrinks fourfold with each coefficient, as in a converging series: values lie in
    // [-2^47, 2^47) for k = 0 and in [-2^21, 2^21) for k = 13.
    const int64_t range = int64_t{1} << (47 - 2 * k);
    p.q.push_back(static_cast<int64_t>(rng() % (2 * range)) - range);
  }
  // Kind 4 gets a model chunk on top of the same coefficients, so the two kinds differ in the work
  // done per evaluation and not in their series.
  if (kind == 4) {
    p.modl = opm2_fixture::doubles_chunk(
        {1e3, 2e2, -3e2, 1e1, 0.1, 0.01, -0.2, 0.02, 0.97, 0.0, 0.3, 0.001});
  }
  return p;
}

// Both images are built on the first call and live until exit, so the returned reference stays
// valid. Callers fetch it before timing starts.
const opm2_fixture::Bytes& image(int32_t kind) {
  static const opm2_fixture::Bytes kind1 = long_product(1).bytes();
  static const opm2_fixture::Bytes kind4 = long_product(4).bytes();
  return kind == 1 ? kind1 : kind4;
}

void BM_Opm2LoadWholeFile(benchmark::State& state) {
  const opm2_fixture::Bytes& b = image(1);
  for (auto _ : state) {
    Opm2Model* m = nullptr;
    benchmark::DoNotOptimize(load_opm2_model_full(b.data(), b.size(), &m));
    // Each pass frees its model, so the figure includes the release and memory does not grow.
    free_opm2_model(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Opm2LoadWholeFile);

void BM_Opm2LoadOneBlockWindow(benchmark::State& state) {
  const opm2_fixture::Bytes& b = image(1);
  // Block 2000 covers 2456000.5 to 2456008.5. The window 2456001.5 to 2456005.5 lies inside it and
  // touches no neighbour.
  const double from = 2440000.5 + 8.0 * 2000 + 1.0;
  for (auto _ : state) {
    Opm2Model* m = nullptr;
    benchmark::DoNotOptimize(load_opm2_model(b.data(), b.size(), &m, from, from + 4.0));
    free_opm2_model(m);
  }
}
BENCHMARK(BM_Opm2LoadOneBlockWindow);

// Kind picks the image and Parts the callback: 1 position, 2 position and velocity, 3 the full
// state. Both are compile-time constants, so the tests on Parts cost nothing in the loop.
template <int Kind, int Parts>
void BM_Opm2Evaluate(benchmark::State& state) {
  const opm2_fixture::Bytes& b = image(Kind);
  EphemerisProvider provider;
  if (!make_opm2_provider(b.data(), b.size(), nullptr, &provider)) {
    state.SkipWithError("load failed");
    return;
  }
  // The callbacks are called directly, without a BodyStateSource, so they need the provider's own
  // handle as their user pointer.
  void* user = provider.handles[0];
  SplitJulianDate t{2450000, 0.1234};
  StateVector s;
  for (auto _ : state) {
    // The fraction stays between 0 and 0.94. A block boundary falls at 2450000.5, so the calls
    // move between blocks 1249 and 1250.
    t.fraction = t.fraction > 0.9 ? 0.0123 : t.fraction + 0.0371;
    bool ok = false;
    if (Parts == 1) ok = provider.position(t, user, &s.position);
    if (Parts == 2) ok = provider.position_velocity(t, user, &s.position, &s.velocity);
    if (Parts == 3) ok = provider.state(t, user, &s);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Opm2Evaluate<1, 1>)->Name("BM_Opm2Kind1Position");
BENCHMARK(BM_Opm2Evaluate<1, 2>)->Name("BM_Opm2Kind1PositionVelocity");
BENCHMARK(BM_Opm2Evaluate<1, 3>)->Name("BM_Opm2Kind1FullState");
BENCHMARK(BM_Opm2Evaluate<4, 1>)->Name("BM_Opm2Kind4Position");
BENCHMARK(BM_Opm2Evaluate<4, 3>)->Name("BM_Opm2Kind4FullState");

}  // namespace
