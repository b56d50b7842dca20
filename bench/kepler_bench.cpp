// Kepler element providers: one state evaluation (solver included) for a set
// of one element and for a long run of consecutive elements, where finding
// the element in force dominates.
#include <benchmark/benchmark.h>

#include <vector>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/kepler_elements.h"

namespace {

using orvane::internal::KeplerElements;

// Builds elements that follow each other without gap or overlap: each covers 30 days and ends on
// the date where the next starts. Element 2 runs from 2451605.0 to 2451635.0.
std::vector<KeplerElements> consecutive_elements(int count, double eccentricity) {
  std::vector<KeplerElements> list;
  const double start = 2451545.0;
  for (int i = 0; i < count; ++i) {
    KeplerElements e;
    e.target_id = 2000001;
    e.center_id = 10;
    e.jd_tdb_start = start + 30.0 * i;
    e.jd_tdb_end = start + 30.0 * (i + 1);
    // The epoch is the start of the element's own interval, so the solver propagates over at most
    // 30 days.
    e.epoch_jd_tdb = e.jd_tdb_start;
    e.mu_au3_day2 = 0.01720209895 * 0.01720209895;
    e.semi_major_axis_au = 2.7;
    e.eccentricity = eccentricity;
    e.inclination_rad = 0.18;
    e.longitude_ascending_node_rad = 1.4;
    e.argument_periapsis_rad = 1.28;
    // Varies the starting anomaly from element to element; it is not reduced to one turn, and
    // element 399 has 39.9 rad.
    e.mean_anomaly_at_epoch_rad = 0.1 * i;
    list.push_back(e);
  }
  return list;
}

// Count sets the length of the element search, eccentricity the work of the solver, and mask the
// parts of the state requested. Count must be at least 1, since front() and back() are read.
void evaluate(benchmark::State& state, int count, double eccentricity, uint32_t mask) {
  const std::vector<KeplerElements> list = consecutive_elements(count, eccentricity);
  orvane::EphemerisProvider provider;
  const double t0 = list.front().jd_tdb_start;
  const double t1 = list.back().jd_tdb_end;
  if (!orvane::internal::make_kepler_provider(list.data(), list.size(), &provider, t0, t1)) {
    state.SkipWithError("provider build failed");
    return;
  }
  orvane::BodyStateSource source;
  provider.body_state_source(2000001, &source);
  orvane::SplitJulianDate t{static_cast<int64_t>(t0), 0.0};
  const double span = t1 - t0;
  double offset = 0.0;
  orvane::StateVector out;
  for (auto _ : state) {
    // A step of about 17.92 days is shorter than an element, so a long list is walked in order,
    // moving on by one element at most, except at the wrap.
    offset += 0.61803398875 * 29.0;
    // One subtraction is enough because the step is below the smallest span, 30 days. With one
    // element the offsets run 17.92, 5.85, 23.77.
    if (offset >= span) offset -= span;
    orvane::SplitJulianDate at;
    orvane::split_jd_add_days(t, &at, offset);
    benchmark::DoNotOptimize(orvane::evaluate_body_state(at, &source, mask, &out));
    benchmark::DoNotOptimize(out);
  }
}

void BM_KeplerPosition_OneElement(benchmark::State& s) { evaluate(s, 1, 0.1, 1); }
void BM_KeplerPosition_HighEccentricity(benchmark::State& s) { evaluate(s, 1, 0.97, 1); }
void BM_KeplerFullState_OneElement(benchmark::State& s) { evaluate(s, 1, 0.1, 7); }
void BM_KeplerPosition_400Elements(benchmark::State& s) { evaluate(s, 400, 0.1, 1); }

BENCHMARK(BM_KeplerPosition_OneElement);
BENCHMARK(BM_KeplerPosition_HighEccentricity);
BENCHMARK(BM_KeplerFullState_OneElement);
BENCHMARK(BM_KeplerPosition_400Elements);

}  // namespace
