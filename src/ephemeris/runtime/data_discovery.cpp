/*
 * Finds products at a path or under the default data roots and enters them in a RuntimeRegistry.
 * discover_products gathers records from a catalogue or by probing files, assign_unique_instances
 * then settles their instance numbers, and after that the records and their handles are
 * registered. That order is required, because the handle key contains the instance. The pass over
 * default roots also carries a CoverageSet, so what is already registered, and then earlier roots,
 * take precedence over later ones; loading an explicit path applies no such filter.
 */
#include "ephemeris/runtime/data_discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <shared_mutex>
#include <tuple>

#include "ephemeris/formats/okc1_catalog.h"
#include "ephemeris/formats/oke1_file.h"
#include "ephemeris/formats/opm2_prober.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/catalog_cache.h"
#include "ephemeris/runtime/data_paths.h"
#include "ephemeris/runtime/runtime_hash.h"

namespace orvane {
namespace {

// The top of the instance range. next_free_instance wraps from it to 1, and move_group compares
// against it before adding, so that sums cannot overflow.
constexpr uint64_t kMaxInstance = std::numeric_limits<uint64_t>::max();

// These names serve two rules: discover_products may create a catalogue in such a directory where
// none exists yet, and add_data_root takes such a path as a root without appending "data".
bool is_cataloguing_name(const std::string& name) {
  return name == "data" || name == "opm2" || name == "sbdb";
}

bool is_directory(const std::string& path) {
  struct stat st;
  return internal::stat_path(path, &st) && S_ISDIR(st.st_mode);
}

// Offers path to the probers in order. kProbeNotMine when none claims it;
// kProbeAppended when one claimed it and appended records; kProbeFailed when
// one claimed it and failed or appended nothing, out then cut back to its
// length before the call. Exceptions propagate.
int probe_file(const std::string& path, const std::vector<ProductProber>& probers,
               const void* options, std::vector<ProductRecord>* out) {
  for (ProductProber prober : probers) {
    const size_t before = out->size();
    const int result = prober(path, options, out);
    if (result == kProbeNotMine) continue;
    if (result == kProbeAppended && out->size() > before) return kProbeAppended;
    if (out->size() > before) out->resize(before);
    return kProbeFailed;
  }
  return kProbeNotMine;
}

// The fixed 28-byte prefix means that no path can be mistaken for part of the numbers, so no
// separator is needed. Copying field by field keeps struct padding, whose bytes are unspecified,
// out of the key.
std::string batch_lookup_key(const ProductHandleKey& key, int32_t source_type,
                             const std::string& path) {
  // The handle key's fields and the source type as raw bytes (8 + 8 + 4 + 4
  // + 4), then the path: a key of a hash map, never decoded.
  std::string s(28, '\0');
  std::memcpy(s.data(), &key.product_key, 8);
  std::memcpy(s.data() + 8, &key.instance, 8);
  std::memcpy(s.data() + 16, &key.source_tag, 4);
  std::memcpy(s.data() + 20, &key.source_subtag, 4);
  std::memcpy(s.data() + 24, &source_type, 4);
  s += path;
  return s;
}

ProductHandleKey key_with_instance(const ProductRecord& r, uint64_t instance) {
  return ProductHandleKey{r.product_key, instance, r.source_tag, r.source_subtag};
}

bool registry_has(const RuntimeRegistry& registry, const ProductHandleKey& key,
                  ProductHandle* found) {
  return registry.find_handle(key, found);
}

// used holds keys handed out in the current batch, which the registry does not know yet, so both
// have to be asked.
bool is_taken(const RuntimeRegistry& registry, const ProductHandleKey& key, const UsedKeys& used) {
  ProductHandle found;
  return used.count(key) != 0 || registry_has(registry, key, &found);
}

// The instances, ascending, of the keys (product_key, *, tag, subtag) that
// are among used or held by the registry.
std::vector<uint64_t> taken_instances(const RuntimeRegistry& registry, uint64_t product_key,
                                      int32_t tag, int32_t subtag, const UsedKeys& used) {
  std::vector<uint64_t> out;
  auto collect = [&](const ProductHandleKey& k) {
    if (k.product_key == product_key && k.source_tag == tag && k.source_subtag == subtag) {
      out.push_back(k.instance);
    }
  };
  for (const ProductHandleKey& k : used) collect(k);
  {
    // The shared lock covers just the walk over handle_map. The result is a snapshot, and a key
    // present in both places appears twice, which the search in move_group tolerates.
    std::shared_lock<SharedMutex> guard(registry.lock);
    for (const auto& entry : registry.handle_map) collect(entry.first);
  }
  // move_group runs lower_bound on this list, which needs ascending order.
  std::sort(out.begin(), out.end());
  return out;
}

// Catalogue bodies that share a path and all key fields except the instance. They are kept or
// renumbered together, so that the gaps between their instances survive.
struct CatalogueGroup {
  std::vector<size_t> members;  // indices into the records, in batch order
  uint64_t product_key = 0;
  int32_t source_tag = 0;
  int32_t source_subtag = 0;
};

// Moves one conflicting catalogue group to the first base at which every
// instance of [base, base + span] is free, keeping the members' order and
// gaps. The free-range test looks at the taken instances themselves rather
// than at every instance of the range, so a catalogue whose instances lie
// far apart costs no more than one that is dense.
bool move_group(const CatalogueGroup& group, const RuntimeRegistry& registry,
                std::vector<ProductRecord>* records, UsedKeys* used) {
  // The starting values are swapped extremes, so the first member sets both bounds.
  uint64_t first = kMaxInstance;
  uint64_t last = 0;
  for (size_t m : group.members) {
    first = std::min(first, (*records)[m].instance);
    last = std::max(last, (*records)[m].instance);
  }
  // Instances 5, 7 and 12 give first = 5 and span = 7.
  const uint64_t span = last - first;
  if (span >= kMaxInstance - 1) return false;
  const std::vector<uint64_t> taken =
      taken_instances(registry, group.product_key, group.source_tag, group.source_subtag, *used);
  // first + 1 becomes 0 when first is the largest instance; next_free_instance treats a start of 0
  // as 1.
  uint64_t base = next_free_instance(registry, group.product_key, group.source_tag,
                                     group.source_subtag, first + 1, *used);
  // Each pass jumps past the taken instance that blocks the range. With members 5, 7, 12 and 5, 7,
  // 24 taken, base starts at 6, the range 6 to 13 hits 7, base becomes 8, and 8 to 15 is free
  // because the next taken one is 24. The members become 8, 10 and 15.
  for (;;) {
    // A range that would pass 2^64 - 1 cannot hold the group.
    if (base > kMaxInstance - span) return false;
    const auto hit = std::lower_bound(taken.begin(), taken.end(), base);
    if (hit == taken.end() || *hit > base + span) break;
    // Nothing lies above this instance, and adding 1 to it would wrap to 0.
    if (*hit == kMaxInstance) return false;
    base = next_free_instance(registry, group.product_key, group.source_tag, group.source_subtag,
                              *hit + 1, *used);
  }
  // Members change only once a range has been found, so a false return leaves this group's numbers
  // as they were. Entering the new keys in used makes later groups avoid them.
  for (size_t m : group.members) {
    ProductRecord& r = (*records)[m];
    r.instance = r.instance - first + base;
    used->insert(key_with_instance(r, r.instance));
  }
  return true;
}

// Works in two passes. The loop over records settles file sources one by one and only collects
// catalogue bodies; the loop over groups then fits each group around the keys already used.
bool assign_instances(std::vector<ProductRecord>* records, const RuntimeRegistry& registry) {
  BatchKeys batch;
  UsedKeys used;
  used.max_load_factor(kRuntimeMaxLoadFactor);
  // (path, product_key, tag, subtag) -> group index, groups in creation order.
  std::map<std::tuple<std::string, uint64_t, int32_t, int32_t>, size_t> group_index;
  std::vector<CatalogueGroup> groups;

  for (size_t i = 0; i < records->size(); ++i) {
    ProductRecord& r = (*records)[i];
    // A record without a product key keeps its instance and reserves nothing.
    if (r.product_key == 0) continue;
    const int32_t type = r.source_type;
    // Type 6 is renumbered like a file source too, though no prober gives it.
    if (type == kSourceTypeOpm2 || type == kSourceTypeSpk || type == kSourceTypeOke1 || type == 6) {
      const ProductHandleKey key = product_handle_key(r);
      // A later record of the same file with the same incoming key gets the number its first
      // record got, so that the blocks of one file stay under one handle key.
      const auto known = batch.index.find(batch_lookup_key(key, type, r.path));
      if (known != batch.index.end()) {
        r.instance = batch.entries[known->second].assigned.instance;
        continue;
      }
      ProductHandle held;
      const bool registry_holds = registry_has(registry, key, &held);
      // The key may stay when the registry lacks it or holds it for this same path, and no earlier
      // record of the batch uses it. Loading the same file again therefore keeps its number.
      if ((!registry_holds || held.path == r.path) && used.count(key) == 0) {
        remember_batch_key(&batch, key, type, r.path, key);
        used.insert(key);
        continue;
      }
      // If files A and B both arrive with instance 1 and nothing else is taken, A keeps 1 and B
      // gets 2. The move is remembered under B's incoming key, so B's further records with
      // instance 1 also get 2.
      const uint64_t n = next_free_instance(registry, r.product_key, r.source_tag, r.source_subtag,
                                            r.instance + 1, used);
      const ProductHandleKey moved = key_with_instance(r, n);
      remember_batch_key(&batch, key, type, r.path, moved);
      used.insert(moved);
      r.instance = n;
    } else if (type == kSourceTypeOkc1Body) {
      // groups.size() is the index the new group will have, which holds because a group is pushed
      // exactly when the map entry was created.
      const auto [it, created] = group_index.try_emplace(
          std::make_tuple(r.path, r.product_key, r.source_tag, r.source_subtag), groups.size());
      if (created) {
        groups.push_back(CatalogueGroup{{}, r.product_key, r.source_tag, r.source_subtag});
      }
      groups[it->second].members.push_back(i);
    } else {
      // Other source types keep their instance but reserve the key, so that records and groups
      // settled after them avoid it.
      used.insert(product_handle_key(r));
    }
  }

  for (const CatalogueGroup& group : groups) {
    bool conflict = false;
    std::vector<uint64_t> instances;
    instances.reserve(group.members.size());
    for (size_t m : group.members) {
      const ProductRecord& r = (*records)[m];
      const ProductHandleKey key = product_handle_key(r);
      ProductHandle held;
      // Members are not added to used until their whole group is settled, so a group cannot
      // conflict with itself here. A key the registry holds for the same path is no conflict.
      if (used.count(key) != 0 || (registry_has(registry, key, &held) && held.path != r.path)) {
        conflict = true;
      }
      instances.push_back(r.instance);
    }
    std::sort(instances.begin(), instances.end());
    // Members differ in the instance alone, so two equal instances are two equal keys. Shifting
    // the group would keep them equal, so the whole batch fails.
    if (std::adjacent_find(instances.begin(), instances.end()) != instances.end()) return false;
    if (!conflict) {
      for (size_t m : group.members) used.insert(product_handle_key((*records)[m]));
    } else if (!move_group(group, registry, records, &used)) {
      return false;
    }
  }
  return true;
}

// Adds the records of one data root that do not overlap the coverage so far.
// False ends the pass.
bool add_root_records(const std::vector<ProductRecord>& list, RuntimeRegistry* registry,
                      CoverageSet* coverage) {
  for (const ProductRecord& r : list) {
    // The set grows inside this loop, so a record is also skipped when it overlaps an earlier one
    // of the same list.
    if (coverage_set_overlaps(*coverage, r)) continue;
    try {
      if (!registry->add_product(r)) return false;
      coverage_set_insert(coverage, r);
    } catch (...) {
      return false;
    }
    // A handle that cannot be registered does not end the pass: the result and exceptions are
    // dropped, and the product added above stays in the registry.
    try {
      register_product_handle(r, registry);
    } catch (...) {
    }
  }
  return true;
}

}  // namespace

// The order of registration is the order in which probe_file offers a file, and the first prober
// to claim it decides.
bool register_product_probers(std::vector<ProductProber>* out) {
  if (out == nullptr) return false;
  // out may already hold probers, so the final check counts only what was added here.
  const size_t before = out->size();
  if (!register_opm2_prober(out)) return false;
  register_spk_discoverer(out);
  register_oke1_discoverer(out);
  register_okc1_discoverer(out);
  // One prober for each of the four file formats above.
  return out->size() == before + 4;
}

bool scan_data_root(const std::string& directory, const std::vector<ProductProber>& probers,
                    const void* options, std::vector<ProductRecord>* out) {
  if (out == nullptr || directory.empty() || !is_directory(directory)) return false;
  // options is read as an int of which the low byte alone counts: 1 is strict, 0 and 256 are not,
  // and null means not strict.
  const bool strict = options != nullptr && (*static_cast<const int*>(options) & 0xFF) != 0;
  try {
    out->clear();
    std::vector<std::string> files;
    if (!list_regular_files(directory, &files)) return false;
    // Sorting makes the record order independent of the directory's listing order. That matters
    // later, because assign_instances lets the earlier of two clashing file records keep its
    // number.
    std::sort(files.begin(), files.end());  // bytes, unsigned, shorter first
    for (const std::string& file : files) {
      // A file that no prober claims is passed over in both modes. One that is claimed but fails
      // ends a strict scan, and otherwise just contributes no records.
      if (probe_file(file, probers, options, out) == kProbeFailed && strict) return false;
    }
    return !out->empty();
  } catch (...) {
    out->clear();
    return false;
  }
}

// Tries the catalogue first and falls back to a scan when it is absent, stale or damaged. The
// scan's records then go into a new catalogue for the next call.
bool load_product_catalog(const std::string& directory, const std::string& catalog_path,
                          const std::vector<ProductProber>& probers, const void* options,
                          std::vector<ProductRecord>* out) {
  if (out == nullptr) return false;
  if (!catalog_path.empty() && read_catalog_cache(catalog_path, directory, out)) return true;
  if (!scan_data_root(directory, probers, options, out)) return false;
  // The result is ignored because the records are already complete; in a directory that cannot be
  // written, the next call scans again.
  if (!catalog_path.empty()) write_catalog_cache(catalog_path, directory, *out);
  return true;
}

bool discover_products(const std::string& path, bool strict, std::vector<ProductRecord>* out) {
  if (out == nullptr || path.empty()) return false;
  try {
    struct stat st;
    if (!internal::stat_path(path, &st)) return false;
    std::vector<ProductProber> probers;
    if (!register_product_probers(&probers)) return false;
    const int options = strict ? 1 : 0;
    // Results gather here and are swapped into out at the end, so a failure leaves the caller's
    // vector unchanged.
    std::vector<ProductRecord> local;
    if (S_ISREG(st.st_mode)) {
      // A file named directly has to yield records even when strict is off, unlike a file met
      // during a directory scan.
      if (probe_file(path, probers, &options, &local) != kProbeAppended) return false;
    } else if (S_ISDIR(st.st_mode)) {
      const std::string catalog = join_path(path, kCatalogFileName);
      struct stat cst;
      // An existing catalogue is used, and rewritten if stale, in a directory of any name; a
      // missing one is created only where is_cataloguing_name allows it.
      const bool use_catalog = (internal::stat_path(catalog, &cst) && S_ISREG(cst.st_mode)) ||
                               is_cataloguing_name(path_basename(path));
      // When the catalogue route fails, the directory is scanned afresh; scan_data_root clears
      // local first, so nothing from the failed attempt remains.
      if (!(use_catalog && load_product_catalog(path, catalog, probers, &options, &local)) &&
          !scan_data_root(path, probers, &options, &local)) {
        return false;
      }
    } else {
      return false;
    }
    if (local.empty()) return false;
    out->swap(local);
    return true;
  } catch (...) {
    return false;
  }
}

// A path already ending in one of the cataloguing names is taken as it is, so "x/opm2" stays,
// while "x" becomes "x/data".
void add_data_root(std::string_view path, std::vector<std::string>* roots) {
  const std::string trimmed = trim_path(path);
  if (trimmed.empty()) return;
  if (is_cataloguing_name(path_basename(trimmed))) {
    add_unique_path(roots, trimmed);
  } else {
    add_unique_path(roots, join_path(trimmed, "data"));
  }
}

// Equal keys hash alike because the same four fields enter in the same order from a fixed seed.
// The cast drops the high bits where size_t is narrower than 64 bits.
size_t CoverageKeyHash::operator()(const CoverageKey& key) const noexcept {
  uint64_t h = kRuntimeHashSeed;
  h = runtime_hash_word32(h, key.target_id);
  h = runtime_hash_word32(h, key.center_id);
  h = runtime_hash_word32(h, key.method_id);
  h = runtime_hash_word32(h, key.frame_id);
  return static_cast<size_t>(h);
}

namespace {
// Method and frame are part of the key, so products of one target and center with different
// methods do not shadow each other.
CoverageKey coverage_key(const ProductRecord& r) {
  return CoverageKey{r.target_id, r.center_id, r.method_id, r.frame_id};
}
}  // namespace

void coverage_set_insert(CoverageSet* set, const ProductRecord& record) {
  if (set == nullptr) return;
  (*set)[coverage_key(record)].push_back(CoverageInterval{record.jd_tdb_start, record.jd_tdb_end});
}

bool coverage_set_overlaps(const CoverageSet& set, const ProductRecord& record) {
  const auto found = set.find(coverage_key(record));
  if (found == set.end()) return false;
  for (const CoverageInterval& i : found->second) {
    // Strict comparisons let intervals touch: 10 to 20 and 20 to 30 do not overlap, since 20 < 20
    // is false. A partial overlap is enough for true, so add_root_records skips such a record
    // whole, including the part not yet covered.
    if (i.start < record.jd_tdb_end && record.jd_tdb_start < i.end) return true;
  }
  return false;
}

// The index stores a position in entries, which stays right when the vector grows. emplace keeps
// an existing entry, so the first assignment remembered for a key stands.
void remember_batch_key(BatchKeys* batch, const ProductHandleKey& incoming, int32_t source_type,
                        const std::string& path, const ProductHandleKey& assigned) {
  if (batch == nullptr) return;
  batch->entries.push_back(BatchKey{incoming, source_type, path, assigned});
  batch->index.emplace(batch_lookup_key(incoming, source_type, path), batch->entries.size() - 1);
}

// Never returns 0: a start of 0 counts as 1, and the search wraps from the largest value to 1.
// With 3 and 4 taken, a start of 3 gives 5. Nothing is reserved, so the caller has to add the key
// to used before asking again.
uint64_t next_free_instance(const RuntimeRegistry& registry, uint64_t product_key, int32_t tag,
                            int32_t subtag, uint64_t start, const UsedKeys& used) {
  uint64_t n = start == 0 ? 1 : start;
  while (is_taken(registry, ProductHandleKey{product_key, n, tag, subtag}, used)) {
    n = n == kMaxInstance ? 1 : n + 1;
  }
  return n;
}

// Changes records in place. After false some may already carry new numbers, so the batch should be
// dropped, as both callers here do.
bool assign_unique_instances(std::vector<ProductRecord>* records, const RuntimeRegistry* registry) {
  if (records == nullptr || registry == nullptr) return false;
  if (records->empty()) return true;
  try {
    return assign_instances(records, *registry);
  } catch (...) {
    return false;
  }
}

bool register_product_handle(const ProductRecord& record, RuntimeRegistry* registry) {
  if (registry == nullptr || record.product_key == 0 || record.path.empty()) return false;
  try {
    ProductHandle handle;
    // An OPM2 handle is stored with key, type and path alone, without open_route_source; other
    // types go through that call first.
    if (record.source_type == kSourceTypeOpm2) {
      handle.key = product_handle_key(record);
      handle.source_type = kSourceTypeOpm2;
      handle.path = record.path;
      return registry->store_handle(handle);
    }
    // With a handle already under this key, nothing is opened. This is the normal outcome for
    // later records that share a key, and one reason why callers ignore a false return.
    if (registry->find_handle(product_handle_key(record), &handle)) return false;
    return open_route_source(record, &handle) && registry->store_handle(handle);
  } catch (...) {
    return false;
  }
}

bool load_products_at_path(const char* path, bool strict, RuntimeRegistry* registry) {
  if (path == nullptr || path[0] == '\0' || registry == nullptr) return false;
  try {
    std::vector<ProductRecord> records;
    if (!discover_products(trim_path(path), strict, &records)) return false;
    if (!assign_unique_instances(&records, registry)) return false;
    for (const ProductRecord& r : records) {
      // A refusal here ends the load, but records added before it stay in the registry. The handle
      // registration that follows is best effort and does not affect the result.
      if (!registry->add_product(r)) return false;
      register_product_handle(r, registry);
    }
    return true;
  } catch (...) {
    return false;
  }
}

void discover_data_roots(RuntimeRegistry* registry, const std::vector<std::string>& explicit_paths,
                         const char* data_root) {
  if (registry == nullptr) return;
  try {
    std::vector<std::string> roots;
    // The order sets precedence, since earlier roots claim coverage first: the caller's root, the
    // environment's, then "data" and "../data" relative to the working directory.
    if (data_root != nullptr && data_root[0] != '\0') add_data_root(data_root, &roots);
    const char* env = std::getenv(kDataRootEnvironmentVariable);
    if (env != nullptr && env[0] != '\0') add_data_root(env, &roots);
    add_data_root("data", &roots);
    add_data_root("../data", &roots);
    // Drops roots that the caller also names in explicit_paths, so this pass does not go through
    // them.
    std::erase_if(roots, [&](const std::string& root) {
      return std::any_of(explicit_paths.begin(), explicit_paths.end(),
                         [&](const std::string& p) { return same_path(root, p); });
    });

    CoverageSet coverage;
    coverage.max_load_factor(kRuntimeMaxLoadFactor);
    // Coverage is seeded from the products registered before this pass, so discovered data fills
    // gaps around them instead of duplicating them.
    const uint64_t count = registry->product_count();
    ProductRecord existing;
    for (uint64_t i = 0; i < count; ++i) {
      if (registry->product_at(i, &existing)) coverage_set_insert(&coverage, existing);
    }

    for (const std::string& root : roots) {
      if (!is_directory(root)) continue;
      std::vector<ProductRecord> list;
      // Not strict, so one unreadable file does not cost the whole root, and a root that yields
      // nothing is skipped.
      if (!discover_products(root, false, &list)) continue;
      // Runs per root, after the previous root was registered, so its handles are seen as taken.
      // Unlike a failed discovery, a numbering failure ends the whole pass.
      if (!assign_unique_instances(&list, registry)) return;
      if (!add_root_records(list, registry, &coverage)) return;
    }
  } catch (...) {
    // Running out of memory ends the pass; what was added stays.
  }
}

}  // namespace orvane
