/*
 * Checks the growable bit set and the query context that uses it, from exact bytes and capacities
 * to defaults, copies and edits. Out-of-memory cases set a global allocation countdown to 0 just
 * before the call and back to -1 right after it, so the checks that follow can allocate again. A
 * context points at its own model selection and marks explicit deflectors with a feature bit; the
 * context tests follow both through initialisation, copying and the setters.
 */
#include "ephemeris/runtime/query_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "ephemeris/runtime/failing_new.h"
#include "ephemeris/runtime/runtime_service.h"

namespace orvane {
namespace {

// Size and contents are compared together, so a trailing zero byte left behind counts as a
// difference.
std::vector<uint8_t> bytes_of(const DynamicBitSet& bits) {
  return std::vector<uint8_t>(bits.data(), bits.data() + bits.size());
}

TEST(DynamicBitSet, SetTestResetTable) {
  struct Step {
    char op;  // 's' set, 'r' reset
    uint64_t bit;
    std::vector<uint8_t> bytes;  // after the step
    const char* why;
  };
  // The rows build on each other, since one set goes through them all. Bit 20 lands in byte 20 / 8
  // = 2 at position 20 % 8 = 4, which is 0x10, and byte 1 appears as a zero gap. Resetting it must
  // then drop both byte 2 and that gap.
  const Step steps[] = {
      {'s', 5, {0x20}, "bit 5 of an empty set: one byte"},
      {'r', 5, {}, "reset of the only bit leaves no bytes"},
      {'s', 3, {0x08}, "bit 3"},
      {'s', 20, {0x08, 0x00, 0x10}, "byte 2; the gap is zero"},
      {'r', 100, {0x08, 0x00, 0x10}, "beyond the bytes: nothing"},
      {'r', 19, {0x08, 0x00, 0x10}, "a clear bit in the last byte: nothing dropped"},
      {'r', 20, {0x08}, "trailing zero bytes dropped, not just one"},
      {'s', 3, {0x08}, "setting a set bit"},
      {'r', 7, {0x08}, "a clear bit of the first byte"},
  };
  DynamicBitSet bits;
  EXPECT_EQ(bits.capacity(), 0u);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.why);
    if (step.op == 's') {
      EXPECT_EQ(bits.set(step.bit), 0);
    } else {
      bits.reset(step.bit);
    }
    EXPECT_EQ(bytes_of(bits), step.bytes);
  }
  // Bit 3 is the last one left after the table, so this reset empties the set and must release its
  // storage.
  bits.reset(3);
  EXPECT_EQ(bits.size(), 0u);
  EXPECT_EQ(bits.capacity(), 0u) << "an empty set holds no storage";
}

TEST(DynamicBitSet, TestBoundsAndLimits) {
  DynamicBitSet bits;
  ASSERT_EQ(bits.set(0), 0);
  EXPECT_TRUE(bits.test(0));
  EXPECT_FALSE(bits.test(100)) << "bit 100 of a one-byte set";
  EXPECT_FALSE(bits.test(DynamicBitSet::kBitLimit));
  EXPECT_FALSE(bits.test(UINT64_MAX));
  // The limit itself is the first index refused: set returns -1, while test above answers false
  // without an error.
  EXPECT_EQ(bits.set(DynamicBitSet::kBitLimit), -1);
  EXPECT_EQ(bits.set(UINT64_MAX), -1);
  bits.reset(UINT64_MAX);  // beyond the bytes: nothing
  // The single byte still holds only bit 0, so the refused calls neither grew nor changed the set.
  EXPECT_EQ(bytes_of(bits), std::vector<uint8_t>{0x01});
}

TEST(DynamicBitSet, GrowthDoublesCapacity) {
  DynamicBitSet bits;
  struct Row {
    uint64_t bit;
    uint64_t capacity;
  };
  // needed = bit / 8 + 1; new capacity = max(needed, 2 x old).
  for (const Row& row : {Row{7, 1}, Row{8, 2}, Row{16, 4}, Row{40, 8}, Row{200, 26}, Row{9, 26}}) {
    SCOPED_TRACE(row.bit);
    ASSERT_EQ(bits.set(row.bit), 0);
    // Bit 40 needs 6 bytes, and doubling 4 gives 8. Bit 200 needs 26, more than twice 8, so the
    // need wins. Bit 9 lies within the bytes already held and nothing grows.
    EXPECT_EQ(bits.capacity(), row.capacity);
    EXPECT_TRUE(bits.test(row.bit));
  }
  // Size reaches up to the byte of the highest set bit: bit 200 is in byte 25, hence 26, and
  // setting bit 9 afterwards does not change that.
  EXPECT_EQ(bits.size(), 26u);
}

TEST(DynamicBitSet, FailedGrowthLeavesTheSetUnchanged) {
  DynamicBitSet bits;
  ASSERT_EQ(bits.set(2), 0);
  // Bit 50 needs 7 bytes where the set holds 1, so set must allocate, and that fails. The status
  // is kept in a variable so the countdown is off again before any check runs.
  g_allocations_left = 0;
  const Status status = bits.set(50);
  g_allocations_left = -1;
  EXPECT_EQ(status, -2);
  EXPECT_EQ(bytes_of(bits), std::vector<uint8_t>{0x04});
  EXPECT_FALSE(bits.test(50));
  // Within the bytes no allocation is needed.
  g_allocations_left = 0;
  // Bit 7 shares byte 0 with bit 2, so 0x04 becomes 0x84 even with no allocation allowed.
  EXPECT_EQ(bits.set(7), 0);
  g_allocations_left = -1;
  EXPECT_EQ(bytes_of(bits), std::vector<uint8_t>{0x84});
}

TEST(DynamicBitSet, CopiesAreDeep) {
  DynamicBitSet a;
  ASSERT_EQ(a.set(13), 0);
  DynamicBitSet b = a;
  // The edits run on the copy in both directions, one bit added and one removed, so shared storage
  // would show up in the original either way.
  ASSERT_EQ(b.set(2), 0);
  b.reset(13);
  EXPECT_TRUE(a.test(13));
  EXPECT_FALSE(a.test(2));
  EXPECT_NE(a.data(), b.data());
  // A copy without memory comes out empty instead of throwing.
  g_allocations_left = 0;
  // A copy constructor has no status to return, so the empty size is the only sign of the failure.
  DynamicBitSet c = a;
  g_allocations_left = -1;
  EXPECT_EQ(c.size(), 0u);
}

TEST(QueryContext, InitFillsTheDefaults) {
  QueryContext ctx;
  // A bit and a body other than the default are put in first, to show that initialising overwrites
  // a used context.
  ASSERT_EQ(ctx.feature_bits.set(9), 0);
  ctx.center_body = 5;
  query_context_init(&ctx);
  EXPECT_EQ(ctx.feature_bits.size(), 0u);
  EXPECT_EQ(ctx.models.tdb_tt_model, 0);
  EXPECT_EQ(ctx.models.precession_model, -1);
  EXPECT_EQ(ctx.models.nutation_model, -1);
  EXPECT_EQ(ctx.models.reserved_model, 0);
  EXPECT_EQ(ctx.models.frame_method, 0);
  const ApparentPlaceSettings& s = ctx.settings;
  EXPECT_EQ(s.flags, 5u);
  EXPECT_EQ(s.frame_kind, 2);
  EXPECT_EQ(s.reserved_a, 0);
  EXPECT_EQ(s.reserved_b, 0);
  EXPECT_EQ(s.aberration_model, 0);
  EXPECT_EQ(s.deflection_model, 0);
  EXPECT_EQ(s.max_light_time_iterations, 8);
  EXPECT_EQ(s.light_time_tolerance, 1e-13);
  EXPECT_EQ(s.frame_step, 1e-3);
  EXPECT_EQ(s.angle0 + s.angle1 + s.rate0 + s.rate1, 0.0);
  EXPECT_EQ(s.frame_callback, nullptr);
  // This pointer leads into the same context, which is why copying a context has to set it anew.
  EXPECT_EQ(s.models, &ctx.models);
  EXPECT_EQ(s.deflectors, nullptr);
  EXPECT_EQ(s.deflector_count, 0u);
  EXPECT_EQ(s.primary_index, -1);
  EXPECT_EQ(ctx.delta_t_model, 0);
  EXPECT_EQ(ctx.delta_t_ephemeris, 0);
  EXPECT_EQ(ctx.center_body, 399);
  EXPECT_EQ(ctx.reference_body, 10);
  EXPECT_EQ(ctx.route_policy_id, 0u);
  ASSERT_NE(ctx.route_policy, nullptr);
  EXPECT_EQ(ctx.route_policy, runtime_route_policy(0));
  query_context_init(nullptr);  // nothing to do
}

TEST(QueryContext, DefaultCopyHasNoExplicitDeflectors) {
  QueryContext ctx;
  // The settings start out with deflectors so that the null, 0 and -1 below must come from the
  // copy.
  ctx.settings.deflectors = default_sun_deflector();
  ctx.settings.deflector_count = 3;
  ctx.settings.primary_index = 2;
  ASSERT_EQ(query_context_copy_default(&ctx), &ctx);
  EXPECT_FALSE(ctx.feature_bits.test(kFeatureExplicitDeflectors));
  EXPECT_EQ(ctx.settings.deflectors, nullptr);
  EXPECT_EQ(ctx.settings.deflector_count, 0u);
  EXPECT_EQ(ctx.settings.primary_index, -1);
  EXPECT_EQ(ctx.settings.models, &ctx.models) << "re-pointed at the copy's own selection";
  EXPECT_EQ(ctx.route_policy, runtime_route_policy(0));
  EXPECT_EQ(query_context_copy_default(nullptr), nullptr);
}

TEST(QueryContext, DefaultDeflectorsAreTheSun) {
  QueryContext ctx;
  query_context_copy_default(&ctx);
  ASSERT_EQ(query_context_use_default_deflectors(&ctx), 0);
  ASSERT_EQ(ctx.settings.deflector_count, 1u);
  // Index 0 names the only entry; -1 is the value that goes with an empty list.
  EXPECT_EQ(ctx.settings.primary_index, 0);
  EXPECT_TRUE(ctx.feature_bits.test(kFeatureExplicitDeflectors));
  const GravitationalDeflector& sun = ctx.settings.deflectors[0];
  EXPECT_EQ(sun.body_id, 10);
  EXPECT_EQ(sun.schwarzschild_term, 1.97412574336e-08);
  EXPECT_EQ(sun.limiter, 0.0);
  EXPECT_EQ(ctx.settings.deflectors, default_sun_deflector()) << "one static entry, not a copy";
  EXPECT_EQ(query_context_use_default_deflectors(nullptr), -1);

  // Without memory for bit 5 the context stays as it was.
  QueryContext fresh;
  query_context_copy_default(&fresh);
  g_allocations_left = 0;
  // A fresh context holds no feature bytes, so marking the deflectors has to allocate. The
  // settings must stay untouched when that fails, or the context would list deflectors that its
  // bits deny.
  const Status status = query_context_use_default_deflectors(&fresh);
  g_allocations_left = -1;
  EXPECT_EQ(status, -2);
  EXPECT_EQ(fresh.settings.deflectors, nullptr);
  EXPECT_EQ(fresh.settings.primary_index, -1);
}

TEST(QueryContext, SetBodiesClearsTheObserverOffset) {
  QueryContext ctx;
  query_context_copy_default(&ctx);
  ASSERT_EQ(query_context_use_default_deflectors(&ctx), 0);
  ASSERT_EQ(ctx.feature_bits.set(kFeatureObserverOffset), 0);
  ASSERT_EQ(ctx.feature_bits.set(kFeatureReserved), 0);
  // The observer-offset flag is added to 29, and exactly 29 must remain: the setter clears that
  // one flag and keeps the others.
  ctx.settings.flags = 29 | kApparentObserverOffset;
  // All nine components are non-zero, so any one left uncleared is caught below.
  ctx.settings.offset_position = {1, 2, 3};
  ctx.settings.offset_velocity = {4, 5, 6};
  ctx.settings.offset_acceleration = {7, 8, 9};

  EXPECT_EQ(query_context_set_bodies(nullptr, 1, 2), -1);
  // The same body may serve as both centre and reference.
  ASSERT_EQ(query_context_set_bodies(&ctx, 399, 399), 0);
  EXPECT_EQ(ctx.center_body, 399);
  EXPECT_EQ(ctx.reference_body, 399);
  EXPECT_EQ(ctx.settings.flags, 29u);
  for (const Vector3& v : {ctx.settings.offset_position, ctx.settings.offset_velocity,
                           ctx.settings.offset_acceleration}) {
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.y, 0.0);
    EXPECT_EQ(v.z, 0.0);
  }
  EXPECT_FALSE(ctx.feature_bits.test(kFeatureObserverOffset));
  EXPECT_FALSE(ctx.feature_bits.test(kFeatureReserved));
  EXPECT_TRUE(ctx.feature_bits.test(kFeatureExplicitDeflectors)) << "bit 5 stays";
  EXPECT_EQ(ctx.settings.deflector_count, 1u);
}

TEST(QueryContext, CopiesOwnTheirBitsAndSelection) {
  QueryContext a;
  query_context_copy_default(&a);
  ASSERT_EQ(query_context_use_default_deflectors(&a), 0);
  QueryContext b = a;
  // A plain memberwise copy would still point at the selection inside a, and would dangle once a
  // was gone.
  EXPECT_EQ(b.settings.models, &b.models);
  EXPECT_NE(b.feature_bits.data(), a.feature_bits.data());
  // From here b is changed and a is read, to show that edits to a copy do not reach its source.
  query_context_set_bodies(&b, 399, 399);
  b.feature_bits.reset(kFeatureExplicitDeflectors);
  EXPECT_TRUE(a.feature_bits.test(kFeatureExplicitDeflectors));
  EXPECT_EQ(a.reference_body, 10);
  // Declared first and assigned afterwards, so this goes through copy assignment, which must
  // re-point the selection just as the constructor does.
  QueryContext c;
  c = a;
  EXPECT_EQ(c.settings.models, &c.models);
  EXPECT_TRUE(c.feature_bits.test(kFeatureExplicitDeflectors));
}

TEST(QueryContext, ConcurrentCopiesOfTheDefault) {
  std::vector<std::thread> threads;
  // Each thread adds to its own element, so no lock is needed. A copy counts 1 only if all its
  // conditions hold, and 200 means that none of the thread's copies was torn or incomplete.
  std::vector<int> good(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &good] {
      for (int k = 0; k < 200; ++k) {
        QueryContext ctx;
        query_context_copy_default(&ctx);
        good[i] += ctx.center_body == 399 && ctx.reference_body == 10 &&
                   ctx.settings.models == &ctx.models && ctx.route_policy != nullptr &&
                   ctx.settings.deflector_count == 0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int g : good) EXPECT_EQ(g, 200);
}

TEST(GravitationalDeflector, ClearZeroesEveryField) {
  // Every field starts non-zero, so one that was skipped would show.
  GravitationalDeflector d{7, 1.0, 2.0};
  gravitational_deflector_clear(&d);
  EXPECT_EQ(d.body_id, 0);
  EXPECT_EQ(d.schwarzschild_term, 0.0);
  EXPECT_EQ(d.limiter, 0.0);
  // Null must be accepted; getting past the call is the whole check.
  gravitational_deflector_clear(nullptr);
}

}  // namespace
}  // namespace orvane
