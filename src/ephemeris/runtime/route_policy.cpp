#include "ephemeris/runtime/route_policy.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "ephemeris/formats/product_record.h"
#include "ephemeris/formats/spk_products.h"

namespace orvane {
namespace {

// Up to this many elements the stable sorts run as insertion sorts: the lists
// are short and, after one add, sorted but for one element.
constexpr size_t kInsertionSortLimit = 128;

template <typename T, typename Before>
void insertion_sort_stable(T* items, size_t count, Before before) {
  for (size_t i = 1; i < count; ++i) {
    if (!before(items[i], items[i - 1])) continue;
    T moving = std::move(items[i]);
    size_t j = i;
    do {
      items[j] = std::move(items[j - 1]);
      --j;
    } while (j > 0 && before(moving, items[j - 1]));
    items[j] = std::move(moving);
  }
}

// std::stable_sort asks for a scratch buffer without throwing, halves the
// request while it is refused and sorts in place, still stably, when none can
// be had. The element moves used here do not throw.
template <typename T, typename Before>
void stable_sort_items(T* items, size_t count, Before before) {
  if (count <= kInsertionSortLimit) {
    insertion_sort_stable(items, count, before);
  } else {
    std::stable_sort(items, items + count, before);
  }
}

bool ref_before(const RouteCandidateRef& a, const RouteCandidateRef& b) {
  if (a.effective_priority != b.effective_priority) {
    return a.effective_priority > b.effective_priority;
  }
  return a.list_index < b.list_index;
}

// The known kernels of one kind in the default policy's order: by group,
// then by their priority (spk_kernel_priority), higher first; the table's
// order breaks ties.
std::vector<const KnownSpkKernel*> kernels_in_rank_order(bool planetary) {
  std::vector<const KnownSpkKernel*> kernels;
  for (const KnownSpkKernel& k : known_spk_kernels()) {
    if ((k.group == kSpkGroupPlanetary) == planetary) kernels.push_back(&k);
  }
  insertion_sort_stable(kernels.data(), kernels.size(),
                        [](const KnownSpkKernel* a, const KnownSpkKernel* b) {
                          if (a->group != b->group) return a->group < b->group;
                          return a->priority > b->priority;
                        });
  return kernels;
}

// Policy ranks of the planetary kernels, by their place in rank order: the
// three best 440, 430 and 420, so that the OPM2 rebuild of the newest
// kernel (435) sits between the first two, then 419 down in steps of 1.
int32_t planetary_policy_rank(size_t place) {
  return place < 3 ? 440 - 10 * static_cast<int32_t>(place) : 422 - static_cast<int32_t>(place);
}

struct PlainRule {
  uint64_t product_key;
  int32_t method_id;
  int32_t priority;
  const char* label;
};

// The rest of policy 0, below the known kernels. Priorities only order the
// candidates (larger first), so each band sits on the scale where the kind of
// product belongs: the known JPL kernels fill 440 down to 390 (planetary ones
// from 440, satellite ones from 397; the lowest, sat415, is 390); an SPK file
// that is no known kernel comes next at 389, one below the last of them, so
// that any recognised kernel covering a body is tried first; then the OPM2
// products that are not the DE442 rebuild (300 for header classes 0 and 1,
// 290 for any other), the built-in series (250), and the Kepler-element
// sources last (200, 100), whose two-body orbits are the coarsest.
constexpr PlainRule kTrailingRules[] = {
    {kProductKeySpkGeneric, kMethodSpk, 389, "external SPK"},
    {1, kMethodOpm2, 300, "Orvane prerelease OPM2"},
    {0, kMethodOpm2, 290, "other OPM2 product"},
    {kProductKeyBuiltin, kMethodBuiltin, 250, "builtin semi-analytical ephemeris"},
    {kProductKeyOkc1, kMethodOkc1Body, 200, "OKC1 Kepler catalog"},
    {kProductKeyOke1, kMethodOke1, 100, "Orvane Kepler file"},
};

// Rules in sequence order; add_rule sorts them into the policy's order. May
// throw std::bad_alloc. The DE442 rebuild (OPM2 product key 2) ranks 435:
// below the de442 kernel it was rebuilt from (440), above every older kernel.
bool build_default_policy(RoutePolicy* policy) {
  if (!policy->add_rule(2, kMethodOpm2, 435,
                        "Orvane DE442 rebuilt OPM2 with built-in relative-body auxiliaries", false,
                        true)) {
    return false;
  }
  const std::vector<const KnownSpkKernel*> planetary = kernels_in_rank_order(true);
  for (size_t place = 0; place < planetary.size(); ++place) {
    const KnownSpkKernel& k = *planetary[place];
    if (!policy->add_rule(make_spk_kernel_id(k.group, k.number), kMethodSpk,
                          planetary_policy_rank(place),
                          "recognized JPL DE SPK with satellite auxiliaries", true, false)) {
      return false;
    }
  }
  // Satellite kernels rank below every planetary one: the first of each
  // planet's system one below the last planetary kernel (397), each further
  // one of the same system one less.
  const int32_t first_satellite_rank = planetary_policy_rank(planetary.size());
  int32_t rank = first_satellite_rank;
  uint32_t system = kSpkGroupPlanetary;
  for (const KnownSpkKernel* k : kernels_in_rank_order(false)) {
    rank = k->group == system ? rank - 1 : first_satellite_rank;
    system = k->group;
    if (!policy->add_rule(make_spk_kernel_id(k->group, k->number), kMethodSpk, rank,
                          "recognized JPL satellite SPK fallback", false, false)) {
      return false;
    }
  }
  for (const PlainRule& r : kTrailingRules) {
    if (!policy->add_rule(r.product_key, r.method_id, r.priority, r.label, false, false)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool route_policy_rule_before(const RouteCandidate& a, const RouteCandidate& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.sequence < b.sequence;
}

bool RoutePolicy::add_rule(uint64_t product_key, int32_t method_id, int32_t priority,
                           const char* label, bool use_satellite_aux, bool use_builtin_relative) {
  if (method_id == 0) return false;
  try {
    // The label is copied before anything changes, so that running out of
    // memory leaves the list as it was.
    std::string text = label != nullptr ? std::string(label) : std::string();
    auto same = std::find_if(candidates.begin(), candidates.end(), [&](const RouteCandidate& c) {
      return c.product_key == product_key && c.method_id == method_id;
    });
    if (same != candidates.end()) {
      same->priority = priority;
      same->use_satellite_aux = use_satellite_aux;
      same->use_builtin_relative = use_builtin_relative;
      if (label != nullptr) same->label = std::move(text);
    } else {
      RouteCandidate added;
      added.product_key = product_key;
      added.method_id = method_id;
      added.priority = priority;
      added.sequence = next_sequence;
      added.use_satellite_aux = use_satellite_aux;
      added.use_builtin_relative = use_builtin_relative;
      added.label = std::move(text);
      candidates.push_back(std::move(added));
      ++next_sequence;
    }
    stable_sort_items(candidates.data(), candidates.size(), route_policy_rule_before);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool route_policy_rule_admits(const RouteCandidate& candidate, bool matched_key,
                              bool used_auxiliary) {
  if (candidate.use_satellite_aux || candidate.use_builtin_relative) {
    return matched_key || !used_auxiliary;
  }
  return true;
}

void sort_route_refs(RouteCandidateRef* refs, size_t count) {
  if (refs == nullptr) return;
  stable_sort_items(refs, count, ref_before);
}

void sort_route_refs(std::vector<RouteCandidateRef>* refs) {
  if (refs == nullptr) return;
  sort_route_refs(refs->data(), refs->size());
}

bool install_route_policies(RoutePolicyMap* policies) {
  if (policies == nullptr) return false;
  policies->clear();
  policies->max_load_factor(kRuntimeMaxLoadFactor);
  try {
    RoutePolicy policy0;
    if (!build_default_policy(&policy0)) return false;
    policies->emplace(0, policy0);

    // Policies 1 to 3 hold one candidate each, so their priority orders
    // nothing.
    const PlainRule singles[] = {
        {0, kMethodOpm2, 100, "any OPM2 product"},
        {0, kMethodSpk, 100, "any SPK product"},
        {kProductKeyBuiltin, kMethodBuiltin, 100, "builtin semi-analytical ephemeris only"},
    };
    uint64_t id = 1;
    for (const PlainRule& r : singles) {
      RoutePolicy single;
      if (!single.add_rule(r.product_key, r.method_id, r.priority, r.label, false, false)) {
        return false;
      }
      policies->emplace(id++, single);
    }
    return true;
  } catch (const std::bad_alloc&) {
    policies->clear();
    return false;
  }
}

}  // namespace orvane
