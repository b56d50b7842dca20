// Cost of the built-in Earth-orientation data: inflating the gzip member,
// parsing the finals2000A text, and the whole load.
#include <benchmark/benchmark.h>

#include <vector>

#include "time/eop_table.h"
#include "bytes/gzip_member.h"

namespace {

void BM_GzipDecodeBuiltin(benchmark::State& state) {
  std::vector<uint8_t> text;
  for (auto _ : state) {
    orvane::gzip_decode(orvane::builtin_eop_blob(), orvane::builtin_eop_blob_size(), &text);
    benchmark::DoNotOptimize(text.data());
  }
  // Throughput is counted in inflated bytes, taken from the size of the text after the last pass,
  // not in compressed input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GzipDecodeBuiltin)->Unit(benchmark::kMillisecond);

void BM_ParseBuiltinText(benchmark::State& state) {
  std::vector<uint8_t> text;
  // Inflated once ahead of the loop, so the timing covers the parser alone.
  orvane::gzip_decode(orvane::builtin_eop_blob(), orvane::builtin_eop_blob_size(), &text);
  // A finals2000A line is well over 80 characters, so this allots more records than there are
  // lines. The parser also receives the size as its limit.
  std::vector<orvane::EopRecord> records(text.size() / 80);
  uint64_t count = 0;
  for (auto _ : state) {
    orvane::parse_eop_text(reinterpret_cast<const char*>(text.data()),
                           static_cast<int32_t>(text.size()), records.data(), records.size(),
                           &count);
    benchmark::DoNotOptimize(count);
  }
  // Every pass parses the same text, so the last count stands for each of them.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ParseBuiltinText)->Unit(benchmark::kMillisecond);

void BM_LoadBuiltinTable(benchmark::State& state) {
  for (auto _ : state) {
    orvane::EopTable table;
    orvane::load_builtin_eop_table(&table);
    benchmark::DoNotOptimize(table.count);
    // Released within the loop, so the figure covers a load together with its release, and tables
    // do not pile up over the passes.
    orvane::free_eop_table(&table);
  }
}
BENCHMARK(BM_LoadBuiltinTable)->Unit(benchmark::kMillisecond);

}  // namespace
