/*
 * Turns one OPM2 file into one routable record. The extension check comes first, then the probe
 * fills the header, grid and key, and only then is the record built and appended. Nothing touches
 * out before the final push_back, so a failure at any earlier step leaves it unchanged.
 */
#include "ephemeris/formats/opm2_prober.h"

#include "ephemeris/formats/file_view.h"
#include "ephemeris/formats/opm2_format.h"

namespace orvane {

int discover_opm2_product(const std::string& path, const void* /*options*/,
                          std::vector<ProductRecord>* out) {
  if (out == nullptr || !path_has_extension_folded(path, ".opm2")) return kProbeNotMine;
  try {
    Opm2EphemerisHeader header;
    Opm2BlockGrid grid;
    uint32_t product_key = 0;
    {
      // The inner scope ends the view's lifetime before the record is built; the three results are
      // declared outside it to outlive it.
      internal::EphemerisFileView view;
      if (!view.open(path)) return kProbeFailed;
      if (!probe_opm2(view.data(), view.size(), &header, &grid, &product_key)) {
        return kProbeFailed;
      }
    }
    // One-based position the record will take: with two records already in out, this one gets 3.
    const uint64_t ordinal = out->size() + 1;
    ProductRecord record;
    record.block_target_id = header.target_id;
    record.block_center_id = header.center_id;
    record.block_method_id = 1;
    record.block_index = static_cast<int32_t>(ordinal);
    // A probed key of 0 is stored as 1.
    record.product_key = at_least_one(product_key);
    record.instance = ordinal;
    record.source_tag = 1;
    record.source_subtag = 0;
    record.target_id = header.target_id;
    record.center_id = header.center_id;
    record.method_id = 1;
    record.frame_id = 1;
    record.source_type = kSourceTypeOpm2;
    record.jd_tdb_start = header.jd_start;
    record.jd_tdb_end = header.jd_end;
    record.path = path;
    record.window_mode = 2;
    record.window_epoch = grid.epoch;
    record.window_step = grid.step;
    record.window_first = grid.first_block;
    record.window_count = grid.block_count;
    record.catalog_index = 0;
    out->push_back(std::move(record));  // strong guarantee: out unchanged on throw
  } catch (...) {
    return kProbeFailed;
  }
  return kProbeAppended;
}

bool register_opm2_prober(std::vector<ProductProber>* probers) {
  return append_product_prober(probers, discover_opm2_product);
}

}  // namespace orvane
