// The first use of the registry from several threads at once: the built-in
// models are registered exactly once and every caller sees them. This
// program touches the registry nowhere else, so the threads below are its
// first users. Run it under ThreadSanitizer too (see the closing note).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "models/model_registry.h"

namespace orvane {
namespace {

TEST(ModelRegistryFirstUse, ConcurrentFirstCallsSeeTheBuiltins) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<int> ids(kThreads, -2);
  std::vector<int> orders_kept(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      if (i % 2 == 0) {
        ModelEntry<PrecessionModelCallback> entry;
        if (find_precession_model(-1, &entry)) ids[i] = entry.id;
      } else {
        // An order set during the built-in registration must not be
        // overwritten by it.
        const int32_t order[] = {1};
        if (set_nutation_model_order(order, 1)) {
          ModelEntry<NutationModelCallback> entry;
          orders_kept[i] = find_nutation_model(-1, &entry) ? 1 : 0;
          ids[i] = entry.id;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(ids[i], 1) << i;
    } else {
      EXPECT_EQ(orders_kept[i], 1) << i;
      EXPECT_EQ(ids[i], 1) << i;
    }
  }
  ModelEntry<NutationModelCallback> entry;
  ASSERT_TRUE(find_nutation_model(-1, &entry));
  EXPECT_EQ(entry.id, 1);  // the order the threads set, not the built-in {0, 1}
}

}  // namespace
}  // namespace orvane
