// The route evaluator: answers one StateRequest, the state of a target body
// relative to a center body in a frame at an instant (TDB), from the products
// of the registry, in the order of a route policy.
//
// For each candidate of the policy a direct route is tried first: the
// registry's records of (target, center, frame, candidate method) that cover
// the instant, each evaluated through the block cache. A missing block is
// loaded once (the load gate makes concurrent misses of one block wait for a
// single load) from the record's time window through the route source opener,
// and the opened source is kept in the registry's handle map. When no direct
// route serves in frame 1, a target equal to its center gives the zero state,
// and any other pair is composed as (target - Sun) minus (center - Sun) by
// the body chains (body_chains.h).
//
// Units: AU, AU/day, AU/day^2; instants are SplitJulianDates in TDB.
// Statuses are those of status.h: 0 a route served; -1 a required output is
// null; -2 ordering ran out of memory; -1001 no route or not admitted; -1002
// a covering record's window grid misses the instant; -1003 a block failed
// to load; -1004 a freshly loaded block did not evaluate; -1010 and -1011
// from the synthesis handlers; -6001 the evaluator lacks registry or cache.
// The candidate loop moves on after -1001, -1002, -1010 and -1011 and stops
// at any other status. Nothing throws.
//
// Several threads may evaluate at once: shared state is touched only through
// the registry's lock, the cache's lock and the load gate; the evaluator's
// pointers are wired by the runtime service under its writer lock. A caller
// that loaded a block is answered from it; one that waited for another's
// successful load and then misses the block (evicted meanwhile) tries again, a
// bounded number of rounds, then loads its own. Contention alone never fails a
// valid request.
#pragma once

#include <cstdint>
#include <vector>

#include "ephemeris/formats/product_record.h"
#include "ephemeris/runtime/ephemeris_diagnostic.h"
#include "ephemeris/runtime/load_gate.h"
#include "ephemeris/runtime/route_policy.h"
#include "math/vector_math.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

class RuntimeRegistry;
class RuntimeCache;
class BodyHandlerRegistry;
class PriorityOverrides;

// Bits of StateRequest::derivative_mask (0 means position).
enum : uint32_t {
  kDerivativePosition = 1u,
  kDerivativeVelocity = 2u,
  kDerivativeAcceleration = 4u,
};

struct StateRequest {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame_id = 0;  // compositions exist only for frame 1
  SplitJulianDate jd_tdb;
  uint32_t derivative_mask = 0;
  uint64_t policy_id = 0;               // resolved by the runtime service when policy is null
  const RoutePolicy* policy = nullptr;  // null: the evaluator's default policy
  uint8_t route_details = 0;            // 1: fill RouteStateResult::route
};

struct RouteStateResult {
  StateVector state;
  // The record of the route that served when route_details is 1 (identities
  // always); otherwise all zero with an empty path.
  ProductRecord route;
  // 1 when every block that served was cached before this request, or none
  // was needed; 0 when this request loaded one.
  uint8_t from_cache = 0;
};

// All fields zero, then status 0 and the request's ids, frame and instant.
// Null diagnostic does nothing.
void start_ephemeris_diagnostic(EphemerisDiagnostic* diagnostic, const StateRequest& request);
// All zero, empty path, from_cache 0.
void reset_route_state_result(RouteStateResult* result);

// One record evaluation: the registry's record that served (not the window
// copy) and whether a state was produced, came from the cache, or was loaded.
struct RouteUse {
  ProductRecord record;
  uint8_t ok = 0;
  uint8_t from_cache = 0;
  uint8_t loaded = 0;
};

// What a step drew on, for route_policy_rule_admits: matched_key when a
// record of the candidate's own non-zero product key served, used_auxiliary
// when another product's non-DE SPK record or the built-in relative step did.
struct RouteAdmission {
  bool matched_key = false;
  bool used_auxiliary = false;
};

class RouteEvaluator {
 public:
  RouteEvaluator() = default;
  RouteEvaluator(const RouteEvaluator&) = delete;
  RouteEvaluator& operator=(const RouteEvaluator&) = delete;

  void set_runtime(RuntimeRegistry* registry) { runtime = registry; }
  void set_cache(RuntimeCache* block_cache) { cache = block_cache; }
  void set_body_registry(BodyHandlerRegistry* bodies) { body_registry = bodies; }
  void set_default_policy(const RoutePolicy* policy) { default_policy = policy; }
  void set_priority_overrides(const PriorityOverrides* overrides) {
    priority_overrides = overrides;
  }

  RuntimeRegistry* runtime = nullptr;  // records and source handles
  RuntimeCache* cache = nullptr;
  const RoutePolicy* default_policy = nullptr;  // policy 0, or null
  const PriorityOverrides* priority_overrides = nullptr;
  BodyHandlerRegistry* body_registry = nullptr;  // held for the runtime; never consulted
  LoadGate load_gate;
};

// Wires every pointer at once: the registry, the cache, the body registry,
// policy 0 of policies (null when absent or when policies is null) and the
// override table. Null evaluator does nothing.
void wire_route_evaluator(RouteEvaluator* evaluator, RuntimeRegistry* registry, RuntimeCache* cache,
                          BodyHandlerRegistry* bodies, const RoutePolicyMap* policies,
                          const PriorityOverrides* overrides);

// The entry point: tries the candidates of request.policy (or the default
// policy) in order. diagnostic may be null; it is started afresh.
Status evaluate_route_candidates(RouteEvaluator* evaluator, const StateRequest& request,
                                 RouteStateResult* result, EphemerisDiagnostic* diagnostic);

// out = the policy's candidates in order. With a registry and a non-empty
// override table, the SPK candidates (then the OPM2 ones) of non-zero product
// key are re-ranked among their own places by the highest priority any
// registry record of that key has. -2 for lack of memory, else 0.
Status order_route_candidates(std::vector<const RouteCandidate*>* out, const RoutePolicy& policy,
                              const RuntimeRegistry* registry, const PriorityOverrides* overrides);

// The state of record's target at t (TDB) from the block of the window that
// holds t: from the cache, or loaded once through the gate.
Status evaluate_record_block(RouteEvaluator* evaluator, const ProductRecord& record,
                             SplitJulianDate t, uint32_t mask, RouteUse* use, StateVector* state,
                             EphemerisDiagnostic* diagnostic);

// out = component with the request's target, center and frame and an empty
// path (block method and index stay the component's).
void composite_route_record(ProductRecord* out, int32_t target_id, int32_t center_id,
                            int32_t frame_id, const ProductRecord& component);

// Direct evaluation of the request's pair over every candidate of its policy
// (or the default policy), without compositions: the first record that
// serves answers. The diagnostic is started afresh. Used by the synthesis
// handlers of body_chains.h.
Status evaluate_pair_direct(RouteEvaluator* evaluator, const StateRequest& request,
                            RouteStateResult* result, EphemerisDiagnostic* diagnostic);

// ---------------------------------------------------------------------------
// Heliocentric chains: the compositions of a frame-1 request that no direct
// route serves. They recurse into direct routes of the same candidate, so they
// live in the evaluator's unit.
//
// compose_heliocentric_state tries, in order: the direct heliocentric pair;
// for the Earth (399) and the Moon (301) the split of the Earth-Moon
// barycentre (3) by the Moon's geocentric state; for a satellite its parent
// planet's centre plus the satellite relative to it; the solar-system
// barycentre (0) as a common center; and for a planet centre its system
// barycentre plus the planet relative to it (the built-in ephemeris standing
// in for the last step when the candidate has use_builtin_relative). Every
// step is a direct route of the same candidate, through the cache and the
// load gate, and reports what it drew on (RouteAdmission); a composition ORs
// the flags of its steps and ANDs their from_cache. Recursion is bounded by
// the id structure: a satellite reaches a planet centre, a planet centre a
// barycentre, and barycentres do not recurse.
//
// NAIF ids: 0 solar-system barycentre, 1-9 planetary barycentres (3 the
// Earth-Moon barycentre), 10 Sun, 199-999 planet centres (399 Earth),
// 301 Moon, satellites by their NAIF numbers.

// The Moon's and the Earth's shares of the Earth-Moon mass: 1 / (1 + EMRAT)
// and EMRAT / (1 + EMRAT) for the Earth-Moon mass ratio EMRAT =
// 81.3005682214972154 of the JPL DE440/DE441 ephemerides (Park et al. 2021,
// AJ 161, 105), as the constants of the DE441 kernel list it: the doubles
// those two quotients round to, which add up to 1 exactly.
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

}  // namespace orvane
