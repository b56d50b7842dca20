// Status codes to Python exceptions: the message table, the RuntimeError of a
// failed engine call, and the ValueError of a list of the wrong length.
#pragma once

#include <cstddef>
#include <string>

#include "status.h"

namespace orvane {

// The message of a status code; "unknown Orvane status" for any code outside
// the table, including 0.
const char* status_message(Status status);

// Returns when status is 0; otherwise raises RuntimeError "<context>: <message>".
void check_status(Status status, const std::string& context);

// Returns when the counts are equal; otherwise raises ValueError
// "<name> has an invalid length".
void require_length(std::size_t actual, std::size_t expected, const std::string& name);

}  // namespace orvane
