// Time-scale helpers on the paths of the iterative solvers: date arithmetic,
// civil conversions, Delta T and the TDB-TT models.
#include <benchmark/benchmark.h>

#include "time/delta_t.h"
#include "time/split_julian_date.h"
#include "time/tdb_tt.h"

namespace {

using orvane::SplitJulianDate;

// Times one helper per iteration, or a pair of inverse conversions, on dates near 2460000. Some
// benchmarks repeat a fixed input, while the date addition and the civil round trip feed their
// result back as the next input, which makes each iteration wait for the one before. Results go
// through DoNotOptimize so that the compiler cannot drop the call being measured.
void BM_AddDays(benchmark::State& state) {
  SplitJulianDate t{2460000, 0.25};
  double step = 1e-3;
  for (auto _ : state) {
    orvane::split_jd_add_days(t, &t, step);
    // Flipping the sign makes the date swing between 0.25 and 0.251 of the same day; a constant
    // step would drift away over millions of iterations.
    step = -step;
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_AddDays);

void BM_DaysBetween(benchmark::State& state) {
  const SplitJulianDate a{2460000, 0.25};
  SplitJulianDate b{2460123, 0.75};
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::split_jd_days_between(a, b));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DaysBetween);

void BM_CivilRoundTrip(benchmark::State& state) {
  SplitJulianDate t{2460000, 0.3};
  // The date is rebuilt from its civil form on every pass, so any rounding in the two conversions
  // carries into the next pass.
  for (auto _ : state) {
    orvane::CalendarDateTime c;
    orvane::split_jd_to_civil(t, &c);
    orvane::civil_to_split_jd(c, &t);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_CivilRoundTrip);

void BM_DeltaTForDate(benchmark::State& state) {
  const SplitJulianDate t{2460000, 0.3};
  for (auto _ : state) benchmark::DoNotOptimize(orvane::delta_t_for_split_jd(t));
}
BENCHMARK(BM_DeltaTForDate);

void BM_TdbMinusTtFull(benchmark::State& state) {
  const SplitJulianDate t{2460000, 0.3};
  for (auto _ : state) benchmark::DoNotOptimize(orvane::tdb_minus_tt_full(t));
}
BENCHMARK(BM_TdbMinusTtFull);

void BM_TdbMinusTtShort(benchmark::State& state) {
  const SplitJulianDate t{2460000, 0.3};
  for (auto _ : state) benchmark::DoNotOptimize(orvane::tdb_minus_tt_short(t));
}
BENCHMARK(BM_TdbMinusTtShort);

void BM_TdbToTt(benchmark::State& state) {
  const SplitJulianDate t{2460000, 0.3};
  const auto model = static_cast<int32_t>(state.range(0));
  SplitJulianDate out;
  for (auto _ : state) {
    orvane::tdb_to_tt_iterate(t, model, 4, &out, 0.0);
    benchmark::DoNotOptimize(out);
  }
}
// Runs once per model number, 0 and 1, with the other arguments equal, so the two times compare
// directly.
BENCHMARK(BM_TdbToTt)->Arg(0)->Arg(1);

}  // namespace
