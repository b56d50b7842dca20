/*
 * Checks the evaluators and trailer readers of segment types 2, 3, 20 and 21 on small records
 * whose results can be worked out by hand. The evaluator tests pass word arrays straight to the
 * functions; tests of a trailer first build a one-segment kernel in memory and open it, so that
 * the words pass through the reader. Records are in km and seconds while results come back in AU
 * and days, so expected values carry kAu and kDay. Accepted and refused shapes are listed in
 * tables run by one loop. The tests share only constants and helpers and need no order among
 * themselves.
 */
#include "ephemeris/formats/spk_segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ephemeris/formats/spk_test_support.h"

namespace {

using namespace orvane;
using namespace orvane::internal;
using namespace spk_test;

constexpr double kAu = 149597870.7;
constexpr double kDay = 86400.0;

// Passes the record's length in bytes, eight per word, and no split date, so that t counts as
// plain seconds on the same scale as the record's midpoint.
bool eval23(int32_t type, const std::vector<double>& record, double t, StateVector* out,
            bool want_velocity = true) {
  return spk_eval_type23(type, record.data(), record.size() * 8, nullptr, want_velocity, out, t);
}

TEST(SpkType23Test, ChebyshevValueAndDerivativesAreScaled) {
  // X = 1 + 2 T1 + 3 T2 at x = 0.5: value 0.5, d/dx 8, d2/dx2 12.
  const double radius = 100.0;
  // Midpoint 1000 and radius 100, then three coefficients per axis. At t = 1050 the argument is
  // (1050 - 1000) / 100 = 0.5, where T2 is -0.5 and X is 1 + 1 - 1.5.
  const std::vector<double> record{1000.0, radius, 1, 2, 3, 4, 0, 0, -5, 0, 0};
  StateVector s;
  ASSERT_TRUE(eval23(2, record, 1050.0, &s));
  EXPECT_DOUBLE_EQ(s.position.x, 0.5 / kAu);
  EXPECT_DOUBLE_EQ(s.position.y, 4.0 / kAu);
  EXPECT_DOUBLE_EQ(s.position.z, -5.0 / kAu);
  // Each derivative by time costs one division by the radius, and kDay turns per second into per
  // day. The acceleration below therefore carries both factors squared.
  EXPECT_DOUBLE_EQ(s.velocity.x, 8.0 / radius * kDay / kAu);
  EXPECT_DOUBLE_EQ(s.acceleration.x, 12.0 / (radius * radius) * kDay * kDay / kAu);
  EXPECT_EQ(s.velocity.y, 0.0);

  // Velocity not wanted: zero, while the acceleration is still formed.
  StateVector p;
  ASSERT_TRUE(eval23(2, record, 1050.0, &p, false));
  EXPECT_EQ(p.velocity.x, 0.0);
  EXPECT_DOUBLE_EQ(p.acceleration.x, s.acceleration.x);
}

TEST(SpkType23Test, TypeThreeTakesVelocityFromItsOwnSeries) {
  // n = 2: X = 7 + 1 T1, VX = 0.5 + 0.25 T1 (km/s).
  const std::vector<double> record{0.0, 10.0, 7, 1, 0, 0, 0, 0, 0.5, 0.25, 0, 0, 0, 0};
  StateVector s;
  ASSERT_TRUE(eval23(3, record, 5.0, &s));
  EXPECT_DOUBLE_EQ(s.position.x, 7.5 / kAu);
  EXPECT_DOUBLE_EQ(s.velocity.x, 0.625 * kDay / kAu);
  EXPECT_DOUBLE_EQ(s.acceleration.x, 0.25 / 10.0 * kDay * kDay / kAu);
  StateVector p;
  ASSERT_TRUE(eval23(3, record, 5.0, &p, false));
  EXPECT_EQ(p.velocity.x, 0.0);
  EXPECT_DOUBLE_EQ(p.acceleration.x, s.acceleration.x);
}

TEST(SpkType23Test, RecordShapesAndEdges) {
  // Builds k series of n coefficients with midpoint 0 and radius 1, so the time given in a case is
  // directly the Chebyshev argument and the record covers -1 to 1. The first X coefficient is 1,
  // the rest are zero.
  const auto record = [](int32_t k, int32_t n) {
    std::vector<double> r{0.0, 1.0};
    r.resize(2 + static_cast<size_t>(k) * n, 0.0);
    r[2] = 1.0;
    return r;
  };
  struct Case {
    const char* what;
    int32_t type;
    std::vector<double> record;
    double t;
    bool ok;
  };
  std::vector<double> short_record{0.0, 1.0};
  std::vector<double> zero_radius = record(3, 2);
  zero_radius[1] = 0.0;
  std::vector<double> nan_mid = record(3, 2);
  nan_mid[0] = std::nan("");
  // Each refused entry departs from an accepted shape in one respect. Type 3 with record(3, 3) has
  // 9 coefficients, which do not divide among six series. An overshoot of 5e-13 passes as
  // rounding, while 1e-9 on either side is refused.
  const Case cases[] = {
      {"n = 1, constant", 2, record(3, 1), 0.3, true},
      {"n = 128", 2, record(3, 128), 0.3, true},
      {"n = 129 refused", 2, record(3, 129), 0.3, false},
      {"type 3, n = 128", 3, record(6, 128), 0.3, true},
      {"type 3 words - 2 not divisible by 6", 3, record(3, 3), 0.3, false},
      {"type 4 refused", 4, record(3, 2), 0.3, false},
      {"only MID and RADIUS", 2, short_record, 0.3, false},
      {"zero radius", 2, zero_radius, 0.3, false},
      {"NaN midpoint", 2, nan_mid, 0.3, false},
      {"edge of the record within rounding", 2, record(3, 2), 1.0000000000005, true},
      {"past the edge", 2, record(3, 2), 1.000000001, false},
      {"before the start", 2, record(3, 2), -1.000000001, false},
      {"NaN time", 2, record(3, 2), std::nan(""), false},
  };
  for (const Case& c : cases) {
    StateVector s;
    EXPECT_EQ(eval23(c.type, c.record, c.t, &s), c.ok) << c.what;
  }
  StateVector s;
  const std::vector<double> constant = record(3, 1);
  ASSERT_TRUE(eval23(2, constant, 0.7, &s));
  EXPECT_EQ(s.velocity.x, 0.0);
  EXPECT_EQ(s.acceleration.x, 0.0);
  // 44 bytes are five and a half words. The full record is 40 bytes, the length used next with a
  // null pointer, so there only the pointer can cause the refusal.
  EXPECT_FALSE(spk_eval_type23(2, constant.data(), 44, nullptr, true, &s, 0.0));  // not whole words
  EXPECT_FALSE(spk_eval_type23(2, nullptr, 40, nullptr, true, &s, 0.0));
}

TEST(SpkType23Test, SplitDateOffsetsKeepResolutionFarFromJ2000) {
  // A record centred 1e10 s after J2000; an epoch 1 ms after its midpoint.
  const double mid = 1e10;
  // The date is built in two steps so that the millisecond goes into the split form. One double
  // holding a Julian date of this size resolves only about 40 microseconds, coarser than the 1e-6
  // s demanded below.
  SplitJulianDate date;
  ASSERT_TRUE(split_jd_add_seconds(kJ2000, &date, mid));
  ASSERT_TRUE(split_jd_add_seconds(date, &date, 1e-3));
  const double offset = spk_time_offset_seconds(&date, mid, 0.0);
  EXPECT_NEAR(offset, 1e-3, 1e-6);
  // Without a date the offset is the third argument minus the second, 7.5 - 5. With a date, as
  // above, the date supplies the time and the third argument is not used. An infinite midpoint has
  // to come out as NaN, which the evaluators can refuse.
  EXPECT_EQ(spk_time_offset_seconds(nullptr, 5.0, 7.5), 2.5);
  EXPECT_TRUE(std::isnan(spk_time_offset_seconds(&date, INFINITY, 0.0)));
}

TEST(SpkTrailerTest, TypeTwoAndThreeTrailers) {
  struct Case {
    const char* what;
    int32_t type;
    std::vector<double> trailer;  // INIT, INTLEN, RSIZE, N after `data_words` record words
    int32_t data_words;
    bool ok;
  };
  // The 16 data words hold two records of 8, and a count of 3 would need 24. The last entry passes
  // the divisibility rule, since 2147483643 is a multiple of 3, but its product wrapped to 32 bits
  // would be 3 and seem to fit, so the size has to be compared in wider arithmetic.
  const Case cases[] = {
      {"two records of n = 2", 2, {0, 10, 8, 2}, 16, true},
      {"records longer than the segment", 2, {0, 10, 8, 3}, 16, false},
      {"RSIZE not whole", 2, {0, 10, 8.5, 2}, 16, false},
      {"N zero", 2, {0, 10, 8, 0}, 16, false},
      {"INTLEN zero", 2, {0, 0, 8, 2}, 16, false},
      {"INIT NaN", 2, {std::nan(""), 10, 8, 2}, 16, false},
      {"RSIZE - 2 not divisible by 3", 2, {0, 10, 7, 2}, 16, false},
      {"type 3 RSIZE 8", 3, {0, 10, 8, 2}, 16, true},
      {"type 3 RSIZE 7", 3, {0, 10, 7, 2}, 16, false},
      {"N x RSIZE past int32", 2, {0, 10, 2147483645, 2147483647}, 16, false},
  };
  for (const Case& c : cases) {
    Segment segment;
    segment.type = c.type;
    segment.start = 0;
    segment.end = 20;
    segment.data.assign(c.data_words, 0.0);
    segment.data.insert(segment.data.end(), c.trailer.begin(), c.trailer.end());
    KernelPtr kernel = open_bytes(build_kernel({segment}));
    ASSERT_NE(kernel, nullptr);
    SpkType23Trailer trailer;
    // A mark no valid trailer can hold. If it is still there after a refusal, the reader did not
    // write a half-checked result.
    trailer.record_size = -7;
    const bool ok = spk_read_type23_trailer(kernel.get(), kernel->segments[0], &trailer);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok) {
      EXPECT_EQ(trailer.record_count, static_cast<int32_t>(c.trailer[3])) << c.what;
    } else {
      EXPECT_EQ(trailer.record_size, -7) << c.what;  // untouched
    }
  }
}

TEST(SpkTrailerTest, TypeTwentyTrailer) {
  struct Case {
    const char* what;
    std::vector<double> trailer;  // DSCALE, TSCALE, INITJD, INITFR, INTLEN, RSIZE, N
    bool ok;
  };
  // Twelve data words hold two records of 6, so a count of 3 is refused for needing 18. RSIZE
  // counts the words of all three components together and must divide by 3, which 7 does not.
  const Case cases[] = {
      {"RSIZE 6", {1, 1, 2451545, 0.5, 1, 6, 2}, true},
      {"RSIZE 389 not divisible by 3", {1, 1, 2451545, 0.5, 1, 389, 1}, false},
      {"RSIZE 390", {1, 1, 2451545, 0.5, 1, 390, 1}, false},
      {"RSIZE 7", {1, 1, 2451545, 0.5, 1, 7, 1}, false},
      {"DSCALE 0", {0, 1, 2451545, 0.5, 1, 6, 2}, false},
      {"TSCALE negative", {1, -1, 2451545, 0.5, 1, 6, 2}, false},
      {"INTLEN 0", {1, 1, 2451545, 0.5, 0, 6, 2}, false},
      {"INITJD infinite", {1, 1, INFINITY, 0.5, 1, 6, 2}, false},
      {"records longer than the segment", {1, 1, 2451545, 0.5, 1, 6, 3}, false},
  };
  for (const Case& c : cases) {
    Segment segment;
    segment.type = 20;
    segment.end = 1;
    segment.data.assign(12, 0.0);
    segment.data.insert(segment.data.end(), c.trailer.begin(), c.trailer.end());
    KernelPtr kernel = open_bytes(build_kernel({segment}));
    ASSERT_NE(kernel, nullptr);
    SpkType20Trailer trailer;
    const bool ok = spk_read_type20_trailer(kernel.get(), kernel->segments[0], &trailer);
    EXPECT_EQ(ok, c.ok) << c.what;
    if (ok) {
      // The reader combines INITJD and INITFR and converts days to seconds from JD 2451545.0: 0.5
      // days become 43200 s, and an interval of one day becomes 86400 s.
      EXPECT_EQ(trailer.init_et, 0.5 * kDay);
      EXPECT_EQ(trailer.interval, kDay);
    }
  }
  SpkType20Trailer trailer;
  EXPECT_FALSE(spk_read_type20_trailer(nullptr, SegmentSummary{}, &trailer));
}

// The largest record the evaluator holds: 128 velocity coefficients and the
// midpoint position per component, 387 words. Its trailer reads, and the
// record evaluates (every basis slot in use) like its one-coefficient
// equivalent; one coefficient more per component is refused.
TEST(SpkType20Test, LargestRecordOfOneHundredTwentyEightCoefficients) {
  constexpr int32_t kWords = 3 * (128 + 1);
  Segment segment;
  segment.type = 20;
  segment.end = 1;
  segment.data.assign(kWords, 0.0);
  const std::vector<double> words{1, 1, 2451545, 0.5, 1, kWords, 1};
  segment.data.insert(segment.data.end(), words.begin(), words.end());
  KernelPtr kernel = open_bytes(build_kernel({segment}));
  ASSERT_NE(kernel, nullptr);
  SpkType20Trailer read;
  ASSERT_TRUE(spk_read_type20_trailer(kernel.get(), kernel->segments[0], &read));
  EXPECT_EQ(read.record_size, kWords);

  // In order: DSCALE, TSCALE, start in seconds, interval in seconds, words per record, record
  // count. This is the form after reading, so times are seconds here, unlike the days in the
  // stored trailer.
  SpkType20Trailer trailer{2.0, 4.0, 100.0, 50.0, kWords, 1};
  std::vector<double> record(kWords, 0.0);
  // Each component takes 129 words, so x starts at 0, y at 129 and z at 258, and the midpoint
  // position is the last word of each block: 128, 257 and 386.
  record[0] = 8.0;      // x velocity coefficient T_0
  record[128] = 10.0;   // x midpoint position
  record[129] = -2.0;   // y velocity coefficient T_0
  record[257] = 1.0;    // y midpoint position
  record[386] = -3.0;   // z midpoint position
  const SpkType20Trailer small{2.0, 4.0, 100.0, 50.0, 6, 1};
  const std::vector<double> small_record{8.0, 10.0, -2.0, 1.0, 0.0, -3.0};
  const double mid = 0.5 * 50.0 + 100.0;
  // Steps of 25 s reach both edges of the record, where every Chebyshev polynomial has magnitude 1
  // and a stray coefficient would show fully. The comparison is exact because the added
  // coefficients are all zero.
  for (double dt : {-25.0, -7.5, 0.0, 12.5, 25.0}) {
    StateVector big_state;
    StateVector small_state;
    ASSERT_TRUE(spk_eval_type20(record.data(), 8 * kWords, nullptr, trailer, 0, true, mid + dt,
                                &big_state));
    ASSERT_TRUE(spk_eval_type20(small_record.data(), 48, nullptr, small, 0, true, mid + dt,
                                &small_state));
    EXPECT_EQ(big_state.position.x, small_state.position.x) << dt;
    EXPECT_EQ(big_state.position.y, small_state.position.y) << dt;
    EXPECT_EQ(big_state.position.z, small_state.position.z) << dt;
    EXPECT_EQ(big_state.velocity.x, small_state.velocity.x) << dt;
    EXPECT_EQ(big_state.acceleration.x, small_state.acceleration.x) << dt;
  }
  // 390 words make 129 velocity coefficients per component. Trailer and byte length agree with
  // each other, so the refusal comes from the coefficient limit and not from a size mismatch.
  std::vector<double> longer(kWords + 3, 0.0);
  SpkType20Trailer too_long = trailer;
  too_long.record_size = kWords + 3;
  StateVector s;
  EXPECT_FALSE(spk_eval_type20(longer.data(), 8 * (kWords + 3), nullptr, too_long, 0, true, mid,
                               &s));
}

TEST(SpkType20Test, OneCoefficientGrowsLinearlyFromTheMidpoint) {
  SpkType20Trailer trailer{2.0, 4.0, 100.0, 50.0, 6, 3};  // DSCALE 2 km, TSCALE 4 s
  // Per component: velocity coefficient, then midpoint position.
  const std::vector<double> record{8.0, 10.0, -2.0, 1.0, 0.0, -3.0};
  // The record stores no midpoint of its own; it follows from the index as start + (index + 0.5) x
  // interval, here 175 s. The same words under another index would describe another time span.
  const double mid = 1.5 * 50.0 + 100.0;  // record index 1
  for (double dt : {-25.0, -10.0, 0.0, 12.5, 25.0}) {
    StateVector s;
    ASSERT_TRUE(spk_eval_type20(record.data(), 48, nullptr, trailer, 1, true, mid + dt, &s));
    // v = coefficient x DSCALE/TSCALE km/s; x = P x DSCALE + v dt.
    EXPECT_NEAR(s.position.x * kAu, 20.0 + 4.0 * dt, 1e-12);
    // For y the velocity is -2 x 2 / 4 = -1 km/s and the midpoint position 1 x 2 = 2 km. For z the
    // velocity is zero, so the position stays at -3 x 2 = -6 km.
    EXPECT_NEAR(s.position.y * kAu, 2.0 - 1.0 * dt, 1e-12);
    EXPECT_NEAR(s.position.z * kAu, -6.0, 1e-12);
    EXPECT_DOUBLE_EQ(s.velocity.x, 4.0 * kDay / kAu);
    EXPECT_EQ(s.acceleration.x, 0.0);
  }
  StateVector s;
  // The record reaches 25 s to each side of its midpoint, so 26 s is outside. The next calls
  // refuse a negative index and a trailer that announces 9 words for a buffer of 6.
  EXPECT_FALSE(spk_eval_type20(record.data(), 48, nullptr, trailer, 1, true, mid + 26.0, &s));
  EXPECT_FALSE(spk_eval_type20(record.data(), 48, nullptr, trailer, -1, true, mid, &s));
  SpkType20Trailer wrong_size = trailer;
  wrong_size.record_size = 9;
  EXPECT_FALSE(spk_eval_type20(record.data(), 48, nullptr, wrong_size, 1, true, mid, &s));
}

TEST(SpkType20Test, VelocityNotWantedKeepsAcceleration) {
  // Two coefficients: v = (1 + 3 T1) DSCALE/TSCALE, so dv/dt = 3 s / radius.
  SpkType20Trailer trailer{1.0, 1.0, 0.0, 20.0, 9, 1};
  const std::vector<double> record{1.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  StateVector with;
  StateVector without;
  ASSERT_TRUE(spk_eval_type20(record.data(), 72, nullptr, trailer, 0, true, 15.0, &with));
  ASSERT_TRUE(spk_eval_type20(record.data(), 72, nullptr, trailer, 0, false, 15.0, &without));
  EXPECT_DOUBLE_EQ(with.velocity.x, 2.5 * kDay / kAu);  // x = 0.5
  EXPECT_EQ(without.velocity.x, 0.0);
  EXPECT_DOUBLE_EQ(without.acceleration.x, 3.0 / 10.0 * kDay * kDay / kAu);
  EXPECT_DOUBLE_EQ(with.acceleration.x, without.acceleration.x);
  // Position: x = 0 + radius (I0 + 3 I1) = 10 (0.5 + 3 x 0.125).
  EXPECT_NEAR(with.position.x * kAu, 8.75, 1e-12);
}

// Builds a difference record around epoch 1000 s with two difference terms per axis. Every axis
// gets KQ = KQMAX1 - 1, the highest order RecordRules accepts, and that test then alters single
// fields of the result.
DifferenceRecord simple_record(int32_t kqmax1, std::vector<double> steps) {
  DifferenceRecord r;
  r.epoch = 1000.0;
  r.steps = std::move(steps);
  // Position and velocity alternate by axis: x 100 km at 2 km/s, y -50 km at -1 km/s, z 7 km at
  // 0.5 km/s.
  const double reference[6] = {100.0, 2.0, -50.0, -1.0, 7.0, 0.5};
  std::copy(reference, reference + 6, r.reference);
  r.dt[0] = {0.01, 0.003};
  r.dt[1] = {-0.02, 0.0};
  r.dt[2] = {0.0, 0.001};
  r.kqmax1 = kqmax1;
  const double order = kqmax1 - 1;
  r.kq[0] = r.kq[1] = r.kq[2] = order;
  return r;
}

TEST(SpkType21Test, FirstOrderIsUniformAcceleration) {
  const int32_t dim = 4;
  // KQMAX1 2 gives KQ 1, so only the first difference of each axis acts and the second, 0.003 for
  // x, must not appear in the results. The zero step would be refused at the next higher order.
  const std::vector<double> words = type21_record(simple_record(2, {0.0}), dim);  // G(1) = 0 unread
  for (double delta : {-30.0, 0.0, 45.5}) {
    StateVector s;
    ASSERT_TRUE(spk_eval_type21(nullptr, words.data(), words.size(), dim, &s, 1000.0 + delta));
    EXPECT_NEAR(s.position.x * kAu, 100.0 + delta * (2.0 + delta * 0.01 / 2), 1e-9);
    EXPECT_NEAR(s.position.y * kAu, -50.0 + delta * (-1.0 + delta * -0.02 / 2), 1e-9);
    EXPECT_NEAR(s.velocity.x * kAu / kDay, 2.0 + delta * 0.01, 1e-12);
    EXPECT_NEAR(s.velocity.z * kAu / kDay, 0.5, 1e-12);
    EXPECT_EQ(s.acceleration.x, 0.0);
  }
}

TEST(SpkType21Test, SecondOrderIsCubicInTime) {
  // KQMAX1 3, KQ 2: v = V + DT1 d + DT2 d^2 / (2 G1), x = R + V d + DT1 d^2/2 + DT2 d^3 / (6 G1).
  const int32_t dim = 3;
  const double g1 = 40.0;
  // KQ is 2 here, so both differences act. With G1 = 40 and d = 5, the x velocity is 2 + 0.05 +
  // 0.0009375 km/s and the x position 100 + 10 + 0.125 + 0.0015625 km.
  const std::vector<double> words = type21_record(simple_record(3, {g1}), dim);
  for (double d : {-20.0, 5.0, 33.0}) {
    StateVector s;
    ASSERT_TRUE(spk_eval_type21(nullptr, words.data(), words.size(), dim, &s, 1000.0 + d));
    EXPECT_NEAR(s.position.x * kAu, 100.0 + 2.0 * d + 0.01 * d * d / 2 + 0.003 * d * d * d / (6 * g1), 1e-9);
    EXPECT_NEAR(s.velocity.x * kAu / kDay, 2.0 + 0.01 * d + 0.003 * d * d / (2 * g1), 1e-12);
    // The first difference of z is zero, so this line isolates the second-order term: at d = 5 it
    // adds 0.0003125 km/s.
    EXPECT_NEAR(s.velocity.z * kAu / kDay, 0.5 + 0.001 * d * d / (2 * g1), 1e-12);
  }
}

TEST(SpkType21Test, RecordRules) {
  struct Case {
    const char* what;
    int32_t dim;
    DifferenceRecord record;
    bool ok;
  };
  // All entries start from a valid record and change the dimension, the order or one field. A KQ
  // rule is broken on one axis only, so every axis has to be checked and not just the first.
  std::vector<Case> cases;
  cases.push_back({"valid second order", 3, simple_record(3, {40.0}), true});
  cases.push_back({"zero step G(1) with KQMAX1 3", 3, simple_record(3, {0.0}), false});
  DifferenceRecord kq_zero = simple_record(3, {40.0});
  kq_zero.kq[1] = 0;
  cases.push_back({"KQ(2) = 0", 3, kq_zero, false});
  DifferenceRecord kq_high = simple_record(3, {40.0});
  kq_high.kq[0] = 3;  // W(4) would be read but never set
  cases.push_back({"KQ(1) = KQMAX1", 3, kq_high, false});
  // This pair fixes the upper bound from both sides: KQMAX1 is 3 in both, allowed with a table
  // dimension of 2 and refused with 1.
  cases.push_back({"KQMAX1 = MAXDIM + 1", 2, simple_record(3, {40.0}), true});
  cases.push_back({"KQMAX1 = MAXDIM + 2 reads past the steps", 1, simple_record(3, {40.0}), false});
  cases.push_back({"KQMAX1 1", 3, simple_record(1, {}), false});
  DifferenceRecord kq_nan = simple_record(3, {40.0});
  kq_nan.kqmax1 = std::nan("");
  cases.push_back({"KQMAX1 NaN", 3, kq_nan, false});
  DifferenceRecord epoch_nan = simple_record(3, {40.0});
  epoch_nan.epoch = std::nan("");
  cases.push_back({"NaN reference epoch", 3, epoch_nan, false});
  for (const Case& c : cases) {
    const std::vector<double> words = type21_record(c.record, c.dim);
    StateVector s;
    EXPECT_EQ(spk_eval_type21(nullptr, words.data(), words.size(), c.dim, &s, 1010.0), c.ok) << c.what;
  }
  // The dimension is tested at 25, the largest accepted here, with its full 111 words. Dimensions
  // 26 and 0 are refused, and so is a buffer one word short, since the length has to agree with
  // the dimension.
  const std::vector<double> words = type21_record(simple_record(3, {40.0}), 25);
  StateVector s;
  EXPECT_TRUE(spk_eval_type21(nullptr, words.data(), words.size(), 25, &s, 1010.0));
  EXPECT_FALSE(spk_eval_type21(nullptr, words.data(), words.size(), 26, &s, 1010.0));
  EXPECT_FALSE(spk_eval_type21(nullptr, words.data(), words.size(), 0, &s, 1010.0));
  EXPECT_FALSE(spk_eval_type21(nullptr, words.data(), words.size() - 1, 25, &s, 1010.0));
}

}  // namespace
