// Chart, chart-wide relations and shen sha over a rotating set of charts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bazi/chart.h"
#include "bazi/pillar.h"
#include "bazi/relations.h"
#include "bazi/shen_sha.h"

namespace {

using namespace orvane;

// Gives the chart benchmarks their input, built outside the timed loops. A chart that
// bazi_calc_chart refuses is left out, so callers index modulo size() instead of assuming 60.
std::vector<BaziChart> sample_charts() {
  std::vector<BaziChart> charts;
  BaziContext context{};
  for (int32_t i = 0; i < 60; ++i) {
    // One pillar code per byte. The shifts bind tighter than |, so each code is moved into its
    // byte before the merge. For i = 1 the indexes are 1, 9, 18 and 40.
    const uint32_t packed = ganzhi_from_index(i) | ganzhi_from_index(i * 7 + 2) << 8 |
                            ganzhi_from_index(i * 13 + 5) << 16 |
                            ganzhi_from_index(i * 29 + 11) << 24;
    BaziChart chart;
    if (bazi_calc_chart(&context, &packed, &chart) == ok) charts.push_back(chart);
  }
  return charts;
}

void BM_calc_chart(benchmark::State& state) {
  const BaziContext context{};
  uint32_t i = 0;
  for (auto _ : state) {
    // Two bytes stay fixed while the other two follow i, so the input changes on each pass; i = 9
    // gives indexes 9 and 3.
    const uint32_t packed = ganzhi_from_index(i % 60) | 0x22u << 8 |
                            ganzhi_from_index((i * 7) % 60) << 16 | 0x9bu << 24;
    BaziChart chart;
    benchmark::DoNotOptimize(bazi_calc_chart(&context, &packed, &chart));
    benchmark::DoNotOptimize(chart);
    ++i;
  }
}
BENCHMARK(BM_calc_chart);

void BM_collect_chart_relations(benchmark::State& state) {
  const std::vector<BaziChart> charts = sample_charts();
  ChartRelation records[512];
  std::size_t i = 0;
  for (auto _ : state) {
    uint64_t count = 0;
    // The relation call takes raw pillar bytes, so the chart is read from its first byte; this
    // relies on the pillars standing at the front of BaziChart.
    const auto* pillars = reinterpret_cast<const uint8_t*>(&charts[i++ % charts.size()]);
    benchmark::DoNotOptimize(
        bazi_collect_chart_relations(pillars, 0xff, 0xffff, records, 512, &count));
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_collect_chart_relations);

void BM_collect_target_shen_sha(benchmark::State& state) {
  const std::vector<BaziChart> charts = sample_charts();
  uint64_t words[2];
  std::size_t i = 0;
  for (auto _ : state) {
    uint64_t count = 0;
    const BaziChart& chart = charts[i % charts.size()];
    // Chart, target and the i % 4 argument all advance with i, so with 60 charts the same
    // combinations return every 60 passes.
    const auto target = ganzhi_from_index(static_cast<int32_t>(i % 60));
    benchmark::DoNotOptimize(
        bazi_collect_target_shen_sha_with_gender(reinterpret_cast<const uint8_t*>(&chart), target,
                                                 static_cast<int32_t>(i % 4), 1, words, 2, &count));
    benchmark::DoNotOptimize(words);
    ++i;
  }
}
BENCHMARK(BM_collect_target_shen_sha);

}  // namespace
