// Fuzzes the OPM2 reader: the probe discovery runs on the bytes, the prober on
// a ".opm2" file (through the gzip-transparent view), then full and windowed
// loads into providers, evaluated at a few instants of their spans.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ephemeris/formats/opm2_format.h"
#include "ephemeris/formats/opm2_prober.h"
#include "ephemeris/formats/opm2_provider.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  orvane::Opm2EphemerisHeader header;
  orvane::Opm2BlockGrid grid;
  uint32_t key = 0;
  const bool probed = orvane::probe_opm2(data, size, &header, &grid, &key);

  const std::string path = orvane::fuzzing::scratch().write("product.opm2", data, size);
  if (!path.empty()) {
    std::vector<orvane::ProductRecord> records;
    const int probe = orvane::discover_opm2_product(path, nullptr, &records);
    if (probe != orvane::kProbeAppended && !records.empty()) abort();
    if (probe == orvane::kProbeAppended && records.size() != 1) abort();
    for (const orvane::ProductRecord& r : records) orvane::fuzzing::require_finite(r);
  }
  if (!probed) return 0;
  orvane::fuzzing::require_finite(header.jd_start);
  orvane::fuzzing::require_finite(header.jd_end);
  orvane::fuzzing::require_finite(grid.epoch);
  orvane::fuzzing::require_finite(grid.step);
  if (!(header.jd_start < header.jd_end)) abort();

  // The whole product, then the first and the last quarter of its span.
  const double start = header.jd_start;
  const double end = header.jd_end;
  const double quarter = 0.25 * (end - start);
  const double windows[][2] = {{0.0, 0.0}, {start, start + quarter}, {end - quarter, end}};
  for (const auto& w : windows) {
    orvane::Opm2ProviderOptions options;
    options.windowed = w[1] > w[0] ? 1 : 0;
    options.jd_from = w[0];
    options.jd_to = w[1];
    orvane::EphemerisProvider provider;
    if (!orvane::make_opm2_provider(data, size, &options, &provider)) continue;
    const orvane::Opm2Model* model = static_cast<const orvane::Opm2Model*>(provider.handles[0]);
    const double t0 = options.windowed ? w[0] : start;
    const double t1 = options.windowed ? w[1] : end;
    if (model->coefficients.size() != model->block_starts.size() * 3 * model->scales.size()) {
      abort();
    }
    orvane::fuzzing::walk_provider(provider, header.target_id, t0, t1);
  }
  return 0;
}
