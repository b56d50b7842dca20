#include "ephemeris/formats/spk_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include "bytes/little_endian.h"
#include "ephemeris/formats/spk_segments.h"
#include "math/vector_operators.h"

namespace orvane {
namespace internal {
namespace {

// Chained segments count as contiguous when the later one starts at most a
// microsecond after the earlier ends: abutting segments share their boundary
// epoch, and this absorbs differences in its last bits (a unit in the last
// place of seconds past J2000 stays below a microsecond within 2^33 s, about
// 272 years, of J2000).
constexpr double kCoverageSlackSeconds = 1e-6;
// Step of the velocity differences that stand in for the acceleration where a
// segment type does not give one (type 21): 0.001 day, 86.4 s. A central
// difference errs by about h^2 / 6 times the third derivative, so the step
// stays short against the orbital periods served, while two velocities that
// far apart still differ in most of their digits.
constexpr double kDifferenceStepDays = 0.001;

bool supported_segment_type(int32_t type) {
  return type == 2 || type == 3 || type == 20 || type == 21;
}

// Segments that may be joined into chains: a supported data type in frame 1.
bool chainable(const SegmentSummary& segment) {
  return supported_segment_type(segment.segment_type) && segment.frame_id == 1;
}

uint64_t pair_key(int32_t target, int32_t center) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(target)) << 32) |
         static_cast<uint32_t>(center);
}

// The kernel's chainable segments indexed by body and by pair, each list in
// file order, so that chain searches and loads stay linear in the number of
// segments whatever the file holds.
struct SegmentGraph {
  const SpkKernel* kernel = nullptr;
  std::unordered_map<int32_t, std::vector<uint32_t>> by_body;
  std::unordered_map<uint64_t, std::vector<uint32_t>> by_pair;
  std::unordered_map<uint64_t, bool> coverage;

  explicit SegmentGraph(const SpkKernel* k) : kernel(k) {
    by_body.max_load_factor(1.0f);
    by_pair.max_load_factor(1.0f);
    coverage.max_load_factor(1.0f);
    const std::vector<SegmentSummary>& segments = kernel->segments;
    for (uint32_t i = 0; i < segments.size(); ++i) {
      const SegmentSummary& s = segments[i];
      if (!chainable(s)) continue;
      by_body[s.target_id].push_back(i);
      if (s.center_id != s.target_id) by_body[s.center_id].push_back(i);
      by_pair[pair_key(s.target_id, s.center_id)].push_back(i);
    }
  }

  const std::vector<uint32_t>* pair_segments(int32_t target, int32_t center) const {
    const auto it = by_pair.find(pair_key(target, center));
    return it == by_pair.end() ? nullptr : &it->second;
  }

  // Whether the pair's segments, chained end to start with gaps of at most
  // 1e-6 s, cover [s0, s1]. Each pass raises t to the latest end among the
  // segments starting by t + 1e-6; a pass that gains no more than that ends
  // the walk. Sorting by start makes the passes one sweep.
  bool pair_covers(int32_t target, int32_t center, double s0, double s1) {
    const uint64_t key = pair_key(target, center);
    const auto known = coverage.find(key);
    if (known != coverage.end()) return known->second;
    bool covers = false;
    if (const std::vector<uint32_t>* list = pair_segments(target, center)) {
      std::vector<std::pair<double, double>> spans;
      spans.reserve(list->size());
      for (uint32_t i : *list) {
        spans.emplace_back(kernel->segments[i].start_et, kernel->segments[i].end_et);
      }
      std::sort(spans.begin(), spans.end());
      double t = s0;
      double latest = -std::numeric_limits<double>::infinity();
      size_t next = 0;
      for (;;) {
        const double u = t + kCoverageSlackSeconds;
        while (next < spans.size() && spans[next].first <= u) {
          latest = std::max(latest, spans[next].second);
          ++next;
        }
        if (latest > t) t = latest;
        if (t >= s1 - kCoverageSlackSeconds) {
          covers = true;
          break;
        }
        if (t <= u) break;
      }
    }
    coverage.emplace(key, covers);
    return covers;
  }

  bool find_chain(int32_t from, int32_t to, double s0, double s1, std::vector<SpkChainLink>* out) {
    std::vector<SpkChainLink> nodes;
    nodes.push_back(SpkChainLink{from, -1, 0, 0, false});
    std::unordered_map<int32_t, int32_t> seen;
    seen.max_load_factor(1.0f);
    seen.emplace(from, 0);
    for (size_t current = 0; current < nodes.size(); ++current) {
      const int32_t f = nodes[current].body;
      const auto adjacent = by_body.find(f);
      if (adjacent == by_body.end()) continue;
      for (uint32_t index : adjacent->second) {
        const SegmentSummary& s = kernel->segments[index];
        const int32_t g = s.target_id;
        const int32_t h = s.center_id;
        int32_t body;
        bool reversed;
        if (f == g) {
          body = h;
          reversed = false;
        } else if (f == h) {
          body = g;
          reversed = true;
        } else {
          continue;
        }
        if (seen.count(body) != 0) continue;
        if (g != h && !pair_covers(g, h, s0, s1)) continue;
        seen.emplace(body, static_cast<int32_t>(nodes.size()));
        nodes.push_back(SpkChainLink{body, static_cast<int32_t>(current), g, h, reversed});
        if (body == to) {
          std::vector<SpkChainLink> path;
          for (int32_t at = static_cast<int32_t>(nodes.size()) - 1; at >= 0;
               at = nodes[at].parent) {
            path.push_back(nodes[at]);
          }
          std::reverse(path.begin(), path.end());
          *out = std::move(path);
          return true;
        }
      }
    }
    out->clear();
    return false;
  }
};

// Appends the records of a type 2, 3 or 20 segment that touch [s0, s1].
bool load_chebyshev_segment(const SpkKernel* kernel, const SegmentSummary& segment, double s0,
                            double s1, SpkWindow* window) {
  SpkWindowEntry entry;
  int32_t record_size;
  int32_t record_count;
  double init;
  double interval;
  if (segment.segment_type == 20) {
    SpkType20Trailer trailer;
    if (!spk_read_type20_trailer(kernel, segment, &trailer)) return false;
    init = trailer.init_et;
    interval = trailer.interval;
    record_size = trailer.record_size;
    record_count = trailer.record_count;
    entry.distance_scale = trailer.distance_scale;
    entry.time_scale = trailer.time_scale;
  } else {
    SpkType23Trailer trailer;
    if (!spk_read_type23_trailer(kernel, segment, &trailer)) return false;
    init = trailer.init_et;
    interval = trailer.interval;
    record_size = trailer.record_size;
    record_count = trailer.record_count;
  }
  const double lo = std::max(s0, segment.start_et);
  const double hi = std::min(s1, segment.end_et);
  if (!std::isfinite(init) || !std::isfinite(interval) || !(interval > 0.0) || !std::isfinite(lo) ||
      !std::isfinite(hi) || record_count <= 0 || !(hi >= lo)) {
    return false;
  }
  const double last_index = static_cast<double>(record_count - 1);
  const auto record_of = [&](double s) {
    return std::clamp(std::floor((s - init) / interval), 0.0, last_index);
  };
  const int64_t first = static_cast<int64_t>(record_of(lo));
  const int64_t last = static_cast<int64_t>(record_of(hi));
  if (last < first) return false;
  const int64_t count = last - first + 1;
  const int64_t first_word = static_cast<int64_t>(segment.begin_word) + record_size * first;
  if (first_word > INT32_MAX) return false;

  std::vector<double> words;
  if (!read_daf_doubles(kernel, static_cast<int32_t>(first_word),
                        static_cast<uint64_t>(count * record_size), &words)) {
    return false;
  }
  entry.span_start = init + static_cast<double>(first) * interval;
  entry.span_end = init + static_cast<double>(last + 1) * interval;
  entry.target_id = segment.target_id;
  entry.center_id = segment.center_id;
  entry.frame_id = segment.frame_id;
  entry.segment_type = segment.segment_type;
  entry.records_offset = window->pool.size();
  entry.record_count = static_cast<int32_t>(count);
  entry.record_size = record_size;
  entry.first_record = static_cast<int32_t>(first);
  entry.init_et = init;
  entry.interval = interval;
  window->pool.insert(window->pool.end(), words.begin(), words.end());
  window->entries.push_back(entry);
  return true;
}

// Appends the records of a type 21 segment that touch [s0, s1] and the
// segment's record end epochs.
bool load_difference_segment(const SpkKernel* kernel, const SegmentSummary& segment, double s0,
                             double s1, SpkWindow* window) {
  if (segment.end_word < 2) return false;
  double max_dim_word;
  double count_word;
  if (!read_daf_double(kernel, segment.end_word - 1, &max_dim_word) ||
      !read_daf_double(kernel, segment.end_word, &count_word)) {
    return false;
  }
  int32_t max_dim;
  int32_t n;
  if (!daf_whole_number(max_dim_word, &max_dim) || !daf_whole_number(count_word, &n) ||
      max_dim < 1 || max_dim > kSpkMaxDifferenceDim || n < 1) {
    return false;
  }
  const int64_t record_size = 4 * static_cast<int64_t>(max_dim) + 11;
  // The segment must be exactly N records, N epochs, the directory of every
  // hundredth epoch, MAXDIM and N; anything else misplaces the tables.
  const int64_t segment_words =
      static_cast<int64_t>(segment.end_word) - static_cast<int64_t>(segment.begin_word) + 1;
  if (n * record_size + n + n / 100 + 2 != segment_words) return false;

  std::vector<double> epochs;
  const int64_t epochs_word = static_cast<int64_t>(segment.begin_word) + n * record_size;
  if (epochs_word > INT32_MAX || !read_daf_doubles(kernel, static_cast<int32_t>(epochs_word),
                                                   static_cast<uint64_t>(n), &epochs)) {
    return false;
  }
  for (int32_t k = 0; k < n; ++k) {
    if (!std::isfinite(epochs[k]) || (k > 0 && epochs[k] < epochs[k - 1])) return false;
  }
  // The summary span must lie within the records: past the last record's end
  // the last record would be extrapolated without bound. (Real kernels end
  // their summary exactly at that epoch.)
  if (!(segment.start_et <= epochs[n - 1] && segment.end_et <= epochs[n - 1])) return false;

  const double lo = std::max(s0, segment.start_et);
  const double hi = std::min(s1, segment.end_et);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  // m: the first record (from 1) whose end epoch is after s, at most N.
  const auto record_after = [&](double s) {
    const int64_t m = std::upper_bound(epochs.begin(), epochs.end(), s) - epochs.begin() + 1;
    return std::min<int64_t>(m, n);
  };
  const int64_t m1 = record_after(lo);
  const int64_t m2 = record_after(hi);
  const int64_t first = m1 - 1;
  const int64_t count = m2 < m1 ? 1 : m2 - m1 + 1;

  std::vector<double> words;
  const int64_t first_word = static_cast<int64_t>(segment.begin_word) + first * record_size;
  if (first_word > INT32_MAX ||
      !read_daf_doubles(kernel, static_cast<int32_t>(first_word),
                        static_cast<uint64_t>(count * record_size), &words)) {
    return false;
  }
  SpkWindowEntry entry;
  entry.span_start = segment.start_et;
  entry.span_end = segment.end_et;
  entry.target_id = segment.target_id;
  entry.center_id = segment.center_id;
  entry.frame_id = segment.frame_id;
  entry.segment_type = 21;
  entry.records_offset = window->pool.size();
  entry.record_count = static_cast<int32_t>(count);
  entry.record_size = static_cast<int32_t>(record_size);
  entry.first_record = static_cast<int32_t>(first);
  entry.max_dim = max_dim;
  entry.segment_records = n;
  entry.epochs_offset = entry.records_offset + words.size();
  window->pool.insert(window->pool.end(), words.begin(), words.end());
  window->pool.insert(window->pool.end(), epochs.begin(), epochs.end());
  window->entries.push_back(entry);
  window->has_type21 = true;
  return true;
}

bool entry_contains(const SpkWindowEntry& entry, const SplitJulianDate* date, double t) {
  return std::isfinite(entry.span_start) && std::isfinite(entry.span_end) &&
         entry.span_start <= entry.span_end &&
         spk_interval_contains(date, entry.span_start, entry.span_end, t);
}

// The same test with the entry's span dates formed at load time; `date` is
// valid.
bool loaded_entry_contains(const SpkWindow& window, size_t i, const SplitJulianDate& date) {
  if (window.bounds_valid[i] == 0) return false;
  return split_jd_less_equal(window.bounds[2 * i], date) &&
         split_jd_less_equal(date, window.bounds[2 * i + 1]);
}

void form_entry_bounds(SpkWindow* window) {
  const size_t n = window->entries.size();
  window->bounds.assign(2 * n, SplitJulianDate{});
  window->bounds_valid.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const SpkWindowEntry& e = window->entries[i];
    if (!std::isfinite(e.span_start) || !std::isfinite(e.span_end) ||
        !(e.span_start <= e.span_end)) {
      continue;
    }
    if (split_jd_add_seconds(kJ2000, &window->bounds[2 * i], e.span_start) &&
        split_jd_add_seconds(kJ2000, &window->bounds[2 * i + 1], e.span_end)) {
      window->bounds_valid[i] = 1;
    }
  }
}

// Slack of the reach test below: a millisecond, above the rounding of t
// (seconds past J2000 as a double) at any epoch of the kernels.
constexpr double kReachSlackSeconds = 1e-3;

// Whether t lies within the reach of a type 21 record: the differences were
// formed from integration points at TL - G(j), so the record describes the
// motion within max |G(j)| (j = 1 .. KQMAX1 - 1) of TL. In the real kernels at
// hand every record's interval lies within that reach (the farthest end
// exactly on it); further out the record would be extrapolated, which is what
// a summary start placed before the first record asks for. A first-order
// record (KQMAX1 = 2) uses no step and has no reach to test.
bool within_difference_reach(const double* record, int32_t max_dim, double t) {
  if (max_dim < 1 || max_dim > kSpkMaxDifferenceDim) return false;
  const double kqmax1 = std::floor(record[4 * max_dim + 7] + 0.5);
  if (kqmax1 == 2.0) return true;
  if (!(kqmax1 > 2.0 && kqmax1 <= static_cast<double>(max_dim + 1))) return false;
  double reach = 0.0;
  for (int32_t j = 1; j <= static_cast<int32_t>(kqmax1) - 1; ++j) {
    reach = std::max(reach, std::fabs(record[j]));  // NaN steps leave reach alone
  }
  // The reach widened by a relative 1e-12 for the rounding of the steps (the
  // edge margin of the Chebyshev records) and by the slack above.
  const double offset = std::fabs(t - record[0]);
  return offset <= reach * (1.0 + 1e-12) + kReachSlackSeconds;
}

// The state of one loaded entry at the instant.
bool evaluate_entry(const SpkWindow& window, const SpkWindowEntry& entry,
                    const SplitJulianDate* date, bool want_velocity, double t, StateVector* out) {
  const std::vector<double>& pool = window.pool;
  if (entry.segment_type == 21) {
    const uint64_t n = entry.segment_records > 0 ? static_cast<uint64_t>(entry.segment_records) : 0;
    if (n == 0 || !span_inside(entry.epochs_offset, n, pool.size())) {
      return false;
    }
    const double* epochs = pool.data() + entry.epochs_offset;
    const uint64_t m = static_cast<uint64_t>(std::upper_bound(epochs, epochs + n, t) - epochs) + 1;
    const int64_t l = static_cast<int64_t>(std::min(m, n));
    const int64_t r = l - 1 - entry.first_record;
    if (r < 0 || r >= entry.record_count || entry.record_size <= 0) return false;
    const uint64_t offset = entry.records_offset + static_cast<uint64_t>(r) * entry.record_size;
    if (!span_inside(offset, static_cast<uint64_t>(entry.record_size), pool.size())) return false;
    // Record l serves (end of record l - 1, its own end], the first from the
    // summary start; its reference epoch must lie in that interval, or the
    // record would be evaluated far from where its differences hold.
    const double* words = pool.data() + offset;
    const double reference_epoch = words[0];
    const double lower = l >= 2 ? epochs[l - 2] : entry.span_start;
    if (!(reference_epoch >= lower && reference_epoch <= epochs[l - 1])) return false;
    if (!within_difference_reach(words, entry.max_dim, t)) return false;
    if (!spk_eval_type21(date, pool.data() + offset, static_cast<uint64_t>(entry.record_size),
                         entry.max_dim, out, t)) {
      return false;
    }
    if (!want_velocity) out->velocity = Vector3{};
    return true;
  }
  if (entry.segment_type != 2 && entry.segment_type != 3 && entry.segment_type != 20) {
    return false;
  }
  if (!(entry.interval > 0.0) || entry.record_count <= 0 || entry.record_size <= 0) return false;
  const double q = std::floor((t - entry.init_et) / entry.interval);
  if (std::isnan(q)) return false;
  const double lowest = static_cast<double>(entry.first_record);
  const double highest = lowest + static_cast<double>(entry.record_count - 1);
  const int64_t index = static_cast<int64_t>(std::clamp(q, lowest, highest));
  const uint64_t offset =
      entry.records_offset + static_cast<uint64_t>(index - entry.first_record) * entry.record_size;
  if (!span_inside(offset, static_cast<uint64_t>(entry.record_size), pool.size())) return false;
  const double* record = pool.data() + offset;
  const uint64_t bytes = static_cast<uint64_t>(entry.record_size) * 8;
  if (entry.segment_type == 20) {
    SpkType20Trailer trailer;
    trailer.distance_scale = entry.distance_scale;
    trailer.time_scale = entry.time_scale;
    trailer.init_et = entry.init_et;
    trailer.interval = entry.interval;
    trailer.record_size = entry.record_size;
    trailer.record_count = entry.first_record + entry.record_count;
    return spk_eval_type20(record, bytes, date, trailer, static_cast<int32_t>(index), want_velocity,
                           t, out);
  }
  return spk_eval_type23(entry.segment_type, record, bytes, date, want_velocity, out, t);
}

// Breadth-first chain over the entries that contain the instant; writes, per
// step after the start, the first such entry of the step's pair and whether
// it is walked reversed.
bool find_window_chain(const SpkWindow& window, int32_t from, int32_t to,
                       const SplitJulianDate* date, double t,
                       std::vector<std::pair<uint32_t, bool>>* steps) {
  const std::vector<SpkWindowEntry>& entries = window.entries;
  std::vector<uint8_t> live(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) live[i] = entry_contains(entries[i], date, t) ? 1 : 0;
  struct Node {
    int32_t body;
    int32_t parent;
    uint32_t entry;
    bool reversed;
  };
  std::vector<Node> nodes{Node{from, -1, 0, false}};
  for (size_t current = 0; current < nodes.size(); ++current) {
    const int32_t f = nodes[current].body;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (live[i] == 0) continue;
      const int32_t g = entries[i].target_id;
      const int32_t h = entries[i].center_id;
      int32_t body;
      bool reversed;
      if (f == g) {
        body = h;
        reversed = false;
      } else if (f == h) {
        body = g;
        reversed = true;
      } else {
        continue;
      }
      bool seen = false;
      for (const Node& node : nodes) seen = seen || node.body == body;
      if (seen) continue;
      // Entries are searched in window order, so i is the first live entry
      // of this pair.
      nodes.push_back(Node{body, static_cast<int32_t>(current), i, reversed});
      if (body == to) {
        steps->clear();
        for (int32_t at = static_cast<int32_t>(nodes.size()) - 1; at > 0; at = nodes[at].parent) {
          steps->emplace_back(nodes[at].entry, nodes[at].reversed);
        }
        std::reverse(steps->begin(), steps->end());
        return true;
      }
    }
  }
  return false;
}

// Callback preamble: the window, a valid time inside [jd_start, jd_end]
// (both included), and t in seconds past J2000.
bool callback_time(const SpkWindow* window, SplitJulianDate time, double* t) {
  if (window == nullptr || !split_jd_is_valid(time)) return false;
  if (window->has_start_date && split_jd_difference(time, window->start_date) < 0.0) return false;
  if (window->has_end_date && split_jd_difference(time, window->end_date) > 0.0) return false;
  *t = split_jd_difference(time, kJ2000) * kSecondsPerDay;
  return true;
}

// The window's own pair at a callback's instant.
bool own_pair_state(const SpkWindow* window, SplitJulianDate time, bool want_velocity,
                    StateVector* state) {
  double t;
  return callback_time(window, time, &t) &&
         spk_window_state(window, window->target_id, window->center_id, &time, want_velocity, state,
                          t);
}

}  // namespace

bool spk_interval_contains(const SplitJulianDate* date, double start, double end, double t) {
  if (!std::isfinite(start) || !std::isfinite(end) || !(start <= end)) return false;
  if (date == nullptr) return std::isfinite(t) && start <= t && t <= end;
  if (!split_jd_is_valid(*date)) return false;
  SplitJulianDate lo;
  SplitJulianDate hi;
  if (!split_jd_add_seconds(kJ2000, &lo, start) || !split_jd_add_seconds(kJ2000, &hi, end)) {
    return false;
  }
  return split_jd_less_equal(lo, *date) && split_jd_less_equal(*date, hi);
}

bool find_spk_chain(const SpkKernel* kernel, int32_t from, int32_t to,
                    std::vector<SpkChainLink>* out, double s0, double s1) {
  if (out == nullptr) return false;
  if (!std::isfinite(s0)) {
    out->clear();
    return from == to;
  }
  if (from == to) {
    out->clear();
    return true;
  }
  if (!std::isfinite(s1) || s1 < s0 || kernel == nullptr) {
    out->clear();
    return false;
  }
  try {
    SegmentGraph graph(kernel);
    return graph.find_chain(from, to, s0, s1, out);
  } catch (...) {
    out->clear();
    return false;
  }
}

bool load_spk_window(const SpkKernel* kernel, int32_t target, int32_t center, SpkWindow** out,
                     double t0, double t1) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (kernel == nullptr || !std::isfinite(t0) || !std::isfinite(t1) || t1 < t0) return false;
  const double s0 = (t0 - kJ2000JulianDate) * kSecondsPerDay;
  const double s1 = (t1 - kJ2000JulianDate) * kSecondsPerDay;
  SpkWindow* window = nullptr;
  try {
    SegmentGraph graph(kernel);
    std::vector<SpkChainLink> chain;
    if (target != center) {
      if (!std::isfinite(s0) || !std::isfinite(s1) ||
          !graph.find_chain(target, center, s0, s1, &chain)) {
        return false;
      }
    }
    window = new (std::nothrow) SpkWindow;
    if (window == nullptr) return false;
    window->target_id = target;
    window->center_id = center;
    window->jd_start = t0;
    window->jd_end = t1;
    window->has_start_date = split_jd_from_double(t0, &window->start_date);
    window->has_end_date = split_jd_from_double(t1, &window->end_date);
    for (size_t link = 1; link < chain.size(); ++link) {
      const std::vector<uint32_t>* list =
          graph.pair_segments(chain[link].segment_target, chain[link].segment_center);
      SpkWindowLink step;
      step.first_entry = static_cast<uint32_t>(window->entries.size());
      step.reversed = chain[link].reversed;
      static const std::vector<uint32_t> kNoSegments;
      for (uint32_t index : list != nullptr ? *list : kNoSegments) {
        const SegmentSummary& segment = kernel->segments[index];
        if (!(segment.start_et <= s1 && segment.end_et >= s0)) continue;
        const bool loaded = segment.segment_type == 21
                                ? load_difference_segment(kernel, segment, s0, s1, window)
                                : load_chebyshev_segment(kernel, segment, s0, s1, window);
        if (!loaded) {
          delete window;
          return false;
        }
      }
      step.entry_count = static_cast<uint32_t>(window->entries.size()) - step.first_entry;
      window->links.push_back(step);
    }
    if (target != center && window->entries.empty()) {
      delete window;
      return false;
    }
    form_entry_bounds(window);
    *out = window;
    return true;
  } catch (...) {
    delete window;
    return false;
  }
}

bool load_spk_window_from_source(int32_t target, int32_t center, SpkWindow** out, double t0,
                                 double t1, ByteSource source) {
  if (out == nullptr || !std::isfinite(t0) || !std::isfinite(t1) || t1 < t0) {
    if (source.user != nullptr && source.release != nullptr) source.release(source.user);
    return false;
  }
  SpkKernel* kernel = nullptr;
  if (!spk_kernel_create(&kernel, source)) {
    *out = nullptr;
    return false;
  }
  const bool ok = load_spk_window(kernel, target, center, out, t0, t1);
  spk_kernel_destroy(kernel);
  return ok;
}

bool spk_window_state(const SpkWindow* window, int32_t target, int32_t center,
                      const SplitJulianDate* date, bool want_velocity, StateVector* out, double t) {
  if (out == nullptr) return false;
  if (target == center) {
    *out = StateVector{};
    return true;
  }
  if (window == nullptr) return false;
  if (target == window->target_id && center == window->center_id) {
    // The window's own chain: each step takes its first entry that contains
    // the instant; a step without one means no chain at this instant.
    const bool dated = date != nullptr && split_jd_is_valid(*date);
    if (date != nullptr && !dated) return false;
    StateVector sum;
    for (const SpkWindowLink& link : window->links) {
      const SpkWindowEntry* found = nullptr;
      for (uint32_t i = 0; i < link.entry_count && found == nullptr; ++i) {
        const size_t index = link.first_entry + i;
        const SpkWindowEntry& entry = window->entries[index];
        const bool contains = dated && index < window->bounds_valid.size()
                                  ? loaded_entry_contains(*window, index, *date)
                                  : entry_contains(entry, date, t);
        if (contains) found = &entry;
      }
      if (found == nullptr) return false;
      StateVector state;
      if (!evaluate_entry(*window, *found, date, want_velocity, t, &state)) return false;
      if (link.reversed) {
        state_sub(&sum, sum, state);
      } else {
        state_add(&sum, sum, state);
      }
    }
    if (!finite(sum)) return false;  // a sum may overflow
    *out = sum;
    return true;
  }
  try {
    std::vector<std::pair<uint32_t, bool>> steps;
    if (!find_window_chain(*window, target, center, date, t, &steps)) return false;
    if (date == nullptr && !std::isfinite(t)) return false;
    StateVector sum;
    for (const auto& [entry, reversed] : steps) {
      StateVector link;
      if (!evaluate_entry(*window, window->entries[entry], date, want_velocity, t, &link)) {
        return false;
      }
      if (reversed) {
        state_sub(&sum, sum, link);
      } else {
        state_add(&sum, sum, link);
      }
    }
    if (!finite(sum)) return false;  // a sum may overflow
    *out = sum;
    return true;
  } catch (...) {
    return false;
  }
}

bool spk_position_callback(SplitJulianDate time, void* user, Vector3* out) {
  StateVector state;
  if (out == nullptr || !own_pair_state(static_cast<const SpkWindow*>(user), time, false, &state)) {
    return false;
  }
  *out = state.position;
  return true;
}

bool spk_velocity_callback(SplitJulianDate time, void* user, Vector3* out) {
  StateVector state;
  if (out == nullptr || !own_pair_state(static_cast<const SpkWindow*>(user), time, true, &state)) {
    return false;
  }
  *out = state.velocity;
  return true;
}

bool spk_acceleration_callback(SplitJulianDate time, void* user, Vector3* out) {
  const SpkWindow* window = static_cast<const SpkWindow*>(user);
  double t;
  if (out == nullptr || !callback_time(window, time, &t)) return false;
  if (window->has_type21) return spk_acceleration_by_differences(window, time, out);
  StateVector state;
  if (!spk_window_state(window, window->target_id, window->center_id, &time, true, &state, t)) {
    return false;
  }
  *out = state.acceleration;
  return true;
}

bool spk_state_callback(SplitJulianDate time, void* user, StateVector* out) {
  const SpkWindow* window = static_cast<const SpkWindow*>(user);
  double t;
  if (out == nullptr || !callback_time(window, time, &t)) return false;
  if (window->target_id == window->center_id) {
    *out = StateVector{};
    return true;
  }
  StateVector state;
  if (!spk_window_state(window, window->target_id, window->center_id, &time, true, &state, t)) {
    return false;
  }
  // Type 21 records carry no acceleration: it comes from differences of the
  // chain's velocities, and a state without it is a failure.
  if (window->has_type21 && !spk_acceleration_by_differences(window, time, &state.acceleration)) {
    return false;
  }
  *out = state;
  return true;
}

bool spk_acceleration_by_differences(const SpkWindow* window, SplitJulianDate time, Vector3* out) {
  if (out == nullptr || window == nullptr || !split_jd_is_valid(time)) return false;
  const double a = window->has_start_date ? split_jd_difference(time, window->start_date) : kNaN;
  const double b = window->has_end_date ? split_jd_difference(time, window->end_date) : kNaN;
  if (!std::isfinite(a) || !std::isfinite(b) || a < 0.0 || b > 0.0) return false;
  if (window->target_id == window->center_id) {
    *out = Vector3{};
    return true;
  }
  const auto velocity_at = [&](double shift, Vector3* v) {
    SplitJulianDate shifted;
    if (!split_jd_add_days(time, &shifted, shift)) return false;
    const double t = split_jd_difference(shifted, kJ2000) * kSecondsPerDay;
    StateVector state;
    if (!spk_window_state(window, window->target_id, window->center_id, &shifted, true, &state,
                          t)) {
      return false;
    }
    *v = state.velocity;
    return true;
  };
  Vector3 v1;
  Vector3 v0;
  double scale;
  if (a >= kDifferenceStepDays && b <= -kDifferenceStepDays) {
    if (!velocity_at(kDifferenceStepDays, &v1) || !velocity_at(-kDifferenceStepDays, &v0)) {
      return false;
    }
    scale = 500.0;
    Vector3 rate;
    vec3_sub(&rate, v1, v0);
    vec3_scale(&rate, rate, scale);
    if (!finite(rate)) return false;  // the output stays untouched on failure
    *out = rate;
    return true;
  }
  double h;
  if (b < 0.0 && a <= -b) {
    h = std::min(-b, kDifferenceStepDays);
    if (!velocity_at(h, &v1) || !velocity_at(0.0, &v0)) return false;
  } else if (a > 0.0) {
    h = std::min(a, kDifferenceStepDays);
    if (!velocity_at(0.0, &v1) || !velocity_at(-h, &v0)) return false;
  } else {
    return false;
  }
  Vector3 difference;
  vec3_sub(&difference, v1, v0);
  const Vector3 rate{difference.x / h, difference.y / h, difference.z / h};
  if (!finite(rate)) return false;
  *out = rate;
  return true;
}

void free_spk_window(void* window) {
  delete static_cast<SpkWindow*>(window);
}

uint64_t spk_window_footprint(const SpkWindow& window) {
  return window.entries.capacity() * sizeof(SpkWindowEntry) +
         window.pool.capacity() * sizeof(double) + 72;
}

}  // namespace internal

namespace {

// Makes `window` the provider's only handle, serving the window's target.
bool install_window(internal::SpkWindow* window, EphemerisProvider* out) {
  try {
    out->handles.push_back(window);
  } catch (...) {
    internal::free_spk_window(window);
    out->clear();
    return false;
  }
  out->body_id = window->target_id;
  out->source_kind = kSourceKindSpk;
  out->position = internal::spk_position_callback;
  out->velocity = internal::spk_velocity_callback;
  out->position_velocity = nullptr;
  out->acceleration = internal::spk_acceleration_callback;
  out->state = internal::spk_state_callback;
  out->release = internal::free_spk_window;
  out->footprint = internal::spk_window_footprint(*window);
  return true;
}

}  // namespace

bool make_spk_provider_from_kernel(const internal::SpkKernel* kernel, int32_t target,
                                   int32_t center, EphemerisProvider* out, double t0, double t1) {
  if (out == nullptr) return false;
  out->clear();
  internal::SpkWindow* window = nullptr;
  if (!internal::load_spk_window(kernel, target, center, &window, t0, t1)) return false;
  return install_window(window, out);
}

bool make_spk_provider_from_source(int32_t target, int32_t center, EphemerisProvider* out,
                                   double t0, double t1, ByteSource source) {
  if (out == nullptr) {
    if (source.user != nullptr && source.release != nullptr) source.release(source.user);
    return false;
  }
  out->clear();
  internal::SpkWindow* window = nullptr;
  if (!internal::load_spk_window_from_source(target, center, &window, t0, t1, source)) {
    return false;
  }
  return install_window(window, out);
}

bool make_spk_provider_from_path(const std::string& path, int32_t target, int32_t center,
                                 EphemerisProvider* out, double t0, double t1) {
  if (out == nullptr) return false;
  return make_spk_provider_from_source(target, center, out, t0, t1, open_path_byte_source(path));
}

}  // namespace orvane
