#include "bazi/solar_term_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bazi/generated/sun_centre_fit.h"
#include "constants/physical_constants.h"
#include "ephemeris/runtime/body_state.h"
#include "ephemeris/runtime/runtime_service.h"
#include "math/vector_math.h"
#include "models/model_registry.h"
#include "models/series_tables.h"

namespace orvane {
namespace {

constexpr double kTermStep = kPi / 12.0;  // 15 degrees, one solar term
constexpr int32_t kSun = 10;              // the Sun's NAIF body id

// Two instants within 1e-10 day (about 9 microseconds) count as the same
// instant: a birth that close to a term's found instant is at the term.
constexpr double kSameInstantDays = 1e-10;
// The Sun moves about 0.0172 rad/day; a rate below 1e-8 rad/day means a
// body that does not advance, for which no crossing can be bracketed.
constexpr double kMinRate = 1e-8;  // rad/day
// Stepping: at most a quarter turn or two days per step (the Sun covers
// about 2 degrees in two days, so a step never passes two terms), at most
// 400 days (more than a year, so every longitude is reached) and 512 steps
// (the span takes 200 steps of two days).
constexpr double kStepAngle = kHalfPi;
constexpr double kMaxStepDays = 2.0;
constexpr double kSearchSpanDays = 400.0;
constexpr int32_t kMaxSteps = 512;
// The bracket solver: 48 evaluations are far more than the safeguarded
// Newton iteration needs on a smooth longitude (bisection alone would halve
// a two-day bracket below 1e-14 day in 48), each Newton step within 45 days.
constexpr int32_t kMaxSolverEvaluations = 48;
constexpr double kRootTolerance = 1e-10;   // rad, about 5e-4 s of the Sun's motion
constexpr double kAcceptTolerance = 1e-9;  // rad, for a solver stopped on its point
constexpr double kNewtonStepLimit = 45.0;  // days

// Statuses that mean the ephemeris has nothing at the instant: inside a
// search they read as "not found within the bounds".
bool is_coverage_status(Status s) {
  return s == ephemeris_route_not_found || s == ephemeris_time_not_covered ||
         s == composite_component_missing || s == composite_component_not_covered;
}

Status search_status(Status s) {
  return is_coverage_status(s) ? event_not_found : s;
}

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
  const Status s = probe(record->ctx, record->body, t, record->time_scale_mode, record->flags, v,
                         record->diagnostic);
  if (s != ok) return s;
  if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return ephemeris_block_evaluation_failed;
  out[0] = normalize_angle(record->sign < 0 ? -v[0] : v[0]);
  out[1] = v[1];
  if (record->memo != nullptr) remember(record, x, out);
  return ok;
}

bool solve_root_newton_bisect(RootFunction function, void* user, int32_t max_evaluations, double a,
                              double fa, double b, double fb, double guess, double tolerance,
                              double min_derivative, double step_limit, RootSolveOutput* out) {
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
  if (!std::isfinite(target_rad) || out == nullptr || ctx == nullptr || !split_jd_is_valid(start)) {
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
                               uint64_t flags, SplitJulianDate* out,
                               EphemerisDiagnostic* diagnostic, double target_rad) {
  return find_longitude_crossing(ctx, kSun, start_ut, kCrossingInstantUt, flags, out, target_rad,
                                 diagnostic);
}

namespace {

// ---------------------------------------------------------------------------
// Terms by number. Term number n is the n-th multiple of 15 degrees of the
// Sun's unwrapped longitude: its longitude is n * 15 degrees mod 360 and its
// index (n - 18) mod 24, since index 0 is the winter solstice at 270
// degrees = 18 x 15 (term number 18 is the solstice of December 1999). Each
// term's instant is found by one crossing search from a start that depends
// on n alone, so a term has one instant however it was reached, and a search
// needs the ephemeris only around the terms it returns.

// The Sun's mean geocentric longitude of date: the Earth's mean heliocentric
// longitude on the J2000 equinox plus the general precession in longitude
// (both of the IERS Conventions 2003: radians, Julian centuries of TT from
// J2000), plus half a turn. Where it is taken at a UT instant, UT stands in
// for TT: that moves it by the Sun's motion over Delta T, about a degree at
// most over the built-in span, which the uses below allow for.

double mean_sun_longitude_at(double t) {
  const double* l = internal::kPlanetaryLongitudesIers2003[2];
  const double* p = internal::kGeneralPrecession;
  return l[0] + kPi + l[1] * t + (p[0] + p[1] * t) * t;
}

double mean_sun_longitude(double jd) {
  return mean_sun_longitude_at((jd - kJ2000JulianDate) / kDaysPerJulianCentury);
}

// The JD (TT) at which the mean longitude reaches lambda: the linear part
// solved exactly, the small quadratic precession term by two corrections (it
// moves the answer by under a day over 5000 years).
double mean_longitude_jd(double lambda) {
  const double* l = internal::kPlanetaryLongitudesIers2003[2];
  const double* p = internal::kGeneralPrecession;
  const double rate = l[1] + p[0];
  double t = (lambda - l[0] - kPi) / rate;
  for (int32_t i = 0; i < 2; ++i) t = (lambda - l[0] - kPi - p[1] * t * t) / rate;
  return kJ2000JulianDate + kDaysPerJulianCentury * t;
}

// The true longitude of date less the mean one at t centuries: mostly the
// equation of the centre (up to 2 degrees) in the Sun's mean anomaly l'
// (IERS 2003), with the annual aberration; a fit to ERFA's planetary theory
// whose residual stays below 30" (about 0.01 day of the Sun's motion).
double true_less_mean_longitude(double t) {
  const double* d = internal::kDelaunayIers2003[1];  // l', arcsec
  const double lp = (d[0] + t * (d[1] + t * (d[2] + t * (d[3] + t * d[4])))) * kArcsecondToRadian;
  // The fit's layout: c[0] + c[1] t, then from c[2] four coefficients per
  // harmonic k = 1..3 (sine, its rate, cosine, its rate).
  const double* c = internal::kSunCentreFit;
  double v = c[0] + c[1] * t;
  for (int32_t k = 1; k <= 3; ++k) {
    const double* ck = c + 2 + 4 * (k - 1);
    v += (ck[0] + ck[1] * t) * std::sin(k * lp) + (ck[2] + ck[3] * t) * std::cos(k * lp);
  }
  return v;
}

// The JD (TT) at which the Sun's true longitude reaches term n, to about
// 0.01 day: the mean-longitude instant moved by the true-less-mean
// difference, twice (the difference changes by 0.03 rad per rad of l', so
// each pass shrinks the error thirtyfold).
double term_estimate_jd(int64_t n) {
  const double lambda = static_cast<double>(n) * kTermStep;
  double jd = mean_longitude_jd(lambda);
  for (int32_t i = 0; i < 2; ++i) {
    jd = mean_longitude_jd(
        lambda - true_less_mean_longitude((jd - kJ2000JulianDate) / kDaysPerJulianCentury));
  }
  return jd;
}

// A term's search starts a day before its estimate: the first two-day step
// of the crossing search then brackets the term, a day's margin either way
// for the estimate's errors (0.01 day here, a few hundredths where the fit
// is carried to the ends of the span). A search that nonetheless went round
// the year (it found the term more than kWrapDays after its start) starts
// again kRetryLeadDays earlier. Thirty days lies far between the day or so a
// right search takes and the year a wrapped one does; five days exceeds the
// estimate's error anywhere in the span (0.11 day at most, tested).
constexpr double kEstimateLeadDays = 1.0;
constexpr double kWrapDays = 30.0;
constexpr double kRetryLeadDays = 5.0;

// The Sun's longitude within this angle of a term's (about 5 s of its
// motion, far above the solver's tolerance) leaves it open on which side of
// the instant that term's found instant lies; both neighbours are then
// searched.
constexpr double kNearTermRad = 1e-6;

int64_t floor_mod(int64_t a, int64_t m) {
  return ((a % m) + m) % m;
}

// Index 0, the winter solstice, is at 270 degrees: term number 18 (mod 24).
constexpr int64_t kSolsticeTermNumber = 18;

uint8_t term_index_of(int64_t n) {
  return static_cast<uint8_t>(floor_mod(n - kSolsticeTermNumber, 24));
}

double term_longitude_of(int64_t n) {
  return static_cast<double>(floor_mod(n, 24)) * kTermStep;
}

bool parity_accepts(int32_t parity, int64_t n) {
  if (parity == 0) return true;
  const bool odd_index = term_index_of(n) % 2 != 0;
  return parity == 1 ? odd_index : !odd_index;
}

// ---------------------------------------------------------------------------
// Found terms, kept per runtime generation and query settings: the instant of
// a term depends on nothing else. Bounded: when full, everything is dropped.

constexpr size_t kTermMemoCapacity = 16384;  // about 680 years of all 24 terms

struct FoundTerm {
  SplitJulianDate instant;
  EphemerisDiagnostic diagnostic;  // that of the search's last evaluation
};

void append_bytes(std::string* key, const void* p, size_t n) {
  key->append(static_cast<const char*>(p), n);
}
template <typename T>
void append_value(std::string* key, T v) {
  append_bytes(key, &v, sizeof v);
}

// Everything of the query settings that can move a term's instant, as
// bytes; false when the settings cannot be captured (a frame callback, whose
// answers are its own, or a long deflector list).
bool term_memo_key(const QueryContext& q, std::string* key) {
  // A key of more deflectors than this (far beyond the default list) would
  // be long to build and compare; such searches just go without the memo.
  constexpr uint64_t kMaxKeyDeflectors = 64;
  const ApparentPlaceSettings& a = q.settings;
  if (a.frame_callback != nullptr || a.deflector_count > kMaxKeyDeflectors) return false;
  try {
    key->clear();
    // Room for the fixed fields below (about 230 bytes) and each
    // deflector's 20 bytes, so that the key is mostly built in one buffer.
    key->reserve(256 + a.deflector_count * 24);
    for (int32_t v :
         {q.models.tdb_tt_model, q.models.precession_model, q.models.nutation_model,
          q.models.reserved_model, q.models.frame_method, a.reserved_a, a.reserved_b,
          a.aberration_model, a.deflection_model, a.max_light_time_iterations, a.primary_index,
          q.delta_t_model, q.delta_t_ephemeris, q.center_body, q.reference_body}) {
      append_value(key, v);
    }
    append_value(key, a.flags);
    append_value(key, a.frame_kind);
    for (double v :
         {a.light_time_tolerance, a.frame_step, a.state_expansion_days, a.angle0, a.angle1, a.rate0,
          a.rate1, a.offset_position.x, a.offset_position.y, a.offset_position.z,
          a.offset_velocity.x, a.offset_velocity.y, a.offset_velocity.z, a.offset_acceleration.x,
          a.offset_acceleration.y, a.offset_acceleration.z}) {
      append_value(key, v);
    }
    append_value(key, q.route_policy_id);
    append_value(key, reinterpret_cast<uintptr_t>(q.route_policy));
    append_value(key, a.deflector_count);
    for (uint64_t i = 0; a.deflectors != nullptr && i < a.deflector_count; ++i) {
      append_value(key, a.deflectors[i].body_id);
      append_value(key, a.deflectors[i].schwarzschild_term);
      append_value(key, a.deflectors[i].limiter);
    }
    append_value(key, q.feature_bits.size());
    append_bytes(key, q.feature_bits.data(), q.feature_bits.size());
  } catch (...) {
    return false;
  }
  return true;
}

class TermMemo {
 public:
  bool find(uint64_t generation, const std::string& settings, int64_t n, FoundTerm* out) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (generation != generation_) return false;
    const auto by_settings = terms_.find(settings);
    if (by_settings == terms_.end()) return false;
    const auto it = by_settings->second.find(n);
    if (it == by_settings->second.end()) return false;
    *out = it->second;
    return true;
  }

  // Without memory for it the term is just not kept.
  void keep(uint64_t generation, const std::string& settings, int64_t n, const FoundTerm& term) {
    std::lock_guard<std::mutex> guard(mutex_);
    try {
      if (generation != generation_) {
        // An answer of an older generation is not kept; a newer one drops
        // everything kept so far.
        if (generation < generation_) return;
        clear_locked();
        generation_ = generation;
      }
      if (size_ >= kTermMemoCapacity) clear_locked();
      if (terms_[settings].emplace(n, term).second) ++size_;
    } catch (...) {
    }
  }

  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    clear_locked();
  }

 private:
  void clear_locked() {
    terms_.clear();
    size_ = 0;
  }

  std::mutex mutex_;
  uint64_t generation_ = 0;
  size_t size_ = 0;
  std::unordered_map<std::string, std::unordered_map<int64_t, FoundTerm>> terms_;
};

TermMemo& term_memo() {
  static TermMemo memo;
  return memo;
}

// The Sun around one instant: the term whose longitude it passed last, how
// far past it is, and the terms searched so far for this instant.
struct TermNeighbourhood {
  const ChineseCalendarContext* ctx = nullptr;
  SplitJulianDate instant;
  int64_t band = 0;        // number of the last term whose longitude the Sun passed
  double past_band = 0.0;  // rad past that term's longitude
  uint64_t generation = 0;
  bool memo_usable = false;
  std::string settings;  // the memo key of ctx's query settings
  struct Searched {
    int64_t n;
    FoundTerm term;
  };
  // The few terms searched around one instant (one look-up tries at most
  // three, a pair's two look-ups overlap); any further term is just not
  // kept here.
  static constexpr int32_t kSearchedCapacity = 4;
  Searched searched[kSearchedCapacity];
  int32_t searched_count = 0;
};

// The estimate of term n in UT, by the context's Delta T model.
double term_estimate_ut(const ChineseCalendarContext* ctx, int64_t n) {
  // The estimate is TT; the search runs in UT, Delta T earlier (a day or so
  // at the far ends of the span).
  double estimate = term_estimate_jd(n);
  SplitJulianDate estimate_date;
  if (split_jd_from_double(estimate, &estimate_date)) {
    const double delta_t = compute_delta_t(ctx->query.delta_t_model, ctx->query.delta_t_ephemeris,
                                           estimate_date, nullptr, nullptr);
    if (std::isfinite(delta_t)) estimate -= delta_t / kSecondsPerDay;
  }
  return estimate;
}

Status search_term(const ChineseCalendarContext* ctx, int64_t n, FoundTerm* out) {
  const double target = term_longitude_of(n);
  const double estimate = term_estimate_ut(ctx, n);
  SplitJulianDate start;
  if (!split_jd_from_double(estimate - kEstimateLeadDays, &start)) return invalid_argument;
  out->diagnostic = EphemerisDiagnostic{};
  Status s = find_sun_longitude_time(ctx, start, 0, &out->instant, &out->diagnostic, target);
  if (s != ok) return s;
  if (split_jd_difference(out->instant, start) <= kWrapDays) return ok;
  if (!split_jd_from_double(estimate - kEstimateLeadDays - kRetryLeadDays, &start)) {
    return invalid_argument;
  }
  s = find_sun_longitude_time(ctx, start, 0, &out->instant, &out->diagnostic, target);
  if (s != ok) return s;
  if (split_jd_difference(out->instant, start) <= kWrapDays + kRetryLeadDays) return ok;
  out->instant = SplitJulianDate{0, kNaN};
  return event_not_found;
}

// The instant of term n, searched once per neighbourhood and kept in the
// memo; the diagnostic becomes that of the term's search.
Status term_instant(TermNeighbourhood* nb, int64_t n, SplitJulianDate* out,
                    EphemerisDiagnostic* diagnostic) {
  const FoundTerm* found = nullptr;
  for (int32_t i = 0; i < nb->searched_count; ++i) {
    if (nb->searched[i].n == n) found = &nb->searched[i].term;
  }
  FoundTerm term;
  if (found == nullptr) {
    if (!nb->memo_usable || !term_memo().find(nb->generation, nb->settings, n, &term)) {
      const Status s = search_term(nb->ctx, n, &term);
      if (s != ok) {
        if (diagnostic != nullptr) *diagnostic = term.diagnostic;
        return s;
      }
      if (nb->memo_usable) term_memo().keep(nb->generation, nb->settings, n, term);
    }
    if (nb->searched_count < TermNeighbourhood::kSearchedCapacity)
      nb->searched[nb->searched_count++] = TermNeighbourhood::Searched{n, term};
    found = &term;
  }
  *out = found->instant;
  if (diagnostic != nullptr) *diagnostic = found->diagnostic;
  return ok;
}

// The generation and the memo key of a search; first, so that answers found
// after the generation changes are kept under the old one at worst, where no
// later search looks.
void term_neighbourhood_prepare(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                                TermNeighbourhood* nb) {
  nb->generation = runtime_generation();
  nb->ctx = ctx;
  nb->instant = instant_ut;
  nb->memo_usable = term_memo_key(ctx->query, &nb->settings);
}

// The Sun's place at the instant: one longitude query.
Status term_neighbourhood_locate(TermNeighbourhood* nb, EphemerisDiagnostic* diagnostic) {
  double state[kBodyStateOutputs] = {};
  const Status s =
      body_state_in_time_scale(&nb->ctx->query, kSun, nb->instant, kBodyRadians, state, diagnostic);
  if (s != ok) return s;
  const double w = normalize_angle(state[0]);
  const int32_t b = std::clamp(static_cast<int32_t>(std::floor(w / kTermStep)), 0, 23);
  // The term number of band b nearest the mean longitude: the true longitude
  // is within a few degrees of it, far less than the 12 turns between
  // numbers of one band.
  const double mean_terms = mean_sun_longitude(split_jd_to_double(nb->instant)) / kTermStep;
  nb->band = b + 24 * static_cast<int64_t>(std::llround((mean_terms - b) / 24.0));
  nb->past_band = w - b * kTermStep;
  return ok;
}

// Two consecutive accepted terms, both already in the memo, of which the
// first is at most 1e-10 day after the instant and the second more: then
// they are the previous and the next term without any query, as term
// instants increase with the term number. False when the memo lacks one.
bool bracket_from_memo(const TermNeighbourhood* nb, int32_t parity, int64_t* first,
                       FoundTerm* lower, FoundTerm* upper) {
  if (!nb->memo_usable) return false;
  const int64_t step = parity == 0 ? 1 : 2;
  int64_t a = static_cast<int64_t>(
      std::floor(mean_sun_longitude(split_jd_to_double(nb->instant)) / kTermStep));
  if (!parity_accepts(parity, a)) --a;
  TermMemo& memo = term_memo();
  const auto at_or_before = [&](const FoundTerm& t) {
    return split_jd_difference(t.instant, nb->instant) <= kSameInstantDays;
  };
  if (!memo.find(nb->generation, nb->settings, a, lower) ||
      !memo.find(nb->generation, nb->settings, a + step, upper)) {
    return false;
  }
  // The mean longitude is within a few degrees of the true one: a step or
  // two either way at most.
  for (int32_t moves = 0; moves < 4; ++moves) {
    if (!at_or_before(*lower)) {
      a -= step;
      *upper = *lower;
      if (!memo.find(nb->generation, nb->settings, a, lower)) return false;
    } else if (at_or_before(*upper)) {
      a += step;
      *lower = *upper;
      if (!memo.find(nb->generation, nb->settings, a + step, upper)) return false;
    } else {
      *first = a;
      return true;
    }
  }
  return false;
}

JieSearchResult term_result(const ChineseCalendarContext* ctx, int64_t n, SplitJulianDate t) {
  return JieSearchResult{term_index_of(n), term_longitude_of(n), t,
                         calendar_local_day(ctx, kCalendarDaySolarTerm, t).day};
}

// after 0: the latest accepted term at most 1e-10 day after the instant;
// else the earliest more than 1e-10 day after it. Only the terms that can be
// the answer are searched: the last one the Sun passed and the next one,
// and a third only when the Sun is within kNearTermRad of a term.
Status neighbour_term(TermNeighbourhood* nb, int32_t after, int32_t parity, JieSearchResult* out,
                      EphemerisDiagnostic* diagnostic) {
  const int64_t step = parity == 0 ? 1 : 2;
  int64_t p = nb->band;  // the latest accepted term the Sun passed
  if (!parity_accepts(parity, p)) --p;
  const int64_t q = p + step;  // the next accepted term
  const bool near_p = nb->past_band + static_cast<double>(nb->band - p) * kTermStep < kNearTermRad;
  const bool near_q = static_cast<double>(q - nb->band) * kTermStep - nb->past_band < kNearTermRad;

  const auto counts = [&](SplitJulianDate t) {
    const double d = split_jd_difference(t, nb->instant);
    return after != 0 ? d > kSameInstantDays : d <= kSameInstantDays;
  };
  int64_t order[3];
  int32_t tries = 0;
  if (after == 0) {
    if (near_q) order[tries++] = q;
    order[tries++] = p;
    order[tries++] = p - step;
  } else {
    if (near_p) order[tries++] = p;
    order[tries++] = q;
    order[tries++] = q + step;
  }
  for (int32_t i = 0; i < tries; ++i) {
    SplitJulianDate t;
    const Status s = term_instant(nb, order[i], &t, diagnostic);
    if (s != ok) return s;
    if (!counts(t)) continue;
    *out = term_result(nb->ctx, order[i], t);
    return ok;
  }
  return event_not_found;
}

bool valid_search(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut) {
  return ctx != nullptr && split_jd_is_valid(instant_ut) &&
         chinese_calendar_config_is_valid(ctx->config);
}

}  // namespace

Status find_solar_term(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut, int32_t after,
                       int32_t parity, JieSearchResult* out, EphemerisDiagnostic* diagnostic) {
  jie_search_result_init(out);
  if (diagnostic != nullptr) *diagnostic = EphemerisDiagnostic{};
  if (out == nullptr || !valid_search(ctx, instant_ut)) return invalid_argument;
  TermNeighbourhood nb;
  term_neighbourhood_prepare(ctx, instant_ut, &nb);
  int64_t first = 0;
  FoundTerm lower, upper;
  if (bracket_from_memo(&nb, parity, &first, &lower, &upper)) {
    const FoundTerm& term = after != 0 ? upper : lower;
    *out = term_result(ctx, after != 0 ? first + (parity == 0 ? 1 : 2) : first, term.instant);
    if (diagnostic != nullptr) *diagnostic = term.diagnostic;
    return ok;
  }
  Status s = term_neighbourhood_locate(&nb, diagnostic);
  if (s != ok) return s;
  JieSearchResult found;
  s = neighbour_term(&nb, after, parity, &found, diagnostic);
  if (s == ok) *out = found;
  return s;
}

Status find_jie_pair(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                     JieSearchResult* previous, JieSearchResult* next,
                     EphemerisDiagnostic* diagnostic) {
  jie_search_result_init(previous);
  jie_search_result_init(next);
  if (diagnostic != nullptr) *diagnostic = EphemerisDiagnostic{};
  if (previous == nullptr || !valid_search(ctx, instant_ut)) return invalid_argument;
  TermNeighbourhood nb;
  term_neighbourhood_prepare(ctx, instant_ut, &nb);
  const auto at_previous = [&](const JieSearchResult& p) {
    return std::fabs(split_jd_difference(instant_ut, p.instant_ut)) <= kSameInstantDays;
  };
  int64_t first = 0;
  FoundTerm lower, upper;
  if (bracket_from_memo(&nb, 1, &first, &lower, &upper)) {
    *previous = term_result(ctx, first, lower.instant);
    if (diagnostic != nullptr) *diagnostic = lower.diagnostic;
    if (next == nullptr || at_previous(*previous)) return ok;
    *next = term_result(ctx, first + 2, upper.instant);
    if (diagnostic != nullptr) *diagnostic = upper.diagnostic;
    return ok;
  }
  Status s = term_neighbourhood_locate(&nb, diagnostic);
  if (s != ok) return s;
  JieSearchResult found;
  s = neighbour_term(&nb, 0, 1, &found, diagnostic);
  if (s != ok) return s;
  *previous = found;
  if (next == nullptr || at_previous(found)) return ok;
  s = neighbour_term(&nb, 1, 1, &found, diagnostic);
  if (s != ok) {
    jie_search_result_init(previous);
    return s;
  }
  *next = found;
  return ok;
}

namespace {

// The jie of a qiyun from the terms' estimates alone, without the Sun's
// place at the instant: when the instant lies more than kEstimateMarginDays
// from the estimates of the jie before and after it, those are the previous
// and the next jie, and only the one the qiyun counts to is searched. Found
// terms lie between 0.008 day before and 0.11 day after their estimates over
// the whole span (tested), so half a day leaves a wide margin; the found
// instant is checked against the instant as well. False sends the caller to
// the full search, which also gives the statuses of an uncovered instant.
constexpr double kEstimateMarginDays = 0.5;

bool qiyun_jie_from_estimates(TermNeighbourhood* nb, int32_t direction, JieSearchResult* out,
                              EphemerisDiagnostic* diagnostic) {
  const double jd = split_jd_to_double(nb->instant);
  int64_t p = static_cast<int64_t>(std::floor(mean_sun_longitude(jd) / kTermStep));
  if (!parity_accepts(1, p)) --p;
  double ep = term_estimate_ut(nb->ctx, p);
  double eq = term_estimate_ut(nb->ctx, p + 2);
  // The mean longitude is within a few degrees of the true one: a jie or
  // two either way at most.
  for (int32_t moves = 0; moves < 4 && !(ep <= jd && jd < eq); ++moves) {
    if (ep > jd) {
      p -= 2;
      eq = ep;
      ep = term_estimate_ut(nb->ctx, p);
    } else {
      p += 2;
      ep = eq;
      eq = term_estimate_ut(nb->ctx, p + 2);
    }
  }
  if (!(ep <= jd && jd < eq) || jd - ep < kEstimateMarginDays || eq - jd < kEstimateMarginDays) {
    return false;
  }
  const int64_t n = direction == 1 ? p + 2 : p;
  SplitJulianDate t;
  EphemerisDiagnostic found_diagnostic;
  if (term_instant(nb, n, &t, &found_diagnostic) != ok) return false;
  const double gap = split_jd_difference(t, nb->instant);
  if (!(direction == 1 ? gap > kSameInstantDays : gap < -kSameInstantDays)) return false;
  *out = term_result(nb->ctx, n, t);
  if (diagnostic != nullptr) *diagnostic = found_diagnostic;
  return true;
}

}  // namespace

Status find_qiyun_jie(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                      int32_t direction, JieSearchResult* jie, bool* at_jie,
                      EphemerisDiagnostic* diagnostic) {
  jie_search_result_init(jie);
  if (diagnostic != nullptr) *diagnostic = EphemerisDiagnostic{};
  if (jie == nullptr || at_jie == nullptr || !valid_search(ctx, instant_ut)) {
    return invalid_argument;
  }
  *at_jie = false;
  const auto at = [&](SplitJulianDate t) {
    return std::fabs(split_jd_difference(instant_ut, t)) <= kSameInstantDays;
  };
  TermNeighbourhood nb;
  term_neighbourhood_prepare(ctx, instant_ut, &nb);
  int64_t first = 0;
  FoundTerm lower, upper;
  if (bracket_from_memo(&nb, 1, &first, &lower, &upper)) {
    *at_jie = at(lower.instant);
    const bool counts_to_next = direction == 1 && !*at_jie;
    const FoundTerm& term = counts_to_next ? upper : lower;
    *jie = term_result(ctx, counts_to_next ? first + 2 : first, term.instant);
    if (diagnostic != nullptr) *diagnostic = term.diagnostic;
    return ok;
  }
  if (qiyun_jie_from_estimates(&nb, direction, jie, diagnostic)) return ok;
  Status s = term_neighbourhood_locate(&nb, diagnostic);
  if (s != ok) return s;
  if (direction == 1) {
    // Counting forward, the previous jie matters only when the instant is at
    // it. The Sun more than kNearTermRad (about 5.7e-5 day of its motion) past
    // the last jie and short of the next one puts the instant far from both,
    // since a found term's longitude is within 1e-10 rad of the term's: then
    // the next jie is the answer, and only it is searched.
    int64_t p = nb.band;  // the latest jie the Sun passed
    if (!parity_accepts(1, p)) --p;
    const bool near_p = nb.past_band + static_cast<double>(nb.band - p) * kTermStep < kNearTermRad;
    const bool near_q =
        static_cast<double>(p + 2 - nb.band) * kTermStep - nb.past_band < kNearTermRad;
    if (!near_p && !near_q) return neighbour_term(&nb, 1, 1, jie, diagnostic);
  }
  JieSearchResult previous;
  s = neighbour_term(&nb, 0, 1, &previous, diagnostic);
  if (s != ok) return s;
  *at_jie = at(previous.instant_ut);
  if (direction != 1 || *at_jie) {
    *jie = previous;
    return ok;
  }
  return neighbour_term(&nb, 1, 1, jie, diagnostic);
}

Status solar_term_search_start(const ChineseCalendarContext* ctx, int64_t n, SplitJulianDate* out) {
  if (out == nullptr) return invalid_argument;
  *out = SplitJulianDate{0, kNaN};
  if (ctx == nullptr) return invalid_argument;
  return split_jd_from_double(term_estimate_ut(ctx, n) - kEstimateLeadDays, out) ? ok
                                                                                 : invalid_argument;
}

void solar_term_memo_clear() {
  term_memo().clear();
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
