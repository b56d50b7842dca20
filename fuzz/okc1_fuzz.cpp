// Fuzzes the OKC1 catalogue reader: validation of the image in place, the
// prober on a ".okc1" file, and for every body its product record and a
// provider over its span (and over a slice of it), evaluated at a few
// instants.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ephemeris/formats/okc1_catalog.h"
#include "fuzz_support.h"

namespace {

using orvane::internal::KeplerCatalogReader;

// Bounds the work one input can ask for: validation is linear in the file,
// but each body builds its own provider.
constexpr uint32_t kMaxBodiesWalked = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The in-memory validation on a copy of exactly the input's bytes.
  KeplerCatalogReader in_memory;
  const bool valid = in_memory.validate(size == 0 ? nullptr : data, size);

  const std::string path = orvane::fuzzing::scratch().write("catalogue.okc1", data, size);
  if (path.empty()) return 0;
  std::vector<orvane::ProductRecord> records;
  const int probe = orvane::discover_okc1_products(path, nullptr, &records);
  if (probe == orvane::kProbeAppended) {
    if (!valid || records.size() != in_memory.body_count()) abort();
    for (const orvane::ProductRecord& r : records) orvane::fuzzing::require_finite(r);
  } else if (!records.empty()) {
    abort();
  }
  if (!valid) return 0;

  KeplerCatalogReader reader;
  if (!reader.open(path)) abort();  // the same bytes validated in memory
  const uint32_t bodies = reader.body_count();
  for (uint32_t b = 0; b < bodies && b < kMaxBodiesWalked; ++b) {
    const orvane::internal::Okc1Body body = reader.body(b);
    orvane::fuzzing::require_finite(body.jd_start);
    orvane::fuzzing::require_finite(body.jd_end);
    orvane::ProductRecord record;
    if (!KeplerCatalogReader::product_record(path, &reader, b, &record)) abort();
    orvane::fuzzing::require_finite(record);
    const double spans[][2] = {{body.jd_start, body.jd_end},
                               {body.jd_start + 0.25 * (body.jd_end - body.jd_start),
                                body.jd_start + 0.5 * (body.jd_end - body.jd_start)}};
    for (const auto& span : spans) {
      orvane::EphemerisProvider provider;
      if (!KeplerCatalogReader::make_body_provider(&reader, b, &provider, span[0], span[1])) {
        continue;
      }
      orvane::fuzzing::walk_provider(provider, body.target_id, span[0], span[1]);
    }
  }
  // Out-of-range bodies are refused.
  orvane::EphemerisProvider provider;
  if (KeplerCatalogReader::make_body_provider(&reader, bodies, &provider, 0.0, 1.0)) abort();
  return 0;
}
