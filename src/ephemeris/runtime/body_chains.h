// Body chains: the state of a body relative to the Sun (NAIF 10) built from
// whatever pairs one route candidate's products hold, for the compositions of
// the route evaluator (route_evaluator.h).
//
// compose_heliocentric_state tries, in order: the direct heliocentric pair;
// for the Earth (399) and the Moon (301) the split of the Earth-Moon
// barycentre (3) by the Moon's geocentric state; for a satellite its parent
// planet's centre plus the satellite relative to it; the solar-system
// barycentre (0) as a common center; and for a planet centre its system
// barycentre plus the planet relative to it. Every step is a direct route of
// the same candidate, through the cache and the load gate, and reports what
// it drew on (RouteAdmission); a composition ORs the flags of its steps and
// ANDs their from_cache. Recursion is bounded by the id structure: a
// satellite reaches a planet centre, a planet centre a barycentre, and
// barycentres do not recurse.
//
// The BodyHandlerRegistry maps NAIF ids to a native flag (some product has
// the body as its target) and a synthesis handler. The runtime rebuilds it at
// each initialisation and hands it to the evaluator; no evaluation consults
// it, and the handlers are kept callable on their own.
//
// NAIF ids: 0 solar-system barycentre, 1-9 planetary barycentres (3 the
// Earth-Moon barycentre), 10 Sun, 199-999 planet centres (399 Earth),
// 301 Moon, satellites by their NAIF numbers. States in AU, AU/day, AU/day^2.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "ephemeris/runtime/route_evaluator.h"
#include "ephemeris/runtime/runtime_hash.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

// The Moon's and the Earth's shares of the Earth-Moon mass.
inline constexpr double kMoonMassShare = 0.012150584395829193;
inline constexpr double kEarthMassShare = 0.9878494156041708;

// The state of body relative to the Sun at instant (TDB) in frame, using the
// candidate for every step. mask, policy_id and route_details are copied into
// each step's request (without a policy pointer). flags receive what the
// steps drew on. A failure reports the status of its decisive step: the
// direct heliocentric pair's, or for a satellite its parent chain's.
Status compose_heliocentric_state(RouteEvaluator* evaluator, int32_t body, int32_t frame,
                                  SplitJulianDate instant, uint32_t mask, uint64_t policy_id,
                                  const RouteCandidate& candidate, uint8_t route_details,
                                  RouteStateResult* result, RouteAdmission* flags,
                                  EphemerisDiagnostic* diagnostic);

// The parent a satellite's state is built on: its planet's centre (x99), or 0
// for a body that is not a satellite. Three-digit ids with a last two digits
// of 01-98, and five-digit ids whose thousands digit is 0 or 5 and that are
// not multiples of 1000.
int32_t satellite_parent(int32_t body);
// The system barycentre (1-9) of a planet centre 199, ..., 999 other than
// 399, or -1.
int32_t planet_centre_barycentre(int32_t body);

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
