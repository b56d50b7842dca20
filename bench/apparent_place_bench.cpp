// The apparent place of the geocentric Sun in the true ecliptic of date,
// with a cheap analytic source (a circular orbit), so that the cost of the
// pipeline itself shows: light time, deflection and aberration steps
// (the Sun skipped as its own deflector, zero observer velocity), the frame
// with its models, spherical output.
#include <benchmark/benchmark.h>

#include <cmath>

#include "astrometry/apparent_place.h"
#include "astrometry/deflection_aberration.h"

namespace {

using namespace orvane;

bool sun_position(SplitJulianDate t, void*, Vector3* out) {
  const double a = 1.75 + 0.0172021 * split_jd_days_between(kJ2000, t);
  *out = {std::cos(a), 0.9175 * std::sin(a), 0.3978 * std::sin(a)};
  return true;
}
bool sun_velocity(SplitJulianDate t, void*, Vector3* out) {
  const double a = 1.75 + 0.0172021 * split_jd_days_between(kJ2000, t);
  *out = {-0.0172021 * std::sin(a), 0.0172021 * 0.9175 * std::cos(a), 0.0172021 * 0.3978 * std::cos(a)};
  return true;
}
bool zero(SplitJulianDate, void*, Vector3* out) {
  *out = Vector3{};
  return true;
}

void run(benchmark::State& state, uint32_t flags, int32_t nutation) {
  int user = 0;
  const BodyStateSource sun{&user, 0, sun_position, sun_velocity, nullptr, nullptr, nullptr, 0};
  const BodyStateSource geocentre{&user, 0, zero, zero, nullptr, zero, nullptr, 0};
  const int32_t ids[] = {10};
  const BodyStateSource* sources[] = {&sun};
  const double terms[] = {kSunSchwarzschildTerm};
  const double limiters[] = {0.0};
  double longitude = 0.0;
  ApparentPlaceRequest q;
  q.target_id = 10;
  q.target = &sun;
  q.observer = &geocentre;
  q.frame_step = 0.01;
  q.deflector_count = 1;
  q.primary_index = 0;
  q.deflector_ids = ids;
  q.deflector_sources = sources;
  q.deflector_terms = terms;
  q.deflector_limiters = limiters;
  q.flags = flags;
  q.frame_kind = kFrameTrueEclipticOfDate;
  q.precession_model = 1;
  q.nutation_model = nutation;
  q.outputs.longitude = &longitude;
  double day = 0.0;
  for (auto _ : state) {
    split_jd_add_days(SplitJulianDate{2460000, 0.0}, &q.observation_tdb, day);
    q.frame_tt = q.observation_tdb;
    if (!compute_apparent_place(q)) state.SkipWithError("apparent place failed");
    benchmark::DoNotOptimize(longitude);
    day += 0.37;
  }
}

// IAU 2000B nutation, position only: what the solar-term search pays per
// longitude.
void BM_GeocentricSun_2000B(benchmark::State& state) { run(state, 0x1d, 0); }
// The same with first rates (three frame evaluations).
void BM_GeocentricSun_2000B_Rates(benchmark::State& state) { run(state, 0x3d, 0); }
// IAU 2000A nutation (1365 series terms).
void BM_GeocentricSun_2000A(benchmark::State& state) { run(state, 0x1d, 1); }

BENCHMARK(BM_GeocentricSun_2000B);
BENCHMARK(BM_GeocentricSun_2000B_Rates);
BENCHMARK(BM_GeocentricSun_2000A);

}  // namespace
