#include "ephemeris/runtime/body_state.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "astrometry/apparent_place.h"
#include "astrometry/apparent_place_flags.h"
#include "ephemeris/runtime/runtime_service.h"
#include "math/vector_operators.h"
#include "models/model_registry.h"

namespace orvane {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr uint32_t kSettingsFlagMask = 0x1FF;
constexpr int kGuardDepth = 16;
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

bool finite3(const Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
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
  return finite3(s.position) && finite3(s.velocity) && finite3(s.acceleration);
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
  uint32_t b = ((mask & 7u) == 0 ? 1u : (mask & 7u)) | (record->base_mask & 7u);
  if (b >= 4) {
    b |= 3u;
  } else if (b & 2u) {
    b |= 1u;
  }
  const bool expanding = record->expansion_days > 0.0;
  if (expanding) b = 7u;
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
  if (!evaluate_part(t, record, 1, &result) || !finite3(result.state.position)) return false;
  *out = result.state.position;
  return true;
}

bool runtime_body_velocity_cb(SplitJulianDate t, void* record, Vector3* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, 3, &result) || !finite3(result.state.velocity)) return false;
  *out = result.state.velocity;
  return true;
}

bool runtime_body_acceleration_cb(SplitJulianDate t, void* record, Vector3* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, 7, &result) || !finite3(result.state.acceleration)) return false;
  *out = result.state.acceleration;
  return true;
}

bool runtime_body_state_cb(SplitJulianDate t, void* record, StateVector* out) {
  if (out == nullptr) return false;
  RouteStateResult result;
  if (!evaluate_part(t, record, 7, &result) || !state_vector_is_finite(result.state)) return false;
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

Status body_state_pipeline(const QueryContext* ctx, int32_t body, SplitJulianDate tdb,
                           SplitJulianDate tt, uint32_t request_flags, double* out,
                           EphemerisDiagnostic* diagnostic, StateVector* state_out) {
  // 1-2. Instants.
  clear_output(out);
  if (state_out != nullptr) *state_out = StateVector{};
  request_diagnostic(diagnostic, ok, body, ctx, tdb);
  const SplitJulianDate frame_instant = (split_jd_is_valid(tt) && !is_zero_date(tt)) ? tt : tdb;
  const auto failure = [&](Status status) {
    return fail(status, out, state_out, diagnostic, body, ctx, tdb);
  };
  if (out == nullptr || ctx == nullptr || !split_jd_is_valid(tdb) ||
      !split_jd_is_valid(frame_instant)) {
    return failure(invalid_argument);
  }
  const ApparentPlaceSettings& settings = ctx->settings;

  // 3. Request flags and the observer offset's observer.
  if (request_flags >= kBodyFlagLimit) return failure(unsupported_operation);
  if (ctx->center_body != 399 &&
      ((request_flags & kBodyObserverOffset) || (settings.flags & kApparentObserverOffset))) {
    return failure(unsupported_operation);
  }

  // 4. Deflector list.
  const GravitationalDeflector* list = nullptr;
  uint64_t count = 0;
  int32_t primary = -1;
  if (ctx->feature_bits.test(kFeatureExplicitDeflectors)) {
    list = settings.deflectors;
    count = settings.deflector_count;
    primary = settings.primary_index;
    if (!(list != nullptr || count == 0) ||
        !(primary < 0 || static_cast<uint64_t>(primary) < count)) {
      return failure(invalid_argument);
    }
  }

  // 5. Settings flags and models.
  if ((settings.flags & kApparentRotate) || (settings.flags & ~kSettingsFlagMask)) {
    return failure(unsupported_operation);
  }
  ModelEntry<PrecessionModelCallback> precession;
  ModelEntry<NutationModelCallback> nutation;
  if (!find_precession_model(ctx->models.precession_model, &precession) ||
      !find_nutation_model(ctx->models.nutation_model, &nutation)) {
    return failure(unsupported_operation);
  }

  // 6. Corrections.
  uint32_t flags = map_correction_flags(settings.flags, request_flags);
  if (state_out != nullptr) flags |= kApparentRates | kApparentAccelerations;

  // 7. Frame kind.
  FrameKind kind = settings.frame_kind;
  if (request_flags & kBodyEquatorial) {
    kind = (request_flags & kBodyMeanFrame) ? kFrameMeanEquatorOfDate : kFrameTrueEquatorOfDate;
  } else if (request_flags & kBodyMeanFrame) {
    if (kind == kFrameTrueEquatorOfDate) {
      kind = kFrameMeanEquatorOfDate;
    } else if (kind == kFrameTrueEclipticOfDate) {
      kind = kFrameMeanEclipticOfDate;
    } else if (kind == kFrameMethod) {
      return failure(unsupported_operation);
    }
  }
  if (kind < 0) return failure(unsupported_operation);

  // 8. Flags against the list.
  if ((flags & kApparentRotate) || (flags & ~kSettingsFlagMask)) {
    return failure(unsupported_operation);
  }
  if ((flags & kApparentRelativistic) && !(flags & kApparentLightTime)) {
    return failure(invalid_argument);
  }
  if ((flags & (kApparentAberration | kApparentDeflection | kApparentRelativistic)) &&
      !(count > 0 && primary >= 0 && static_cast<uint64_t>(primary) < count)) {
    return failure(invalid_argument);
  }
  if (count >= (uint64_t{1} << 31)) return failure(invalid_argument);

  // 9. Observer offset.
  const Vector3 zero;
  const Vector3* offset_p = &zero;
  const Vector3* offset_v = &zero;
  const Vector3* offset_a = &zero;
  if (flags & kApparentObserverOffset) {
    if (!ctx->feature_bits.test(kFeatureObserverOffset) || !finite3(settings.offset_position) ||
        !finite3(settings.offset_velocity) || !finite3(settings.offset_acceleration)) {
      return failure(invalid_argument);
    }
    offset_p = &settings.offset_position;
    offset_v = &settings.offset_velocity;
    offset_a = &settings.offset_acceleration;
  }

  // 10. Records: the target, the observer and each deflector, all fetched
  // relative to the reference body.
  uint32_t m = 1;
  if (flags & kApparentAccelerations) {
    m = 7;
  } else if (flags & kApparentRates) {
    m = 3;
  }
  uint32_t observer_mask = m;
  if (flags & kApparentAberration) observer_mask = (flags & kApparentRates) ? 7u : (m | 2u);

  RuntimeBodySource target_record;
  RuntimeBodySource observer_record;
  setup_record(&target_record, *ctx, body, m);
  setup_record(&observer_record, *ctx, ctx->center_body, observer_mask);
  BodyStateSource target_source;
  BodyStateSource observer_source;
  runtime_body_source(&target_source, &target_record);
  runtime_body_source(&observer_source, &observer_record);

  DeflectorStorage deflectors;
  if (!deflectors.reserve(count)) return failure(out_of_memory);
  for (uint64_t i = 0; i < count; ++i) {
    setup_record(&deflectors.records[i], *ctx, list[i].body_id, m);
    runtime_body_source(&deflectors.sources[i], &deflectors.records[i]);
    deflectors.pointers[i] = &deflectors.sources[i];
    deflectors.ids[i] = list[i].body_id;
    deflectors.terms[i] = list[i].schwarzschild_term;
    deflectors.limiters[i] = list[i].limiter;
  }

  // 11. The apparent place.
  Vector3 rotated_p, rotated_v, rotated_a;
  double longitude = 0.0, latitude = 0.0, distance = 0.0;
  double longitude_rate = 0.0, latitude_rate = 0.0, distance_rate = 0.0;
  ApparentPlaceRequest q;
  q.observation_tdb = tdb;
  q.frame_tt = frame_instant;
  q.target_id = body;
  q.target = &target_source;
  q.observer_id = ctx->center_body;
  q.observer = &observer_source;
  q.angle0 = settings.angle0;
  q.angle1 = settings.angle1;
  q.rate0 = settings.rate0;
  q.rate1 = settings.rate1;
  q.light_time_tolerance = settings.light_time_tolerance;
  q.frame_step = settings.frame_step;
  q.offset_position = offset_p;
  q.offset_velocity = offset_v;
  q.offset_acceleration = offset_a;
  q.deflector_count = static_cast<int32_t>(count);
  q.primary_index = primary;
  q.deflector_ids = deflectors.ids;
  q.deflector_sources = deflectors.pointers;
  q.deflector_terms = deflectors.terms;
  q.deflector_limiters = deflectors.limiters;
  q.flags = flags;
  q.frame_kind = kind;
  q.reserved_a = settings.reserved_a;
  q.reserved_b = settings.reserved_b;
  q.aberration_model = settings.aberration_model;
  q.deflection_model = settings.deflection_model;
  q.precession_model = precession.id;
  q.nutation_model = nutation.id;
  q.reserved_c = ctx->models.reserved_model;
  q.frame_method = ctx->models.frame_method;
  q.max_light_time_iterations = settings.max_light_time_iterations;
  q.outputs.rotated_position = &rotated_p;
  q.outputs.rotated_velocity = &rotated_v;
  q.outputs.rotated_acceleration = &rotated_a;
  q.outputs.longitude = &longitude;
  q.outputs.latitude = &latitude;
  q.outputs.distance = &distance;
  q.outputs.longitude_rate = &longitude_rate;
  q.outputs.latitude_rate = &latitude_rate;
  q.outputs.distance_rate = &distance_rate;
  q.frame_callback = settings.frame_callback;
  q.frame_user = settings.frame_user;

  if (!compute_apparent_place(q)) {
    // 12. The first body whose runtime query failed decides the status.
    const RuntimeBodySource* failed =
        failing_record(target_record, observer_record, deflectors.records, count);
    if (failed == nullptr) return failure(ephemeris_block_evaluation_failed);
    clear_output(out);
    if (state_out != nullptr) *state_out = StateVector{};
    if (diagnostic != nullptr) {
      *diagnostic = failed->last_diagnostic;
      diagnostic->status = failed->last_status;
    }
    return failed->last_status;
  }

  // 13. Outputs.
  if (state_out != nullptr) {
    StateVector s;
    s.position = rotated_p;
    s.velocity = (flags & kApparentRates) ? rotated_v : Vector3{};
    s.acceleration = (flags & kApparentAccelerations) ? rotated_a : Vector3{};
    if (!state_vector_is_finite(s)) return failure(ephemeris_block_evaluation_failed);
    *state_out = s;
  }
  if (request_flags & kBodyCartesian) {
    out[0] = rotated_p.x;
    out[1] = rotated_p.y;
    out[2] = rotated_p.z;
    if (request_flags & kBodyRates) {
      out[3] = rotated_v.x;
      out[4] = rotated_v.y;
      out[5] = rotated_v.z;
    }
  } else {
    const double scale = (request_flags & kBodyRadians) ? 1.0 : kDegreesPerRadian;
    out[0] = longitude * scale;
    out[1] = latitude * scale;
    out[2] = distance;
    if (request_flags & kBodyRates) {
      out[3] = longitude_rate * scale;
      out[4] = latitude_rate * scale;
      out[5] = distance_rate;
    }
  }
  if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) {
    return failure(ephemeris_block_evaluation_failed);
  }
  request_diagnostic(diagnostic, ok, body, ctx, tdb);
  name_answering_route(diagnostic, target_record);
  return ok;
}

Status body_state(const QueryContext* ctx, int32_t body, SplitJulianDate tdb, SplitJulianDate tt,
                  uint32_t flags, double* out, EphemerisDiagnostic* diagnostic) {
  // 1-2. Instants.
  if (out == nullptr || ctx == nullptr || !split_jd_is_valid(tdb)) {
    return fail(invalid_argument, out, nullptr, diagnostic, body, ctx, tdb);
  }
  const SplitJulianDate frame_tt = (split_jd_is_valid(tt) && !is_zero_date(tt)) ? tt : tdb;

  // 3. Custom providers, with a per-thread guard against recursion.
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

  // 4-5. The pipeline, and the retry of a planet centre through its
  // system barycentre.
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
