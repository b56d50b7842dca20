// The process-wide registry of swappable astronomy models.
//
// Each family maps an int32 model id to a callback (or, for visibility,
// shadow and lunar radius, to a small record). Callers name a model by id; for
// precession and nutation the id -1 stands for the first model of the
// family's preferred order that is registered. The built-in models are
// registered once per process by the first operation on the registry
// (registration included, so a model registered by a caller under a
// built-in id is never replaced afterwards). The aberration models belong
// to astrometry and are kept there the same way
// (astrometry/aberration_models.h).
//
// The built-in models and their sources (see the headers named):
//   precession  0 long-term (Vondrak, Capitaine and Wallace 2011), 1 IAU 2006,
//               2 IAU 1976, 3 Newcomb (models/precession_nutation.h)
//   nutation    0 IAU 2000B, 1 IAU 2000A adjusted to IAU 2006 (same header)
//   frame       0 equinox-based (below), 1 CIO-based (same header)
//   TDB - TT    0 Kaplan 2005 seven terms, 1 Fairhead and Bretagnon 1990
//               (time/tdb_tt.h); TT from TDB 0 and 1 iterate them
//   Delta T     0 the segments, table and parabola of time/delta_t.h, with
//               no ephemeris-dependent correction
//   refraction  0 to 4, visibility 0 and 1 (models/refraction_visibility.h)
//
// One mutex guards the registry. Callbacks are copied out under it and run
// after it is released, so a model may use the registry itself and models
// run in parallel. A look-up or run of an id that is not registered fails:
// false, or NaN where the operation returns a value.
#pragma once

#include <cstdint>

#include "math/vector_math.h"
#include "models/model_family.h"
#include "models/precession_nutation.h"
#include "models/refraction_visibility.h"
#include "time/split_julian_date.h"

namespace orvane {

// Options of the TT-from-TDB models; null means 4 steps and tolerance 0.
struct TtFromTdbOptions {
  int32_t count = 4;
  double tolerance = 0.0;  // days
};

// Callback forms of the families not declared elsewhere. Dates are TT unless
// named otherwise; the Delta T date is UT; results in seconds.
using TdbMinusTtCallback = double (*)(SplitJulianDate date_tt, void* user);
using TtFromTdbCallback = bool (*)(SplitJulianDate date_tdb, const TtFromTdbOptions* options,
                                   SplitJulianDate* out_tt);
using DeltaTCallback = double (*)(SplitJulianDate date, void* user);
using DeltaTCorrectionCallback = double (*)(SplitJulianDate date, int32_t delta_t_model,
                                            int32_t ephemeris, void* user);

struct VisibilityModelEntry {
  int32_t id = 0;
  VisibilityModelCallback callback = nullptr;
  int32_t options[4] = {0, 0, 0, 0};
  double extinction = 0.0;
};

struct ShadowModelEntry {
  int32_t id = 0;
  double factors[3] = {1.0, 1.0, 1.0};
};

struct LunarRadiusModelEntry {
  int32_t id = 0;
  double radius_km = 0.0;
};

// Registration: a null callback is ignored; otherwise the entry is created
// or its callback replaced.
void register_precession_model(int32_t id, PrecessionModelCallback callback);
void register_nutation_model(int32_t id, NutationModelCallback callback);
void register_frame_method(int32_t id, FrameMethodCallback callback);
void register_tdb_tt_model(int32_t id, TdbMinusTtCallback callback);
void register_tt_from_tdb_model(int32_t id, TtFromTdbCallback callback);
void register_delta_t_model(int32_t id, DeltaTCallback callback);
void register_delta_t_correction(int32_t id, DeltaTCorrectionCallback callback);
void register_refraction_model(int32_t id, RefractionModelCallback callback);
// Ignored for a null callback or an extinction that is not positive.
void register_visibility_model(const VisibilityModelEntry& entry);
bool register_shadow_model(const ShadowModelEntry& entry);
bool register_lunar_radius_model(const LunarRadiusModelEntry& entry);

// Look-up: the output is first set to {0, null}; id -1 walks the preferred
// order. False when nothing qualifies.
bool find_precession_model(int32_t id, ModelEntry<PrecessionModelCallback>* out);
bool find_nutation_model(int32_t id, ModelEntry<NutationModelCallback>* out);

// Runs: the model's result, false (or NaN) when it is not registered. Dates
// as in the callbacks: date_tt TT, date_tdb TDB, the Delta T date UT; the
// frame methods' second_time is passed through (the built-ins ignore it).
// Delta T, its correction and TDB - TT in seconds.
bool compute_precession(int32_t id, SplitJulianDate date_tt, const void* options, Matrix3* out,
                        double* mean_obliquity);
bool compute_nutation(int32_t id, SplitJulianDate date_tt, const void* options,
                      NutationAngles* out);
bool compute_celestial_to_intermediate(int32_t id, SplitJulianDate second_time,
                                       SplitJulianDate date_tt, const FrameMethodOptions* options,
                                       Matrix3* out);
bool compute_tt_from_tdb(int32_t id, SplitJulianDate date_tdb, const TtFromTdbOptions* options,
                         SplitJulianDate* out_tt);
double compute_tdb_minus_tt(int32_t id, SplitJulianDate date_tt, void* user);
double compute_delta_t_base(int32_t id, SplitJulianDate date, void* user);
// 0.0 when the pair (model, ephemeris) is not bound or is bound to
// correction 0 (no correction).
double compute_delta_t_correction(int32_t delta_t_model, int32_t ephemeris, SplitJulianDate date,
                                  void* user);
double compute_delta_t(int32_t delta_t_model, int32_t ephemeris, SplitJulianDate date,
                       void* model_user, void* correction_user);
double compute_refraction(int32_t id, const RefractionRequest* request);
bool compute_visibility(int32_t id, const VisibilityInput* input, VisibilityResult* result);

// Preferred orders: every id must be registered in the family and occur
// once; a null list is refused unless the count is 0 (which empties the
// order). False leaves the order unchanged.
bool set_precession_model_order(const int32_t* ids, int32_t count);
bool set_nutation_model_order(const int32_t* ids, int32_t count);
// Replaces the shadow order without checks; false for a null list.
bool set_shadow_model_order(const int32_t* ids, int32_t count);

// Binds (Delta T model, ephemeris number) to a correction; a non-zero
// correction must be registered. Correction 0 stands for none.
bool bind_delta_t_correction(int32_t delta_t_model, int32_t ephemeris, int32_t correction);

// Built-in frame method 0: N(angles) P with the precession and nutation
// models named in the options, the obliquity always the precession model's.
bool frame_matrix_equinox_based(SplitJulianDate second_time, SplitJulianDate date_tt,
                                const FrameMethodOptions* options, Matrix3* out);

}  // namespace orvane
