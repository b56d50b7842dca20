#include "ephemeris/runtime/body_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "astrometry/apparent_place.h"
#include "astrometry/apparent_place_flags.h"
#include "constants/physical_constants.h"
#include "ephemeris/runtime/runtime_service.h"
#include "math/vector_operators.h"
#include "models/model_registry.h"

namespace orvane {

namespace {

// Derivative masks of a state query (kDerivative* bits of route_evaluator.h).
constexpr uint32_t kMaskPosition = kDerivativePosition;
constexpr uint32_t kMaskVelocity = kDerivativePosition | kDerivativeVelocity;
constexpr uint32_t kMaskFull = kDerivativePosition | kDerivativeVelocity | kDerivativeAcceleration;

// 180 / pi rounds to the double 57.29577951308232; angles are multiplied by
// it, never divided by kRadiansPerDegree, whose quotient can differ in the
// last bit.
constexpr double kDegreesPerRadian = 180.0 / kPi;
// The apparent-place flags a context's settings may hold: bits 0x1 to 0x100
// (astrometry/apparent_place_flags.h); anything above is refused.
constexpr uint32_t kSettingsFlagMask = 0x1FF;
// Custom providers may call body_state for other custom bodies; this many
// calls nested on one thread, or a body met twice, is taken as runaway
// recursion (-3) rather than left to exhaust the stack.
constexpr int kGuardDepth = 16;
// Deflector records kept on the stack without an allocation: the default list
// (the Sun alone) and a few more bodies fit; longer lists go to the heap.
constexpr size_t kInlineDeflectors = 4;

void clear_output(double* out) {
  if (out == nullptr) return;
  for (int i = 0; i < kBodyStateOutputs; ++i) out[i] = 0.0;
}

bool is_zero_date(SplitJulianDate t) {
  return t.day == 0 && t.fraction == 0.0;
}

// The diagnostic of a request that failed before any body was queried, and
// the start of a success's: zero but the status, the ids, frame 1 and the
// TDB.
void request_diagnostic(EphemerisDiagnostic* diagnostic, Status status, int32_t body,
                        const QueryContext* ctx, SplitJulianDate tdb) {
  if (diagnostic == nullptr) return;
  *diagnostic = EphemerisDiagnostic{};
  diagnostic->status = status;
  diagnostic->target_id = body;
  diagnostic->center_id = ctx != nullptr ? ctx->center_body : 0;
  diagnostic->frame = 1;
  diagnostic->jd_tdb = tdb;
}

Status fail(Status status, double* out, StateVector* state_out, EphemerisDiagnostic* diagnostic,
            int32_t body, const QueryContext* ctx, SplitJulianDate tdb) {
  clear_output(out);
  if (state_out != nullptr) *state_out = StateVector{};
  request_diagnostic(diagnostic, status, body, ctx, tdb);
  return status;
}

// The custom-provider calls active on this thread.
struct RecursionGuard {
  int count = 0;
  int32_t ids[kGuardDepth] = {};
};
thread_local RecursionGuard t_guard;

struct CustomProviderMap {
  std::mutex mutex;
  std::unordered_map<int32_t, CustomBodyProviderEntry> entries;
};

CustomProviderMap& custom_providers() {
  static CustomProviderMap map;
  return map;
}

// Storage for the deflector records of one reduction: inline for the usual
// short lists, on the heap beyond that.
struct DeflectorStorage {
  RuntimeBodySource inline_records[kInlineDeflectors];
  BodyStateSource inline_sources[kInlineDeflectors];
  const BodyStateSource* inline_pointers[kInlineDeflectors] = {};
  int32_t inline_ids[kInlineDeflectors] = {};
  double inline_terms[kInlineDeflectors] = {};
  double inline_limiters[kInlineDeflectors] = {};
  std::vector<RuntimeBodySource> records_heap;
  std::vector<BodyStateSource> sources_heap;
  std::vector<const BodyStateSource*> pointers_heap;
  std::vector<int32_t> ids_heap;
  std::vector<double> terms_heap;
  std::vector<double> limiters_heap;

  RuntimeBodySource* records = inline_records;
  BodyStateSource* sources = inline_sources;
  const BodyStateSource** pointers = inline_pointers;
  int32_t* ids = inline_ids;
  double* terms = inline_terms;
  double* limiters = inline_limiters;

  // False for lack of memory.
  bool reserve(size_t count) {
    if (count <= kInlineDeflectors) return true;
    try {
      records_heap.resize(count);
      sources_heap.resize(count);
      pointers_heap.resize(count);
      ids_heap.resize(count);
      terms_heap.resize(count);
      limiters_heap.resize(count);
    } catch (...) {
      return false;
    }
    records = records_heap.data();
    sources = sources_heap.data();
    pointers = pointers_heap.data();
    ids = ids_heap.data();
    terms = terms_heap.data();
    limiters = limiters_heap.data();
    return true;
  }
};

// The Sun about the Earth or the Earth about the Sun: a pair in nearly
// two-body motion.
bool sun_and_earth(const RuntimeBodySource& record) {
  return (record.target_id == 10 && record.center_id == 399) ||
         (record.target_id == 399 && record.center_id == 10);
}

void setup_record(RuntimeBodySource* record, const QueryContext& ctx, int32_t target,
                  uint32_t base_mask) {
  runtime_body_record_init(record);
  record->mode = 1;
  record->policy_id = ctx.route_policy_id;
  record->policy = ctx.route_policy;
  record->target_id = target;
  record->center_id = ctx.reference_body;
  record->base_mask = base_mask;
  const double e = ctx.settings.state_expansion_days;
  const double limit = sun_and_earth(*record) ? kMaxTwoBodyExpansionDays : kMaxStateExpansionDays;
  record->expansion_days = e > 0.0 ? std::min(e, limit) : 0.0;
}

// What a success's diagnostic says of its source: the route that answered the
// target body, as the pair it was asked for (the body relative to the
// reference body) in the component fields and the method of the record that
// served it, which names the kind of source (1 OPM2, 2 SPK, 4002 the built-in
// series, ...), as component and attempted method.
void name_answering_route(EphemerisDiagnostic* diagnostic, const RuntimeBodySource& target) {
  if (diagnostic == nullptr || !target.cache_valid || target.last_status != ok) return;
  const int32_t method = target.last_diagnostic.attempted_method_id;
  diagnostic->attempted_method_id = method;
  diagnostic->component_target_id = target.target_id;
  diagnostic->component_center_id = target.center_id;
  diagnostic->component_method_id = method;
}

// The record whose failed query decides the status, or null.
const RuntimeBodySource* failing_record(const RuntimeBodySource& target,
                                        const RuntimeBodySource& observer,
                                        const RuntimeBodySource* deflectors, size_t count) {
  if (target.cache_valid && target.last_status != 0) return &target;
  if (observer.cache_valid && observer.last_status != 0) return &observer;
  for (size_t i = 0; i < count; ++i) {
    if (deflectors[i].cache_valid && deflectors[i].last_status != 0) return &deflectors[i];
  }
  return nullptr;
}

}  // namespace

uint32_t map_correction_flags(uint32_t a, uint32_t f) {
  uint32_t m = (a & ~(kApparentSpherical | kApparentRates | kApparentAccelerations)) |
               kApparentSpherical | ((f & kBodyRates) ? kApparentRates : 0u);
  if (f & kBodyGeometric) {
    return m & ~(kApparentLightTime | kApparentAberration | kApparentDeflection |
                 kApparentAccelerations | kApparentRelativistic | kApparentObserverOffset);
  }
  if (f & kBodyObserverOffset) m |= kApparentObserverOffset;
  if (f & kBodyAstrometric) {
    return (m & ~(kApparentLightTime | kApparentAberration | kApparentDeflection |
                  kApparentAccelerations | kApparentRelativistic)) |
           kApparentLightTime;
  }
  if (f & kBodyNoAberration) m &= ~(kApparentAberration | kApparentAccelerations);
  if (f & kBodyNoDeflection) m &= ~(kApparentDeflection | kApparentAccelerations);
  return m;
}

bool state_vector_is_finite(const StateVector& s) {
  return internal::finite(s);
}

void runtime_body_record_init(RuntimeBodySource* record) {
  if (record == nullptr) return;
  *record = RuntimeBodySource{};
}

void route_bridge_config_init(RuntimeBodySource* record) {
  if (record == nullptr) return;
  record->evaluator = nullptr;
  record->mode = 1;
  record->policy_id = 0;
  record->policy = nullptr;
}

void runtime_body_source(BodyStateSource* out, RuntimeBodySource* record) {
  if (out == nullptr) return;
  *out = BodyStateSource{};
  out->user = record;
  out->footprint = sizeof(RuntimeBodySource);
  out->position = runtime_body_position_cb;
  out->velocity = runtime_body_velocity_cb;
  out->acceleration = runtime_body_acceleration_cb;
  out->state = runtime_body_state_cb;
  out->source_kind = kSourceKindCustom;
}

Status provider_route_bridge(const RuntimeBodySource* record, const StateRequest& request,
                             RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  if (request.target_id == request.center_id) {
    if (result == nullptr) return invalid_argument;
    reset_route_state_result(result);
    result->route.target_id = request.target_id;
    result->route.center_id = request.center_id;
    result->route.frame_id = request.frame_id;
    result->route.jd_tdb_start = -std::numeric_limits<double>::infinity();
    result->route.jd_tdb_end = std::numeric_limits<double>::infinity();
    result->from_cache = 1;
    start_ephemeris_diagnostic(diagnostic, request);
    return ok;
  }
  if (record == nullptr) return invalid_argument;
  if (record->mode == 1) return runtime_evaluate(request, result, diagnostic);
  if (record->evaluator != nullptr) {
    return evaluate_route_candidates(record->evaluator, request, result, diagnostic);
  }
  return invalid_argument;
}

namespace {

bool evaluate_record(SplitJulianDate instant, RuntimeBodySource* record, uint32_t mask,
                     RouteStateResult* result) {
  // A velocity needs the position, an acceleration needs both.
  uint32_t b = ((mask & kMaskFull) == 0 ? kMaskPosition : (mask & kMaskFull)) |
               (record->base_mask & kMaskFull);
  if (b & kDerivativeAcceleration) {
    b |= kMaskVelocity;
  } else if (b & kDerivativeVelocity) {
    b |= kMaskPosition;
  }
  const bool expanding = record->expansion_days > 0.0;
  if (expanding) b = kMaskFull;
  const bool reusable =
      record->cache_valid && record->last_status == 0 && (b & ~record->cached_mask) == 0;
  double dt = 0.0;
  if (reusable && split_jd_equal(instant, record->cached_instant)) {
    result->state = record->cached_state;
    result->route = record->cached_route;
    result->from_cache = record->cached_from_cache;
  } else if (reusable && expanding &&
             std::fabs(dt = split_jd_difference(instant, record->cached_instant)) <=
                 record->expansion_days) {
    // The cached full state carried dt days on; the cached instant stays
    // the anchor, so expansions never compound.
    using internal::operator+;
    using internal::operator*;
    const StateVector& s = record->cached_state;
    result->state.position = s.position + dt * s.velocity + (0.5 * dt * dt) * s.acceleration;
    result->state.velocity = s.velocity + dt * s.acceleration;
    result->state.acceleration = s.acceleration;
    if (sun_and_earth(*record)) {
      // The two-body third-order term (body_state.h).
      using internal::dot;
      using internal::norm;
      const double r = norm(s.position);
      const Vector3 jerk = (-norm(s.acceleration) / r) * s.velocity +
                           (-3.0 * dot(s.position, s.velocity) / (r * r)) * s.acceleration;
      result->state.position = result->state.position + (dt * dt * dt / 6.0) * jerk;
      result->state.velocity = result->state.velocity + (0.5 * dt * dt) * jerk;
      result->state.acceleration = result->state.acceleration + dt * jerk;
    }
    result->route = record->cached_route;
    result->from_cache = record->cached_from_cache;
  } else {
    StateRequest request;
    request.target_id = record->target_id;
    request.center_id = record->center_id;
    request.frame_id = 1;
    request.jd_tdb = instant;
    request.derivative_mask = b;
    request.policy_id = record->policy_id;
    request.policy = record->policy;
    request.route_details = 0;
    EphemerisDiagnostic diagnostic;
    const Status status = provider_route_bridge(record, request, result, &diagnostic);
    record->last_status = status;
    record->last_diagnostic = diagnostic;
    record->cache_valid = 1;
    if (status != ok) return false;
    record->cached_instant = instant;
    record->cached_mask = b;
    record->cached_state = result->state;
    record->cached_route = result->route;
    record->cached_from_cache = result->from_cache;
  }
  record->all_from_cache = static_cast<uint8_t>(record->all_from_cache && result->from_cache);
  return state_vector_is_finite(result->state);
}

}  // namespace

bool runtime_body_evaluate(SplitJulianDate instant, RuntimeBodySource* record, uint32_t mask,
                           RouteStateResult* result) {
  if (record == nullptr || result == nullptr) return false;
  try {
    return evaluate_record(instant, record, mask, result);
  } catch (...) {
    // Only a route record's path can fail to copy; the answer is then not
    // kept for reuse.
    record->cache_valid = 0;
    return false;
  }
}

namespace {

bool evaluate_part(SplitJulianDate t, void* user, uint32_t mask, RouteStateResult* result) {
  return runtime_body_evaluate(t, static_cast<RuntimeBodySource*>(user), mask, result);
}

}  // namespace

bool runtime_body_position_cb(SplitJulianDate t, void* record, Vector3* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, kMaskPosition, &result) ||
      !internal::finite(result.state.position)) {
    return false;
  }
  *out = result.state.position;
  return true;
}

bool runtime_body_velocity_cb(SplitJulianDate t, void* record, Vector3* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, kMaskVelocity, &result) ||
      !internal::finite(result.state.velocity)) {
    return false;
  }
  *out = result.state.velocity;
  return true;
}

bool runtime_body_acceleration_cb(SplitJulianDate t, void* record, Vector3* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, kMaskFull, &result) ||
      !internal::finite(result.state.acceleration)) {
    return false;
  }
  *out = result.state.acceleration;
  return true;
}

bool runtime_body_state_cb(SplitJulianDate t, void* record, StateVector* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, kMaskFull, &result) || !state_vector_is_finite(result.state)) {
    return false;
  }
  *out = result.state;
  return true;
}

CustomBodyProviderEntry find_custom_body_provider(int32_t id) {
  if (id >= 0) return {};
  CustomProviderMap& map = custom_providers();
  std::lock_guard<std::mutex> guard(map.mutex);
  const auto it = map.entries.find(id);
  return it == map.entries.end() ? CustomBodyProviderEntry{} : it->second;
}

bool register_custom_body_provider(int32_t id, CustomBodyProvider provider, void* value) {
  if (id >= 0) return false;
  CustomProviderMap& map = custom_providers();
  std::lock_guard<std::mutex> guard(map.mutex);
  try {
    if (provider == nullptr) {
      map.entries.erase(id);
    } else {
      map.entries[id] = CustomBodyProviderEntry{provider, value};
    }
  } catch (...) {
    return false;
  }
  return true;
}

namespace {

// The working state of one body_state_pipeline call: the request, what its
// checks resolved, the runtime-backed bodies of the reduction and the
// reduction's outputs. The sources point at the records and the deflector
// storage into itself, so a Pipeline lives in its caller's frame and is never
// copied or moved.
struct Pipeline {
  Pipeline(const QueryContext& c, int32_t b, SplitJulianDate t, SplitJulianDate frame,
           uint32_t request, double* o, EphemerisDiagnostic* d, StateVector* s)
      : ctx(c),
        body(b),
        tdb(t),
        frame_instant(frame),
        request_flags(request),
        out(o),
        diagnostic(d),
        state_out(s) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The request.
  const QueryContext& ctx;
  const int32_t body;
  const SplitJulianDate tdb;
  const SplitJulianDate frame_instant;  // TT for precession, nutation and the frame
  const uint32_t request_flags;         // kBody* flags
  double* const out;
  EphemerisDiagnostic* const diagnostic;
  StateVector* const state_out;

  // What the checks resolved.
  const GravitationalDeflector* deflector_list = nullptr;
  uint64_t deflector_count = 0;
  int32_t primary = -1;
  ModelEntry<PrecessionModelCallback> precession;
  ModelEntry<NutationModelCallback> nutation;
  uint32_t flags = 0;  // kApparent* flags of the reduction
  FrameKind kind = kFrameTrueEclipticOfDate;

  // The observer offset (AU, AU/day, AU/day^2): the settings' or zero.
  Vector3 zero;
  const Vector3* offset_position = &zero;
  const Vector3* offset_velocity = &zero;
  const Vector3* offset_acceleration = &zero;

  // The bodies, each fetched relative to the context's reference body.
  RuntimeBodySource target_record;
  RuntimeBodySource observer_record;
  BodyStateSource target_source;
  BodyStateSource observer_source;
  DeflectorStorage deflectors;

  // The reduction's outputs, in the frame of `kind`.
  Vector3 rotated_position, rotated_velocity, rotated_acceleration;
  double longitude = 0.0, latitude = 0.0, distance = 0.0;
  double longitude_rate = 0.0, latitude_rate = 0.0, distance_rate = 0.0;
};

Status fail(const Pipeline& p, Status status) {
  return fail(status, p.out, p.state_out, p.diagnostic, p.body, &p.ctx, p.tdb);
}

// The request flags, the deflector list, the settings and models, the
// corrections of the reduction and its frame kind; fills those fields of p.
Status resolve_corrections(Pipeline* p) {
  const QueryContext& ctx = p->ctx;
  const ApparentPlaceSettings& settings = ctx.settings;

  // The observer offset is a geocentric correction: only the Earth observes
  // with it.
  if (p->request_flags >= kBodyFlagLimit) return unsupported_operation;
  if (ctx.center_body != 399 &&
      ((p->request_flags & kBodyObserverOffset) || (settings.flags & kApparentObserverOffset))) {
    return unsupported_operation;
  }

  // The context's own deflector list, or none.
  if (ctx.feature_bits.test(kFeatureExplicitDeflectors)) {
    p->deflector_list = settings.deflectors;
    p->deflector_count = settings.deflector_count;
    p->primary = settings.primary_index;
    if (!(p->deflector_list != nullptr || p->deflector_count == 0) ||
        !(p->primary < 0 || static_cast<uint64_t>(p->primary) < p->deflector_count)) {
      return invalid_argument;
    }
  }

  // The settings may not ask for a rotation of their own; the models must be
  // registered.
  if ((settings.flags & kApparentRotate) || (settings.flags & ~kSettingsFlagMask)) {
    return unsupported_operation;
  }
  if (!find_precession_model(ctx.models.precession_model, &p->precession) ||
      !find_nutation_model(ctx.models.nutation_model, &p->nutation)) {
    return unsupported_operation;
  }

  // The corrections; a state output also wants the rotated rates and
  // accelerations.
  p->flags = map_correction_flags(settings.flags, p->request_flags);
  if (p->state_out != nullptr) p->flags |= kApparentRates | kApparentAccelerations;

  // The frame kind: the request's equator, else the settings' kind, turned
  // from true to mean with kBodyMeanFrame.
  p->kind = settings.frame_kind;
  if (p->request_flags & kBodyEquatorial) {
    p->kind =
        (p->request_flags & kBodyMeanFrame) ? kFrameMeanEquatorOfDate : kFrameTrueEquatorOfDate;
  } else if (p->request_flags & kBodyMeanFrame) {
    if (p->kind == kFrameTrueEquatorOfDate) {
      p->kind = kFrameMeanEquatorOfDate;
    } else if (p->kind == kFrameTrueEclipticOfDate) {
      p->kind = kFrameMeanEclipticOfDate;
    } else if (p->kind == kFrameMethod) {
      return unsupported_operation;
    }
  }
  if (p->kind < 0) return unsupported_operation;

  // The corrections against the list: the relativistic delay rides on the
  // light time, and aberration, deflection and the delay need a primary
  // body (the Sun of the usual list).
  const uint32_t flags = p->flags;
  if ((flags & kApparentRotate) || (flags & ~kSettingsFlagMask)) return unsupported_operation;
  if ((flags & kApparentRelativistic) && !(flags & kApparentLightTime)) return invalid_argument;
  if ((flags & (kApparentAberration | kApparentDeflection | kApparentRelativistic)) &&
      !(p->deflector_count > 0 && p->primary >= 0 &&
        static_cast<uint64_t>(p->primary) < p->deflector_count)) {
    return invalid_argument;
  }
  // The reduction counts deflectors in an int32_t.
  if (p->deflector_count >= (uint64_t{1} << 31)) return invalid_argument;
  return ok;
}

// The settings' observer offset when the corrections ask for it: configured
// (feature bit) and finite, else invalid.
Status resolve_observer_offset(Pipeline* p) {
  if (!(p->flags & kApparentObserverOffset)) return ok;
  const QueryContext& ctx = p->ctx;
  const ApparentPlaceSettings& settings = ctx.settings;
  if (!ctx.feature_bits.test(kFeatureObserverOffset) ||
      !internal::finite(settings.offset_position) || !internal::finite(settings.offset_velocity) ||
      !internal::finite(settings.offset_acceleration)) {
    return invalid_argument;
  }
  p->offset_position = &settings.offset_position;
  p->offset_velocity = &settings.offset_velocity;
  p->offset_acceleration = &settings.offset_acceleration;
  return ok;
}

// The runtime-backed bodies: the target, the observer and each deflector,
// each asking for what the corrections differentiate (position, with rates
// the velocity, with accelerations all three); the observer's velocity also
// serves aberration.
Status make_bodies(Pipeline* p) {
  const uint32_t flags = p->flags;
  uint32_t mask = kMaskPosition;
  if (flags & kApparentAccelerations) {
    mask = kMaskFull;
  } else if (flags & kApparentRates) {
    mask = kMaskVelocity;
  }
  uint32_t observer_mask = mask;
  if (flags & kApparentAberration) {
    observer_mask = (flags & kApparentRates) ? kMaskFull : (mask | kDerivativeVelocity);
  }

  setup_record(&p->target_record, p->ctx, p->body, mask);
  setup_record(&p->observer_record, p->ctx, p->ctx.center_body, observer_mask);
  runtime_body_source(&p->target_source, &p->target_record);
  runtime_body_source(&p->observer_source, &p->observer_record);

  DeflectorStorage& d = p->deflectors;
  if (!d.reserve(p->deflector_count)) return out_of_memory;
  for (uint64_t i = 0; i < p->deflector_count; ++i) {
    const GravitationalDeflector& deflector = p->deflector_list[i];
    setup_record(&d.records[i], p->ctx, deflector.body_id, mask);
    runtime_body_source(&d.sources[i], &d.records[i]);
    d.pointers[i] = &d.sources[i];
    d.ids[i] = deflector.body_id;
    d.terms[i] = deflector.schwarzschild_term;
    d.limiters[i] = deflector.limiter;
  }
  return ok;
}

// The apparent-place reduction over the bodies (light time, deflection,
// aberration, the frame rotation and the spherical coordinates); false when
// it failed.
bool reduce(Pipeline* p) {
  const QueryContext& ctx = p->ctx;
  const ApparentPlaceSettings& settings = ctx.settings;
  ApparentPlaceRequest q;
  q.observation_tdb = p->tdb;
  q.frame_tt = p->frame_instant;
  q.target_id = p->body;
  q.target = &p->target_source;
  q.observer_id = ctx.center_body;
  q.observer = &p->observer_source;
  q.angle0 = settings.angle0;
  q.angle1 = settings.angle1;
  q.rate0 = settings.rate0;
  q.rate1 = settings.rate1;
  q.light_time_tolerance = settings.light_time_tolerance;
  q.frame_step = settings.frame_step;
  q.offset_position = p->offset_position;
  q.offset_velocity = p->offset_velocity;
  q.offset_acceleration = p->offset_acceleration;
  q.deflector_count = static_cast<int32_t>(p->deflector_count);
  q.primary_index = p->primary;
  q.deflector_ids = p->deflectors.ids;
  q.deflector_sources = p->deflectors.pointers;
  q.deflector_terms = p->deflectors.terms;
  q.deflector_limiters = p->deflectors.limiters;
  q.flags = p->flags;
  q.frame_kind = p->kind;
  q.reserved_a = settings.reserved_a;
  q.reserved_b = settings.reserved_b;
  q.aberration_model = settings.aberration_model;
  q.deflection_model = settings.deflection_model;
  q.precession_model = p->precession.id;
  q.nutation_model = p->nutation.id;
  q.reserved_c = ctx.models.reserved_model;
  q.frame_method = ctx.models.frame_method;
  q.max_light_time_iterations = settings.max_light_time_iterations;
  q.outputs.rotated_position = &p->rotated_position;
  q.outputs.rotated_velocity = &p->rotated_velocity;
  q.outputs.rotated_acceleration = &p->rotated_acceleration;
  q.outputs.longitude = &p->longitude;
  q.outputs.latitude = &p->latitude;
  q.outputs.distance = &p->distance;
  q.outputs.longitude_rate = &p->longitude_rate;
  q.outputs.latitude_rate = &p->latitude_rate;
  q.outputs.distance_rate = &p->distance_rate;
  q.frame_callback = settings.frame_callback;
  q.frame_user = settings.frame_user;
  return compute_apparent_place(q);
}

// A failed reduction: the first body, in the order target, observer,
// deflectors, whose runtime query failed decides the status and the
// diagnostic; with none, the evaluation itself failed.
Status report_failed_reduction(const Pipeline& p) {
  const RuntimeBodySource* failed =
      failing_record(p.target_record, p.observer_record, p.deflectors.records, p.deflector_count);
  if (failed == nullptr) return fail(p, ephemeris_block_evaluation_failed);
  clear_output(p.out);
  if (p.state_out != nullptr) *p.state_out = StateVector{};
  if (p.diagnostic != nullptr) {
    *p.diagnostic = failed->last_diagnostic;
    p.diagnostic->status = failed->last_status;
  }
  return failed->last_status;
}

// The outputs of a successful reduction: the state output, then the six
// doubles (cartesian, or spherical in degrees or radians), and the success's
// diagnostic.
Status write_outputs(const Pipeline& p) {
  const uint32_t request = p.request_flags;
  if (p.state_out != nullptr) {
    StateVector s;
    s.position = p.rotated_position;
    s.velocity = (p.flags & kApparentRates) ? p.rotated_velocity : Vector3{};
    s.acceleration = (p.flags & kApparentAccelerations) ? p.rotated_acceleration : Vector3{};
    if (!state_vector_is_finite(s)) return fail(p, ephemeris_block_evaluation_failed);
    *p.state_out = s;
  }
  double* out = p.out;
  if (request & kBodyCartesian) {
    out[0] = p.rotated_position.x;
    out[1] = p.rotated_position.y;
    out[2] = p.rotated_position.z;
    if (request & kBodyRates) {
      out[3] = p.rotated_velocity.x;
      out[4] = p.rotated_velocity.y;
      out[5] = p.rotated_velocity.z;
    }
  } else {
    const double scale = (request & kBodyRadians) ? 1.0 : kDegreesPerRadian;
    out[0] = p.longitude * scale;
    out[1] = p.latitude * scale;
    out[2] = p.distance;
    if (request & kBodyRates) {
      out[3] = p.longitude_rate * scale;
      out[4] = p.latitude_rate * scale;
      out[5] = p.distance_rate;
    }
  }
  if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) {
    return fail(p, ephemeris_block_evaluation_failed);
  }
  request_diagnostic(p.diagnostic, ok, p.body, &p.ctx, p.tdb);
  name_answering_route(p.diagnostic, p.target_record);
  return ok;
}

}  // namespace

Status body_state_pipeline(const QueryContext* ctx, int32_t body, SplitJulianDate tdb,
                           SplitJulianDate tt, uint32_t request_flags, double* out,
                           EphemerisDiagnostic* diagnostic, StateVector* state_out) {
  clear_output(out);
  if (state_out != nullptr) *state_out = StateVector{};
  request_diagnostic(diagnostic, ok, body, ctx, tdb);
  // The frame takes TT when one is given, else the TDB stands for it.
  const SplitJulianDate frame_instant = (split_jd_is_valid(tt) && !is_zero_date(tt)) ? tt : tdb;
  if (out == nullptr || ctx == nullptr || !split_jd_is_valid(tdb) ||
      !split_jd_is_valid(frame_instant)) {
    return fail(invalid_argument, out, state_out, diagnostic, body, ctx, tdb);
  }

  Pipeline p(*ctx, body, tdb, frame_instant, request_flags, out, diagnostic, state_out);
  Status status = resolve_corrections(&p);
  if (status == ok) status = resolve_observer_offset(&p);
  if (status == ok) status = make_bodies(&p);
  if (status != ok) return fail(p, status);
  if (!reduce(&p)) return report_failed_reduction(p);
  return write_outputs(p);
}

Status body_state(const QueryContext* ctx, int32_t body, SplitJulianDate tdb, SplitJulianDate tt,
                  uint32_t flags, double* out, EphemerisDiagnostic* diagnostic) {
  if (out == nullptr || ctx == nullptr || !split_jd_is_valid(tdb)) {
    return fail(invalid_argument, out, nullptr, diagnostic, body, ctx, tdb);
  }
  // The frame takes TT when one is given, else the TDB stands for it.
  const SplitJulianDate frame_tt = (split_jd_is_valid(tt) && !is_zero_date(tt)) ? tt : tdb;

  // Custom providers, with a per-thread guard against recursion.
  const CustomBodyProviderEntry custom = find_custom_body_provider(body);
  if (custom.provider != nullptr) {
    bool active = t_guard.count >= kGuardDepth;
    for (int i = 0; i < t_guard.count && !active; ++i) active = t_guard.ids[i] == body;
    if (active) return fail(internal_error, out, nullptr, diagnostic, body, ctx, tdb);
    t_guard.ids[t_guard.count++] = body;
    const Status status = custom.provider(ctx, body, tdb, frame_tt, flags, out, diagnostic);
    --t_guard.count;
    return status;
  }

  // The pipeline, and the retry of a planet centre (499 to 999) through its
  // system barycentre (its id / 100) when its own route is missing or does
  // not cover the instant.
  const Status status =
      body_state_pipeline(ctx, body, tdb, frame_tt, flags, out, diagnostic, nullptr);
  if (!(flags & kBodyBarycentreRetry)) return status;
  if (status != ephemeris_route_not_found && status != ephemeris_time_not_covered &&
      status != composite_component_missing && status != composite_component_not_covered) {
    return status;
  }
  if (body != 499 && body != 599 && body != 699 && body != 799 && body != 899 && body != 999) {
    return status;
  }
  const int32_t barycentre = body / 100;
  EphemerisDiagnostic retry;
  const Status retried = body_state_pipeline(ctx, barycentre, tdb, frame_tt,
                                             flags & ~kBodyBarycentreRetry, out, &retry, nullptr);
  if (retried != ok) return status;
  if (diagnostic != nullptr) {
    *diagnostic = retry;
    diagnostic->target_id = body;
    diagnostic->component_target_id = barycentre;
  }
  return ok;
}

Status body_state_at_offset(const QueryContext* ctx, int32_t body, SplitJulianDate instant,
                            uint32_t flags, double* out, EphemerisDiagnostic* diagnostic,
                            double seconds) {
  clear_output(out);
  SplitJulianDate tt;
  if (out == nullptr || ctx == nullptr || !std::isfinite(seconds) || !split_jd_is_valid(instant) ||
      !split_jd_offset_seconds(instant, &tt, seconds) || !split_jd_is_valid(tt)) {
    return fail(invalid_argument, out, nullptr, diagnostic, body, ctx, instant);
  }
  const double d = compute_tdb_minus_tt(ctx->models.tdb_tt_model, tt, nullptr);
  SplitJulianDate tdb;
  if (!std::isfinite(d) || !split_jd_add_seconds(tt, &tdb, d)) {
    return fail(unsupported_operation, out, nullptr, diagnostic, body, ctx, instant);
  }
  return body_state(ctx, body, tdb, tt, flags, out, diagnostic);
}

Status body_state_in_time_scale(const QueryContext* ctx, int32_t body, SplitJulianDate instant_ut,
                                uint32_t flags, double* out, EphemerisDiagnostic* diagnostic) {
  clear_output(out);
  if (out == nullptr || ctx == nullptr || !split_jd_is_valid(instant_ut)) {
    return fail(invalid_argument, out, nullptr, diagnostic, body, ctx, instant_ut);
  }
  const double seconds =
      compute_delta_t(ctx->delta_t_model, ctx->delta_t_ephemeris, instant_ut, nullptr, nullptr);
  return body_state_at_offset(ctx, body, instant_ut, flags, out, diagnostic, seconds);
}

}  // namespace orvane
