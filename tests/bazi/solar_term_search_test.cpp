#include "bazi/solar_term_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>
#include <algorithm>

#include "math/vector_math.h"
#include "bazi/calendar_context.h"
#include "bazi/chart.h"
#include "bazi/luck_cycles.h"
#include "ephemeris/builtin/builtin_provider.h"
#include "ephemeris/runtime/body_state.h"
#include "ephemeris/runtime/quiet_data_roots.h"
#include "ephemeris/runtime/query_context.h"
#include "reference_data.h"
#include "ephemeris/runtime/runtime_service.h"
#include "models/model_registry.h"
#include "generated/solar_term_reference.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// ---------------------------------------------------------------------------
// The bracketed solver.

struct Poly {
  double c0, c1, c3;  // F(x) = c0 + c1 x + c3 x^3
  int32_t calls = 0;
  int32_t fail_after = -1;
};

bool poly(double x, void* user, double* f, double* df) {
  auto* p = static_cast<Poly*>(user);
  if (p->fail_after >= 0 && p->calls >= p->fail_after) return false;
  ++p->calls;
  *f = p->c0 + p->c1 * x + p->c3 * x * x * x;
  *df = p->c1 + 3.0 * p->c3 * x * x;
  return true;
}

TEST(SolarTermSolverTest, NewtonInsideTheBracketBisectionOtherwise) {
  struct Case {
    const char* why;
    Poly p;
    double a, b, guess, min_df, limit, root;
    int32_t max_evaluations;
  };
  const Case cases[] = {
      {"linear: one Newton step", {-3.0, 2.0, 0.0}, 0.0, 10.0, 5.0, 1e-8, 45.0, 1.5, 48},
      {"cubic", {-2.0, 0.0, 1.0}, 0.0, 4.0, 3.0, 1e-8, 45.0, std::cbrt(2.0), 48},
      {"guess outside: midpoint", {-3.0, 2.0, 0.0}, 0.0, 10.0, 20.0, 1e-8, 45.0, 1.5, 48},
      // A flat derivative bars Newton: pure bisection still converges.
      {"bisection only", {-3.0, 2.0, 0.0}, 0.0, 10.0, 5.0, 1e9, 45.0, 1.5, 60},
  };
  for (const Case& c : cases) {
    Poly p = c.p;
    RootSolveOutput out;
    const double fa = p.c0 + p.c1 * c.a + p.c3 * c.a * c.a * c.a;
    const double fb = p.c0 + p.c1 * c.b + p.c3 * c.b * c.b * c.b;
    ASSERT_TRUE(solve_root_newton_bisect(poly, &p, c.max_evaluations, c.a, fa, c.b, fb, c.guess,
                                         1e-12, c.min_df, c.limit, &out))
        << c.why;
    EXPECT_NEAR(out.root, c.root, 1e-11) << c.why;
    EXPECT_EQ(out.evaluations, p.calls) << c.why;
    EXPECT_EQ(out.last_x, out.root) << c.why;
  }
}

TEST(SolarTermSolverTest, RefusalsAndFailures) {
  Poly p{-3.0, 2.0, 0.0};
  RootSolveOutput out;
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 48, 0, -3, 10, 17, 5, -1.0, 1e-8, 45, &out));
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 0, 0, -3, 10, 17, 5, 1e-12, 1e-8, 45, &out));
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 48, 0, 1, 10, 17, 5, 1e-12, 1e-8, 45, &out));
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 48, 0, -3, 10, -1, 5, 1e-12, 1e-8, 45, &out));
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 48, 10, -3, 0, 17, 5, 1e-12, 1e-8, 45, &out));
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 48, 0, kNaN, 10, 17, 5, 1e-12, 1e-8, 45, &out));
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 48, 0, -3, 10, 17, 5, 1e-12, 1e-8, 45, nullptr));
  EXPECT_EQ(p.calls, 0);
  // Too few evaluations for bisection alone.
  EXPECT_FALSE(solve_root_newton_bisect(poly, &p, 3, 0, -3, 10, 17, 5, 1e-12, 1e9, 45, &out));
  EXPECT_EQ(out.evaluations, 3);
  // A clamped Newton step inside the bracket is still taken over bisection:
  // with a tiny limit the iteration creeps and runs out of evaluations.
  Poly creeping{-3.0, 2.0, 0.0};
  EXPECT_FALSE(
      solve_root_newton_bisect(poly, &creeping, 60, 0, -3, 10, 17, 9, 1e-12, 1e-8, 1e-3, &out));
  EXPECT_NEAR(out.last_x, 9.0 - 59 * 1e-3, 1e-9);
  EXPECT_NEAR(out.next, 9.0 - 60 * 1e-3, 1e-9);
  // A failing function fails the solve and keeps the last good point.
  Poly failing{-3.0, 2.0, 0.0, 0, 1};
  EXPECT_FALSE(
      solve_root_newton_bisect(poly, &failing, 48, 0, -3, 10, 17, 9, 1e-12, 1e9, 45, &out));
  EXPECT_EQ(out.evaluations, 1);
  EXPECT_EQ(out.last_x, 9.0);
}

// ---------------------------------------------------------------------------
// The crossing search over a synthetic longitude.

struct SyntheticSky {
  SplitJulianDate epoch{2451545, 0.0};
  double lon0 = 0.0;   // rad at the epoch
  double rate = 0.0;   // rad/day
  Status status = ok;  // returned instead of a longitude when not ok
  int32_t calls = 0;
};
SyntheticSky g_sky;

Status synthetic_probe(const ChineseCalendarContext*, int32_t, SplitJulianDate t, int32_t,
                       uint32_t, double* lon_and_rate, EphemerisDiagnostic* diagnostic) {
  ++g_sky.calls;
  if (diagnostic != nullptr) diagnostic->jd_tdb = t;
  if (g_sky.status != ok) return g_sky.status;
  lon_and_rate[0] = g_sky.lon0 + g_sky.rate * split_jd_difference(t, g_sky.epoch);
  lon_and_rate[1] = g_sky.rate;
  return ok;
}

ChineseCalendarContext plain_context() {
  ChineseCalendarContext ctx;
  chinese_calendar_context_init_default(&ctx);
  chinese_calendar_config_from_offset(&ctx.config, 480);
  return ctx;
}

TEST(SolarTermCrossingTest, SteppingAndRefinementOnALinearLongitude) {
  const ChineseCalendarContext ctx = plain_context();
  struct Case {
    const char* why;
    double lon0, rate, target;
    int32_t sign;
    Status status;
    double days;  // expected offset of the answer from the epoch
  };
  const double sun = 2 * kPi / 365.2422;
  const Case cases[] = {
      {"ten days ahead", 0.0, sun, 10 * sun, 1, ok, 10.0},
      {"across 360 degrees", 350 * kDeg, sun, 5 * kDeg, 1, ok, 15 * kDeg / sun},
      {"already there", 1.0, sun, 1.0, 1, ok, 0.0},
      {"backward", 0.0, sun, -20 * sun, -1, ok, -20.0},
      {"fast body: quarter turns per step", 0.0, 13 * kDeg, 350 * kDeg, 1, ok, 350.0 / 13.0},
      {"not reached within 400 days", 0.0, 0.5 * kDeg, 359 * kDeg, 1, event_not_found, 0},
      {"too slow at the start", 0.0, 1e-9, 1.0, 1, ephemeris_block_evaluation_failed, 0},
  };
  for (const Case& c : cases) {
    g_sky = SyntheticSky{};
    g_sky.lon0 = c.lon0;
    g_sky.rate = c.rate;
    LongitudeSearchRecord record;
    record.ctx = &ctx;
    record.start = g_sky.epoch;
    record.sign = c.sign;
    record.probe = synthetic_probe;
    EphemerisDiagnostic diagnostic{};
    record.diagnostic = &diagnostic;
    SplitJulianDate out;
    ASSERT_EQ(search_longitude_crossing(&record, c.target, &out), c.status) << c.why;
    if (c.status == ok) {
      EXPECT_NEAR(split_jd_difference(out, g_sky.epoch), c.days, 1e-8) << c.why;
      EXPECT_EQ(diagnostic.status, ok) << c.why;
    } else {
      EXPECT_TRUE(std::isnan(out.fraction)) << c.why;
      EXPECT_EQ(diagnostic.status, c.status) << c.why;  // written by the failing search
      EXPECT_EQ(diagnostic.target_id, 10) << c.why;
    }
  }
}

TEST(SolarTermCrossingTest, SearchesFromOneStartShareTheirEvaluations) {
  const ChineseCalendarContext ctx = plain_context();
  // The first search steps farthest; the others find their brackets among its
  // steps and evaluate only inside them.
  const double targets[] = {300 * kDeg, 30 * kDeg, 200 * kDeg};
  SplitJulianDate plain[3], shared[3];
  EphemerisDiagnostic plain_diag[3], shared_diag[3];
  int32_t plain_calls = 0;
  LongitudeMemo memo;
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < 3; ++k) {
      g_sky = SyntheticSky{};
      g_sky.rate = 0.9 * kDeg;
      LongitudeSearchRecord record;
      record.ctx = &ctx;
      record.start = g_sky.epoch;
      record.probe = synthetic_probe;
      EphemerisDiagnostic& d = pass == 0 ? plain_diag[k] : shared_diag[k];
      d = EphemerisDiagnostic{};
      record.diagnostic = &d;
      record.memo = pass == 0 ? nullptr : &memo;
      ASSERT_EQ(search_longitude_crossing(&record, targets[k], pass == 0 ? &plain[k] : &shared[k]),
                ok);
      if (pass == 0) plain_calls += g_sky.calls;
      if (pass == 1 && k > 0) {
        EXPECT_LT(g_sky.calls, 10) << k;
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(split_jd_equal(plain[k], shared[k])) << k;
    EXPECT_TRUE(split_jd_equal(plain_diag[k].jd_tdb, shared_diag[k].jd_tdb)) << k;
  }
  EXPECT_LT(memo.entries.size(), static_cast<size_t>(plain_calls));
}

TEST(SolarTermCrossingTest, EphemerisStatusesAndBadArguments) {
  const ChineseCalendarContext ctx = plain_context();
  LongitudeSearchRecord record;
  record.ctx = &ctx;
  record.start = SplitJulianDate{2451545, 0.0};
  record.probe = synthetic_probe;
  SplitJulianDate out;
  struct Case {
    Status from_ephemeris, from_search;
  };
  const Case cases[] = {
      {ephemeris_route_not_found, event_not_found},
      {ephemeris_time_not_covered, event_not_found},
      {composite_component_missing, event_not_found},
      {composite_component_not_covered, event_not_found},
      {ephemeris_block_load_failed, ephemeris_block_load_failed},  // passed through
  };
  for (const Case& c : cases) {
    g_sky = SyntheticSky{};
    g_sky.status = c.from_ephemeris;
    EXPECT_EQ(search_longitude_crossing(&record, 1.0, &out), c.from_search) << c.from_ephemeris;
  }
  g_sky = SyntheticSky{};
  g_sky.rate = 0.017;
  EXPECT_EQ(search_longitude_crossing(&record, kNaN, &out), invalid_argument);
  record.start = SplitJulianDate{0, kNaN};
  EXPECT_EQ(search_longitude_crossing(&record, 1.0, &out), invalid_argument);

  // Flag checks of the public entry point come before any evaluation.
  const SplitJulianDate start{2451545, 0.0};
  for (uint64_t bad : {uint64_t{0x2}, uint64_t{0x4}, uint64_t{1} << 33, uint64_t{1} << 63}) {
    EXPECT_EQ(find_longitude_crossing(&ctx, 10, start, 1, bad, &out, 1.0, nullptr),
              unsupported_operation)
        << bad;
  }
  EXPECT_EQ(find_longitude_crossing(&ctx, 10, start, 1, 0, nullptr, 1.0, nullptr),
            invalid_argument);
  EXPECT_EQ(find_longitude_crossing(nullptr, 10, start, 1, 0, &out, 1.0, nullptr),
            invalid_argument);
  EXPECT_EQ(find_longitude_crossing(&ctx, 10, start, 1, 0, &out, INFINITY, nullptr),
            invalid_argument);
}

// ---------------------------------------------------------------------------
// Solar terms through the runtime and the built-in ephemeris.

class SolarTermEphemerisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RuntimeConfig config;
    runtime_config_defaults(&config);
    ASSERT_TRUE(runtime_initialize(config));
  }

  ChineseCalendarContext context(int32_t offset_minutes = 480) {
    QueryContext source;
    query_context_copy_default(&source);
    ChineseCalendarConfig config;
    chinese_calendar_config_from_offset(&config, offset_minutes);
    ChineseCalendarContext ctx;
    EXPECT_EQ(chinese_calendar_context_init(&ctx, &source, &config), ok);
    return ctx;
  }

  static double tt_minus_ut_days(const ChineseCalendarContext& ctx, SplitJulianDate ut) {
    return compute_delta_t(ctx.query.delta_t_model, ctx.query.delta_t_ephemeris, ut, nullptr,
                           nullptr) /
           86400.0;
  }
};

TEST_F(SolarTermEphemerisTest, TermsAgreeWithTheIndependentReference) {
  const ChineseCalendarContext ctx = context();
  double worst = 0.0;
  int32_t worst_year = 0, worst_index = 0, n = 0;
  for (const auto& ref : reference::kSolarTermInstants) {
    const SplitJulianDate tt{ref.tt_day, ref.tt_fraction};
    const double target = std::fmod(270.0 + 15.0 * ref.index, 360.0) * kDeg;
    SplitJulianDate ut;
    if (n++ % 8 == 0) {
      // Every eighth term through the whole search: a day later, the latest
      // term at or before is this one.
      JieSearchResult term;
      ASSERT_EQ(find_solar_term(&ctx, split_jd_plus_days(tt, 1.0), 0, 0, &term, nullptr), ok);
      EXPECT_EQ(term.term_index, ref.index) << ref.year;
      EXPECT_DOUBLE_EQ(term.term_longitude, target);
      // The local day is the UTC+8 civil date of the instant.
      EXPECT_EQ(term.local_day, split_jd_plus_days(term.instant_ut, 480.0 / 1440.0 + 0.5).day);
      ut = term.instant_ut;
    } else {
      ASSERT_EQ(find_sun_longitude_time(&ctx, split_jd_minus_days(tt, 3.0), 0, &ut, nullptr,
                                        target),
                ok);
    }
    const double seconds =
        std::fabs(split_jd_difference(ut, tt) + tt_minus_ut_days(ctx, ut)) * 86400.0;
    if (seconds > worst) {
      worst = seconds;
      worst_year = ref.year;
      worst_index = ref.index;
    }
  }
  std::printf("worst difference from the reference: %.3f s (%d, term %d)\n", worst, worst_year,
              worst_index);
  EXPECT_LT(worst, 2.0);
}

TEST_F(SolarTermEphemerisTest, CrossingsInTerrestrialTimeForwardAndBackward) {
  const ChineseCalendarContext ctx = context();
  // A few reference terms found from TT starts on either side, with no Delta T
  // involved: the same instant from both directions.
  for (size_t k = 0; k < std::size(reference::kSolarTermInstants); k += 23) {
    const auto& ref = reference::kSolarTermInstants[k];
    const SplitJulianDate tt{ref.tt_day, ref.tt_fraction};
    const double target = std::fmod(270.0 + 15.0 * ref.index, 360.0) * kDeg;
    SplitJulianDate forward, backward;
    EphemerisDiagnostic diagnostic{};
    ASSERT_EQ(find_longitude_crossing(&ctx, 10, split_jd_minus_days(tt, 3.0), 0, 0, &forward,
                                      target, &diagnostic),
              ok);
    EXPECT_EQ(diagnostic.status, ok);
    ASSERT_EQ(find_longitude_crossing(&ctx, 10, split_jd_plus_days(tt, 5.5), 0,
                                      kCrossingBackward, &backward, target, nullptr),
              ok);
    EXPECT_LT(std::fabs(split_jd_difference(forward, tt)) * 86400.0, 2.0) << ref.year;
    EXPECT_LT(std::fabs(split_jd_difference(backward, forward)) * 86400.0, 1e-3) << ref.year;
  }
}

TEST_F(SolarTermEphemerisTest, PreviousAndNextJieAroundAnInstant) {
  const ChineseCalendarContext ctx = context();
  // Lichun 2024 (index 3, 315 degrees), early on 4 February.
  JieSearchResult lichun;
  ASSERT_EQ(find_previous_jie(&ctx, SplitJulianDate{2460345, 0.0}, &lichun, nullptr), ok);
  EXPECT_EQ(lichun.term_index, 3);
  CalendarDateTime civil;
  ASSERT_TRUE(split_jd_to_civil(split_jd_plus_days(lichun.instant_ut, 480.0 / 1440.0), &civil));
  EXPECT_EQ(civil.year, 2024);
  EXPECT_EQ(civil.month, 2);
  EXPECT_EQ(civil.day, 4);
  EXPECT_EQ(civil.hour, 16);  // 16:27 Beijing time

  struct Case {
    const char* why;
    double offset_days;  // of the probe from the jie
    int32_t previous, next;
  };
  const Case cases[] = {
      {"exactly at the jie", 0.0, 3, 5},
      {"within 1e-10 day after", 0.5e-10, 3, 5},
      {"a second before", -1.0 / 86400.0, 1, 3},
      {"a day after", 1.0, 3, 5},
      {"past the zhongqi between", 20.0, 3, 5},
  };
  for (const Case& c : cases) {
    const SplitJulianDate probe = split_jd_plus_days(lichun.instant_ut, c.offset_days);
    JieSearchResult previous, next;
    ASSERT_EQ(find_previous_jie(&ctx, probe, &previous, nullptr), ok) << c.why;
    ASSERT_EQ(find_next_jie(&ctx, probe, &next, nullptr), ok) << c.why;
    EXPECT_EQ(previous.term_index, c.previous) << c.why;
    EXPECT_EQ(next.term_index, c.next) << c.why;
    EXPECT_LE(split_jd_difference(previous.instant_ut, probe), 1e-10) << c.why;
    EXPECT_GT(split_jd_difference(next.instant_ut, probe), 1e-10) << c.why;
    // Searches from other starts agree to well within a millisecond.
    EXPECT_NEAR(split_jd_difference(previous.instant_ut, lichun.instant_ut),
                c.previous == 3 ? 0.0 : -29.8, c.previous == 3 ? 1e-8 : 1.0)
        << c.why;
  }
}

TEST_F(SolarTermEphemerisTest, ParityChoosesTheTerms) {
  const ChineseCalendarContext ctx = context();
  // 2024-12-25: the solstice (index 0) is the latest term of any kind, Daxue
  // (index 23) the latest jie.
  const SplitJulianDate probe{2460670, 0.0};
  JieSearchResult any, jie, even;
  ASSERT_EQ(find_solar_term(&ctx, probe, 0, 0, &any, nullptr), ok);
  ASSERT_EQ(find_solar_term(&ctx, probe, 0, 1, &jie, nullptr), ok);
  ASSERT_EQ(find_solar_term(&ctx, probe, 0, 2, &even, nullptr), ok);
  EXPECT_EQ(any.term_index, 0);
  EXPECT_DOUBLE_EQ(any.term_longitude, 270.0 * kDeg);
  EXPECT_EQ(jie.term_index, 23);
  EXPECT_EQ(even.term_index, 0);
  JieSearchResult next_even;
  ASSERT_EQ(find_solar_term(&ctx, probe, 1, 7, &next_even, nullptr), ok);
  EXPECT_EQ(next_even.term_index, 2);  // Dahan
}

// ---------------------------------------------------------------------------
// The term search against a plain stepping search: from 40 days before the
// instant, the seven candidate terms from three bands below the Sun's to
// three above, each stepped to and solved from that one start, the best
// previous and next jie taken among them. A candidate behind the start is
// only reached round the year, more than 300 days on, and can be neither
// answer; it is not searched, which keeps this reference affordable.

struct SteppedJie {
  JieSearchResult previous, next;
};

Status stepping_jie(const ChineseCalendarContext& ctx, SplitJulianDate instant, SteppedJie* out) {
  constexpr double kStep = kPi / 12.0;
  jie_search_result_init(&out->previous);
  jie_search_result_init(&out->next);
  double state[kBodyStateOutputs] = {};
  Status s = body_state_in_time_scale(&ctx.query, 10, instant, kBodyRadians, state, nullptr);
  if (s != ok) return s;
  const double w = normalize_angle(state[0]);
  const int32_t g0 = static_cast<int32_t>(std::floor(w / kStep)) + 2;
  LongitudeMemo memo;
  LongitudeSearchRecord record;
  record.ctx = &ctx;
  record.flags = kBodyRates | kBodyRadians;
  record.start = split_jd_minus_days(instant, 40.0);
  record.memo = &memo;
  double at_start[2];
  s = evaluate_longitude_offset(&record, at_start, 0.0);
  if (s != ok) return s;
  bool have_previous = false, have_next = false;
  for (int32_t n = 0; n < 7; ++n) {
    const int32_t g = (g0 + n) % 24;
    if (g % 2 != 0) continue;  // jie only: odd index g + 1
    const double target = static_cast<double>((g + 19) % 24) * kStep;
    if (normalize_angle(target - at_start[0]) > kPi) continue;  // behind the start
    SplitJulianDate when;
    s = search_longitude_crossing(&record, target, &when);
    if (s != ok) return s;
    const JieSearchResult c{static_cast<uint8_t>((g + 1) % 24), target, when, 0};
    const double d = split_jd_difference(when, instant);
    if (d <= 1e-10) {
      if (!have_previous || !split_jd_greater_equal(out->previous.instant_ut, when)) {
        out->previous = c;
      }
      have_previous = true;
    } else {
      if (!have_next || !split_jd_greater_equal(when, out->next.instant_ut)) out->next = c;
      have_next = true;
    }
  }
  return have_previous && have_next ? ok : event_not_found;
}

// Instants spread over 1900-2100 by a fixed linear congruential sequence.
std::vector<SplitJulianDate> spread_instants(int32_t count, uint64_t seed) {
  std::vector<SplitJulianDate> out;
  const double first = 2415020.5, span = 2488069.5 - 2415020.5;  // 1900-01-01 to 2100-01-01
  for (int32_t i = 0; i < count; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;  // 2^53
    SplitJulianDate t;
    split_jd_from_double(first + u * span, &t);
    out.push_back(t);
  }
  return out;
}

// How far (days) the Sun's longitude at t is from the term's: the distance
// of an instant from the root it stands for.
double residual_days(const ChineseCalendarContext& ctx, const JieSearchResult& term) {
  double state[kBodyStateOutputs] = {};
  EXPECT_EQ(body_state_in_time_scale(&ctx.query, 10, term.instant_ut, kBodyRadians | kBodyRates,
                                     state, nullptr),
            ok);
  return std::fabs(angle_difference(state[0], term.term_longitude)) / state[3];
}

TEST_F(SolarTermEphemerisTest, TermSearchAgreesWithSteppingSearch) {
  const ChineseCalendarContext ctx = context();
  double worst = 0.0;
  int32_t beyond = 0;
  for (const SplitJulianDate t : spread_instants(2000, 18)) {
    SteppedJie stepped;
    ASSERT_EQ(stepping_jie(ctx, t, &stepped), ok);
    JieSearchResult previous, next;
    ASSERT_EQ(find_jie_pair(&ctx, t, &previous, &next, nullptr), ok);
    for (const auto& [found, reference] :
         {std::pair{previous, stepped.previous}, std::pair{next, stepped.next}}) {
      // Within 1e-9 day of a term the two may place the instant on either
      // side of it.
      if (found.term_index != reference.term_index) {
        EXPECT_LT(std::fabs(split_jd_difference(t, reference.instant_ut)), 1e-9);
        continue;
      }
      EXPECT_EQ(found.term_longitude, reference.term_longitude);
      const double d = std::fabs(split_jd_difference(found.instant_ut, reference.instant_ut));
      worst = std::max(worst, d);
      if (d <= 1e-9) continue;
      // The solver stops at 1e-10 rad (up to 6e-9 day of the Sun's motion):
      // beyond 1e-9 day, the two may differ by no more than their own
      // distances from the root.
      ++beyond;
      EXPECT_LE(d, 1e-11 + residual_days(ctx, found) + residual_days(ctx, reference))
          << t.day << " " << t.fraction;
      EXPECT_LE(residual_days(ctx, found), 1e-9) << t.day << " " << t.fraction;
    }
  }
  std::printf("largest difference from the stepping search: %.3g day; %d beyond 1e-9 day\n",
              worst, beyond);
}

// The jie a qiyun counts to is the one of the full pair, whether the forward
// case searches the previous jie (the Sun within a minute or so of a jie:
// instants 3e-5 day from a jie) or only the next one.
TEST_F(SolarTermEphemerisTest, QiyunJieIsThatOfThePair) {
  const ChineseCalendarContext ctx = context();
  std::vector<SplitJulianDate> instants = spread_instants(300, 77);
  for (int32_t i = 0; i < 100; ++i) {
    JieSearchResult jie;
    ASSERT_EQ(find_previous_jie(&ctx, instants[i], &jie, nullptr), ok);
    for (double offset : {-3e-5, 3e-5, 1e-3}) {
      SplitJulianDate t;
      ASSERT_TRUE(split_jd_add_days(jie.instant_ut, &t, offset));
      instants.push_back(t);
    }
  }
  for (const SplitJulianDate t : instants) {
    JieSearchResult previous, next;
    ASSERT_EQ(find_jie_pair(&ctx, t, &previous, &next, nullptr), ok);
    const bool at = std::fabs(split_jd_difference(t, previous.instant_ut)) <= 1e-10;
    for (int32_t direction : {1, -1}) {
      JieSearchResult jie;
      bool at_jie = true;
      solar_term_memo_clear();  // the searching path, not the memo's
      ASSERT_EQ(find_qiyun_jie(&ctx, t, direction, &jie, &at_jie, nullptr), ok);
      const JieSearchResult& expected = direction == 1 && !at ? next : previous;
      EXPECT_EQ(at_jie, at);
      EXPECT_EQ(jie.term_index, expected.term_index);
      EXPECT_TRUE(split_jd_equal(jie.instant_ut, expected.instant_ut))
          << t.day << " " << t.fraction;
      EXPECT_EQ(jie.local_day, expected.local_day);
    }
  }
}

TEST_F(SolarTermEphemerisTest, BirthsAtFoundJieAreAtThem) {
  const ChineseCalendarContext ctx = context();
  BaziOptions o = bazi_options_default();
  BaziContext options;
  ASSERT_EQ(bazi_options_set(&options, &o), ok);
  BaziChart chart;
  bazi_chart_init(&chart);
  chart.pillars[0] = 0x00;  // jia zi: a yang year, so gender 1 counts forward and 0 back
  int32_t checked = 0;
  for (const SplitJulianDate t : spread_instants(1000, 1901)) {
    JieSearchResult jie, again, next;
    ASSERT_EQ(find_previous_jie(&ctx, t, &jie, nullptr), ok);
    ASSERT_EQ(find_jie_pair(&ctx, jie.instant_ut, &again, &next, nullptr), ok);
    EXPECT_EQ(again.term_index, jie.term_index);
    EXPECT_TRUE(split_jd_equal(again.instant_ut, jie.instant_ut));
    EXPECT_TRUE(std::isnan(next.term_longitude));  // at the jie: no next one needed
    ASSERT_EQ(find_next_jie(&ctx, jie.instant_ut, &next, nullptr), ok);
    EXPECT_EQ(next.term_index, (jie.term_index + 2) % 24);
    CalendarDateTime civil;
    ASSERT_TRUE(split_jd_to_civil(jie.instant_ut, &civil));
    for (int32_t gender : {0, 1}) {
      QiyunResult q;
      ASSERT_EQ(bazi_calc_qiyun(&options, &ctx, jie.instant_ut, civil, &chart, gender, &q,
                                nullptr),
                ok);
      EXPECT_EQ(q.jie_interval_days, 0.0) << jie.instant_ut.day << " gender " << gender;
      EXPECT_EQ(q.reference_jie_index, jie.term_index);
      EXPECT_TRUE(split_jd_equal(q.reference_jie_jd_ut, jie.instant_ut));
      EXPECT_TRUE(split_jd_equal(q.start_jd_ut, jie.instant_ut));
    }
    ++checked;
  }
  EXPECT_EQ(checked, 1000);
}

// Every term's search starts before the term and within the crossing
// search's first two-day step of it, so the first step brackets it: checked
// for every ninth term over the whole built-in span (3000 BC to AD 3000),
// where the estimate's fit is carried far beyond the years it was made on.
TEST_F(SolarTermEphemerisTest, EachTermStartsWithinOneStepBeforeIt) {
  const ChineseCalendarContext ctx = context();
  constexpr double kFirst = 625306.84 + 3.0, kLast = 2816794.84 - 5.0;  // the built-in Earth's span
  constexpr double kTermsPerDay = 24.0 / 365.2422;
  const int64_t n_first = 18 + static_cast<int64_t>((kFirst - 2451535.0) * kTermsPerDay) + 2;
  const int64_t n_last = 18 + static_cast<int64_t>((kLast - 2451535.0) * kTermsPerDay) - 2;
  double least_days = 1e9, most_days = 0.0;
  int32_t checked = 0;
  for (int64_t n = n_first; n <= n_last; n += 9) {
    SplitJulianDate start;
    ASSERT_EQ(solar_term_search_start(&ctx, n, &start), ok) << n;
    double at_start[kBodyStateOutputs] = {}, at_step[kBodyStateOutputs] = {};
    ASSERT_EQ(body_state_in_time_scale(&ctx.query, 10, start, kBodyRadians | kBodyRates, at_start,
                                       nullptr),
              ok)
        << n;
    ASSERT_EQ(body_state_in_time_scale(&ctx.query, 10, split_jd_plus_days(start, 2.0),
                                       kBodyRadians, at_step, nullptr),
              ok)
        << n;
    const double target = static_cast<double>(((n % 24) + 24) % 24) * kPi / 12.0;
    const double ahead = normalize_angle(target - at_start[0]);   // still to go at the start
    const double stepped = normalize_angle(at_step[0] - at_start[0]);  // covered by the step
    ASSERT_GT(ahead, 0.0) << n;
    ASSERT_LT(ahead, stepped) << n;
    least_days = std::min(least_days, ahead / at_start[3]);
    most_days = std::max(most_days, ahead / at_start[3]);
    ++checked;
  }
  std::printf("%d term starts: from %.3f to %.3f days before the term\n", checked, least_days,
              most_days);
}

TEST_F(SolarTermEphemerisTest, SearchesNeedCoverageOnlyAroundTheirTerms) {
  const ChineseCalendarContext ctx = context();
  // 40 days inside either end of the built-in span of the Earth about the
  // Sun (TDB; Delta T there is under a day).
  double first = 0.0, last = 0.0;
  ASSERT_TRUE(builtin_ephemeris_coverage(399, 10, &first, &last));
  for (const double jd : {first + 40.0, last - 40.0}) {
    SplitJulianDate t;
    ASSERT_TRUE(split_jd_from_double(jd, &t));
    JieSearchResult previous, next;
    ASSERT_EQ(find_previous_jie(&ctx, t, &previous, nullptr), ok) << jd;
    ASSERT_EQ(find_next_jie(&ctx, t, &next, nullptr), ok) << jd;
    const double before = split_jd_difference(t, previous.instant_ut);
    const double after = split_jd_difference(next.instant_ut, t);
    EXPECT_TRUE(before >= 0.0 && before < 32.0) << jd << " " << before;
    EXPECT_TRUE(after > 0.0 && after < 32.0) << jd << " " << after;
    EXPECT_EQ(next.term_index, (previous.term_index + 2) % 24);
  }
}

// A kernel of eight days, 2015-02-27 to 2015-03-07, with Jingzhe (index 5)
// on 6 March: the previous jie of an instant after it and the next jie of an
// instant before it are found with nothing else loaded.
TEST(SolarTermShortKernelTest, JieInsideAKernelOfEightDays) {
  ORVANE_REQUIRE_SHARED_DATA("spk/de430-2015-03-02.bsp");
  const std::string path = orvane_test::shared_data_path("spk/de430-2015-03-02.bsp");
  runtime_test::QuietDataRoots quiet;
  RuntimeConfig config;
  runtime_config_defaults(&config);
  const char* paths[] = {path.c_str()};
  config.source_paths = paths;
  config.source_path_count = 1;
  config.load_packaged_data = false;
  ASSERT_TRUE(runtime_initialize(config));
  QueryContext source;
  query_context_copy_default(&source);
  ChineseCalendarConfig calendar;
  chinese_calendar_config_from_offset(&calendar, 480);
  ChineseCalendarContext ctx;
  ASSERT_EQ(chinese_calendar_context_init(&ctx, &source, &calendar), ok);

  JieSearchResult previous, next;
  EXPECT_EQ(find_previous_jie(&ctx, SplitJulianDate{2457088, 0.0}, &previous, nullptr), ok);
  EXPECT_EQ(previous.term_index, 5);
  EXPECT_EQ(find_next_jie(&ctx, SplitJulianDate{2457082, 0.0}, &next, nullptr), ok);
  EXPECT_EQ(next.term_index, 5);
  EXPECT_TRUE(split_jd_equal(previous.instant_ut, next.instant_ut));
  // The jie after it lies a month beyond the kernel.
  JieSearchResult beyond;
  EXPECT_EQ(find_next_jie(&ctx, SplitJulianDate{2457088, 0.0}, &beyond, nullptr),
            event_not_found);

  RuntimeConfig defaults;
  runtime_config_defaults(&defaults);
  ASSERT_TRUE(runtime_initialize(defaults));
}

TEST_F(SolarTermEphemerisTest, RefusalsAndMissingSunRoute) {
  const ChineseCalendarContext ctx = context();
  JieSearchResult out;
  EXPECT_EQ(find_previous_jie(&ctx, SplitJulianDate{0, kNaN}, &out, nullptr), invalid_argument);
  EXPECT_TRUE(std::isnan(out.term_longitude));
  EXPECT_EQ(find_previous_jie(nullptr, SplitJulianDate{2451545, 0.0}, &out, nullptr),
            invalid_argument);
  EXPECT_EQ(find_previous_jie(&ctx, SplitJulianDate{2451545, 0.0}, nullptr, nullptr),
            invalid_argument);
  ChineseCalendarContext bad = ctx;
  bad.config.offset_minutes = 841;
  EXPECT_EQ(find_previous_jie(&bad, SplitJulianDate{2451545, 0.0}, &out, nullptr),
            invalid_argument);

  // A runtime with no routes at all: the first longitude query reports the
  // missing route, a crossing search reads it as not found.
  RuntimeConfig empty;
  runtime_config_defaults(&empty);
  empty.load_packaged_data = false;
  ASSERT_TRUE(runtime_initialize(empty));
  EphemerisDiagnostic diagnostic{};
  EXPECT_EQ(find_previous_jie(&ctx, SplitJulianDate{2451545, 0.0}, &out, &diagnostic),
            ephemeris_route_not_found);
  SplitJulianDate when;
  EXPECT_EQ(find_sun_longitude_time(&ctx, SplitJulianDate{2451545, 0.0}, 0, &when, &diagnostic,
                                    1.0),
            event_not_found);
  EXPECT_NE(diagnostic.status, ok);
  RuntimeConfig defaults;
  runtime_config_defaults(&defaults);
  ASSERT_TRUE(runtime_initialize(defaults));
}

}  // namespace
}  // namespace orvane
