// SPK window provider: one state evaluation from a loaded window (a type 2
// pair, a two-link chain, a type 3 satellite chain, a type 21 small body) and
// the cost of loading a window from a kernel file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ephemeris/formats/spk_kernel.h"
#include "ephemeris/formats/spk_window.h"

namespace {

using namespace orvane;

std::string shared_spk(const char* name) { return std::string(ORVANE_SHARED_DATA) + "/spk/" + name; }

struct Subject {
  const char* file;
  int32_t target;
  int32_t center;
  double jd0;
  double jd1;
};

// 64 instants spread over the block, so successive calls fall in different
// records.
std::vector<SplitJulianDate> instants(double jd0, double jd1) {
  std::vector<SplitJulianDate> out;
  for (int i = 0; i < 64; ++i) {
    SplitJulianDate t;
    split_jd_from_double(jd0 + (jd1 - jd0) * ((i * 37) % 64 + 0.5) / 64.0, &t);
    out.push_back(t);
  }
  return out;
}

void state_benchmark(benchmark::State& state, const Subject& s, bool full_state) {
  internal::SpkKernel* kernel = nullptr;
  if (!internal::spk_kernel_open(shared_spk(s.file), &kernel)) {
    state.SkipWithError("shared data absent");
    return;
  }
  EphemerisProvider provider;
  const bool loaded = make_spk_provider_from_kernel(kernel, s.target, s.center, &provider, s.jd0, s.jd1);
  internal::spk_kernel_destroy(kernel);
  if (!loaded) {
    state.SkipWithError("window did not load");
    return;
  }
  const std::vector<SplitJulianDate> times = instants(s.jd0, s.jd1);
  size_t i = 0;
  for (auto _ : state) {
    if (full_state) {
      StateVector out;
      benchmark::DoNotOptimize(provider.state(times[i & 63], provider.handles[0], &out));
      benchmark::DoNotOptimize(out);
    } else {
      Vector3 out;
      benchmark::DoNotOptimize(provider.position(times[i & 63], provider.handles[0], &out));
      benchmark::DoNotOptimize(out);
    }
    ++i;
  }
}

const Subject kEmbAboutBarycentre{"de430-2015-03-02.bsp", 3, 0, 2457080.5, 2457088.5};
const Subject kEarthAboutBarycentre{"de430-2015-03-02.bsp", 399, 0, 2457080.5, 2457088.5};
const Subject kMoonAboutSun{"de430-2015-03-02.bsp", 301, 10, 2457080.5, 2457088.5};
const Subject kIoAboutSun{"jup310-2015-03-02.bsp", 501, 10, 2457084.0, 2457085.25};
const Subject kRyugu{"Ryugu-21.bsp", 2162173, 0, 2459008.0, 2459040.0};

void BM_Type2PairState(benchmark::State& state) { state_benchmark(state, kEmbAboutBarycentre, true); }
void BM_Type2PairPosition(benchmark::State& state) { state_benchmark(state, kEmbAboutBarycentre, false); }
void BM_TwoLinkChainState(benchmark::State& state) { state_benchmark(state, kEarthAboutBarycentre, true); }
void BM_TwoLinkChainPosition(benchmark::State& state) { state_benchmark(state, kEarthAboutBarycentre, false); }
void BM_ThreeLinkChainState(benchmark::State& state) { state_benchmark(state, kMoonAboutSun, true); }
void BM_Type3SatelliteChainState(benchmark::State& state) { state_benchmark(state, kIoAboutSun, true); }
// The state of a type 21 body includes the acceleration by differences of
// velocities: three chain evaluations.
void BM_Type21State(benchmark::State& state) { state_benchmark(state, kRyugu, true); }
void BM_Type21Position(benchmark::State& state) { state_benchmark(state, kRyugu, false); }

// Opening the kernel file and loading a 32-day-style window for the Moon
// about the Sun (four segments through the path source).
void BM_LoadWindowFromPath(benchmark::State& state) {
  EphemerisProvider probe;
  if (!make_spk_provider_from_path(shared_spk(kMoonAboutSun.file), 301, 10, &probe, kMoonAboutSun.jd0,
                                   kMoonAboutSun.jd1)) {
    state.SkipWithError("shared data absent");
    return;
  }
  for (auto _ : state) {
    EphemerisProvider provider;
    benchmark::DoNotOptimize(make_spk_provider_from_path(shared_spk(kMoonAboutSun.file), 301, 10,
                                                         &provider, kMoonAboutSun.jd0,
                                                         kMoonAboutSun.jd1));
  }
}

BENCHMARK(BM_Type2PairState);
BENCHMARK(BM_Type2PairPosition);
BENCHMARK(BM_TwoLinkChainState);
BENCHMARK(BM_TwoLinkChainPosition);
BENCHMARK(BM_ThreeLinkChainState);
BENCHMARK(BM_Type3SatelliteChainState);
BENCHMARK(BM_Type21State);
BENCHMARK(BM_Type21Position);
BENCHMARK(BM_LoadWindowFromPath);

}  // namespace
