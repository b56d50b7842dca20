// Route policies: which kinds of ephemeris product may answer a state request,
// and in which order they are tried.
//
// A RoutePolicy is a ranked list of RouteCandidates, kept sorted by priority
// (larger first) and, among equal priorities, by insertion order. Each
// candidate selects the records of one method, of one product key or of any
// product (key 0). Its two flags let the components of a chain composition
// draw on auxiliary sources; route_policy_rule_admits decides whether a result
// that did so may stand.
//
// The runtime holds policies 0 to 3 in a map keyed by policy id, built once by
// install_route_policies and never changed afterwards: 0 the default ranking
// of every known kind of product, 1 any OPM2 product, 2 any SPK product, 3 the
// built-in semi-analytical ephemeris only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ephemeris/runtime/runtime_hash.h"

namespace orvane {

// Methods a candidate may name.
enum : int32_t {
  kMethodOpm2 = 1,
  kMethodSpk = 2,
  kMethodOke1 = 3001,
  kMethodOkc1Body = 3003,
  kMethodBuiltin = 4002,
};

struct RouteCandidate {
  uint64_t product_key = 0;  // 0: any product of the method
  int32_t method_id = 0;     // never 0
  int32_t priority = 0;      // larger is tried first
  uint64_t sequence = 0;     // insertion number within the policy; breaks ties
  // Chain components may be served by non-DE SPK products of other keys.
  bool use_satellite_aux = false;
  // Chains may take the relative body step from the built-in ephemeris.
  bool use_builtin_relative = false;
  std::string label;  // description only
};

// a before b: higher priority, then lower sequence.
bool route_policy_rule_before(const RouteCandidate& a, const RouteCandidate& b);

struct RoutePolicy {
  std::vector<RouteCandidate> candidates;  // always sorted by route_policy_rule_before
  uint64_t next_sequence = 0;

  RoutePolicy() = default;

  // Adds a candidate, or updates the one of the same product key and method
  // (its priority and flags, and its label when label is not null; its
  // sequence stays), then restores the order. False for method 0 or lack of
  // memory; the list is then as it was, or updated but still sorted.
  bool add_rule(uint64_t product_key, int32_t method_id, int32_t priority, const char* label,
                bool use_satellite_aux, bool use_builtin_relative);
};

// Whether a result may stand. A candidate with either flag accepts a result
// that used an auxiliary only when some part was served by its own product
// key (matched_key); a candidate without flags accepts every result.
bool route_policy_rule_admits(const RouteCandidate& candidate, bool matched_key,
                              bool used_auxiliary);

// A candidate with the priority that ranks it for one request.
struct RouteCandidateRef {
  const RouteCandidate* candidate = nullptr;
  int64_t effective_priority = 0;
  uint64_t list_index = 0;   // the candidate's index in the policy's list
  bool from_record = false;  // the priority was taken from a registry record
};

// Stable sort in place: effective priority descending, then list_index
// ascending. Insertion sort up to 128 references, a merge above that; never
// throws.
void sort_route_refs(RouteCandidateRef* refs, size_t count);
void sort_route_refs(std::vector<RouteCandidateRef>* refs);

using RoutePolicyMap = std::unordered_map<uint64_t, RoutePolicy, RuntimeIdHash>;

// Replaces the content of policies with the built-in policies 0 to 3. False on
// a failed add (policy 0's failure leaves the map empty, a later one keeps the
// policies inserted before it) or when inserting runs out of memory (the map
// is then empty). Never throws.
bool install_route_policies(RoutePolicyMap* policies);

}  // namespace orvane
