/*
 * Turns a failed engine call or a list of the wrong length into a C++ exception, which the binding
 * library hands to Python as RuntimeError or ValueError. The inline checks in the header come here
 * only on failure, so a successful call costs one comparison. For a status, the text is looked up
 * first and the caller's context is put before it.
 */
#include "python/status_mapping.h"

#include <string>

#include "python/binding_common.h"

namespace orvane {

// Each result is a string literal, so the pointer stays valid for the whole run and must not be
// freed.
const char* status_message(Status status) {
  switch (status) {
    case invalid_argument:
      return "invalid argument";
    case out_of_memory:
      return "out of memory";
    case internal_error:
      return "internal error";
    case unsupported_operation:
      return "unsupported operation";
    case ephemeris_route_not_found:
      return "no ephemeris route matches the request";
    case ephemeris_time_not_covered:
      return "ephemeris route exists but does not cover the requested time";
    case ephemeris_block_load_failed:
      return "ephemeris block load failed";
    case ephemeris_block_evaluation_failed:
      return "ephemeris block evaluation failed";
    case composite_component_missing:
      return "composite ephemeris component is missing";
    case composite_component_not_covered:
      return "composite ephemeris component does not cover the requested time";
    case composite_methods_incompatible:
      return "composite ephemeris components use incompatible methods";
    case file_not_found:
      return "file not found";
    case bad_file_format:
      return "bad file format";
    case unsupported_file_format:
      return "unsupported file format";
    case file_discovery_failed:
      return "file discovery failed";
    case earth_orientation_not_covered:
      return "earth orientation data does not cover the requested time";
    case leap_second_unavailable:
      return "leap second data is unavailable for the requested time";
    case event_not_found:
      return "event was not found within the search bounds";
    case runtime_not_initialized:
      return "runtime service is not initialized";
    case runtime_cache_insert_failed:
      return "runtime cache insert failed";
    case runtime_registry_failed:
      return "runtime registry operation failed";
    // Status is a plain int32_t, so any number can arrive here; a code newly added to the enum
    // also gets this text until it has its own case.
    default:
      return "unknown Orvane status";
  }
}

// context must not be null, since a std::string is built from it.
void raise_status(Status status, const char* context) {
  throw std::runtime_error(std::string(context) + ": " + status_message(status));
}

void raise_length(const char* name) {
  throw py::value_error(std::string(name) + " has an invalid length");
}

}  // namespace orvane
