// The first use of the aberration model family from several threads at once:
// the built-in model 0 and its order are registered exactly once, before any
// caller's registration, so a caller's model under id 0 is never replaced.
// This program touches the family nowhere else, so the threads below are
// its first users.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "astrometry/aberration_models.h"

namespace orvane {
namespace {

bool caller_model(const AberrationInput*, Vector3*, Vector3*, Vector3*) { return true; }

TEST(AberrationModelsFirstUse, BuiltinRegisteredOnceBeforeCallers) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<int> ids(kThreads, -2);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      if (i == 0) {
        register_aberration_model(0, caller_model);
      } else {
        ModelEntry<AberrationModelCallback> entry;
        if (find_aberration_model(-1, &entry)) ids[i] = entry.id;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(ids[i], 0) << i;
  ModelEntry<AberrationModelCallback> entry;
  ASSERT_TRUE(find_aberration_model(-1, &entry));
  EXPECT_EQ(entry.id, 0);
  EXPECT_EQ(entry.callback, &caller_model);  // the caller's, not the built-in
}

}  // namespace
}  // namespace orvane
