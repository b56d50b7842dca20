/*
 * Checks how a BodyStateSource is evaluated and how an EphemerisProvider hands out and releases
 * such sources. A counting fake body moves on a polynomial path with known derivatives, so a test
 * can tell both which callbacks ran and whether the numbers are right. Sources missing a
 * derivative are answered by differences of positions, and the recorded sample times reveal the
 * step and its order. The provider tests use the same fakes as handles, then string handles whose
 * release is logged, to follow ownership through reset, clear, move and destruction.
 */
#include "astrometry/body_state_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

// A fake body on the path r(t) = (t, t^2, t^3) with t in days from J2000,
// counting every callback it serves.
struct CountingBody {
  int position = 0, velocity = 0, position_velocity = 0, acceleration = 0, state = 0;
  // Days from J2000 in call order, which exposes the step and the sequence of the difference
  // formulas.
  std::vector<double> position_times;
  bool fail = false;
};

double days(SplitJulianDate t) {
  return split_jd_days_between(kJ2000, t);
}
// At t = 2 this gives position (2, 4, 8), velocity (1, 4, 12) and acceleration (0, 2, 12). The
// linear, quadratic and cubic components separate rounding from truncation error in the difference
// formulas.
Vector3 path(double s) {
  return {s, s * s, s * s * s};
}
Vector3 path_rate(double s) {
  return {1, 2 * s, 3 * s * s};
}
Vector3 path_accel(double s) {
  return {0, 2, 6 * s};
}

// The source's user pointer must be a CountingBody; the cast cannot check it.
CountingBody* body_of(void* user) {
  return static_cast<CountingBody*>(user);
}

// Counts and logs before the failure test, so failing calls show up too. On failure the output is
// left alone.
bool fake_position(SplitJulianDate t, void* user, Vector3* out) {
  CountingBody* b = body_of(user);
  ++b->position;
  b->position_times.push_back(days(t));
  if (b->fail) return false;
  *out = path(days(t));
  return true;
}
// Unlike fake_position, this writes its result even when it reports failure, so a caller must go
// by the return value. The fakes below do the same.
bool fake_velocity(SplitJulianDate t, void* user, Vector3* out) {
  ++body_of(user)->velocity;
  *out = path_rate(days(t));
  return !body_of(user)->fail;
}
bool fake_position_velocity(SplitJulianDate t, void* user, Vector3* p, Vector3* v) {
  ++body_of(user)->position_velocity;
  *p = path(days(t));
  *v = path_rate(days(t));
  return !body_of(user)->fail;
}
bool fake_acceleration(SplitJulianDate t, void* user, Vector3* out) {
  ++body_of(user)->acceleration;
  *out = path_accel(days(t));
  return !body_of(user)->fail;
}
bool fake_state(SplitJulianDate t, void* user, StateVector* out) {
  ++body_of(user)->state;
  *out = StateVector{path(days(t)), path_rate(days(t)), path_accel(days(t))};
  return !body_of(user)->fail;
}

// These bits describe what a source offers and are not the request mask, where 1, 2 and 4 mean
// position, velocity and acceleration. The value 4 is the combined call here but acceleration
// there.
enum Offer : unsigned { kPos = 1, kVel = 2, kPv = 4, kAcc = 8, kState = 16 };

// Callbacks not offered become null. The source keeps the body's address, so the body must outlive
// it.
BodyStateSource source_for(CountingBody* body, unsigned offers) {
  BodyStateSource s;
  s.user = body;
  s.position = (offers & kPos) ? fake_position : nullptr;
  s.velocity = (offers & kVel) ? fake_velocity : nullptr;
  s.position_velocity = (offers & kPv) ? fake_position_velocity : nullptr;
  s.acceleration = (offers & kAcc) ? fake_acceleration : nullptr;
  s.state = (offers & kState) ? fake_state : nullptr;
  return s;
}

const SplitJulianDate kAt{2451547, 0.0};  // two days after J2000: t = 2

// Which callbacks serve each mask, and how often; parts not asked for stay 0.
TEST(EvaluateBodyState, CallbackSelectionAndCallCounts) {
  // Difference formulas do not share samples with the plain position call: mask 7 on a
  // position-only source costs 1 for the position, 2 for the velocity and 3 for the acceleration,
  // six in all.
  struct Case {
    unsigned offers;
    uint32_t mask;
    // calls: position, velocity, position-and-velocity, acceleration, state
    int calls[5];
    bool numeric;  // derivatives formed by differences (looser comparison)
    const char* why;
  } cases[] = {
      {kPos, 0, {1, 0, 0, 0, 0}, false, "mask 0 means position"},
      {kPos, 8, {1, 0, 0, 0, 0}, false, "bits above 2 are ignored"},
      {kPos, 3, {3, 0, 0, 0, 0}, true, "velocity by central difference: t, t-h, t+h"},
      {kPos, 4, {3, 0, 0, 0, 0}, true, "acceleration by second difference"},
      {kPos, 7, {6, 0, 0, 0, 0}, true, "position, then both differences"},
      {kPos | kVel | kAcc, 7, {1, 1, 0, 1, 0}, false, "separate callbacks"},
      {kPos | kPv, 2, {0, 0, 1, 0, 0}, false, "velocity only from the combined call"},
      {kPos | kPv, 3, {0, 0, 1, 0, 0}, false, "combined call once"},
      {kPos | kPv, 1, {1, 0, 0, 0, 0}, false, "position alone skips the combined call"},
      {kPos | kPv | kState, 7, {0, 0, 0, 0, 1}, false, "acceleration wanted: no combined call"},
      {kPos | kPv | kAcc, 7, {3, 0, 0, 1, 0}, true, "acceleration wanted: separate callbacks"},
      {kPos | kState, 4, {0, 0, 0, 0, 1}, false, "acceleration alone from the state call"},
      {kPos | kState, 1, {1, 0, 0, 0, 0}, false, "position alone skips the state call"},
      {kPos | kState, 6, {0, 0, 0, 0, 1}, false, "velocity and acceleration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CountingBody body;
    const BodyStateSource src = source_for(&body, c.offers);
    // Filled with nines so that a part the call forgot to zero would be noticed.
    StateVector out{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    ASSERT_TRUE(evaluate_body_state(kAt, &src, c.mask, &out));
    EXPECT_EQ(body.position, c.calls[0]);
    EXPECT_EQ(body.velocity, c.calls[1]);
    EXPECT_EQ(body.position_velocity, c.calls[2]);
    EXPECT_EQ(body.acceleration, c.calls[3]);
    EXPECT_EQ(body.state, c.calls[4]);
    // Repeats the mask rule on the expected side: 8 has no bits within 7, becomes 0, and so means
    // position.
    const uint32_t m = c.mask & 7u;
    const uint32_t wanted = m == 0 ? 1u : m;
    // Sources with real derivative callbacks must match exactly, and 0 * 100 stays 0 for the
    // acceleration. The second difference divides by h^2, not 2h, and so magnifies rounding, hence
    // the wider bound.
    const double tol = c.numeric ? 1e-5 : 0.0;
    const Vector3 zero{};
    const Vector3 want_p = (wanted & 1) ? path(2) : zero;
    const Vector3 want_v = (wanted & 2) ? path_rate(2) : zero;
    const Vector3 want_a = (wanted & 4) ? path_accel(2) : zero;
    EXPECT_EQ(out.position.y, want_p.y);
    EXPECT_NEAR(out.velocity.y, want_v.y, tol);
    EXPECT_NEAR(out.velocity.z, want_v.z, tol);
    EXPECT_NEAR(out.acceleration.z, want_a.z, tol * 100);
    EXPECT_NEAR(out.acceleration.y, want_a.y, tol * 100);
  }
}

// Pins the step to 0.001 day and the order of the samples, and checks the error each formula
// should show on the path.
TEST(EvaluateBodyState, NumericDerivativesUseTheFixedStep) {
  CountingBody body;
  const BodyStateSource src = source_for(&body, kPos);
  Vector3 v;
  ASSERT_TRUE(velocity_by_central_difference(kAt, &src, &v));
  ASSERT_EQ(body.position_times.size(), 2u);
  EXPECT_NEAR(body.position_times[0], 1.999, 1e-12);
  EXPECT_NEAR(body.position_times[1], 2.001, 1e-12);
  // For a cubic the central difference is off by h^2 r'''/6 = 1e-6.
  EXPECT_NEAR(v.z, 12.0 + 1e-6, 1e-9);
  // The x component is linear, so the central difference has no truncation error and only rounding
  // remains.
  EXPECT_NEAR(v.x, 1.0, 1e-9);

  // Assigning a fresh value resets the counters while keeping the address that src holds.
  body = CountingBody{};
  Vector3 a;
  ASSERT_TRUE(acceleration_by_second_difference(kAt, &src, &a));
  // The centre is sampled first, then the earlier and the later instant.
  ASSERT_EQ(body.position_times.size(), 3u);
  EXPECT_NEAR(body.position_times[0], 2.0, 1e-12);
  EXPECT_NEAR(body.position_times[1], 1.999, 1e-12);
  EXPECT_NEAR(body.position_times[2], 2.001, 1e-12);
  EXPECT_NEAR(a.y, 2.0, 1e-6);
  // A second difference of a cubic has no truncation error: at t = 2 it gives 6t = 12. The bound
  // therefore covers rounding alone, enlarged by the division by h^2.
  EXPECT_NEAR(a.z, 12.0, 1e-4);

  // The single-vector entry points fall back to the same differences.
  body = CountingBody{};
  ASSERT_TRUE(evaluate_body_velocity(kAt, &src, &v));
  ASSERT_TRUE(evaluate_body_acceleration(kAt, &src, &a));
  // Two samples for the velocity and three for the acceleration.
  EXPECT_EQ(body.position, 5);
  const BodyStateSource full = source_for(&body, kPos | kVel | kAcc);
  body = CountingBody{};
  ASSERT_TRUE(evaluate_body_velocity(kAt, &full, &v));
  ASSERT_TRUE(evaluate_body_acceleration(kAt, &full, &a));
  ASSERT_TRUE(evaluate_body_position(kAt, &full, &v));
  EXPECT_EQ(body.velocity, 1);
  EXPECT_EQ(body.acceleration, 1);
  EXPECT_EQ(body.position, 1);
}

TEST(EvaluateBodyState, FailuresReportFalse) {
  CountingBody body;
  const BodyStateSource good = source_for(&body, kPos);
  BodyStateSource no_user = source_for(&body, kPos);
  no_user.user = nullptr;
  // Offers every callback but position and must still be refused: a position callback is required
  // even when only a derivative is wanted.
  const BodyStateSource no_position = source_for(&body, kVel | kAcc | kState | kPv);
  StateVector s;
  Vector3 v;
  const BodyStateSource* bad_sources[] = {nullptr, &no_user, &no_position};
  for (const BodyStateSource* bad : bad_sources) {
    EXPECT_FALSE(evaluate_body_state(kAt, bad, 7, &s));
    EXPECT_FALSE(evaluate_body_position(kAt, bad, &v));
    EXPECT_FALSE(evaluate_body_velocity(kAt, bad, &v));
    EXPECT_FALSE(evaluate_body_acceleration(kAt, bad, &v));
    EXPECT_FALSE(velocity_by_central_difference(kAt, bad, &v));
    EXPECT_FALSE(acceleration_by_second_difference(kAt, bad, &v));
  }
  // Refusal comes before any callback. The position counter is left out here and is checked a few
  // lines below, where it also covers the null-output calls.
  EXPECT_EQ(body.velocity + body.acceleration + body.state + body.position_velocity, 0);
  EXPECT_FALSE(evaluate_body_state(kAt, &good, 1, nullptr));
  EXPECT_FALSE(evaluate_body_position(kAt, &good, nullptr));

  // A shifted instant that cannot be formed fails before any call.
  const SplitJulianDate last{INT64_MAX, 0.9995};
  // The day is the largest int64 and the fraction 0.9995, so adding 0.001 would need the next day,
  // which does not exist. The earlier instant could be formed, yet no position is asked for, so
  // both instants must be formed before the first call.
  EXPECT_FALSE(velocity_by_central_difference(last, &good, &v));
  EXPECT_FALSE(acceleration_by_second_difference(last, &good, &v));
  EXPECT_EQ(body.position, 0);

  // A failing callback ends the evaluation, whichever path was chosen.
  for (unsigned offers : {0u + kPos, kPos | kVel, kPos | kPv, kPos | kState, kPos | kAcc}) {
    CountingBody failing;
    failing.fail = true;
    const BodyStateSource src = source_for(&failing, offers);
    // Two masks because they choose different paths: with kPos | kPv, mask 3 takes the combined
    // call, while mask 7 goes through the separate position callback.
    EXPECT_FALSE(evaluate_body_state(kAt, &src, 7, &s)) << offers;
    EXPECT_FALSE(evaluate_body_state(kAt, &src, 3, &s)) << offers;
  }
}

// Finite positions of extreme size whose differences overflow: the numeric
// derivatives fail and leave their output as it was.
bool huge_alternating_position(SplitJulianDate t, void*, Vector3* out) {
  const double s = days(t) - 2.0;  // -0.001, 0 or +0.001 days from kAt
  // The later sample minus the earlier one is 3e308, beyond the largest double of about 1.8e308.
  // The second difference has the same size: 1.5e308 + 3e308 - 1.5e308.
  const double x = s > 0 ? 1.5e308 : -1.5e308;
  *out = Vector3{x, 1.0, 1.0};
  return true;
}

TEST(EvaluateBodyState, NumericDerivativesFailOnOverflow) {
  BodyStateSource src;
  // Only provides a non-null user pointer, so the failure comes from the overflow and not from the
  // source check.
  int dummy = 0;
  src.user = &dummy;
  src.position = huge_alternating_position;
  const Vector3 before{7.0, 8.0, 9.0};
  Vector3 v = before;
  EXPECT_FALSE(velocity_by_central_difference(kAt, &src, &v));
  EXPECT_FALSE(acceleration_by_second_difference(kAt, &src, &v));
  EXPECT_FALSE(evaluate_body_velocity(kAt, &src, &v));
  EXPECT_EQ(v.x, before.x);
  EXPECT_EQ(v.y, before.y);
  EXPECT_EQ(v.z, before.z);
  StateVector s;
  EXPECT_FALSE(evaluate_body_state(kAt, &src, 7, &s));
}

// Provider bookkeeping: a release function logs its handles.
std::vector<std::string>* g_released = nullptr;
// A release function receives nothing but the handle, so the log is reached through the global,
// which must be set before anything is released. A null handle would be dereferenced here, so the
// provider has to skip those.
void log_release(void* handle) {
  g_released->push_back(*static_cast<std::string*>(handle));
}

// Covers the ways an id leads to a handle: one handle for any id, one handle with a named body,
// and several handles through the index. Cutting a source calls no callback.
TEST(EphemerisProvider, CuttingHandles) {
  CountingBody a, b;
  EphemerisProvider one;
  one.source_kind = kSourceKindSpk;
  one.position = fake_position;
  one.state = fake_state;
  one.handles.push_back(&a);
  one.footprint = 1000;
  BodyStateSource s;
  // With one handle and no known body, any id is answered.
  for (int32_t id : {399, 10, -7, INT32_MIN}) {
    ASSERT_TRUE(one.body_state_source(id, &s));
    EXPECT_EQ(s.user, &a);
    EXPECT_EQ(s.footprint, 1000u);
    EXPECT_EQ(s.state, fake_state);
    EXPECT_EQ(s.velocity, nullptr);
    EXPECT_EQ(s.source_kind, kSourceKindSpk);
  }
  EXPECT_FALSE(one.body_state_source(399, nullptr));

  // Once the filler names its body, other ids get handles that fail and
  // never deliver this body's state.
  one.body_id = 399;
  ASSERT_TRUE(one.body_state_source(399, &s));
  EXPECT_EQ(s.position, fake_position);
  // The request for a foreign id succeeds, but what it returns fails on evaluation; a true result
  // alone does not mean that the body is there.
  ASSERT_TRUE(one.body_state_source(301, &s));
  EXPECT_EQ(s.source_kind, kSourceKindSpk);
  StateVector st;
  Vector3 v;
  for (uint32_t mask = 0; mask < 8; ++mask) EXPECT_FALSE(evaluate_body_state(kAt, &s, mask, &st));
  EXPECT_FALSE(evaluate_body_position(kAt, &s, &v));
  EXPECT_FALSE(evaluate_body_velocity(kAt, &s, &v));
  EXPECT_FALSE(evaluate_body_acceleration(kAt, &s, &v));
  EXPECT_EQ(a.position + a.state, 0);

  EphemerisProvider two;
  two.position = fake_position;
  two.handles = {&a, &b};
  two.footprint = 1001;
  // With two handles and no index there is no way to tell which one is meant, so the request is
  // refused.
  EXPECT_FALSE(two.body_state_source(5, &s));  // empty index
  // Id 8 deliberately points at position 2, one past the two handles.
  two.body_index = {{5, 0}, {6, 1}, {8, 2}};
  ASSERT_TRUE(two.body_state_source(5, &s));
  EXPECT_EQ(s.user, &a);
  // The footprint is shared between the handles by integer division: 1001 / 2 gives 500.
  EXPECT_EQ(s.footprint, 500u);
  ASSERT_TRUE(two.body_state_source(6, &s));
  EXPECT_EQ(s.user, &b);
  // Cleared first, so the later check shows that refused requests leave the output as it was.
  s.user = nullptr;
  EXPECT_FALSE(two.body_state_source(7, &s));  // absent
  EXPECT_FALSE(two.body_state_source(8, &s));  // index past the handles
  EXPECT_EQ(s.user, nullptr);

  EphemerisProvider empty;
  EXPECT_FALSE(empty.body_state_source(0, &s));

  // A null handle is copied and its evaluation fails.
  EphemerisProvider null_handle;
  null_handle.position = fake_position;
  null_handle.handles.push_back(nullptr);
  // Cutting does not inspect the handle; the null is caught only when the source is evaluated.
  ASSERT_TRUE(null_handle.body_state_source(3, &s));
  EXPECT_EQ(s.user, nullptr);
  EXPECT_FALSE(evaluate_body_state(kAt, &s, 1, &st));
}

TEST(EphemerisProvider, ResetClearAndMove) {
  std::vector<std::string> released;
  g_released = &released;
  std::string h1 = "first", h2 = "second";
  {
    EphemerisProvider p;
    p.source_kind = kSourceKindOpm2;
    p.position = fake_position;
    p.release = log_release;
    // The null in the middle must be passed over without ending the loop, and the log below then
    // holds the outer two in order.
    p.handles = {&h1, nullptr, &h2};
    p.body_index = {{1, 0}, {2, 2}};
    p.owner = std::make_shared<int>(5);
    p.footprint = 77;
    p.body_id = 12;
    p.reset();
    EXPECT_EQ(released, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(p.handles.empty());
    EXPECT_TRUE(p.body_index.empty());
    EXPECT_EQ(p.owner, nullptr);
    EXPECT_EQ(p.footprint, 0u);
    EXPECT_EQ(p.body_id, kAnyBodyId);
    // Kind, callbacks and release function stay.
    EXPECT_EQ(p.source_kind, kSourceKindOpm2);
    EXPECT_EQ(p.position, fake_position);
    EXPECT_EQ(p.release, log_release);

    // Without a release function the handles are left alone.
    released.clear();
    // Without a release function the provider only forgets the pointers, and the caller still owns
    // what they refer to.
    p.release = nullptr;
    p.handles = {&h1};
    p.reset();
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(p.handles.empty());

    // clear releases what it still holds, then returns to the fresh state,
    // so refilling a provider never leaks its old handles.
    p.release = log_release;
    p.handles = {&h1};
    p.clear();
    EXPECT_EQ(released, (std::vector<std::string>{"first"}));
    // Emptied here so that the check after the block shows the provider's destructor released
    // nothing again.
    released.clear();
    EXPECT_EQ(p.source_kind, kSourceKindEmpty);
    EXPECT_EQ(p.position, nullptr);
    EXPECT_EQ(p.release, nullptr);
    EXPECT_TRUE(p.handles.empty());
    // The standard library's default, as in a freshly made map.
    EXPECT_EQ(p.body_index.max_load_factor(), 1.0f);
  }
  EXPECT_TRUE(released.empty());

  {
    EphemerisProvider src;
    src.release = log_release;
    src.handles = {&h1};
    src.body_id = 4;
    EphemerisProvider moved(std::move(src));
    // The source has to give up its handles, or its destructor would release the same one again.
    EXPECT_TRUE(src.handles.empty());
    EXPECT_EQ(moved.body_id, 4);
    EphemerisProvider target;
    target.release = log_release;
    target.handles = {&h2};
    target = std::move(moved);  // the target's own handle is released first
    // Only the handle that was replaced is released; the one moved in passes over without being
    // logged.
    EXPECT_EQ(released, (std::vector<std::string>{"second"}));
    EXPECT_EQ(target.handles.size(), 1u);
    EXPECT_TRUE(moved.handles.empty());
  }
  // Only the one live provider released its handle on destruction.
  EXPECT_EQ(released, (std::vector<std::string>{"second", "first"}));
  // The log is a local vector, so the global must not keep its address after the test ends.
  g_released = nullptr;
}

}  // namespace
}  // namespace orvane
