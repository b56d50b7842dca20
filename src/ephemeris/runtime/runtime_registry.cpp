/*
 * Holds product records, an index that finds them by route, and a map of product handles, and cuts
 * a record down to the window that covers a given time. A route hash leads to a short list of
 * groups, and each group lists positions in records, so records and route_index must change
 * together. Public calls take the lock themselves, shared to read and exclusive to write, while
 * find_route_group, index_product and rebuild_route_index take none and rely on their caller.
 * Changes to the index or a whole assignment also renew the wiring value. The window functions at
 * the end work on a single record and touch no registry state.
 */
#include "ephemeris/runtime/runtime_registry.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

namespace orvane {
namespace {

// Different routes can share one 64-bit hash, so a hash match counts only after this comparison of
// all four ids.
bool same_route(const RouteGroup& g, int32_t target, int32_t center, int32_t frame,
                int32_t method) {
  return g.target_id == target && g.center_id == center && g.frame_id == frame &&
         g.method_id == method;
}

}  // namespace

// Indexing and lookup both go through this function, so the order of the fields may change only
// here. Negative ids enter zero-extended: -1 is folded in as 4294967295.
uint64_t route_hash(int32_t target_id, int32_t center_id, int32_t frame_id, int32_t method_id) {
  uint64_t h = kRuntimeHashSeed;
  h = runtime_hash_word32(h, target_id);
  h = runtime_hash_word32(h, center_id);
  h = runtime_hash_word32(h, frame_id);
  return runtime_hash_word32(h, method_id);
}

// Keys that compare equal must hash equal, so a field folded in here must also take part in the
// key comparison of a map using this hash.
uint64_t hash_product_handle_key(const ProductHandleKey& key) {
  uint64_t h = kRuntimeHashSeed;
  h = runtime_hash_word(h, key.product_key);
  h = runtime_hash_word(h, key.instance);
  h = runtime_hash_word32(h, key.source_tag);
  return runtime_hash_word32(h, key.source_subtag);
}

// Wiring values are drawn from one process-wide count, so no two registries,
// even one built where another was, share one.
std::atomic<uint64_t> g_next_wiring{1};

// Relaxed order is enough for the draw, which only has to be unique; the release store lets a
// thread that acquires the new value see the writes made before it.
void RuntimeRegistry::renew_wiring() {
  wiring_generation.store(g_next_wiring.fetch_add(1, std::memory_order_relaxed),
                          std::memory_order_release);
}

RuntimeRegistry::RuntimeRegistry() {
  renew_wiring();
  route_index.max_load_factor(kRuntimeMaxLoadFactor);
  handle_map.max_load_factor(kRuntimeMaxLoadFactor);
}

// The copy and the date conversion happen before the lock is taken, so a bad record never holds up
// readers. The order of start and end is not checked here; find_products skips a record whose
// start is not before its end.
bool RuntimeRegistry::add_product(const ProductRecord& record) {
  ProductRecord copy;
  try {
    copy = record;
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The split dates are derived from the double dates, replacing whatever the caller had put in
  // them.
  if (!split_jd_from_double(copy.jd_tdb_start, &copy.start_sjd) ||
      !split_jd_from_double(copy.jd_tdb_end, &copy.end_sjd)) {
    return false;
  }
  std::unique_lock<SharedMutex> guard(lock);
  const uint64_t previous = records.size();
  try {
    records.push_back(std::move(copy));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // index_product either indexes the record or leaves the index as it was,
  // so a failure only takes the record out again. Rebuilding the whole index
  // here instead would, short of memory, empty it and lose every route.
  bool indexed = false;
  try {
    indexed = index_product(previous);
  } catch (const std::bad_alloc&) {
    indexed = false;
  }
  if (!indexed) records.pop_back();
  return indexed;
}

uint64_t RuntimeRegistry::product_count() const {
  std::shared_lock<SharedMutex> guard(lock);
  return records.size();
}

// Hands out a copy, which stays valid after the lock is released. On false, a non-null out holds a
// default record.
bool RuntimeRegistry::product_at(uint64_t index, ProductRecord* out) const {
  if (out == nullptr) return false;
  *out = ProductRecord{};
  std::shared_lock<SharedMutex> guard(lock);
  if (index >= records.size()) return false;
  try {
    *out = records[index];
  } catch (const std::bad_alloc&) {
    *out = ProductRecord{};
    return false;
  }
  return true;
}

bool RuntimeRegistry::find_products(const RouteQuery& query, int32_t method_id,
                                    std::vector<ProductRecord>* out) const {
  bool group_found = false;
  return find_products(query, method_id, out, &group_found);
}

// Matches come out as copies in the order the group lists them. False with group_found true means
// the route exists but no record covers the time, or memory ran out; false with group_found false
// means no group was found or out was null.
bool RuntimeRegistry::find_products(const RouteQuery& query, int32_t method_id,
                                    std::vector<ProductRecord>* out, bool* group_found) const {
  if (group_found != nullptr) *group_found = false;
  if (out == nullptr) return false;
  std::shared_lock<SharedMutex> guard(lock);
  out->clear();
  const RouteGroup* group =
      find_route_group(query.target_id, query.center_id, query.frame_id, method_id);
  if (group == nullptr) return false;
  if (group_found != nullptr) *group_found = true;
  try {
    for (const uint64_t index : group->records) {
      if (index >= records.size()) continue;
      const ProductRecord& r = records[index];
      if (r.method_id != method_id || r.target_id != query.target_id ||
          r.center_id != query.center_id || r.frame_id != query.frame_id) {
        continue;
      }
      if (!(r.jd_tdb_start < r.jd_tdb_end)) continue;
      // NaN differences fail both comparisons and skip the record.
      const double after_start = split_jd_days_between(r.start_sjd, query.jd_tdb);
      const double after_end = split_jd_days_between(r.end_sjd, query.jd_tdb);
      // The differences are second argument minus first, so a record covers its start but not its
      // end. Of two records that meet at one instant, only the later one answers there.
      if (!(after_start >= 0.0) || !(after_end < 0.0)) continue;
      out->push_back(r);
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
  return !out->empty();
}

// The pointer leads into route_index and holds only while the caller keeps the lock and the index
// is unchanged.
const RouteGroup* RuntimeRegistry::find_route_group(int32_t target_id, int32_t center_id,
                                                    int32_t frame_id, int32_t method_id) const {
  const auto entry = route_index.find(route_hash(target_id, center_id, frame_id, method_id));
  if (entry == route_index.end()) return nullptr;
  for (const RouteGroup& g : entry->second) {
    if (same_route(g, target_id, center_id, frame_id, method_id)) return &g;
  }
  return nullptr;
}

// Expects the record to be in records already and the caller to hold the lock exclusively. Lack of
// memory leaves as std::bad_alloc, which both callers catch. The wiring value is renewed even when
// indexing fails.
bool RuntimeRegistry::index_product(uint64_t index) {
  renew_wiring();
  if (index >= records.size()) return false;
  const ProductRecord& r = records[index];
  const uint64_t h = route_hash(r.target_id, r.center_id, r.frame_id, r.method_id);
  auto entry = route_index.find(h);
  bool created = false;
  if (entry == route_index.end()) {
    entry = route_index.emplace(h, std::vector<RouteGroup>{}).first;
    created = true;
  }
  // Each append below either happens whole or not at all; an entry made for
  // this record goes again when they fail, so the index is left as it was.
  try {
    std::vector<RouteGroup>& groups = entry->second;
    for (RouteGroup& g : groups) {
      if (same_route(g, r.target_id, r.center_id, r.frame_id, r.method_id)) {
        g.records.push_back(index);
        return true;
      }
    }
    RouteGroup added;
    added.target_id = r.target_id;
    added.center_id = r.center_id;
    added.frame_id = r.frame_id;
    added.method_id = r.method_id;
    added.records.push_back(index);
    groups.push_back(std::move(added));
    return true;
  } catch (...) {
    if (created) route_index.erase(entry);
    throw;
  }
}

// Leaves either a complete index or an empty one, never a partial one. Records are indexed in
// ascending position, which gives each group its order.
bool RuntimeRegistry::rebuild_route_index() {
  renew_wiring();
  route_index.clear();
  try {
    for (uint64_t i = 0; i < records.size(); ++i) {
      if (!index_product(i)) {
        route_index.clear();
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    route_index.clear();
    return false;
  }
  return true;
}

// An existing handle under the same key is replaced. Only the OPM2 and OKC1 body source types may
// come without a strong pointer.
bool RuntimeRegistry::store_handle(const ProductHandle& handle) {
  if (handle.key.product_key == 0 || handle.key.source_tag == 0) return false;
  if (handle.source_type == 0) return false;
  if (handle.strong == nullptr && handle.source_type != kSourceTypeOpm2 &&
      handle.source_type != kSourceTypeOkc1Body) {
    return false;
  }
  std::unique_lock<SharedMutex> guard(lock);
  try {
    ProductHandle copy = handle;
    // An OPM2 handle is kept by weak pointer only, so the map does not keep the product alive once
    // its other owners let go.
    if (copy.source_type == kSourceTypeOpm2) {
      copy.weak = copy.strong;
      copy.strong.reset();
    }
    // std::move is only a cast here: the key is read for the lookup before the assignment moves
    // the handle's content.
    handle_map[copy.key] = std::move(copy);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// True means the key is known, not that the product is still loaded: for OPM2 the weak pointer may
// have expired, and strong is then null.
bool RuntimeRegistry::find_handle(const ProductHandleKey& key, ProductHandle* out) const {
  if (out == nullptr) return false;
  *out = ProductHandle{};
  if (key.product_key == 0) return false;
  std::shared_lock<SharedMutex> guard(lock);
  const auto found = handle_map.find(key);
  if (found == handle_map.end()) return false;
  *out = found->second;
  if (out->source_type == kSourceTypeOpm2 && out->strong == nullptr) {
    out->strong = out->weak.lock();
  }
  return true;
}

// The two locks are never held together, so two registries assigned to each other at once cannot
// deadlock. The index can be copied as it is because groups hold positions, not pointers. Lack of
// memory while copying throws to the caller.
RuntimeRegistry& RuntimeRegistry::assign(const RuntimeRegistry& other) {
  if (&other == this) return *this;
  std::vector<ProductRecord> copied_records;
  RouteIndex copied_index;
  HandleMap copied_handles;
  {
    std::shared_lock<SharedMutex> guard(other.lock);
    copied_records = other.records;
    copied_index = other.route_index;
    copied_handles = other.handle_map;
  }
  // The copies are complete before anything here changes; moving them in
  // cannot fail, so the registry is either the old one or the new one.
  std::unique_lock<SharedMutex> guard(lock);
  renew_wiring();
  records = std::move(copied_records);
  route_index = std::move(copied_index);
  handle_map = std::move(copied_handles);
  return *this;
}

// Finds the number of the window containing t, after checking that t lies in the record's
// interval, start included and end excluded. On false, out is not written.
bool product_window_index(const ProductRecord& record, SplitJulianDate t, int32_t* out) {
  if (out == nullptr || !split_jd_is_valid(t)) return false;
  if (!std::isfinite(record.jd_tdb_start) || !std::isfinite(record.jd_tdb_end) ||
      !(record.jd_tdb_start < record.jd_tdb_end)) {
    return false;
  }
  if (split_jd_days_between_double(t, record.jd_tdb_start) > 0.0 ||
      split_jd_days_between_double(t, record.jd_tdb_end) <= 0.0) {
    return false;
  }
  // Mode 0 treats the whole interval as window 0 and reads none of the other window fields.
  if (record.window_mode == 0) {
    *out = 0;
    return true;
  }
  if (!std::isfinite(record.window_epoch) || !std::isfinite(record.window_step) ||
      !(record.window_step > 0.0)) {
    return false;
  }
  // The negation turns epoch minus t into t minus epoch. With epoch 2451545 and step 32, t =
  // 2451600 gives 55 / 32 = 1.72, so window 1; t = 2451540 gives -0.16, which floor takes to
  // window -1 where truncation would give 0.
  const double since_epoch = -split_jd_days_between_double(t, record.window_epoch);
  const double k = std::floor(since_epoch / record.window_step);
  const double first = static_cast<double>(record.window_first);
  // The index is an int32_t: k must lie within its range (2^31 - 1 and
  // -2^31, exact as doubles) as well as within the record's windows.
  if (!std::isfinite(k) || k < first || k > 2147483647.0 || k < -2147483648.0 ||
      k >= first + static_cast<double>(record.window_count)) {
    return false;
  }
  *out = static_cast<int32_t>(k);
  return true;
}

// All checks come before out is written, so false leaves it as it was unless copying the record
// itself ran out of memory.
bool narrow_product_to_window(const ProductRecord& record, SplitJulianDate t, ProductRecord* out) {
  int32_t k = 0;
  if (out == nullptr || !product_window_index(record, t, &k)) return false;
  try {
    if (record.window_mode == 0) {
      *out = record;
    } else {
      // Window 1 of epoch 2451545 and step 32 runs from 2451577 to 2451609; a record ending at
      // 2451605 cuts it to 2451577 to 2451605.
      const double s = static_cast<double>(k) * record.window_step + record.window_epoch;
      const double e = s + record.window_step;
      if (!std::isfinite(s) || !std::isfinite(e) || !(s < e)) return false;
      const double start = record.jd_tdb_start < s ? s : record.jd_tdb_start;
      const double end = e < record.jd_tdb_end ? e : record.jd_tdb_end;
      if (!(start < end)) return false;
      SplitJulianDate start_sjd;
      SplitJulianDate end_sjd;
      if (!split_jd_from_double(start, &start_sjd) || !split_jd_from_double(end, &end_sjd)) {
        return false;
      }
      *out = record;
      out->jd_tdb_start = start;
      out->jd_tdb_end = end;
      // The copied split dates still describe the full interval and must follow the narrowed
      // double dates, since find_products compares the split ones.
      out->start_sjd = start_sjd;
      out->end_sjd = end_sjd;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  out->block_target_id = record.target_id;
  out->block_center_id = record.center_id;
  out->block_method_id = record.method_id;
  out->block_index = k;
  return true;
}

}  // namespace orvane
