// The SPK prober, kernel identities and route priorities.
//
// The prober recognises SPK kernels by their file name (.bsp, .spk), opens
// them and turns every usable segment into a ProductRecord, adding records
// for planet-centred pairs that two segments about a common barycentre give at
// once (Moon relative to Earth, a satellite relative to its planet, a
// barycentre relative to the Sun). Every record carries the kernel's identity
// as its product key: the SpkKernelId of a known JPL kernel read from the
// file's name, or kProductKeySpkGeneric for any other SPK file.
//
// An SpkKernelId holds 0x53504B ("SPK") in bits 40-63, the kernel group in
// bits 32-39 (0 planetary, 1 Mars, 2 Jupiter, 3 Saturn, 4 Uranus, 5 Neptune,
// 6 Pluto satellites) and the kernel number in bits 0-31. Its priority ranks
// routes: newer planetary ephemerides above older ones, satellite kernels by
// release.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ephemeris/formats/product_record.h"
#include "ephemeris/formats/spk_kernel.h"

namespace orvane {

using SpkKernelId = uint64_t;

inline constexpr SpkKernelId make_spk_kernel_id(uint32_t group, uint32_t number) {
  return (uint64_t{0x53504B} << 40) | (uint64_t{group & 0xFFu} << 32) | number;
}

// SpkKernelId group of the planetary (DE) kernels; groups 1-6 are the
// satellite kernels of Mars, Jupiter, Saturn, Uranus, Neptune and Pluto.
inline constexpr uint32_t kSpkGroupPlanetary = 0;

// A known JPL kernel: the name its files begin with, its SpkKernelId parts
// and its priority among the routes of one pair (larger first). This table is
// the one ranking of the known kernels: the default route policy derives its
// candidate order from it.
struct KnownSpkKernel {
  std::string_view name;
  uint32_t group;
  uint32_t number;
  int32_t priority;
};

// The known kernels in name-matching order.
std::span<const KnownSpkKernel> known_spk_kernels();

SpkKernelId spk_kernel_id_from_path(const std::string& path);
// True exactly for the planetary (DE) kernels of the known table.
bool is_known_de_kernel(uint64_t id);
// The known table's priority; 0 for any other id.
int32_t spk_kernel_priority(uint64_t id);

// Route priorities by file: full path first, then basename. Created empty;
// read-only once built.
class PriorityOverrides {
 public:
  PriorityOverrides();

  bool empty() const;
  // The override for the record's path or basename; `out` is 0 when none.
  bool find(const ProductRecord& record, int32_t* out) const;
  // find with any exception caught (then 0 and false).
  bool try_find(const ProductRecord& record, int32_t* out) const noexcept;

  std::unordered_map<std::string, int32_t> by_path;
  std::unordered_map<std::string, int32_t> by_basename;
};

// The override when there is one (overrides may be null), else the known
// kernel's priority for SPK records, the product key for OPM2 records, 0
// otherwise.
int64_t product_priority(const PriorityOverrides* overrides, const ProductRecord& record);
// -1 when a ranks above b, +1 when below, 0 when equal.
int compare_product_priority(const PriorityOverrides* overrides, const ProductRecord& a,
                             const ProductRecord& b);

// The SPK ProductProber: 0 not an SPK file name, 1 records appended, 2 failed
// with `out` unchanged. The options are not used.
int discover_spk_products(const std::string& path, const void* options,
                          std::vector<ProductRecord>* out);
void register_spk_discoverer(std::vector<ProductProber>* probers);

// Appends one record of target relative to center over [start, end] (TDB
// seconds past J2000), loaded in 32-day windows aligned on Julian date 0.
bool make_spk_product_record(const std::string& path, int32_t target, int32_t center, int32_t frame,
                             uint64_t product_key, uint64_t instance, double start, double end,
                             std::vector<ProductRecord>* out);
// The scanner's order: center, target, start, end, then position within the
// summary record, all ascending.
bool compare_segment_summaries(const internal::SegmentSummary& a,
                               const internal::SegmentSummary& b);

}  // namespace orvane
