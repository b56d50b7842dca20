// Block loads of route sources: through an opened handle against a fresh
// open of the file on every load (OPM2 mapped and gzip, SPK, OKE1).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/ephemeris/formats/kepler_fixtures.h"
#include "../tests/ephemeris/formats/opm2_fixture.h"
#include "ephemeris/formats/route_source.h"

namespace {

using namespace orvane;

constexpr double kEpoch = 2440000.5;

// 4096 blocks of 8 days with 14 coefficients per component.
std::vector<uint8_t> long_opm2() {
  // The epoch and step set here are what opm2_block() uses to compute its dates, so they must
  // change together.
  opm2_fixture::Product p;
  p.blocks = 4096;
  p.epoch = kEpoch;
  p.step = 8.0;
  p.scales.assign(14, 1e-6);
  std::mt19937_64 rng(1);
  for (uint64_t i = 0; i < p.blocks * 3 * 14; ++i) {
    // Higher coefficients get smaller ranges, from 2^47 for the first down to 2^21 for the
    // fourteenth, so the packed widths vary as in a converging series.
    const int64_t range = int64_t{1} << (47 - 2 * static_cast<int>(i % 14));
    p.q.push_back(static_cast<int64_t>(rng() % (2 * range)) - range);
  }
  return p.bytes();
}

// Files written once into a directory removed at exit.
struct Files {
  // An empty string means that the path was never set, and the destructor skips it.
  std::string dir;
  std::string opm2, gzip, oke1;

  // A failed mkdtemp leaves every path empty; the benchmarks then stop at their first open or load
  // instead of timing anything.
  Files() {
    char pattern[] = "/tmp/route-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    const std::vector<uint8_t> bytes = long_opm2();
    opm2 = write("long.opm2", std::string(bytes.begin(), bytes.end()));
    // Holds the same bytes as long.opm2, so the gzip and plain figures differ by the inflation and
    // not by the content.
    gzip = dir + "/long_gz.opm2";
    gzFile gz = gzopen(gzip.c_str(), "wb9");
    if (gz != nullptr) {
      gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
      gzclose(gz);
    }
    std::vector<internal::KeplerElements> elements;
    for (int i = 0; i < 64; ++i) {
      // 64 elements of 30 days in an unbroken run, 1920 days in all, which is the same span as the
      // one given to oke1_text below.
      elements.push_back(testing_fixtures::sample_element(kEpoch + 30.0 * i, kEpoch + 30.0 * (i + 1)));
    }
    oke1 = write("minor.oke1", testing_fixtures::oke1_text(elements, kEpoch, kEpoch + 30.0 * 64));
  }
  // The files go first because rmdir removes an empty directory and nothing else. A file added to
  // the constructor must also be added to this list.
  ~Files() {
    for (const std::string* p : {&opm2, &gzip, &oke1}) {
      if (!p->empty()) ::unlink(p->c_str());
    }
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
  std::string write(const char* name, const std::string& bytes) const {
    const std::string p = dir + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete when its
    // path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
};

// Created on first use and destroyed at normal program exit, which is when the directory is
// removed.
const Files& files() {
  static const Files f;
  return f;
}

// Fills a record by hand in place of discovery. The arguments are what differs between the
// sources; the instance, tag, method and frame are the same for all of them.
ProductRecord record(int32_t type, uint64_t key, int32_t target, int32_t center,
                     const std::string& path, double t0, double t1) {
  ProductRecord r;
  r.source_type = type;
  r.product_key = key;
  r.instance = 1;
  r.source_tag = 1;
  r.target_id = target;
  r.center_id = center;
  r.method_id = 5001;
  r.frame_id = 1;
  r.path = path;
  r.jd_tdb_start = t0;
  r.jd_tdb_end = t1;
  return r;
}

// One 8-day block in the middle of the OPM2 file.
ProductRecord opm2_block(const std::string& path) {
  // Block 2000 of 4096 starts at 2456000.5, so the record asks for exactly one block, well away
  // from both ends of the file.
  const double t0 = kEpoch + 8.0 * 2000;
  return record(kSourceTypeOpm2, 0x1234, 301, 3, path, t0, t0 + 8.0);
}

// Times a load and the release of its provider. A null h makes each load open the file by its
// path; otherwise the caller's handle must stay open until this returns.
void load_loop(benchmark::State& state, const ProductRecord& r, const ProductHandle* h) {
  EphemerisProvider provider;
  // An untimed trial load, which reports an unusable record once, before the loop, where the
  // results are not checked.
  if (!load_route_block(r, h, &provider)) {
    state.SkipWithError("block does not load (shared data absent?)");
    return;
  }
  provider.reset();
  for (auto _ : state) {
    benchmark::DoNotOptimize(load_route_block(r, h, &provider));
    // The provider is emptied before the next load fills it again, so each pass starts from the
    // same state.
    provider.reset();
  }
}

void BM_RouteOpm2BlockThroughHandle(benchmark::State& state) {
  const ProductRecord r = opm2_block(files().opm2);
  ProductHandle h;
  // Opened outside the timed loop, so the figure leaves out the cost of opening. The handle lives
  // on this stack frame and so outlasts load_loop.
  if (!open_route_source(r, &h)) return state.SkipWithError("no handle");
  load_loop(state, r, &h);
}
BENCHMARK(BM_RouteOpm2BlockThroughHandle);

void BM_RouteOpm2BlockByPath(benchmark::State& state) {
  load_loop(state, opm2_block(files().opm2), nullptr);
}
BENCHMARK(BM_RouteOpm2BlockByPath);

void BM_RouteOpm2GzipBlockByPath(benchmark::State& state) {
  // The file has to be inflated again on each load, even for a single block, hence the millisecond
  // unit.
  load_loop(state, opm2_block(files().gzip), nullptr);
}
BENCHMARK(BM_RouteOpm2GzipBlockByPath)->Unit(benchmark::kMillisecond);

// A window of four days in the shared kernel, used by both SPK benchmarks so that they load the
// same data.
ProductRecord spk_block() {
  return record(kSourceTypeSpk, kProductKeySpkGeneric, 301, 3,
                std::string(ORVANE_SHARED_DATA) + "/spk/de430-2015-03-02.bsp", 2457082.0,
                2457086.0);
}

void BM_RouteSpkBlockThroughHandle(benchmark::State& state) {
  const ProductRecord r = spk_block();
  ProductHandle h;
  if (!open_route_source(r, &h)) return state.SkipWithError("shared data absent");
  load_loop(state, r, &h);
}
BENCHMARK(BM_RouteSpkBlockThroughHandle);

void BM_RouteSpkBlockByPath(benchmark::State& state) { load_loop(state, spk_block(), nullptr); }
BENCHMARK(BM_RouteSpkBlockByPath);

ProductRecord oke1_block() {
  // Days 600 to 660 span two whole elements, numbers 20 and 21, since each lasts 30 days.
  return record(kSourceTypeOke1, kProductKeyOke1, 2000001, 10, files().oke1, kEpoch + 600.0,
                kEpoch + 660.0);
}

void BM_RouteOke1BlockThroughHandle(benchmark::State& state) {
  const ProductRecord r = oke1_block();
  ProductHandle h;
  if (!open_route_source(r, &h)) return state.SkipWithError("no handle");
  load_loop(state, r, &h);
}
BENCHMARK(BM_RouteOke1BlockThroughHandle);

void BM_RouteOke1BlockByPath(benchmark::State& state) { load_loop(state, oke1_block(), nullptr); }
BENCHMARK(BM_RouteOke1BlockByPath);

}  // namespace
