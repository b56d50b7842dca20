// The runtime service: the one process-wide ephemeris runtime and its lock.
//
// The EphemerisRuntime holds a generation of the runtime's state: the product
// registry, the block cache, the body registry, the Earth-orientation table
// and the auxiliary grid. runtime_initialize builds a complete new generation
// from a RuntimeConfig aside and commits it at once, or discards all of it
// and leaves the previous generation as it was. runtime_evaluate answers one
// StateRequest through the route evaluator; runtime_route_policy hands out
// one of the four fixed route policies, valid until the process exits.
//
// Lock order: the runtime lock (a writer-preferring SharedMutex), then the
// registry's and the block cache's own locks. runtime_initialize holds the
// lock as writer for its whole run, discovery and catalogue writing included;
// evaluations and policy look-ups hold it as readers and run concurrently.
// The lock and the runtime are function-local statics built on the first
// call of any entry point (the lock first, the runtime under it) and torn
// down at exit, the runtime before the lock. Nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ephemeris/formats/oll1_grid_file.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/body_chains.h"
#include "ephemeris/runtime/route_evaluator.h"
#include "ephemeris/runtime/route_policy.h"
#include "ephemeris/runtime/runtime_cache.h"
#include "ephemeris/runtime/runtime_registry.h"
#include "ephemeris/runtime/shared_mutex.h"
#include "status.h"
#include "time/eop_table.h"

namespace orvane {

// Cache slots of a runtime whose configuration names no capacity (0 means
// this too), and of the runtime as constructed: each slot holds one loaded
// block, one time window of one product. The runtime's fixed default; the
// Python layer's shared runtime asks for 4096 (python/shared_runtime.cpp).
inline constexpr uint64_t kDefaultCacheCapacity = 512;

// Codes of the installed Earth-orientation source.
enum : int32_t {
  kEopSourceNone = 0,
  kEopSourceFile = 100,
  kEopSourceBuiltin = 101,
  kEopFormatFile = 0,
  kEopFormatBuiltin = 2,
};

// The name of the built-in Earth-orientation data.
inline constexpr char kBuiltinEopName[] = "builtin:eop";

// What one initialisation builds. The caller owns the strings; the runtime
// copies what it keeps.
struct RuntimeConfig {
  uint64_t cache_capacity = kDefaultCacheCapacity;  // 0 means 512
  const char* const* source_paths = nullptr;        // explicit data files or directories
  uint64_t source_path_count = 0;                   // non-zero with a null array is an error
  const char* data_root = nullptr;                  // null or empty: none
  const char* eop_path = nullptr;                   // Earth-orientation text; null or empty: none
  const char* aux_grid_path = nullptr;              // OLL1 grid; null or empty: none
  bool load_packaged_data = true;  // search the data roots and add the built-in routes
  bool builtin_eop = false;        // built-in Earth orientation when eop_path names no file
  bool strict_discovery = false;   // strict probing of the explicit paths
};

void runtime_config_defaults(RuntimeConfig* out);

// One generation of the runtime's state, and the fixed parts beside it. The
// runtime owns every member and everything its pointers refer to.
struct EphemerisRuntime {
  // Construction: an empty registry, a cache of 512 slots (null
  // when it cannot be allocated), the four policies, the body handlers, and
  // the evaluator wired to them. Failures are not reported.
  EphemerisRuntime();
  EphemerisRuntime(const EphemerisRuntime&) = delete;
  EphemerisRuntime& operator=(const EphemerisRuntime&) = delete;
  // Frees the eop tables and grid readers (live and retired), the cache and
  // everything else. Takes no lock.
  ~EphemerisRuntime();

  RuntimeRegistry registry;  // its identity never changes; generations are copied in
  RuntimeCache* cache = nullptr;
  BodyHandlerRegistry body_registry;
  RoutePolicyMap policies;               // 0-3, filled at construction, never changed
  PriorityOverrides priority_overrides;  // never filled
  RouteEvaluator evaluator;
  EopTable* eop_table = nullptr;
  std::string eop_name;  // "builtin:eop", the trimmed file path, or empty
  int32_t eop_source_kind = kEopSourceNone;
  int32_t eop_source_format = 0;
  std::vector<EopTable*> retired_eop_tables;  // kept alive until teardown
  GridFileReader* aux_grid = nullptr;
  std::string aux_grid_name;  // the trimmed grid path, or empty
  std::vector<GridFileReader*> retired_aux_grids;
};

// The process-wide entry points.
// Takes the lock as writer and initialises; true when the new generation is
// live, false when nothing of the runtime changed.
bool runtime_initialize(const RuntimeConfig& config);
// Takes the lock as reader and evaluates; the status of
// runtime_evaluate_unlocked.
Status runtime_evaluate(const StateRequest& request, RouteStateResult* result,
                        EphemerisDiagnostic* diagnostic);
// One of the policies 0-3, or null for any other id.
const RoutePolicy* runtime_route_policy(uint64_t policy_id);
// A count that changes with every initialisation of the process-wide runtime
// (raised while the writer lock is held), so that layers above can tell
// which generation an answer came from and drop what they kept of older ones.
uint64_t runtime_generation();

// The initialisation itself, on a runtime whose writer lock the caller holds
// (or that no other thread sees).
bool runtime_initialize_unlocked(EphemerisRuntime* runtime, const RuntimeConfig& config);
// Evaluates a copy of request: a null policy pointer is resolved from the
// policy id (-1, with result and diagnostic untouched, for an id that is not
// among the policies), then the route evaluator answers.
Status runtime_evaluate_unlocked(EphemerisRuntime* runtime, const StateRequest& request,
                                 RouteStateResult* result, EphemerisDiagnostic* diagnostic);

// The configured Earth-orientation table: the file of eop_path, else the
// built-in data when builtin_eop is set, else none (null, 0). -1 for a null
// out, -2 for lack of memory, or the loader's status (nothing allocated).
Status load_configured_eop(const RuntimeConfig& config, EopTable** out);
// Retires the runtime's table (if any) and installs table (null included).
// -1 for a null runtime, -2 (or -3) when the retire list cannot grow; the
// initialisation reserves the room first.
Status install_eop_table(EphemerisRuntime* runtime, EopTable* table);

// Adds the built-in semi-analytical routes to registry, one record per
// built-in pair, each covering its pair's whole span with the end included.
// False when a coverage is missing or an add fails.
bool add_builtin_routes(RuntimeRegistry* registry);

namespace internal {

// The process-wide lock and runtime, built on first use (the runtime's
// construction takes the lock as writer itself). For tests and for the entry
// points; callers take the lock around every use of the runtime.
SharedMutex& runtime_lock();
EphemerisRuntime& process_runtime();

// The built-in (target, center) pairs in the order they are registered: the
// planetary barycentres 1-9 about the Sun and the Sun about the solar-system
// barycentre, the Moon about the Earth and the Earth about the Sun, and the
// satellites the built-in theories carry about their planets' centres, each
// centre about its system barycentre.
struct BuiltinRoutePair {
  int32_t target;
  int32_t center;
};
extern const BuiltinRoutePair kBuiltinRoutePairs[];
extern const uint64_t kBuiltinRoutePairCount;

}  // namespace internal
}  // namespace orvane
