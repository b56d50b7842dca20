// The position-only paths of the built-in ephemeris (lunar and planetary
// series, the provider) give the very bits of the full state's position, and
// refuse what the full state refuses.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/builtin/lunar_series.h"
#include "ephemeris/builtin/planet_series.h"
#include "math/vector_math.h"

namespace {

using namespace orvane;

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

void expect_same_bits(const Vector3& a, const Vector3& b) {
  EXPECT_EQ(bits(a.x), bits(b.x));
  EXPECT_EQ(bits(a.y), bits(b.y));
  EXPECT_EQ(bits(a.z), bits(b.z));
}

// Across the lunar span, near its ends and at awkward fractions.
constexpr SplitJulianDate kInstants[] = {
    {2460389, 0.25},  {2460389, 0.2442489729870158}, {2451545, 0.0},
    {2415020, 0.5},   {2488070, 0.125},              {1721051, -0.34},
    {625307, 0.75},   {2816794, 0.8},              {2299161, 0.3333333333333333},
};

TEST(BuiltinPosition, MoonPositionIsTheStatePositionBitForBit) {
  for (const SplitJulianDate& t : kInstants) {
    SCOPED_TRACE(::testing::Message() << t.day << " + " << t.fraction);
    StateVector s;
    Vector3 p;
    ASSERT_TRUE(moon_geocentric_state(t, &s));
    ASSERT_TRUE(moon_geocentric_position(t, &p));
    expect_same_bits(p, s.position);
  }
  Vector3 p;
  EXPECT_FALSE(moon_geocentric_position(SplitJulianDate{2460389, 0.25}, nullptr));
  EXPECT_FALSE(moon_geocentric_position(SplitJulianDate{9000000, 0.0}, &p));
}

TEST(BuiltinPosition, PlanetPositionIsTheStatePositionBitForBit) {
  for (int body = 1; body <= 9; ++body) {
    const PlanetSeriesDescriptor* d = planet_series_descriptor(body);
    ASSERT_NE(d, nullptr);
    for (const SplitJulianDate& t : kInstants) {
      SCOPED_TRACE(::testing::Message() << body << " at " << t.day << " + " << t.fraction);
      StateVector s;
      Vector3 p;
      const bool full = planet_series_state(*d, t, &s);
      ASSERT_EQ(planet_series_position(*d, t, &p), full);
      if (full) expect_same_bits(p, s.position);
    }
    Vector3 p;
    EXPECT_FALSE(planet_series_position(*d, SplitJulianDate{2460389, 0.25}, nullptr));
    EXPECT_FALSE(planet_series_position(*d, SplitJulianDate{9000000, 0.0}, &p));
  }
}

TEST(BuiltinPosition, ProviderPositionMatchesItsStateForEveryLunarPairAndOthers) {
  struct Pair {
    int32_t target;
    int32_t center;
  };
  // The two pairs with their own position path, and two that take the state's.
  constexpr Pair kPairs[] = {{399, 10}, {301, 399}, {3, 10}, {10, 0}};
  for (const Pair& pair : kPairs) {
    EphemerisProvider provider;
    ASSERT_TRUE(make_builtin_provider(pair.target, pair.center, &provider, 1000000.0, 2800000.0))
        << pair.target;
    void* handle = provider.handles.front();
    for (const SplitJulianDate& t : kInstants) {
      SCOPED_TRACE(::testing::Message() << pair.target << " at " << t.day << " + " << t.fraction);
      StateVector s;
      Vector3 p;
      const bool full = provider.state(t, handle, &s);
      ASSERT_EQ(provider.position(t, handle, &p), full);
      if (full) expect_same_bits(p, s.position);
    }
    // Outside the handle's span, an invalid instant, a null output.
    Vector3 p;
    EXPECT_FALSE(provider.position(SplitJulianDate{999999, 0.0}, handle, &p));
    EXPECT_FALSE(provider.position(SplitJulianDate{2800001, 0.0}, handle, &p));
    EXPECT_FALSE(provider.position(SplitJulianDate{2460389, std::nan("")}, handle, &p));
    EXPECT_FALSE(provider.position(SplitJulianDate{2460389, 0.25}, handle, nullptr));
  }
}

}  // namespace
