// The aberration model family and the registration of the built-in model.
#include "astrometry/aberration_models.h"

#include <mutex>
#include <vector>

namespace orvane {
namespace {

struct AberrationFamily {
  std::mutex mutex;
  ModelFamily<AberrationModelCallback> models;
  std::vector<int32_t> order;
  std::once_flag builtins;

  // The maximum load factor of every hash map of the engine (one bucket per
  // entry on average; the families hold a handful of models).
  AberrationFamily() { models.max_load_factor(1.0f); }
};

// The family with the built-in model in place; threads that arrive while the
// registration runs wait for it in call_once.
AberrationFamily& family() {
  static AberrationFamily* f = new AberrationFamily();  // kept until the process ends
  std::call_once(f->builtins, [] {
    store_model<AberrationModelCallback>(f->mutex, f->models, 0, aberration_model0_entry);
    const int32_t order[] = {0};
    set_model_order(f->mutex, f->models, f->order, order, 1);
  });
  return *f;
}

}  // namespace

void register_aberration_model(int32_t id, AberrationModelCallback callback) {
  AberrationFamily& f = family();
  store_model(f.mutex, f.models, id, callback);
}

bool find_aberration_model(int32_t id, ModelEntry<AberrationModelCallback>* out) {
  AberrationFamily& f = family();
  return find_model(f.mutex, f.models, f.order, id, out);
}

bool compute_aberration(int32_t id, const AberrationInput* input, Vector3* position,
                        Vector3* velocity, Vector3* acceleration) {
  ModelEntry<AberrationModelCallback> entry;
  if (!find_aberration_model(id, &entry)) return false;
  return entry.callback(input, position, velocity, acceleration);
}

bool set_aberration_model_order(const int32_t* ids, int32_t count) {
  AberrationFamily& f = family();
  return set_model_order(f.mutex, f.models, f.order, ids, count);
}

}  // namespace orvane
