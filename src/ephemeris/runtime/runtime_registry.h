// The product registry: every ProductRecord the runtime knows, indexed by
// route, and the opened sources (ProductHandle) of those products, so that a
// file is opened once per registry generation and shared by every block
// loaded from it.
//
// A route is (target_id, center_id, frame_id, method_id). The records of one
// route are held and returned in the order they were added; coverage is the
// half-open span [jd_tdb_start, jd_tdb_end) in TDB.
//
// The registry's own SharedMutex guards its records, route index and handle
// map: look-ups take it shared, additions exclusive. find_route_group,
// index_product and rebuild_route_index take no lock; their callers hold it.
// Lock order: the runtime lock, then this one, then the block cache's.
//
// The record-window functions fix the fixed-step sub-window of a product
// that holds an instant, the unit in which blocks are loaded and cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ephemeris/formats/product_record.h"
#include "ephemeris/formats/route_source.h"
#include "ephemeris/runtime/runtime_hash.h"
#include "ephemeris/runtime/shared_mutex.h"
#include "time/split_julian_date.h"

namespace orvane {

// The route hash: the runtime word chain over target, center, frame and
// method (each zero-extended from 32 bits), in this order.
uint64_t route_hash(int32_t target_id, int32_t center_id, int32_t frame_id, int32_t method_id);

// The runtime word chain over product_key, instance (whole), source_tag and
// source_subtag (zero-extended), in this order.
uint64_t hash_product_handle_key(const ProductHandleKey& key);

struct ProductHandleKeyHash {
  size_t operator()(const ProductHandleKey& key) const noexcept {
    return static_cast<size_t>(hash_product_handle_key(key));
  }
};

struct RouteGroup {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame_id = 0;
  int32_t method_id = 0;
  std::vector<uint64_t> records;  // indices into the registry's records, in the order added
};

// What a look-up of covering records asks for; the method is passed apart.
struct RouteQuery {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame_id = 0;
  SplitJulianDate jd_tdb;  // TDB
};

class RuntimeRegistry {
 public:
  // Keyed by route hash; one group per distinct route of that hash.
  using RouteIndex = std::unordered_map<uint64_t, std::vector<RouteGroup>, RuntimeHashValue>;
  using HandleMap = std::unordered_map<ProductHandleKey, ProductHandle, ProductHandleKeyHash>;

  RuntimeRegistry();
  RuntimeRegistry(const RuntimeRegistry&) = delete;
  RuntimeRegistry& operator=(const RuntimeRegistry&) = delete;

  // Appends a copy of record, its start_sjd and end_sjd recomputed from
  // jd_tdb_start and jd_tdb_end, and indexes it. False when a date does not
  // convert (a non-finite one) or memory runs out; records and route index
  // are then as they were.
  bool add_product(const ProductRecord& record);
  uint64_t product_count() const;
  // out is reset to an empty record first; false when index is out of range.
  bool product_at(uint64_t index, ProductRecord* out) const;
  // Replaces out with the records of the query's route and method that cover
  // the query instant, in the order added. False when out is null, the route
  // is unknown, nothing covers the instant, or memory runs out.
  bool find_products(const RouteQuery& query, int32_t method_id,
                     std::vector<ProductRecord>* out) const;
  // The same, and *group_found tells whether the route has a group at all
  // (whatever the instant).
  bool find_products(const RouteQuery& query, int32_t method_id, std::vector<ProductRecord>* out,
                     bool* group_found) const;

  // Without locking; null when the route has no group.
  const RouteGroup* find_route_group(int32_t target_id, int32_t center_id, int32_t frame_id,
                                     int32_t method_id) const;
  // Index maintenance with the exclusive lock held. index_product lets an
  // allocation failure propagate, with the index as it was before the call;
  // rebuild_route_index catches it and leaves the index empty.
  bool index_product(uint64_t index);
  bool rebuild_route_index();

  // Inserts or replaces the handle of its key. Refused for a key without
  // product key or source tag, for source type 0, and for a null strong
  // pointer unless the source type is 1 or 7. An OPM2 handle (type 1) is kept
  // by its weak pointer only, so the view stays open only while a loaded
  // block or an evaluation holds it.
  bool store_handle(const ProductHandle& handle);
  // out is reset first. True when the key is stored; a type-1 handle comes
  // back with its strong pointer revived from the weak one, null when the
  // view has been released. An allocation failure while copying propagates.
  bool find_handle(const ProductHandleKey& key, ProductHandle* out) const;

  // Replaces the whole content with a copy of other's; both then share the
  // opened products. An allocation failure while copying propagates and
  // leaves this registry unchanged.
  RuntimeRegistry& assign(const RuntimeRegistry& other);

  // A value no registry held before, renewed by every change of the route
  // index (index_product, rebuild_route_index, assign): a registry's address
  // and its wiring name one set of routes for good.
  uint64_t wiring() const { return wiring_generation.load(std::memory_order_acquire); }
  void renew_wiring();

  std::vector<ProductRecord> records;
  RouteIndex route_index;
  HandleMap handle_map;
  mutable SharedMutex lock;
  std::atomic<uint64_t> wiring_generation{0};
};

// The window index of the record's grid that holds t (TDB): 0 for a record
// of window_mode 0, else floor((t - window_epoch) / window_step), which must
// lie in [window_first, window_first + window_count) and in i32. False when
// out is null, t is invalid, the coverage is not finite and ordered, or t
// lies outside [jd_tdb_start, jd_tdb_end).
bool product_window_index(const ProductRecord& record, SplitJulianDate t, int32_t* out);

// out = the record narrowed to the window holding t: its coverage cut to the
// window [k * step + epoch, that + step), with start_sjd and end_sjd
// recomputed, the whole record for window_mode 0; its block fields set to
// target, center, method and k. False when there is no window or the cut
// would be empty.
bool narrow_product_to_window(const ProductRecord& record, SplitJulianDate t, ProductRecord* out);

}  // namespace orvane
