// One state (position, velocity, acceleration) of each kind of satellite
// model, at instants that walk through the span.
#include <benchmark/benchmark.h>

#include "ephemeris/builtin/satellite_theories.h"

namespace {

using namespace orvane;

// Times one model evaluation per iteration, with a counter that picks the instant and, where
// several bodies are measured, the body too. The day moves by 3677 modulo 40000, which share no
// factor, so 40000 iterations visit each day once; i = 11 gives 40447, so day 447 past 2451545.
// The fraction cycles from 0.25 to 0.749 and never crosses into the next day.
SplitJulianDate instant(int64_t i) {
  return SplitJulianDate{2451545 + (i * 3677) % 40000, 0.25 + 0.001 * static_cast<double>(i % 500)};
}

void BM_galilean_satellite_state(benchmark::State& state) {
  int64_t i = 0;
  StateVector out;
  for (auto _ : state) {
    // Targets 501 to 504 take turns, so the reported time is a mean over the four.
    benchmark::DoNotOptimize(
        galilean_satellite_state(501 + static_cast<int32_t>(i % 4), instant(i), &out));
    ++i;
  }
}
BENCHMARK(BM_galilean_satellite_state);

void BM_fitted_satellite_state(benchmark::State& state) {
  const SatelliteModelDescriptor* models[] = {&kPhobosModel, &kDeimosModel, &kCharonModel,
                                              &kTritonModel};
  int64_t i = 0;
  StateVector out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fitted_satellite_state(*models[i % 4], instant(i), &out));
    ++i;
  }
}
BENCHMARK(BM_fitted_satellite_state);

void BM_small_moon_state(benchmark::State& state) {
  int64_t i = 0;
  StateVector out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(small_moon_state(kNixModel, instant(i), &out));
    ++i;
  }
}
BENCHMARK(BM_small_moon_state);

}  // namespace
