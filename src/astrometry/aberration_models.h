// The process-wide family of swappable aberration models.
//
// Kept beside the aberration formulae rather than in the model registry, so
// that the registry (layer models) never depends on astrometry. It behaves
// as the registry's families do: callers name a model by id, the id -1
// stands for the first model of the preferred order that is registered, and
// the built-in model 0 (order {0}) is registered once per process by the
// first operation on the family (registration included, so a model
// registered by a caller under id 0 is never replaced afterwards). One mutex
// guards the family; callbacks are copied out under it and run after it is
// released.
#pragma once

#include <cstdint>

#include "astrometry/deflection_aberration.h"
#include "math/vector_math.h"
#include "models/model_family.h"

namespace orvane {

using AberrationModelCallback = bool (*)(const AberrationInput* input, Vector3* position,
                                         Vector3* velocity, Vector3* acceleration);

// A null callback is ignored; otherwise the entry is created or its callback
// replaced.
void register_aberration_model(int32_t id, AberrationModelCallback callback);
// The output is first set to {0, null}; id -1 walks the preferred order.
// False when nothing qualifies.
bool find_aberration_model(int32_t id, ModelEntry<AberrationModelCallback>* out);
// The model's result; false when it is not registered.
bool compute_aberration(int32_t id, const AberrationInput* input, Vector3* position,
                        Vector3* velocity, Vector3* acceleration);
// Every id must be registered and occur once; a null list is refused unless
// the count is 0 (which empties the order). False leaves the order unchanged.
bool set_aberration_model_order(const int32_t* ids, int32_t count);

}  // namespace orvane
