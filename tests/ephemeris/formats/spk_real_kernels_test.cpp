// The SPK reader on the real kernels of the shared data, against independent
// references: python3-jplephem for types 2 and 3 (committed states), the JPL
// Horizons states of Ryugu for type 21, and a type 20 copy of the DE430
// excerpt against its type 2 source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ephemeris/formats/spk_kernel.h"
#include "ephemeris/formats/spk_segments.h"
#include "ephemeris/formats/spk_test_support.h"
#include "ephemeris/formats/spk_window.h"
#include "reference_data.h"

namespace {

using namespace orvane;
using namespace orvane::internal;
using namespace spk_test;

// Kilometres per astronomical unit. Providers return AU and AU per day while the reference tables
// hold km and km/s, so positions are multiplied by this and velocities by this over kDay.
constexpr double kAu = 149597870.7;
constexpr double kDay = 86400.0;

// One row of the reference table. The rows are filled by position, so the order of these fields
// has to match the columns of the included file. Day and fraction stay apart because a double near
// JD 2.45 million resolves only about 40 microseconds.
struct SpkReferenceState {
  const char* file;
  int32_t target;
  int32_t center;
  int64_t day;
  double fraction;
  double x, y, z;     // km
  double vx, vy, vz;  // km/s
};

// ChainsAreSumsOfTheirLinks takes the first and last matching rows as the ends of its window, so
// the rows of one file and pair have to ascend in time.
const SpkReferenceState kReference[] = {
#include "ephemeris/formats/generated/spk_reference_states.inc"
};

// The kernel of the shared data; null when it fails to open. Callers first
// check that it is present, so that null is a failure of the reader.
KernelPtr open_shared(const std::string& file) {
  SpkKernel* kernel = nullptr;
  if (!spk_kernel_open(shared_spk(file), &kernel)) return nullptr;
  return KernelPtr(kernel);
}

// Joins the two parts into one double, which is fine enough for window bounds. The states
// themselves are asked for with the split date.
double jd_of(const SpkReferenceState& r) { return static_cast<double>(r.day) + r.fraction; }

// The state of target relative to center from a window over [t0, t1], in km
// and km/s.
struct KmState {
  double p[3];
  double v[3];
};

// Evaluates the provider's first handle and converts the result from AU and days to km and
// seconds. On failure it returns before writing, so out and raw keep their old contents. The raw
// state, when asked for, stays in the provider's units.
bool provider_state(EphemerisProvider& provider, SplitJulianDate date, KmState* out,
                    StateVector* raw = nullptr) {
  StateVector s;
  if (!provider.state(date, provider.handles[0], &s)) return false;
  *out = KmState{{s.position.x * kAu, s.position.y * kAu, s.position.z * kAu},
                 {s.velocity.x * kAu / kDay, s.velocity.y * kAu / kDay, s.velocity.z * kAu / kDay}};
  if (raw != nullptr) *raw = s;
  return true;
}

// Half a millimetre, or two units in the last place of the coordinate in km
// for the outer planets, where one unit is already near a millimetre.
double km_tolerance(double reference_km) {
  // The absolute value comes first so that the step towards infinity leads away from zero for
  // negative coordinates too. At 1.5e8 km two units are 6e-8 km and the floor of 5e-7 holds; at
  // 4.5e9 km one unit is 9.5e-7 km, so the limit becomes 1.9e-6 km. The switch falls at 2^31 km,
  // about 2.1e9.
  return std::max(5e-7, 2.0 * (std::nextafter(std::fabs(reference_km), INFINITY) - std::fabs(reference_km)));
}

// Finds the first row with exactly this file, pair and instant, or returns null. The fraction is
// compared without tolerance, so callers must pass values taken from the table itself, not
// computed ones.
const SpkReferenceState* reference(const std::string& file, int32_t target, int32_t center,
                                   int64_t day, double fraction) {
  for (const SpkReferenceState& r : kReference) {
    if (file == r.file && r.target == target && r.center == center && r.day == day &&
        r.fraction == fraction) {
      return &r;
    }
  }
  return nullptr;
}

// Types 2 and 3: every pair of every excerpt at every reference epoch, from a
// window spanning the epochs: within half a millimetre (a unit or two in the
// last place for the outer planets) and 1e-9 km/s.
TEST(SpkRealKernelTest, PairsMatchTheIndependentReader) {
  // Grouping by file opens each kernel once, and grouping by pair below builds one provider for
  // all epochs of that pair. The maps hold pointers into the static table, which outlives them.
  std::map<std::string, std::vector<const SpkReferenceState*>> by_file;
  for (const SpkReferenceState& r : kReference) by_file[r.file].push_back(&r);
  for (const auto& [file, rows] : by_file) {
    ORVANE_REQUIRE_SHARED_DATA("spk/" + file);
    KernelPtr kernel = open_shared(file);
    ASSERT_NE(kernel, nullptr) << file;
    std::map<std::pair<int32_t, int32_t>, std::vector<const SpkReferenceState*>> by_pair;
    for (const SpkReferenceState* r : rows) by_pair[{r->target, r->center}].push_back(r);
    for (const auto& [pair, states] : by_pair) {
      // The infinities are neutral starts for the minimum and maximum. A pair enters the map only
      // together with a row, so both bounds end up finite.
      double t0 = INFINITY;
      double t1 = -INFINITY;
      for (const SpkReferenceState* r : states) {
        t0 = std::min(t0, jd_of(*r));
        t1 = std::max(t1, jd_of(*r));
      }
      EphemerisProvider provider;
      ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), pair.first, pair.second, &provider,
                                                t0, t1))
          << file << " " << pair.first << "/" << pair.second;
      for (const SpkReferenceState* r : states) {
        KmState s;
        // The query uses the split date of the row rather than jd_of, so that rounding of the
        // epoch does not show up as a position error.
        ASSERT_TRUE(provider_state(provider, SplitJulianDate{r->day, r->fraction}, &s));
        const double ref_p[3] = {r->x, r->y, r->z};
        const double ref_v[3] = {r->vx, r->vy, r->vz};
        for (int i = 0; i < 3; ++i) {
          // The limit is taken per coordinate, so a small component of a distant body is still
          // held to half a millimetre.
          EXPECT_NEAR(s.p[i], ref_p[i], km_tolerance(ref_p[i])) << file << " " << r->target << "/" << r->center
                                              << " at " << r->day << "+" << r->fraction;
          EXPECT_NEAR(s.v[i], ref_v[i], 1e-9) << file << " " << r->target << "/" << r->center;
        }
      }
    }
  }
}

// A chain is the signed sum of the reference's pairs at the same instant.
TEST(SpkRealKernelTest, ChainsAreSumsOfTheirLinks) {
  // One step of a chain: the state of target relative to center, added with sign 1 or, when the
  // chain runs through the pair backwards, subtracted with sign -1.
  struct Link {
    int32_t target;
    int32_t center;
    double sign;
  };
  // The first link selects the epochs to test. The remaining links need reference rows at those
  // same instants, otherwise the lookup returns null and the test stops.
  struct Case {
    const char* file;
    int32_t target;
    int32_t center;
    std::vector<Link> links;
  };
  // The signs make the intermediate centers cancel. For 301 relative to 10, (301 - 3) + (3 - 0) -
  // (10 - 0) leaves 301 - 10. The case 3 relative to 399 is a single stored pair read in reverse.
  const Case cases[] = {
      {"de430-2015-03-02.bsp", 399, 0, {{399, 3, 1}, {3, 0, 1}}},
      {"de430-2015-03-02.bsp", 3, 399, {{399, 3, -1}}},
      {"de430-2015-03-02.bsp", 301, 10, {{301, 3, 1}, {3, 0, 1}, {10, 0, -1}}},
      {"de430-2015-03-02.bsp", 301, 399, {{301, 3, 1}, {399, 3, -1}}},
      {"de441-1969.bsp", 301, 10, {{301, 3, 1}, {3, 0, 1}, {10, 0, -1}}},
      {"jup310-2015-03-02.bsp", 501, 10, {{501, 5, 1}, {5, 0, 1}, {10, 0, -1}}},
      {"jup310-2015-03-02.bsp", 503, 599, {{503, 5, 1}, {599, 5, -1}}},
      {"jup310-2015-03-02.bsp", 502, 399, {{502, 5, 1}, {5, 0, 1}, {3, 0, -1}, {399, 3, -1}}},
      {"jup310-2053-10-08.bsp", 504, 10, {{504, 5, 1}, {5, 0, 1}, {10, 0, -1}}},
  };
  for (const Case& c : cases) {
    ORVANE_REQUIRE_SHARED_DATA(std::string("spk/") + c.file);
    KernelPtr kernel = open_shared(c.file);
    ASSERT_NE(kernel, nullptr) << c.file;
    std::vector<const SpkReferenceState*> epochs;
    for (const SpkReferenceState& r : kReference) {
      // Wrapping one side in std::string compares the characters; two plain char pointers would
      // compare addresses.
      if (c.file == std::string(r.file) && r.target == c.links[0].target &&
          r.center == c.links[0].center) {
        epochs.push_back(&r);
      }
    }
    ASSERT_FALSE(epochs.empty());
    EphemerisProvider provider;
    // The window runs from the first to the last epoch of the first link, and its two ends are
    // themselves among the tested instants.
    ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), c.target, c.center, &provider,
                                              jd_of(*epochs.front()), jd_of(*epochs.back())))
        << c.file << " " << c.target << "/" << c.center;
    for (const SpkReferenceState* e : epochs) {
      double p[3] = {0, 0, 0};
      double v[3] = {0, 0, 0};
      for (const Link& link : c.links) {
        const SpkReferenceState* r = reference(c.file, link.target, link.center, e->day, e->fraction);
        ASSERT_NE(r, nullptr);
        p[0] += link.sign * r->x;
        p[1] += link.sign * r->y;
        p[2] += link.sign * r->z;
        v[0] += link.sign * r->vx;
        v[1] += link.sign * r->vy;
        v[2] += link.sign * r->vz;
      }
      KmState s;
      ASSERT_TRUE(provider_state(provider, SplitJulianDate{e->day, e->fraction}, &s));
      for (int i = 0; i < 3; ++i) {
        // Twice the limits of a single pair, because the rounding of several links adds up. The
        // position limit follows the size of the sum, not of the links, so it stays at 1e-6 km
        // when large terms cancel.
        EXPECT_NEAR(s.p[i], p[i], 2 * km_tolerance(p[i])) << c.file << " " << c.target << "/" << c.center;
        EXPECT_NEAR(s.v[i], v[i], 2e-9) << c.file << " " << c.target << "/" << c.center;
      }
    }
  }
}

// The type 2 acceleration is the derivative of the type 2 velocity.
TEST(SpkRealKernelTest, TypeTwoAccelerationIsTheVelocityRate) {
  ORVANE_REQUIRE_SHARED_DATA("spk/de430-2015-03-02.bsp");
  KernelPtr kernel = open_shared("de430-2015-03-02.bsp");
  ASSERT_NE(kernel, nullptr);
  for (int32_t target : {301, 399, 3, 1}) {
    // The two targets above 100 are taken relative to 3 and the other two relative to 0, which
    // makes each query a single pair instead of a chain.
    const int32_t center = target > 100 ? 3 : 0;
    EphemerisProvider provider;
    ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), target, center, &provider,
                                              2457081.0, 2457088.0));
    const SplitJulianDate t{2457084, 0.3};
    Vector3 a;
    Vector3 v0;
    Vector3 v1;
    ASSERT_TRUE(provider.acceleration(t, provider.handles[0], &a));
    // A central difference over 2e-3 days: dividing by that span is the factor 500 below. The
    // error of the one-sided slopes cancels to first order, and both instants lie well inside the
    // window.
    ASSERT_TRUE(provider.velocity(split_jd_plus_days(t, -1e-3), provider.handles[0], &v0));
    ASSERT_TRUE(provider.velocity(split_jd_plus_days(t, 1e-3), provider.handles[0], &v1));
    // The tolerance is relative to the sum of all three components, so that a component passing
    // near zero is not judged against its own tiny size.
    const double scale = std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z);
    EXPECT_NEAR(a.x, (v1.x - v0.x) * 500, 1e-6 * scale) << target;
    EXPECT_NEAR(a.y, (v1.y - v0.y) * 500, 1e-6 * scale) << target;
    EXPECT_NEAR(a.z, (v1.z - v0.z) * 500, 1e-6 * scale) << target;
  }
}

// Copies every type 2 segment of a kernel into the published type 20 layout:
// per component, the Chebyshev coefficients of its velocity (in DSCALE per
// TSCALE), then its position at the record's midpoint (in DSCALE).
std::vector<uint8_t> type20_copy(const SpkKernel& kernel, double dscale, double tscale) {
  std::vector<Segment> segments;
  for (const SegmentSummary& summary : kernel.segments) {
    SpkType23Trailer trailer;
    EXPECT_TRUE(spk_read_type23_trailer(&kernel, summary, &trailer));
    std::vector<double> words;
    // The count is widened to 64 bits before the multiplication, which would otherwise be done in
    // int32.
    EXPECT_TRUE(read_daf_doubles(&kernel, summary.begin_word,
                                 static_cast<uint64_t>(trailer.record_count) * trailer.record_size,
                                 &words));
    // A type 2 record is midpoint, radius and three series of n coefficients, so a record of 8
    // words gives n = 2.
    const int32_t n = (trailer.record_size - 2) / 3;
    Segment s;
    s.target = summary.target_id;
    s.center = summary.center_id;
    s.frame = summary.frame_id;
    s.type = 20;
    s.start = summary.start_et;
    s.end = summary.end_et;
    for (int32_t r = 0; r < trailer.record_count; ++r) {
      const double* record = words.data() + static_cast<size_t>(r) * trailer.record_size;
      const double radius = record[1];
      // The type 20 record stores neither midpoint nor radius; the position of the record in the
      // segment has to supply them. This holds only if the source midpoints lie exactly on the
      // regular grid.
      EXPECT_EQ(record[0], trailer.init_et + (r + 0.5) * trailer.interval);
      for (int32_t i = 0; i < 3; ++i) {
        const double* c = record + 2 + i * n;
        // Derivative series: d(k-1) = d(k+1) + 2 k c(k), then d(0) halved.
        std::vector<double> d(static_cast<size_t>(n) + 1, 0.0);
        // The extra zero slots let d(k+1) be read at the top of the series. For c = 1, 2, 3 the
        // loop gives d(1) = 12 and d(0) = 4, halved to 2, and 2 + 12 x is indeed the derivative of
        // 1 + 2x + 3(2x^2 - 1).
        for (int32_t k = n - 1; k >= 1; --k) d[k - 1] = d[k + 1] + 2.0 * k * c[k];
        d[0] /= 2.0;
        // Dividing by the radius turns the slope per unit of x into km/s. The derivative has one
        // coefficient fewer than the position, so n - 1 values and the midpoint fill n words per
        // component, 3n per record.
        for (int32_t k = 0; k < n - 1; ++k) s.data.push_back(d[k] / radius * tscale / dscale);
        double midpoint = 0.0;
        // At x = 0 the odd polynomials vanish and the even ones alternate between 1 and -1, so the
        // sum is c(0) - c(2) + c(4) and so on. For c = 1, 2, 3 it is -2.
        for (int32_t k = 0; k < n; k += 2) midpoint += (k % 4 == 0 ? 1.0 : -1.0) * c[k];
        s.data.push_back(midpoint / dscale);
      }
    }
    const double jd = 2451545.0 + trailer.init_et / kDay;
    // The type 20 trailer gives the start as a whole Julian date plus a fraction. The check that
    // follows proves the split returns the same second exactly; otherwise all records of the copy
    // would be shifted in time.
    const double whole = std::floor(jd);
    EXPECT_EQ(((whole + (jd - whole)) - 2451545.0) * kDay, trailer.init_et);
    s.data.insert(s.data.end(), {dscale, tscale, whole, jd - whole, trailer.interval / kDay,
                                 3.0 * n, static_cast<double>(trailer.record_count)});
    segments.push_back(std::move(s));
  }
  return build_kernel(segments);
}

TEST(SpkRealKernelTest, TypeTwentyCopyMatchesItsTypeTwoSource) {
  ORVANE_REQUIRE_SHARED_DATA("spk/de430-2015-03-02.bsp");
  KernelPtr source = open_shared("de430-2015-03-02.bsp");
  ASSERT_NE(source, nullptr);
  // With one AU as the length unit and one day as the time unit, the copy stores its coefficients
  // in AU per day, so the scaling is exercised with factors other than 1.
  KernelPtr copy = open_bytes(type20_copy(*source, kAu, kDay));
  ASSERT_NE(copy, nullptr);
  const double t0 = 2457080.5;
  const double t1 = 2457088.5;
  double worst = 0.0;
  for (const SegmentSummary& segment : source->segments) {
    EphemerisProvider from_type2;
    EphemerisProvider from_type20;
    ASSERT_TRUE(make_spk_provider_from_kernel(source.get(), segment.target_id, segment.center_id,
                                              &from_type2, t0, t1));
    ASSERT_TRUE(make_spk_provider_from_kernel(copy.get(), segment.target_id, segment.center_id,
                                              &from_type20, t0, t1));
    // Every quarter day, record boundaries and both block ends included.
    for (int q = 0; q <= 32; ++q) {
      // Quarter days from 2457080.5, so q = 32 lands on 2457088.5, the end of the window.
      const SplitJulianDate t = split_jd_plus_days(SplitJulianDate{2457080, 0.5}, q * 0.25);
      StateVector a;
      StateVector b;
      ASSERT_TRUE(from_type2.state(t, from_type2.handles[0], &a));
      ASSERT_TRUE(from_type20.state(t, from_type20.handles[0], &b)) << segment.target_id << " q " << q;
      const double pa[3] = {a.position.x * kAu, a.position.y * kAu, a.position.z * kAu};
      const double pb[3] = {b.position.x * kAu, b.position.y * kAu, b.position.z * kAu};
      for (int i = 0; i < 3; ++i) {
        // Both sides are computed here and each carries its own rounding, hence twice the limit
        // used against a fixed reference.
        EXPECT_NEAR(pb[i], pa[i], 2 * km_tolerance(pa[i])) << segment.target_id;
        worst = std::max(worst, std::fabs(pb[i] - pa[i]));
      }
      EXPECT_NEAR(b.velocity.x * kAu / kDay, a.velocity.x * kAu / kDay, 1e-9);
      EXPECT_NEAR(b.velocity.z * kAu / kDay, a.velocity.z * kAu / kDay, 1e-9);
      const double accel = std::fabs(a.acceleration.x) + std::fabs(a.acceleration.y);
      // The small absolute term keeps the limit above zero even if the summed acceleration were
      // zero.
      EXPECT_NEAR(b.acceleration.x, a.acceleration.x, 1e-9 * accel + 1e-20);
    }
  }
  std::printf("type 20 copy of DE430 vs its type 2 source: worst %.3g km\n", worst);
}

struct HorizonsRow {
  double jd;
  double p[3];  // km
  double v[3];  // km/s
};

// Reads comma-separated lines: the date from column 0, positions from columns 2 to 4, velocities
// from 5 to 7; column 1 is skipped. A file that does not open gives an empty list, which the
// caller catches by requiring more than 300 rows.
std::vector<HorizonsRow> read_horizons(const std::string& path) {
  std::vector<HorizonsRow> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream fields_in(line);
    std::string field;
    while (std::getline(fields_in, field, ',')) fields.push_back(field);
    // Drops lines too short to hold a state, headers among them. A longer line with text in a
    // numeric column is not dropped: std::stod throws on it.
    if (fields.size() < 8) continue;
    HorizonsRow row;
    row.jd = std::stod(fields[0]);
    for (int i = 0; i < 3; ++i) {
      row.p[i] = std::stod(fields[2 + i]);
      row.v[i] = std::stod(fields[5 + i]);
    }
    rows.push_back(row);
  }
  return rows;
}

// Type 21 on the five-segment Ryugu kernel against the Horizons states, each
// from a 32-day window around the epoch (cut to the kernel's span).
TEST(SpkRealKernelTest, TypeTwentyOneMatchesHorizons) {
  ORVANE_REQUIRE_SHARED_DATA("spk/Ryugu-21.bsp");
  ORVANE_REQUIRE_SHARED_DATA("spk/RyuguEPH.csv");
  KernelPtr kernel = open_shared("Ryugu-21.bsp");
  ASSERT_NE(kernel, nullptr);
  const std::vector<HorizonsRow> rows = read_horizons(shared_spk("RyuguEPH.csv"));
  ASSERT_GT(rows.size(), 300u);
  // Segment times count seconds from JD 2451545.0. Taking the front and back segments as the
  // kernel's span relies on the segments being stored in time order.
  const double first = 2451545.0 + kernel->segments.front().start_et / kDay;
  const double last = 2451545.0 + kernel->segments.back().end_et / kDay;
  double worst_p = 0.0;
  double worst_v = 0.0;
  for (const HorizonsRow& row : rows) {
    EphemerisProvider provider;
    // Each row gets a fresh provider, so windows are built at many places of the kernel, including
    // across the joins between segments.
    ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 2162173, 0, &provider,
                                              std::max(first, row.jd - 16), std::min(last, row.jd + 16)))
        << row.jd;
    SplitJulianDate t;
    ASSERT_TRUE(split_jd_from_double(row.jd, &t));
    KmState s;
    ASSERT_TRUE(provider_state(provider, t, &s)) << row.jd;
    for (int i = 0; i < 3; ++i) {
      worst_p = std::max(worst_p, std::fabs(s.p[i] - row.p[i]));
      worst_v = std::max(worst_v, std::fabs(s.v[i] - row.v[i]));
    }
  }
  EXPECT_LT(worst_p, 5.0) << "km";
  EXPECT_LT(worst_v, 1e-6) << "km/s";
  std::printf("Ryugu type 21 vs Horizons: worst %.3g km, %.3g km/s over %zu epochs\n", worst_p,
              worst_v, rows.size());
}

// The single-segment small-body kernel has no published states here; its
// motion must obey gravity: velocity is the rate of position, acceleration
// the attraction of the solar system's mass seen from 18 AU, and adjacent
// records meet.
TEST(SpkRealKernelTest, TypeTwentyOneSmallBodyObeysGravity) {
  ORVANE_REQUIRE_SHARED_DATA("spk/wld23593.15");
  KernelPtr kernel = open_shared("wld23593.15");
  ASSERT_NE(kernel, nullptr);
  const SegmentSummary& segment = kernel->segments.at(0);
  ASSERT_EQ(segment.segment_type, 21);
  const double t0 = 2451545.0 + segment.start_et / kDay;
  const double t1 = 2451545.0 + segment.end_et / kDay;
  EphemerisProvider provider;
  ASSERT_TRUE(make_spk_provider_from_kernel(kernel.get(), 2002060, 0, &provider, t0, t1));
  // Gaussian constant squared, times the solar system's mass over the Sun's.
  const double gm = 0.01720209895 * 0.01720209895 * 1.00134;
  for (double day : {0.0005, 0.7, 2.3, 3.5, 5.9, 6.9995}) {
    SplitJulianDate t;
    ASSERT_TRUE(split_jd_from_double(t0 + day, &t));
    StateVector s;
    ASSERT_TRUE(provider.state(t, provider.handles[0], &s)) << day;
    const double r = vec3_norm(s.position);
    EXPECT_GT(r, 15.0);
    const double expected = gm / (r * r);
    // Projecting the acceleration on the outward direction gives its radial part, negative for an
    // attraction. The cross product below gives the part at right angles, which has to vanish
    // within the same 0.2 percent. The slack is needed because the mass is treated as one point at
    // the center.
    EXPECT_NEAR(vec3_dot(s.acceleration, s.position) / r, -expected, 2e-3 * expected) << day;
    Vector3 sideways;
    vec3_cross(&sideways, s.acceleration, s.position);
    EXPECT_LT(vec3_norm(sideways) / r, 2e-3 * expected) << day;
    // The difference needs 0.005 days on both sides. At day 0.0005 the earlier instant would fall
    // before t0, and the upper cut spares the late end likewise.
    if (day > 0.01 && day < 6.99) {
      Vector3 p0;
      Vector3 p1;
      ASSERT_TRUE(provider.position(split_jd_plus_days(t, -0.005), provider.handles[0], &p0));
      ASSERT_TRUE(provider.position(split_jd_plus_days(t, 0.005), provider.handles[0], &p1));
      EXPECT_NEAR((p1.x - p0.x) * 100, s.velocity.x, 1e-8 * vec3_norm(s.velocity));
      EXPECT_NEAR((p1.y - p0.y) * 100, s.velocity.y, 1e-8 * vec3_norm(s.velocity));
    }
  }
  // Records k and k + 1 agree at the end epoch of record k.
  int32_t max_dim;
  int32_t n;
  std::vector<double> tail;
  // The last two words of the segment are the table dimension and the record count, in that order.
  ASSERT_TRUE(read_daf_doubles(kernel.get(), segment.end_word - 1, 2, &tail));
  ASSERT_TRUE(daf_whole_number(tail[0], &max_dim));
  ASSERT_TRUE(daf_whole_number(tail[1], &n));
  // Epoch, max_dim steps, six reference values, three difference columns of max_dim, KQMAX1 and
  // three KQ: 4 x max_dim + 11 words, or 111 for a dimension of 25.
  const int32_t size = 4 * max_dim + 11;
  std::vector<double> words;
  ASSERT_TRUE(read_daf_doubles(kernel.get(), segment.begin_word,
                               static_cast<uint64_t>(n) * size + n, &words));
  for (int32_t k = 0; k + 1 < n; ++k) {
    // The n end epochs follow directly after the n records, which is why n extra words were read.
    const double epoch = words[static_cast<size_t>(n) * size + k];
    StateVector a;
    StateVector b;
    // Calling the evaluator directly lets the test choose the record on either side of the join,
    // where a provider would settle on one. The gap allowed between them is one metre.
    ASSERT_TRUE(spk_eval_type21(nullptr, &words[static_cast<size_t>(k) * size], size, max_dim, &a, epoch));
    ASSERT_TRUE(spk_eval_type21(nullptr, &words[static_cast<size_t>(k + 1) * size], size, max_dim, &b, epoch));
    Vector3 gap;
    vec3_sub(&gap, a.position, b.position);
    EXPECT_LT(vec3_norm(gap) * kAu, 1e-3) << "record " << k;
  }
}

}  // namespace
