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

#include "astrometry/vector_math.h"
#include "ephemeris/formats/product_record.h"
#include "ephemeris/runtime/load_gate.h"
#include "ephemeris/runtime/route_policy.h"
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

// How one query was resolved. The field order is also the key order of its
// Python dictionary. The time-scale fields are not written by any operation
// and stay 0.
struct EphemerisDiagnostic {
  int32_t status = 0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame = 0;
  SplitJulianDate jd_tdb;
  int32_t candidate_count = 0;      // records tried by the last record loop that tried any
  int32_t attempted_method_id = 0;  // method of the last record evaluated
  double nearest_coverage_start = 0.0;  // a covering record whose grid missed the instant
  double nearest_coverage_end = 0.0;
  int32_t component_target_id = 0;  // the failing component of a composition
  int32_t component_center_id = 0;
  int32_t component_method_id = 0;  // the method the failing component was tried with
  uint8_t time_scale_route = 0;
  uint8_t time_scale_fallback_reason = 0;
  uint8_t time_scale_flags = 0;
  double tai_minus_utc_seconds = 0.0;
  double dut1_seconds = 0.0;
  double delta_t_seconds = 0.0;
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
void wire_route_evaluator(RouteEvaluator* evaluator, RuntimeRegistry* registry,
                          RuntimeCache* cache, BodyHandlerRegistry* bodies,
                          const RoutePolicyMap* policies, const PriorityOverrides* overrides);

// The entry point: tries the candidates of request.policy (or the default
// policy) in order. diagnostic may be null; it is started afresh.
Status evaluate_route_candidates(RouteEvaluator* evaluator, const StateRequest& request,
                                 RouteStateResult* result, EphemerisDiagnostic* diagnostic);

// One candidate: the direct route, else in frame 1 the identity or the
// composition through the Sun, each admitted by route_policy_rule_admits.
Status evaluate_route_candidate(RouteEvaluator* evaluator, const StateRequest& request,
                                const RouteCandidate& candidate, RouteStateResult* result,
                                EphemerisDiagnostic* diagnostic);

// out = the policy's candidates in order. With a registry and a non-empty
// override table, the SPK candidates (then the OPM2 ones) of non-zero product
// key are re-ranked among their own places by the highest priority any
// registry record of that key has. -2 for lack of memory, else 0.
Status order_route_candidates(std::vector<const RouteCandidate*>* out, const RoutePolicy& policy,
                              const RuntimeRegistry* registry,
                              const PriorityOverrides* overrides);

// The direct route of the request's pair for one candidate; flags tell
// whether the record that served carried the candidate's key or was an
// auxiliary. Writes its status into the diagnostic.
Status evaluate_direct_route(RouteEvaluator* evaluator, const StateRequest& request,
                             const RouteCandidate& candidate, RouteStateResult* result,
                             RouteAdmission* flags, EphemerisDiagnostic* diagnostic);

// The covering records of the request's route and the candidate's method,
// ranked by priority, tried until one serves: first those of the candidate's
// product key (every record for key 0), then, for a candidate with
// use_satellite_aux, other non-DE SPK products.
Status evaluate_route_records(RouteEvaluator* evaluator, const StateRequest& request,
                              const RouteCandidate& candidate, RouteUse* use, StateVector* state,
                              EphemerisDiagnostic* diagnostic);

// The state of record's target at t (TDB) from the block of the window that
// holds t: from the cache, or loaded once through the gate.
Status evaluate_record_block(RouteEvaluator* evaluator, const ProductRecord& record,
                             SplitJulianDate t, uint32_t mask, RouteUse* use, StateVector* state,
                             EphemerisDiagnostic* diagnostic);

// What a cache visit evaluates: the record's target at t with mask.
struct CachedBlockContext {
  int32_t target_id = 0;
  SplitJulianDate t;
  uint32_t mask = 0;
  StateVector* state = nullptr;
};

// The cache visitor: provider is an EphemerisProvider, context a
// CachedBlockContext. 0 (a miss) when either is null or evaluation fails.
int evaluate_cached_block(void* provider, void* context);
// The destroy function stored with each cached block: resets and frees an
// EphemerisProvider. Null does nothing.
void release_block_provider(void* provider);

// The request's pair from the built-in semi-analytical ephemeris, for a
// candidate with use_builtin_relative; counts as an auxiliary.
Status evaluate_builtin_relative(RouteEvaluator* evaluator, const StateRequest& request,
                                 const RouteCandidate& candidate, RouteStateResult* result,
                                 RouteAdmission* flags, EphemerisDiagnostic* diagnostic);

// out = component with the request's target, center and frame and an empty
// path (block method and index stay the component's).
void composite_route_record(ProductRecord* out, int32_t target_id, int32_t center_id,
                            int32_t frame_id, const ProductRecord& component);

// Direct evaluation over every candidate of a policy, for the synthesis
// handlers of body_chains.h.
Status evaluate_direct_over_policy(RouteEvaluator* evaluator, const StateRequest& request,
                                   RouteUse* use, StateVector* state,
                                   EphemerisDiagnostic* diagnostic);
Status evaluate_pair_direct(RouteEvaluator* evaluator, const StateRequest& request,
                            RouteStateResult* result, EphemerisDiagnostic* diagnostic);

namespace internal {

// The record of an identity answer (a body relative to itself): all zero but
// the ids, the frame and a coverage of exactly the instant.
void identity_route_record(ProductRecord* out, int32_t target_id, int32_t center_id,
                           int32_t frame_id, SplitJulianDate instant);

}  // namespace internal

}  // namespace orvane
