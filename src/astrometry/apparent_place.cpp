// The apparent-place reduction.
#include "astrometry/apparent_place.h"

#include <cmath>
#include <exception>
#include <vector>

#include "astrometry/aberration_models.h"
#include "astrometry/deflection_aberration.h"
#include "astrometry/light_time.h"
#include "math/vector_operators.h"
#include "models/model_registry.h"

namespace orvane {
namespace {

using internal::finite;
using internal::norm;
using internal::operator+;
using internal::operator-;
using internal::operator*;

// Asking for accelerations implies rates, so a caller who sets just the acceleration flag still
// gets velocities at every stage.
constexpr uint32_t kAnyRates = kApparentRates | kApparentAccelerations;

bool wants_rates(uint32_t flags) {
  return (flags & kAnyRates) != 0;
}
bool wants_accelerations(uint32_t flags) {
  return (flags & kApparentAccelerations) != 0;
}

// A source with the callbacks that `flags` needs.
bool source_ready(const BodyStateSource* s, uint32_t flags) {
  // A source must have a non-null `user` even if its callbacks would not need one. The derivative
  // callbacks are required only when the flags call for them, so a position-only request can leave
  // them null.
  if (s == nullptr || s->user == nullptr || s->position == nullptr) return false;
  if (wants_rates(flags) && s->velocity == nullptr) return false;
  if (wants_accelerations(flags) && (s->velocity == nullptr || s->acceleration == nullptr))
    return false;
  return true;
}

// Every output is optional: a null pointer means the caller does not want that value.
void write(Vector3* out, const Vector3& v) {
  if (out != nullptr) *out = v;
}
void write(double* out, double v) {
  if (out != nullptr) *out = v;
}

// Writes one stage's outputs as the flags allow.
void write_stage(uint32_t flags, const StateVector& s, Vector3* p, Vector3* v, Vector3* a) {
  // The position goes out whatever the flags are. Derivatives that were not asked for leave the
  // caller's memory untouched, even when a pointer was given.
  write(p, s.position);
  if (wants_rates(flags)) write(v, s.velocity);
  if (wants_accelerations(flags)) write(a, s.acceleration);
}

bool finite_state(const StateVector& s) {
  return finite(s.position) && finite(s.velocity) && finite(s.acceleration);
}

// Computes a minus b at one instant. Depth 0 is position, 1 is velocity and any other value is
// acceleration. `out` is written only on success.
bool relative_vector(const BodyStateSource* a, const BodyStateSource* b, SplitJulianDate t,
                     int depth, Vector3* out) {
  Vector3 va, vb;
  bool ok = false;
  switch (depth) {
    case 0:
      ok = evaluate_body_position(t, a, &va) && evaluate_body_position(t, b, &vb);
      break;
    case 1:
      ok = evaluate_body_velocity(t, a, &va) && evaluate_body_velocity(t, b, &vb);
      break;
    default:
      ok = evaluate_body_acceleration(t, a, &va) && evaluate_body_acceleration(t, b, &vb);
      break;
  }
  if (!ok) return false;
  const Vector3 d = va - vb;
  // Testing the difference also covers its inputs, since a NaN or an infinity in either vector
  // cannot subtract to a finite result; it catches overflow of the subtraction as well.
  if (!finite(d)) return false;
  *out = d;
  return true;
}

bool deflector_relative(SplitJulianDate t, void* context, int32_t index, int depth, Vector3* out) {
  const auto* c = static_cast<const DeflectorRelativeContext*>(context);
  if (c == nullptr || out == nullptr || index < 0 || index >= c->count || c->sources == nullptr)
    return false;
  // The primary relative to itself is zero at every depth, so it needs no evaluation. The target's
  // own entry is reported as zero too; without an id list only the primary gets this treatment.
  if (index == c->primary_index || (c->ids != nullptr && c->ids[index] == c->target_id)) {
    *out = Vector3{};
    return true;
  }
  return relative_vector(c->sources[index], c->primary, t, depth, out);
}

LightTimeSettings light_time_settings(const ApparentPlaceRequest& q) {
  return {kLightTimePerAu, q.light_time_tolerance, q.max_light_time_iterations};
}

// Barycentric position of deflector `index` of the list (the context is the
// request).
bool deflector_barycentric(SplitJulianDate t, void* context, int32_t index, int depth,
                           Vector3* out) {
  // The index comes from the solver and is checked against the request's count before it is used
  // on the source array.
  const auto* q = static_cast<const ApparentPlaceRequest*>(context);
  if (q == nullptr || out == nullptr || index < 0 || index >= q->deflector_count) return false;
  const BodyStateSource* source = q->deflector_sources[index];
  Vector3 v;
  bool ok = false;
  switch (depth) {
    case 0:
      ok = evaluate_body_position(t, source, &v);
      break;
    case 1:
      ok = evaluate_body_velocity(t, source, &v);
      break;
    default:
      ok = evaluate_body_acceleration(t, source, &v);
      break;
  }
  if (!ok || !finite(v)) return false;
  *out = v;
  return true;
}
// The solver's callback type has no depth argument, so each derivative gets its own thin wrapper
// with the depth fixed.
bool deflector_barycentric_position(SplitJulianDate t, void* c, int32_t i, Vector3* out) {
  return deflector_barycentric(t, c, i, 0, out);
}
bool deflector_barycentric_velocity(SplitJulianDate t, void* c, int32_t i, Vector3* out) {
  return deflector_barycentric(t, c, i, 1, out);
}
bool deflector_barycentric_acceleration(SplitJulianDate t, void* c, int32_t i, Vector3* out) {
  return deflector_barycentric(t, c, i, 2, out);
}
// The context is the source itself. Going through evaluate_body_position keeps the target on the
// same evaluation path as the deflectors.
bool target_barycentric_position(SplitJulianDate t, void* c, Vector3* out) {
  return evaluate_body_position(t, static_cast<const BodyStateSource*>(c), out);
}
bool target_barycentric_velocity(SplitJulianDate t, void* c, Vector3* out) {
  return evaluate_body_velocity(t, static_cast<const BodyStateSource*>(c), out);
}
bool target_barycentric_acceleration(SplitJulianDate t, void* c, Vector3* out) {
  return evaluate_body_acceleration(t, static_cast<const BodyStateSource*>(c), out);
}

// The relativistic light time is solved in the frame of the states
// themselves: target at t - tau, observer at t, the bodies at the instant of
// each estimate. Taking target and observer relative to the primary instead
// would shift the corrected vector by the primary's motion during tau and,
// for the primary as target, drop the retardation altogether.
bool relativistic_light_time(const ApparentPlaceRequest& q, uint32_t flags,
                             const StateVector& observer, LightTimeResult* out) {
  // The target's own term is set to zero: a body does not delay its own light.
  std::vector<double> terms;
  // The terms are copied because the request is const and an entry may have to change. The copy
  // can throw on allocation, which is turned into a plain failure here.
  try {
    terms.assign(q.deflector_terms, q.deflector_terms + q.deflector_count);
  } catch (const std::exception&) {
    return false;
  }
  for (int32_t i = 0; i < q.deflector_count; ++i) {
    // Terms are zeroed rather than removed, so that indices still agree with the source list the
    // callbacks read. With deflectors 10 and 5 and target 5, the terms become {k, 0}.
    if (q.deflector_ids[i] == q.target_id) terms[i] = 0.0;
  }
  // The const_cast only fits the untyped context pointer; the wrappers cast it back to const
  // before use.
  const LightTimeTarget target{target_barycentric_position, target_barycentric_velocity,
                               target_barycentric_acceleration,
                               const_cast<BodyStateSource*>(q.target)};
  // `bodies` borrows the local terms and the request, so both must stay alive until the solver has
  // returned.
  const ShapiroBodies bodies{q.deflector_count,
                             terms.data(),
                             deflector_barycentric_position,
                             deflector_barycentric_velocity,
                             deflector_barycentric_acceleration,
                             const_cast<ApparentPlaceRequest*>(&q)};
  // The acceleration test must come first: accelerations also satisfy wants_rates, and the other
  // order would pick the solver without them.
  const auto solve = wants_accelerations(flags) ? light_time_relativistic_accel
                     : wants_rates(flags)       ? light_time_relativistic_rates
                                                : light_time_relativistic;
  return solve(q.observation_tdb, observer, target, bodies, light_time_settings(q), out);
}

bool plain_light_time(const ApparentPlaceRequest& q, uint32_t flags, const StateVector& observer,
                      LightTimeResult* out) {
  const BodyStateSource& t = *q.target;
  // The source's own callbacks are passed straight to the solver. Velocity and acceleration may be
  // null here when the flags do not need them, since source_ready accepted that.
  const LightTimeTarget target{t.position, t.velocity, t.acceleration, t.user};
  const auto solve = wants_accelerations(flags) ? light_time_newtonian_accel
                     : wants_rates(flags)       ? light_time_newtonian_rates
                                                : light_time_newtonian;
  return solve(q.observation_tdb, observer, target, light_time_settings(q), out);
}

}  // namespace

bool fetch_body_state(SplitJulianDate t, const BodyStateSource* source, uint32_t flags,
                      StateVector* out) {
  if (out == nullptr || source == nullptr || source->user == nullptr || source->position == nullptr)
    return false;
  // One bit per derivative: 1 for position, 2 for velocity, 4 for acceleration. Rates give 3;
  // accelerations give 7, because they bring rates with them.
  uint32_t mask = 1;
  if (wants_rates(flags)) mask |= 2;
  if (wants_accelerations(flags)) mask |= 4;
  StateVector s;
  // Finiteness is checked on all three vectors whatever the mask is, and `out` keeps its old value
  // on failure.
  if (!evaluate_body_state(t, source, mask, &s) || !finite_state(s)) return false;
  *out = s;
  return true;
}

void apply_observer_offset(uint32_t flags, const Vector3* position, const Vector3* velocity,
                           const Vector3* acceleration, StateVector* state) {
  // Without the offset flag the pointers are ignored. With it, a null vector counts as a zero
  // offset for that derivative, so a caller may supply a position alone.
  if (state == nullptr || (flags & kApparentObserverOffset) == 0) return;
  if (position != nullptr) state->position = state->position + *position;
  if (wants_rates(flags) && velocity != nullptr) state->velocity = state->velocity + *velocity;
  if (wants_accelerations(flags) && acceleration != nullptr) {
    state->acceleration = state->acceleration + *acceleration;
  }
}

bool output_spherical(uint32_t flags, const Vector3& p, const Vector3& v, const Vector3& a,
                      double* longitude, double* latitude, double* distance, double* longitude_rate,
                      double* latitude_rate, double* distance_rate, double* longitude_accel,
                      double* latitude_accel, double* distance_accel) {
  // Not asking for spherical output counts as success, with nothing written.
  if ((flags & kApparentSpherical) == 0) return true;
  SphericalRates s;
  // The conversion fills a local first, so a failure leaves all nine outputs alone. The plain
  // position conversion gives no status to test.
  if (wants_accelerations(flags)) {
    if (!cartesian_to_spherical_accel(p, v, a, &s)) return false;
  } else if (wants_rates(flags)) {
    if (!cartesian_to_spherical_rates(p, v, &s)) return false;
  } else {
    vec3_to_spherical(p, &s.longitude, &s.latitude, &s.distance);
  }
  write(longitude, s.longitude);
  write(latitude, s.latitude);
  write(distance, s.distance);
  if (wants_rates(flags)) {
    write(longitude_rate, s.longitude_rate);
    write(latitude_rate, s.latitude_rate);
    write(distance_rate, s.distance_rate);
  }
  if (wants_accelerations(flags)) {
    write(longitude_accel, s.longitude_accel);
    write(latitude_accel, s.latitude_accel);
    write(distance_accel, s.distance_accel);
  }
  return true;
}

// These wrappers differ only in the depth they pass. Each reads the target and the primary at the
// same instant t.
bool primary_relative_position(SplitJulianDate t, void* context, Vector3* out) {
  const auto* c = static_cast<const PrimaryRelativeContext*>(context);
  return c != nullptr && out != nullptr && relative_vector(c->target, c->primary, t, 0, out);
}
bool primary_relative_velocity(SplitJulianDate t, void* context, Vector3* out) {
  const auto* c = static_cast<const PrimaryRelativeContext*>(context);
  return c != nullptr && out != nullptr && relative_vector(c->target, c->primary, t, 1, out);
}
bool primary_relative_acceleration(SplitJulianDate t, void* context, Vector3* out) {
  const auto* c = static_cast<const PrimaryRelativeContext*>(context);
  return c != nullptr && out != nullptr && relative_vector(c->target, c->primary, t, 2, out);
}
// The index is passed on unchecked because deflector_relative does the range test for all three
// depths.
bool deflector_relative_position(SplitJulianDate t, void* context, int32_t index, Vector3* out) {
  return deflector_relative(t, context, index, 0, out);
}
bool deflector_relative_velocity(SplitJulianDate t, void* context, int32_t index, Vector3* out) {
  return deflector_relative(t, context, index, 1, out);
}
bool deflector_relative_acceleration(SplitJulianDate t, void* context, int32_t index,
                                     Vector3* out) {
  return deflector_relative(t, context, index, 2, out);
}

bool validate_deflector_list(int32_t n, int32_t primary_index,
                             const BodyStateSource* const* sources, const double* terms,
                             const double* limiters, uint32_t flags) {
  // A primary index of -1 means that no primary is named. With three entries the accepted range is
  // -1 to 2; with an empty list only -1 passes.
  if (n < 0 || primary_index < -1 || primary_index >= n || (n > 0 && sources == nullptr))
    return false;
  if (flags & kApparentDeflection) {
    // Deflection works through the whole list, so every entry must be usable, the target's
    // included, though the reduction later skips it. No primary is needed for this stage.
    if (sources == nullptr || terms == nullptr || limiters == nullptr || n == 0) return false;
    for (int32_t i = 0; i < n; ++i) {
      if (!source_ready(sources[i], flags) || !std::isfinite(terms[i]) ||
          !std::isfinite(limiters[i]))
        return false;
    }
  }
  if (flags & kApparentRelativistic) {
    // The Shapiro delay needs a named primary and also refuses negative terms, which the
    // deflection check above accepts.
    if (sources == nullptr || terms == nullptr || n == 0 || primary_index < 0) return false;
    for (int32_t i = 0; i < n; ++i) {
      if (!source_ready(sources[i], flags) || !std::isfinite(terms[i]) || terms[i] < 0.0)
        return false;
    }
  }
  if (flags & kApparentAberration) {
    // Aberration uses the primary's entry alone, so other entries are not examined on its account.
    if (sources == nullptr || terms == nullptr || n == 0 || primary_index < 0) return false;
    if (!source_ready(sources[primary_index], flags) || !std::isfinite(terms[primary_index]))
      return false;
  }
  return true;
}

// Runs the stages in a fixed order: geometric, light time, deflection, aberration, rotation,
// spherical. Each starts from the vector the previous one left and writes its outputs before the
// next begins. A failure in a late stage therefore leaves the earlier outputs written, and they
// must be disregarded when the result is false.
bool apparent_place_reduce(const ApparentPlaceRequest& q, uint32_t flags, const Matrix3* r,
                           const Matrix3* dr, const Matrix3* d2r) {
  const ApparentPlaceResult& out = q.outputs;
  // Validate everything before the first evaluation, so that a refused
  // request calls no callback.
  if (q.deflector_count > 0 && q.deflector_ids == nullptr) return false;
  if (!split_jd_is_valid(q.observation_tdb)) return false;
  if (q.target == nullptr || q.target->user == nullptr || q.target->position == nullptr)
    return false;
  if (q.observer == nullptr || q.observer->user == nullptr || q.observer->position == nullptr)
    return false;
  if (!source_ready(q.target, flags))
    return false;  // no numeric fallback for the target's rates here
  // Aberration always needs the observer's velocity, and its acceleration
  // when rates are wanted.
  uint32_t observer_flags = flags;
  // The aberration shift depends on velocity, so its rate depends on acceleration. A request for
  // rates with aberration thus needs an observer that can give accelerations, though none are
  // output. The caller's `flags` stay as they are, since they govern what is written.
  if (flags & kApparentAberration) {
    observer_flags |= kApparentRates;
    if (wants_rates(flags)) observer_flags |= kApparentAccelerations;
  }
  if (!source_ready(q.observer, observer_flags)) return false;
  // Reserved fields must be zero, and deflection models above 1 are refused.
  if (q.reserved_a != 0 || q.reserved_b != 0 || q.deflection_model > 1) return false;
  if (!validate_deflector_list(q.deflector_count, q.primary_index, q.deflector_sources,
                               q.deflector_terms, q.deflector_limiters, flags)) {
    return false;
  }
  const bool rotate = (flags & kApparentRotate) != 0;
  // The rate of a rotated vector includes the matrix's own derivative, and the acceleration its
  // second derivative, so each level asked for needs one more matrix.
  if (rotate && (r == nullptr || (wants_rates(flags) && dr == nullptr) ||
                 (wants_accelerations(flags) && d2r == nullptr))) {
    return false;
  }

  // The observer (with its offset) and the target at the observation instant.
  StateVector observer, target;
  // The widened flags go to the offset call too, so that aberration sees the offset's velocity
  // even when the caller wants positions only.
  if (!fetch_body_state(q.observation_tdb, q.observer, observer_flags, &observer)) return false;
  apply_observer_offset(observer_flags, q.offset_position, q.offset_velocity, q.offset_acceleration,
                        &observer);
  // Checked again because the offset comes from the caller and has not been tested before this
  // point.
  if (!finite_state(observer)) return false;
  // This state is kept for later: the aberration stage reuses it when the target is itself the
  // primary.
  if (!fetch_body_state(q.observation_tdb, q.target, flags, &target)) return false;

  // The geometric vector from the observer to the target.
  StateVector geometric;
  geometric.position = target.position - observer.position;
  if (wants_rates(flags)) geometric.velocity = target.velocity - observer.velocity;
  if (wants_accelerations(flags))
    geometric.acceleration = target.acceleration - observer.acceleration;
  const double length = norm(geometric.position);
  // Coinciding bodies are refused, as they leave no direction to reduce. Writing the test as
  // !(length > 0) rejects a NaN too.
  if (!finite_state(geometric) || !(length > 0.0) || !std::isfinite(length)) return false;
  write_stage(flags, geometric, out.geometric_position, out.geometric_velocity,
              out.geometric_acceleration);

  // The light time: the target at t - tau, plain or with the Shapiro delay.
  if ((flags & kApparentRelativistic) && !(flags & kApparentLightTime)) return false;
  LightTimeResult lt;
  // Starting from the geometric vector means that, with light time switched off, the light-time
  // outputs repeat the geometric ones and the later stages need no special case.
  lt.d = geometric;
  if (flags & kApparentLightTime) {
    const bool ok = (flags & kApparentRelativistic)
                        ? relativistic_light_time(q, flags, observer, &lt)
                        : plain_light_time(q, flags, observer, &lt);
    if (!ok) return false;
  }
  write_stage(flags, lt.d, out.light_time_position, out.light_time_velocity,
              out.light_time_acceleration);
  write(out.light_time, lt.tau);
  if (wants_rates(flags)) write(out.light_time_rate, lt.tau_rate);
  if (wants_accelerations(flags)) write(out.light_time_accel, lt.tau_accel);
  // -1 says the target was taken at t minus the light time; 0 says no correction was made.
  if (out.light_time_sign != nullptr) *out.light_time_sign = (flags & kApparentLightTime) ? -1 : 0;

  // Deflection by each listed body other than the target, in list order.
  StateVector current = lt.d;
  if (flags & kApparentDeflection) {
    for (int32_t j = 0; j < q.deflector_count; ++j) {
      // A body does not bend its own light. Every entry with the target's id is skipped, so a
      // duplicate is left out too.
      if (q.deflector_ids[j] == q.target_id) continue;
      StateVector body;
      // The deflector is taken at the observation instant, not at the time the light passed it.
      if (!fetch_body_state(q.observation_tdb, q.deflector_sources[j], flags, &body)) return false;
      const GravitationalDeflector deflector{q.deflector_ids[j], q.deflector_terms[j],
                                             q.deflector_limiters[j]};
      const auto deflect = wants_accelerations(flags) ? deflect_light_accel : deflect_light;
      StateVector next;
      // `current` carries the bending of the bodies handled so far, while lt.d remains the
      // undeflected vector for every call. The result can therefore depend on the order of the
      // list.
      const bool ok = deflect(current, observer, body, deflector, lt.d, q.deflection_model, &next);
      if (!ok) return false;
      // Clears rates nobody asked for before they reach the next body, the finiteness test or the
      // aberration input.
      if (!wants_rates(flags)) next.velocity = Vector3{};
      current = next;
    }
    if (!finite_state(current)) return false;
  }
  write_stage(flags, current, out.deflected_position, out.deflected_velocity,
              out.deflected_acceleration);

  // Aberration by the observer's velocity, with the primary body's potential.
  if (flags & kApparentAberration) {
    StateVector primary;
    if (q.deflector_ids[q.primary_index] == q.target_id) {
      // Reuses the state already fetched for the target instead of calling its source a second
      // time.
      primary = target;
    } else if (!fetch_body_state(q.observation_tdb, q.deflector_sources[q.primary_index], flags,
                                 &primary)) {
      return false;
    }
    AberrationInput in;
    in.p = current.position;
    in.p_rate = current.velocity;
    in.p_accel = current.acceleration;
    // The vector runs from the primary to the observer, which places the observer in the primary's
    // potential. The velocity passed below is the observer's own, not its velocity relative to the
    // primary.
    in.e = observer.position - primary.position;
    in.e_rate = observer.velocity - primary.velocity;
    in.e_accel = observer.acceleration - primary.acceleration;
    in.observer_velocity = observer.velocity;
    in.observer_acceleration = observer.acceleration;
    in.k = kLightTimePerAu;
    in.primary_term = q.deflector_terms[q.primary_index];
    in.acceleration_wanted = wants_accelerations(flags) ? 1 : 0;
    // Starting from a copy means that outputs a model leaves unwritten keep the values from before
    // aberration.
    StateVector next = current;
    // An unregistered model id fails here, after the earlier stages have been written. An id of -1
    // takes the first registered model in the preferred order.
    if (!compute_aberration(q.aberration_model, &in, &next.position, &next.velocity,
                            &next.acceleration)) {
      return false;
    }
    // Only the derivatives that were asked for are tested. A model may leave anything in the
    // others, and they are zeroed next.
    if (!finite(next.position) || (wants_rates(flags) && !finite(next.velocity)) ||
        (wants_accelerations(flags) && !finite(next.acceleration))) {
      return false;
    }
    if (!wants_rates(flags)) next.velocity = Vector3{};
    if (!wants_accelerations(flags)) next.acceleration = Vector3{};
    current = next;
  }
  write_stage(flags, current, out.aberrated_position, out.aberrated_velocity,
              out.aberrated_acceleration);

  // Rotation into the output frame, with the rotation's own rates.
  if (rotate) {
    // The rotation reads `current` and writes to a separate state, because the rotated velocity
    // and acceleration still need the unrotated position and velocity.
    StateVector rotated;
    matrix_apply(&rotated.position, *r, current.position);
    if (wants_rates(flags))
      rotate_velocity(&rotated.velocity, current.position, current.velocity, *r, *dr);
    if (wants_accelerations(flags)) {
      rotate_acceleration(&rotated.acceleration, current.position, current.velocity,
                          current.acceleration, *r, *dr, *d2r);
    }
    current = rotated;
  }
  // Written without a rotation as well, in which case the rotated outputs equal the aberrated
  // ones.
  write_stage(flags, current, out.rotated_position, out.rotated_velocity, out.rotated_acceleration);

  // Spherical coordinates of the final state.
  return output_spherical(flags, current.position, current.velocity, current.acceleration,
                          out.longitude, out.latitude, out.distance, out.longitude_rate,
                          out.latitude_rate, out.distance_rate, out.longitude_accel,
                          out.latitude_accel, out.distance_accel);
}

// Prepares the rotation for the requested frame and hands everything else to
// apparent_place_reduce. The frame kind has the last word: a rotate flag set by the caller is
// cleared for the source frame and set for the others.
bool compute_apparent_place(const ApparentPlaceRequest& q) {
  // The frame kind decides whether there is a rotation at all.
  if (q.frame_kind < 0 || q.frame_kind > 8) return false;
  Matrix3 r, dr, d2r;
  matrix_identity(&r);
  uint32_t flags = q.flags;
  if (q.frame_kind == kFrameSource) {
    // The source frame: no rotation.
    if (q.reserved_c != 0) return false;
    flags &= ~kApparentRotate;
  } else {
    // The rotation and its derivatives at the frame instant.
    FrameRequest frame;
    // The frame fields are passed on unjudged; reserved_c, which must be zero for the source
    // frame, is left to the frame code here.
    frame.kind = q.frame_kind;
    frame.precession_model = q.precession_model;
    frame.nutation_model = q.nutation_model;
    frame.reserved = q.reserved_c;
    frame.frame_method = q.frame_method;
    frame.angle0 = q.angle0;
    frame.angle1 = q.angle1;
    frame.rate0 = q.rate0;
    frame.rate1 = q.rate1;
    frame.callback = q.frame_callback;
    frame.user = q.frame_user;
    // The rotation is taken at frame_tt, a separate input from the observation instant; the two
    // are not compared here. `flags` tells the frame code which derivatives are wanted. A failure
    // returns before the reduction starts, so no body source has been called and no output
    // written.
    if (!frame_rotation_with_rates(q.frame_tt, flags, frame, q.frame_step, nullptr, nullptr, &r,
                                   &dr, &d2r, nullptr, nullptr, nullptr, nullptr)) {
      return false;
    }
    flags |= kApparentRotate;
  }
  // The reduction at the observation instant.
  return apparent_place_reduce(q, flags, &r, &dr, &d2r);
}

}  // namespace orvane
