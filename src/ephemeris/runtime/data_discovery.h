// Data-file discovery: turns explicitly named paths and the data roots into
// product records and puts them into a product registry under construction.
//
// A regular file is offered to the format probers in a fixed order (OPM2,
// SPK, OKE1, OKC1); a directory is read from its catalogue cache `index.opc`
// when it has one or is named data, opm2 or sbdb (rewriting the catalogue
// after a scan when reading fails), and is otherwise scanned file by file in
// byte order of path. Every record of an explicit path is added; a data
// root's records are added only where they do not overlap the coverage of a
// record added before them, so explicit files win over every root and an
// earlier root over a later one. Before records are added their product
// handle keys are made unique against the registry and their own batch,
// while the records of one file keep sharing one key.
//
// Results are true or false only; nothing is logged and nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ephemeris/formats/product_record.h"
#include "ephemeris/formats/route_source.h"
#include "ephemeris/runtime/runtime_registry.h"

namespace orvane {

// The environment variable naming a data root searched after the configured
// one.
inline constexpr char kDataRootEnvironmentVariable[] = "ORVANE_DATA_ROOT";

// Appends the OPM2, SPK, OKE1 and OKC1 probers in this order. False when out
// is null or not all four could be appended.
bool register_product_probers(std::vector<ProductProber>* out);

// The products at one path (a data file or a directory), probed strictly or
// leniently. On success out is replaced by the non-empty list found; on
// failure out is left as it was.
bool discover_products(const std::string& path, bool strict, std::vector<ProductRecord>* out);

// The records of one directory from its catalogue at catalog_path (empty: no
// catalogue), or from a scan that is then written as the catalogue (the
// write's outcome is ignored). options points at an int whose low byte is
// the strict flag.
bool load_product_catalog(const std::string& directory, const std::string& catalog_path,
                          const std::vector<ProductProber>& probers, const void* options,
                          std::vector<ProductRecord>* out);

// Probes every regular file under directory, in ascending byte order of
// path, into out (emptied first). A file no prober claims is skipped; one a
// prober claims and fails, or claims without records, ends a strict scan
// with false (out keeps the earlier files' records) and is skipped in a
// lenient one. True when out is not empty.
bool scan_data_root(const std::string& directory, const std::vector<ProductProber>& probers,
                    const void* options, std::vector<ProductRecord>* out);

// Adds path to roots: as it is when its last component is data, opm2 or
// sbdb, else its "data" subdirectory; trimmed, and not twice.
void add_data_root(std::string_view path, std::vector<std::string>* roots);

// Coverage of the records added so far, by (target, center, method, frame).
struct CoverageKey {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  friend bool operator==(const CoverageKey&, const CoverageKey&) = default;
};
struct CoverageKeyHash {
  size_t operator()(const CoverageKey& key) const noexcept;
};
struct CoverageInterval {
  double start = 0.0;
  double end = 0.0;
};
using CoverageSet = std::unordered_map<CoverageKey, std::vector<CoverageInterval>, CoverageKeyHash>;

// Appends the record's [jd_tdb_start, jd_tdb_end) under its key.
void coverage_set_insert(CoverageSet* set, const ProductRecord& record);
// True when an interval of the record's key overlaps the record's span (open
// intervals: touching ends do not overlap).
bool coverage_set_overlaps(const CoverageSet& set, const ProductRecord& record);

// Product handle keys handed out by one assign_unique_instances call.
using UsedKeys = std::unordered_set<ProductHandleKey, ProductHandleKeyHash>;

// One key decision of a batch: the records of one file (same incoming key,
// source type and path) all take the assigned key.
struct BatchKey {
  ProductHandleKey incoming;
  int32_t source_type = 0;
  std::string path;
  ProductHandleKey assigned;
};
struct BatchKeys {
  std::vector<BatchKey> entries;
  // (incoming key, source type, path) -> index into entries.
  std::unordered_map<std::string, size_t> index;
};
void remember_batch_key(BatchKeys* batch, const ProductHandleKey& incoming, int32_t source_type,
                        const std::string& path, const ProductHandleKey& assigned);

// The first instance n from start (1 when start is 0) for which
// (product_key, n, tag, subtag) is neither among used nor held by the
// registry; after 2^64 - 1 comes 1, and 0 is never returned.
uint64_t next_free_instance(const RuntimeRegistry& registry, uint64_t product_key, int32_t tag,
                            int32_t subtag, uint64_t start, const UsedKeys& used);

// Makes the records' product handle keys unique, in place: a key that the
// registry holds for another file, or that another file of the batch took,
// moves to a free instance; the records of one file keep one key, and the
// bodies of one OKC1 catalogue move together, keeping their gaps. False when
// records or registry is null, one catalogue holds two bodies of one
// instance, a catalogue cannot be moved, or memory runs out.
bool assign_unique_instances(std::vector<ProductRecord>* records, const RuntimeRegistry* registry);

// Registers the record's source in the registry: an OPM2 handle without an
// opened object (opened on first use), any other source opened now unless
// its key is already held. False when nothing was stored (including a key
// already held); callers do not report it.
bool register_product_handle(const ProductRecord& record, RuntimeRegistry* registry);

// Discovery for one explicit path: every record found there, renumbered, is
// added and its source registered. False when path is null or empty, the
// registry is null, nothing is found, renumbering fails, or an add fails
// (records added before stay).
bool load_products_at_path(const char* path, bool strict, RuntimeRegistry* registry);

// The data-root pass: data_root (null or empty: none), the directory named by
// ORVANE_DATA_ROOT, "data" and "../data", each through add_data_root, those
// equal to an explicit path left out, each discovered leniently and added
// where it does not overlap what the registry already covers. A root that is
// missing or whose discovery fails is skipped; a renumbering or add failure
// ends the pass, keeping what was added.
void discover_data_roots(RuntimeRegistry* registry, const std::vector<std::string>& explicit_paths,
                         const char* data_root);

}  // namespace orvane
