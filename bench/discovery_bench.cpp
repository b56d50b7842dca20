// Discovery of one data directory: a full scan (every file probed) against a
// read of its valid catalogue (one listing, one mapping of index.opc), and
// the fingerprint alone. The directory holds N OPM2 files of 64 blocks.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/ephemeris/formats/opm2_fixture.h"
#include "ephemeris/runtime/catalog_cache.h"
#include "ephemeris/runtime/data_discovery.h"
#include "ephemeris/runtime/data_paths.h"

namespace {

using namespace orvane;

// A directory named data under a fresh temporary directory, with n files;
// removed when the program exits.
class DataDirectory {
 public:
  // If mkdtemp fails, both strings stay empty, and the empty root_ tells the destructor that there
  // is nothing to remove.
  explicit DataDirectory(int n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane_discovery_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    root_ = tmpl;
    dir_ = root_ + "/data";
    std::filesystem::create_directories(dir_ + "/sub");
    for (int i = 0; i < n; ++i) {
      opm2_fixture::Product p;
      // Targets cycle through the seven ids 10 to 16, so many files share a target and differ by
      // epoch.
      p.target = 10 + i % 7;
      p.center = 0;
      p.blocks = 64;
      // 64 blocks of 8 days make 512 days, so each file starts where the one before it ends: file
      // 1 starts at 2452057.0.
      p.epoch = 2451545.0 + 512.0 * i;
      p.step = 8.0;
      const std::vector<uint8_t> bytes = p.bytes();
      // Odd files go into the subdirectory, so a scan must descend to find them all: f2.opm2 lies
      // at the top and sub/f3.opm2 below.
      const std::string name = (i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".opm2";
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before the next one is written.
      std::ofstream(dir_ + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which matters
  // in a destructor.
  ~DataDirectory() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string root_;
  std::string dir_;
};

// The first call builds both directories, whichever size it asks for, and later calls reuse them.
// Any n other than 64 gets the larger one. Callers fetch the directory before their timed loop, so
// this cost stays out of the figures.
const DataDirectory& directory(int n) {
  static DataDirectory* d64 = new DataDirectory(64);
  static DataDirectory* d512 = new DataDirectory(512);
  return n == 64 ? *d64 : *d512;
}

void BM_ScanDirectory(benchmark::State& state) {
  const std::string& dir = directory(static_cast<int>(state.range(0))).dir();
  std::vector<ProductProber> probers;
  register_product_probers(&probers);
  const int lenient = 0;
  std::vector<ProductRecord> out;
  for (auto _ : state) {
    if (!scan_data_root(dir, probers, &lenient, &out)) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(out.data());
  }
  // The argument is also the number of data files, so the reported rate is files per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ScanDirectory)->Arg(64)->Arg(512);

void BM_ReadCatalogue(benchmark::State& state) {
  const std::string& dir = directory(static_cast<int>(state.range(0))).dir();
  std::vector<ProductRecord> out;
  // This has to come before the loop, which reads the catalogue and never creates it.
  discover_products(dir, false, &out);  // writes index.opc
  const std::string catalog = join_path(dir, kCatalogFileName);
  for (auto _ : state) {
    if (!read_catalog_cache(catalog, dir, &out)) state.SkipWithError("catalogue refused");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCatalogue)->Arg(64)->Arg(512);

void BM_Fingerprint(benchmark::State& state) {
  const std::string& dir = directory(static_cast<int>(state.range(0))).dir();
  uint64_t fp = 0;
  for (auto _ : state) {
    compute_data_root_fingerprint(dir, &fp);
    benchmark::DoNotOptimize(fp);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fingerprint)->Arg(64)->Arg(512);

}  // namespace
