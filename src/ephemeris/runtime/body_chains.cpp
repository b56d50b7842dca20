// The body handler registry and its synthesis handlers, built on the route
// evaluator's entry points.
#include "ephemeris/runtime/body_chains.h"

#include <algorithm>
#include <utility>

#include "ephemeris/runtime/runtime_registry.h"
#include "math/vector_math.h"

namespace orvane {
namespace {

constexpr int32_t kEarthMoonBarycentre = 3;
constexpr int32_t kSun = 10;
constexpr int32_t kMoon = 301;
constexpr int32_t kEarth = 399;

Status report(EphemerisDiagnostic* diagnostic, Status status) {
  if (diagnostic != nullptr) diagnostic->status = status;
  return status;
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
  mark_failed_component(diagnostic, target_id, center_id, method);
  return report(diagnostic, component_status(status));
}

}  // namespace

BodyHandlerRegistry::BodyHandlerRegistry() {
  entries.max_load_factor(kRuntimeMaxLoadFactor);
}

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

void BodyHandlerRegistry::clear() {
  entries.clear();
}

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
  if (evaluator == nullptr || result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  // The Earth-Moon barycentre relative to the Sun.
  RouteStateResult e;
  Status r = evaluate_route_candidates(
      evaluator, handler_request(request, kEarthMoonBarycentre, kSun), &e, diagnostic);
  if (r != ok) return handler_failure(diagnostic, kEarthMoonBarycentre, kSun, r);
  // The Moon relative to the Earth.
  RouteStateResult m;
  r = evaluate_pair_direct(evaluator, handler_request(request, kMoon, kEarth), &m, diagnostic);
  if (r != ok) return handler_failure(diagnostic, kMoon, kEarth, r);
  // Each body lies on the line through the barycentre, the Earth short of it
  // by the Moon's share of the mass and the Moon beyond it by the Earth's.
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
  if (evaluator == nullptr || result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  const int32_t b = planet_centre_barycentre(request.target_id);
  if (b < 0) return report(diagnostic, ephemeris_route_not_found);
  // The barycentre relative to the request's center.
  RouteStateResult q;
  Status r = evaluate_route_candidates(evaluator, handler_request(request, b, request.center_id),
                                       &q, diagnostic);
  if (r != ok) return handler_failure(diagnostic, b, request.center_id, r);
  // Mercury and Venus have no satellites: the centre is the barycentre.
  if (b == 1 || b == 2) {
    *result = std::move(q);
    composite_route_record(&result->route, request.target_id, request.center_id, request.frame_id,
                           result->route);
    return report(diagnostic, ok);
  }
  // Plus the planet relative to its barycentre.
  RouteStateResult p;
  r = evaluate_pair_direct(evaluator, handler_request(request, request.target_id, b), &p,
                           diagnostic);
  if (r != ok) return handler_failure(diagnostic, request.target_id, b, r);
  state_add(&result->state, q.state, p.state);
  handler_route(request, q, p, result);
  return report(diagnostic, ok);
}

}  // namespace orvane
