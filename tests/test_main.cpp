// The main of every C++ test program: GoogleTest's, except that a run whose
// tests all passed but some skipped (an absent reference) exits with
// kSkippedExitCode, which CTest reports as a skipped test rather than a pass.
#include <gtest/gtest.h>

namespace {

// Also named as SKIP_RETURN_CODE in tests/CMakeLists.txt; 77 is the code
// that Automake and Meson use for a skipped test.
constexpr int kSkippedExitCode = 77;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
    return kSkippedExitCode;
  }
  return result;
}
