// Built-in provider: the states the apparent Sun needs (the Earth about the
// Sun, whose negation is the geocentric geometric Sun, and the Sun about the
// solar-system barycentre), one full state per call through the provider's
// callbacks, and the Moon for comparison.
#include <benchmark/benchmark.h>

#include "astrometry/body_state_source.h"
#include "ephemeris/builtin/builtin_provider.h"

namespace {

// Blocks over 1900-2100.
constexpr double kBlockStart = 2415020.5;
constexpr double kBlockEnd = 2488069.5;

// A fresh instant each call, stepping through a century from J2000.
orvane::SplitJulianDate next_instant(double* day) {
  *day += 0.37;
  if (*day > 36525.0) *day = 0.0;
  const auto whole = static_cast<int64_t>(*day);
  return orvane::SplitJulianDate{2451545 + whole, *day - static_cast<double>(whole)};
}

bool source_for(int32_t target, int32_t center, orvane::EphemerisProvider* provider,
                orvane::BodyStateSource* source) {
  return orvane::make_builtin_provider(target, center, provider, kBlockStart, kBlockEnd) &&
         provider->body_state_source(target, source);
}

void evaluate(benchmark::State& state, int32_t target, int32_t center) {
  orvane::EphemerisProvider provider;
  orvane::BodyStateSource source;
  if (!source_for(target, center, &provider, &source)) {
    state.SkipWithError("provider fill failed");
    return;
  }
  double day = 0.0;
  for (auto _ : state) {
    orvane::StateVector s;
    if (!orvane::evaluate_body_state(next_instant(&day), &source, 7, &s)) {
      state.SkipWithError("state failed");
      return;
    }
    benchmark::DoNotOptimize(s);
  }
}

void BM_EarthAboutSun(benchmark::State& state) { evaluate(state, 399, 10); }
void BM_SunAboutBarycentre(benchmark::State& state) { evaluate(state, 10, 0); }
void BM_MoonAboutEarth(benchmark::State& state) { evaluate(state, 301, 399); }

// Both pairs of one geocentric Sun state with the barycentric offsets, as the
// runtime chains them for the apparent Sun.
void BM_GeocentricSunChain(benchmark::State& state) {
  orvane::EphemerisProvider earth_provider;
  orvane::EphemerisProvider sun_provider;
  orvane::BodyStateSource earth;
  orvane::BodyStateSource sun;
  if (!source_for(399, 10, &earth_provider, &earth) || !source_for(10, 0, &sun_provider, &sun)) {
    state.SkipWithError("provider fill failed");
    return;
  }
  double day = 0.0;
  for (auto _ : state) {
    const orvane::SplitJulianDate t = next_instant(&day);
    orvane::StateVector a;
    orvane::StateVector b;
    if (!orvane::evaluate_body_state(t, &earth, 7, &a) ||
        !orvane::evaluate_body_state(t, &sun, 7, &b)) {
      state.SkipWithError("state failed");
      return;
    }
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

}  // namespace

BENCHMARK(BM_EarthAboutSun);
BENCHMARK(BM_SunAboutBarycentre);
BENCHMARK(BM_MoonAboutEarth);
BENCHMARK(BM_GeocentricSunChain);
