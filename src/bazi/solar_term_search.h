// Solar-term search: the instants at which the Sun's apparent geocentric
// longitude in the true ecliptic of date reaches a multiple of 15 degrees.
//
// Term index 0..23 counts from the winter solstice: the term's longitude is
// (270 + 15 index) mod 360 degrees; the odd indices are the sectional terms
// (jie), index 1 at 285 degrees, index 3 at 315, ..., index 23 at 255.
//
// A crossing is found by stepping forward in time (at most 2 days or a
// quarter turn per step, at most 400 days) until the accumulated longitude
// passes the target, then solving in that bracket with a safeguarded Newton
// and bisection iteration. Instants are UT unless a function says otherwise.
//
// The term searches find each term from a start that depends on the term
// alone (a day before the Sun's mean longitude, corrected by its equation of
// the centre, reaches it), so that a term
// has one instant however it is reached: an instant the search returned is
// exactly at that term. Found terms are kept per runtime generation and
// query settings (bounded, thread-safe) and reused by later searches.
//
// Accuracy: with the built-in ephemeris and the default query settings the
// found instants (in TT) agree with an independent reference computed from
// ERFA (eraEpv00, eraAb, eraPnm06a; tools/solar_terms/solar_term_reference.py)
// within 2 s for every term of seven years from 1900 to 2100 (0.71 s at
// worst in the last run of solar_term_search_test); the instant in UT
// carries in addition the uncertainty of Delta T.
//
// Statuses: ok; invalid_argument (null output or context, invalid instant,
// invalid calendar config, non-finite target); unsupported_operation (bad
// flag bits, failed time conversion); ephemeris_block_evaluation_failed (a
// non-finite longitude or a rate below 1e-8 rad/day); event_not_found; or a
// status of the body-state pipeline.
#pragma once

#include <cstdint>
#include <vector>

#include "bazi/calendar_context.h"
#include "ephemeris/runtime/route_evaluator.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

struct JieSearchResult {
  uint8_t term_index;
  double term_longitude;  // radians
  SplitJulianDate instant_ut;
  int64_t local_day;  // calendar_local_day of the instant, solar-term kind
};

// Index 0, longitude NaN, instant {0, NaN}, local day 0.
void jie_search_result_init(JieSearchResult* result);

// The latest jie whose instant is at most 1e-10 day after instant_ut.
Status find_previous_jie(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                         JieSearchResult* out, EphemerisDiagnostic* diagnostic);
// The earliest jie more than 1e-10 day after instant_ut.
Status find_next_jie(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                     JieSearchResult* out, EphemerisDiagnostic* diagnostic);
// after 0: the latest term at or before the instant, else the earliest after
// it. parity 0 accepts every term, 1 only the jie, any other value only the
// even indices.
Status find_solar_term(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut, int32_t after,
                       int32_t parity, JieSearchResult* out, EphemerisDiagnostic* diagnostic);

// find_previous_jie and, when next is not null, find_next_jie of one
// instant in one pass: one longitude query and the searches of the terms
// that can be the answers. next is searched only when the previous jie lies
// more than 1e-10 day from the instant (else it keeps its initial value).
// On failure both keep their initial values.
Status find_jie_pair(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                     JieSearchResult* previous, JieSearchResult* next,
                     EphemerisDiagnostic* diagnostic);

// The jie that bounds a qiyun interval: with direction +1 the next jie, or
// the previous one when the instant is at it (within 1e-10 day); with any
// other direction the previous jie. *at_jie tells whether the instant is at
// the jie returned. The same answers as find_jie_pair, with the previous jie
// searched, counting forward, only when the Sun is within a minute or so of
// a jie. On failure jie keeps its initial value.
Status find_qiyun_jie(const ChineseCalendarContext* ctx, SplitJulianDate instant_ut,
                      int32_t direction, JieSearchResult* jie, bool* at_jie,
                      EphemerisDiagnostic* diagnostic);

// The instant (UT) from which the search of term number n starts: term n is
// the n-th multiple of 15 degrees of the Sun's unwrapped longitude (n = 18 is
// the winter solstice of 1999; longitude n * 15 degrees mod 360, index
// (n - 18) mod 24), and the start lies a day before the instant estimated
// from the Sun's mean motion and its equation of the centre.
Status solar_term_search_start(const ChineseCalendarContext* ctx, int64_t n, SplitJulianDate* out);

// Drops the terms kept from earlier searches (they are also dropped when the
// runtime is initialised again).
void solar_term_memo_clear();

// Flags of find_longitude_crossing above the body-state request bits.
inline constexpr uint64_t kCrossingBackward = uint64_t{1} << 32;

// The first instant at or after start_ut (UT) at which the Sun's longitude
// reaches target_rad.
Status find_sun_longitude_time(const ChineseCalendarContext* ctx, SplitJulianDate start_ut,
                               uint64_t flags, SplitJulianDate* out,
                               EphemerisDiagnostic* diagnostic, double target_rad);

// Time-scale modes of the crossing search.
enum : int32_t { kCrossingInstantTt = 0, kCrossingInstantUt = 1 };

// The first instant after start (or before it, with kCrossingBackward) at
// which body's longitude reaches target_rad. The low 32 bits of flags are
// body-state request flags, of which kBodyCartesian and kBodyEquatorial must
// be clear; nothing above bit 32 may be set. time_scale_mode 1: start is UT;
// otherwise TT.
Status find_longitude_crossing(const ChineseCalendarContext* ctx, int32_t body,
                               SplitJulianDate start, int32_t time_scale_mode, uint64_t flags,
                               SplitJulianDate* out, double target_rad,
                               EphemerisDiagnostic* diagnostic);

// One longitude and its rate (radians, radians per day) at an instant.
using LongitudeProbe = Status (*)(const ChineseCalendarContext* ctx, int32_t body,
                                  SplitJulianDate instant, int32_t time_scale_mode, uint32_t flags,
                                  double* lon_and_rate, EphemerisDiagnostic* diagnostic);

// Evaluations already made for one record's body, start, direction and flags,
// with the diagnostic each left: the candidate searches of one solar-term
// search all step from the same start with the same steps, so they share them.
struct LongitudeMemo {
  struct Entry {
    double x;
    double lon_and_rate[2];
    EphemerisDiagnostic diagnostic;
  };
  std::vector<Entry> entries;
};

// What one crossing search evaluates: the longitude of body seen through ctx
// at start + sign * x days.
struct LongitudeSearchRecord {
  const ChineseCalendarContext* ctx = nullptr;
  int32_t body = 10;
  uint32_t flags = 0;  // the caller's request flags plus rates and radians
  int32_t time_scale_mode = kCrossingInstantUt;
  SplitJulianDate start;
  int32_t sign = 1;
  EphemerisDiagnostic* diagnostic = nullptr;
  LongitudeProbe probe = nullptr;  // null: the body-state pipeline
  LongitudeMemo* memo = nullptr;   // optional; only for records that agree in all the above
};

// The oriented longitude (normalised sign * lon) and the rate at
// start + sign * x days.
Status evaluate_longitude_offset(const LongitudeSearchRecord* record, double out[2], double x);

// The crossing search on record with its evaluations; the building block of
// find_longitude_crossing, which fills the record from its arguments.
Status search_longitude_crossing(const LongitudeSearchRecord* record, double target_rad,
                                 SplitJulianDate* out);

// F and F' at x; false on failure.
using RootFunction = bool (*)(double x, void* user, double* f, double* df);

struct RootSolveOutput {
  double root = 0.0;
  double next = 0.0;    // the point the iteration would have gone to next
  double last_x = 0.0;  // the last point evaluated, with its F and F'
  double last_f = 0.0;
  double last_df = 0.0;
  int32_t evaluations = 0;
};

// Root of F in [a, b] with F(a) = fa <= 0 <= fb = F(b), b > a, starting from
// guess when a < guess < b (else the midpoint): Newton steps (used only when
// |F'| >= min_derivative, limited to step_limit when that is finite and
// positive) that stay strictly inside the shrinking bracket, bisection
// otherwise; success when |F| <= tolerance within max_evaluations.
bool solve_root_newton_bisect(RootFunction function, void* user, int32_t max_evaluations, double a,
                              double fa, double b, double fb, double guess, double tolerance,
                              double min_derivative, double step_limit, RootSolveOutput* out);

}  // namespace orvane
