// Ephemeris providers, per-body handles and the evaluation of a body state
// through whichever callbacks a source offers.
#include "astrometry/body_state_source.h"

#include <utility>

#include "math/vector_operators.h"

namespace orvane {
namespace {

// Fixed step h of the numeric derivatives, in days: 0.001 day (86.4 s)
// keeps the truncation of the central difference, (w h)^2 / 6 of the rate
// for a motion of angular rate w, below 1e-8 even for the Moon's geocentric
// orbit (w = 0.23 rad/day), while the rounding of positions of order 1 AU
// divided by 2 h stays near 1e-13 AU/day. The reciprocals are the decimal
// values they are (as doubles also 1 / (2 h) and 1 / h^2 of this h).
constexpr double kStepDays = 0.001;
constexpr double kHalfInverseStep = 500.0;     // 1 / (2h)
constexpr double kInverseStepSquared = 1.0e6;  // 1 / h^2

// The callbacks of a handle cut for a body its provider does not serve.
bool refuse_position(SplitJulianDate, void*, Vector3*) {
  return false;
}
bool refuse_position_velocity(SplitJulianDate, void*, Vector3*, Vector3*) {
  return false;
}
bool refuse_state(SplitJulianDate, void*, StateVector*) {
  return false;
}

bool usable(const BodyStateSource* source) {
  return source != nullptr && source->user != nullptr && source->position != nullptr;
}

// Both shifted instants are formed before any position is asked for.
bool shifted_instants(SplitJulianDate t, SplitJulianDate* before, SplitJulianDate* after) {
  return split_jd_add_days(t, before, -kStepDays) && split_jd_add_days(t, after, kStepDays);
}

}  // namespace

EphemerisProvider::EphemerisProvider(EphemerisProvider&& other) noexcept
    : reserved(other.reserved),
      source_kind(other.source_kind),
      position(other.position),
      velocity(other.velocity),
      position_velocity(other.position_velocity),
      acceleration(other.acceleration),
      state(other.state),
      handles(std::move(other.handles)),
      body_index(std::move(other.body_index)),
      owner(std::move(other.owner)),
      footprint(other.footprint),
      release(other.release),
      body_id(other.body_id) {
  other.clear();
}

EphemerisProvider& EphemerisProvider::operator=(EphemerisProvider&& other) noexcept {
  if (this != &other) {
    reset();
    reserved = other.reserved;
    source_kind = other.source_kind;
    position = other.position;
    velocity = other.velocity;
    position_velocity = other.position_velocity;
    acceleration = other.acceleration;
    state = other.state;
    handles.swap(other.handles);
    body_index.swap(other.body_index);
    owner = std::move(other.owner);
    footprint = other.footprint;
    release = other.release;
    body_id = other.body_id;
    other.clear();
  }
  return *this;
}

EphemerisProvider::~EphemerisProvider() {
  reset();
}

void EphemerisProvider::reset() {
  if (release != nullptr) {
    // Indexed, re-reading the array after every call, so a release function
    // that touches the provider cannot leave a dangling iterator.
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i] != nullptr) release(handles[i]);
    }
  }
  handles.clear();
  body_index.clear();
  owner.reset();
  footprint = 0;
  body_id = kAnyBodyId;
}

void EphemerisProvider::clear() {
  // A provider owns its handles: refilling one that still holds some would
  // leak them, so they are released first.
  reset();
  reserved = 0;
  source_kind = kSourceKindEmpty;
  position = nullptr;
  velocity = nullptr;
  position_velocity = nullptr;
  acceleration = nullptr;
  state = nullptr;
  std::vector<void*>().swap(handles);
  std::unordered_map<int32_t, uint64_t>().swap(body_index);
  owner.reset();
  footprint = 0;
  release = nullptr;
  body_id = kAnyBodyId;
}

bool EphemerisProvider::body_state_source(int32_t body, BodyStateSource* out) const {
  if (out == nullptr || handles.empty()) return false;
  BodyStateSource s;
  if (handles.size() == 1) {
    s.user = handles[0];
    s.footprint = footprint;
    if (body_id != kAnyBodyId && body != body_id) {
      // The handle knows nothing of the body asked for: hand out callbacks
      // that fail rather than the state of the provider's own body.
      s.position = refuse_position;
      s.velocity = refuse_position;
      s.position_velocity = refuse_position_velocity;
      s.acceleration = refuse_position;
      s.state = refuse_state;
      s.source_kind = source_kind;
      *out = s;
      return true;
    }
  } else {
    if (body_index.empty()) return false;
    const auto it = body_index.find(body);
    if (it == body_index.end() || it->second >= handles.size()) return false;
    s.user = handles[it->second];
    s.footprint = footprint / handles.size();
  }
  s.position = position;
  s.velocity = velocity;
  s.position_velocity = position_velocity;
  s.acceleration = acceleration;
  s.state = state;
  s.source_kind = source_kind;
  *out = s;
  return true;
}

bool evaluate_body_state(SplitJulianDate t, const BodyStateSource* source, uint32_t mask,
                         StateVector* out) {
  if (!usable(source) || out == nullptr) return false;
  const uint32_t m = mask & 7u;
  const uint32_t wanted = m == 0 ? 1u : m;
  const bool want_position = (wanted & 1u) != 0;
  const bool want_velocity = (wanted & 2u) != 0;
  const bool want_acceleration = m >= 4;
  *out = StateVector{};

  // One combined call when it delivers everything asked for.
  if (!want_acceleration && want_velocity && source->position_velocity != nullptr) {
    Vector3 p;
    Vector3 v;
    if (!source->position_velocity(t, source->user, &p, &v)) return false;
    if (want_position) out->position = p;
    out->velocity = v;
    return true;
  }
  if (source->state != nullptr && m >= 2) {
    StateVector full;
    if (!source->state(t, source->user, &full)) return false;
    if (want_position) out->position = full.position;
    if (want_velocity) out->velocity = full.velocity;
    if (want_acceleration) out->acceleration = full.acceleration;
    return true;
  }

  // Separate callbacks, with numeric derivatives for the missing ones.
  if (want_position && !source->position(t, source->user, &out->position)) return false;
  if (want_velocity) {
    const bool ok = source->velocity != nullptr
                        ? source->velocity(t, source->user, &out->velocity)
                        : velocity_by_central_difference(t, source, &out->velocity);
    if (!ok) return false;
  }
  if (want_acceleration) {
    const bool ok = source->acceleration != nullptr
                        ? source->acceleration(t, source->user, &out->acceleration)
                        : acceleration_by_second_difference(t, source, &out->acceleration);
    if (!ok) return false;
  }
  return true;
}

bool evaluate_body_position(SplitJulianDate t, const BodyStateSource* source, Vector3* out) {
  if (!usable(source) || out == nullptr) return false;
  return source->position(t, source->user, out);
}

bool evaluate_body_velocity(SplitJulianDate t, const BodyStateSource* source, Vector3* out) {
  if (!usable(source) || out == nullptr) return false;
  if (source->velocity != nullptr) return source->velocity(t, source->user, out);
  return velocity_by_central_difference(t, source, out);
}

bool evaluate_body_acceleration(SplitJulianDate t, const BodyStateSource* source, Vector3* out) {
  if (!usable(source) || out == nullptr) return false;
  if (source->acceleration != nullptr) return source->acceleration(t, source->user, out);
  return acceleration_by_second_difference(t, source, out);
}

bool velocity_by_central_difference(SplitJulianDate t, const BodyStateSource* source,
                                    Vector3* out) {
  if (!usable(source) || out == nullptr) return false;
  SplitJulianDate before;
  SplitJulianDate after;
  if (!shifted_instants(t, &before, &after)) return false;
  Vector3 p0;
  Vector3 p1;
  if (!source->position(before, source->user, &p0)) return false;
  if (!source->position(after, source->user, &p1)) return false;
  const Vector3 rate{(p1.x - p0.x) * kHalfInverseStep, (p1.y - p0.y) * kHalfInverseStep,
                     (p1.z - p0.z) * kHalfInverseStep};
  if (!internal::finite(rate)) return false;  // finite positions near 1e308 can overflow
  *out = rate;
  return true;
}

bool acceleration_by_second_difference(SplitJulianDate t, const BodyStateSource* source,
                                       Vector3* out) {
  if (!usable(source) || out == nullptr) return false;
  SplitJulianDate before;
  SplitJulianDate after;
  if (!shifted_instants(t, &before, &after)) return false;
  Vector3 p;
  Vector3 p0;
  Vector3 p1;
  if (!source->position(t, source->user, &p)) return false;
  if (!source->position(before, source->user, &p0)) return false;
  if (!source->position(after, source->user, &p1)) return false;
  const Vector3 second{(p1.x - 2.0 * p.x + p0.x) * kInverseStepSquared,
                       (p1.y - 2.0 * p.y + p0.y) * kInverseStepSquared,
                       (p1.z - 2.0 * p.z + p0.z) * kInverseStepSquared};
  if (!internal::finite(second)) return false;
  *out = second;
  return true;
}

}  // namespace orvane
