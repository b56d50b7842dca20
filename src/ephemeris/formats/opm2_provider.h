// Evaluation of a decoded OPM2 model, and the ephemeris provider around it.
//
// An instant (TDB) is placed in the loaded block that contains it, mapped onto
// that block's Chebyshev fit interval, and the per-block series are summed
// (plus the mean series or base coefficients of kinds 2 to 5), turned by the
// model's frame and converted from kilometres to AU. Velocity and acceleration
// come from the derivatives of the same series. Evaluation only reads the
// model, so one model may be evaluated by several threads at once.
#pragma once

#include <cstdint>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/opm2_format.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// AU per km as the OPM2 evaluation scales by it: 1 / 149597870.7 rounded to
// the nearest double (it equals 1.0 / kKmPerAu). Written out as the format's
// scale factor; the answers multiply by it, which rounds differently from
// dividing by kKmPerAu, so it is not replaced by that division.
inline constexpr double kOpm2AuPerKm = 6.6845871222684464e-9;
// Days by which an instant may lie outside the span or its block: 1e-9 day
// (86 microseconds), about two units in the last place of a Julian date near
// the present (2^-31 day), so rounding of the block bounds is absorbed.
inline constexpr double kOpm2TimeTolerance = 1e-9;
// Largest number of coefficients per component that evaluation accepts.
inline constexpr uint32_t kOpm2MaxCoefficients = 128;

struct Opm2ProviderOptions {
  uint8_t windowed = 0;  // 1: load only the blocks of [jd_from, jd_to]
  double jd_from = 0.0;  // Julian dates TDB
  double jd_to = 0.0;
};

// The loaded block (0 .. B-1) holding the instant {day, fraction} (TDB). An
// instant within 1e-9 day of the span end belongs to the last loaded block; in
// every case the instant must lie in the chosen block within 1e-9 day.
bool find_opm2_block(const Opm2Model* model, int64_t day, double fraction, uint64_t* block);

// Position in AU.
bool opm2_evaluate_position(SplitJulianDate t, const Opm2Model* model, Vector3* position);
// Kilometres and km/day.
bool opm2_evaluate_position_velocity(SplitJulianDate t, const Opm2Model* model, Vector3* position,
                                     Vector3* velocity);
// Kilometres, km/day and km/day^2.
bool opm2_evaluate_full_state(SplitJulianDate t, const Opm2Model* model, Vector3* position,
                              Vector3* velocity, Vector3* acceleration);

// Kind 5: (p, q, angle) at the mid-point of loaded block `block`.
bool opm2_trend_frame(const Opm2Model* model, uint64_t block, double out[3]);
// Kinds 2 to 4: the R auxiliary values at the mid-point of loaded block
// `block`; with R = 4 the first three are normalised to a unit pole.
bool opm2_aux_frame(const Opm2Model* model, uint64_t block, double out[4]);

// Both turn (X, Y, Z) about z by `angle` first; then by the plane parameters
// (p, q), or onto the unit pole. Used alike for positions, velocities and
// accelerations. out may alias in.
void rotate_by_pq_frame(Vector3* out, const Vector3& in, double p, double q, double angle);
void rotate_by_pole_frame(Vector3* out, const Vector3& in, const Vector3& pole, double angle);

// Provider callbacks; user is the Opm2Model. AU, AU/day, AU/day^2.
bool opm2_position_cb(SplitJulianDate t, void* user, Vector3* position);
bool opm2_velocity_cb(SplitJulianDate t, void* user, Vector3* velocity);
bool opm2_position_velocity_cb(SplitJulianDate t, void* user, Vector3* position, Vector3* velocity);
bool opm2_acceleration_cb(SplitJulianDate t, void* user, Vector3* acceleration);
bool opm2_full_state_cb(SplitJulianDate t, void* user, StateVector* state);

// Frees the model's arrays and the model; null is ignored. The provider's
// release function.
void free_opm2_model(void* model);

bool load_opm2_model_full(const uint8_t* bytes, uint64_t size, Opm2Model** out);

// Decodes the image (all of it, or only a window when options ask for one)
// into a provider of source kind 1 holding the model as its one handle, which
// answers for the EPHE target only (body_id). The model keeps copies of
// everything, so the bytes may be released afterwards.
bool make_opm2_provider(const uint8_t* bytes, uint64_t size, const Opm2ProviderOptions* options,
                        EphemerisProvider* provider);

}  // namespace orvane
