// Synthetic bodies: the BodyHandlerRegistry maps NAIF ids to a native flag
// (some product has the body as its target) and a synthesis handler. The
// runtime rebuilds it at each initialisation and hands it to the evaluator;
// no evaluation consults it, and the handlers are kept callable on their own.
// The handlers build a body from full evaluations of its components through
// the route evaluator's entry points (route_evaluator.h); the evaluator does
// not call back into this unit. The heliocentric chains the evaluator
// composes with (compose_heliocentric_state) are declared in
// route_evaluator.h.
//
// NAIF ids: 1-9 planetary barycentres (3 the Earth-Moon barycentre), 10 Sun,
// 199-999 planet centres (399 Earth), 301 Moon. States in AU, AU/day,
// AU/day^2.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "ephemeris/runtime/route_evaluator.h"
#include "ephemeris/runtime/runtime_hash.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

using BodyHandler = Status (*)(RouteEvaluator* evaluator, const StateRequest& request,
                               RouteStateResult* result, EphemerisDiagnostic* diagnostic);

struct BodyHandlerEntry {
  uint8_t native = 0;  // 1 when some registered product has this body as target
  BodyHandler handler = nullptr;
};

class BodyHandlerRegistry {
 public:
  using Map = std::unordered_map<int32_t, BodyHandlerEntry, RuntimeIdHash>;

  BodyHandlerRegistry();
  BodyHandlerRegistry(const BodyHandlerRegistry&) = delete;
  BodyHandlerRegistry& operator=(const BodyHandlerRegistry&) = delete;

  // Find or create the body's entry. False for body 0 (and for a null
  // handler) or lack of memory.
  bool mark_native(int32_t body);
  bool set_handler(int32_t body, BodyHandler handler);
  void clear();
  // Takes other's content by exchange; other receives the old content.
  void assign(BodyHandlerRegistry* other);
  // The body's entry, or null.
  const BodyHandlerEntry* find(int32_t body) const;

  Map entries;
};

// 399 and 301 to the Earth-Moon split, the planet centres 199-999 (not 399)
// to planet_centre_handler; false at the first failure.
bool register_body_handlers(BodyHandlerRegistry* bodies);
// Clears bodies, marks the target of every record of registry as native, and
// registers the handlers. False for a null body registry or on a failure.
bool rebuild_body_registry(const RuntimeRegistry* registry, BodyHandlerRegistry* bodies);

// The synthesis handlers, built from full candidate evaluations of their
// components; a component's -1001 and -1002 are reported as -1010 and -1011.
// The Earth-Moon split answers relative to the Sun whatever the request's
// center; a planet centre is its barycentre relative to the request's center
// plus the planet relative to the barycentre.
Status split_earth_moon_barycentre(RouteEvaluator* evaluator, const StateRequest& request,
                                   RouteStateResult* result, EphemerisDiagnostic* diagnostic,
                                   bool moon);
Status earth_from_barycentre_handler(RouteEvaluator* evaluator, const StateRequest& request,
                                     RouteStateResult* result, EphemerisDiagnostic* diagnostic);
Status moon_from_barycentre_handler(RouteEvaluator* evaluator, const StateRequest& request,
                                    RouteStateResult* result, EphemerisDiagnostic* diagnostic);
Status planet_centre_handler(RouteEvaluator* evaluator, const StateRequest& request,
                             RouteStateResult* result, EphemerisDiagnostic* diagnostic);

}  // namespace orvane
