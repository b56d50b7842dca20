// One query of the Sun's apparent longitude in the true ecliptic of date, as
// the solar-term search makes it: the calendar's context (geocentric states,
// light time, aberration, deflection by the Sun), the built-in routes, a
// block cache already warm, radians. Each iteration moves the instant by a
// few minutes inside one cached block, so the records and the light-time
// iteration do their full work every time.
#include <benchmark/benchmark.h>

#include "ephemeris/runtime/body_state.h"
#include "ephemeris/runtime/query_context.h"
#include "ephemeris/runtime/runtime_service.h"

namespace {

using namespace orvane;

QueryContext calendar_context() {
  QueryContext ctx;
  query_context_copy_default(&ctx);
  query_context_set_bodies(&ctx, 399, 399);
  ctx.settings.flags = 29;
  ctx.settings.frame_kind = 2;
  query_context_use_default_deflectors(&ctx);
  return ctx;
}

void BM_SunApparentLongitude(benchmark::State& state) {
  RuntimeConfig config;
  config.load_packaged_data = true;
  runtime_initialize(config);
  const QueryContext ctx = calendar_context();
  const uint32_t flags = static_cast<uint32_t>(state.range(0));
  SplitJulianDate tdb{2460389, 0.5};
  double out[6];
  long step = 0;
  for (auto _ : state) {
    tdb.fraction = 0.25 + 0.002 * static_cast<double>(step++ % 200);
    const Status status = body_state(&ctx, 10, tdb, tdb, flags, out, nullptr);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_SunApparentLongitude)->Arg(kBodyRadians)->Arg(kBodyRadians | kBodyRates);

// The same query from a UT instant: Delta T and TDB-TT on top.
void BM_SunApparentLongitudeFromUt(benchmark::State& state) {
  runtime_initialize(RuntimeConfig{});
  const QueryContext ctx = calendar_context();
  SplitJulianDate ut{2460389, 0.5};
  double out[6];
  long step = 0;
  for (auto _ : state) {
    ut.fraction = 0.25 + 0.002 * static_cast<double>(step++ % 200);
    const Status status = body_state_in_time_scale(&ctx, 10, ut, kBodyRadians, out, nullptr);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_SunApparentLongitudeFromUt);

}  // namespace
