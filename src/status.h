// Status codes of the runtime (subsystem 3), the BaZi engine (subsystem 4),
// the Earth-orientation loaders and the OLL1 grid reader. 0 is success; every
// failure is negative. Includes nothing of the project, so that any layer
// allowed it (docs/architecture.md) may include it.
#pragma once

#include <cstdint>

namespace orvane {

using Status = int32_t;

enum StatusCode : int32_t {
  ok = 0,
  invalid_argument = -1,
  out_of_memory = -2,
  internal_error = -3,
  unsupported_operation = -4,
  ephemeris_route_not_found = -1001,
  ephemeris_time_not_covered = -1002,
  ephemeris_block_load_failed = -1003,
  ephemeris_block_evaluation_failed = -1004,
  composite_component_missing = -1010,
  composite_component_not_covered = -1011,
  composite_methods_incompatible = -1012,
  file_not_found = -2001,
  bad_file_format = -2002,
  unsupported_file_format = -2003,
  file_discovery_failed = -2004,
  earth_orientation_not_covered = -3001,
  leap_second_unavailable = -3002,
  event_not_found = -5001,
  runtime_not_initialized = -6001,
  runtime_cache_insert_failed = -6002,
  runtime_registry_failed = -6003,
};

}  // namespace orvane
