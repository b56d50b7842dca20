/*
 * Turns the segments of an SPK file into product records and ranks products against each other.
 * Discovery opens the kernel, copies out the usable segments, closes it, sorts them, and appends
 * one record per segment, then further records for pairs of bodies that share a center. A failure
 * on the way cuts the output back to its earlier length. Ranking uses the same table of kernel
 * names: the basename gives an id, the id gives a priority, and an override given by the caller
 * comes before both.
 */
#include "ephemeris/formats/spk_products.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "constants/physical_constants.h"

namespace orvane {
namespace {

// Names are matched in this order; the first that is a prefix of the file's
// lower-cased basename decides. Planetary kernels rank by DE number (760 plus
// 10 per step up the series); within each satellite system one kernel
// ranks 800 and the others from 700 down in steps of 10.
constexpr KnownSpkKernel kKnownKernels[] = {
    {"de442", 0, 442, 1000}, {"de441", 0, 441, 990},  {"de440", 0, 440, 980},
    {"de438", 0, 438, 970},  {"de435", 0, 435, 960},  {"de432", 0, 432, 950},
    {"de431", 0, 431, 940},  {"de430", 0, 430, 930},  {"de423", 0, 423, 920},
    {"de421", 0, 421, 910},  {"de418", 0, 418, 900},  {"de414", 0, 414, 890},
    {"de413", 0, 413, 880},  {"de410", 0, 410, 870},  {"de408", 0, 408, 860},
    {"de406", 0, 406, 850},  {"de405", 0, 405, 840},  {"de403", 0, 403, 830},
    {"de245", 0, 245, 820},  {"de202", 0, 202, 810},  {"de200", 0, 200, 800},
    {"de130", 0, 130, 790},  {"de125", 0, 125, 780},  {"de118", 0, 118, 770},
    {"de102", 0, 102, 760},  {"mar099", 1, 99, 800},  {"jup365", 2, 365, 800},
    {"jup349", 2, 349, 700}, {"jup348", 2, 348, 690}, {"jup347", 2, 347, 680},
    {"sat480", 3, 480, 650}, {"sat459", 3, 459, 700}, {"sat458", 3, 458, 690},
    {"sat457", 3, 457, 680}, {"sat456", 3, 456, 670}, {"sat455", 3, 455, 660},
    {"sat441", 3, 441, 800}, {"sat415", 3, 415, 640}, {"ura184", 4, 184, 700},
    {"ura182", 4, 182, 800}, {"ura117", 4, 117, 690}, {"nep105", 5, 105, 700},
    {"nep104", 5, 104, 690}, {"nep098", 5, 98, 800},  {"nep097", 5, 97, 680},
    {"plu060", 6, 60, 800},
};

// Both separators count, and a path without one is its own basename. The result points into the
// argument, which must outlive it.
std::string_view basename_of(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Folds A to Z only and does not depend on the locale, so the names in the table must be written
// in lower case to match.
char fold_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_spk_suffix(const std::string& path) {
  // Keeps the index below from running under zero for short paths.
  if (path.size() < 4) return false;
  char tail[4];
  for (int i = 0; i < 4; ++i) tail[i] = fold_ascii(path[path.size() - 4 + i]);
  const std::string_view suffix(tail, 4);
  return suffix == ".bsp" || suffix == ".spk";
}

// The table stores no ids, so each entry's id is built again from its group and number for the
// comparison.
const KnownSpkKernel* known_kernel_of(uint64_t id) {
  for (const KnownSpkKernel& k : kKnownKernels) {
    if (make_spk_kernel_id(k.group, k.number) == id) return &k;
  }
  return nullptr;
}

// The body a barycentre's satellites are naturally centred on: the Sun for
// the solar-system barycentre, the planet for a planetary barycentre; 0 when
// there is none (Mercury and Venus have no satellites).
int32_t natural_center_of(int32_t barycentre) {
  switch (barycentre) {
    case 0:
      return 10;
    case 3:
      return 399;
    case 4:
      return 499;
    default:
      // The formula covers the outer planets: 5 gives 599 and 9 gives 999.
      return barycentre >= 5 && barycentre <= 9 ? barycentre * 100 + 99 : 0;
  }
}

bool usable_segment(const internal::SegmentSummary& s) {
  // Other data types and frames are dropped here because make_spk_product_record refuses a frame
  // other than 1, and one refused record makes discovery give up the whole file.
  // read_daf_summaries lets equal start and end times through, so zero-length segments are dropped
  // here as well.
  const bool supported =
      s.segment_type == 2 || s.segment_type == 3 || s.segment_type == 20 || s.segment_type == 21;
  return supported && s.frame_id == 1 && s.end_et > s.start_et;
}

// Window indices must stay far inside int64 so that their difference does.
constexpr double kWindowIndexLimit = 4611686018427387904.0;  // 2^62

}  // namespace

std::span<const KnownSpkKernel> known_spk_kernels() {
  return kKnownKernels;
}

// Since a prefix is enough, "DE440s.bsp" and "de440.bsp" get the same id. Directories in the path
// play no part.
SpkKernelId spk_kernel_id_from_path(const std::string& path) {
  const std::string_view base = basename_of(path);
  for (const KnownSpkKernel& k : kKnownKernels) {
    if (base.size() < k.name.size()) continue;
    bool match = true;
    for (size_t i = 0; i < k.name.size() && match; ++i) match = fold_ascii(base[i]) == k.name[i];
    if (match) return make_spk_kernel_id(k.group, k.number);
  }
  return kProductKeySpkGeneric;
}

bool is_known_de_kernel(uint64_t id) {
  const KnownSpkKernel* k = known_kernel_of(id);
  return k != nullptr && k->group == kSpkGroupPlanetary;
}

// An unknown kernel gets 0 and so ranks below the whole table, whose lowest priority is 640.
int32_t spk_kernel_priority(uint64_t id) {
  const KnownSpkKernel* k = known_kernel_of(id);
  return k == nullptr ? 0 : k->priority;
}

PriorityOverrides::PriorityOverrides() {
  by_path.max_load_factor(1.0f);
  by_basename.max_load_factor(1.0f);
}

bool PriorityOverrides::empty() const {
  return by_path.empty() && by_basename.empty();
}

// The full path wins over the basename. Both are looked up as written, without the case folding
// used for kernel names.
bool PriorityOverrides::find(const ProductRecord& record, int32_t* out) const {
  if (out == nullptr) return false;
  *out = 0;
  const auto full = by_path.find(record.path);
  if (full != by_path.end()) {
    *out = full->second;
    return true;
  }
  const auto base = by_basename.find(std::string(basename_of(record.path)));
  if (base != by_basename.end()) {
    *out = base->second;
    return true;
  }
  return false;
}

// The lookup builds a string and may run out of memory; that counts as having no override, so
// ranking can go on.
bool PriorityOverrides::try_find(const ProductRecord& record, int32_t* out) const noexcept {
  try {
    return find(record, out);
  } catch (...) {
    if (out != nullptr) *out = 0;
    return false;
  }
}

int64_t product_priority(const PriorityOverrides* overrides, const ProductRecord& record) {
  int32_t value = 0;
  // The result of the lookup decides, not the value, so an override of 0 or below replaces the
  // built-in priority too.
  if (overrides != nullptr && overrides->try_find(record, &value)) return value;
  switch (record.source_type) {
    case kSourceTypeSpk:
      return spk_kernel_priority(record.product_key);
    case kSourceTypeOpm2:
      return static_cast<int64_t>(record.product_key);
    default:
      return 0;
  }
}

// The higher priority comes first, so the sign is the reverse of a numeric comparison: 1000
// against 980 gives -1.
int compare_product_priority(const PriorityOverrides* overrides, const ProductRecord& a,
                             const ProductRecord& b) {
  const int64_t pa = product_priority(overrides, a);
  const int64_t pb = product_priority(overrides, b);
  if (pa > pb) return -1;
  if (pa < pb) return 1;
  return 0;
}

// A strict order as std::sort needs it; it holds because read_daf_summaries has refused NaN times.
bool compare_segment_summaries(const internal::SegmentSummary& a,
                               const internal::SegmentSummary& b) {
  if (a.center_id != b.center_id) return a.center_id < b.center_id;
  if (a.target_id != b.target_id) return a.target_id < b.target_id;
  if (a.start_et != b.start_et) return a.start_et < b.start_et;
  if (a.end_et != b.end_et) return a.end_et < b.end_et;
  return a.summary_index < b.summary_index;
}

bool make_spk_product_record(const std::string& path, int32_t target, int32_t center, int32_t frame,
                             uint64_t product_key, uint64_t instance, double start, double end,
                             std::vector<ProductRecord>* out) {
  if (out == nullptr || !(start < end) || target == center || path.empty() || frame != 1) {
    return false;
  }
  // Seconds past J2000 become Julian dates: 86400 gives 2451546.0.
  const double jd_start = start / kSecondsPerDay + kJ2000JulianDate;
  const double jd_end = end / kSecondsPerDay + kJ2000JulianDate;
  // The order is tested again because doubles near JD 2451545 are about 40 microseconds apart, so
  // a very short span can collapse to a single date.
  if (!std::isfinite(jd_start) || !std::isfinite(jd_end) || !(jd_start < jd_end)) return false;
  // Indices of the 32-day windows the segment meets (JD / 32, windows aligned
  // on Julian date 0; 0.03125 is 1/32 exactly).
  const double first = std::floor(jd_start * 0.03125);
  // One past the last window. JD 2451545 to 2451645 gives 76610.78 and 76613.91, so first is
  // 76610, after is 76614 and the count is 4. A span that ends exactly on a window boundary does
  // not take in the window starting there.
  const double after = std::ceil(jd_end * 0.03125);
  if (!(std::fabs(first) < kWindowIndexLimit) || !(std::fabs(after) < kWindowIndexLimit)) {
    return false;
  }
  try {
    ProductRecord record;
    record.block_target_id = target;
    record.block_center_id = center;
    record.block_method_id = 2;
    // A position from 1 in the whole output list, which may already hold records of other files.
    record.block_index = static_cast<int32_t>(out->size() + 1);
    record.product_key = product_key;
    record.instance = instance;
    record.source_tag = 1;
    record.source_subtag = 0;
    record.target_id = target;
    record.center_id = center;
    record.method_id = 2;
    record.frame_id = 1;
    record.source_type = kSourceTypeSpk;
    record.jd_tdb_start = jd_start;
    record.jd_tdb_end = jd_end;
    record.path = path;
    record.window_mode = 1;
    // Epoch and step must agree with the factor 0.03125 above: window n runs from JD 32n to 32n +
    // 32.
    record.window_epoch = 0.0;
    record.window_step = 32.0;
    record.window_first = static_cast<int64_t>(first);
    record.window_count = static_cast<uint64_t>(static_cast<int64_t>(after) - record.window_first);
    record.catalog_index = 0;
    out->push_back(std::move(record));
    return true;
  } catch (...) {
    return false;
  }
}

int discover_spk_products(const std::string& path, const void* /*options*/,
                          std::vector<ProductRecord>* out) {
  // The suffix is tested before the file is opened, so files of other kinds cost no access and are
  // left to other probers.
  if (out == nullptr || !has_spk_suffix(path)) return kProbeNotMine;
  internal::SpkKernel* kernel = nullptr;
  if (!internal::spk_kernel_open(path, &kernel)) return kProbeFailed;

  const size_t before = out->size();
  try {
    std::vector<internal::SegmentSummary> kept;
    for (const internal::SegmentSummary& s : kernel->segments) {
      if (usable_segment(s)) kept.push_back(s);
    }
    // The summaries needed are copies by now. Clearing the pointer keeps the catch block from
    // destroying the kernel twice.
    internal::spk_kernel_destroy(kernel);
    kernel = nullptr;
    if (kept.empty()) return kProbeFailed;
    std::sort(kept.begin(), kept.end(), compare_segment_summaries);

    const uint64_t key = spk_kernel_id_from_path(path);
    // All records of this file share one instance. With an empty list it is 1; if this file adds
    // five records, the next one gets 6.
    const uint64_t instance = static_cast<uint64_t>(before) + 1;
    bool ok = true;
    for (const internal::SegmentSummary& s : kept) {
      // After the first failure the short circuit stops further appends, and the rollback below
      // removes those already made.
      ok = ok && make_spk_product_record(path, s.target_id, s.center_id, s.frame_id, key, instance,
                                         s.start_et, s.end_et, out);
    }
    // Pairs two segments about one barycentre give at once, when one of the
    // two targets is that barycentre's natural center.
    for (size_t i = 0; i < kept.size() && ok; ++i) {
      const internal::SegmentSummary& a = kept[i];
      const int32_t natural = natural_center_of(a.center_id);
      if (natural == 0) continue;
      // j runs over the whole list, not from i + 1, so a pair is recorded in both directions. With
      // 599 and 501 both about 5, the records are 599 relative to 501 and 501 relative to 599; 501
      // and 502 give none, as neither is 599.
      for (size_t j = 0; j < kept.size() && ok; ++j) {
        const internal::SegmentSummary& b = kept[j];
        if (j == i || b.center_id != a.center_id || b.frame_id != a.frame_id ||
            a.target_id == b.target_id || (natural != a.target_id && natural != b.target_id)) {
          continue;
        }
        // The pair is known only where both segments are: 0 to 100 and 60 to 200 give 60 to 100.
        // Segments that merely touch are skipped.
        const double lo = std::max(a.start_et, b.start_et);
        const double hi = std::min(a.end_et, b.end_et);
        if (!(lo < hi)) continue;
        ok = make_spk_product_record(path, a.target_id, b.target_id, a.frame_id, key, instance, lo,
                                     hi, out);
      }
    }
    if (!ok) {
      out->resize(before);
      return kProbeFailed;
    }
    return kProbeAppended;
  } catch (...) {
    // The pointer is non-null here only if copying the summaries threw.
    internal::spk_kernel_destroy(kernel);
    if (out->size() > before) out->resize(before);
    return kProbeFailed;
  }
}

void register_spk_discoverer(std::vector<ProductProber>* probers) {
  if (probers == nullptr) return;
  try {
    // A push_back that throws leaves the list as it was, so the probers already registered stay
    // usable.
    probers->push_back(discover_spk_products);
  } catch (...) {
  }
}

}  // namespace orvane
