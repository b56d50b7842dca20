// A guard for refactors that must not change a single bit: answers of the
// body-state pipeline on the built-in routes, as the calendar's context asks
// them, recorded from the pipeline itself (before its bookkeeping was made
// cheaper). They come from no independent source and say nothing about
// accuracy, which the comparisons with ERFA, DE430 and the published series
// check elsewhere. Any change of a single bit in a longitude, latitude,
// distance or rate shows here; a change meant to move results re-records the
// values and says so (the Sun and Jupiter were re-recorded when the Earth's
// offset from the Earth-Moon barycentre came to a cut of the lunar series). The bits hold for this build's unfused arithmetic and
// the host's C library mathematics.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "ephemeris/runtime/body_state.h"
#include "ephemeris/runtime/query_context.h"
#include "ephemeris/runtime/quiet_data_roots.h"
#include "ephemeris/runtime/runtime_service.h"

namespace {

using namespace orvane;

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

struct RecordedCase {
  int64_t day;
  double fraction;
  int32_t body;
  uint32_t flags;
  int status;
  double out[6];
};

// Sun, Moon and Jupiter across the built-in span, with and without rates.
constexpr RecordedCase kRecorded[] = {
    {2460389, 0x1p-2, 10, 8, 0,
     {0x1.91b3ab956303ep+2, 0x1.fdee9b37402fap-20, 0x1.fdd3fa5eb3dcfp-1, 0x0p+0, 0x0p+0, 0x0p+0}},
    {2460389, 0x1.7c779a6b50b0fp-1, 10, 9, 0,
     {0x1.007b2538c191ep-9, 0x1.e7f855dfa075p-20, 0x1.fde5a92e29a94p-1, 0x1.1c127c4c93766p-6,
      -0x1.ab4f4af66a094p-23, 0x1.1f5d4c13ba62p-12}},
    {2451545, 0x0p+0, 10, 8, 0,
     {0x1.392c9b6b71e2cp+2, 0x1.0aeacbf53763fp-18, 0x1.f776bb65f6ee9p-1, 0x0p+0, 0x0p+0, 0x0p+0}},
    {2415020, 0x1p-1, 10, 9, 0,
     {0x1.38ef30d7a8565p+2, 0x1.f7b41d56f30e2p-21, 0x1.f76eadd9f3092p-1, 0x1.23a1852fb7ed1p-6,
      0x1.725443ecab2bfp-21, -0x1.3317c805c0a26p-18}},
    {2488070, 0x1p-3, 10, 8, 0,
     {0x1.3a25f4ad4a975p+2, 0x1.f862b1a94f175p-21, 0x1.f779a5969dc73p-1, 0x0p+0, 0x0p+0, 0x0p+0}},
    {2460389, 0x1p-2, 301, 9, 0,
     {0x1.0a4fe18957e0bp+1, 0x1.6e168137572b1p-4, 0x1.5e74c43dcbcf9p-9, 0x1.b2bbb3c200f03p-3,
      -0x1.2835f993c946cp-8, 0x1.7e773e2dfbe08p-16}},
    {2460000, 0x1p-1, 5, 8, 0,
     {0x1.88852e5bac8a2p-3, -0x1.3f973e18d6977p-6, 0x1.6ebec2d53acdep+2, 0x0p+0, 0x0p+0, 0x0p+0}},
};

TEST(BodyStateRefactorGuard, CalendarContextAnswersAreBitIdentical) {
  runtime_test::QuietDataRoots quiet;
  ASSERT_TRUE(runtime_initialize(RuntimeConfig{}));
  QueryContext ctx;
  query_context_copy_default(&ctx);
  query_context_set_bodies(&ctx, 399, 399);
  ctx.settings.flags = 29;
  ctx.settings.frame_kind = 2;
  query_context_use_default_deflectors(&ctx);
  // Twice over: the second pass runs with every block and record warm.
  for (int pass = 0; pass < 2; ++pass) {
    for (const RecordedCase& c : kRecorded) {
      SCOPED_TRACE(::testing::Message() << "pass " << pass << " body " << c.body << " at "
                                        << c.day << " + " << c.fraction);
      const SplitJulianDate t{c.day, c.fraction};
      double out[6] = {};
      ASSERT_EQ(body_state(&ctx, c.body, t, t, c.flags, out, nullptr), c.status);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(bits(out[i]), bits(c.out[i])) << "output " << i;
    }
  }
}

}  // namespace
