// Refraction and visibility models.
//
// References: Saemundsson 1986 and Bennett 1982 (Sky and Telescope); the
// refraction constants of Stone 1996 and Green 1987 as in the standard
// A tan z + B tan^3 z model; Schaefer 1990 and 1993 (limiting magnitude);
// Krisciunas and Schaefer 1991 (moonlight).
#include "models/refraction_visibility.h"

#include <algorithm>
#include <cmath>

#include "constants/physical_constants.h"

namespace orvane {
namespace {

constexpr double kArcminute = kPi / 10800.0;
// The lowest true altitude any model accepts: one degree below the horizon.
constexpr double kMinusOneDegree = -kRadiansPerDegree;
// 0 degrees Celsius in kelvin as the Saemundsson and Bennett scalings write
// it (273, as published); the ray trace and the refraction constants use
// 273.15.
constexpr double kZeroCelsiusRounded = 273.0;

double tan_degrees(double d) {
  return std::tan(d * kRadiansPerDegree);
}

// The checks that refraction models 0 to 3 share: finite inputs, an
// altitude from -1 degree to the zenith, a positive pressure and a
// temperature above -273 degrees Celsius.
bool usable(double altitude, double pressure, double temperature) {
  if (!std::isfinite(altitude) || !std::isfinite(pressure) || !std::isfinite(temperature))
    return false;
  if (altitude < kMinusOneDegree || altitude > kHalfPi) return false;
  return pressure > 0.0 && temperature + kZeroCelsiusRounded > 0.0;
}

double finite_or_zero(double r) {
  return std::isfinite(r) ? r : 0.0;
}

// Saemundsson's value in arcminutes for a true altitude of h degrees, at
// 1010 hPa and 10 degrees Celsius (Saemundsson 1986, Sky and Telescope 72,
// 70; Meeus, Astronomical Algorithms, 2nd ed., eq. 16.4).
double saemundsson_arcmin(double h) {
  return 1.02 / tan_degrees(h + 10.3 / (h + 5.11));
}

// Refractive index and its radial derivative of the two-layer atmosphere:
// a polytropic troposphere in which n - 1 goes as the density, the density
// ratio as tau^5 and the temperature ratio tau falls linearly with height
// (by g / (6 R) per metre), and above the tropopause an isothermal layer in
// which the density falls exponentially with the height's barometric scale.
// Distances in metres from the Earth's centre.
struct Atmosphere {
  double r0 = 6378390.0;  // observer radius, m
  // D = (273.15 / T0) (pressure / 1013.25): the density relative to that at
  // 0 degrees Celsius and 1013.25 hPa.
  double density = 0.0;
  double lapse = 0.0;        // M: the temperature ratio's fall per unit of 1 - r0 / r
  double tau_top = 0.0;      // temperature ratio at the tropopause
  double top_density = 0.0;  // N_t: density ratio at the tropopause
  double scale = 0.0;        // s: isothermal exponent per unit of r0 / r

  // n - 1 at the reference density (D = 1).
  static constexpr double kRefractivity = 2.9241e-4;
  // Tropopause radius, m: 11,019 m above the observer.
  static constexpr double kTropopause = 6389409.0;
  // g r0, m^2/s^2 (about 9.8066 m/s^2 at the observer radius), and the gas
  // constant of dry air, 287.053 J/(kg K): g r0 / (R T) is r0 over the
  // scale height at temperature T.
  static constexpr double kGravityTimesRadius = 62550000.4545;
  static constexpr double kDryAirGasConstant = 287.053;
  // The polytrope's index: density ratio tau^5, temperature gradient g / (6 R).
  static constexpr double kPolytropeExponent = 5.0;
  // 1 - r0 / r at the tropopause (= 11019 / 6389409) and r0 / r there.
  static constexpr double kTropopauseHeightRatio = 0.0017245726482684187;
  static constexpr double kTropopauseRadiusRatio = 0.9982754273517316;
  // Below e^-50 (2e-22) the isothermal layer's refractivity is nil.
  static constexpr double kNegligibleExponent = -50.0;

  Atmosphere(double pressure, double temperature) {
    const double t0 = temperature + 273.15;
    density = (273.15 / t0) * (pressure / 1013.25);
    lapse = kGravityTimesRadius / ((kPolytropeExponent + 1.0) * kDryAirGasConstant * t0);
    tau_top = 1.0 - kTropopauseHeightRatio * lapse;
    top_density = std::pow(std::fmax(tau_top, 0.0), kPolytropeExponent) * density;
    scale = kGravityTimesRadius / (kDryAirGasConstant * t0 * tau_top);
  }

  void at(double r, double* n, double* dn) const {
    *n = 1.0;
    *dn = 0.0;
    if (r <= kTropopause) {
      const double tau = 1.0 - lapse * (1.0 - r0 / r);
      if (tau <= 0.0) return;
      const double t4 = tau * tau * tau * tau;
      *n = 1.0 + kRefractivity * density * t4 * tau;
      *dn = -kRefractivity * density * kPolytropeExponent * t4 * lapse * r0 / (r * r);
      return;
    }
    if (top_density == 0.0) return;
    const double q = (r0 / r - kTropopauseRadiusRatio) * scale;
    if (q < kNegligibleExponent) return;
    const double eq = std::exp(q);
    *n = 1.0 + kRefractivity * top_density * eq;
    *dn = -kRefractivity * top_density * eq * scale * r0 / (r * r);
  }
};

// Refraction of the ray that arrives at apparent altitude l: the integral
// over the ray's zenith distance z of -g / (1 + g), g = r (dn/dr) / n, the
// radius at each z found from the invariant n r sin z = K (Snell's law in a
// spherically stratified medium). The substitution z = z0 - u^2 crowds the
// nodes at the observer's end of the ray, where the air is densest;
// Simpson's rule over 400 intervals of u.
constexpr int kSimpsonIntervals = 400;  // even, as Simpson's rule needs
constexpr int kRadiusNewtonSteps = 10;
constexpr double kTinySine = 1e-15;         // z this close to 0 adds nothing
constexpr double kTinyDenominator = 1e-30;  // no Newton step through a flat point
constexpr double kRadiusTolerance = 1e-12;  // relative, about 6 micrometres
constexpr double kTinyOnePlusG = 1e-15;     // a vanishing 1 + g: integrand 0

double integrated_refraction(const Atmosphere& atmosphere, double l) {
  const double z0 = std::fmin(kHalfPi, kHalfPi - l);
  const double delta = std::sqrt(z0) / kSimpsonIntervals;
  if (!(delta > 0.0)) return 0.0;
  double n0 = 1.0, dn0 = 0.0;
  atmosphere.at(atmosphere.r0, &n0, &dn0);
  const double invariant = n0 * atmosphere.r0 * std::sin(z0);
  double sum = 0.0;
  for (int j = 0; j <= kSimpsonIntervals; ++j) {
    const double u = j * delta;
    const double sz = std::sin(z0 - u * u);
    double integrand = 0.0;
    if (!(sz < kTinySine)) {
      double r = invariant / sz;
      double n = 1.0, dn = 0.0;
      for (int step = 0; step < kRadiusNewtonSteps; ++step) {
        atmosphere.at(r, &n, &dn);
        const double denominator = (r * dn + n) * sz;
        if (std::fabs(denominator) < kTinyDenominator) break;
        const double change = -(n * r * sz - invariant) / denominator;
        r += change;
        if (std::fabs(change) < kRadiusTolerance * r) break;
      }
      atmosphere.at(r, &n, &dn);
      const double g = r * dn / n;
      if (!(std::fabs(1.0 + g) < kTinyOnePlusG)) integrand = -g / (1.0 + g);
    }
    const double weight = (j == 0 || j == kSimpsonIntervals) ? 1.0 : (j % 2 == 1 ? 4.0 : 2.0);
    sum += weight * 2.0 * u * integrand;
  }
  return delta / 3.0 * sum;
}

// Zenith distance in [0, pi/2].
double zenith_distance(double altitude) {
  return std::clamp(kHalfPi - altitude, 0.0, kHalfPi);
}

double degrees(double radians) {
  return radians / kRadiansPerDegree;
}

// Initialises a result as both criteria do before looking at the input.
void clear_result(VisibilityResult* result) {
  *result = VisibilityResult{};
  result->visible = 0;
  for (int32_t& r : result->reserved) r = -1;
  double* fields[] = {&result->magnitude,
                      &result->limiting_magnitude,
                      &result->altitude,
                      &result->azimuth,
                      &result->sun_altitude,
                      &result->sun_azimuth,
                      &result->sun_separation,
                      &result->airmass,
                      &result->extinction,
                      &result->extinction_loss,
                      &result->total_sky_brightness,
                      &result->moon_sky_brightness,
                      &result->threshold_illuminance,
                      &result->object_illuminance,
                      &result->magnitude_margin,
                      &result->required_sun_altitude,
                      &result->sun_altitude_margin};
  for (double* f : fields) *f = kNaN;
}

bool common_inputs_valid(const VisibilityInput& in) {
  return std::isfinite(in.magnitude) && std::isfinite(in.altitude) && std::isfinite(in.azimuth) &&
         std::isfinite(in.sun_altitude) && std::isfinite(in.sun_azimuth) &&
         std::isfinite(in.sun_separation) && in.extinction > 0.0;
}

void copy_geometry(const VisibilityInput& in, VisibilityResult* result) {
  result->magnitude = in.magnitude;
  result->altitude = in.altitude;
  result->azimuth = in.azimuth;
  result->sun_altitude = in.sun_altitude;
  result->sun_azimuth = in.sun_azimuth;
  result->sun_separation = in.sun_separation;
  result->extinction = in.extinction;
}

// Scattering function of the Krisciunas-Schaefer model for an angle in
// degrees: 10^5.36 (1.06 + cos^2 angle) (Rayleigh) plus the given forward
// (aerosol) term (Krisciunas and Schaefer 1991, PASP 103, 1033).
double scattering(double angle_degrees, double forward) {
  constexpr double kRayleigh = 229086.76527677747;  // 10^5.36
  const double c = std::cos(angle_degrees * kRadiansPerDegree);
  return (c * c + 1.06) * kRayleigh + forward;
}

// The airmass of the scattering layer, (1 - 0.96 sin^2 z)^(-1/2)
// (Krisciunas and Schaefer 1991).
double thin_airmass(double zenith_degrees) {
  const double s = std::sin(zenith_degrees * kRadiansPerDegree);
  return 1.0 / std::sqrt(1.0 - 0.96 * s * s);
}

}  // namespace

double visibility_airmass(double altitude) {
  const double c = std::cos(zenith_distance(altitude));
  return 1.0 / (c + 0.025 * std::exp(-11.0 * c));
}

double refraction_saemundsson(double altitude, double pressure, double temperature) {
  if (!usable(altitude, pressure, temperature)) return 0.0;
  const double t = tan_degrees(degrees(altitude) + 10.3 / (degrees(altitude) + 5.11));
  if (!(t > 0.0)) return 0.0;
  return finite_or_zero((1.02 / t) * (pressure / 1010.0) *
                        (283.0 / (temperature + kZeroCelsiusRounded)) * kArcminute);
}

double refraction_bennett_iterative(int32_t max_iterations, double altitude, double pressure,
                                    double temperature, double tolerance) {
  if (!usable(altitude, pressure, temperature) || max_iterations <= 0 || !(tolerance > 0.0))
    return 0.0;
  const double h = degrees(altitude);
  // Up to 89.9 degrees the formula's tangent argument stays below 90.
  if (h < -1.0 || h > 89.9) return 0.0;
  // 0.28 is 283 / 1010 rounded, as Bennett's scaling to 10 degrees Celsius
  // and 1010 hPa writes it (Meeus, Astronomical Algorithms, 2nd ed., ch. 16).
  const double p = pressure * 0.28 / (temperature + kZeroCelsiusRounded);
  double e = h;
  double r = 0.0;
  for (int32_t i = 0; i < max_iterations; ++i) {
    // Bennett (1982), J. Navigation 35, 255: 1 arcminute (0.016667 degree)
    // over tan(e + 7.31 / (e + 4.4)) for an apparent altitude e in degrees.
    r = 0.016667 / tan_degrees(e + 7.31 / (e + 4.4)) * p;
    const double f = h + r;
    if (std::fabs(f - e) <= tolerance) break;
    e = f;
  }
  return finite_or_zero(r * kRadiansPerDegree);
}

double refraction_blended(double altitude, double pressure, double temperature) {
  if (!usable(altitude, pressure, temperature)) return 0.0;
  const double h = degrees(altitude);
  const double tz = tan_degrees(90.0 - h);
  // The tangent series in arcseconds, A tan z - B tan^3 z, valid well above
  // the horizon; / 60 to arcminutes. Below 14 degrees Saemundsson's formula
  // takes over, with a linear blend over 14 to 16 degrees.
  const double series = (58.276 * tz - 0.0824 * tz * tz * tz) / 60.0;
  const double low = saemundsson_arcmin(h);
  double value = 0.0;
  if (h >= 16.0) {
    value = series;
  } else if (h <= 14.0) {
    value = low;
  } else {
    const double w = (h - 14.0) / 2.0;
    value = (1.0 - w) * low + w * series;
  }
  if (!(value > 0.0)) return 0.0;
  return finite_or_zero(value * (283.0 / (temperature + kZeroCelsiusRounded)) *
                        (pressure / 1010.0) * kArcminute);
}

double refraction_integrated(int32_t max_iterations, double altitude, double pressure,
                             double temperature, double tolerance) {
  if (!usable(altitude, pressure, temperature) || max_iterations < 1 || !(tolerance > 0.0))
    return 0.0;
  const Atmosphere atmosphere(pressure, temperature);
  // The apparent altitude is sought by iteration from the true one; near the
  // horizon (below 0.1 rad) it starts 0.01 rad higher, about the
  // refraction at the horizon (35 arcminutes).
  double l = altitude < 0.1 ? altitude + 0.01 : altitude;
  double b = altitude;
  for (int32_t i = 0; i < max_iterations; ++i) {
    const double r = integrated_refraction(atmosphere, l);
    b = altitude + r;
    if (std::fabs(b - l) < tolerance) return finite_or_zero(r);
    l = b;
  }
  return finite_or_zero(b - altitude);
}

double refraction_constants_model(double altitude, double pressure, double temperature,
                                  double humidity, double wavelength) {
  if (!std::isfinite(altitude) || !std::isfinite(pressure) || !std::isfinite(temperature) ||
      !std::isfinite(humidity) || !std::isfinite(wavelength)) {
    return 0.0;
  }
  if (altitude < kMinusOneDegree || altitude > kHalfPi) return 0.0;
  // Refraction constants A and B of IAU SOFA's iauRefco (Stone 1996, PASP
  // 108, 1051; Green 1987, Spherical Astronomy, 4.31), over the input ranges
  // that routine clamps to: 0-10000 hPa, -150-200 Celsius, humidity 0-1 and
  // 0.1-1e6 micrometres, optical below 100 micrometres.
  const double p = std::clamp(pressure, 0.0, 10000.0);
  const double t = std::clamp(temperature, -150.0, 200.0);
  const double h = std::clamp(humidity, 0.0, 1.0);
  const double w = std::clamp(wavelength, 0.1, 1e6);
  const bool optical = w <= 100.0;
  double pw = 0.0;
  if (p > 0.0) {
    const double ps = std::pow(10.0, (0.7859 + 0.03477 * t) / (1.0 + 0.00412 * t)) *
                      (1.0 + p * (4.5e-6 + 6e-10 * t * t));
    pw = h * ps / (1.0 - (1.0 - h) * ps / p);
  }
  const double tk = t + 273.15;
  double gamma = 0.0;
  double beta = 4.4474e-6 * tk;
  if (optical) {
    const double wl2 = w * w;
    gamma = ((77.53484e-6 + (4.39108e-7 + 3.666e-9 / wl2) / wl2) * p - 11.2684e-6 * pw) / tk;
  } else {
    gamma = (77.689e-6 * p - (6.3938e-6 - 0.375463 / tk) * pw) / tk;
    beta -= 0.0074 * pw * beta;
  }
  const double a = gamma * (1.0 - beta);
  const double bcoef = -gamma * (beta - gamma / 2.0);
  // Applied to the direction as a small rotation in the vertical, as IAU
  // SOFA's iauAtioq applies them; its floors of 1e-6 on cos(altitude) and
  // 0.05 on sin(altitude) keep tan z finite at the zenith and bounded below
  // 3 degrees of altitude.
  const double cel = std::fmax(std::cos(altitude), 1e-6);
  const double sel = std::fmax(std::sin(altitude), 0.05);
  const double tz = cel / sel;
  const double v = bcoef * tz * tz;
  const double del = (a + v) * tz / (1.0 + (a + 3.0 * v) / (sel * sel));
  const double cosdel = 1.0 - del * del / 2.0;
  const double vertical = std::sin(altitude) * cosdel + del * cel;
  const double horizontal = std::cos(altitude) * (cosdel - del * sel / cel);
  return finite_or_zero(std::atan2(vertical, horizontal) - altitude);
}

double refraction_model0(const RefractionRequest* q) {
  return q == nullptr ? 0.0 : refraction_saemundsson(q->altitude, q->pressure, q->temperature);
}
double refraction_model1(const RefractionRequest* q) {
  return q == nullptr ? 0.0
                      : refraction_bennett_iterative(q->max_iterations, q->altitude, q->pressure,
                                                     q->temperature, q->tolerance);
}
double refraction_model2(const RefractionRequest* q) {
  return q == nullptr ? 0.0 : refraction_blended(q->altitude, q->pressure, q->temperature);
}
double refraction_model3(const RefractionRequest* q) {
  return q == nullptr ? 0.0
                      : refraction_integrated(q->max_iterations, q->altitude, q->pressure,
                                              q->temperature, q->tolerance);
}
double refraction_model4(const RefractionRequest* q) {
  return q == nullptr ? 0.0
                      : refraction_constants_model(q->altitude, q->pressure, q->temperature,
                                                   q->relative_humidity / 100.0, q->wavelength);
}

bool evaluate_visibility_empirical(const VisibilityInput* input, VisibilityResult* result) {
  if (result == nullptr) return false;
  clear_result(result);
  if (input == nullptr || !common_inputs_valid(*input)) return false;
  const VisibilityInput& in = *input;
  const double m = in.magnitude;
  const double k = in.extinction;
  const double x = visibility_airmass(in.altitude);
  // The criterion is written for an object at the zenith of a sky with
  // extinction 0.25 mag per airmass: the loss adds what the actual airmass
  // and extinction take beyond that.
  const double loss = (x - 1.0) * k + (k - 0.25);
  // The criterion's empirical pieces, degrees and magnitudes: a correction
  // for objects within 58 degrees of the Sun, then the Sun's required
  // depression as two lines in the corrected magnitude, switching at 4.2, and
  // -0.85 degrees (the Sun just below the horizon) as the least depression.
  const double e = degrees(in.sun_separation);
  const double g = e < 58.0 ? -0.0338 * (58.0 - e) : 0.0;
  const double mr = m + loss;
  const double t = g + (mr <= 4.2 ? -1.23 * mr - 2.47 : -6.61 * mr + 15.62);
  const double v = (t >= -0.85 || std::isnan(t)) ? -0.85 : t;
  const double s = degrees(in.sun_altitude);
  const double margin = (v - s) * kRadiansPerDegree;
  const double sg = s - g;
  const double limiting = (sg >= -7.7 ? (-2.47 - sg) / 1.23 : (15.62 - sg) / 6.61) - loss;
  if (!std::isfinite(x) || !std::isfinite(loss) || !std::isfinite(limiting) ||
      !std::isfinite(margin) || !(std::isfinite(t) || t >= -0.85)) {
    return false;
  }
  copy_geometry(in, result);
  result->visible = (margin >= 0.0 && s <= -0.85 && in.altitude > 0.0) ? 1 : 0;
  result->limiting_magnitude = limiting;
  result->airmass = x;
  result->extinction_loss = loss;
  result->magnitude_margin = limiting - m;
  result->required_sun_altitude = v * kRadiansPerDegree;
  result->sun_altitude_margin = margin;
  return true;
}

double moonlight_sky_brightness(const VisibilityInput& in) {
  if (in.include_moon == 0 || !(in.moon_altitude > 0.0)) return 0.0;
  const double cos_rho = std::clamp(
      std::cos(in.moon_azimuth - in.azimuth) * std::cos(in.altitude) * std::cos(in.moon_altitude) +
          std::sin(in.altitude) * std::sin(in.moon_altitude),
      -1.0, 1.0);
  const double rho = std::fmax(degrees(std::acos(cos_rho)), 0.1);
  const double alpha = std::clamp(std::fabs(degrees(in.moon_phase_angle)), 0.0, 180.0);
  const double forward = rho < 10.0 ? 6.2e7 / (rho * rho) : std::pow(10.0, 6.15 - rho / 40.0);
  const double f = scattering(rho, forward);
  // The Moon's illuminance against its phase angle (Krisciunas and Schaefer
  // 1991); the forward scattering above is theirs too, 6.2e7 / rho^2 within
  // 10 degrees of the Moon.
  const double moon = std::pow(10.0, -0.4 * (3.84 + 0.026 * alpha + 4e-9 * std::pow(alpha, 4)));
  const double z_moon = std::clamp(90.0 - degrees(in.moon_altitude), 0.0, 90.0);
  const double z_object = std::clamp(90.0 - degrees(in.altitude), 0.0, 90.0);
  const double k = in.extinction;
  return moon * f * std::pow(10.0, -0.4 * k * thin_airmass(z_moon)) *
         (1.0 - std::pow(10.0, -0.4 * k * thin_airmass(z_object)));
}

double background_sky_brightness(const VisibilityInput& in) {
  if (std::isfinite(in.sky_brightness)) return in.sky_brightness;
  const double k = in.extinction;
  const double ro = std::pow(10.0, -0.4 * k * visibility_airmass(in.altitude));
  const double rs = std::pow(10.0, -0.4 * k * visibility_airmass(in.sun_altitude));
  const double e = std::fmax(degrees(in.sun_separation), 0.1);
  const double z = std::clamp(90.0 - degrees(in.altitude), 0.0, 90.0);
  const double zs = std::clamp(90.0 - degrees(in.sun_altitude), 0.0, 180.0);
  const double s = degrees(in.sun_altitude);
  // Schaefer's sky-brightness model (Schaefer 1993, Vistas in Astronomy 36,
  // 311), nanolamberts: the night sky (180 nL at the zenith unless given),
  // then twilight with the Sun below -3 degrees, daylight above 4 degrees
  // and the fainter of the two between. 9.289663867799286e-12 is 10^-11.032;
  // dividing by 1.02e-15 gives nanolamberts.
  const double dark = std::isfinite(in.dark_sky_brightness) ? in.dark_sky_brightness : 180.0;
  const double night = (0.6 * thin_airmass(z) + 0.4) * dark * ro;
  const double twilight =
      std::pow(10.0, -0.4 * (zs - 73.19 - z / (360.0 * k))) * (1.0 - ro) * 100.0 / e;
  const double daylight = ((scattering(e, 6.2e7 / (e * e) + std::pow(10.0, 6.15 - e / 40.0))) * rs +
                           (1.0 - rs) * 440000.0) *
                          (1.0 - ro) * 9.289663867799286e-12;
  const double sun = (s < -3.0 || (s <= 4.0 && twilight < daylight)) ? twilight : daylight;
  return night + sun / 1.02e-15;
}

bool evaluate_visibility_schaefer(const VisibilityInput* input, VisibilityResult* result) {
  if (result == nullptr) return false;
  clear_result(result);
  if (input == nullptr || !common_inputs_valid(*input)) return false;
  const VisibilityInput& in = *input;
  if (in.include_moon != 0 && in.include_moon != 1) return false;
  const bool sky_known = std::isfinite(in.sky_brightness);
  if (sky_known && !(in.sky_brightness > 0.0)) return false;
  if (in.include_moon == 1 && !sky_known &&
      (!std::isfinite(in.moon_altitude) || !std::isfinite(in.moon_azimuth) ||
       !std::isfinite(in.moon_phase_angle))) {
    return false;
  }
  if (std::isfinite(in.dark_sky_brightness) && !(in.dark_sky_brightness > 0.0)) return false;
  const double m = in.magnitude;
  const double x = visibility_airmass(in.altitude);
  const double t = x * in.extinction;
  const double moon = sky_known ? 0.0 : moonlight_sky_brightness(in);
  const double sky = background_sky_brightness(in) + moon;
  // Schaefer's threshold illuminance I = c1 (1 + sqrt(c2 B))^2 (Schaefer
  // 1990, PASP 102, 212): night vision below 1479.1 nL, c1 = 10^-9.8 and
  // c2 = 10^-1.9; day vision above, c1 = 10^-8.35 and c2 = 10^-5.9. 16.57 is
  // the zero point of magnitudes from illuminance in his units.
  const bool night = sky < 1479.1;
  const double c1 = night ? 1.5848931924611e-10 : 4.4668359215096e-9;
  const double c2 = night ? 0.012589254117942 : 1.2589254117942e-6;
  const double root = 1.0 + std::sqrt(c2 * sky);
  const double threshold = c1 * root * root;
  const double limiting = -2.5 * std::log10(threshold) - 16.57 - t;
  const double object = std::pow(10.0, -0.4 * (16.57 + m + t));
  const auto finite_positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  if (!finite_positive(x) || !finite_positive(t) || !finite_positive(sky) ||
      !finite_positive(threshold) || !finite_positive(object) ||
      !(moon == 0.0 || finite_positive(moon)) || !std::isfinite(limiting) ||
      !std::isfinite(limiting - m)) {
    return false;
  }
  copy_geometry(in, result);
  result->visible = (limiting - m >= 0.0 && in.altitude > 0.0) ? 1 : 0;
  result->limiting_magnitude = limiting;
  result->airmass = x;
  result->extinction_loss = t;
  result->total_sky_brightness = sky;
  result->moon_sky_brightness = moon;
  result->threshold_illuminance = threshold;
  result->object_illuminance = object;
  result->magnitude_margin = limiting - m;
  return true;
}

}  // namespace orvane
