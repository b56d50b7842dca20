// Custom methods: process-wide entries, each serving one (target, center,
// method, frame) route with data and state callbacks of its own. A product
// record of source type 8 names an entry by its id (the record's instance)
// and loads as a provider of source kind 8 whose one handle is the entry's
// loaded data.
//
// The library only reads the registry: nothing in it adds entries, so in a
// plain process every custom-method record fails to load. Callbacks run
// outside the registry's lock, on a copy of the entry.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/product_record.h"

namespace orvane {

// "CSTMETHD" read as a big-endian 64-bit integer.
inline constexpr uint64_t kProductKeyCustomMethod = 0x4353544D45544844ull;
inline constexpr int32_t kCustomMethodSourceTag = 1;
inline constexpr int32_t kCustomMethodSourceSubtag = 0;

// Reads the data of `path` (NUL-terminated) into a new buffer.
using MethodPathLoader = bool (*)(const char* path, void** data, uint64_t* length);
// Turns the caller's buffer into the loaded data (a new buffer).
using MethodBufferLoader = bool (*)(const void* data, uint64_t length, void** out_data,
                                    uint64_t* out_length);

struct CustomMethod {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  const void* data = nullptr;  // caller-owned
  uint64_t length = 0;         // bytes at data
  bool load_from_path = false;
  std::string path;
  MethodPathLoader path_loader = nullptr;
  // State callbacks; their user pointer is the loaded data.
  PositionCallback position = nullptr;
  VelocityCallback velocity = nullptr;
  AccelerationCallback acceleration = nullptr;
  MethodBufferLoader buffer_loader = nullptr;
  // Frees loaded data; when null the data must come from the default
  // allocation, which delete_method_data frees.
  ReleaseCallback release = nullptr;
};

namespace internal {

struct CustomMethodRegistry {
  CustomMethodRegistry();

  std::mutex mutex;
  uint64_t next_id = 1;  // nothing advances it
  std::unordered_map<uint64_t, CustomMethod> methods;
};

// Copies entry `id` under the lock; false when there is none.
bool find_custom_method(CustomMethodRegistry& registry, uint64_t id, CustomMethod* out);

// load_custom_method_block against a given registry.
bool load_custom_method_from(CustomMethodRegistry& registry, const ProductRecord& record,
                             EphemerisProvider* out);

// True once the process-wide registry has been constructed.
bool custom_method_registry_constructed();

}  // namespace internal

// The process-wide registry, constructed on first use (thread-safe, once) and
// destroyed at process exit.
internal::CustomMethodRegistry& init_custom_method_registry();

// Fills out from the entry named by a custom-method record (source type 8,
// the custom-method product key, source tag 1, subtag 0, the entry id in
// instance) whose four ids match the record's. The registry is constructed
// by the first call with a well-formed record. A failure leaves out as it was
// (or empty, when its handle array cannot grow).
bool load_custom_method_block(const ProductRecord& record, EphemerisProvider* out);

// The entry's loaded data: from its path loader when load_from_path is set,
// else from its buffer loader, else a private copy of its buffer (default
// allocation). The outputs are required.
bool fetch_custom_method_data(const CustomMethod& method, void** data, uint64_t* length);

// Frees loaded data with `release`, or with delete_method_data when release
// is null; null data is ignored.
void release_method_data(ReleaseCallback release, void* data);
// Frees data from the default allocation (what fetch_custom_method_data's
// private copies use).
void delete_method_data(void* data);

}  // namespace orvane
