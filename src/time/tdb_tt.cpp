// TDB - TT: the Fairhead-Bretagnon series with its topocentric and JPL-mass
// terms, the 7-term formula, and the TDB-to-TT iteration.
#include "time/tdb_tt.h"

#include <cmath>

#include "constants/physical_constants.h"

namespace orvane {
namespace {

struct TdbTtTerm {
  double amplitude;  // seconds
  double frequency;  // radians per Julian millennium
  double phase;      // radians
};

#include "time/generated/tdb_tt_series.inc"

constexpr double kDaysPerJulianMillennium = 365250.0;

// Sum of amplitude sin(frequency t + phase) over `count` terms, smallest
// (last) first.
double periodic_sum(const TdbTtTerm* terms, int count, double t) {
  double sum = 0.0;
  for (int i = count - 1; i >= 0; --i) {
    sum += terms[i].amplitude * std::sin(terms[i].frequency * t + terms[i].phase);
  }
  return sum;
}

// Mean longitudes and anomalies of Simon et al. (1994), A&A 282, 663, in
// radians, from the time in Julian millennia: degrees at J2000 and
// arcseconds per millennium, the values of the published TDB-TT routine.
struct MeanArguments {
  double sun_longitude, sun_anomaly, moon_elongation, jupiter_longitude, saturn_longitude;
};

double mean_argument(double degrees, double arcsec_per_millennium, double t) {
  constexpr double kArcsecPerDegree = 3600.0;
  return std::fmod(degrees + arcsec_per_millennium * (t / kArcsecPerDegree), 360.0) *
         kRadiansPerDegree;
}

MeanArguments mean_arguments(double t) {
  return {mean_argument(280.46645683, 1296027711.03429, t),
          mean_argument(357.52910918, 1295965810.481, t),
          mean_argument(297.85019547, 16029616012.090, t),
          mean_argument(34.35151874, 109306899.89453, t),
          mean_argument(50.07744430, 44046398.47038, t)};
}

// Topocentric terms (Moyer 1981, Murray 1983): amplitude in seconds per km
// times u sin(argument) or v cos(argument), the argument being a sum of
// local solar time and the mean arguments with these integer multipliers.
struct TopocentricTerm {
  double amplitude;
  bool polar;  // v cos(...) instead of u sin(...)
  int solar_time, sun_longitude, sun_anomaly, moon_elongation, jupiter, saturn;
};

constexpr TopocentricTerm kTopocentricTerms[] = {
    {0.00029e-10, false, 1, 1, 0, 0, 0, -1}, {0.00100e-10, false, 1, 0, -2, 0, 0, 0},
    {0.00133e-10, false, 1, 0, 0, -1, 0, 0}, {0.00133e-10, false, 1, 1, 0, 0, -1, 0},
    {-0.00229e-10, false, 1, 2, 1, 0, 0, 0}, {-0.02200e-10, true, 0, 1, 1, 0, 0, 0},
    {0.05312e-10, false, 1, 0, -1, 0, 0, 0}, {-0.13677e-10, false, 1, 2, 0, 0, 0, 0},
    {-1.31840e-10, true, 0, 1, 0, 0, 0, 0},  {3.17679e-10, false, 1, 0, 0, 0, 0, 0},
};

double topocentric(double t, double ut, double elong, double u, double v) {
  if (u == 0.0 && v == 0.0) return 0.0;
  const double solar_time = std::fmod(ut, 1.0) * kTwoPi + elong;
  const MeanArguments m = mean_arguments(t);
  double sum = 0.0;
  for (const TopocentricTerm& term : kTopocentricTerms) {
    const double argument = term.solar_time * solar_time + term.sun_longitude * m.sun_longitude +
                            term.sun_anomaly * m.sun_anomaly +
                            term.moon_elongation * m.moon_elongation +
                            term.jupiter * m.jupiter_longitude + term.saturn * m.saturn_longitude;
    sum += term.polar ? term.amplitude * v * std::cos(argument)
                      : term.amplitude * u * std::sin(argument);
  }
  return sum;
}

// The adjustment from IAU to JPL planetary masses, with the T^2 term: four
// periodic terms (seconds, radians per millennium, radians) and 0.03638 us
// per millennium squared, as in the published TDB-TT routine.
constexpr TdbTtTerm kJplMassTerms[] = {
    {0.00065e-6, 6069.776754, 4.021194},
    {0.00033e-6, 213.299095, 5.543132},
    {-0.00196e-6, 6208.294251, 5.696701},
    {-0.00173e-6, 74.781599, 2.435900},
};
constexpr double kJplMassQuadratic = 0.03638e-6;  // seconds per millennium^2

double fairhead_bretagnon(double t) {
  double by_power[5];
  const TdbTtTerm* terms = kTdbTtTerms;
  for (int k = 0; k < 5; ++k) {
    by_power[k] = periodic_sum(terms, kTdbTtTermsPerPower[k], t);
    terms += kTdbTtTermsPerPower[k];
  }
  return t * (t * (t * (t * by_power[4] + by_power[3]) + by_power[2]) + by_power[1]) + by_power[0];
}

// Julian millennia or centuries from J2000 for a valid date; NaN otherwise.
double since_j2000(SplitJulianDate date, double days_per_unit) {
  return split_jd_days_between(kJ2000, date) / days_per_unit;
}

}  // namespace

double tdb_minus_tt_series(double t, double ut, double elong, double u, double v) {
  if (!std::isfinite(t)) return t;
  if (!std::isfinite(ut) || !std::isfinite(elong) || !std::isfinite(u) || !std::isfinite(v)) {
    return kNaN;
  }
  const double jpl = periodic_sum(kJplMassTerms, 4, t) + kJplMassQuadratic * t * t;
  return topocentric(t, ut, elong, u, v) + fairhead_bretagnon(t) + jpl;
}

double tdb_minus_tt_full(SplitJulianDate date) {
  const double t = since_j2000(date, kDaysPerJulianMillennium);
  if (std::isnan(t)) return kNaN;
  return tdb_minus_tt_series(t, 0.0, 0.0, 0.0, 0.0);
}

double tdb_minus_tt_short(SplitJulianDate date) {
  const double t = since_j2000(date, kDaysPerJulianCentury);
  if (std::isnan(t)) return kNaN;
  // Kaplan (2005), USNO Circular 179, eq. 2.6: amplitudes in seconds, rates
  // in radians per Julian century, phases in radians (the leading term is
  // the annual one, 628.3076 rad per century being one turn a year).
  return 0.001657 * std::sin(628.3076 * t + 6.2401) + 0.000022 * std::sin(575.3385 * t + 4.297) +
         0.000014 * std::sin(1256.6152 * t + 6.1969) + 0.000005 * std::sin(606.9777 * t + 4.0212) +
         0.000005 * std::sin(52.9691 * t + 0.4444) + 0.000002 * std::sin(21.3299 * t + 5.5431) +
         0.00001 * t * std::sin(628.3076 * t + 4.249);
}

bool tdb_to_tt_iterate(SplitJulianDate tdb, int32_t model, int32_t count, SplitJulianDate* out,
                       double tolerance) {
  if (out == nullptr || !split_jd_is_valid(tdb) || count <= 0) return false;
  if (!(tolerance >= 0.0) || !std::isfinite(tolerance)) return false;
  double (*offset)(SplitJulianDate) = model == 1 ? tdb_minus_tt_full : tdb_minus_tt_short;
  SplitJulianDate tt = tdb;
  for (int32_t step = 0; step < count; ++step) {
    const double seconds = offset(tt);
    if (!std::isfinite(seconds)) return false;
    SplitJulianDate next;
    if (!split_jd_add_days(tdb, &next, -seconds / kSecondsPerDay)) return false;
    const bool converged =
        tolerance > 0.0 && std::fabs(split_jd_days_between(tt, next)) <= tolerance;
    tt = next;
    if (converged) break;
  }
  *out = tt;
  return true;
}

}  // namespace orvane
