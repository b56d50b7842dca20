// One family of swappable models: entries keyed by int32 model id, an
// optional preferred order, and the operations on them under the caller's
// mutex. The model registry keeps its families with these; a layer above
// that owns a family of its own (astrometry's aberration models) keeps it
// the same way.
//
// Allocation failures are swallowed: a registration is then simply not made
// and a later look-up reports the model missing; an order is left unchanged.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvane {

template <class Callback>
struct ModelEntry {
  int32_t id = 0;
  Callback callback = nullptr;
};

template <class Callback>
using ModelFamily = std::unordered_map<int32_t, ModelEntry<Callback>>;

// Creates the entry or replaces its callback; a null callback is ignored.
template <class Callback>
void store_model(std::mutex& mutex, ModelFamily<Callback>& family, int32_t id, Callback callback) {
  if (callback == nullptr) return;
  try {
    std::lock_guard<std::mutex> lock(mutex);
    family[id] = ModelEntry<Callback>{id, callback};
  } catch (const std::exception&) {
  }
}

template <class Callback>
bool copy_model(std::mutex& mutex, const ModelFamily<Callback>& family, int32_t id,
                ModelEntry<Callback>* out) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = family.find(id);
  if (it == family.end() || it->second.callback == nullptr) return false;
  *out = it->second;
  return true;
}

// The output is first set to {0, null}; id -1 walks the preferred order.
template <class Callback>
bool find_model(std::mutex& mutex, const ModelFamily<Callback>& family,
                const std::vector<int32_t>& order, int32_t id, ModelEntry<Callback>* out) {
  if (out == nullptr) return false;
  *out = ModelEntry<Callback>{};
  if (id != -1) return copy_model(mutex, family, id, out);
  std::lock_guard<std::mutex> lock(mutex);
  for (int32_t candidate : order) {
    const auto it = family.find(candidate);
    if (it != family.end() && it->second.callback != nullptr) {
      *out = it->second;
      return true;
    }
  }
  return false;
}

// Every id must be in the family and occur once; a null list is refused
// unless the count is 0. False leaves the order unchanged.
template <class Callback>
bool set_model_order(std::mutex& mutex, const ModelFamily<Callback>& family,
                     std::vector<int32_t>& order, const int32_t* ids, int32_t count) {
  if (count < 0 || (ids == nullptr && count != 0)) return false;
  try {
    std::vector<int32_t> next(ids, ids + count);
    std::unordered_set<int32_t> seen;
    for (int32_t id : next) {
      if (!seen.insert(id).second) return false;  // repeated id
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (int32_t id : next) {
      if (family.find(id) == family.end()) return false;
    }
    order.swap(next);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace orvane
