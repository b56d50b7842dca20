// Heliocentric chains of one candidate's products, the body handler registry
// and its synthesis handlers.
#include "ephemeris/runtime/body_chains.h"

#include <algorithm>
#include <utility>

#include "astrometry/vector_math.h"
#include "ephemeris/runtime/runtime_registry.h"

namespace orvane {
namespace {

constexpr int32_t kSolarSystemBarycentre = 0;
constexpr int32_t kEarthMoonBarycentre = 3;
constexpr int32_t kSun = 10;
constexpr int32_t kMoon = 301;
constexpr int32_t kEarth = 399;

Status report(EphemerisDiagnostic* diagnostic, Status status) {
  if (diagnostic != nullptr) diagnostic->status = status;
  return status;
}

void mark_component(EphemerisDiagnostic* diagnostic, int32_t target_id, int32_t center_id,
                    int32_t method_id) {
  if (diagnostic == nullptr) return;
  diagnostic->component_target_id = target_id;
  diagnostic->component_center_id = center_id;
  diagnostic->component_method_id = method_id;
}

// What every step of one composition shares.
struct ChainContext {
  RouteEvaluator* evaluator;
  int32_t frame;
  SplitJulianDate instant;
  uint32_t mask;
  uint64_t policy_id;
  const RouteCandidate* candidate;
  uint8_t route_details;
  EphemerisDiagnostic* diagnostic;
};

struct Step {
  RouteStateResult result;
  RouteAdmission flags;
};

// The direct route (target, center) of the chain's candidate.
Status direct(const ChainContext& c, int32_t target_id, int32_t center_id, Step* out) {
  StateRequest request;
  request.target_id = target_id;
  request.center_id = center_id;
  request.frame_id = c.frame;
  request.jd_tdb = c.instant;
  request.derivative_mask = c.mask;
  request.policy_id = c.policy_id;
  request.policy = nullptr;
  request.route_details = c.route_details;
  return evaluate_direct_route(c.evaluator, request, *c.candidate, &out->result, &out->flags,
                               c.diagnostic);
}

Status compose(const ChainContext& c, int32_t body, Step* out) {
  return compose_heliocentric_state(c.evaluator, body, c.frame, c.instant, c.mask, c.policy_id,
                                    *c.candidate, c.route_details, &out->result, &out->flags,
                                    c.diagnostic);
}

// The result of a one-step composition: that step's state, record, cache
// flag and admission flags.
void take_step(Step* step, RouteStateResult* result, RouteAdmission* flags) {
  *result = std::move(step->result);
  *flags = step->flags;
}

// The bookkeeping of a two-step composition whose state the caller has
// written: flags ORed, from_cache ANDed, and with route details the first
// step's record under (body, Sun, frame), its coverage cut to both steps'.
void join_steps(const ChainContext& c, int32_t body, const Step& first, const Step& second,
                RouteStateResult* result, RouteAdmission* flags) {
  flags->matched_key = first.flags.matched_key || second.flags.matched_key;
  flags->used_auxiliary = first.flags.used_auxiliary || second.flags.used_auxiliary;
  result->from_cache = (first.result.from_cache != 0 && second.result.from_cache != 0) ? 1 : 0;
  if (c.route_details != 1) return;
  composite_route_record(&result->route, body, kSun, c.frame, first.result.route);
  result->route.jd_tdb_start =
      std::max(first.result.route.jd_tdb_start, second.result.route.jd_tdb_start);
  result->route.jd_tdb_end = std::min(first.result.route.jd_tdb_end, second.result.route.jd_tdb_end);
}

Status fail(RouteStateResult* result, RouteAdmission* flags, EphemerisDiagnostic* diagnostic,
            Status status) {
  reset_route_state_result(result);
  *flags = RouteAdmission{};
  return report(diagnostic, status);
}

// The handlers report a missing or uncovered component as such.
Status component_status(Status status) {
  if (status == ephemeris_route_not_found) return composite_component_missing;
  if (status == ephemeris_time_not_covered) return composite_component_not_covered;
  return status;
}

StateRequest handler_request(const StateRequest& request, int32_t target_id, int32_t center_id) {
  StateRequest r = request;
  r.target_id = target_id;
  r.center_id = center_id;
  r.route_details = 1;
  return r;
}

// The handlers' route: the first component's record under the request's ids
// and frame, cut to both components' coverage, without a path.
void handler_route(const StateRequest& request, const RouteStateResult& first,
                   const RouteStateResult& second, RouteStateResult* result) {
  composite_route_record(&result->route, request.target_id, request.center_id, request.frame_id,
                         first.route);
  result->route.jd_tdb_start = std::max(first.route.jd_tdb_start, second.route.jd_tdb_start);
  result->route.jd_tdb_end = std::min(first.route.jd_tdb_end, second.route.jd_tdb_end);
  result->from_cache = (first.from_cache != 0 && second.from_cache != 0) ? 1 : 0;
}

// A failed component of a handler: its ids, the method last tried for it,
// and its status mapped.
Status handler_failure(EphemerisDiagnostic* diagnostic, int32_t target_id, int32_t center_id,
                       Status status) {
  const int32_t method = diagnostic != nullptr ? diagnostic->attempted_method_id : 0;
  mark_component(diagnostic, target_id, center_id, method);
  return report(diagnostic, component_status(status));
}

}  // namespace

int32_t satellite_parent(int32_t body) {
  if (body >= 100 && body <= 999) {
    const int32_t index = body % 100;
    if (index >= 1 && index <= 98) return body / 100 * 100 + 99;
    return 0;
  }
  if (body >= 10000 && body <= 99999 && body % 1000 != 0) {
    const int32_t digit = body / 1000 % 10;
    if (digit == 0 || digit == 5) return body / 10000 * 100 + 99;
  }
  return 0;
}

int32_t planet_centre_barycentre(int32_t body) {
  if (body >= 199 && body <= 999 && body % 100 == 99 && body != kEarth) return body / 100;
  return -1;
}

Status compose_heliocentric_state(RouteEvaluator* evaluator, int32_t body, int32_t frame,
                                  SplitJulianDate instant, uint32_t mask, uint64_t policy_id,
                                  const RouteCandidate& candidate, uint8_t route_details,
                                  RouteStateResult* result, RouteAdmission* flags,
                                  EphemerisDiagnostic* diagnostic) {
  // 1.
  if (result == nullptr || flags == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  *flags = RouteAdmission{};
  const ChainContext c{evaluator, frame,     instant,       mask,
                       policy_id, &candidate, route_details, diagnostic};

  // 2. The Sun itself.
  if (body == kSun) {
    internal::identity_route_record(&result->route, kSun, kSun, frame, instant);
    result->from_cache = 1;
    return report(diagnostic, ok);
  }

  // 3. The solar-system barycentre: the Sun's barycentric state negated.
  if (body == kSolarSystemBarycentre) {
    Step z;
    const Status r = direct(c, kSun, kSolarSystemBarycentre, &z);
    if (r != ok) {
      mark_component(diagnostic, kSun, kSolarSystemBarycentre, candidate.method_id);
      return fail(result, flags, diagnostic, r);
    }
    take_step(&z, result, flags);
    state_negate(&result->state, result->state);
    return report(diagnostic, ok);
  }

  // 4. A direct heliocentric pair.
  Step d;
  Status remembered = direct(c, body, kSun, &d);
  if (remembered == ok) {
    take_step(&d, result, flags);
    return report(diagnostic, ok);
  }

  // 5. The Earth and the Moon from the Earth-Moon barycentre and the Moon's
  // geocentric state; no other way is tried for them.
  if (body == kEarth || body == kMoon) {
    Step e;
    Status r = compose(c, kEarthMoonBarycentre, &e);
    if (r != ok) return fail(result, flags, diagnostic, r);
    Step m;
    r = direct(c, kMoon, kEarth, &m);
    if (r != ok) {
      mark_component(diagnostic, kMoon, kEarth, candidate.method_id);
      return fail(result, flags, diagnostic, r);
    }
    StateVector share;
    if (body == kEarth) {
      state_scale(&share, m.result.state, kMoonMassShare);
      state_sub(&result->state, e.result.state, share);
    } else {
      state_scale(&share, m.result.state, kEarthMassShare);
      state_add(&result->state, e.result.state, share);
    }
    join_steps(c, body, e, m, result, flags);
    return report(diagnostic, ok);
  }

  // 6. A satellite on its planet's centre.
  const int32_t parent = satellite_parent(body);
  if (parent != 0) {
    Step p;
    Status r = compose(c, parent, &p);
    if (r == ok) {
      Step s;
      r = direct(c, body, parent, &s);
      if (r == ok) {
        state_add(&result->state, p.result.state, s.result.state);
        join_steps(c, body, p, s, result, flags);
        return report(diagnostic, ok);
      }
      mark_component(diagnostic, body, parent, candidate.method_id);
    }
    remembered = r;
  }

  // 7. Through the solar-system barycentre.
  {
    Step b;
    if (direct(c, body, kSolarSystemBarycentre, &b) == ok) {
      Step z;
      if (direct(c, kSun, kSolarSystemBarycentre, &z) == ok) {
        state_sub(&result->state, b.result.state, z.result.state);
        join_steps(c, body, b, z, result, flags);
        return report(diagnostic, ok);
      }
    }
  }

  // 8. A planet centre on its system barycentre.
  const int32_t barycentre = planet_centre_barycentre(body);
  if (barycentre > 0) {
    Step q;
    if (compose(c, barycentre, &q) == ok) {
      // Mercury and Venus have no satellites: the centre is the barycentre.
      if (barycentre == 1 || barycentre == 2) {
        take_step(&q, result, flags);
        return report(diagnostic, ok);
      }
      Step r;
      Status s = direct(c, body, barycentre, &r);
      if (s != ok) {
        StateRequest relative;
        relative.target_id = body;
        relative.center_id = barycentre;
        relative.frame_id = frame;
        relative.jd_tdb = instant;
        relative.derivative_mask = mask;
        relative.policy_id = policy_id;
        relative.route_details = route_details;
        s = evaluate_builtin_relative(evaluator, relative, candidate, &r.result, &r.flags,
                                      diagnostic);
      }
      if (s == ok) {
        state_add(&result->state, q.result.state, r.result.state);
        join_steps(c, body, q, r, result, flags);
        return report(diagnostic, ok);
      }
    }
  }

  // 9. The failures of steps 7 and 8 are not reported.
  return fail(result, flags, diagnostic, remembered);
}

BodyHandlerRegistry::BodyHandlerRegistry() { entries.max_load_factor(kRuntimeMaxLoadFactor); }

bool BodyHandlerRegistry::mark_native(int32_t body) {
  if (body == 0) return false;
  try {
    entries[body].native = 1;
    return true;
  } catch (...) {
    return false;
  }
}

bool BodyHandlerRegistry::set_handler(int32_t body, BodyHandler handler) {
  if (body == 0 || handler == nullptr) return false;
  try {
    entries[body].handler = handler;
    return true;
  } catch (...) {
    return false;
  }
}

void BodyHandlerRegistry::clear() { entries.clear(); }

void BodyHandlerRegistry::assign(BodyHandlerRegistry* other) {
  if (other == nullptr || other == this) return;
  entries.swap(other->entries);
}

const BodyHandlerEntry* BodyHandlerRegistry::find(int32_t body) const {
  const auto it = entries.find(body);
  return it == entries.end() ? nullptr : &it->second;
}

bool register_body_handlers(BodyHandlerRegistry* bodies) {
  if (bodies == nullptr) return false;
  if (!bodies->set_handler(kEarth, earth_from_barycentre_handler)) return false;
  if (!bodies->set_handler(kMoon, moon_from_barycentre_handler)) return false;
  for (int32_t centre : {199, 299, 499, 599, 699, 799, 899, 999}) {
    if (!bodies->set_handler(centre, planet_centre_handler)) return false;
  }
  return true;
}

bool rebuild_body_registry(const RuntimeRegistry* registry, BodyHandlerRegistry* bodies) {
  if (bodies == nullptr) return false;
  bodies->clear();
  if (registry != nullptr) {
    try {
      const uint64_t count = registry->product_count();
      ProductRecord record;
      for (uint64_t i = 0; i < count; ++i) {
        if (!registry->product_at(i, &record)) break;
        if (record.target_id != 0 && !bodies->mark_native(record.target_id)) return false;
      }
    } catch (...) {
      return false;
    }
  }
  return register_body_handlers(bodies);
}

Status split_earth_moon_barycentre(RouteEvaluator* evaluator, const StateRequest& request,
                                   RouteStateResult* result, EphemerisDiagnostic* diagnostic,
                                   bool moon) {
  // 1.
  if (evaluator == nullptr || result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  // 2. The Earth-Moon barycentre relative to the Sun.
  RouteStateResult e;
  Status r = evaluate_route_candidates(
      evaluator, handler_request(request, kEarthMoonBarycentre, kSun), &e, diagnostic);
  if (r != ok) return handler_failure(diagnostic, kEarthMoonBarycentre, kSun, r);
  // 3. The Moon relative to the Earth.
  RouteStateResult m;
  r = evaluate_pair_direct(evaluator, handler_request(request, kMoon, kEarth), &m, diagnostic);
  if (r != ok) return handler_failure(diagnostic, kMoon, kEarth, r);
  // 4.
  StateVector share;
  if (moon) {
    state_scale(&share, m.state, kEarthMassShare);
    state_add(&result->state, e.state, share);
  } else {
    state_scale(&share, m.state, kMoonMassShare);
    state_sub(&result->state, e.state, share);
  }
  handler_route(request, e, m, result);
  return report(diagnostic, ok);
}

Status earth_from_barycentre_handler(RouteEvaluator* evaluator, const StateRequest& request,
                                     RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  return split_earth_moon_barycentre(evaluator, request, result, diagnostic, false);
}

Status moon_from_barycentre_handler(RouteEvaluator* evaluator, const StateRequest& request,
                                    RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  return split_earth_moon_barycentre(evaluator, request, result, diagnostic, true);
}

Status planet_centre_handler(RouteEvaluator* evaluator, const StateRequest& request,
                             RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  // 1.
  if (evaluator == nullptr || result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  const int32_t b = planet_centre_barycentre(request.target_id);
  if (b < 0) return report(diagnostic, ephemeris_route_not_found);
  // 2. The barycentre relative to the request's center.
  RouteStateResult q;
  Status r = evaluate_route_candidates(evaluator, handler_request(request, b, request.center_id),
                                       &q, diagnostic);
  if (r != ok) return handler_failure(diagnostic, b, request.center_id, r);
  // 3.
  if (b == 1 || b == 2) {
    *result = std::move(q);
    composite_route_record(&result->route, request.target_id, request.center_id,
                           request.frame_id, result->route);
    return report(diagnostic, ok);
  }
  // 4. Plus the planet relative to its barycentre.
  RouteStateResult p;
  r = evaluate_pair_direct(evaluator, handler_request(request, request.target_id, b), &p,
                           diagnostic);
  if (r != ok) return handler_failure(diagnostic, request.target_id, b, r);
  state_add(&result->state, q.state, p.state);
  handler_route(request, q, p, result);
  return report(diagnostic, ok);
}

}  // namespace orvane
