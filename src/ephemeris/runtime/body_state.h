// The body-state pipeline: where a body is, seen from the context's observer,
// at an instant.
//
// The instant is converted between time scales (UT -> TT by Delta T, TT ->
// TDB by the context's TDB-TT model), runtime-backed BodyStateSources are
// built for the target, the observer and each deflecting body, and the
// apparent-place reduction runs on them. Every source answers through the
// runtime service and keeps its last answer, so that the repeated look-ups of
// one body at one instant during a reduction cost one runtime query.
//
// The Sun's apparent longitude of date comes from geocentric states (center
// and reference body 399): the light-time correction of those states also
// carries the aberration due to the Earth's motion, the aberration step then
// sees a zero observer velocity, and the Sun as target is not deflected by
// itself.
//
// Outputs are six doubles: longitude, latitude (degrees, radians with
// kBodyRadians) and distance (AU), with kBodyRates their rates per day; or,
// with kBodyCartesian, position (AU) and with kBodyRates velocity (AU/day).
// Unfilled entries and every entry after a failure are 0. Statuses: 0; -1
// invalid argument; -3 recursion through custom providers; -4 unsupported
// option or failed time conversion; -1004 evaluation failed or a result is
// not finite; or the runtime's status for the body whose query failed.
//
// The diagnostic of a failure is that of the failing body's runtime query, or
// of the request when no query failed. The diagnostic of a success carries the
// status, the ids, frame 1 and the TDB, and names the route that answered the
// target body: the pair it was asked for (the body relative to the reference
// body) in the component ids, and the method of the record that served it in
// the component and attempted method.
#pragma once

#include <cstdint>

#include "astrometry/body_state_source.h"
#include "constants/physical_constants.h"
#include "ephemeris/formats/product_record.h"
#include "ephemeris/runtime/query_context.h"
#include "ephemeris/runtime/route_evaluator.h"
#include "math/vector_math.h"
#include "status.h"
#include "time/split_julian_date.h"

namespace orvane {

// Request flags of body_state. They choose the output and switch
// corrections off on top of the context's settings (ApparentPlaceSettings
// flags); map_correction_flags turns the two into the reduction's flags.
enum : uint32_t {
  kBodyRates = 0x1,       // also the rates per day (or the velocity)
  kBodyCartesian = 0x2,   // position (and velocity) instead of spherical
  kBodyEquatorial = 0x4,  // true equator of date (mean with kBodyMeanFrame)
  kBodyRadians = 0x8,     // angles in radians, else degrees
  kBodyGeometric = 0x10,  // no light time, aberration, deflection, delay or offset
  kBodyNoAberration = 0x20,
  kBodyNoDeflection = 0x40,
  kBodyAstrometric = 0x80,       // light time only (the settings' observer offset stays)
  kBodyMeanFrame = 0x100,        // mean instead of true frame of date
  kBodyObserverOffset = 0x200,   // the context's observer offset; center body 399 only
  kBodyBarycentreRetry = 0x400,  // a planet centre without route: retry its barycentre
  kBodyFlagLimit = 0x800,        // this bit and above are refused
};

inline constexpr int kBodyStateOutputs = 6;

// The place of `body` seen from the context's center body (the observer,
// 399 by default), every state fetched in frame 1 (J2000, the frame code of
// the SPK kernels) relative to the context's reference body (the Sun by
// default) through the runtime.
//
// Given: instant_ut, UT as a split Julian date.
// Returned: out, the six doubles above; diagnostic (optional).
// Notes: TT = UT + Delta T of the context's Delta T model, then as
// body_state_at_offset.
Status body_state_in_time_scale(const QueryContext* ctx, int32_t body, SplitJulianDate instant_ut,
                                uint32_t flags, double* out, EphemerisDiagnostic* diagnostic);

// Given: instant (split Julian date) and seconds (SI s): TT = instant +
// seconds / 86400 (split_jd_offset_seconds).
// Notes: TDB = TT + (TDB - TT) of the context's TDB-TT model (0 s for an
// unregistered model); -4 when that value is not finite.
Status body_state_at_offset(const QueryContext* ctx, int32_t body, SplitJulianDate instant,
                            uint32_t flags, double* out, EphemerisDiagnostic* diagnostic,
                            double seconds);

// Given: tdb, the instant of the states and of the light time (TDB); tt, the
// instant of precession, nutation and the frame (TT), used when it is valid
// and not {0, 0}, else the TDB stands for it.
// Returned: out, longitude, latitude (degrees, or radians with
// kBodyRadians) and distance (AU) in the frame of the settings' kind (the
// true ecliptic of date by default), with kBodyRates their rates per day; or
// with kBodyCartesian the position (AU), with kBodyRates the velocity
// (AU/day), in that frame.
// Notes:
//  1. A negative body goes to its registered custom provider, guarded
//     against recursion on each thread (-3).
//  2. kBodyBarycentreRetry: a planet centre 499 to 999 whose route is
//     missing or does not cover the instant is answered by its system
//     barycentre (body / 100); the diagnostic then names the requested body
//     as target and the barycentre as component target.
//  3. Accuracy, measured for the Sun's apparent place of date with the
//     calendar context (body_state_test): from the DE430 excerpt around
//     2015-03, 17 microarcsec in longitude, 0.5 in latitude and 1.5e-6 AU
//     in distance from an independent chain (python3-jplephem for the
//     states, python3-erfa for aberration, precession and nutation); from
//     the built-in series over 1900-2100, 22 mas in longitude and 4.5 mas in
//     latitude from eraEpv00, eraAb and eraPn06 with eraNut00b (the test
//     holds 40 mas).
Status body_state(const QueryContext* ctx, int32_t body, SplitJulianDate tdb, SplitJulianDate tt,
                  uint32_t flags, double* out, EphemerisDiagnostic* diagnostic);

// One reduction, without custom providers or the barycentre retry.
// Given: as body_state.
// Returned: out as body_state; state_out (optional) the rotated position
// (AU), velocity (AU/day) and acceleration (AU/day^2) in the output frame,
// asking the reduction for rates and accelerations.
// Notes: the runtime-backed target, observer and deflectors go to
// compute_apparent_place (astrometry/apparent_place.h), which applies the
// light time, the deflection, the aberration and the frame rotation that
// the flags ask for.
Status body_state_pipeline(const QueryContext* ctx, int32_t body, SplitJulianDate tdb,
                           SplitJulianDate tt, uint32_t flags, double* out,
                           EphemerisDiagnostic* diagnostic, StateVector* state_out);

// The apparent-place flags of a query: the settings' corrections less those
// the request switches off, spherical output always, rates on request.
uint32_t map_correction_flags(uint32_t settings_flags, uint32_t request_flags);

// A body of one reduction answered by the runtime, with its last answer kept.
struct RuntimeBodySource {
  RouteEvaluator* evaluator = nullptr;  // private evaluator, used when mode is not 1
  uint8_t mode = 1;                     // 1: every query goes to runtime_evaluate
  uint64_t policy_id = 0;
  const RoutePolicy* policy = nullptr;
  int32_t target_id = 0;
  int32_t center_id = 0;
  uint32_t base_mask = 1;                   // asked for by every query besides the caller's bits
  SplitJulianDate cached_instant{0, kNaN};  // none yet
  uint32_t cached_mask = 0;
  StateVector cached_state;
  ProductRecord cached_route;
  uint8_t cached_from_cache = 0;
  Status last_status = 0;
  EphemerisDiagnostic last_diagnostic;
  uint8_t all_from_cache = 1;  // stays 1 while every answer came from the block cache
  uint8_t cache_valid = 0;
  // 0: only an equal instant reuses the cached state. Positive: every query
  // fetches the full state (position, velocity, acceleration), and a query
  // within this many days of the cached instant is answered by its
  // second-order expansion.
  double expansion_days = 0.0;
};

// The widest expansion interval: the neglected third-order term, a sixth of
// the jerk times the cube of the interval, stays below 1e-15 AU (0.15 mm)
// for the Earth and the Sun, whose jerk relative to each other is under
// 1e-5 AU/day^3 (the Sun's acceleration of about 3e-4 AU/day^2 turning at
// the Earth's 0.0172 rad/day, plus the Earth's monthly motion about the
// Earth-Moon barycentre); a test measures the term where it dominates. Far
// below 1 cm, it is also below the built-in series' own resolution in time
// (a double Julian date, about 4e-10 day or 1 m of the Earth's motion).
inline constexpr double kMaxStateExpansionDays = 1e-3;

// The widest interval for the Sun about the Earth and the Earth about the
// Sun, whose expansion also carries the third-order term of their two-body
// motion, j = -(|a| / |r|) v - 3 (r.v / r^2) a (the rate of a = -GM r / r^3,
// with GM / r^3 taken as |a| / |r|). The interval reaches beyond the light
// time between them (at most 0.0059 day), so one full state answers a Sun
// query's whole light-time iteration. What that term leaves out, mostly the
// jerk of the Earth's monthly motion about the Earth-Moon barycentre (under
// 60 km/day^3), stays below 4e-6 km (4 mm) over 0.007 day; a test measures
// it.
inline constexpr double kMaxTwoBodyExpansionDays = 7e-3;

// Resets every field to the values above.
void runtime_body_record_init(RuntimeBodySource* record);
// Sets the evaluator, mode, policy id and policy only.
void route_bridge_config_init(RuntimeBodySource* record);
// Wraps record: user = record, source kind 8, the four callbacks below.
void runtime_body_source(BodyStateSource* out, RuntimeBodySource* record);

// Answers request for record: the zero state for a body relative to itself,
// else the runtime (mode 1) or the record's own evaluator, else -1.
Status provider_route_bridge(const RuntimeBodySource* record, const StateRequest& request,
                             RouteStateResult* result, EphemerisDiagnostic* diagnostic);
// The record's state at instant (TDB) relative to its center in frame 1 (AU,
// AU/day, AU/day^2), with at least mask (and its base mask; kDerivative*
// bits), from its last answer when that was at an equal instant with no
// narrower mask, or, with expansion_days, within that many days of it (the
// expansion above). True when a finite state was produced.
bool runtime_body_evaluate(SplitJulianDate instant, RuntimeBodySource* record, uint32_t mask,
                           RouteStateResult* result);
bool runtime_body_position_cb(SplitJulianDate t, void* record, Vector3* out);
bool runtime_body_velocity_cb(SplitJulianDate t, void* record, Vector3* out);
bool runtime_body_acceleration_cb(SplitJulianDate t, void* record, Vector3* out);
bool runtime_body_state_cb(SplitJulianDate t, void* record, StateVector* out);

bool state_vector_is_finite(const StateVector& state);

// Custom body providers for negative body ids, with the signature of
// body_state (tt is passed as given). The value is stored beside the
// provider and not passed to it.
using CustomBodyProvider = Status (*)(const QueryContext* ctx, int32_t body, SplitJulianDate tdb,
                                      SplitJulianDate tt, uint32_t flags, double* out,
                                      EphemerisDiagnostic* diagnostic);
struct CustomBodyProviderEntry {
  CustomBodyProvider provider = nullptr;
  void* value = nullptr;
};
// {null, null} for ids >= 0 and absent ids.
CustomBodyProviderEntry find_custom_body_provider(int32_t id);
// Registers (or with a null provider removes) the provider of a negative id.
// False for an id >= 0 or lack of memory.
bool register_custom_body_provider(int32_t id, CustomBodyProvider provider, void* value);

}  // namespace orvane
