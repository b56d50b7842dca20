// The references some tests compare with, which a local build may lack: the
// shared data folder beside the checkout (ORVANE_SHARED_DATA) and the ERFA
// library. A test whose reference is absent is reported as skipped, with the
// reason. A build configured with ORVANE_REQUIRE_REFERENCES (CI, which
// installs both) fails such a test instead, so that a lost reference cannot
// pass as a green run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace orvane_test {

// Path of a file of the shared data from its path below the folder, such as
// "spk/de430-2015-03-02.bsp".
inline std::string shared_data_path(const std::string& relative) {
  return std::string(ORVANE_SHARED_DATA) + "/" + relative;
}

inline bool shared_data_present(const std::string& relative) {
  return ::access(shared_data_path(relative).c_str(), R_OK) == 0;
}

}  // namespace orvane_test

// Ends the current test for an absent reference; stream the reason into it.
#if ORVANE_REQUIRE_REFERENCES
#define ORVANE_REFERENCE_ABSENT() \
  GTEST_FAIL() << "required reference absent (the build requires every reference): "
#else
#define ORVANE_REFERENCE_ABSENT() GTEST_SKIP() << "skipped, reference absent: "
#endif

// Ends the current test unless the shared data holds `relative`.
#define ORVANE_REQUIRE_SHARED_DATA(relative)                                              \
  do {                                                                                    \
    if (!orvane_test::shared_data_present(relative)) {                                    \
      ORVANE_REFERENCE_ABSENT() << orvane_test::shared_data_path(relative);               \
    }                                                                                     \
  } while (0)

// The body of a stand-in for a cross-check against ERFA in a build without
// the library, so that the check shows as skipped rather than vanishing.
#define ORVANE_ERFA_ABSENT() \
  ORVANE_REFERENCE_ABSENT() << "ERFA (liberfa-dev) was not found when the tests were configured"
