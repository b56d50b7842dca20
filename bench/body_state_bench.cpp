// One query of the Sun's apparent longitude in the true ecliptic of date, as
// the solar-term search makes it: the calendar's context (geocentric states,
// light time, aberration, deflection by the Sun), the built-in routes, a
// block cache already warm, radians. Each iteration moves the instant by a
// few minutes inside one cached block, so the records and the light-time
// iteration do their full work every time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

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

// The same query served by the DE430 excerpt alone (Chebyshev segments in
// cached windows), where the pipeline and the runtime's own work show.
void BM_SunApparentLongitudeDe430(benchmark::State& state) {
  const std::string kernel = std::string(ORVANE_SHARED_DATA) + "/spk/de430-2015-03-02.bsp";
  if (::access(kernel.c_str(), R_OK) != 0) {
    state.SkipWithError("the DE430 excerpt is absent");
    return;
  }
  RuntimeConfig config;
  const char* paths[] = {kernel.c_str()};
  config.source_paths = paths;
  config.source_path_count = 1;
  config.load_packaged_data = false;
  if (!runtime_initialize(config)) {
    state.SkipWithError("the DE430 excerpt does not load");
    return;
  }
  const QueryContext ctx = calendar_context();
  SplitJulianDate tdb{2457084, 0.5};
  double out[6];
  long step = 0;
  for (auto _ : state) {
    tdb.fraction = 0.25 + 0.002 * static_cast<double>(step++ % 200);
    const Status status = body_state(&ctx, 10, tdb, tdb, kBodyRadians, out, nullptr);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(out[0]);
  }
}
BENCHMARK(BM_SunApparentLongitudeDe430);

}  // namespace
