// Status codes to Python exceptions: the message table, the RuntimeError of a
// failed engine call, and the ValueError of a list of the wrong length.
#pragma once

#include <cstddef>

#include "status.h"

namespace orvane {

// The message of a status code; "unknown Orvane status" for any code outside
// the table, including 0.
const char* status_message(Status status);

// The raising halves of the two checks below.
[[noreturn]] void raise_status(Status status, const char* context);
[[noreturn]] void raise_length(const char* name);

// Returns when status is 0; otherwise raises RuntimeError "<context>: <message>".
inline void check_status(Status status, const char* context) {
  if (status != ok) raise_status(status, context);
}

// Returns when the counts are equal; otherwise raises ValueError
// "<name> has an invalid length".
inline void require_length(std::size_t actual, std::size_t expected, const char* name) {
  if (actual != expected) raise_length(name);
}

}  // namespace orvane
