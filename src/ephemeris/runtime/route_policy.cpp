#include "ephemeris/runtime/route_policy.h"

#include <algorithm>
#include <new>
#include <utility>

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

// The fixed ranking of the known JPL kernels in the default policy.
struct KernelRank {
  uint32_t group;  // SpkKernelId group: 0 planetary, 1 Mars ... 6 Pluto systems
  uint32_t number;
  int32_t priority;
};

constexpr KernelRank kPlanetaryKernelRanks[] = {
    {0, 442, 440}, {0, 441, 430}, {0, 440, 420}, {0, 438, 419}, {0, 435, 418},
    {0, 432, 417}, {0, 431, 416}, {0, 430, 415}, {0, 423, 414}, {0, 421, 413},
    {0, 418, 412}, {0, 414, 411}, {0, 413, 410}, {0, 410, 409}, {0, 408, 408},
    {0, 406, 407}, {0, 405, 406}, {0, 403, 405}, {0, 245, 404}, {0, 202, 403},
    {0, 200, 402}, {0, 130, 401}, {0, 125, 400}, {0, 118, 399}, {0, 102, 398},
};

// The first kernel of each planet's system ranks 397, each further one of the
// same system one less.
constexpr KernelRank kSatelliteKernelRanks[] = {
    {1, 99, 397},                                                  // mar099
    {2, 365, 397}, {2, 349, 396}, {2, 348, 395}, {2, 347, 394},    // jup
    {3, 441, 397}, {3, 459, 396}, {3, 458, 395}, {3, 457, 394},    // sat
    {3, 456, 393}, {3, 455, 392}, {3, 480, 391}, {3, 415, 390},    //
    {4, 182, 397}, {4, 184, 396}, {4, 117, 395},                   // ura
    {5, 98, 397},  {5, 105, 396}, {5, 104, 395}, {5, 97, 394},     // nep
    {6, 60, 397},                                                  // plu060
};

struct PlainRule {
  uint64_t product_key;
  int32_t method_id;
  int32_t priority;
  const char* label;
};

constexpr PlainRule kTrailingRules[] = {
    {kProductKeySpkGeneric, kMethodSpk, 389, "external SPK"},
    {1, kMethodOpm2, 300, "Orvane prerelease OPM2"},
    {0, kMethodOpm2, 290, "other OPM2 product"},
    {kProductKeyBuiltin, kMethodBuiltin, 250, "builtin semi-analytical ephemeris"},
    {kProductKeyOkc1, kMethodOkc1Body, 200, "OKC1 Kepler catalog"},
    {kProductKeyOke1, kMethodOke1, 100, "Orvane Kepler file"},
};

// Rules in sequence order; add_rule sorts them into the policy's order.
bool build_default_policy(RoutePolicy* policy) {
  if (!policy->add_rule(2, kMethodOpm2, 435,
                        "Orvane DE442 rebuilt OPM2 with built-in relative-body auxiliaries", false,
                        true)) {
    return false;
  }
  for (const KernelRank& k : kPlanetaryKernelRanks) {
    if (!policy->add_rule(make_spk_kernel_id(k.group, k.number), kMethodSpk, k.priority,
                          "recognized JPL DE SPK with satellite auxiliaries", true, false)) {
      return false;
    }
  }
  for (const KernelRank& k : kSatelliteKernelRanks) {
    if (!policy->add_rule(make_spk_kernel_id(k.group, k.number), kMethodSpk, k.priority,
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
