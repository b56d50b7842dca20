#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/builtin/lunar_series.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "constants/physical_constants.h"

// Allocation failures on demand: the countdown fails the n-th allocation made
// while it is armed (1 = the next one), so that the filler's two allocations
// can be made to fail one at a time.
std::atomic<int> g_fail_countdown{0};

namespace {
bool allocation_fails() {
  int n = g_fail_countdown.load();
  while (n > 0) {
    if (g_fail_countdown.compare_exchange_weak(n, n - 1)) return n == 1;
  }
  return false;
}
}  // namespace

void* operator new(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (allocation_fails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
// Out of line, so that the compiler does not pair an inlined free with new.
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvane {
namespace {

using internal::BuiltinHandle;
using internal::builtin_state_km;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kArcsecond = 3.141592653589793 / 648000.0;

SplitJulianDate at(double jd) {
  SplitJulianDate t;
  EXPECT_TRUE(split_jd_from_double(jd, &t));
  return t;
}

double above(double x) { return std::nextafter(x, kInf); }

struct Pair {
  int32_t target;
  int32_t center;
  double start;
  double end;
  // Days, for the differences: short against the pair's fastest harmonic
  // (multiples of Phobos' mean longitude turn in minutes), long against the
  // metre-level rounding noise of the planets' series (unwrapped angles of
  // thousands of radians).
  double step;
};

// The coverage table as published: every built-in pair with its span.
constexpr double kLunarStart = 625306.8400000001;
constexpr double kLunarEnd = 2816794.84;
const std::vector<Pair> kPairs = {
    {10, 0, 625295, 2816795, 0.3},           {1, 10, 625295, 2816795, 0.1},
    {2, 10, 625295, 2816795, 0.3},           {3, 10, 625295, 2816795, 0.3},
    {4, 10, 625295, 2816795, 1.0},           {5, 10, 625295, 2816795, 1.0},
    {6, 10, 625295, 2816795, 3.0},           {7, 10, 625295, 2816795, 3.0},
    {8, 10, 625295, 2816795, 3.0},           {9, 10, 625295, 2816795, 3.0},
    {399, 10, kLunarStart, kLunarEnd, 0.3},  {301, 399, kLunarStart, kLunarEnd, 0.03},
    {401, 499, 2305447.5, 2670691.5, 3e-4},  {402, 499, 2305447.5, 2670691.5, 3e-3},
    {499, 4, 2305447.5, 2670691.5, 3e-4},    {501, 599, 2305456.5, 2524602.5, 3e-3},
    {502, 599, 2305456.5, 2524602.5, 3e-3},  {503, 599, 2305456.5, 2524602.5, 0.01},
    {504, 599, 2305456.5, 2524602.5, 0.01},  {599, 5, 2305456.5, 2524602.5, 3e-3},
    {901, 999, 2378497.5, 2524591.5, 0.01},  {902, 999, 2378497.5, 2524591.5, 0.01},
    {903, 999, 2378497.5, 2524591.5, 0.01},  {904, 999, 2378497.5, 2524591.5, 0.01},
    {905, 999, 2378497.5, 2524591.5, 0.01},  {999, 9, 2378497.5, 2524591.5, 0.01},
    {801, 899, 2378496.5, 2524592.5, 3e-3},  {899, 8, 2378496.5, 2524592.5, 3e-3},
};

bool finite(const StateVector& s) {
  for (const Vector3* v : {&s.position, &s.velocity, &s.acceleration}) {
    if (!std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(v->z)) return false;
  }
  return true;
}

// A provider for the pair over its whole registered span.
bool whole_span_provider(const Pair& p, EphemerisProvider* provider) {
  return make_builtin_provider(p.target, p.center, provider, p.start, above(p.end));
}

TEST(BuiltinCoverage, TableAndRefusals) {
  EXPECT_EQ(kLunarStart, 1721050.84 - 1095744.0);
  for (const Pair& p : kPairs) {
    double s = 0.0;
    double e = 0.0;
    ASSERT_TRUE(builtin_ephemeris_coverage(p.target, p.center, &s, &e)) << p.target;
    EXPECT_EQ(s, p.start) << p.target << " about " << p.center;
    EXPECT_EQ(e, p.end) << p.target << " about " << p.center;
  }
  struct Refused {
    int32_t target;
    int32_t center;
    const char* why;
  };
  const Refused refused[] = {
      {10, 3, "reversed pair"},
      {3, 0, "planet about the solar-system barycentre"},
      {399, 3, "Earth about its own barycentre"},
      {301, 3, "Moon about the Earth-Moon barycentre"},
      {399, 399, "body about itself"},
      {599, 0, "Jupiter about the solar-system barycentre"},
      {506, 599, "a satellite without a model"},
      {0, 10, "barycentre about the Sun"},
  };
  for (const Refused& r : refused) {
    double s = -1.0;
    double e = -1.0;
    EXPECT_FALSE(builtin_ephemeris_coverage(r.target, r.center, &s, &e)) << r.why;
    EXPECT_EQ(s, -1.0) << r.why;
    EXPECT_EQ(e, -1.0) << r.why;
  }
  double s = 0.0;
  EXPECT_FALSE(builtin_ephemeris_coverage(3, 10, &s, nullptr));
  EXPECT_FALSE(builtin_ephemeris_coverage(3, 10, nullptr, &s));
}

// Each model checks its own span: the table's ends must be served by the
// models themselves, and a day outside must not.
TEST(BuiltinCoverage, EveryPairServedAtItsEndsAndRefusedADayOutside) {
  for (const Pair& p : kPairs) {
    StateVector s;
    EXPECT_TRUE(builtin_state_km(p.target, p.center, at(p.start), &s)) << p.target;
    EXPECT_TRUE(finite(s)) << p.target;
    EXPECT_TRUE(builtin_state_km(p.target, p.center, at(p.end), &s)) << p.target;
    EXPECT_FALSE(builtin_state_km(p.target, p.center, at(p.start - 1.0), &s)) << p.target;
    EXPECT_FALSE(builtin_state_km(p.target, p.center, at(p.end + 1.0), &s)) << p.target;

    EphemerisProvider provider;
    ASSERT_TRUE(whole_span_provider(p, &provider)) << p.target;
    for (double jd : {p.start, p.end}) {
      StateVector au;
      EXPECT_TRUE(provider.state(at(jd), provider.handles[0], &au)) << p.target << " " << jd;
      EXPECT_TRUE(finite(au)) << p.target;
    }
    StateVector au;
    EXPECT_FALSE(provider.state(at(p.start - 1.0), provider.handles[0], &au)) << p.target;
    EXPECT_FALSE(provider.state(at(p.end + 1.0), provider.handles[0], &au)) << p.target;
  }
  StateVector s;
  EXPECT_FALSE(builtin_state_km(3, 0, at(2451545.0), &s));
  EXPECT_FALSE(builtin_state_km(3, 10, at(2451545.0), nullptr));
}

TEST(BuiltinProvider, FillsKindCallbacksAndOneHandleForTheTarget) {
  EphemerisProvider provider;
  ASSERT_TRUE(make_builtin_provider(599, 5, &provider, 2305456.5, above(2524602.5)));
  EXPECT_EQ(provider.source_kind, kSourceKindBuiltin);
  EXPECT_NE(provider.position, nullptr);
  EXPECT_NE(provider.velocity, nullptr);
  EXPECT_EQ(provider.position_velocity, nullptr);
  EXPECT_NE(provider.acceleration, nullptr);
  EXPECT_NE(provider.state, nullptr);
  EXPECT_NE(provider.release, nullptr);
  EXPECT_EQ(provider.footprint, 24u);
  EXPECT_EQ(provider.body_id, 599);
  EXPECT_TRUE(provider.body_index.empty());
  ASSERT_EQ(provider.handles.size(), 1u);
  const auto* h = static_cast<const BuiltinHandle*>(provider.handles[0]);
  EXPECT_EQ(h->target, 599);
  EXPECT_EQ(h->center, 5);
  EXPECT_EQ(h->start, 2305456.5);
  EXPECT_EQ(h->end, 2524602.5);  // the pair's end, not the double above it

  // The handle answers for its target; any other body gets failing callbacks.
  const SplitJulianDate t = at(2451545.0);
  BodyStateSource own;
  ASSERT_TRUE(provider.body_state_source(599, &own));
  Vector3 p;
  EXPECT_TRUE(evaluate_body_position(t, &own, &p));
  BodyStateSource other;
  ASSERT_TRUE(provider.body_state_source(5, &other));
  EXPECT_FALSE(evaluate_body_position(t, &other, &p));
  StateVector s;
  EXPECT_FALSE(evaluate_body_state(t, &other, 7, &s));
}

TEST(BuiltinProvider, RefusesBadBlocks) {
  const double e = 2524602.5;
  struct Case {
    int32_t target;
    int32_t center;
    double t0;
    double t1;
    const char* why;
  };
  const Case cases[] = {
      {599, 5, 2305456.0, 2400000.0, "starts half a day before the span"},
      {599, 5, 2400000.0, above(above(e)), "ends two steps of a double after the span"},
      {599, 5, 2400000.0, e + 1.0, "ends a day after the span"},
      {599, 5, 2400000.0, 2400000.0, "empty block"},
      {599, 5, 2400001.0, 2400000.0, "reversed block"},
      {599, 5, kNaN, 2400000.0, "t0 NaN"},
      {599, 5, 2400000.0, kInf, "t1 infinite"},
      {599, 5, -kInf, 2400000.0, "t0 minus infinity"},
      {599, 0, 2400000.0, 2400001.0, "pair not built in"},
  };
  for (const Case& c : cases) {
    EphemerisProvider provider;
    ASSERT_TRUE(make_builtin_provider(3, 10, &provider, 2451545.0, 2451546.0));
    EXPECT_FALSE(make_builtin_provider(c.target, c.center, &provider, c.t0, c.t1)) << c.why;
    // A refused block never leaves a usable provider for the pair asked for.
    BodyStateSource source;
    Vector3 p;
    if (provider.body_state_source(c.target, &source)) {
      EXPECT_FALSE(evaluate_body_position(at(2400000.5), &source, &p)) << c.why;
    }
  }
  EXPECT_FALSE(make_builtin_provider(599, 5, nullptr, 2400000.0, 2400001.0));
  EphemerisProvider provider;
  EXPECT_TRUE(make_builtin_provider(599, 5, &provider, 2400000.0, e));
  EXPECT_TRUE(make_builtin_provider(599, 5, &provider, 2400000.0, above(e)));
}

TEST(BuiltinProvider, HandleBoundsTheBlockAskedFor) {
  EphemerisProvider provider;
  ASSERT_TRUE(make_builtin_provider(301, 399, &provider, 2451545.0, 2451555.25));
  void* h = provider.handles[0];
  struct Case {
    double jd;
    bool served;
  };
  const Case cases[] = {
      {2451545.0, true},   {2451555.25, true},  {2451550.0, true},
      {2451544.75, false}, {2451555.5, false},  {2451556.25, false},
  };
  for (const Case& c : cases) {
    StateVector s;
    Vector3 v;
    EXPECT_EQ(provider.state(at(c.jd), h, &s), c.served) << c.jd;
    EXPECT_EQ(provider.position(at(c.jd), h, &v), c.served) << c.jd;
    EXPECT_EQ(provider.velocity(at(c.jd), h, &v), c.served) << c.jd;
    EXPECT_EQ(provider.acceleration(at(c.jd), h, &v), c.served) << c.jd;
  }
  StateVector s;
  EXPECT_FALSE(provider.state(SplitJulianDate{2451550, kNaN}, h, &s));
  EXPECT_FALSE(provider.state(SplitJulianDate{2451550, kInf}, h, &s));
  EXPECT_FALSE(provider.state(at(2451550.0), nullptr, &s));
  EXPECT_FALSE(provider.state(at(2451550.0), h, nullptr));
  Vector3 v;
  EXPECT_FALSE(provider.position(at(2451550.0), h, nullptr));
  EXPECT_FALSE(provider.position(at(2451550.0), nullptr, &v));
}

int g_released = 0;
void count_release(void*) { ++g_released; }

// Refilling a provider releases the handles it held instead of dropping them.
TEST(BuiltinProvider, RefillReleasesTheHandlesHeld) {
  for (bool refill_succeeds : {true, false}) {
    EphemerisProvider provider;
    static int held = 0;
    provider.handles.push_back(&held);
    provider.release = count_release;
    g_released = 0;
    const double t1 = refill_succeeds ? 2451546.0 : 3e6;
    EXPECT_EQ(make_builtin_provider(3, 10, &provider, 2451545.0, t1), refill_succeeds);
    EXPECT_EQ(g_released, 1) << refill_succeeds;
    EXPECT_EQ(provider.handles.size(), refill_succeeds ? 1u : 0u);
  }
}

TEST(BuiltinProvider, RunningOutOfMemoryLeavesTheProviderEmpty) {
  for (int n : {1, 2}) {
    EphemerisProvider provider;
    g_fail_countdown = n;  // 1: the handle, 2: the handle array
    const bool ok = make_builtin_provider(3, 10, &provider, 2451545.0, 2451546.0);
    g_fail_countdown = 0;
    EXPECT_FALSE(ok) << n;
    EXPECT_EQ(provider.source_kind, kSourceKindEmpty) << n;
    EXPECT_TRUE(provider.handles.empty()) << n;
    EXPECT_EQ(provider.footprint, 0u) << n;
  }
}

// The callbacks' parts are those of the full state, rotated to the equator
// and in AU.
TEST(BuiltinProvider, CallbacksAgreeWithTheRotatedKmState) {
  EphemerisProvider provider;
  ASSERT_TRUE(make_builtin_provider(4, 10, &provider, 2451000.0, 2452000.0));
  const SplitJulianDate t = at(2451545.25);
  StateVector km;
  ASSERT_TRUE(builtin_state_km(4, 10, t, &km));
  StateVector full;
  ASSERT_TRUE(provider.state(t, provider.handles[0], &full));
  const double ce = 0.9174821430652418;
  const double se = 0.397776969112606;
  const Vector3* parts[] = {&km.position, &km.velocity, &km.acceleration};
  const Vector3* got[] = {&full.position, &full.velocity, &full.acceleration};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i]->x, parts[i]->x / kKmPerAu);
    EXPECT_EQ(got[i]->y, (ce * parts[i]->y - se * parts[i]->z) / kKmPerAu);
    EXPECT_EQ(got[i]->z, (se * parts[i]->y + ce * parts[i]->z) / kKmPerAu);
  }
  Vector3 p, v, a;
  ASSERT_TRUE(provider.position(t, provider.handles[0], &p));
  ASSERT_TRUE(provider.velocity(t, provider.handles[0], &v));
  ASSERT_TRUE(provider.acceleration(t, provider.handles[0], &a));
  EXPECT_EQ(p.x, full.position.x);
  EXPECT_EQ(p.z, full.position.z);
  EXPECT_EQ(v.y, full.velocity.y);
  EXPECT_EQ(a.z, full.acceleration.z);
}

// Any value that is not finite after the rotation and the change of unit
// fails the state, including finite inputs the rotation overflows.
TEST(BuiltinProvider, FinitenessGate) {
  struct Case {
    int slot;  // 0..8: position x..z, velocity x..z, acceleration x..z
    double value;
    double partner;  // value of the next slot in the same vector (y -> z)
    const char* why;
  };
  const Case cases[] = {
      {0, kNaN, 1.0, "position x NaN"},
      {2, kInf, 1.0, "position z infinite"},
      {4, -kInf, 1.0, "velocity y minus infinity"},
      {6, kNaN, 1.0, "acceleration x NaN"},
      {8, kNaN, 1.0, "acceleration z NaN"},
      {1, DBL_MAX, -DBL_MAX, "finite position that the rotation overflows"},
      {7, -DBL_MAX, DBL_MAX, "finite acceleration that the rotation overflows"},
  };
  for (const Case& c : cases) {
    StateVector km{{1e8, 2e8, 3e8}, {1e6, 2e6, 3e6}, {1e3, 2e3, 3e3}};
    double* slots = &km.position.x;
    slots[c.slot] = c.value;
    if (c.slot % 3 == 1) slots[c.slot + 1] = c.partner;
    StateVector out{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
    EXPECT_FALSE(internal::builtin_equatorial_au_state(km, &out)) << c.why;
    EXPECT_EQ(out.position.x, 7.0) << c.why;
    EXPECT_EQ(out.acceleration.z, 7.0) << c.why;
  }
  StateVector km{{0, 1, 0}, {0, 0, 1}, {kKmPerAu, 0, 0}};
  StateVector out;
  ASSERT_TRUE(internal::builtin_equatorial_au_state(km, &out));
  EXPECT_DOUBLE_EQ(out.position.y, 0.9174821430652418 / kKmPerAu);
  EXPECT_DOUBLE_EQ(out.position.z, 0.397776969112606 / kKmPerAu);
  EXPECT_DOUBLE_EQ(out.velocity.y, -0.397776969112606 / kKmPerAu);
  EXPECT_DOUBLE_EQ(out.velocity.z, 0.9174821430652418 / kKmPerAu);
  EXPECT_EQ(out.acceleration.x, 1.0);
}

// ---------------------------------------------------------------------------
// Compositions.

// A composition fails as soon as one of its terms fails, whichever it is.
bool good_term(SplitJulianDate, StateVector* out) {
  *out = StateVector{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  return true;
}
bool failing_term(SplitJulianDate, StateVector*) { return false; }

TEST(BuiltinComposition, FailsWhenAnyTermFails) {
  const SplitJulianDate t = at(2451545.0);
  for (size_t failing = 0; failing < 5; ++failing) {
    internal::WeightedBodyTerm terms[5];
    for (size_t i = 0; i < 5; ++i) {
      terms[i] = {i == failing ? failing_term : good_term, 0.5};
    }
    StateVector sum{{7, 7, 7}, {}, {}};
    EXPECT_FALSE(internal::weighted_state_sum(terms, 5, t, &sum)) << failing;
    EXPECT_EQ(sum.position.x, 7.0) << failing;
  }
  const internal::WeightedBodyTerm terms[] = {{good_term, 0.5}, {good_term, 2.0}};
  StateVector sum;
  ASSERT_TRUE(internal::weighted_state_sum(terms, 2, t, &sum));
  EXPECT_EQ(sum.position.x, 2.5);
  EXPECT_EQ(sum.acceleration.z, 22.5);
  EXPECT_FALSE(internal::weighted_state_sum(nullptr, 1, t, &sum));
  EXPECT_FALSE(internal::weighted_state_sum(terms, 2, t, nullptr));
}

// The barycentre pairs, the Earth and the Sun against the mass fractions
// and gravitational parameters as published, summed in the published order
// from the provider's own body pairs.
TEST(BuiltinComposition, MassFractionsAndOrder) {
  struct Term {
    int32_t target;
    int32_t center;
    double weight;
  };
  struct Case {
    int32_t target;
    int32_t center;
    std::vector<Term> terms;
    double factor;  // applied to the sum
    double jd;
  };
  const std::vector<Case> cases = {
      {499, 4, {{401, 499, 1.6548715559013955e-8}, {402, 499, 2.2451399333811296e-9}}, -1.0,
       2451545.3},
      {599, 5,
       {{501, 599, 4.7034847789350906e-5},
        {502, 599, 2.5275371265404858e-5},
        {503, 599, 7.803344042877382e-5},
        {504, 599, 5.665793483030032e-5}},
       -1.0, 2451545.3},
      {999, 9,
       {{901, 999, 0.10877361223122109},
        {902, 999, 1.5338617500490961e-6},
        {903, 999, 2.058538993082586e-6},
        {904, 999, 6.19054716031158e-8},
        {905, 999, 4.147286829548925e-8}},
       -1.0, 2451545.3},
      {899, 8, {{801, 899, 2.0895031836891233e-4}}, -1.0, 2451545.3},
      {10, 0,
       {{1, 10, 22031.868551400003},
        {2, 10, 324858.592},
        {3, 10, 403503.2356254802},
        {4, 10, 42828.3758157561},
        {5, 10, 126712764.09999998},
        {6, 10, 37940584.8418},
        {7, 10, 5794556.3999999985},
        {8, 10, 6836527.100580399},
        {9, 10, 975.5}},
       -7.524991323673824e-12, 1000000.5},
  };
  for (const Case& c : cases) {
    const SplitJulianDate t = at(c.jd);
    StateVector sum;
    for (const Term& term : c.terms) {
      StateVector s;
      ASSERT_TRUE(builtin_state_km(term.target, term.center, t, &s)) << term.target;
      state_scale(&s, s, term.weight);
      state_add(&sum, sum, s);
    }
    StateVector expected;
    state_scale(&expected, sum, c.factor);
    StateVector got;
    ASSERT_TRUE(builtin_state_km(c.target, c.center, t, &got)) << c.target;
    const double* e = &expected.position.x;
    const double* g = &got.position.x;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(g[i], e[i]) << c.target << " slot " << i;
  }
  // The Earth: the Earth-Moon barycentre less the Moon's mass fraction of
  // the Moon from the series cut for that share.
  const SplitJulianDate t = at(2299160.75);
  StateVector emb, moon, earth;
  ASSERT_TRUE(builtin_state_km(3, 10, t, &emb));
  ASSERT_TRUE(moon_state_for_earth(t, &moon));
  ASSERT_TRUE(builtin_state_km(399, 10, t, &earth));
  EXPECT_EQ(earth.position.x, emb.position.x - 0.012150584395829193 * moon.position.x);
  EXPECT_EQ(earth.velocity.y, emb.velocity.y - 0.012150584395829193 * moon.velocity.y);
  EXPECT_EQ(earth.acceleration.z,
            emb.acceleration.z - 0.012150584395829193 * moon.acceleration.z);
}

// ---------------------------------------------------------------------------
// Against the DE430 and DE441 excerpts and the jup310 satellite excerpt
// (python3-jplephem; ICRF axes).

enum Quantity {
  kEarthAboutEmb,
  kMoonAboutEmb,
  kSunAboutSsb,
  kEmbAboutSun,
  kMoonAboutEarth,
  kSunAboutEarth,
  kJupiterAboutBarycentre,
};

struct ReferenceRow {
  const char* kernel;
  int quantity;
  double jd;
  double p[3];  // km
  double v[3];  // km/day
};

const ReferenceRow kReference[] = {
#include "ephemeris/builtin/generated/builtin_reference.inc"
};

// Position (km) and velocity (km/day) of a pair through its provider.
StateVector pair_km(int32_t target, int32_t center, SplitJulianDate t) {
  EphemerisProvider provider;
  StateVector s;
  EXPECT_TRUE(make_builtin_provider(target, center, &provider, 2400000.5, 2500000.5));
  EXPECT_TRUE(provider.state(t, provider.handles[0], &s));
  state_scale(&s, s, kKmPerAu);
  return s;
}

double distance(const double* a, const Vector3& b) {
  return std::hypot(a[0] - b.x, a[1] - b.y, a[2] - b.z);
}

double angle(const double* a, const Vector3& b) {
  const double na = std::hypot(a[0], a[1], a[2]);
  const double nb = vec3_norm(b);
  const Vector3 ua{a[0] / na, a[1] / na, a[2] / na};
  const Vector3 ub{b.x / nb, b.y / nb, b.z / nb};
  Vector3 c;
  vec3_cross(&c, ua, ub);
  return std::atan2(vec3_norm(c), vec3_dot(ua, ub));
}

TEST(BuiltinAgainstDe, CompositionsAndGeocentricSun) {
  struct Tolerance {
    double position_km;
    double velocity_km_day;
  };
  // Limits from the series' accuracy near the present: the Moon to about a
  // kilometre (0.5"), hence the Earth's offset from the Earth-Moon barycentre
  // to its 1/82 share; the Earth-Moon barycentre to 0.05" (36 km); the Sun's
  // barycentric offset to the planets' errors scaled by their mass fractions
  // (Jupiter's 1/1047 dominates), a few km; Jupiter about its barycentre to
  // the Galilean satellites' errors of a few hundred km times their mass
  // fractions below 1e-4.
  Tolerance tolerance[7];
  tolerance[kEarthAboutEmb] = {0.015, 0.006};
  tolerance[kMoonAboutEmb] = {1.0, 0.5};
  tolerance[kSunAboutSsb] = {6.0, 0.03};
  tolerance[kEmbAboutSun] = {36.0, 0.6};
  tolerance[kMoonAboutEarth] = {1.0, 0.5};
  tolerance[kSunAboutEarth] = {36.0, 0.6};
  tolerance[kJupiterAboutBarycentre] = {0.15, 0.15};
  // DE441's barycentre also holds the Kuiper-belt masses that the sum over
  // the Sun and the nine planetary systems leaves out: its Sun lies 123 km
  // from the nine-mass barycentre of DE441's own planets in 1969 (0.4 km for
  // DE430 in 2015).
  const double de441_sun_offset_km = 125.0;
  double worst_sun_angle = 0.0;
  for (const ReferenceRow& r : kReference) {
    const SplitJulianDate t = at(r.jd);
    StateVector s;
    switch (r.quantity) {
      case kEarthAboutEmb:
        state_sub(&s, pair_km(399, 10, t), pair_km(3, 10, t));
        break;
      case kMoonAboutEmb: {
        StateVector earth;
        state_sub(&earth, pair_km(399, 10, t), pair_km(3, 10, t));
        state_add(&s, earth, pair_km(301, 399, t));
        break;
      }
      case kSunAboutSsb:
        s = pair_km(10, 0, t);
        break;
      case kEmbAboutSun:
        s = pair_km(3, 10, t);
        break;
      case kMoonAboutEarth:
        s = pair_km(301, 399, t);
        break;
      case kJupiterAboutBarycentre:
        s = pair_km(599, 5, t);
        break;
      case kSunAboutEarth:
        state_negate(&s, pair_km(399, 10, t));
        worst_sun_angle = std::fmax(worst_sun_angle, angle(r.p, s.position));
        EXPECT_LT(angle(r.p, s.position), 0.1 * kArcsecond) << r.kernel << " " << r.jd;
        break;
    }
    Tolerance tol = tolerance[r.quantity];
    if (r.quantity == kSunAboutSsb && std::string(r.kernel) == "de441-1969.bsp") {
      tol.position_km += de441_sun_offset_km;
    }
    EXPECT_LT(distance(r.p, s.position), tol.position_km)
        << r.kernel << " quantity " << r.quantity << " at " << r.jd;
    EXPECT_LT(distance(r.v, s.velocity), tol.velocity_km_day)
        << r.kernel << " quantity " << r.quantity << " at " << r.jd;
  }
  RecordProperty("worst_geocentric_sun_arcsec", std::to_string(worst_sun_angle / kArcsecond));
}

// ---------------------------------------------------------------------------
// Derivatives against central differences through the provider's callbacks.

// Five-point central difference of f at t with step h (days).
template <typename F>
Vector3 central_difference(F f, SplitJulianDate t, double h) {
  Vector3 v[4];
  const double offsets[4] = {-2 * h, -h, h, 2 * h};
  for (int i = 0; i < 4; ++i) {
    SplitJulianDate ti;
    EXPECT_TRUE(split_jd_add_days(t, &ti, offsets[i]));
    EXPECT_TRUE(f(ti, &v[i]));
  }
  auto d = [&](double Vector3::*c) {
    return (v[0].*c - 8.0 * v[1].*c + 8.0 * v[2].*c - v[3].*c) / (12.0 * h);
  };
  return Vector3{d(&Vector3::x), d(&Vector3::y), d(&Vector3::z)};
}

double difference(const Vector3& a, const Vector3& b) {
  return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

TEST(BuiltinDerivatives, VelocityAndAccelerationMatchDifferences) {
  for (const Pair& p : kPairs) {
    EphemerisProvider provider;
    ASSERT_TRUE(whole_span_provider(p, &provider));
    void* h = provider.handles[0];
    // Mid-segment for the fitted satellites (segments of 365.25 days from
    // the start), away from the blends at the joins.
    for (double years : {100.0, 250.0}) {
      const SplitJulianDate t = at(p.start + years * 365.25 + 182.375);
      StateVector s;
      ASSERT_TRUE(provider.state(t, h, &s)) << p.target;
      const Vector3 dv = central_difference(
          [&](SplitJulianDate ti, Vector3* out) { return provider.position(ti, h, out); }, t,
          p.step);
      const Vector3 da = central_difference(
          [&](SplitJulianDate ti, Vector3* out) { return provider.velocity(ti, h, out); }, t,
          p.step);
      const double ev = difference(dv, s.velocity) / vec3_norm(s.velocity);
      const double ea = difference(da, s.acceleration) / vec3_norm(s.acceleration);
      EXPECT_LT(ev, 1e-7) << p.target << " about " << p.center << " year " << years;
      EXPECT_LT(ea, 1e-6) << p.target << " about " << p.center << " year " << years;
    }
  }
}

}  // namespace
}  // namespace orvane
