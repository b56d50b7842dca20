// The apparent place of a target seen by an observer: geometric vector,
// light time, gravitational deflection, aberration, rotation into a frame
// and spherical coordinates, each step switched by a flag
// (astrometry/apparent_place_flags.h) and each with optional first and second
// time derivatives.
//
// States are barycentric (or relative to a common origin) in AU, AU/day and
// AU/day^2; the observation instant is TDB, the frame instant TT. Nothing
// here locks; the only allocation is the copy of the Schwarzschild terms for
// the relativistic light time.
#pragma once

#include <cstdint>

#include "astrometry/apparent_place_flags.h"
#include "astrometry/body_state_source.h"
#include "astrometry/frame_rotation.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// Light time for one AU in days: AU / c with the AU of the JPL DE405
// ephemeris, 149597870.691 km (as JPL Horizons states it in its DE405
// output, "1 AU= 149597870.691 km, c= 299792.458 km/s, 1 day= 86400.0 s",
// e.g. in the Horizons tables of python3-ephem's tests/jpl), to 12
// significant digits. Kept as this literal rather than derived from
// kKmPerAu (the IAU 2012 AU, 149597870.7 km, which would give
// 0.005775518331437): every light time of the engine and the answers pinned
// in its tests are formed with it.
inline constexpr double kLightTimePerAu = 0.00577551833109;

// Every output is optional (null = not wanted). A stage whose flag is clear
// passes its input on. Velocity outputs are written only with rates or
// accelerations in the flags, acceleration outputs only with accelerations,
// spherical outputs only with kApparentSpherical.
struct ApparentPlaceResult {
  Vector3* geometric_position = nullptr;
  Vector3* geometric_velocity = nullptr;
  Vector3* geometric_acceleration = nullptr;
  Vector3* light_time_position = nullptr;
  Vector3* light_time_velocity = nullptr;
  Vector3* light_time_acceleration = nullptr;
  Vector3* deflected_position = nullptr;
  Vector3* deflected_velocity = nullptr;
  Vector3* deflected_acceleration = nullptr;
  Vector3* aberrated_position = nullptr;
  Vector3* aberrated_velocity = nullptr;
  Vector3* aberrated_acceleration = nullptr;
  Vector3* rotated_position = nullptr;
  Vector3* rotated_velocity = nullptr;
  Vector3* rotated_acceleration = nullptr;
  double* longitude = nullptr;
  double* latitude = nullptr;
  double* distance = nullptr;
  double* longitude_rate = nullptr;
  double* latitude_rate = nullptr;
  double* distance_rate = nullptr;
  double* longitude_accel = nullptr;
  double* latitude_accel = nullptr;
  double* distance_accel = nullptr;
  double* light_time = nullptr;  // days; 0 without light time
  double* light_time_rate = nullptr;
  double* light_time_accel = nullptr;
  int32_t* light_time_sign = nullptr;  // -1 with kApparentLightTime, else 0
};

struct ApparentPlaceRequest {
  SplitJulianDate observation_tdb;  // states and light time
  SplitJulianDate frame_tt;         // precession, nutation and frame
  int32_t target_id = 0;
  const BodyStateSource* target = nullptr;
  int32_t observer_id = 0;  // reserved, ignored
  const BodyStateSource* observer = nullptr;
  double angle0 = 0.0, angle1 = 0.0;         // frame angles (kind 7), rad
  double rate0 = 0.0, rate1 = 0.0;           // their rates, rad/day
  double light_time_tolerance = 0.0;         // days
  double frame_step = 0.0;                   // days, for the frame derivatives
  const Vector3* offset_position = nullptr;  // observer offset; null counts as zero
  const Vector3* offset_velocity = nullptr;
  const Vector3* offset_acceleration = nullptr;
  int32_t deflector_count = 0;
  int32_t primary_index = -1;  // -1 for none
  const int32_t* deflector_ids = nullptr;
  const BodyStateSource* const* deflector_sources = nullptr;
  const double* deflector_terms = nullptr;  // Schwarzschild terms, AU
  const double* deflector_limiters = nullptr;
  uint32_t flags = 0;
  FrameKind frame_kind = kFrameSource;
  int32_t reserved_a = 0;  // must be 0
  int32_t reserved_b = 0;  // must be 0
  int32_t aberration_model = 0;
  int32_t deflection_model = 0;  // 0 or 1
  int32_t precession_model = -1;
  int32_t nutation_model = -1;
  int32_t reserved_c = 0;  // must be 0
  int32_t frame_method = 0;
  int32_t max_light_time_iterations = 0;
  ApparentPlaceResult outputs;
  MatrixCallback frame_callback = nullptr;  // kind 8
  void* frame_user = nullptr;
};

// compute_apparent_place: the whole reduction of one target seen by one
// observer.
//
// Given (ApparentPlaceRequest): the observation instant (TDB), at which the
// states are taken and the light time solved, and the frame instant (TT), at
// which the rotation is formed; the target's and observer's sources, the
// deflector list with its Schwarzschild terms and limiters, the flags
// (apparent_place_flags.h), the frame kind and model ids, the light-time
// tolerance and iteration limit, the frame's derivative step (days).
// Returned: the outputs asked for in request.outputs, stage by stage
// (geometric, light time, deflected, aberrated, rotated; AU, AU/day,
// AU/day^2), the spherical coordinates of the last stage (radians, AU, per
// day and per day^2) and the light time (days) with its rates.
//
// Notes:
// 1. The stages run in the order of the classic reduction of an apparent
//    place (Kaplan et al. 1989, AJ 97, 1197; the Explanatory Supplement,
//    Urban & Seidelmann 2013, ch. 7): light time, gravitational deflection,
//    aberration, rotation into the frame of date.
// 2. The light time uses kLightTimePerAu; deflection and aberration are those
//    of deflection_aberration.h, aberration through the registered model.
// 3. The first and second rates are analytic where their stage is (light
//    time, rotation of a state), else by symmetric differences (deflection,
//    aberration and the rotation matrix itself). apparent_place_test checks
//    the spherical rates against differences of the spherical outputs
//    (SphericalRatesMatchFiniteDifferences).
// 4. False on any failure; outputs of the stages already completed stay
//    written.
bool compute_apparent_place(const ApparentPlaceRequest& request);

// The reduction with the rotation (R, dR, d2R) already built; `flags`
// replaces the request's flags (kApparentRotate set when R applies).
bool apparent_place_reduce(const ApparentPlaceRequest& request, uint32_t flags, const Matrix3* r,
                           const Matrix3* dr, const Matrix3* d2r);

bool validate_deflector_list(int32_t n, int32_t primary_index,
                             const BodyStateSource* const* sources, const double* terms,
                             const double* limiters, uint32_t flags);

// evaluate_body_state with position, plus velocity with rates or
// accelerations in flags, plus acceleration with accelerations; every part
// fetched must be finite.
bool fetch_body_state(SplitJulianDate t, const BodyStateSource* source, uint32_t flags,
                      StateVector* out);

// With kApparentObserverOffset: adds the position offset, with rates also
// the velocity offset, with accelerations also the acceleration offset.
void apply_observer_offset(uint32_t flags, const Vector3* position, const Vector3* velocity,
                           const Vector3* acceleration, StateVector* state);

// Spherical coordinates (and rates, accelerations) of the final state when
// kApparentSpherical is set; otherwise succeeds without writing. Longitude
// and latitude radians, distance AU; rates per day, accelerations per day^2.
bool output_spherical(uint32_t flags, const Vector3& p, const Vector3& v, const Vector3& a,
                      double* longitude, double* latitude, double* distance, double* longitude_rate,
                      double* latitude_rate, double* distance_rate, double* longitude_accel,
                      double* latitude_accel, double* distance_accel);

// Callbacks of the relativistic light time. The target context holds the
// target and primary sources; results are target minus primary.
struct PrimaryRelativeContext {
  const BodyStateSource* target = nullptr;
  const BodyStateSource* primary = nullptr;
};
bool primary_relative_position(SplitJulianDate t, void* context, Vector3* out);
bool primary_relative_velocity(SplitJulianDate t, void* context, Vector3* out);
bool primary_relative_acceleration(SplitJulianDate t, void* context, Vector3* out);

// Deflector minus primary; the zero vector for the primary itself and for a
// deflector that is the target; false for an index outside 0..n-1.
struct DeflectorRelativeContext {
  const BodyStateSource* primary = nullptr;
  const BodyStateSource* const* sources = nullptr;
  int32_t count = 0;
  int32_t primary_index = -1;
  int32_t target_id = 0;
  const int32_t* ids = nullptr;
};
bool deflector_relative_position(SplitJulianDate t, void* context, int32_t index, Vector3* out);
bool deflector_relative_velocity(SplitJulianDate t, void* context, int32_t index, Vector3* out);
bool deflector_relative_acceleration(SplitJulianDate t, void* context, int32_t index, Vector3* out);

}  // namespace orvane
