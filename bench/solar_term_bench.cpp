// The jie search and the start of luck through the runtime and the built-in
// ephemeris, against one Sun longitude query.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bazi/calendar_context.h"
#include "bazi/chart.h"
#include "bazi/luck_cycles.h"
#include "bazi/solar_term_search.h"
#include "ephemeris/runtime/body_state.h"
#include "ephemeris/runtime/query_context.h"
#include "ephemeris/runtime/runtime_service.h"

namespace {

using namespace orvane;

ChineseCalendarContext calendar() {
  static const bool initialised = [] {
    RuntimeConfig config;
    runtime_config_defaults(&config);
    return runtime_initialize(config);
  }();
  static_cast<void>(initialised);
  QueryContext source;
  query_context_copy_default(&source);
  ChineseCalendarConfig config;
  chinese_calendar_config_from_offset(&config, 480);
  ChineseCalendarContext ctx;
  chinese_calendar_context_init(&ctx, &source, &config);
  return ctx;
}

// Instants a prime number of days apart, so that each lands elsewhere in its
// solar month.
SplitJulianDate instant(uint32_t i) {
  return SplitJulianDate{2451545 + static_cast<int64_t>((i * 37) % 9000), 0.3};
}

void BM_sun_longitude(benchmark::State& state) {
  const ChineseCalendarContext ctx = calendar();
  uint32_t i = 0;
  for (auto _ : state) {
    double out[kBodyStateOutputs];
    benchmark::DoNotOptimize(
        body_state_in_time_scale(&ctx.query, 10, instant(i++), kBodyRates | kBodyRadians, out,
                                 nullptr));
  }
}

void BM_find_previous_jie(benchmark::State& state) {
  const ChineseCalendarContext ctx = calendar();
  uint32_t i = 0;
  for (auto _ : state) {
    JieSearchResult jie;
    benchmark::DoNotOptimize(find_previous_jie(&ctx, instant(i++), &jie, nullptr));
  }
}

void BM_find_sun_longitude_time(benchmark::State& state) {
  const ChineseCalendarContext ctx = calendar();
  uint32_t i = 0;
  for (auto _ : state) {
    // A term longitude (a multiple of 15 degrees) anywhere up to a year ahead.
    const double target = 0.2617993877991494 * (i % 24);
    SplitJulianDate when;
    benchmark::DoNotOptimize(find_sun_longitude_time(&ctx, instant(i), 0, &when, nullptr, target));
    ++i;
  }
}

// The start of luck counted forward (both jie), with the found terms kept
// (warm: the instants repeat every 9000 days) or dropped before each birth
// (cold: every term searched).
void calc_qiyun_forward(benchmark::State& state, bool cold) {
  const ChineseCalendarContext ctx = calendar();
  const BaziContext options{};
  BaziChart chart;
  bazi_chart_init(&chart);
  chart.pillars[0] = 0x04;
  uint32_t i = 0;
  for (auto _ : state) {
    if (cold) solar_term_memo_clear();
    const SplitJulianDate birth = instant(i++);
    CalendarDateTime civil;
    split_jd_to_civil(birth, &civil);
    QiyunResult q;
    benchmark::DoNotOptimize(
        bazi_calc_qiyun(&options, &ctx, birth, civil, &chart, 1, &q, nullptr));
  }
}

void BM_calc_qiyun_forward(benchmark::State& state) { calc_qiyun_forward(state, false); }
void BM_calc_qiyun_forward_cold(benchmark::State& state) { calc_qiyun_forward(state, true); }

BENCHMARK(BM_sun_longitude);
BENCHMARK(BM_find_previous_jie)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_sun_longitude_time)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_calc_qiyun_forward)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_calc_qiyun_forward_cold)->Unit(benchmark::kMillisecond);

}  // namespace
