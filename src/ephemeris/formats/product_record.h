// Product records (one routable (target, center) pair served by one source
// over one time span) and the prober callback through which discovery asks
// each file format whether a file is its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "time/split_julian_date.h"

namespace orvane {

// Kinds of source a product record stands for.
enum : int32_t {
  kSourceTypeOpm2 = 1,
  kSourceTypeSpk = 2,
  kSourceTypeOke1 = 3,
  kSourceTypeBuiltin = 4,
  kSourceTypeOkc1Body = 7,
  kSourceTypeCustomMethod = 8,
};

// Product keys of the sources whose key is fixed (OPM2 takes its header's key,
// SPK the kernel id of its file name or kProductKeySpkGeneric).
enum : uint64_t {
  kProductKeySpkGeneric = 2,
  kProductKeyOke1 = 4,
  kProductKeyOkc1 = 6,
  kProductKeyBuiltin = 8,
};

struct ProductRecord {
  int32_t block_target_id = 0;
  int32_t block_center_id = 0;
  int32_t block_method_id = 0;
  int32_t block_index = 0;
  uint64_t product_key = 0;
  uint64_t instance = 0;
  int32_t source_tag = 0;
  int32_t source_subtag = 0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  int32_t source_type = 0;
  double jd_tdb_start = 0.0;  // Julian date TDB
  double jd_tdb_end = 0.0;    // exclusive for routing
  SplitJulianDate start_sjd;  // filled by the registry
  SplitJulianDate end_sjd;
  std::string path;
  int32_t window_mode = 0;  // 0 one block, 1 fixed grid (SPK), 2 the file's own grid (OPM2)
  double window_epoch = 0.0;
  double window_step = 0.0;
  int64_t window_first = 0;
  uint64_t window_count = 0;
  int32_t catalog_index = 0;
};

// Prober results.
enum : int {
  kProbeNotMine = 0,
  kProbeAppended = 1,
  kProbeFailed = 2,  // the output vector is left as the prober found it
};

// options points at an int whose low byte is the strict-discovery flag.
using ProductProber = int (*)(const std::string& path, const void* options,
                              std::vector<ProductRecord>* out);

inline uint32_t at_least_one(uint32_t value) {
  return value == 0 ? 1u : value;
}

// Appends prober to probers. False when probers is null or cannot grow (an
// allocation failure); probers is then unchanged. Every format's registration
// function goes through here so that a lost registration is reported.
bool append_product_prober(std::vector<ProductProber>* probers, ProductProber prober);

// True when path ends in extension (for example ".opm2"), comparing ASCII
// letters of the path folded to lower case and every other byte as it is.
// extension is expected in lower case.
bool path_has_extension_folded(const std::string& path, std::string_view extension);

}  // namespace orvane
