#include "python/shared_runtime.h"

#include <mutex>

#include "ephemeris/runtime/data_paths.h"
#include "ephemeris/runtime/runtime_service.h"
#include "python/binding_common.h"

namespace orvane {
namespace {

// Block slots of the one runtime that every context of the process shares:
// eight times the runtime's own default (kDefaultCacheCapacity, 512 slots),
// since this one cache holds the blocks of every context's queries.
constexpr uint64_t kSharedCacheCapacity = 4096;

// The arguments of the last successful set-up.
struct SharedRuntimeState {
  std::mutex mutex;
  bool configured = false;
  std::vector<std::string> paths;
  std::string root;
  bool load = false;
  bool strict = false;
};

SharedRuntimeState& shared_state() {
  static SharedRuntimeState state;
  return state;
}

}  // namespace

void configure_shared_runtime(const std::vector<std::string>& source_paths,
                              const std::string& data_root, bool load_packaged_data,
                              bool strict_discovery) {
  SharedRuntimeState& state = shared_state();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // std::string equality compares length and bytes: no path normalisation.
  if (state.configured && state.paths == source_paths && state.root == data_root &&
      state.load == load_packaged_data && state.strict == strict_discovery) {
    return;
  }

  // The runtime takes its paths as C strings, which a NUL would cut short.
  for (size_t i = 0; i < source_paths.size(); ++i) {
    if (source_paths[i].find('\0') != std::string::npos) {
      throw py::value_error("source_paths[" + std::to_string(i) + "]: embedded null byte");
    }
  }
  if (data_root.find('\0') != std::string::npos) {
    throw py::value_error("data_root: embedded null byte");
  }
  const Status root = check_data_root(data_root);
  if (root != ok) {
    throw std::runtime_error(
        std::string("BaZi ephemeris runtime initialization failed: data_root ") +
        (root == file_not_found ? "does not exist: " : "is not a directory: ") + data_root);
  }

  std::vector<const char*> paths;
  paths.reserve(source_paths.size());
  for (const std::string& path : source_paths) paths.push_back(path.c_str());
  RuntimeConfig config;
  runtime_config_defaults(&config);
  config.cache_capacity = kSharedCacheCapacity;
  config.source_paths = paths.empty() ? nullptr : paths.data();
  config.source_path_count = paths.size();
  config.data_root = data_root.empty() ? nullptr : data_root.c_str();
  config.load_packaged_data = load_packaged_data;
  config.strict_discovery = strict_discovery;
  config.builtin_eop = false;
  if (!runtime_initialize(config)) {
    throw std::runtime_error("BaZi ephemeris runtime initialization failed");
  }

  // Copy first, commit after: a failed copy leaves the old record whole.
  std::vector<std::string> recorded_paths = source_paths;
  std::string recorded_root = data_root;
  state.paths.swap(recorded_paths);
  state.root.swap(recorded_root);
  state.load = load_packaged_data;
  state.strict = strict_discovery;
  state.configured = true;
}

}  // namespace orvane
