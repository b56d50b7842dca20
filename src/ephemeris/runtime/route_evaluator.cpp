// Route evaluation: candidate order, direct routes over the registry's
// records, block loads through the cache and the load gate, and the frame-1
// fallbacks (identity, composition through the Sun by the heliocentric
// chains at the end of this file). The chains and the candidate loop recurse
// into each other and into the direct routes, so all of them live here; the
// synthesis handlers (body_chains.cpp) only call in.
#include "ephemeris/runtime/route_evaluator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/route_source.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/block_key.h"
#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/runtime_registry.h"

namespace orvane {
namespace {

// The steps of one evaluation that no other unit calls, defined below.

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

// One candidate: the direct route, else in frame 1 the identity or the
// composition through the Sun, each admitted by route_policy_rule_admits.
Status evaluate_route_candidate(RouteEvaluator* evaluator, const StateRequest& request,
                                const RouteCandidate& candidate, RouteStateResult* result,
                                EphemerisDiagnostic* diagnostic);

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

// The request's pair from the built-in semi-analytical ephemeris, for a
// candidate with use_builtin_relative; counts as an auxiliary.
Status evaluate_builtin_relative(RouteEvaluator* evaluator, const StateRequest& request,
                                 const RouteCandidate& candidate, RouteStateResult* result,
                                 RouteAdmission* flags, EphemerisDiagnostic* diagnostic);

// Direct evaluation over every candidate of a policy (evaluate_pair_direct).
Status evaluate_direct_over_policy(RouteEvaluator* evaluator, const StateRequest& request,
                                   RouteUse* use, StateVector* state,
                                   EphemerisDiagnostic* diagnostic);

// The record of an identity answer (a body relative to itself): all zero but
// the ids, the frame and a coverage of exactly the instant.
void identity_route_record(ProductRecord* out, int32_t target_id, int32_t center_id,
                           int32_t frame_id, SplitJulianDate instant);

constexpr int32_t kSunId = 10;

// The empty record that resets copy from: a copy assignment keeps the path's
// buffer and makes no temporary, where assigning ProductRecord{} builds,
// moves and destroys one on every reset of the hot path.
const ProductRecord kEmptyRecord{};

Status report(EphemerisDiagnostic* diagnostic, Status status) {
  if (diagnostic != nullptr) diagnostic->status = status;
  return status;
}

// Statuses after which the candidate loop tries the next candidate.
bool next_candidate_follows(Status r) {
  return r == ephemeris_route_not_found || r == ephemeris_time_not_covered ||
         r == composite_component_missing || r == composite_component_not_covered;
}

bool admits(const RouteCandidate& candidate, const RouteAdmission& flags) {
  return route_policy_rule_admits(candidate, flags.matched_key, flags.used_auxiliary);
}

// The candidate without its flags and label, for the direct route of a
// candidate that allows satellite auxiliaries only in compositions.
RouteCandidate without_flags(const RouteCandidate& candidate) {
  RouteCandidate plain;
  plain.product_key = candidate.product_key;
  plain.method_id = candidate.method_id;
  plain.priority = candidate.priority;
  plain.sequence = candidate.sequence;
  return plain;
}

// The override table when it can change a priority; an empty one is skipped
// so that ranking does not look file names up for nothing.
const PriorityOverrides* effective_overrides(const PriorityOverrides* overrides) {
  return overrides != nullptr && !overrides->empty() ? overrides : nullptr;
}

bool reorder_needed(const RuntimeRegistry* registry, const PriorityOverrides* overrides) {
  return registry != nullptr && overrides != nullptr && !overrides->empty();
}

// One reordering pass over the candidates of one method (see
// order_route_candidates).
void reorder_pass(std::vector<const RouteCandidate*>* out, const RuntimeRegistry& registry,
                  const PriorityOverrides& overrides, int32_t method_id, int32_t source_type) {
  std::vector<RouteCandidateRef> refs;
  std::vector<size_t> positions;
  std::unordered_map<uint64_t, size_t, RuntimeIdHash> by_key;
  by_key.max_load_factor(kRuntimeMaxLoadFactor);
  for (size_t i = 0; i < out->size(); ++i) {
    const RouteCandidate* c = (*out)[i];
    if (c->method_id != method_id || c->product_key == 0) continue;
    ProductRecord probe;
    probe.product_key = c->product_key;
    probe.method_id = method_id;
    probe.source_type = source_type;
    RouteCandidateRef ref;
    ref.candidate = c;
    ref.effective_priority = product_priority(&overrides, probe);
    ref.list_index = i;
    ref.from_record = false;
    refs.push_back(ref);
    positions.push_back(i);
    by_key[c->product_key] = refs.size() - 1;
  }
  if (refs.empty()) return;
  bool any_override = false;
  const uint64_t count = registry.product_count();
  ProductRecord record;
  for (uint64_t i = 0; i < count; ++i) {
    if (!registry.product_at(i, &record)) break;
    if (record.method_id != method_id) continue;
    const auto it = by_key.find(record.product_key);
    if (it == by_key.end()) continue;
    int32_t value = 0;
    const bool has = overrides.try_find(record, &value);
    const int64_t p = product_priority(&overrides, record);
    RouteCandidateRef& ref = refs[it->second];
    if (!ref.from_record || ref.effective_priority < p) {
      ref.effective_priority = p;
      ref.from_record = true;
    }
    any_override = any_override || has;
  }
  if (!any_override) return;
  sort_route_refs(&refs);
  for (size_t j = 0; j < refs.size(); ++j) (*out)[positions[j]] = refs[j].candidate;
}

struct ProviderRelease {
  void operator()(EphemerisProvider* provider) const { release_block_provider(provider); }
};
using ProviderPtr = std::unique_ptr<EphemerisProvider, ProviderRelease>;

bool visit_block(RouteEvaluator* evaluator, const BlockKey& key, CachedBlockContext* context) {
  return evaluator->cache->visit(key, evaluate_cached_block, context) != 0;
}

// The load of one block by the caller that owns it at the gate. The caller is
// answered from the block it loaded, evaluated before the block is cached:
// once in the cache it may be evicted by another caller before a second look
// could find it. The claim (null for a load outside the gate) is completed on
// every path, with whether the block entered the cache.
Status load_block(RouteEvaluator* evaluator, const ProductRecord& record, SplitJulianDate t,
                  const BlockKey& key, LoadGate::Claim* claim, CachedBlockContext* context) {
  const auto complete = [claim](bool loaded) {
    if (claim != nullptr) claim->complete(loaded);
  };
  try {
    ProductRecord narrowed;
    if (!narrow_product_to_window(record, t, &narrowed)) {
      complete(false);
      return ephemeris_time_not_covered;
    }
    ProviderPtr provider(new (std::nothrow) EphemerisProvider);
    if (!provider) {
      complete(false);
      return ephemeris_block_load_failed;
    }
    // A source opened once per registry generation serves every block of it.
    RuntimeRegistry* registry = evaluator->runtime;
    ProductHandle handle;
    bool have_handle = false;
    if (registry != nullptr) {
      const ProductHandleKey handle_key = product_handle_key(narrowed);
      if (registry->find_handle(handle_key, &handle) && handle.strong) {
        have_handle = true;
      } else {
        ProductHandle opened;
        if (open_route_source(narrowed, &opened) && registry->store_handle(opened)) {
          handle = std::move(opened);
          have_handle = true;
        }
      }
    }
    if (!load_route_block(narrowed, have_handle ? &handle : nullptr, provider.get())) {
      complete(false);
      return ephemeris_block_load_failed;
    }
    // The OPM2 view is held by the registry only weakly; the block keeps it
    // mapped for as long as the block is cached.
    if (have_handle && narrowed.source_type == kSourceTypeOpm2) provider->owner = handle.strong;
    // Into a copy, so that a block that does not enter the cache leaves the
    // caller's state as it was.
    StateVector state = *context->state;
    CachedBlockContext own = *context;
    own.state = &state;
    const bool evaluated = evaluate_cached_block(provider.get(), &own) != 0;
    const bool inserted =
        evaluator->cache->insert(key, CacheValue{provider.get(), release_block_provider});
    complete(inserted);
    if (!inserted) return ephemeris_block_load_failed;  // provider released by its holder
    provider.release();                                 // the cache owns it now
    if (!evaluated) return ephemeris_block_evaluation_failed;
    *context->state = state;
    return ok;
  } catch (...) {
    complete(false);
    return ephemeris_block_load_failed;
  }
}

// Rounds a caller spends at the gate before it loads a block of its own. A
// round ends with another caller's successful load that this caller still
// misses (the block was evicted in between, or does not evaluate at this
// caller's instant); the next claim then usually finds the key free and makes
// this caller the owner, and it waits again only behind a load of the same key
// begun meanwhile. Three rounds end such a run without letting contention
// turn a valid request into a failure.
constexpr int kGateRounds = 3;

// evaluate_record_block without the null checks and without copying the
// record into the use; callers that keep the record move it there.
Status record_block(RouteEvaluator* evaluator, const ProductRecord& record, SplitJulianDate t,
                    uint32_t mask, RouteUse* use, StateVector* state,
                    EphemerisDiagnostic* diagnostic) {
  if (diagnostic != nullptr) diagnostic->attempted_method_id = record.method_id;
  int32_t k = 0;
  if (!product_window_index(record, t, &k)) {
    if (diagnostic != nullptr) {
      diagnostic->nearest_coverage_start = record.jd_tdb_start;
      diagnostic->nearest_coverage_end = record.jd_tdb_end;
    }
    return report(diagnostic, ephemeris_time_not_covered);
  }
  const BlockKey key = block_key_of(record, k);
  CachedBlockContext context;
  context.target_id = record.target_id;
  context.t = t;
  context.mask = mask;
  context.state = state;
  const auto loaded = [&](Status s) {
    if (s == ok) {
      use->ok = 1;
      use->loaded = 1;
    }
    return report(diagnostic, s);
  };
  for (int round = 0;; ++round) {
    if (visit_block(evaluator, key, &context)) {
      use->ok = 1;
      use->from_cache = 1;
      return report(diagnostic, ok);
    }
    if (round == kGateRounds) break;
    LoadGate::Claim claim(&evaluator->load_gate, key);
    if (!claim.acquire()) {
      return loaded(load_block(evaluator, record, t, key, &claim, &context));
    }
    // Another caller's load failed; this caller's would fail the same way.
    if (!claim.loaded()) return report(diagnostic, ephemeris_block_load_failed);
  }
  // Other callers kept evicting the block: a load of this caller's own.
  return loaded(load_block(evaluator, record, t, key, nullptr, &context));
}

// Route groups met by this thread's registry look-ups so far: a candidate
// evaluation that leaves the count as it was met no route at all.
thread_local uint64_t t_route_groups_met = 0;

// ---------------------------------------------------------------------------
// Candidates that met no route group. Such a candidate fails the same way at
// every instant, with the same writes to the diagnostic, until the registry's
// wiring changes; its outcome is kept per thread (no lock) and replayed.

// What of a request and a candidate the evaluation of a candidate that meets
// no route group depends on.
struct GrouplessKey {
  int32_t target_id, center_id, frame_id, method_id;
  uint32_t derivative_mask;
  uint8_t route_details;
  bool use_satellite_aux, use_builtin_relative;
  uint64_t policy_id, product_key;

  bool operator==(const GrouplessKey& o) const {
    return target_id == o.target_id && center_id == o.center_id && frame_id == o.frame_id &&
           method_id == o.method_id && derivative_mask == o.derivative_mask &&
           route_details == o.route_details && use_satellite_aux == o.use_satellite_aux &&
           use_builtin_relative == o.use_builtin_relative && policy_id == o.policy_id &&
           product_key == o.product_key;
  }
};

struct GrouplessKeyHash {
  size_t operator()(const GrouplessKey& k) const noexcept {
    uint64_t h = route_hash(k.target_id, k.center_id, k.frame_id, k.method_id);
    h = runtime_hash_word32(h, static_cast<int32_t>(k.derivative_mask));
    h = runtime_hash_word32(h, (k.route_details << 2) | (k.use_satellite_aux ? 2 : 0) |
                                   (k.use_builtin_relative ? 1 : 0));
    h = runtime_hash_word(h, k.policy_id);
    return static_cast<size_t>(runtime_hash_word(h, k.product_key));
  }
};

// The fields of a diagnostic, for learning which ones an evaluation writes.
struct DiagnosticField {
  size_t offset, size;
};
#define ORVANE_DIAGNOSTIC_FIELD(f)                                   \
  DiagnosticField {                                                  \
    offsetof(EphemerisDiagnostic, f), sizeof(EphemerisDiagnostic::f) \
  }
constexpr DiagnosticField kDiagnosticFields[] = {
    ORVANE_DIAGNOSTIC_FIELD(status),
    ORVANE_DIAGNOSTIC_FIELD(target_id),
    ORVANE_DIAGNOSTIC_FIELD(center_id),
    ORVANE_DIAGNOSTIC_FIELD(frame),
    ORVANE_DIAGNOSTIC_FIELD(jd_tdb),
    ORVANE_DIAGNOSTIC_FIELD(candidate_count),
    ORVANE_DIAGNOSTIC_FIELD(attempted_method_id),
    ORVANE_DIAGNOSTIC_FIELD(nearest_coverage_start),
    ORVANE_DIAGNOSTIC_FIELD(nearest_coverage_end),
    ORVANE_DIAGNOSTIC_FIELD(component_target_id),
    ORVANE_DIAGNOSTIC_FIELD(component_center_id),
    ORVANE_DIAGNOSTIC_FIELD(component_method_id),
    ORVANE_DIAGNOSTIC_FIELD(time_scale_route),
    ORVANE_DIAGNOSTIC_FIELD(time_scale_fallback_reason),
    ORVANE_DIAGNOSTIC_FIELD(time_scale_flags),
    ORVANE_DIAGNOSTIC_FIELD(tai_minus_utc_seconds),
    ORVANE_DIAGNOSTIC_FIELD(dut1_seconds),
    ORVANE_DIAGNOSTIC_FIELD(delta_t_seconds),
};
#undef ORVANE_DIAGNOSTIC_FIELD
constexpr size_t kDiagnosticFieldCount = sizeof(kDiagnosticFields) / sizeof(kDiagnosticFields[0]);
// A field added to the diagnostic must be added to the table above.
static_assert(offsetof(EphemerisDiagnostic, delta_t_seconds) + sizeof(double) ==
                  sizeof(EphemerisDiagnostic),
              "every field of EphemerisDiagnostic is in kDiagnosticFields");
static_assert(kDiagnosticFieldCount == 18, "every field of EphemerisDiagnostic is listed");

// A byte no evaluation writes in practice: a scratch diagnostic filled with
// it shows which fields an evaluation wrote. A field reads as unwritten only
// when every byte of it is 0xa5: as an i32 that is -1515870811 (no status or
// NAIF id), as a double -2.5e-127 (no Julian date or coverage bound), as a
// split date the day 0xa5a5a5a5a5a5a5a5 (far outside any valid instant).
constexpr unsigned char kUnwritten = 0xa5;

struct CandidateOutcome {
  bool groupless = false;  // false: evaluated every time
  Status status = ok;
  uint32_t written = 0;  // bit i: kDiagnosticFields[i] was written
  EphemerisDiagnostic values;
};

struct CandidateMemo {
  const RuntimeRegistry* registry = nullptr;
  uint64_t wiring = 0;
  std::unordered_map<GrouplessKey, CandidateOutcome, GrouplessKeyHash> outcomes;
};

// Bounds the outcomes one thread keeps; when full they are all dropped. An
// entry is a key and an outcome (under 200 bytes with the map's node), so a
// full memo stays under 1 MB per thread; with the 53 candidates of policy 0
// it fills only after some 77 request shapes (pairs, masks, policies) that
// all miss, far more than the bodies of a reduction make.
constexpr size_t kCandidateMemoCapacity = 4096;

thread_local CandidateMemo t_candidate_memo;

void apply_writes(const CandidateOutcome& o, EphemerisDiagnostic* diagnostic) {
  if (diagnostic == nullptr) return;
  auto* to = reinterpret_cast<unsigned char*>(diagnostic);
  const auto* from = reinterpret_cast<const unsigned char*>(&o.values);
  for (size_t i = 0; i < kDiagnosticFieldCount; ++i) {
    if ((o.written >> i & 1u) == 0) continue;
    const DiagnosticField f = kDiagnosticFields[i];
    std::memcpy(to + f.offset, from + f.offset, f.size);
  }
}

uint32_t written_fields(const EphemerisDiagnostic& scratch) {
  unsigned char unwritten[sizeof(EphemerisDiagnostic)];
  std::memset(unwritten, kUnwritten, sizeof unwritten);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&scratch);
  uint32_t written = 0;
  for (size_t i = 0; i < kDiagnosticFieldCount; ++i) {
    const DiagnosticField f = kDiagnosticFields[i];
    if (std::memcmp(bytes + f.offset, unwritten + f.offset, f.size) != 0) written |= 1u << i;
  }
  return written;
}

// The record loop of evaluate_route_records: the covering records of the
// route, ranked, tried until one serves. 0 at the first record that serves
// (moved into use->record); else the last record's status, or -1001 when no
// record was tried. *tried counts the records evaluated.
Status try_route_records(RouteEvaluator* evaluator, const StateRequest& request,
                         const RouteCandidate& candidate, RouteUse* use, StateVector* state,
                         EphemerisDiagnostic* diagnostic, int32_t* tried) {
  std::vector<ProductRecord> records;
  RouteQuery query;
  query.target_id = request.target_id;
  query.center_id = request.center_id;
  query.frame_id = request.frame_id;
  query.jd_tdb = request.jd_tdb;
  bool group_found = false;
  const bool found =
      evaluator->runtime->find_products(query, candidate.method_id, &records, &group_found);
  if (group_found) ++t_route_groups_met;
  if (!found) return ephemeris_route_not_found;
  if (evaluator->priority_overrides != nullptr && records.size() >= 2) {
    // Moves of records do not throw and the comparison does not allocate, so
    // the sort cannot fail; its buffer shrinks when memory is short.
    const PriorityOverrides* overrides = effective_overrides(evaluator->priority_overrides);
    std::stable_sort(records.begin(), records.end(),
                     [overrides](const ProductRecord& a, const ProductRecord& b) {
                       return compare_product_priority(overrides, a, b) < 0;
                     });
  }
  Status last = ephemeris_route_not_found;
  auto attempt = [&](ProductRecord& record) {
    *use = RouteUse{};
    last = record_block(evaluator, record, request.jd_tdb, request.derivative_mask, use, state,
                        diagnostic);
    ++*tried;
    if (last != ok) return false;
    use->record = std::move(record);
    return true;
  };
  for (ProductRecord& record : records) {
    if (candidate.product_key != 0 && record.product_key != candidate.product_key) continue;
    if (attempt(record)) return ok;
  }
  if (candidate.use_satellite_aux && candidate.product_key != 0) {
    for (ProductRecord& record : records) {
      if (record.product_key == candidate.product_key || record.source_type != kSourceTypeSpk ||
          is_known_de_kernel(record.product_key)) {
        continue;
      }
      if (attempt(record)) return ok;
    }
  }
  return *tried > 0 ? last : ephemeris_route_not_found;
}

// Iterates a policy's candidates in their evaluation order without building
// a list when no override can reorder them. f returns true to stop; the
// result is -2 when ordering ran out of memory, else 0.
template <typename F>
Status for_each_candidate(RouteEvaluator* evaluator, const RoutePolicy& policy, F f) {
  if (!reorder_needed(evaluator->runtime, evaluator->priority_overrides)) {
    for (const RouteCandidate& c : policy.candidates) {
      if (f(c)) break;
    }
    return ok;
  }
  std::vector<const RouteCandidate*> order;
  const Status s =
      order_route_candidates(&order, policy, evaluator->runtime, evaluator->priority_overrides);
  if (s != ok) return s;
  for (const RouteCandidate* c : order) {
    if (f(*c)) break;
  }
  return ok;
}

void identity_route_record(ProductRecord* out, int32_t target_id, int32_t center_id,
                           int32_t frame_id, SplitJulianDate instant) {
  *out = kEmptyRecord;
  out->block_target_id = target_id;
  out->block_center_id = center_id;
  out->target_id = target_id;
  out->center_id = center_id;
  out->frame_id = frame_id;
  const double jd = split_jd_to_double(instant);
  out->jd_tdb_start = jd;
  out->jd_tdb_end = jd;
  out->start_sjd = instant;
  out->end_sjd = instant;
}

}  // namespace

void start_ephemeris_diagnostic(EphemerisDiagnostic* diagnostic, const StateRequest& request) {
  if (diagnostic == nullptr) return;
  *diagnostic = EphemerisDiagnostic{};
  diagnostic->status = ok;
  diagnostic->target_id = request.target_id;
  diagnostic->center_id = request.center_id;
  diagnostic->frame = request.frame_id;
  diagnostic->jd_tdb = request.jd_tdb;
}

void reset_route_state_result(RouteStateResult* result) {
  if (result == nullptr) return;
  result->state = StateVector{};
  result->route = kEmptyRecord;
  result->from_cache = 0;
}

void wire_route_evaluator(RouteEvaluator* evaluator, RuntimeRegistry* registry, RuntimeCache* cache,
                          BodyHandlerRegistry* bodies, const RoutePolicyMap* policies,
                          const PriorityOverrides* overrides) {
  if (evaluator == nullptr) return;
  evaluator->set_runtime(registry);
  evaluator->set_cache(cache);
  evaluator->set_body_registry(bodies);
  const RoutePolicy* policy = nullptr;
  if (policies != nullptr) {
    const auto it = policies->find(0);
    if (it != policies->end()) policy = &it->second;
  }
  evaluator->set_default_policy(policy);
  evaluator->set_priority_overrides(overrides);
}

namespace {

// evaluate_route_candidate, or the replay of its outcome when the candidate
// met no route group for this request shape under the registry's wiring.
Status evaluate_candidate_remembered(RouteEvaluator* evaluator, const StateRequest& request,
                                     const RouteCandidate& candidate, RouteStateResult* result,
                                     EphemerisDiagnostic* diagnostic) {
  const RuntimeRegistry* registry = evaluator->runtime;
  if (registry == nullptr) {
    return evaluate_route_candidate(evaluator, request, candidate, result, diagnostic);
  }
  CandidateMemo& memo = t_candidate_memo;
  const uint64_t wiring = registry->wiring();
  if (memo.registry != registry || memo.wiring != wiring ||
      memo.outcomes.size() >= kCandidateMemoCapacity) {
    memo.outcomes.clear();
    memo.registry = registry;
    memo.wiring = wiring;
  }
  const GrouplessKey key{request.target_id,
                         request.center_id,
                         request.frame_id,
                         candidate.method_id,
                         request.derivative_mask,
                         request.route_details,
                         candidate.use_satellite_aux,
                         candidate.use_builtin_relative,
                         request.policy_id,
                         candidate.product_key};
  const auto known = memo.outcomes.find(key);
  if (known != memo.outcomes.end()) {
    if (!known->second.groupless) {
      return evaluate_route_candidate(evaluator, request, candidate, result, diagnostic);
    }
    reset_route_state_result(result);
    apply_writes(known->second, diagnostic);
    return known->second.status;
  }
  // First sight of this shape: evaluate on a scratch diagnostic to learn
  // which fields the evaluation writes (nothing in it reads the diagnostic),
  // then hand those writes on.
  CandidateOutcome outcome;
  std::memset(static_cast<void*>(&outcome.values), kUnwritten, sizeof outcome.values);
  const uint64_t groups_before = t_route_groups_met;
  outcome.status = evaluate_route_candidate(evaluator, request, candidate, result, &outcome.values);
  outcome.written = written_fields(outcome.values);
  apply_writes(outcome, diagnostic);
  outcome.groupless = t_route_groups_met == groups_before && next_candidate_follows(outcome.status);
  try {
    // The evaluation may have used the memo's thread for another registry.
    if (memo.registry == registry && memo.wiring == wiring) memo.outcomes.emplace(key, outcome);
  } catch (...) {
  }
  return outcome.status;
}

}  // namespace

Status evaluate_route_candidates(RouteEvaluator* evaluator, const StateRequest& request,
                                 RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  start_ephemeris_diagnostic(diagnostic, request);
  if (result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  if (evaluator == nullptr) return report(diagnostic, runtime_not_initialized);
  // The request's policy, else the evaluator's default.
  const RoutePolicy* policy =
      request.policy != nullptr ? request.policy : evaluator->default_policy;
  if (policy == nullptr || policy->candidates.empty()) {
    return report(diagnostic, ephemeris_route_not_found);
  }
  // The candidates in order, until one serves or fails in a way the next
  // cannot mend.
  Status r = ephemeris_route_not_found;
  bool tried = false;
  bool stopped = false;
  const Status order = for_each_candidate(evaluator, *policy, [&](const RouteCandidate& c) {
    tried = true;
    r = evaluate_candidate_remembered(evaluator, request, c, result, diagnostic);
    stopped = !next_candidate_follows(r);
    return stopped;
  });
  if (order != ok) return report(diagnostic, out_of_memory);
  if (!tried) return report(diagnostic, ephemeris_route_not_found);
  // A success's status 0 was written by the step that succeeded.
  if (stopped && r == ok) return ok;
  return report(diagnostic, r);
}

Status order_route_candidates(std::vector<const RouteCandidate*>* out, const RoutePolicy& policy,
                              const RuntimeRegistry* registry, const PriorityOverrides* overrides) {
  if (out == nullptr) return invalid_argument;
  try {
    // The policy's own order.
    out->clear();
    out->reserve(policy.candidates.size());
    for (const RouteCandidate& c : policy.candidates) out->push_back(&c);
    if (!reorder_needed(registry, overrides)) return ok;
    // Overrides rank the SPK candidates among themselves, then the OPM2 ones;
    // the other candidates keep their places.
    reorder_pass(out, *registry, *overrides, kMethodSpk, kSourceTypeSpk);
    reorder_pass(out, *registry, *overrides, kMethodOpm2, kSourceTypeOpm2);
    return ok;
  } catch (...) {
    out->clear();
    return out_of_memory;
  }
}

Status evaluate_record_block(RouteEvaluator* evaluator, const ProductRecord& record,
                             SplitJulianDate t, uint32_t mask, RouteUse* use, StateVector* state,
                             EphemerisDiagnostic* diagnostic) {
  if (use == nullptr) return report(diagnostic, invalid_argument);
  *use = RouteUse{};
  if (state == nullptr) return report(diagnostic, invalid_argument);
  if (evaluator == nullptr || evaluator->cache == nullptr) {
    return report(diagnostic, runtime_not_initialized);
  }
  // The block of the record's window at t, from the cache or loaded.
  const Status s = record_block(evaluator, record, t, mask, use, state, diagnostic);
  if (s != ok) return s;
  try {
    use->record = record;
  } catch (...) {
    *use = RouteUse{};
    return report(diagnostic, ephemeris_block_load_failed);
  }
  return ok;
}

void composite_route_record(ProductRecord* out, int32_t target_id, int32_t center_id,
                            int32_t frame_id, const ProductRecord& component) {
  if (out == nullptr) return;
  if (out != &component) *out = component;
  out->block_target_id = target_id;
  out->target_id = target_id;
  out->block_center_id = center_id;
  out->center_id = center_id;
  out->frame_id = frame_id;
  out->path.clear();
}

Status evaluate_pair_direct(RouteEvaluator* evaluator, const StateRequest& request,
                            RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  start_ephemeris_diagnostic(diagnostic, request);
  if (result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  RouteUse use;
  const Status r =
      evaluate_direct_over_policy(evaluator, request, &use, &result->state, diagnostic);
  if (r != ok) {
    result->state = StateVector{};
    return report(diagnostic, r);
  }
  if (request.route_details == 1 && use.ok != 0) result->route = std::move(use.record);
  result->from_cache = use.from_cache;
  return report(diagnostic, ok);
}

namespace {

Status evaluate_route_candidate(RouteEvaluator* evaluator, const StateRequest& request,
                                const RouteCandidate& candidate, RouteStateResult* result,
                                EphemerisDiagnostic* diagnostic) {
  if (result == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  // The direct route, which never takes satellite auxiliaries.
  RouteStateResult direct;
  RouteAdmission f;
  Status r;
  if (candidate.use_satellite_aux) {
    const RouteCandidate plain = without_flags(candidate);
    r = evaluate_direct_route(evaluator, request, plain, &direct, &f, diagnostic);
  } else {
    r = evaluate_direct_route(evaluator, request, candidate, &direct, &f, diagnostic);
  }
  if (r == ok) {
    if (!admits(candidate, f)) return report(diagnostic, ephemeris_route_not_found);
    *result = std::move(direct);
    return ok;
  }
  // Compositions exist in frame 1 only.
  if (request.frame_id != 1) return report(diagnostic, r);
  // The identity, whatever route_details says.
  if (request.target_id == request.center_id) {
    identity_route_record(&result->route, request.target_id, request.center_id, request.frame_id,
                          request.jd_tdb);
    result->from_cache = 1;
    return report(diagnostic, ok);
  }
  // The target relative to the Sun; that is the answer for a heliocentric
  // request.
  RouteStateResult rt;
  RouteAdmission ft;
  Status s = compose_heliocentric_state(evaluator, request.target_id, request.frame_id,
                                        request.jd_tdb, request.derivative_mask, request.policy_id,
                                        candidate, request.route_details, &rt, &ft, diagnostic);
  if (s != ok) return report(diagnostic, s);
  if (request.center_id == kSunId) {
    if (!admits(candidate, ft)) return report(diagnostic, ephemeris_route_not_found);
    result->state = rt.state;
    if (request.route_details == 1) {
      composite_route_record(&result->route, request.target_id, request.center_id, request.frame_id,
                             rt.route);
    } else {
      result->route = std::move(rt.route);
    }
    result->from_cache = rt.from_cache;
    return report(diagnostic, ok);
  }
  // Otherwise minus the center relative to the Sun.
  RouteStateResult rc;
  RouteAdmission fc;
  s = compose_heliocentric_state(evaluator, request.center_id, request.frame_id, request.jd_tdb,
                                 request.derivative_mask, request.policy_id, candidate,
                                 request.route_details, &rc, &fc, diagnostic);
  if (s != ok) return report(diagnostic, s);
  RouteAdmission both;
  both.matched_key = ft.matched_key || fc.matched_key;
  both.used_auxiliary = ft.used_auxiliary || fc.used_auxiliary;
  if (!admits(candidate, both)) return report(diagnostic, ephemeris_route_not_found);
  state_sub(&result->state, rt.state, rc.state);
  if (request.route_details == 1) {
    composite_route_record(&result->route, request.target_id, request.center_id, request.frame_id,
                           rt.route);
    result->route.jd_tdb_start = std::max(rt.route.jd_tdb_start, rc.route.jd_tdb_start);
    result->route.jd_tdb_end = std::min(rt.route.jd_tdb_end, rc.route.jd_tdb_end);
  }
  result->from_cache = (rt.from_cache != 0 && rc.from_cache != 0) ? 1 : 0;
  return report(diagnostic, ok);
}

Status evaluate_direct_route(RouteEvaluator* evaluator, const StateRequest& request,
                             const RouteCandidate& candidate, RouteStateResult* result,
                             RouteAdmission* flags, EphemerisDiagnostic* diagnostic) {
  if (result == nullptr) {
    if (flags != nullptr) *flags = RouteAdmission{};
    return report(diagnostic, invalid_argument);
  }
  reset_route_state_result(result);
  if (flags == nullptr) return report(diagnostic, invalid_argument);
  *flags = RouteAdmission{};
  RouteUse use;
  const Status r =
      evaluate_route_records(evaluator, request, candidate, &use, &result->state, diagnostic);
  report(diagnostic, r);
  if (r != ok) {
    result->state = StateVector{};
    return r;
  }
  // What served: the candidate's own product (matched_key, for a candidate
  // with a key), or an auxiliary, a non-DE SPK product of another key that a
  // candidate with use_satellite_aux allows.
  result->from_cache = use.from_cache;
  if (use.ok != 0) {
    const uint64_t rk = use.record.product_key;
    const uint64_t ck = candidate.product_key;
    if (rk == ck || ck == 0) {
      flags->matched_key = ck != 0;
      flags->used_auxiliary = false;
    } else {
      flags->matched_key = false;
      flags->used_auxiliary = candidate.use_satellite_aux &&
                              use.record.source_type == kSourceTypeSpk && !is_known_de_kernel(rk);
    }
    if (request.route_details == 1) result->route = std::move(use.record);
  }
  return r;
}

Status evaluate_route_records(RouteEvaluator* evaluator, const StateRequest& request,
                              const RouteCandidate& candidate, RouteUse* use, StateVector* state,
                              EphemerisDiagnostic* diagnostic) {
  if (evaluator == nullptr || evaluator->runtime == nullptr || evaluator->cache == nullptr ||
      state == nullptr || use == nullptr) {
    return report(diagnostic, runtime_not_initialized);
  }
  int32_t tried = 0;
  const Status s = try_route_records(evaluator, request, candidate, use, state, diagnostic, &tried);
  if (tried > 0 && diagnostic != nullptr) diagnostic->candidate_count = tried;
  return report(diagnostic, s);
}

int evaluate_cached_block(void* provider, void* context) {
  if (provider == nullptr || context == nullptr) return 0;
  const auto* p = static_cast<const EphemerisProvider*>(provider);
  auto* c = static_cast<CachedBlockContext*>(context);
  if (c->state == nullptr) return 0;
  BodyStateSource source;
  if (!p->body_state_source(c->target_id, &source)) return 0;
  return evaluate_body_state(c->t, &source, c->mask, c->state) ? 1 : 0;
}

void release_block_provider(void* provider) {
  if (provider == nullptr) return;
  auto* p = static_cast<EphemerisProvider*>(provider);
  p->reset();
  delete p;
}

Status evaluate_builtin_relative(RouteEvaluator* evaluator, const StateRequest& request,
                                 const RouteCandidate& candidate, RouteStateResult* result,
                                 RouteAdmission* flags, EphemerisDiagnostic* diagnostic) {
  if (flags != nullptr) *flags = RouteAdmission{};
  if (result != nullptr) reset_route_state_result(result);
  if (result == nullptr || flags == nullptr || !candidate.use_builtin_relative) {
    return report(diagnostic, ephemeris_route_not_found);
  }
  // The built-in series as a candidate of its own; its admission flags are
  // dropped, since the step counts as an auxiliary whatever served it.
  RouteCandidate builtin;
  builtin.product_key = kProductKeyBuiltin;
  builtin.method_id = kMethodBuiltin;
  RouteStateResult local;
  RouteAdmission dropped;
  const Status r = evaluate_direct_route(evaluator, request, builtin, &local, &dropped, diagnostic);
  if (r != ok) return r;
  *result = std::move(local);
  flags->used_auxiliary = true;
  return report(diagnostic, ok);
}

Status evaluate_direct_over_policy(RouteEvaluator* evaluator, const StateRequest& request,
                                   RouteUse* use, StateVector* state,
                                   EphemerisDiagnostic* diagnostic) {
  if (evaluator == nullptr || evaluator->runtime == nullptr || evaluator->cache == nullptr ||
      state == nullptr || use == nullptr || evaluator->default_policy == nullptr) {
    return report(diagnostic, runtime_not_initialized);
  }
  const RoutePolicy* policy =
      request.policy != nullptr ? request.policy : evaluator->default_policy;
  if (policy->candidates.empty()) return report(diagnostic, ephemeris_route_not_found);
  int32_t total = 0;
  Status last = ephemeris_route_not_found;
  bool served = false;
  const Status order = for_each_candidate(evaluator, *policy, [&](const RouteCandidate& c) {
    int32_t tried = 0;
    const Status s = try_route_records(evaluator, request, c, use, state, diagnostic, &tried);
    total += tried;
    if (tried > 0) last = s;
    served = s == ok;
    return served;
  });
  if (order != ok) return report(diagnostic, out_of_memory);
  if (total == 0) return report(diagnostic, ephemeris_route_not_found);
  if (diagnostic != nullptr) diagnostic->candidate_count = total;
  return report(diagnostic, served ? ok : last);
}

// ---------------------------------------------------------------------------
// Heliocentric chains: the compositions of evaluate_route_candidate, each
// step a direct route of the same candidate.

constexpr int32_t kSolarSystemBarycentre = 0;
constexpr int32_t kEarthMoonBarycentre = 3;
constexpr int32_t kMoon = 301;
constexpr int32_t kEarth = 399;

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
Status direct_step(const ChainContext& c, int32_t target_id, int32_t center_id, Step* out) {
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

Status compose_step(const ChainContext& c, int32_t body, Step* out) {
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
  composite_route_record(&result->route, body, kSunId, c.frame, first.result.route);
  result->route.jd_tdb_start =
      std::max(first.result.route.jd_tdb_start, second.result.route.jd_tdb_start);
  result->route.jd_tdb_end =
      std::min(first.result.route.jd_tdb_end, second.result.route.jd_tdb_end);
}

Status fail_chain(RouteStateResult* result, RouteAdmission* flags, EphemerisDiagnostic* diagnostic,
                  Status status) {
  reset_route_state_result(result);
  *flags = RouteAdmission{};
  return report(diagnostic, status);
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
  if (result == nullptr || flags == nullptr) return report(diagnostic, invalid_argument);
  reset_route_state_result(result);
  *flags = RouteAdmission{};
  const ChainContext c{evaluator, frame,      instant,       mask,
                       policy_id, &candidate, route_details, diagnostic};

  // The Sun itself.
  if (body == kSunId) {
    identity_route_record(&result->route, kSunId, kSunId, frame, instant);
    result->from_cache = 1;
    return report(diagnostic, ok);
  }

  // The solar-system barycentre: the Sun's barycentric state negated.
  if (body == kSolarSystemBarycentre) {
    Step z;
    const Status r = direct_step(c, kSunId, kSolarSystemBarycentre, &z);
    if (r != ok) {
      mark_failed_component(diagnostic, kSunId, kSolarSystemBarycentre, candidate.method_id);
      return fail_chain(result, flags, diagnostic, r);
    }
    take_step(&z, result, flags);
    state_negate(&result->state, result->state);
    return report(diagnostic, ok);
  }

  // A direct heliocentric pair. Its failure is the body's status, or for a
  // satellite the failure of its chain through the planet's centre.
  Step d;
  Status remembered = direct_step(c, body, kSunId, &d);
  if (remembered == ok) {
    take_step(&d, result, flags);
    return report(diagnostic, ok);
  }

  // The Earth and the Moon from the Earth-Moon barycentre and the Moon's
  // geocentric state; no other way is tried for them.
  if (body == kEarth || body == kMoon) {
    Step e;
    Status r = compose_step(c, kEarthMoonBarycentre, &e);
    if (r != ok) return fail_chain(result, flags, diagnostic, r);
    Step m;
    r = direct_step(c, kMoon, kEarth, &m);
    if (r != ok) {
      mark_failed_component(diagnostic, kMoon, kEarth, candidate.method_id);
      return fail_chain(result, flags, diagnostic, r);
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

  // A satellite on its planet's centre.
  const int32_t parent = satellite_parent(body);
  if (parent != 0) {
    Step p;
    Status r = compose_step(c, parent, &p);
    if (r == ok) {
      Step s;
      r = direct_step(c, body, parent, &s);
      if (r == ok) {
        state_add(&result->state, p.result.state, s.result.state);
        join_steps(c, body, p, s, result, flags);
        return report(diagnostic, ok);
      }
      mark_failed_component(diagnostic, body, parent, candidate.method_id);
    }
    remembered = r;
  }

  // Through the solar-system barycentre.
  {
    Step b;
    if (direct_step(c, body, kSolarSystemBarycentre, &b) == ok) {
      Step z;
      if (direct_step(c, kSunId, kSolarSystemBarycentre, &z) == ok) {
        state_sub(&result->state, b.result.state, z.result.state);
        join_steps(c, body, b, z, result, flags);
        return report(diagnostic, ok);
      }
    }
  }

  // A planet centre on its system barycentre.
  const int32_t barycentre = planet_centre_barycentre(body);
  if (barycentre > 0) {
    Step q;
    if (compose_step(c, barycentre, &q) == ok) {
      // Mercury and Venus have no satellites: the centre is the barycentre.
      if (barycentre == 1 || barycentre == 2) {
        take_step(&q, result, flags);
        return report(diagnostic, ok);
      }
      Step r;
      Status s = direct_step(c, body, barycentre, &r);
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

  // The barycentric and planet-centre fallbacks only ever mend; their
  // failures are not reported, the remembered status is.
  return fail_chain(result, flags, diagnostic, remembered);
}

}  // namespace orvane
