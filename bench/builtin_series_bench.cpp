// Evaluation cost of the built-in planetary and lunar series.
#include <benchmark/benchmark.h>

#include "ephemeris/builtin/lunar_series.h"
#include "ephemeris/builtin/planet_series.h"

namespace {

// The descriptor is looked up once, before the loop, and dereferenced unchecked, so body must be a
// number that has a series.
void planet(benchmark::State& st, int body) {
  const orvane::PlanetSeriesDescriptor& d = *orvane::planet_series_descriptor(body);
  orvane::StateVector out;
  orvane::SplitJulianDate t{2451545, 0.25};
  for (auto _ : st) {
    benchmark::DoNotOptimize(orvane::planet_series_state(d, t, &out));
    benchmark::DoNotOptimize(out);
    // Steps through one day by 0.01 and returns to 0.0 once 0.9 is reached, so successive calls
    // get different instants and the fraction stays below 1.
    t.fraction = t.fraction < 0.9 ? t.fraction + 0.01 : 0.0;
  }
}

void BM_PlanetSeriesEarthMoonBarycentre(benchmark::State& st) { planet(st, 3); }
void BM_PlanetSeriesSaturn(benchmark::State& st) { planet(st, 6); }
void BM_PlanetSeriesPluto(benchmark::State& st) { planet(st, 9); }

void BM_MoonGeocentricState(benchmark::State& st) {
  orvane::StateVector out;
  orvane::SplitJulianDate t{2451545, 0.25};
  for (auto _ : st) {
    benchmark::DoNotOptimize(orvane::moon_geocentric_state(t, &out));
    benchmark::DoNotOptimize(out);
    // The same walk through the day as in planet(), which keeps the lunar figure comparable with
    // the planetary ones.
    t.fraction = t.fraction < 0.9 ? t.fraction + 0.01 : 0.0;
  }
}

BENCHMARK(BM_PlanetSeriesEarthMoonBarycentre);
BENCHMARK(BM_PlanetSeriesSaturn);
BENCHMARK(BM_PlanetSeriesPluto);
BENCHMARK(BM_MoonGeocentricState);

}  // namespace
