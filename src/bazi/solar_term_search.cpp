#include "bazi/solar_term_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "astrometry/vector_math.h"
#include "ephemeris/runtime/body_state.h"
#include "models/model_registry.h"

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr double kTermStep = kPi / 12.0;  // 15 degrees
constexpr int32_t kSun = 10;

constexpr double kSameInstantDays = 1e-10;
constexpr double kMinRate = 1e-8;          // rad/day
constexpr double kStepAngle = kPi / 2.0;   // at most a quarter turn per step
constexpr double kMaxStepDays = 2.0;
constexpr double kSearchSpanDays = 400.0;
constexpr int32_t kMaxSteps = 512;
constexpr int32_t kMaxSolverEvaluations = 48;
constexpr double kRootTolerance = 1e-10;   // rad
constexpr double kAcceptTolerance = 1e-9;  // rad, for a solver stopped on its point
constexpr double kNewtonStepLimit = 45.0;  // days

// Candidate terms around the instant: from three bands below to three above.
constexpr int32_t kCandidateCount = 7;
constexpr double kCandidateLeadDays = 40.0;

// Statuses that mean the ephemeris has nothing at the instant: inside a
// search they read as "not found within the bounds".
bool is_coverage_status(Status s) {
  return s == ephemeris_route_not_found || s == ephemeris_time_not_covered ||
         s == composite_component_missing || s == composite_component_not_covered;
}

Status search_status(Status s) { return is_coverage_status(s) ? event_not_found : s; }

// The thin line to the body-state pipeline.
Status pipeline_longitude(const ChineseCalendarContext* ctx, int32_t body, SplitJulianDate t,
                          int32_t time_scale_mode, uint32_t flags, double* lon_and_rate,
                          EphemerisDiagnostic* diagnostic) {
  double state[kBodyStateOutputs] = {};
  Status s;
  if (time_scale_mode == kCrossingInstantUt) {
    s = body_state_in_time_scale(&ctx->query, body, t, flags, state, diagnostic);
  } else {
    const double tdb_minus_tt = compute_tdb_minus_tt(ctx->query.models.tdb_tt_model, t, nullptr);
    SplitJulianDate tdb;
    if (!std::isfinite(tdb_minus_tt) || !split_jd_add_seconds(t, &tdb, tdb_minus_tt)) {
      return unsupported_operation;
    }
    s = body_state(&ctx->query, body, tdb, t, flags, state, diagnostic);
  }
  if (s != ok) return s;
  // longitude, latitude, distance, then their rates.
  if (!std::isfinite(state[0]) || !std::isfinite(state[1]) || !std::isfinite(state[2]) ||
      !std::isfinite(state[3])) {
    return ephemeris_block_evaluation_failed;
  }
  lon_and_rate[0] = state[0];
  lon_and_rate[1] = state[3];
  return ok;
}

bool usable(const double lon_and_rate[2]) {
  return std::isfinite(lon_and_rate[0]) && std::isfinite(lon_and_rate[1]) &&
         lon_and_rate[1] >= kMinRate;
}

// The solver's function: F(y) = angle covered since the bracket start minus
// the angle that remained there.
struct RootAdapterState {
  const LongitudeSearchRecord* record;
  double bracket_lon;  // oriented longitude at the bracket start
  double remaining;    // angle still to cover at the bracket start
  int32_t evaluations = 0;
  Status last_status = ok;
};

bool longitude_root_adapter(double y, void* user, double* f, double* df) {
  auto* st = static_cast<RootAdapterState*>(user);
  double v[2];
  ++st->evaluations;
  st->last_status = evaluate_longitude_offset(st->record, v, y);
  if (st->last_status != ok) return false;
  if (!usable(v)) {
    st->last_status = ephemeris_block_evaluation_failed;
    return false;
  }
  *f = normalize_angle(v[0] - st->bracket_lon) - st->remaining;
  *df = v[1];
  return true;
}

// Keeps one evaluation; without memory for it the search just goes on
// without the entry.
void remember(const LongitudeSearchRecord* record, double x, const double out[2]) {
  try {
    LongitudeMemo::Entry e{x, {out[0], out[1]}, EphemerisDiagnostic{}};
    if (record->diagnostic != nullptr) e.diagnostic = *record->diagnostic;
    record->memo->entries.push_back(e);
  } catch (...) {
  }
}

}  // namespace

void jie_search_result_init(JieSearchResult* result) {
  if (result == nullptr) return;
  *result = JieSearchResult{0, kNaN, SplitJulianDate{0, kNaN}, 0};
}

Status evaluate_longitude_offset(const LongitudeSearchRecord* record, double out[2], double x) {
  if (record == nullptr || out == nullptr || record->ctx == nullptr || !std::isfinite(x)) {
    return invalid_argument;
  }
  if (record->memo != nullptr) {
    for (const LongitudeMemo::Entry& e : record->memo->entries) {
      if (e.x != x) continue;
      out[0] = e.lon_and_rate[0];
      out[1] = e.lon_and_rate[1];
      if (record->diagnostic != nullptr) *record->diagnostic = e.diagnostic;
      return ok;
    }
  }
  const SplitJulianDate t = split_jd_plus_days(record->start, record->sign * x);
  const LongitudeProbe probe = record->probe != nullptr ? record->probe : pipeline_longitude;
  double v[2];
  const Status s =
      probe(record->ctx, record->body, t, record->time_scale_mode, record->flags, v,
            record->diagnostic);
  if (s != ok) return s;
  if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return ephemeris_block_evaluation_failed;
  out[0] = normalize_angle(record->sign < 0 ? -v[0] : v[0]);
  out[1] = v[1];
  if (record->memo != nullptr) remember(record, x, out);
  return ok;
}

bool solve_root_newton_bisect(RootFunction function, void* user, int32_t max_evaluations,
                              double a, double fa, double b, double fb, double guess,
                              double tolerance, double min_derivative, double step_limit,
                              RootSolveOutput* out) {
  if (function == nullptr || out == nullptr || !(tolerance >= 0.0) || max_evaluations < 1 ||
      !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(fa) || !std::isfinite(fb) ||
      fa > 0.0 || !(b > a) || fb < 0.0) {
    return false;
  }
  *out = RootSolveOutput{};
  double x = (guess > a && guess < b) ? guess : 0.5 * (a + b);
  double lo = a, hi = b;
  const bool limit_steps = std::isfinite(step_limit) && step_limit > 0.0;
  for (int32_t n = 0; n < max_evaluations; ++n) {
    double f = 0.0, df = 0.0;
    if (!function(x, user, &f, &df) || !std::isfinite(f) || !std::isfinite(df)) return false;
    out->last_x = x;
    out->last_f = f;
    out->last_df = df;
    out->evaluations = n + 1;
    if (std::fabs(f) <= tolerance) {
      out->root = x;
      out->next = x;
      return true;
    }
    if (f < 0.0) {
      lo = x;
    } else {
      hi = x;
    }
    double next = 0.5 * (lo + hi);
    if (std::fabs(df) >= min_derivative) {
      double step = f / df;
      if (limit_steps) step = std::clamp(step, -step_limit, step_limit);
      const double newton = x - step;
      if (newton > lo && newton < hi) next = newton;
    }
    out->next = next;
    if (!std::isfinite(next) || next == x) return false;
    x = next;
  }
  return false;
}

Status search_longitude_crossing(const LongitudeSearchRecord* record, double target_rad,
                                 SplitJulianDate* out) {
  if (out == nullptr) return invalid_argument;
  *out = SplitJulianDate{0, kNaN};
  if (record == nullptr || record->ctx == nullptr || !std::isfinite(target_rad) ||
      !split_jd_is_valid(record->start)) {
    return invalid_argument;
  }
  const double target = normalize_angle(record->sign * target_rad);
  double solution = 0.0;  // days along the search so far, for the diagnostic

  const auto fail = [&](Status s) {
    EphemerisDiagnostic* d = record->diagnostic;
    if (d != nullptr && d->status == ok) {
      d->status = s;
      d->target_id = record->body;
      d->jd_tdb = split_jd_plus_days(record->start, record->sign * solution);
    }
    return s;
  };

  double v[2];
  Status s = evaluate_longitude_offset(record, v, 0.0);
  if (s != ok) return fail(search_status(s));
  if (!usable(v)) return fail(ephemeris_block_evaluation_failed);
  if (std::fabs(angle_difference(target, v[0])) <= kRootTolerance) {
    *out = record->start;
    return ok;
  }

  const double need = normalize_angle(target - v[0]);
  double progress = 0.0, x = 0.0, f_prev = -need;
  double lon_prev = v[0], rate = v[1];
  for (int32_t step = 0; step < kMaxSteps; ++step) {
    if (x >= kSearchSpanDays) break;
    const double x_next = std::min(x + std::min(kStepAngle / rate, kMaxStepDays), kSearchSpanDays);
    s = evaluate_longitude_offset(record, v, x_next);
    if (s != ok) return fail(search_status(s));
    if (!usable(v)) return fail(ephemeris_block_evaluation_failed);
    const double progress_at_x = progress;
    progress += normalize_angle(v[0] - lon_prev);
    const double f = progress - need;
    if (f < 0.0) {
      x = x_next;
      solution = x;
      f_prev = f;
      lon_prev = v[0];
      rate = v[1];
      continue;
    }

    // The target lies in [x, x_next].
    RootAdapterState st{record, lon_prev, need - progress_at_x};
    const double secant = x - (x_next - x) * f_prev / (f - f_prev);
    const double guess = (secant > x && secant < x_next) ? secant : 0.5 * (x + x_next);
    RootSolveOutput root;
    if (solve_root_newton_bisect(longitude_root_adapter, &st, kMaxSolverEvaluations, x, f_prev,
                                 x_next, f, guess, kRootTolerance, kMinRate, kNewtonStepLimit,
                                 &root)) {
      *out = split_jd_plus_days(record->start, record->sign * root.root);
      return ok;
    }
    solution = root.evaluations > 0 ? root.last_x : x;
    if (st.last_status != ok) return fail(search_status(st.last_status));
    if (st.evaluations == 0) return fail(ephemeris_block_evaluation_failed);
    if (std::fabs(root.last_f) <= kAcceptTolerance && root.next == root.last_x) {
      *out = split_jd_plus_days(record->start, record->sign * root.last_x);
      return ok;
    }
    return fail(event_not_found);
  }
  return fail(event_not_found);
}

Status find_longitude_crossing(const ChineseCalendarContext* ctx, int32_t body,
                               SplitJulianDate start, int32_t time_scale_mode, uint64_t flags,
                               SplitJulianDate* out, double target_rad,
                               EphemerisDiagnostic* diagnostic) {
  if (out != nullptr) *out = SplitJulianDate{0, kNaN};
  if (diagnostic != nullptr) *diagnostic = EphemerisDiagnostic{};
  if (!std::isfinite(target_rad) || out == nullptr || ctx == nullptr ||
      !split_jd_is_valid(start)) {
    return invalid_argument;
  }
  if ((flags & (kBodyCartesian | kBodyEquatorial)) != 0 || (flags >> 32) > 1) {
    return unsupported_operation;
  }
  LongitudeSearchRecord record;
  record.ctx = ctx;
  record.body = body;
  record.flags = static_cast<uint32_t>(flags) | kBodyRates | kBodyRadians;
  record.time_scale_mode = time_scale_mode;
  record.start = start;
  record.sign = (flags & kCrossingBackward) != 0 ? -1 : 1;
  record.diagnostic = diagnostic;
  return search_longitude_crossing(&record, target_rad, out);
}

Status find_sun_longitude_time(const ChineseCalendarContext* ctx, SplitJulianDate start_ut,
                               uint64_t flags, SplitJulianDate* out, EphemerisDiagnostic* diagnostic,
                               double target_rad) {
  return find_longitude_crossing(ctx, kSun, start_ut, kCrossingInstantUt, flags, out, target_rad,
                                 diagnostic);
}

Status find_solar_term(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                       int32_t after, int32_t parity, JieSearchResult* out,
                       EphemerisDiagnostic* diagnostic) {
  jie_search_result_init(out);
  if (diagnostic != nullptr) *diagnostic = EphemerisDiagnostic{};
  if (out == nullptr || ctx == nullptr || !split_jd_is_valid(instant_ut) ||
      !chinese_calendar_config_is_valid(ctx->config)) {
    return invalid_argument;
  }
  double state[kBodyStateOutputs] = {};
  Status s = body_state_in_time_scale(&ctx->query, kSun, instant_ut, kBodyRadians, state,
                                      diagnostic);
  if (s != ok) return s;
  const double w = normalize_angle(state[0]);
  const SplitJulianDate start = split_jd_minus_days(instant_ut, kCandidateLeadDays);
  const int32_t g0 = static_cast<int32_t>(std::floor(w / kTermStep)) + 2;

  // The candidates' crossing searches (find_sun_longitude_time from start)
  // share one record and its evaluations.
  LongitudeMemo memo;
  try {
    memo.entries.reserve(256);
  } catch (...) {
  }
  LongitudeSearchRecord record;
  record.ctx = ctx;
  record.body = kSun;
  record.flags = kBodyRates | kBodyRadians;
  record.time_scale_mode = kCrossingInstantUt;
  record.start = start;
  record.sign = 1;
  record.diagnostic = diagnostic;
  record.memo = &memo;

  bool found = false;
  JieSearchResult best;
  jie_search_result_init(&best);
  for (int32_t n = 0; n < kCandidateCount; ++n) {
    const int32_t g = ((g0 + n) % 24 + 24) % 24;
    // Term index g + 1: parity 1 keeps the odd indices, any other non-zero
    // parity the even ones.
    if (parity == 1 && g % 2 != 0) continue;
    if (parity != 0 && parity != 1 && g % 2 == 0) continue;
    const double target = static_cast<double>(((g - 5) % 24 + 24) % 24) * kTermStep;
    SplitJulianDate when;
    if (diagnostic != nullptr) *diagnostic = EphemerisDiagnostic{};
    s = search_longitude_crossing(&record, target, &when);
    if (s != ok) return s;
    JieSearchResult candidate{static_cast<uint8_t>((g + 1) % 24), target, when,
                              calendar_local_day(ctx, kCalendarDaySolarTerm, when).day};
    const double d = split_jd_difference(when, instant_ut);
    const bool counts = after != 0 ? d > kSameInstantDays : d <= kSameInstantDays;
    if (!counts) continue;
    const bool better = !found || (after != 0 ? !split_jd_greater_equal(when, best.instant_ut)
                                              : !split_jd_greater_equal(best.instant_ut, when));
    if (better) {
      best = candidate;
      found = true;
    }
  }
  if (!found) return event_not_found;
  *out = best;
  return ok;
}

Status find_previous_jie(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                         JieSearchResult* out, EphemerisDiagnostic* diagnostic) {
  return find_solar_term(ctx, instant_ut, 0, 1, out, diagnostic);
}

Status find_next_jie(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                     JieSearchResult* out, EphemerisDiagnostic* diagnostic) {
  return find_solar_term(ctx, instant_ut, 1, 1, out, diagnostic);
}

}  // namespace orvane
