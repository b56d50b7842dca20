// Atmospheric refraction models (registry ids 0 to 4) and naked-eye
// visibility criteria (ids 0 and 1).
//
// Angles are radians unless a name says degrees; pressure hPa, temperature
// degrees Celsius, sky brightness nanolamberts. Every refraction model returns
// the refraction R (apparent altitude = true altitude + R) and returns 0 for
// any input it cannot use: a non-finite altitude, pressure, temperature or
// other argument, an altitude below -1 degree or above the zenith, or a
// result that is not finite. The visibility criteria return false instead.
// All functions are pure and allocate nothing.
//
// Agreement (refraction_visibility_test): model 4 matches the refraction
// constants of ERFA's eraRefco applied as eraAtioq applies them within
// 1e-15 rad; at 20 to 70 degrees altitude and standard conditions models 0
// to 3 lie within 5 % and the ray trace within 1 % of model 4.
//
// Sources: Saemundsson (1986), Sky and Telescope 72, 70 (model 0); Bennett
// (1982), J. Navigation 35, 255 (model 1); the refraction constants of
// IAU SOFA's iauRefco (Stone 1996, PASP 108, 1051; Green 1987) (model 4);
// Schaefer (1990, 1993) and Krisciunas and Schaefer (1991), PASP 103, 1033
// (visibility model 1 and the sky brightness).
#pragma once

#include <cstdint>

namespace orvane {

struct RefractionRequest {
  double altitude = 0.0;           // true altitude, rad
  double pressure = 0.0;           // hPa
  double temperature = 0.0;        // degrees Celsius
  double relative_humidity = 0.0;  // percent, 0 to 100
  double wavelength = 0.0;         // micrometres
  int32_t max_iterations = 0;      // models 1 and 3
  double tolerance = 0.0;          // model 1: degrees; model 3: radians
};

using RefractionModelCallback = double (*)(const RefractionRequest* request);

struct VisibilityInput {
  double magnitude = 0.0;  // apparent visual magnitude
  double altitude = 0.0;
  double azimuth = 0.0;
  double sun_altitude = 0.0;
  double sun_azimuth = 0.0;
  double sun_separation = 0.0;       // object to Sun
  double extinction = 0.0;           // k, magnitudes per airmass
  double sky_brightness = 0.0;       // at the object when known; NaN to compute
  double dark_sky_brightness = 0.0;  // zenith night sky; non-finite means 180
  double moon_altitude = 0.0;
  double moon_azimuth = 0.0;
  double moon_phase_angle = 0.0;
  int32_t include_moon = 0;  // 1 to add moonlight
};

struct VisibilityResult {
  int32_t visible = 0;
  int32_t reserved[5] = {-1, -1, -1, -1, -1};  // set to -1, otherwise untouched
  double magnitude;
  double limiting_magnitude;
  double altitude;
  double azimuth;
  double sun_altitude;
  double sun_azimuth;
  double sun_separation;
  double airmass;
  double extinction;
  double extinction_loss;
  double total_sky_brightness;
  double moon_sky_brightness;
  double threshold_illuminance;
  double object_illuminance;
  double magnitude_margin;
  double required_sun_altitude;
  double sun_altitude_margin;
};

using VisibilityModelCallback = bool (*)(const VisibilityInput* input, VisibilityResult* result);

// 0: Saemundsson's formula scaled for pressure and temperature.
double refraction_saemundsson(double altitude, double pressure, double temperature);
// 1: Bennett's formula iterated from the true altitude (tolerance in degrees).
double refraction_bennett_iterative(int32_t max_iterations, double altitude, double pressure,
                                    double temperature, double tolerance);
// 2: the tangent series above 16 degrees, Saemundsson below 14, blended between.
double refraction_blended(double altitude, double pressure, double temperature);
// 3: a ray trace through a two-layer spherically stratified atmosphere
//    (tolerance in radians).
double refraction_integrated(int32_t max_iterations, double altitude, double pressure,
                             double temperature, double tolerance);
// 4: the two-constant model (A tan z + B tan^3 z) with the constants of the
//    standard refraction-constant formulas; humidity as a fraction 0 to 1.
double refraction_constants_model(double altitude, double pressure, double temperature,
                                  double humidity, double wavelength);

// Registry adapters: one RefractionRequest each (model 4 receives the
// relative humidity divided by 100).
double refraction_model0(const RefractionRequest* request);
double refraction_model1(const RefractionRequest* request);
double refraction_model2(const RefractionRequest* request);
double refraction_model3(const RefractionRequest* request);
double refraction_model4(const RefractionRequest* request);

// 0: the empirical criterion driven by the Sun's altitude. Its two linear
//    pieces do not meet at their breakpoint; they are kept as published.
bool evaluate_visibility_empirical(const VisibilityInput* input, VisibilityResult* result);
// 1: Schaefer's limiting magnitude with the Krisciunas-Schaefer moonlight.
bool evaluate_visibility_schaefer(const VisibilityInput* input, VisibilityResult* result);

// Moonlight at the object (Krisciunas and Schaefer 1991), nanolamberts.
double moonlight_sky_brightness(const VisibilityInput& input);
// Night, twilight and daylight sky at the object, nanolamberts.
double background_sky_brightness(const VisibilityInput& input);

// X(z) = 1 / (cos z + 0.025 exp(-11 cos z)), z = pi/2 - altitude in [0, pi/2].
double visibility_airmass(double altitude);

}  // namespace orvane
