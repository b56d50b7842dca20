// Fuzzes the OKE1 element-file reader the way discovery and loading use it:
// the prober on a ".oke1" file, then, when it claims the file, providers over
// the whole span and over its first half, evaluated at a few instants.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ephemeris/formats/oke1_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = orvane::fuzzing::scratch().write("elements.oke1", data, size);
  if (path.empty()) return 0;

  std::vector<orvane::ProductRecord> records;
  const int probe = orvane::discover_oke1_product(path, nullptr, &records);
  if (probe != orvane::kProbeAppended) {
    if (!records.empty()) abort();  // a refused file adds nothing
    return 0;
  }
  if (records.size() != 1) abort();
  const orvane::ProductRecord& r = records[0];
  orvane::fuzzing::require_finite(r);
  if (!(r.jd_tdb_start < r.jd_tdb_end) || r.target_id == r.center_id) abort();

  const double spans[][2] = {{r.jd_tdb_start, r.jd_tdb_end},
                             {r.jd_tdb_start, r.jd_tdb_start + 0.5 * (r.jd_tdb_end - r.jd_tdb_start)}};
  for (const auto& span : spans) {
    orvane::EphemerisProvider provider;
    if (!orvane::open_oke1_provider(path, &provider, span[0], span[1])) continue;
    orvane::fuzzing::walk_provider(provider, r.target_id, span[0], span[1]);
  }
  return 0;
}
