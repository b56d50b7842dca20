// Ephemeris providers and the per-body evaluation handles cut from them.
//
// Every source of body states (an OPM2 block, an SPK window, a Kepler element
// set, the built-in series, a custom method, runtime-backed bodies) is handed
// to its users as an EphemerisProvider filled with callbacks and one opaque
// handle per body. A BodyStateSource is the copyable handle for one body.
//
// Callback time is a SplitJulianDate in TDB; positions AU, velocities AU/day,
// accelerations AU/day^2. Callbacks return false on every failure and never
// throw.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

using PositionCallback = bool (*)(SplitJulianDate t, void* user, Vector3* position);
using VelocityCallback = bool (*)(SplitJulianDate t, void* user, Vector3* velocity);
using PositionVelocityCallback = bool (*)(SplitJulianDate t, void* user, Vector3* position,
                                          Vector3* velocity);
using AccelerationCallback = bool (*)(SplitJulianDate t, void* user, Vector3* acceleration);
using StateCallback = bool (*)(SplitJulianDate t, void* user, StateVector* state);
using ReleaseCallback = void (*)(void* handle);

// Source kinds of a provider (0 while empty).
enum : uint32_t {
  kSourceKindEmpty = 0,
  kSourceKindOpm2 = 1,
  kSourceKindSpk = 2,
  kSourceKindKepler = 3,
  kSourceKindBuiltin = 4,
  kSourceKindCustom = 8,
};

// The body_id of a provider whose one handle serves any body asked for.
inline constexpr int32_t kAnyBodyId = INT32_MIN;

struct BodyStateSource {
  void* user = nullptr;
  uint64_t footprint = 0;
  PositionCallback position = nullptr;
  VelocityCallback velocity = nullptr;
  PositionVelocityCallback position_velocity = nullptr;
  AccelerationCallback acceleration = nullptr;
  StateCallback state = nullptr;
  uint32_t source_kind = 0;
};

// One loaded block or source. Movable, not copyable. Destruction resets it
// (releasing its handles) and frees it.
struct EphemerisProvider {
  uint32_t reserved = 0;
  uint32_t source_kind = kSourceKindEmpty;
  PositionCallback position = nullptr;
  VelocityCallback velocity = nullptr;
  PositionVelocityCallback position_velocity = nullptr;
  AccelerationCallback acceleration = nullptr;
  StateCallback state = nullptr;
  std::vector<void*> handles;
  std::unordered_map<int32_t, uint64_t> body_index;  // empty when there is one handle
  std::shared_ptr<void> owner;
  uint64_t footprint = 0;
  ReleaseCallback release = nullptr;
  // The body that a single handle serves. A filler that knows it sets it
  // after appending the handle; a handle cut for any other body then gets
  // callbacks that fail instead of this body's state. kAnyBodyId (the fresh
  // value) lets the one handle answer for every body id.
  int32_t body_id = kAnyBodyId;

  EphemerisProvider() = default;
  EphemerisProvider(const EphemerisProvider&) = delete;
  EphemerisProvider& operator=(const EphemerisProvider&) = delete;
  EphemerisProvider(EphemerisProvider&& other) noexcept;
  EphemerisProvider& operator=(EphemerisProvider&& other) noexcept;
  ~EphemerisProvider();

  // Releases every non-null handle (when a release function is set), then
  // empties the handles, the index, the owner and the footprint. Kind,
  // callbacks and release function stay.
  void reset();
  // Releases the handles it holds (as reset does), then returns the provider
  // to the fresh state; fillers call it first.
  void clear();
  bool body_state_source(int32_t body_id, BodyStateSource* out) const;
};

// Mask bit 0 position, bit 1 velocity, bit 2 acceleration; 0 means position.
bool evaluate_body_state(SplitJulianDate t, const BodyStateSource* source, uint32_t mask,
                         StateVector* out);
bool evaluate_body_position(SplitJulianDate t, const BodyStateSource* source, Vector3* out);
bool evaluate_body_velocity(SplitJulianDate t, const BodyStateSource* source, Vector3* out);
bool evaluate_body_acceleration(SplitJulianDate t, const BodyStateSource* source, Vector3* out);
// Numeric derivatives with the fixed step of 0.001 day. Each fails, leaving
// out untouched, when a position call fails or the difference is not finite
// (finite positions of extreme size can overflow in it).
bool velocity_by_central_difference(SplitJulianDate t, const BodyStateSource* source, Vector3* out);
bool acceleration_by_second_difference(SplitJulianDate t, const BodyStateSource* source,
                                       Vector3* out);

}  // namespace orvane
