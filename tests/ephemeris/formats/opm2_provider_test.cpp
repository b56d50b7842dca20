/*
 * Checks OPM2 evaluation against values worked out independently, from single series up to the
 * provider callbacks. Products with chosen coefficients are turned into image bytes, loaded as a
 * model and evaluated at split Julian dates; the expected numbers come from closed formulas or
 * explicit Chebyshev sums. Many series are built so that the value itself tells which block
 * answered and at what normalised time. Units differ by entry point: the full state and
 * opm2_evaluate_position_velocity give km and days, while opm2_evaluate_position and the provider
 * callbacks give astronomical units.
 */
#include "ephemeris/formats/opm2_provider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ephemeris/formats/opm2_fixture.h"

namespace orvane {
namespace {

using opm2_fixture::Bytes;
using opm2_fixture::Product;

using opm2_fixture::ModelPtr;

// The default interval is reversed, from 1 to 0, and the tests that use it get the blocks of the
// whole file; a proper interval loads a window. A failed load is recorded here but does not stop
// the caller, which is why callers assert on the pointer again.
ModelPtr load(const Bytes& b, double from = 1.0, double to = 0.0) {
  ModelPtr m = opm2_fixture::load_model(b, from, to);
  EXPECT_TRUE(m);
  return m;
}

SplitJulianDate jd(double x) {
  SplitJulianDate t;
  EXPECT_TRUE(split_jd_from_double(x, &t));
  return t;
}
// Shifts are added to the split date, not to a double. Near 2451545 adjacent doubles are about
// 4.7e-10 day apart, so a shift of 0.5e-9 or 2e-9 day would be badly rounded in one.
SplitJulianDate plus(SplitJulianDate t, double days) {
  SplitJulianDate out;
  EXPECT_TRUE(split_jd_add_days(t, &out, days));
  return out;
}

// State in km, km per day and km per day squared.
struct Km {
  Vector3 p, v, a;
};
bool state_km(const Opm2Model* m, SplitJulianDate t, Km* out) {
  return opm2_evaluate_full_state(t, m, &out->p, &out->v, &out->a);
}

// A single coefficient per component is the T0 term alone, so position is q times scale (7 * 0.5 =
// 3.5) and the derivatives vanish. The values are exact in binary, which permits equality. Offset
// 4.0 is the end of the block and still has to be answered.
TEST(Opm2Evaluation, ConstantSeriesEverywhereInTheBlock) {
  Product p;
  p.step = 4.0;
  p.scales = {0.5};
  p.q = {7, -3, 11};
  ModelPtr m = load(p.bytes());
  ASSERT_TRUE(m);
  for (double offset : {0.0, 1.3, 4.0}) {
    Km s;
    ASSERT_TRUE(state_km(m.get(), jd(p.epoch + offset), &s)) << offset;
    EXPECT_EQ(s.p.x, 3.5);
    EXPECT_EQ(s.p.y, -1.5);
    EXPECT_EQ(s.p.z, 5.5);
    EXPECT_EQ(s.v.x, 0.0);
    EXPECT_EQ(s.a.z, 0.0);
    Vector3 au;
    ASSERT_TRUE(opm2_evaluate_position(jd(p.epoch + offset), m.get(), &au));
    EXPECT_DOUBLE_EQ(au.x, 3.5 * kOpm2AuPerKm);
  }
}

// Blocks whose series are a quadratic of time plus 1000 km times the block's
// grid number, so that the value tells which block answered.
struct SteppedGrid {
  int64_t first;
  uint64_t blocks;
  double epoch;
  double step;
  int32_t domain_kind;
  double a, b;  // margins (kind 1) or fraction (kind 2)
};
// One row per axis: constant in km, rate in km per day, and the factor of the squared time.
constexpr double kQuadratic[3][3] = {{1.5e5, 30.0, -0.7}, {-2.0e4, -12.0, 0.4}, {7.0e3, 3.0, 0.1}};
// Coefficients are stored as integers in units of 1e-8 km. Rounding costs at most 0.5e-8 km for
// each of the three, 1.5e-8 in total, well under the 1e-7 that the position checks allow.
constexpr double kScale = 1e-8;

// Rewrites a + b*t + c*t^2 as a Chebyshev series over the fit interval. With t = mid + h*x and x^2
// = (T0 + T2) / 2, the T0 coefficient gains c*h*h/2, T1 is b*h + 2*c*mid*h and T2 is c*h*h/2. The
// series is therefore exact apart from the rounding to integers.
Product stepped_product(const SteppedGrid& g) {
  Product p;
  p.first = g.first;
  p.blocks = g.blocks;
  p.epoch = g.epoch;
  p.step = g.step;
  p.domain_kind = g.domain_kind;
  p.domain_a = g.a;
  p.domain_b = g.b;
  p.scales = {kScale, kScale, kScale};
  // Kind 2 gives the margin as a fraction of the step and uses domain_a on both sides; kind 1
  // gives the two margins in days.
  const double pre = g.domain_kind == 2 ? g.a * g.step : g.a;
  const double post = g.domain_kind == 2 ? g.a * g.step : g.b;
  const double h = (pre + g.step + post) / 2;
  for (uint64_t i = 0; i < g.blocks; ++i) {
    // The index is made signed before the addition, because first may be negative: -5 plus an
    // unsigned 0 would wrap to a huge number.
    const double block = static_cast<double>(g.first + static_cast<int64_t>(i));
    // The middle of the fit interval, which is the middle of the block only when the margins are
    // equal. For step 0.7, fraction 0.25 and block 3, pre is 0.175 and h is 0.525, so mid = 2.1 -
    // 0.175 + 0.525 = 2.45.
    const double mid = block * g.step - pre + h;  // days from the epoch
    for (int j = 0; j < 3; ++j) {
      const double a = kQuadratic[j][0] + 1000.0 * block, b = kQuadratic[j][1], c = kQuadratic[j][2];
      const double coefficients[3] = {a + b * mid + c * mid * mid + c * h * h / 2,
                                      b * h + 2 * c * mid * h, c * h * h / 2};
      // Order matters: coefficients run fastest, then axes, then blocks.
      for (double v : coefficients) p.q.push_back(std::llround(v / kScale));
    }
  }
  return p;
}

// Position (km) of the stepped series in block `block` at u days past the epoch.
double stepped_value(int j, double block, double u) {
  return kQuadratic[j][0] + 1000.0 * block + kQuadratic[j][1] * u + kQuadratic[j][2] * u * u;
}

// Steps such as 0.1 and 1/3 have no exact binary form, so block * step lands slightly beside the
// true boundary. Each boundary is probed just before, at, just after and half a step later, and
// the block that answers must fit the time and agree with find_opm2_block.
TEST(Opm2Evaluation, BlockBoundariesWithNonDyadicSteps) {
  const std::vector<SteppedGrid> grids = {
      {7, 12, 2451545.3, 0.1, 1, 0.0, 0.0},
      {-5, 9, 2460000.123, 1.0 / 3.0, 1, 0.01, 0.02},
      {3, 6, 2451545.0, 0.7, 2, 0.25, 0.25},
  };
  for (const SteppedGrid& g : grids) {
    SCOPED_TRACE("step " + std::to_string(g.step));
    const Product p = stepped_product(g);
    ModelPtr m = load(p.bytes());
    ASSERT_TRUE(m);
    const SplitJulianDate epoch = jd(g.epoch);
    // Runs one past the last block, so that the end of the grid is probed as a boundary too.
    for (uint64_t i = 0; i <= g.blocks; ++i) {
      const double block = static_cast<double>(g.first + static_cast<int64_t>(i));
      // This sum is rounded to a double and may fall on either side of the true boundary, hence no
      // fixed owner for shift 0. The 2e-9 shifts are larger than that rounding and settle the
      // owner.
      const SplitJulianDate boundary = jd(block * g.step + g.epoch);
      struct Probe {
        double shift;
        double owner;  // the block that must answer; NaN: either neighbour
      };
      const Probe probes[] = {{-2e-9, block - 1}, {0.0, std::nan("")}, {2e-9, block},
                              {0.5 * g.step, block}};
      for (const Probe& pr : probes) {
        const SplitJulianDate t = plus(boundary, pr.shift);
        // Before the first boundary and after the last one there is no block, so the evaluation
        // must fail there. Shift 0 counts as inside at both ends.
        const bool inside = (i > 0 || pr.shift >= 0) && (i < g.blocks || pr.shift <= 0);
        Km s;
        const bool ok = state_km(m.get(), t, &s);
        ASSERT_EQ(ok, inside) << "block " << i << " shift " << pr.shift;
        if (!ok) continue;
        // Taken between split dates, so the small offset from the epoch keeps its digits.
        // Subtracting the plain quadratic at u leaves 1000 times the block number; a remainder
        // near 7000 means block 7.
        const double u = split_jd_difference(t, epoch);
        // Which block answered shows in the thousands of the value.
        const double answered = std::round((s.p.x - stepped_value(0, 0, u)) / 1000.0);
        if (std::isnan(pr.owner)) {
          EXPECT_TRUE(answered == block || answered == block - 1) << answered;
        } else {
          EXPECT_EQ(answered, pr.owner) << "block " << i << " shift " << pr.shift;
        }
        for (int j = 0; j < 3; ++j) {
          const double x = j == 0 ? s.p.x : j == 1 ? s.p.y : s.p.z;
          const double v = j == 0 ? s.v.x : j == 1 ? s.v.y : s.v.z;
          const double a = j == 0 ? s.a.x : j == 1 ? s.a.y : s.a.z;
          EXPECT_NEAR(x, stepped_value(j, answered, u), 1e-7) << j;
          // The 1000 km per block is constant within a block, so it does not appear in the rates.
          EXPECT_NEAR(v, kQuadratic[j][1] + 2 * kQuadratic[j][2] * u, 1e-6) << j;
          EXPECT_NEAR(a, 2 * kQuadratic[j][2], 1e-6) << j;
        }
        // Starts at a value above every index of these grids, so an output left unwritten would be
        // noticed.
        uint64_t found = 99;
        ASSERT_TRUE(find_opm2_block(m.get(), t.day, t.fraction, &found));
        // find_opm2_block counts from the first block of the model; adding g.first gives the grid
        // number.
        EXPECT_EQ(static_cast<double>(found) + static_cast<double>(g.first), answered);
      }
    }
  }
}

// Pins down which instants near the ends are accepted. The end of the span takes up to 1e-9 day of
// excess, whereas the start takes none when no block lies before it.
TEST(Opm2Evaluation, SpanEndsAndTolerance) {
  // One T1 series on x: the position's x is the normalised time in km.
  Product p;
  p.first = 0;
  p.blocks = 3;
  p.epoch = 2451545.0;
  p.step = 2.0;
  p.scales = {1.0, 1.0};
  // Two coefficients per axis: x holds T1 alone, y the constant 100 * i and z nothing. Block 2
  // thus answers with y = 200.
  for (int i = 0; i < 3; ++i) p.q.insert(p.q.end(), {0, 1, 100 * i, 0, 0, 0});
  ModelPtr m = load(p.bytes());
  ASSERT_TRUE(m);
  const SplitJulianDate end = jd(2451551.0);
  struct Row {
    const char* what;
    SplitJulianDate t;
    bool ok;
    double x;  // normalised time in the answering block
    double y;  // 100 times the answering block
  };
  // The span is 3 * 2 days, from 2451545 to 2451551. An inner boundary belongs to the block that
  // begins there, so 2451547 gives x = -1 in block 1, but the end of the span has no later block
  // and stays with block 2 at x = 1.
  const std::vector<Row> rows = {
      {"span end: last block, x = 1", end, true, 1.0, 200},
      {"0.5e-9 day past the end", plus(end, 0.5e-9), true, 1.0, 200},
      {"2e-9 day past the end", plus(end, 2e-9), false, 0, 0},
      {"span start", jd(2451545.0), true, -1.0, 0},
      {"0.5e-9 day before the start, before every block", plus(jd(2451545.0), -0.5e-9), false, 0, 0},
      {"2e-9 day before the start", plus(jd(2451545.0), -2e-9), false, 0, 0},
      {"inner boundary: the later block", jd(2451547.0), true, -1.0, 100},
  };
  for (const Row& row : rows) {
    Vector3 r, v;
    const bool ok = opm2_evaluate_position_velocity(row.t, m.get(), &r, &v);
    ASSERT_EQ(ok, row.ok) << row.what;
    if (!ok) continue;
    // With S = 2, x moves by 1 per day, so an instant 0.5e-9 day past the end can shift it by no
    // more than 0.5e-9, inside the allowance.
    EXPECT_NEAR(r.x, row.x, 1e-9) << row.what;
    EXPECT_EQ(r.y, row.y) << row.what;
    EXPECT_EQ(v.x, 1.0) << row.what;  // dx/dt = 2 / S
  }

  // A window whose start lies inside a block takes instants up to 1e-9 day
  // before it, and one ending on a block boundary answers its end from the
  // last loaded block.
  ModelPtr w = load(p.bytes(), 2451545.5, 2451549.0);
  ASSERT_TRUE(w);
  // Blocks 0 and 1 cover 2451545 to 2451549. Block 2 begins exactly at the window's end and is not
  // loaded.
  ASSERT_EQ(w->grid.block_count, 2u);
  Vector3 r;
  EXPECT_TRUE(opm2_evaluate_position(plus(jd(2451545.5), -0.5e-9), w.get(), &r));
  // Block 0 does hold this instant, yet it is refused: the window's start bounds what the model
  // answers, not just the blocks it loaded.
  EXPECT_FALSE(opm2_evaluate_position(plus(jd(2451545.5), -2e-9), w.get(), &r));
  // In the whole file this boundary belongs to block 2, with x = -1 and y = 200. Here block 1
  // answers it with x = 1 and y = 100.
  ASSERT_TRUE(opm2_evaluate_position(jd(2451549.0), w.get(), &r));
  EXPECT_NEAR(r.x / kOpm2AuPerKm, 1.0, 1e-9);
  EXPECT_NEAR(r.y / kOpm2AuPerKm, 100.0, 1e-9);
  EXPECT_FALSE(opm2_evaluate_position(jd(2451549.5), w.get(), &r));
}

TEST(Opm2Evaluation, TheEndOfSpanRuleNeverExtrapolates) {
  // The coverage claims more than the grid holds: the instants past the last
  // block fail instead of extrapolating it (its own end still belongs to it);
  // a coverage that ends inside the grid is answered by the block that holds
  // its end.
  const SteppedGrid g{0, 4, 2451545.0, 2.0, 1, 0.0, 0.0};
  // Four blocks of 2 days end 8 days after the epoch, so a claimed end at 12 days leaves 4 days
  // that no block holds.
  Product wide = stepped_product(g);
  wide.jd_end = 2451545.0 + 12.0;
  ModelPtr m = load(wide.bytes());
  ASSERT_TRUE(m);
  Km s;
  // Being the declared end of the coverage does not help: the end rule may not reach back to the
  // last block from 4 days away.
  EXPECT_FALSE(state_km(m.get(), jd(2451545.0 + 12.0), &s));
  EXPECT_FALSE(state_km(m.get(), jd(2451545.0 + 9.0), &s));
  EXPECT_TRUE(state_km(m.get(), jd(2451545.0 + 8.0), &s));

  Product narrow = stepped_product(g);
  narrow.jd_end = 2451545.0 + 5.0;  // inside block 2 of 0..3
  ModelPtr n = load(narrow.bytes());
  ASSERT_TRUE(n);
  // Day 5 lies in block 2, which spans days 4 to 6. Using the last block, number 3, would put x
  // off by about 1000 km.
  ASSERT_TRUE(state_km(n.get(), jd(2451545.0 + 5.0), &s));
  EXPECT_NEAR(s.p.x, stepped_value(0, 2, 5.0), 1e-7);
  uint64_t block = 0;
  ASSERT_TRUE(find_opm2_block(n.get(), 2451550, 0.0, &block));
  EXPECT_EQ(block, 2u);
}

// The normalised time is x = 2 * (pre + v) / g - 1 with g = pre + S + post and v the days since
// the block began, so with margins a block uses only part of -1..1. For pre 1, S 8 and post 3, g
// is 12 and x runs from 2/12 - 1 to 18/12 - 1 = 0.5.
TEST(Opm2Evaluation, DomainMarginsMapTheFitInterval) {
  // T1 on every component: the value is the normalised time x in km.
  struct Row {
    const char* what;
    int32_t kind;
    double a, b;
    double step;
    double x_at_start, x_at_end, rate;
  };
  const std::vector<Row> rows = {
      {"no margins", 1, 0.0, 0.0, 8.0, -1.0, 1.0, 2.0 / 8},
      {"kind 2, fraction 0.5, S = 8: g = 16", 2, 0.5, 0.5, 8.0, -0.5, 0.5, 2.0 / 16},
      {"kind 1, pre 1, post 3", 1, 1.0, 3.0, 8.0, 2.0 * 1 / 12 - 1, 2.0 * 9 / 12 - 1, 2.0 / 12},
  };
  for (const Row& row : rows) {
    Product p;
    p.step = row.step;
    p.domain_kind = row.kind;
    p.domain_a = row.a;
    p.domain_b = row.b;
    p.scales = {1.0, 1.0};
    p.q = {0, 1, 0, 1, 0, 1};
    ModelPtr m = load(p.bytes());
    ASSERT_TRUE(m) << row.what;
    Km s;
    ASSERT_TRUE(state_km(m.get(), jd(p.epoch), &s));
    // The three axes carry the same series, so the start, the rate and the end are each read from
    // a different one.
    EXPECT_DOUBLE_EQ(s.p.x, row.x_at_start) << row.what;
    EXPECT_DOUBLE_EQ(s.v.z, row.rate) << row.what;
    ASSERT_TRUE(state_km(m.get(), jd(p.epoch + row.step), &s));
    EXPECT_DOUBLE_EQ(s.p.y, row.x_at_end) << row.what;
  }
}

// Loading accepts these models and evaluation refuses them, so a successful load does not promise
// that a position can be had. The limit on coefficients is 128: that many evaluate and 129 do not.
TEST(Opm2Evaluation, CoefficientCountAndKindFiveBaseAreCheckedAtEvaluation) {
  Product wide;
  wide.scales.assign(129, 1.0);
  ModelPtr m = load(wide.bytes());
  ASSERT_TRUE(m);  // loads
  Vector3 r;
  EXPECT_FALSE(opm2_evaluate_position(jd(wide.epoch + 0.5), m.get(), &r));
  wide.scales.assign(128, 1.0);
  m = load(wide.bytes());
  ASSERT_TRUE(m);
  EXPECT_TRUE(opm2_evaluate_position(jd(wide.epoch + 0.5), m.get(), &r));

  const double terms[12] = {};
  Product k5;
  k5.kind = 5;
  k5.scales = {1.0, 1.0, 1.0};
  // Six base values are two per axis, while the block series has three per axis. The evaluation
  // needs the counts to match.
  k5.modl = opm2_fixture::kind5_chunk(1, 2451545.0, 1.0, 10.0, terms, std::vector<double>(6, 0.0));
  m = load(k5.bytes());
  ASSERT_TRUE(m);  // m + 1 = 2 but n = 3: loads
  EXPECT_FALSE(opm2_evaluate_position(jd(k5.epoch + 0.5), m.get(), &r));
}

// Both functions are compared on the same geometry. The angle turns about z, taking (1, 2, 3) to
// (-2, 1, 3) for a quarter turn, and p and q or the pole say where z is tilted to.
TEST(Opm2Rotations, FixedCases) {
  const Vector3 v{1.0, 2.0, 3.0};
  struct Row {
    const char* what;
    bool pole;
    double p, q;  // or pole x, y with z below
    double nz;
    double angle;
    Vector3 expected;
  };
  const double h = std::sqrt(0.5);
  // A pole at -z does not by itself fix the axis of the half turn that leads there; this row pins
  // it to x, giving (1, -2, -3). The pq form takes the tangent of half the tilt, so tan(22.5
  // degrees) and the pole (h, 0, h) must agree.
  const std::vector<Row> rows = {
      {"pq identity", false, 0, 0, 0, 0, {1, 2, 3}},
      {"pole +z identity", true, 0, 0, 1, 0, {1, 2, 3}},
      {"pole -z", true, 0, 0, -1, 0, {1, -2, -3}},
      {"pq zero, quarter turn about z", false, 0, 0, 0, M_PI / 2, {-2, 1, 3}},
      {"pole +z, quarter turn about z", true, 0, 0, 1, M_PI / 2, {-2, 1, 3}},
      // p = tan(45/2 degrees): a 45-degree tilt of z towards +x.
      {"pq tilt", false, std::tan(M_PI / 8), 0, 0, 0, {h * 1 + h * 3, 2, -h * 1 + h * 3}},
      {"pole tilted to +x by 45 degrees", true, h, 0, h, 0, {h * 1 + h * 3, 2, -h * 1 + h * 3}},
  };
  for (const Row& row : rows) {
    Vector3 out;
    if (row.pole) {
      rotate_by_pole_frame(&out, v, Vector3{row.p, row.q, row.nz}, row.angle);
    } else {
      rotate_by_pq_frame(&out, v, row.p, row.q, row.angle);
    }
    EXPECT_NEAR(out.x, row.expected.x, 1e-14) << row.what;
    EXPECT_NEAR(out.y, row.expected.y, 1e-14) << row.what;
    EXPECT_NEAR(out.z, row.expected.z, 1e-14) << row.what;
  }
  // Both are rotations: lengths and the handedness survive, and out may
  // alias in.
  for (double p : {-0.3, 0.1, 0.7}) {
    Vector3 a{1, 0, 0}, b{0, 1, 0}, c{0, 0, 1};
    // Input and output are the same vector here, so a component written too early would spoil
    // those computed after it.
    for (Vector3* e : {&a, &b, &c}) rotate_by_pq_frame(e, *e, p, 0.2, 0.4);
    Vector3 axb;
    vec3_cross(&axb, a, b);
    // (a x b) . c is the determinant of the rotated axes: 1 for a rotation, -1 if the frame were
    // mirrored.
    EXPECT_NEAR(vec3_dot(axb, c), 1.0, 1e-14);
    Vector3 n{p, -0.2, 0.9};
    // The pole is made a unit vector before it is passed on.
    vec3_unit(&n, n);
    Vector3 d{1, 0, 0}, e{0, 1, 0}, f{0, 0, 1};
    for (Vector3* x : {&d, &e, &f}) rotate_by_pole_frame(x, *x, n, 0.4);
    Vector3 dxe;
    vec3_cross(&dxe, d, e);
    EXPECT_NEAR(vec3_dot(dxe, f), 1.0, 1e-14);
    EXPECT_NEAR(f.x, n.x, 1e-15);  // z goes onto the pole
  }
}

// Explicit Chebyshev sums with derivatives (d = 0, 1, 2) for up to 3 terms.
double cheb(const double* c, int n, double x, int d) {
  // Row d holds the d-th derivatives of T0, T1 and T2 with respect to x, not to time. The caller
  // multiplies by dx/dt once per order. The table has three columns, so n must not exceed 3.
  const double t[3][3] = {{1, x, 2 * x * x - 1}, {0, 1, 4 * x}, {0, 0, 4}};
  double s = 0;
  for (int k = 0; k < n; ++k) s += c[k] * t[d][k];
  return s;
}

// Rebuilds each framed state by hand: sum the series, add the mean or base part, scale the
// derivatives to time, then rotate with the frame taken at the block's mid-point. Position,
// velocity and acceleration go through the same rotation.
TEST(Opm2Evaluation, FramedKindsAgainstHandSums) {
  // Two blocks of step 5 from 2451545, three coefficients, domain margins.
  const double scale = 1e-6;
  // Eighteen values: 2 blocks of 3 axes of 3 coefficients. Block 1, axis 2, term 0 sits at (1 * 3
  // + 2) * 3 = 15, which is 300000, or 0.3 km after scaling.
  const std::vector<int64_t> q = {1000000, 200000, -30000,  -500000, 40000, 7000,
                                  2000000, -10000, 5000,    1200000, 0,     -4000,
                                  -700000, 90000,  11000,   300000,  -80000, 6000};
  struct Row {
    const char* what;
    int kind;
    int mean_count;            // M (kinds 2-4)
    std::vector<double> modl;  // kinds 2-4: A, B, then the auxiliary pairs
  };
  // The chunk holds M terms for x, M for y and R pairs, so N = 2M + 2R: 2 + 6 = 8 for kind 2 and 4
  // + 8 = 12 for kind 4.
  const std::vector<Row> rows = {
      {"kind 2, N = 8: R = 3 (pq frame)", 2, 1, {10.0, -5.0, 0.05, 0.01, -0.02, 0.03, 0.3, 0.1}},
      {"kind 4, N = 12: R = 4 (pole frame)", 4, 2,
       {10.0, 2.0, -5.0, 1.0, 0.1, 0.02, -0.2, 0.05, 0.95, 0.01, 0.6, -0.1}},
      {"kind 5 (trend frame)", 5, 0, {}},
  };
  // Four terms for each of three frame values: constant, trend in tau, cosine and sine.
  const double terms[12] = {0.01, 0.002, 0.003, -0.001, -0.02, 0.001, 0.0, 0.002, 0.4, 0.05, 0.01, 0.0};
  const std::vector<double> base = {3.0, -1.0, 0.5, 2.0, 0.25, -0.5, -4.0, 1.0, 0.125};
  for (const Row& row : rows) {
    const bool trend = row.kind == 5;
    const int mm = row.mean_count;
    // For kind 5 modl is empty, so these two pointers must not be read; the use below is under
    // !trend.
    const double* mean_a = row.modl.data();
    const double* mean_b = row.modl.data() + mm;
    Product p;
    p.kind = row.kind;
    p.blocks = 2;
    p.first = 0;
    p.epoch = 2451545.0;
    p.step = 5.0;
    p.domain_a = 0.5;
    p.domain_b = 0.25;
    p.scales = {scale, scale, scale};
    p.q = q;
    p.modl = trend ? opm2_fixture::kind5_chunk(2, 2451500.0, 36.5, 3.0, terms, base)
                   : opm2_fixture::doubles_chunk(row.modl);
    ModelPtr m = load(p.bytes());
    ASSERT_TRUE(m) << row.what;
    for (double offset : {0.0, 1.7, 5.0, 6.1, 10.0}) {
      const SplitJulianDate t = jd(2451545.0 + offset);
      // Offset 5.0 belongs to the later block. Offset 10.0 is the end of the span and stays with
      // block 1 at v = 5.
      const int block = offset < 5.0 ? 0 : 1;
      const double v = split_jd_difference(t, jd(2451545.0 + 5.0 * block));
      const double g = 0.5 + 5.0 + 0.25;
      // At offset 1.7 this gives x = 2 * 2.2 / 5.75 - 1, about -0.235. f is dx/dt.
      const double x = 2 * (0.5 + v) / g - 1, f = 2 / g;
      double c[3][3];
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) {
          c[j][k] = static_cast<double>(q[(block * 3 + j) * 3 + k]) * scale;
          // The base is in km already and is added after scaling.
          if (trend) c[j][k] += base[j * 3 + k];
        }
      }
      // Frame values at the block mid-point.
      const double mid = 2451545.0 + 5.0 * (block + 0.5);
      double frame[4];
      if (trend) {
        // For block 0 the mid-point is 2451547.5, so tau = 47.5 / 36.5, about 1.30. The period 3.0
        // is counted in units of tau, not in days.
        const double tau = (mid - 2451500.0) / 36.5, phi = 2 * M_PI / 3.0 * tau;
        for (int j = 0; j < 3; ++j) {
          frame[j] = terms[4 * j] + terms[4 * j + 1] * tau + terms[4 * j + 2] * std::cos(phi) +
                     terms[4 * j + 3] * std::sin(phi);
        }
      } else {
        // The auxiliary series are linear between the mid-points of the first and the last block.
        // With two blocks the argument is exactly -1 or +1, so the pair (0.05, 0.01) gives 0.04 in
        // block 0 and 0.06 in block 1.
        const double lo = 2451545.0 + 2.5, hi = 2451545.0 + 7.5;
        const double xa = (2 * mid - lo - hi) / (hi - lo);  // -1 and +1
        EXPECT_EQ(xa, block == 0 ? -1.0 : 1.0);
        const size_t r = row.kind == 4 ? 4 : 3;
        const std::vector<double> pairs(row.modl.begin() + 2 * mm, row.modl.end());
        for (size_t i = 0; i < r; ++i) frame[i] = pairs[2 * i] + pairs[2 * i + 1] * xa;
        double checked[4];
        ASSERT_TRUE(opm2_aux_frame(m.get(), block, checked));
        // Interpolated pole components no longer form a unit vector and have to be normalised; the
        // fourth value is the angle and stays as it is.
        if (r == 4) {
          const double norm = std::sqrt(frame[0] * frame[0] + frame[1] * frame[1] + frame[2] * frame[2]);
          for (int i = 0; i < 3; ++i) frame[i] /= norm;
        }
        for (size_t i = 0; i < r; ++i) EXPECT_NEAR(checked[i], frame[i], 1e-15);
      }
      Km s;
      ASSERT_TRUE(state_km(m.get(), t, &s)) << row.what << " " << offset;
      const Vector3* got[3] = {&s.p, &s.v, &s.a};
      for (int d = 0; d < 3; ++d) {
        // Chain rule: one factor of dx/dt for each order of derivative.
        const double factor = d == 0 ? 1 : d == 1 ? f : f * f;
        Vector3 raw{cheb(c[0], 3, x, d), cheb(c[1], 3, x, d), cheb(c[2], 3, x, d)};
        if (!trend) {
          // The mean series go to x and y; z has none. They are added before the rotation because
          // they are given in the tilted frame.
          raw.x += cheb(mean_a, mm, x, d);
          raw.y += cheb(mean_b, mm, x, d);
        }
        vec3_scale(&raw, raw, factor);
        Vector3 expected;
        if (row.kind == 4) {
          rotate_by_pole_frame(&expected, raw, Vector3{frame[0], frame[1], frame[2]}, frame[3]);
        } else {
          rotate_by_pq_frame(&expected, raw, frame[0], frame[1], frame[2]);
        }
        // Relative to the size of the vector, with a floor of 1e-12 for components near zero.
        const double tol = 1e-12 * (1 + vec3_norm(expected));
        EXPECT_NEAR(got[d]->x, expected.x, tol) << row.what << " d" << d << " at " << offset;
        EXPECT_NEAR(got[d]->y, expected.y, tol) << row.what << " d" << d << " at " << offset;
        EXPECT_NEAR(got[d]->z, expected.z, tol) << row.what << " d" << d << " at " << offset;
      }
      // The rotation is fixed within a block, so the rates are the
      // derivatives of the positions.
      if (offset == 1.7 || offset == 6.1) {
        Vector3 r0, r1, v0;
        // Central difference over 2e-3 day. The two offsets lie well inside their blocks; at 0, 5
        // or 10 a neighbouring instant would fall in another block or outside the span.
        ASSERT_TRUE(opm2_evaluate_position_velocity(plus(t, -1e-3), m.get(), &r0, &v0));
        ASSERT_TRUE(opm2_evaluate_position_velocity(plus(t, 1e-3), m.get(), &r1, &v0));
        EXPECT_NEAR((r1.x - r0.x) / 2e-3, s.v.x, 1e-5 * (1 + std::fabs(s.v.x))) << row.what;
        EXPECT_NEAR((r1.z - r0.z) / 2e-3, s.v.z, 1e-5 * (1 + std::fabs(s.v.z))) << row.what;
      }
    }
  }
}

TEST(Opm2Evaluation, AuxiliaryFrameOfAOneBlockFileIsItsConstantTerms) {
  Product p;
  p.kind = 3;
  // The first two numbers are the means of x and y. The slopes of 9 are large on purpose: any
  // share of them in the result would be plain to see.
  p.modl = opm2_fixture::doubles_chunk({1, 2, 0.2, 9, 0.3, 9, 0.4, 9});  // R = 3
  ModelPtr m = load(p.bytes());
  ASSERT_TRUE(m);
  // With one block both mid-points coincide, so the usual argument would divide by hi - lo = 0.
  // The frame must come from the constants alone.
  EXPECT_EQ(m->aux_lo, m->aux_hi);
  double frame[4];
  ASSERT_TRUE(opm2_aux_frame(m.get(), 0, frame));
  EXPECT_EQ(frame[0], 0.2);
  EXPECT_EQ(frame[1], 0.3);
  EXPECT_EQ(frame[2], 0.4);
  EXPECT_FALSE(opm2_aux_frame(m.get(), 1, frame));
  EXPECT_FALSE(opm2_trend_frame(m.get(), 0, frame));  // no trend terms

  // A pole that vanishes at a block mid-point cannot be normalised.
  Product degenerate;
  degenerate.kind = 4;
  // The three pole pairs are zero and only the angle is set. The model loads, but both the frame
  // and the position must fail, as a zero vector has no direction.
  degenerate.modl = opm2_fixture::doubles_chunk({1, 2, 0, 0, 0, 0, 0, 0, 0.5, 0});
  m = load(degenerate.bytes());
  ASSERT_TRUE(m);
  Vector3 r;
  EXPECT_FALSE(opm2_aux_frame(m.get(), 0, frame));
  EXPECT_FALSE(opm2_evaluate_position(jd(degenerate.epoch + 0.5), m.get(), &r));
}

// Follows a provider from creation through its callbacks to a failed refill. The callbacks take
// the model handle as their user pointer and must agree with one another to the last bit.
TEST(Opm2Provider, CallbacksAndLifecycle) {
  const Product p = stepped_product({0, 4, 2451545.0, 2.0, 1, 0.0, 0.0});
  const Bytes b = p.bytes();
  EphemerisProvider provider;
  ASSERT_TRUE(make_opm2_provider(b.data(), b.size(), nullptr, &provider));
  EXPECT_EQ(provider.source_kind, kSourceKindOpm2);
  ASSERT_EQ(provider.handles.size(), 1u);
  EXPECT_TRUE(provider.body_index.empty());
  EXPECT_FALSE(provider.owner);
  const Opm2Model* model = static_cast<const Opm2Model*>(provider.handles[0]);
  EXPECT_EQ(provider.footprint, model->footprint);
  EXPECT_EQ(model->grid.block_count, 4u);

  // The one handle answers for the file's target only.
  EXPECT_EQ(provider.body_id, p.target);
  BodyStateSource source;
  const SplitJulianDate t = jd(2451545.0 + 3.3);
  StateVector full;
  // Asking for a foreign body still yields a source; the refusal comes when that source is
  // evaluated.
  ASSERT_TRUE(provider.body_state_source(12345, &source));
  EXPECT_FALSE(evaluate_body_state(t, &source, 7, &full));
  ASSERT_TRUE(provider.body_state_source(p.target, &source));
  ASSERT_TRUE(evaluate_body_state(t, &source, 7, &full));
  Vector3 pos, vel, pos2, vel2, acc;
  ASSERT_TRUE(provider.position(t, source.user, &pos));
  ASSERT_TRUE(provider.velocity(t, source.user, &vel));
  ASSERT_TRUE(provider.position_velocity(t, source.user, &pos2, &vel2));
  ASSERT_TRUE(provider.acceleration(t, source.user, &acc));
  EXPECT_EQ(vel.x, vel2.x);
  EXPECT_EQ(vel.z, vel2.z);
  EXPECT_EQ(pos.y, pos2.y);
  EXPECT_EQ(full.position.x, pos.x);
  EXPECT_EQ(full.velocity.y, vel.y);
  EXPECT_EQ(full.acceleration.z, acc.z);
  const double u = 3.3;
  // 3.3 days falls in block 1, which spans days 2 to 4: 150000 + 1000 + 99 - 7.623 = 151091.377
  // km. Dividing by kOpm2AuPerKm turns the callback's astronomical units back into km.
  EXPECT_NEAR(pos.x / kOpm2AuPerKm, stepped_value(0, 1, u), 1e-7);
  EXPECT_NEAR(vel.x / kOpm2AuPerKm, kQuadratic[0][1] + 2 * kQuadratic[0][2] * u, 1e-6);
  EXPECT_NEAR(acc.x / kOpm2AuPerKm, 2 * kQuadratic[0][2], 1e-6);

  // Absent outputs fail.
  EXPECT_FALSE(provider.position(t, source.user, nullptr));
  EXPECT_FALSE(provider.position_velocity(t, source.user, &pos, nullptr));
  EXPECT_FALSE(provider.state(t, source.user, nullptr));
  EXPECT_FALSE(provider.position(t, nullptr, &pos));

  // A windowed provider holds only the window's blocks.
  Opm2ProviderOptions options;
  options.windowed = 1;
  options.jd_from = 2451545.0 + 2.0;
  options.jd_to = 2451545.0 + 4.0;
  EphemerisProvider windowed;
  ASSERT_TRUE(make_opm2_provider(b.data(), b.size(), &options, &windowed));
  const Opm2Model* wm = static_cast<const Opm2Model*>(windowed.handles[0]);
  // The window ends where block 2 begins, and that block is not loaded, so block 1 is the only one
  // held.
  EXPECT_EQ(wm->grid.first_block, 1);
  EXPECT_EQ(wm->grid.block_count, 1u);
  EXPECT_LT(windowed.footprint, provider.footprint);
  EXPECT_TRUE(windowed.position(t, windowed.handles[0], &pos2));
  // Loading fewer blocks must not change the result even in the last bit.
  EXPECT_EQ(pos2.x, pos.x);
  // Day 5 is in the file but outside the window.
  EXPECT_FALSE(windowed.position(jd(2451545.0 + 5.0), windowed.handles[0], &pos2));

  // Refilling a provider with a bad image releases the model it held and
  // leaves it empty (the sanitizer build would report a leak otherwise).
  EphemerisProvider spare;
  ASSERT_TRUE(make_opm2_provider(b.data(), b.size(), nullptr, &spare));
  Bytes bad = b;
  // Works on a copy, so the good bytes remain for the calls further down.
  bad[0] = 'X';
  EXPECT_FALSE(make_opm2_provider(bad.data(), bad.size(), nullptr, &spare));
  EXPECT_TRUE(spare.handles.empty());
  EXPECT_EQ(spare.source_kind, kSourceKindEmpty);
  EXPECT_EQ(spare.position, nullptr);
  // Too short an image, no image and no provider to fill each give false, not a crash.
  EXPECT_FALSE(make_opm2_provider(b.data(), 3, nullptr, &spare));
  EXPECT_FALSE(make_opm2_provider(nullptr, 0, nullptr, &spare));
  EXPECT_FALSE(make_opm2_provider(b.data(), b.size(), nullptr, nullptr));
  // Releasing a null model is allowed.
  free_opm2_model(nullptr);
}

}  // namespace
}  // namespace orvane
