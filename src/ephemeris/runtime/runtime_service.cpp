#include "ephemeris/runtime/runtime_service.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/runtime/data_discovery.h"
#include "ephemeris/runtime/data_paths.h"

namespace orvane {

namespace internal {

const BuiltinRoutePair kBuiltinRoutePairs[] = {
    {1, 10},    {2, 10},    {3, 10},    {4, 10},    {5, 10},    {6, 10},    {7, 10},
    {8, 10},    {9, 10},    {10, 0},    {301, 399}, {399, 10},  {401, 499}, {402, 499},
    {499, 4},   {501, 599}, {502, 599}, {503, 599}, {504, 599}, {599, 5},   {901, 999},
    {902, 999}, {903, 999}, {904, 999}, {905, 999}, {999, 9},   {801, 899}, {899, 8},
};
const uint64_t kBuiltinRoutePairCount = sizeof(kBuiltinRoutePairs) / sizeof(kBuiltinRoutePairs[0]);

SharedMutex& runtime_lock() {
  static SharedMutex lock;
  return lock;
}

EphemerisRuntime& process_runtime() {
  // The lock first, so that it is destroyed after the runtime at exit.
  (void)runtime_lock();
  static EphemerisRuntime runtime;
  return runtime;
}

}  // namespace internal

namespace {

bool is_empty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

void wire(EphemerisRuntime* runtime) {
  wire_route_evaluator(&runtime->evaluator, &runtime->registry, runtime->cache,
                       &runtime->body_registry, &runtime->policies, &runtime->priority_overrides);
}

void free_eop(EopTable* table) {
  if (table == nullptr) return;
  free_eop_table(table);
  delete table;
}

void free_grid(GridFileReader* reader) {
  if (reader == nullptr) return;
  reader->reset();
  delete reader;
}

// The objects one initialisation builds aside; whatever is still held here
// when it ends (a failure, or the old objects handed back) is destroyed.
struct Generation {
  EopTable* eop_table = nullptr;
  GridFileReader* aux_grid = nullptr;
  RuntimeCache* cache = nullptr;

  Generation() = default;
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;
  ~Generation() {
    free_eop(eop_table);
    free_grid(aux_grid);
    runtime_cache_destroy(cache);
  }
};

ProductRecord builtin_route_record(int32_t target, int32_t center, double start, double end) {
  ProductRecord record;
  record.block_target_id = target;
  record.target_id = target;
  record.block_center_id = center;
  record.center_id = center;
  record.block_method_id = kMethodBuiltin;
  record.method_id = kMethodBuiltin;
  const int64_t index = int64_t{target} * 10000 + center;
  record.block_index = static_cast<int32_t>(index);
  record.product_key = kProductKeyBuiltin;
  record.instance = static_cast<uint64_t>(index);
  record.source_tag = 1;
  record.source_subtag = 0;
  record.frame_id = 1;
  record.source_type = kSourceTypeBuiltin;
  record.jd_tdb_start = start;
  // Records are half-open; the next double above the end keeps the end itself
  // covered.
  record.jd_tdb_end = std::nextafter(end, std::numeric_limits<double>::infinity());
  return record;
}

bool initialize(EphemerisRuntime* runtime, const RuntimeConfig& config) {
  Generation next;

  // Earth orientation and the auxiliary grid.
  if (load_configured_eop(config, &next.eop_table) != ok) return false;
  if (!is_empty(config.aux_grid_path)) {
    next.aux_grid = new (std::nothrow) GridFileReader();
    if (next.aux_grid == nullptr) return false;
    next.aux_grid->init();
    if (next.aux_grid->open(config.aux_grid_path) != ok) return false;
  }

  // The names the runtime reports for its Earth orientation and grid.
  std::string eop_name;
  int32_t eop_kind = kEopSourceNone;
  int32_t eop_format = 0;
  if (next.eop_table != nullptr) {
    if (is_empty(config.eop_path)) {
      eop_name = kBuiltinEopName;
      eop_kind = kEopSourceBuiltin;
      eop_format = kEopFormatBuiltin;
    } else {
      eop_name = trim_path(config.eop_path);
      eop_kind = kEopSourceFile;
      eop_format = kEopFormatFile;
    }
  }
  std::string grid_name = next.aux_grid != nullptr ? trim_path(config.aux_grid_path) : "";

  // A new registry and cache.
  RuntimeRegistry registry;
  next.cache = runtime_cache_create(config.cache_capacity == 0 ? kDefaultCacheCapacity
                                                               : config.cache_capacity);
  if (next.cache == nullptr) return false;

  // Explicit paths, in order; the first that yields nothing fails.
  if (config.source_path_count != 0 && config.source_paths == nullptr) return false;
  std::vector<std::string> explicit_paths;
  for (uint64_t i = 0; i < config.source_path_count; ++i) {
    const char* path = config.source_paths[i];
    if (path != nullptr) add_unique_path(&explicit_paths, path);
    if (!load_products_at_path(path, config.strict_discovery, &registry)) return false;
  }

  // Data roots (never fatal) and the built-in routes.
  if (config.load_packaged_data) {
    discover_data_roots(&registry, explicit_paths, config.data_root);
    if (!add_builtin_routes(&registry)) return false;
  }

  // Body registry.
  BodyHandlerRegistry bodies;
  if (!rebuild_body_registry(&registry, &bodies)) return false;

  // Commit. Reserve the retire slots first, so that nothing after the
  // registry copy can fail.
  if (runtime->eop_table != nullptr) {
    runtime->retired_eop_tables.reserve(runtime->retired_eop_tables.size() + 1);
  }
  if (runtime->aux_grid != nullptr) {
    runtime->retired_aux_grids.reserve(runtime->retired_aux_grids.size() + 1);
  }
  // The copy either completes or leaves the runtime's registry as it was.
  runtime->registry.assign(registry);

  install_eop_table(runtime, next.eop_table);
  next.eop_table = nullptr;

  std::swap(runtime->cache, next.cache);  // the old cache is destroyed with `next`

  if (runtime->aux_grid != nullptr) runtime->retired_aux_grids.push_back(runtime->aux_grid);
  runtime->aux_grid = next.aux_grid;
  next.aux_grid = nullptr;

  runtime->eop_name.swap(eop_name);
  runtime->eop_source_kind = eop_kind;
  runtime->eop_source_format = eop_format;
  runtime->aux_grid_name.swap(grid_name);

  runtime->body_registry.assign(&bodies);
  wire(runtime);
  return true;
}

}  // namespace

void runtime_config_defaults(RuntimeConfig* out) {
  if (out != nullptr) *out = RuntimeConfig{};
}

EphemerisRuntime::EphemerisRuntime() {
  cache = runtime_cache_create(kDefaultCacheCapacity);
  install_route_policies(&policies);
  register_body_handlers(&body_registry);
  wire(this);
}

EphemerisRuntime::~EphemerisRuntime() {
  free_eop(eop_table);
  for (EopTable* table : retired_eop_tables) free_eop(table);
  free_grid(aux_grid);
  for (GridFileReader* reader : retired_aux_grids) free_grid(reader);
  runtime_cache_destroy(cache);
  cache = nullptr;
  // The evaluator, overrides, policies, body registry and registry are
  // members and go in reverse order of declaration.
}

Status load_configured_eop(const RuntimeConfig& config, EopTable** out) {
  if (out == nullptr) return invalid_argument;
  *out = nullptr;
  const bool from_file = !is_empty(config.eop_path);
  if (!from_file && !config.builtin_eop) return ok;
  EopTable* table = new (std::nothrow) EopTable();
  if (table == nullptr) return out_of_memory;
  const Status status =
      from_file ? load_eop_file(config.eop_path, table) : load_builtin_eop_table(table);
  if (status != ok) {
    free_eop(table);
    return status;
  }
  *out = table;
  return ok;
}

Status install_eop_table(EphemerisRuntime* runtime, EopTable* table) {
  if (runtime == nullptr) return invalid_argument;
  if (runtime->eop_table != nullptr) {
    try {
      runtime->retired_eop_tables.push_back(runtime->eop_table);
    } catch (const std::bad_alloc&) {
      return out_of_memory;
    } catch (...) {
      return internal_error;
    }
  }
  runtime->eop_table = table;
  return ok;
}

bool add_builtin_routes(RuntimeRegistry* registry) {
  if (registry == nullptr) return false;
  for (uint64_t i = 0; i < internal::kBuiltinRoutePairCount; ++i) {
    const internal::BuiltinRoutePair pair = internal::kBuiltinRoutePairs[i];
    double start = 0.0;
    double end = 0.0;
    if (!builtin_ephemeris_coverage(pair.target, pair.center, &start, &end)) return false;
    if (!registry->add_product(builtin_route_record(pair.target, pair.center, start, end))) {
      return false;
    }
  }
  return true;
}

bool runtime_initialize_unlocked(EphemerisRuntime* runtime, const RuntimeConfig& config) {
  if (runtime == nullptr) return false;
  try {
    return initialize(runtime, config);
  } catch (...) {
    // Out of memory before the commit, or while the registry was copied:
    // the runtime keeps its previous generation.
    return false;
  }
}

Status runtime_evaluate_unlocked(EphemerisRuntime* runtime, const StateRequest& request,
                                 RouteStateResult* result, EphemerisDiagnostic* diagnostic) {
  if (runtime == nullptr) return invalid_argument;
  StateRequest copy = request;
  if (copy.policy == nullptr) {
    const auto it = runtime->policies.find(copy.policy_id);
    if (it == runtime->policies.end()) return invalid_argument;
    copy.policy = &it->second;
  }
  return evaluate_route_candidates(&runtime->evaluator, copy, result, diagnostic);
}

namespace {
std::atomic<uint64_t> g_runtime_generation{0};
}  // namespace

bool runtime_initialize(const RuntimeConfig& config) {
  SharedMutex& lock = internal::runtime_lock();
  std::unique_lock<SharedMutex> guard(lock);
  // Raised even when the initialisation fails: a generation that did not
  // change its answers only costs the layers above their kept results.
  g_runtime_generation.fetch_add(1, std::memory_order_acq_rel);
  return runtime_initialize_unlocked(&internal::process_runtime(), config);
}

uint64_t runtime_generation() {
  return g_runtime_generation.load(std::memory_order_acquire);
}

Status runtime_evaluate(const StateRequest& request, RouteStateResult* result,
                        EphemerisDiagnostic* diagnostic) {
  SharedMutex& lock = internal::runtime_lock();
  std::shared_lock<SharedMutex> guard(lock);
  return runtime_evaluate_unlocked(&internal::process_runtime(), request, result, diagnostic);
}

const RoutePolicy* runtime_route_policy(uint64_t policy_id) {
  SharedMutex& lock = internal::runtime_lock();
  std::shared_lock<SharedMutex> guard(lock);
  EphemerisRuntime& runtime = internal::process_runtime();
  const auto it = runtime.policies.find(policy_id);
  return it == runtime.policies.end() ? nullptr : &it->second;
}

}  // namespace orvane
