// Fuzzes the DAF/SPK reader and the segment evaluators: the kernel is opened
// over the bytes, and for each of its first segments (and the pairs the
// prober derives from them) a window provider is loaded over a block at the
// start and one at the end of the segment's span and evaluated there, for its
// own pair and for others among its segments. The prober runs on a ".bsp"
// file of the same bytes, and the first pair is also loaded from that path.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "constants/physical_constants.h"
#include "ephemeris/formats/spk_kernel.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/formats/spk_window.h"
#include "fuzz_support.h"

namespace {

using orvane::internal::SpkKernel;

using orvane::kJ2000JulianDate;
using orvane::kSecondsPerDay;

// Bounds the work of one input: each pair loads two windows.
constexpr size_t kMaxPairs = 12;
// The window length the SPK prober gives its products (window_step), so that
// each load covers one block as routing would load it.
constexpr double kBlockDays = 32.0;

struct View {
  const uint8_t* data;
  uint64_t size;
};

orvane::ByteSource view_source(const uint8_t* data, uint64_t size) {
  orvane::ByteSource source;
  source.user = new View{data, size};
  source.size = size;
  source.read = [](void* user, uint64_t offset, void* destination, uint64_t length) {
    const View* v = static_cast<const View*>(user);
    if (offset > v->size || v->size - offset < length) return false;
    std::memcpy(destination, v->data + offset, length);
    return true;
  };
  source.release = [](void* user) { delete static_cast<View*>(user); };
  return source;
}

struct Pair {
  int32_t target;
  int32_t center;
  double start_jd;
  double end_jd;
};

// Asks a loaded window for pairs other than its own (the reverse, and the
// pairs of its first four loaded segments, which bounds the work), with and
// without the split date, at its middle.
void query_window(const orvane::internal::SpkWindow* window, double t0, double t1) {
  const double jd = t0 + 0.5 * (t1 - t0);
  orvane::SplitJulianDate date;
  if (!orvane::split_jd_from_double(jd, &date)) return;
  const double t = (jd - kJ2000JulianDate) * kSecondsPerDay;
  std::vector<std::pair<int32_t, int32_t>> pairs = {{window->center_id, window->target_id}};
  for (size_t i = 0; i < window->entries.size() && i < 4; ++i) {
    pairs.emplace_back(window->entries[i].target_id, window->entries[i].center_id);
    pairs.emplace_back(window->entries[i].center_id, window->target_id);
  }
  for (const auto& [target, center] : pairs) {
    for (bool velocity : {false, true}) {
      orvane::StateVector s;
      if (orvane::internal::spk_window_state(window, target, center, &date, velocity, &s, t)) {
        orvane::fuzzing::require_finite(s.position);
        orvane::fuzzing::require_finite(s.velocity);
      }
      if (orvane::internal::spk_window_state(window, target, center, nullptr, velocity, &s, t)) {
        orvane::fuzzing::require_finite(s.position);
        orvane::fuzzing::require_finite(s.velocity);
      }
    }
  }
}

// Loads and walks the pair over a block at each end of its span: from the
// opened kernel, or, as routing does, from the file's path.
void walk_pair(const SpkKernel* kernel, const std::string& path, const Pair& p) {
  if (!std::isfinite(p.start_jd) || !std::isfinite(p.end_jd) || !(p.start_jd < p.end_jd)) return;
  const double length = std::fmin(kBlockDays, p.end_jd - p.start_jd);
  const double blocks[][2] = {{p.start_jd, p.start_jd + length}, {p.end_jd - length, p.end_jd}};
  for (const auto& b : blocks) {
    orvane::EphemerisProvider provider;
    const bool made =
        path.empty()
            ? orvane::make_spk_provider_from_kernel(kernel, p.target, p.center, &provider, b[0], b[1])
            : orvane::make_spk_provider_from_path(path, p.target, p.center, &provider, b[0], b[1]);
    if (!made) continue;
    orvane::fuzzing::walk_provider(provider, p.target, b[0], b[1]);
    if (provider.handles.size() == 1 && provider.handles[0] != nullptr) {
      query_window(static_cast<const orvane::internal::SpkWindow*>(provider.handles[0]), b[0], b[1]);
    }
  }
  std::vector<orvane::internal::SpkChainLink> chain;
  const double s0 = (p.start_jd - kJ2000JulianDate) * kSecondsPerDay;
  const double s1 = (p.end_jd - kJ2000JulianDate) * kSecondsPerDay;
  if (orvane::internal::find_spk_chain(kernel, p.target, p.center, &chain, s0, s1) &&
      !chain.empty() && (chain.front().body != p.target || chain.back().body != p.center)) {
    abort();  // a chain runs from the target to the center
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<orvane::ProductRecord> records;
  const std::string path = orvane::fuzzing::scratch().write("kernel.bsp", data, size);
  if (!path.empty()) {
    const int probe = orvane::discover_spk_products(path, nullptr, &records);
    if (probe != orvane::kProbeAppended) {
      if (!records.empty()) abort();
    }
    for (const orvane::ProductRecord& r : records) orvane::fuzzing::require_finite(r);
  }

  SpkKernel* kernel = nullptr;
  if (!orvane::internal::spk_kernel_create(&kernel, view_source(data, size))) {
    if (kernel != nullptr) abort();
    return 0;
  }
  std::vector<Pair> pairs;
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const orvane::internal::SegmentSummary& s : kernel->segments) {
    orvane::fuzzing::require_finite(s.start_et);
    orvane::fuzzing::require_finite(s.end_et);
    if (pairs.size() >= kMaxPairs / 2) break;
    if (!seen.insert({s.target_id, s.center_id}).second) continue;
    pairs.push_back({s.target_id, s.center_id, kJ2000JulianDate + s.start_et / kSecondsPerDay,
                     kJ2000JulianDate + s.end_et / kSecondsPerDay});
  }
  for (const orvane::ProductRecord& r : records) {
    if (pairs.size() >= kMaxPairs) break;
    if (!seen.insert({r.target_id, r.center_id}).second) continue;
    pairs.push_back({r.target_id, r.center_id, r.jd_tdb_start, r.jd_tdb_end});
  }
  // The first pair as routing loads it, from the path; every pair from the kernel.
  if (!pairs.empty() && !path.empty()) walk_pair(kernel, path, pairs[0]);
  for (const Pair& p : pairs) walk_pair(kernel, std::string(), p);
  orvane::internal::spk_kernel_destroy(kernel);
  return 0;
}
