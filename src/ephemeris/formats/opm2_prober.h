// The OPM2 format prober used by discovery, and its registration.
#pragma once

#include <string>
#include <vector>

#include "ephemeris/formats/product_record.h"

namespace orvane {

// Takes paths ending in ".opm2" (ASCII case folded). Opens the file through
// the gzip-transparent view, validates header, directory, EPHE and GRID (no
// coefficients are read) and appends one record. Returns kProbeNotMine,
// kProbeAppended, or kProbeFailed with out left as it was. options is ignored.
int discover_opm2_product(const std::string& path, const void* options,
                          std::vector<ProductRecord>* out);

// Appends discover_opm2_product to probers. False when probers is null or the
// vector cannot grow (it is then unchanged).
bool register_opm2_prober(std::vector<ProductProber>* probers);

}  // namespace orvane
