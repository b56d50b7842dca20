/*
 * Exercises the path from an SPK kernel to body states over a bounded time block. The tests build
 * small kernels in memory, look for a chain of segments joining two bodies, load the records that
 * the block needs into a window, and evaluate that window directly or through the callbacks of an
 * ephemeris provider. Segment data is in km and km/s, while results come back in AU and AU/day, so
 * the checks convert one to the other. A window loaded directly is freed here with
 * free_spk_window, while one held by a provider is left to the provider's release function.
 */
#include "ephemeris/formats/spk_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ephemeris/formats/spk_test_support.h"

namespace {

using namespace orvane;
using namespace orvane::internal;
using namespace spk_test;

// Kilometres per astronomical unit. Together with kDay it turns km/s into AU/day as v * kDay /
// kAu.
constexpr double kAu = 149597870.7;
constexpr double kDay = 86400.0;

// Seconds past J2000 (JD 2451545.0) as a single double. Near this value doubles are about 4.7e-10
// day, or 4e-5 s, apart, so this suits block bounds that need no finer placing; date_at serves for
// query times.
double jd_at(double seconds) { return 2451545.0 + seconds / kDay; }

SplitJulianDate date_at(double seconds) {
  SplitJulianDate d;
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value. If the split fails, the test is marked failed and goes on with d as it
  // stands.
  EXPECT_TRUE(split_jd_add_seconds(kJ2000, &d, seconds));
  return d;
}

Vector3 km(const Vector3& au) { return Vector3{au.x * kAu, au.y * kAu, au.z * kAu}; }

// Takes a result in AU and expected values in km, with a tolerance of 1e-9 km. Velocities and
// accelerations are also passed here, but only against zeros, so their time unit does not matter.
void expect_km(const Vector3& au, double x, double y, double z, const char* what) {
  const Vector3 v = km(au);
  EXPECT_NEAR(v.x, x, 1e-9) << what;
  EXPECT_NEAR(v.y, y, 1e-9) << what;
  EXPECT_NEAR(v.z, z, 1e-9) << what;
}

// Moon, Earth-Moon barycentre and Sun with constant positions (km).
std::vector<uint8_t> planetary_kernel() {
  // The segments form a tree: 301 and 399 hang from 3, and 3 and 10 hang from 0. Offsets differ in
  // axis or size, so a link that is left out or added with the wrong sign changes the sum visibly.
  return build_kernel({constant_segment(301, 3, 0, 1e6, 1000, 0, 0),
                       constant_segment(3, 0, 0, 1e6, 0, 20000, 0),
                       constant_segment(10, 0, 0, 1e6, 0, 0, 300),
                       constant_segment(399, 3, 0, 1e6, -12, 0, 0)});
}

// A chain starts with a link for the starting body itself, so three steps give four links. From
// 301 to 10 the walk climbs 301, 3, 0 by segments used as stored, then goes down from 0 to 10 by
// the segment that gives 10 relative to 0, which is therefore marked reversed.
TEST(SpkChainTest, ChainsFollowTheFewestSteps) {
  KernelPtr kernel = open_bytes(planetary_kernel());
  ASSERT_NE(kernel, nullptr);
  std::vector<SpkChainLink> chain;
  ASSERT_TRUE(find_spk_chain(kernel.get(), 301, 10, &chain, 100, 200));
  ASSERT_EQ(chain.size(), 4u);
  const int32_t bodies[] = {301, 3, 0, 10};
  const bool reversed[] = {false, false, false, true};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chain[i].body, bodies[i]);
    EXPECT_EQ(chain[i].reversed, reversed[i]);
  }
  // The first link stands for the starting body and has no predecessor, hence -1.
  EXPECT_EQ(chain[0].parent, -1);
  EXPECT_EQ(chain[3].segment_target, 10);
  EXPECT_EQ(chain[3].segment_center, 0);

  ASSERT_TRUE(find_spk_chain(kernel.get(), 3, 399, &chain, 100, 200));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(chain[1].reversed);
  // Equal bodies need no segment: the call succeeds even though 7 occurs nowhere in the kernel,
  // and it empties the chain left by the previous call.
  EXPECT_TRUE(find_spk_chain(kernel.get(), 7, 7, &chain, 100, 200));
  EXPECT_TRUE(chain.empty());
  EXPECT_FALSE(find_spk_chain(kernel.get(), 301, 5, &chain, 100, 200));
  // A block that ends before it starts is refused, although both times are covered.
  EXPECT_FALSE(find_spk_chain(kernel.get(), 301, 10, &chain, 200, 100));
  EXPECT_FALSE(find_spk_chain(kernel.get(), 301, 10, &chain, 100, 2e6));  // not covered
  // Equal bodies succeed even with a NaN start, whereas the same times fail as soon as a real
  // chain is needed.
  EXPECT_TRUE(find_spk_chain(kernel.get(), 7, 7, &chain, NAN, 0));
  EXPECT_FALSE(find_spk_chain(kernel.get(), 301, 10, &chain, NAN, 0));
  EXPECT_FALSE(find_spk_chain(kernel.get(), 301, 10, nullptr, 100, 200));

  // A direct segment listed last still beats a two-step chain.
  KernelPtr shortcut = open_bytes(build_kernel({constant_segment(599, 5, 0, 10, 1, 0, 0),
                                                constant_segment(5, 0, 0, 10, 2, 0, 0),
                                                constant_segment(599, 0, 0, 10, 3, 0, 0)}));
  // The route 599, 5, 0 would give three links. Two links, the second naming segment 599 relative
  // to 0, show that the direct segment won despite its place in the list.
  ASSERT_TRUE(find_spk_chain(shortcut.get(), 599, 0, &chain, 1, 2));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[1].segment_target, 599);
  EXPECT_EQ(chain[1].segment_center, 0);
}

// Two segments for the same pair may cover a block jointly. The earlier one is fixed at [0, 100]
// and the later one runs from second_start to 200, so second_start - 100 is the gap under test.
TEST(SpkChainTest, CoverageToleratesOnlyMicrosecondGaps) {
  struct Case {
    const char* what;
    double second_start;
    double s0;
    double s1;
    bool covers;
  };
  // The accepted and refused gaps, 5e-7 s and 2e-6 s, lie either side of 1e-6 s. A gap counts only
  // where the block crosses it: [10, 90] ends before 100 and passes in spite of the wider gap.
  const Case cases[] = {
      {"meeting exactly", 100.0, 50, 150, true},
      {"gap of 5e-7 s", 100.0 + 5e-7, 50, 150, true},
      {"gap of 2e-6 s", 100.0 + 2e-6, 50, 150, false},
      {"gap outside the block", 100.0 + 2e-6, 10, 90, true},
      {"block of zero length in the gap", 100.0 + 2e-6, 100.000001, 100.000001, true},
      {"block past both segments", 100.0, 250, 260, false},
  };
  for (const Case& c : cases) {
    // Listed out of order: the later piece first.
    KernelPtr kernel = open_bytes(build_kernel({constant_segment(3, 0, c.second_start, 200, 1, 0, 0),
                                                constant_segment(3, 0, 0, 100, 1, 0, 0)}));
    std::vector<SpkChainLink> chain;
    EXPECT_EQ(find_spk_chain(kernel.get(), 3, 0, &chain, c.s0, c.s1), c.covers) << c.what;
  }
  // A block shorter than 1e-6 s passes the coverage test whatever the times,
  // but the load keeps only overlapping segments, and there are none.
  KernelPtr kernel = open_bytes(build_kernel({constant_segment(3, 0, 0, 100, 1, 0, 0)}));
  std::vector<SpkChainLink> chain;
  EXPECT_TRUE(find_spk_chain(kernel.get(), 3, 0, &chain, 500, 500));
  SpkWindow* window = nullptr;
  // Both bounds are one day past J2000, far beyond the segment's end at 100 s. Finding a chain is
  // thus no promise that the load succeeds, and a failed load leaves the window pointer null.
  EXPECT_FALSE(load_spk_window(kernel.get(), 3, 0, &window, jd_at(86400), jd_at(86400)));
  EXPECT_EQ(window, nullptr);
}

// With the frame 17 segment left out, body 3 has no link at all and cannot reach 10. The pair 0
// and 10 still joins, so one such segment does not spoil the rest of the kernel.
TEST(SpkChainTest, OnlyFrameOneSegmentsAreJoined) {
  Segment ecliptic = constant_segment(3, 0, 0, 1e6, 0, 20000, 0);
  ecliptic.frame = 17;
  KernelPtr kernel = open_bytes(build_kernel({ecliptic, constant_segment(10, 0, 0, 1e6, 0, 0, 300)}));
  std::vector<SpkChainLink> chain;
  EXPECT_FALSE(find_spk_chain(kernel.get(), 3, 10, &chain, 10, 20));
  EXPECT_TRUE(find_spk_chain(kernel.get(), 0, 10, &chain, 10, 20));
}

// Each link adds its segment's state, or subtracts it when reversed. For 301 relative to 399 that
// is S(301,3) - S(399,3), so x = 1000 - (-12) = 1012 km.
TEST(SpkWindowTest, ChainStatesAreSignedSums) {
  KernelPtr kernel = open_bytes(planetary_kernel());
  struct Case {
    int32_t target;
    int32_t center;
    double x, y, z;
  };
  const Case cases[] = {
      {301, 10, 1000, 20000, -300},  // S(301,3) + S(3,0) - S(10,0)
      {399, 3, -12, 0, 0},
      {3, 399, 12, 0, 0},
      {301, 399, 1012, 0, 0},
      {10, 301, -1000, -20000, 300},
  };
  for (const Case& c : cases) {
    EphemerisProvider provider;
    ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), c.target, c.center, &provider,
                                              jd_at(1000), jd_at(5000)));
    EXPECT_EQ(provider.source_kind, kSourceKindSpk);
    ASSERT_EQ(provider.handles.size(), 1u);
    EXPECT_EQ(provider.body_id, c.target);  // other bodies get failing callbacks
    const SplitJulianDate t = date_at(3000);
    Vector3 p;
    ASSERT_TRUE(provider.position(t, provider.handles[0], &p));
    expect_km(p, c.x, c.y, c.z, "position");
    StateVector s;
    ASSERT_TRUE(provider.state(t, provider.handles[0], &s));
    expect_km(s.position, c.x, c.y, c.z, "state");
    expect_km(s.velocity, 0, 0, 0, "velocity");
    // The window answers the reverse pair too, by searching its entries.
    const SpkWindow* window = static_cast<const SpkWindow*>(provider.handles[0]);
    StateVector reverse;
    // Center and target are swapped against the pair the window was loaded for, so each component
    // must come back with the opposite sign.
    ASSERT_TRUE(spk_window_state(window, c.center, c.target, &t, true, &reverse, 3000));
    expect_km(reverse.position, -c.x, -c.y, -c.z, "reverse");
  }
}

// Body 5 is absent from the kernel, yet the provider is made, because equal bodies need no data.
// The outputs are filled with nonzero values first, so the zeros must really be written by the
// callbacks.
TEST(SpkWindowTest, TargetEqualToCenterLoadsNothingAndYieldsZeros) {
  KernelPtr kernel = open_bytes(planetary_kernel());
  EphemerisProvider provider;
  ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 5, 5, &provider, jd_at(0), jd_at(100)));
  const SpkWindow* window = static_cast<const SpkWindow*>(provider.handles[0]);
  EXPECT_TRUE(window->entries.empty());
  const SplitJulianDate t = date_at(50);
  Vector3 v{1, 1, 1};
  EXPECT_TRUE(provider.position(t, provider.handles[0], &v));
  expect_km(v, 0, 0, 0, "position");
  EXPECT_TRUE(provider.acceleration(t, provider.handles[0], &v));
  expect_km(v, 0, 0, 0, "acceleration");
  StateVector s;
  s.velocity.x = 9;
  EXPECT_TRUE(provider.state(t, provider.handles[0], &s));
  EXPECT_EQ(s.velocity.x, 0.0);
}

// The block runs from JD 2451545.25 to 2451545.5, and a query exactly on either bound must
// succeed.
TEST(SpkWindowTest, BlockBoundsAreInclusive) {
  KernelPtr kernel = open_bytes(planetary_kernel());
  EphemerisProvider provider;
  const double t1 = 2451545.5;
  ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 399, 3, &provider, 2451545.25, t1));
  Vector3 p;
  EXPECT_TRUE(provider.position(SplitJulianDate{2451545, 0.5}, provider.handles[0], &p));
  EXPECT_TRUE(provider.position(SplitJulianDate{2451545, 0.25}, provider.handles[0], &p));
  // One microsecond past the end must already fail. A Julian date in one double moves in steps of
  // about 4e-5 s here and would lose that excess; the split date keeps it in its small fraction
  // part.
  EXPECT_FALSE(provider.position(split_jd_plus_days(SplitJulianDate{2451545, 0.5}, 1e-6 / kDay),
                                 provider.handles[0], &p));
  EXPECT_FALSE(provider.position(SplitJulianDate{2451545, 0.2}, provider.handles[0], &p));
  // A NaN time, a missing window and a missing output must each be reported as failure.
  EXPECT_FALSE(provider.position(SplitJulianDate{2451545, NAN}, provider.handles[0], &p));
  EXPECT_FALSE(provider.position(SplitJulianDate{2451545, 0.3}, nullptr, &p));
  EXPECT_FALSE(provider.position(SplitJulianDate{2451545, 0.3}, provider.handles[0], nullptr));
}

TEST(SpkWindowTest, OneBadOverlappingSegmentFailsTheLoad) {
  Segment broken = constant_segment(3, 0, 0, 1e6, 1, 2, 3);
  // type2_data writes the record count as the last word, so this damages the segment's own
  // description and leaves its summary and records intact.
  broken.data.back() = 0.5;  // N not a whole number
  KernelPtr kernel = open_bytes(build_kernel({constant_segment(3, 0, 0, 1e6, 1, 2, 3), broken}));
  EphemerisProvider provider;
  // The intact segment listed first covers the block alone, but the load is all or nothing: a
  // second segment that overlaps the block and cannot be read makes it fail.
  EXPECT_FALSE(make_spk_provider_from_kernel(kernel.get(), 3, 0, &provider, jd_at(10), jd_at(20)));
  // A failed call leaves the provider in its empty state, with no handle or callback that could be
  // used by mistake.
  EXPECT_TRUE(provider.handles.empty());
  EXPECT_EQ(provider.position, nullptr);
  EXPECT_EQ(provider.source_kind, kSourceKindEmpty);
  // Outside the broken segment's span the load only reads the good one.
  Segment later = broken;
  // Only the summary times move; the data still carries the bad count. Success therefore shows
  // that segments outside the block are skipped by their summary times before their data matters.
  later.start = 2e6;
  later.end = 3e6;
  KernelPtr fine = open_bytes(build_kernel({constant_segment(3, 0, 0, 1e6, 1, 2, 3), later}));
  EXPECT_TRUE(make_spk_provider_from_kernel(fine.get(), 3, 0, &provider, jd_at(10), jd_at(20)));
}

TEST(SpkWindowTest, LoadCopiesOnlyTheRecordsOfTheBlock) {
  // Ten records of 100 s; a block over records 3..5.
  Segment s;
  s.target = 3;
  s.center = 0;
  s.start = 0;
  s.end = 1000;
  s.data = type2_data(0, 100, 10, 2, [](int32_t i) {
    // With two coefficients per component, x = i + T1 within record i. At the midpoint T1 is 0, so
    // x is i km, and its rate is 1 km over the half length of 50 s.
    return std::vector<double>{static_cast<double>(i), 1, 0, 0, 0, 0};
  });
  KernelPtr kernel = open_bytes(build_kernel({s}));
  SpkWindow* window = nullptr;
  // The bounds 350 and 550 fall inside records 3 and 5, so whole records [300, 400], [400, 500]
  // and [500, 600] are copied. The entry's span is thus 300 to 600, wider than the block asked
  // for.
  ASSERT_TRUE(load_spk_window(kernel.get(), 3, 0, &window, jd_at(350), jd_at(550)));
  ASSERT_EQ(window->entries.size(), 1u);
  const SpkWindowEntry& entry = window->entries[0];
  EXPECT_EQ(entry.first_record, 3);
  EXPECT_EQ(entry.record_count, 3);
  // A record has midpoint, half length and 3 * 2 coefficients, which makes 8 words; three records
  // fill the pool with 24.
  EXPECT_EQ(entry.record_size, 8);
  EXPECT_EQ(entry.span_start, 300.0);
  EXPECT_EQ(entry.span_end, 600.0);
  EXPECT_EQ(window->pool.size(), 24u);
  StateVector state;
  const SplitJulianDate t = date_at(450);
  ASSERT_TRUE(spk_window_state(window, 3, 0, &t, true, &state, 450));
  EXPECT_NEAR(state.position.x * kAu, 4.0, 1e-9);  // record 4 at its midpoint
  EXPECT_NEAR(state.velocity.x * kAu / kDay, 1.0 / 50, 1e-12);
  free_spk_window(window);
}

// A type 21 record whose velocity is quadratic in time tells the central,
// forward and backward differences apart: forward adds b h, backward
// subtracts it.
struct Quadratic {
  double tl = 1.9e6;  // reference epoch, s
  // The end at 4e6 is 2.1e6 s from tl and the start at 0 is 1.9e6 s away, so no time in the
  // segment is further from tl than this step.
  double g1 = 2.1e6;  // step: the record reaches its whole interval [0, 4e6] from TL
  double v = 2.0;
  double dt1 = 1e-6;
  double dt2 = 4e-6;
  // Velocity in AU/day at seconds t past J2000.
  double velocity(double t) const {
    const double d = t - tl;
    // The closed form of what the record in quadratic_type21 evaluates to. It serves as the
    // reference for the tests, so a change to that record's differences or orders must be matched
    // here.
    return (v + dt1 * d + dt2 * d * d / (2 * g1)) * kDay / kAu;
  }
};

Segment quadratic_type21(const Quadratic& q, int32_t target, int32_t center) {
  DifferenceRecord r;
  r.epoch = q.tl;
  r.steps = {q.g1};
  // The reference state alternates position and velocity, so index 1 is the x velocity. The other
  // reference values stay 0.
  r.reference[1] = q.v;
  r.dt[0] = {q.dt1, q.dt2};
  r.dt[1] = {0, 0};
  r.dt[2] = {0, 0};
  // Two differences are in use per component, so each kq is 2 and kqmax1 is one more.
  r.kqmax1 = 3;
  r.kq[0] = r.kq[1] = r.kq[2] = 2;
  Segment s;
  s.target = target;
  s.center = center;
  s.type = 21;
  s.start = 0;
  s.end = 4e6;
  // MAXDIM is 3 although one step and two differences are given; type21_record pads the rest with
  // zeros. The record is then 4 * 3 + 11 = 23 words long.
  s.data = type21_data({r}, {4e6}, 3);
  return s;
}

// The acceleration comes from differencing velocities h = 0.001 day (86.4 s) apart. Both
// neighbours must lie inside the block, so within h of a bound the difference has to be one-sided
// and step inward: 0.0002 day is only 17.28 s from the edge.
TEST(SpkWindowTest, TypeTwentyOneAccelerationByDifferences) {
  const Quadratic q;
  KernelPtr kernel = open_bytes(build_kernel({quadratic_type21(q, 2002060, 0)}));
  // The 32-day block [2451552, 2451584].
  const double t0 = 2451552.0;
  const double t1 = 2451584.0;
  EphemerisProvider provider;
  ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 2002060, 0, &provider, t0, t1));
  const double h = 0.001;
  struct Case {
    const char* what;
    double day;      // Julian date of the query
    double forward;  // step of the difference: +h forward, -h backward, 0 central
  };
  const Case cases[] = {
      {"0.0002 day after the start: forward", t0 + 0.0002, h},
      {"0.0002 day before the end: backward", t1 - 0.0002, -h},
      {"middle: central", t0 + 16, 0},
      {"at the start: forward", t0, h},
      {"at the end: backward", t1, -h},
  };
  for (const Case& c : cases) {
    const double s = (c.day - 2451545.0) * kDay;
    double expected;
    // Repeats the scheme expected for the case on the closed-form velocity, not the exact
    // derivative. A one-sided difference is off by dt2 * h / (2 * g1), with h in seconds, and that
    // offset is what identifies the scheme.
    if (c.forward > 0) {
      expected = (q.velocity(s + h * kDay) - q.velocity(s)) / h;
    } else if (c.forward < 0) {
      expected = (q.velocity(s) - q.velocity(s - h * kDay)) / h;
    } else {
      expected = (q.velocity(s + h * kDay) - q.velocity(s - h * kDay)) / (2 * h);
    }
    SplitJulianDate t;
    // Split from the same double that gave s, so the rounding of a value such as t0 + 0.0002
    // shifts the query and the expected value alike.
    ASSERT_TRUE(split_jd_from_double(c.day, &t));
    Vector3 a;
    ASSERT_TRUE(provider.acceleration(t, provider.handles[0], &a)) << c.what;
    EXPECT_NEAR(a.x, expected, 1e-9 * std::fabs(expected)) << c.what;
    StateVector state;
    ASSERT_TRUE(provider.state(t, provider.handles[0], &state)) << c.what;
    // Compared exactly: the full state must carry the same acceleration as the separate callback.
    EXPECT_EQ(state.acceleration.x, a.x) << c.what;
  }
  // The three schemes differ by far more than the tolerance above.
  const double mid = (t0 + 16 - 2451545.0) * kDay;
  // At the middle the one-sided offset is about 8.2e-11 km/s^2 against an acceleration of about
  // 1.17e-6, a ratio near 7e-5. That clears the 1e-6 asked for here and dwarfs the 1e-9 tolerance,
  // so a wrong scheme could not pass.
  EXPECT_GT(std::fabs((q.velocity(mid + h * kDay) - q.velocity(mid)) / h -
                      (q.velocity(mid + h * kDay) - q.velocity(mid - h * kDay)) / (2 * h)),
            1e-6 * std::fabs(q.velocity(mid + h * kDay) - q.velocity(mid)) / h);

  // A zero-length window cannot difference: the acceleration and the whole
  // state fail, while position and velocity still evaluate.
  EphemerisProvider instant;
  ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 2002060, 0, &instant, t0 + 1, t0 + 1));
  SplitJulianDate t;
  ASSERT_TRUE(split_jd_from_double(t0 + 1, &t));
  Vector3 a;
  StateVector state;
  EXPECT_FALSE(instant.acceleration(t, instant.handles[0], &a));
  EXPECT_FALSE(instant.state(t, instant.handles[0], &state));
  EXPECT_TRUE(instant.velocity(t, instant.handles[0], &a));
  EXPECT_NEAR(a.x, q.velocity((t0 + 1 - 2451545.0) * kDay), 1e-15);
}

// Two first-order records: x = REFPOS + V (t - TL), record 2 offset by 5 km
// so that the record chosen shows.
Segment two_record_type21() {
  DifferenceRecord first;
  first.epoch = 0;
  first.reference[1] = 1.0;
  DifferenceRecord second = first;
  second.epoch = 1e6;
  // At t = 1e6 the first record gives x = 1e6 and the second 1e6 + 5, so the jump at the shared
  // epoch tells which one was used.
  second.reference[0] = 1e6 + 5;
  for (DifferenceRecord* r : {&first, &second}) {
    r->dt[0] = r->dt[1] = r->dt[2] = {0.0};
  }
  Segment s;
  s.target = 2000001;
  s.center = 0;
  s.type = 21;
  s.start = 0;
  s.end = 2e6;
  s.data = type21_data({first, second}, {1e6, 2e6}, 1);
  return s;
}

TEST(SpkWindowTest, TypeTwentyOneRecordChoiceAndGeometry) {
  KernelPtr kernel = open_bytes(build_kernel({two_record_type21()}));
  SpkWindow* window = nullptr;
  // The block straddles the end of the first record at 1e6 s, so both records are needed.
  ASSERT_TRUE(load_spk_window(kernel.get(), 2000001, 0, &window, jd_at(4e5), jd_at(1.6e6)));
  ASSERT_EQ(window->entries.size(), 1u);
  EXPECT_EQ(window->entries[0].record_count, 2);
  struct Case {
    double t;
    double x;
  };
  // The record used is the first whose end epoch is after t.
  for (const Case& c : {Case{5e5, 5e5}, Case{1e6 - 1, 1e6 - 1}, Case{1e6, 1e6 + 5}, Case{1.5e6, 1.5e6 + 5}}) {
    StateVector s;
    // With no date given, the time is taken from the seconds in the last argument.
    ASSERT_TRUE(spk_window_state(window, 2000001, 0, nullptr, true, &s, c.t));
    EXPECT_NEAR(s.position.x * kAu, c.x, 1e-6) << c.t;
  }
  // Freed before the next load, which overwrites the pointer.
  free_spk_window(window);
  // This block lies wholly after the first record's end epoch, so only the record with index 1 is
  // loaded.
  ASSERT_TRUE(load_spk_window(kernel.get(), 2000001, 0, &window, jd_at(1.2e6), jd_at(1.6e6)));
  EXPECT_EQ(window->entries[0].first_record, 1);
  EXPECT_EQ(window->entries[0].record_count, 1);
  StateVector s;
  EXPECT_TRUE(spk_window_state(window, 2000001, 0, nullptr, true, &s, 1.5e6));
  EXPECT_FALSE(spk_window_state(window, 2000001, 0, nullptr, true, &s, 5e5));  // record not loaded
  free_spk_window(window);

  // The declared layout must be the segment's own, and the epochs ascending.
  const size_t epochs = 2 * 15;  // after two records of 4 MAXDIM + 11 words
  struct Bad {
    const char* what;
    void (*edit)(std::vector<double>&);
  };
  const Bad bad[] = {
      {"N says one record", [](std::vector<double>& d) { d.back() = 1; }},
      {"MAXDIM says two", [](std::vector<double>& d) { d[d.size() - 2] = 2; }},
      {"a word more than declared", [](std::vector<double>& d) { d.insert(d.begin(), 0.0); }},
      {"descending epochs", [](std::vector<double>& d) { d[epochs] = 3e6; }},
      {"NaN epoch", [](std::vector<double>& d) { d[epochs + 1] = NAN; }},
  };
  for (const Bad& b : bad) {
    Segment segment = two_record_type21();
    b.edit(segment.data);
    KernelPtr broken = open_bytes(build_kernel({segment}));
    // Opening the kernel still succeeds; the damaged layout is detected only when the segment is
    // loaded.
    ASSERT_NE(broken, nullptr) << b.what;
    EXPECT_FALSE(load_spk_window(broken.get(), 2000001, 0, &window, jd_at(4e5), jd_at(1.6e6))) << b.what;
  }
}

// The chain is a type 21 segment of 2002060 about 10 followed by a type 2 segment of 10 about 0.
// The expected acceleration is the sum of both parts, so leaving out either link would show.
TEST(SpkWindowTest, MixedChainDifferencesTheWholeChain) {
  const Quadratic q;
  // The Sun about the barycentre moves with a constant acceleration of
  // 3e-7 km/s^2 along x in a type 2 record.
  const double accel = 3e-7;
  const double radius = 2e6;
  Segment sun;
  sun.target = 10;
  sun.center = 0;
  sun.start = 0;
  sun.end = 4e6;
  // x = accel (t - mid)^2 / 2 = accel radius^2 (T0 + T2) / 4.
  sun.data = type2_data(0, 4e6, 1, 3, [&](int32_t) {
    // T0 + T2 = 2 tau^2 with tau = (t - mid) / radius, which turns the wanted parabola into equal
    // coefficients on T0 and T2. Here c = 3e-7 * 4e12 / 4 = 3e5 km.
    const double c = accel * radius * radius / 4;
    return std::vector<double>{c, 0, c, 0, 0, 0, 0, 0, 0};
  });
  KernelPtr kernel = open_bytes(build_kernel({quadratic_type21(q, 2002060, 10), sun}));
  EphemerisProvider provider;
  ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 2002060, 0, &provider, 2451552.0, 2451584.0));
  SplitJulianDate t;
  ASSERT_TRUE(split_jd_from_double(2451568.0, &t));
  const double s = (2451568.0 - 2451545.0) * kDay;
  const double h = 0.001;
  // The query is 16 days into the block, far from both bounds, so the difference is central. The
  // Sun's velocity is linear in time, so its central difference is exactly accel, converted here
  // from km/s^2 to AU/day^2.
  const double expected = (q.velocity(s + h * kDay) - q.velocity(s - h * kDay)) / (2 * h) +
                          accel * kDay * kDay / kAu;
  Vector3 a;
  ASSERT_TRUE(provider.acceleration(t, provider.handles[0], &a));
  EXPECT_NEAR(a.x, expected, 1e-8 * std::fabs(expected));
}

TEST(SpkWindowTest, IntervalContainment) {
  const SplitJulianDate inside = date_at(50);
  struct Case {
    const char* what;
    const SplitJulianDate* date;
    double start;
    double end;
    double t;
    bool contains;
  };
  const SplitJulianDate at_end = date_at(100);
  const SplitJulianDate invalid{0, NAN};
  // When a date is given it alone decides. The case past the end has t = 0 inside the span and the
  // invalid date has t = 50 inside it, so using t instead would wrongly give true. Both ends
  // belong to the interval, even when it has zero length, but an infinite bound is refused.
  const Case cases[] = {
      {"seconds inside", nullptr, 0, 100, 50, true},
      {"seconds at both ends", nullptr, 0, 0, 0, true},
      {"seconds NaN", nullptr, 0, 100, NAN, false},
      {"reversed span", nullptr, 100, 0, 50, false},
      {"infinite span", nullptr, 0, INFINITY, 50, false},
      {"date inside, t ignored", &inside, 0, 100, -1e9, true},
      {"date at the end", &at_end, 0, 100, 0, true},
      {"date past the end", &at_end, 0, 99.999, 0, false},
      {"invalid date", &invalid, 0, 100, 50, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spk_interval_contains(c.date, c.start, c.end, c.t), c.contains) << c.what;
  }
}

TEST(SpkWindowTest, ProviderOwnershipAndFootprint) {
  const std::vector<uint8_t> bytes = planetary_kernel();
  int releases = 0;
  EphemerisProvider provider;
  ASSERT_TRUE(make_spk_provider_from_source(301, 10, &provider, jd_at(10), jd_at(20),
                                            memory_source(bytes, &releases)));
  EXPECT_EQ(releases, 1);  // the kernel is needed only while loading
  const SpkWindow* window = static_cast<const SpkWindow*>(provider.handles[0]);
  // One entry for each step of 301, 3, 0, 10. The segment for 399 also overlaps the block but is
  // not on the chain, so it is not loaded.
  EXPECT_EQ(window->entries.size(), 3u);
  // The footprint counts allocated capacity, not the elements in use, plus a fixed 72 bytes.
  EXPECT_EQ(provider.footprint, window->entries.capacity() * sizeof(SpkWindowEntry) +
                                    window->pool.capacity() * sizeof(double) + 72);
  EXPECT_EQ(provider.position_velocity, nullptr);
  EXPECT_EQ(provider.release, free_spk_window);
  provider.reset();  // frees the window through the release function

  releases = 0;
  // The call takes over the source even when it fails: with no provider to fill, or with a
  // reversed block below, the source must still be released exactly once. A caller that released
  // it as well would free it twice.
  EXPECT_FALSE(make_spk_provider_from_source(301, 10, nullptr, jd_at(10), jd_at(20),
                                             memory_source(bytes, &releases)));
  EXPECT_EQ(releases, 1);
  releases = 0;
  EXPECT_FALSE(make_spk_provider_from_source(301, 10, &provider, jd_at(20), jd_at(10),
                                             memory_source(bytes, &releases)));
  EXPECT_EQ(releases, 1);
  EXPECT_FALSE(make_spk_provider_from_path("/nonexistent/x.bsp", 301, 10, &provider, jd_at(10),
                                           jd_at(20)));
  // The provider was reset above, and the failed calls since then must not have put anything into
  // it.
  EXPECT_TRUE(provider.handles.empty());
  EXPECT_FALSE(make_spk_provider_from_kernel(nullptr, 301, 10, &provider, jd_at(10), jd_at(20)));
  EXPECT_FALSE(make_spk_provider_from_path("x", 301, 10, nullptr, 0, 1));
}

}  // namespace
