// The settings of a body-state query: which corrections the apparent place
// applies and with which models and tolerances, the deflecting bodies, the
// time-scale models, the observer and reference bodies and the route policy.
//
// A QueryContext is a plain record owned by one caller at a time. Contexts
// start from query_context_init or from a copy of the process-wide default
// context (query_context_copy_default), which is built once and copied under
// its own mutex. A context owns its feature bits; it refers to, but does not
// own, its deflector list (the static Sun entry or the default's array) and
// its route policy (one of the runtime's fixed policies, valid until exit).
#pragma once

#include <cstdint>
#include <vector>

#include "astrometry/deflection_aberration.h"
#include "astrometry/frame_rotation.h"
#include "ephemeris/runtime/route_policy.h"
#include "math/vector_math.h"
#include "status.h"

namespace orvane {

// A growable set of bits over a byte array: bit b lives in byte b / 8 at
// position b mod 8. An empty set holds no storage; trailing zero bytes are
// dropped by reset. Copies are deep; a copy whose bytes cannot be allocated
// comes out empty (every bit clear).
class DynamicBitSet {
 public:
  static constexpr uint64_t kBitLimit = uint64_t{1} << 61;

  DynamicBitSet() = default;
  DynamicBitSet(const DynamicBitSet& other) noexcept;
  DynamicBitSet& operator=(const DynamicBitSet& other) noexcept;
  DynamicBitSet(DynamicBitSet&& other) noexcept = default;
  DynamicBitSet& operator=(DynamicBitSet&& other) noexcept = default;

  // False when b >= 2^61 or b / 8 lies beyond the stored bytes.
  bool test(uint64_t b) const;
  // -1 when b > 2^61 - 1; grows the bytes to b / 8 + 1 (new bytes zero,
  // capacity max(needed, twice the old)), -2 when that allocation fails with
  // the set unchanged; then sets the bit and returns 0.
  Status set(uint64_t b);
  // Clears the bit when it lies within the stored bytes, then drops trailing
  // zero bytes; nothing for a larger b.
  void reset(uint64_t b);
  // Releases the storage.
  void clear();

  uint64_t size() const { return bytes_.size(); }  // stored bytes
  uint64_t capacity() const { return bytes_.capacity(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

// Feature bits of a QueryContext.
enum : uint64_t {
  kFeatureObserverOffset = 2,      // an observer offset has been configured
  kFeatureReserved = 3,            // cleared together with bit 2
  kFeatureExplicitDeflectors = 5,  // the settings hold an explicit deflector list
};

// The model choices of a context.
struct ModelSelection {
  int32_t tdb_tt_model = 0;       // converts TT to TDB
  int32_t precession_model = -1;  // -1: the registry's preferred model
  int32_t nutation_model = -1;    // -1: preferred
  int32_t reserved_model = 0;     // the apparent place's third reserved integer; must be 0
  int32_t frame_method = 0;       // the method of frame kind 7
};

struct ApparentPlaceSettings {
  // Apparent-place flags (astrometry/apparent_place_flags.h); light time and
  // spherical output by default.
  uint32_t flags = 5;
  FrameKind frame_kind = kFrameTrueEclipticOfDate;
  int32_t reserved_a = 0;  // must stay 0
  int32_t reserved_b = 0;  // must stay 0
  int32_t aberration_model = 0;
  int32_t deflection_model = 0;
  // The light-time iteration stops when tau changes by less than the
  // tolerance: 1e-13 day (8.6 ns), over which no body of the solar system
  // moves a millimetre. Each round shrinks the error of tau by the target's
  // radial speed over c (below 2e-4 in the solar system), so a few rounds
  // meet it; the bound of 8 ends an iteration that does not converge.
  // Both are the light-time functions' own defaults (astrometry/light_time.h).
  int32_t max_light_time_iterations = 8;
  double light_time_tolerance = 1e-13;  // days
  // Step of the central differences that give the frame's rates (days):
  // 1e-3 day (86.4 s). For a term of period P days the differenced rate is
  // off by about (2 pi h / P)^2 / 6 of itself, 7e-7 for P = 3 days.
  double frame_step = 1e-3;
  // 0: every state of a body is its own runtime query. Positive: a body's
  // states within this many days (at most kMaxStateExpansionDays, or
  // kMaxTwoBodyExpansionDays for the Sun and the Earth about each other) of
  // the full state its record last fetched are that state's expansion (see
  // body_state.h).
  double state_expansion_days = 0.0;
  double angle0 = 0.0, angle1 = 0.0;        // frame angles of kind 7, rad
  double rate0 = 0.0, rate1 = 0.0;          // their rates, rad/day
  MatrixCallback frame_callback = nullptr;  // kind 8
  void* frame_user = nullptr;
  // The owning context's model selection; kept pointing at its own context
  // by every initialisation and copy, read by no operation.
  const ModelSelection* models = nullptr;
  // Observer offset (AU, AU/day, AU/day^2), applied only with the offset flag.
  Vector3 offset_position;
  Vector3 offset_velocity;
  Vector3 offset_acceleration;
  // Deflector list, not owned: the static Sun entry or the default's array.
  const GravitationalDeflector* deflectors = nullptr;
  uint64_t deflector_count = 0;
  int32_t primary_index = -1;  // -1: none
};

struct QueryContext {
  DynamicBitSet feature_bits;
  ModelSelection models;
  ApparentPlaceSettings settings;
  int32_t delta_t_model = 0;  // the two keys of compute_delta_t
  int32_t delta_t_ephemeris = 0;
  int32_t center_body = 399;    // observer of apparent places
  int32_t reference_body = 10;  // every state is fetched relative to it
  uint64_t route_policy_id = 0;
  const RoutePolicy* route_policy = nullptr;  // the runtime's, never owned

  QueryContext() = default;
  // Copies re-point settings.models at the copy's own selection.
  QueryContext(const QueryContext& other) noexcept;
  QueryContext& operator=(const QueryContext& other) noexcept;
};

// The Sun as the one default deflector: {10, 1.97412574336e-08 AU, 0}.
const GravitationalDeflector* default_sun_deflector();

void gravitational_deflector_clear(GravitationalDeflector* entry);

// Fills ctx with the defaults; the route policy is the runtime's policy 0,
// which builds the process-wide runtime on first use. Null does nothing.
void query_context_init(QueryContext* ctx);

// -1 for a null context; else stores both bodies, clears the observer
// offset (flag, vectors, feature bits 2 and 3) and returns 0.
Status query_context_set_bodies(QueryContext* ctx, int32_t center_body, int32_t reference_body);

// -1 for a null context; else the deflector list becomes the static Sun
// entry (count 1, primary 0) and feature bit 5 is set; 0. -2 when the bit
// cannot be stored (the context is then unchanged).
Status query_context_use_default_deflectors(QueryContext* ctx);

// Copies the process-wide default context into out under the default's
// mutex: a deep copy of the feature bits, the deflector list pointing at the
// default's array (null when empty). Returns out (null for a null out).
QueryContext* query_context_copy_default(QueryContext* out);

// The one-time construction of the default context; every copy calls it.
void init_default_query_context();

}  // namespace orvane
