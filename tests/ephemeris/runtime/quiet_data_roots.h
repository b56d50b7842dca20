// Runs a runtime test from an empty temporary directory with
// ORVANE_DATA_ROOT unset, so that the data-root pass of an initialisation
// finds nothing and only the built-in routes are packaged. Both are restored
// when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ephemeris/runtime/temp_tree.h"

namespace runtime_test {

class QuietDataRoots {
 public:
  QuietDataRoots() {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) != nullptr) previous_ = buffer;
    if (const char* env = ::getenv("ORVANE_DATA_ROOT")) {
      had_env_ = true;
      env_ = env;
    }
    ::unsetenv("ORVANE_DATA_ROOT");
    EXPECT_EQ(::chdir(tree_.root().c_str()), 0);
  }
  QuietDataRoots(const QuietDataRoots&) = delete;
  QuietDataRoots& operator=(const QuietDataRoots&) = delete;
  ~QuietDataRoots() {
    if (!previous_.empty()) (void)::chdir(previous_.c_str());
    if (had_env_) ::setenv("ORVANE_DATA_ROOT", env_.c_str(), 1);
  }
  const TempTree& tree() const { return tree_; }

 private:
  TempTree tree_;
  std::string previous_;
  bool had_env_ = false;
  std::string env_;
};

}  // namespace runtime_test
