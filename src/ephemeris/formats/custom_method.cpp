// The custom-method registry and the loading of a custom-method block.
#include "ephemeris/formats/custom_method.h"

#include <atomic>
#include <cstring>
#include <new>

namespace orvane {
namespace internal {
namespace {

std::atomic<bool> g_registry_constructed{false};

bool is_custom_method_record(const ProductRecord& record) {
  return record.source_type == kSourceTypeCustomMethod &&
         record.product_key == kProductKeyCustomMethod &&
         record.source_tag == kCustomMethodSourceTag &&
         record.source_subtag == kCustomMethodSourceSubtag;
}

bool serves_record(const CustomMethod& m, const ProductRecord& record) {
  return m.target_id == record.target_id && m.center_id == record.center_id &&
         m.method_id == record.method_id && m.frame_id == record.frame_id;
}

}  // namespace

CustomMethodRegistry::CustomMethodRegistry() {
  methods.max_load_factor(1.0f);
  g_registry_constructed.store(true, std::memory_order_release);
}

bool custom_method_registry_constructed() {
  return g_registry_constructed.load(std::memory_order_acquire);
}

bool find_custom_method(CustomMethodRegistry& registry, uint64_t id, CustomMethod* out) {
  if (out == nullptr) return false;
  try {
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.methods.find(id);
    if (it == registry.methods.end()) return false;
    *out = it->second;  // the path string may allocate
    return true;
  } catch (...) {
    return false;
  }
}

bool load_custom_method_from(CustomMethodRegistry& registry, const ProductRecord& record,
                             EphemerisProvider* out) {
  // The record must name a registered method (copied: the lock is released
  // before any of its callbacks runs) that serves the record's route.
  if (out == nullptr || !is_custom_method_record(record)) return false;
  CustomMethod method;
  if (!find_custom_method(registry, record.instance, &method)) return false;
  if (!serves_record(method, record)) return false;
  // The method's data. A loader that succeeds with nothing usable still hands over
  // what it allocated, so that is freed rather than lost.
  void* data = nullptr;
  uint64_t length = 0;
  if (!fetch_custom_method_data(method, &data, &length)) return false;
  if (data == nullptr || length == 0) {
    release_method_data(method.release, data);
    return false;
  }
  // One handle, the data, served for the record's target.
  out->clear();
  out->source_kind = kSourceKindCustom;
  out->position = method.position;
  out->velocity = method.velocity;
  out->position_velocity = nullptr;
  out->acceleration = method.acceleration;
  out->state = nullptr;
  out->release = method.release != nullptr ? method.release : delete_method_data;
  try {
    out->handles.push_back(data);
  } catch (...) {
    release_method_data(method.release, data);
    out->clear();
    return false;
  }
  out->body_id = record.target_id;
  out->footprint = length;
  return true;
}

}  // namespace internal

internal::CustomMethodRegistry& init_custom_method_registry() {
  static internal::CustomMethodRegistry registry;
  return registry;
}

bool load_custom_method_block(const ProductRecord& record, EphemerisProvider* out) {
  // Only a well-formed custom-method record constructs the registry.
  if (out == nullptr || !internal::is_custom_method_record(record)) return false;
  return internal::load_custom_method_from(init_custom_method_registry(), record, out);
}

bool fetch_custom_method_data(const CustomMethod& method, void** data, uint64_t* length) {
  if (data == nullptr || length == nullptr) return false;
  *data = nullptr;
  *length = 0;
  if (method.load_from_path) {
    // The loader sees a NUL-terminated string: a path holding a NUL would
    // name another file.
    if (method.path_loader == nullptr || method.path.empty() ||
        method.path.find('\0') != std::string::npos) {
      return false;
    }
    return method.path_loader(method.path.c_str(), data, length);
  }
  if (method.buffer_loader != nullptr) {
    return method.buffer_loader(method.data, method.length, data, length);
  }
  if (method.data == nullptr || method.length == 0) return false;
  if (method.length > SIZE_MAX) return false;
  void* copy = ::operator new(static_cast<size_t>(method.length), std::nothrow);
  if (copy == nullptr) return false;
  std::memcpy(copy, method.data, static_cast<size_t>(method.length));
  *data = copy;
  *length = method.length;
  return true;
}

void release_method_data(ReleaseCallback release, void* data) {
  if (data == nullptr) return;
  if (release != nullptr) {
    release(data);
  } else {
    delete_method_data(data);
  }
}

void delete_method_data(void* data) {
  ::operator delete(data);
}

}  // namespace orvane
