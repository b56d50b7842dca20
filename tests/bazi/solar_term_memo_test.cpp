// The found-term memo shared by threads, and dropped when the runtime is
// initialised again.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bazi/calendar_context.h"
#include "bazi/solar_term_search.h"
#include "ephemeris/runtime/query_context.h"
#include "ephemeris/runtime/runtime_service.h"

namespace orvane {
namespace {

ChineseCalendarContext calendar() {
  QueryContext source;
  query_context_copy_default(&source);
  ChineseCalendarConfig config;
  chinese_calendar_config_from_offset(&config, 480);
  ChineseCalendarContext ctx;
  EXPECT_EQ(chinese_calendar_context_init(&ctx, &source, &config), ok);
  return ctx;
}

// Instants 11 days apart from 2000 on: neighbours share their jie.
SplitJulianDate instant(int32_t i) { return SplitJulianDate{2451545 + 11 * i, 0.3}; }

TEST(SolarTermMemoTest, ThreadsShareTermsAndAgreeWithOneThread) {
  RuntimeConfig config;
  runtime_config_defaults(&config);
  ASSERT_TRUE(runtime_initialize(config));
  const ChineseCalendarContext ctx = calendar();
  constexpr int32_t kInstants = 64;
  std::vector<JieSearchResult> alone(2 * kInstants);
  solar_term_memo_clear();
  for (int32_t i = 0; i < kInstants; ++i) {
    ASSERT_EQ(find_jie_pair(&ctx, instant(i), &alone[2 * i], &alone[2 * i + 1], nullptr), ok);
  }
  solar_term_memo_clear();
  // Four threads over the same instants in different orders, all filling
  // and reading the memo at once.
  std::vector<std::vector<JieSearchResult>> shared(4, std::vector<JieSearchResult>(2 * kInstants));
  std::vector<std::thread> threads;
  for (int32_t k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int32_t n = 0; n < kInstants; ++n) {
        const int32_t i = (n * (2 * k + 1) + 7 * k) % kInstants;
        EXPECT_EQ(find_jie_pair(&ctx, instant(i), &shared[k][2 * i], &shared[k][2 * i + 1],
                                nullptr),
                  ok);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int32_t k = 0; k < 4; ++k) {
    for (int32_t j = 0; j < 2 * kInstants; ++j) {
      EXPECT_EQ(shared[k][j].term_index, alone[j].term_index);
      EXPECT_TRUE(split_jd_equal(shared[k][j].instant_ut, alone[j].instant_ut));
      EXPECT_EQ(shared[k][j].local_day, alone[j].local_day);
    }
  }
}

TEST(SolarTermMemoTest, ANewRuntimeForgetsTheTerms) {
  RuntimeConfig defaults;
  runtime_config_defaults(&defaults);
  ASSERT_TRUE(runtime_initialize(defaults));
  const ChineseCalendarContext ctx = calendar();
  JieSearchResult previous, next;
  ASSERT_EQ(find_jie_pair(&ctx, instant(3), &previous, &next, nullptr), ok);
  // A runtime without routes: the terms found before are not answered from
  // the memo.
  RuntimeConfig empty = defaults;
  empty.load_packaged_data = false;
  ASSERT_TRUE(runtime_initialize(empty));
  EphemerisDiagnostic diagnostic{};
  EXPECT_EQ(find_jie_pair(&ctx, instant(3), &previous, &next, &diagnostic),
            ephemeris_route_not_found);
  EXPECT_EQ(diagnostic.status, ephemeris_route_not_found);
  ASSERT_TRUE(runtime_initialize(defaults));
  EXPECT_EQ(find_jie_pair(&ctx, instant(3), &previous, &next, nullptr), ok);
}

}  // namespace
}  // namespace orvane
