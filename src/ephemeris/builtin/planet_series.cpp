// Evaluation of the built-in planetary series (see planet_series.h). Every
// polynomial carries its first and second derivatives in tau, scaled to days,
// and every later quantity carries its two time derivatives by the product
// and chain rules, so position, velocity and acceleration come from one pass.
#include "ephemeris/builtin/planet_series.h"

#include <cmath>

#include "ephemeris/builtin/generated/planet_series_tables.h"
#include "ephemeris/builtin/series_jet.h"

namespace orvane {

using internal::SeriesJet;

// Values of the descriptor table; the offsets are the running sums of the
// sizes of the bodies before each one.
constexpr PlanetSeriesDescriptor kPlanetSeriesDescriptors[9] = {
    {1, 625295.0, 2816795.0, 1721039.0, 1095744.0, 58533723.00683194, 3, 0, 0, 0, 5, 0, 0, 129, 0,
     0, 0},
    {2, 625295.0, 2816795.0, 1721039.0, 1095744.0, 108208520.18126994, 3, 12, 5, 20, 5, 5, 129, 105,
     0, 0, 0},
    {3, 625295.0, 2816795.0, 1721039.0, 1095744.0, 149599507.5422209, 11, 24, 10, 40, 9, 10, 234,
     232, 0, 10, 4},
    {4, 625295.0, 2816795.0, 1721039.0, 1095744.0, 228473336.59885117, 4, 60, 19, 76, 6, 19, 466,
     200, 10, 10, 7},
    {5, 625295.0, 2816795.0, 1721044.5, 1095749.5, 778713512.9962214, 3, 75, 25, 100, 4, 25, 666,
     142, 0, 0, 0},
    {6, 625295.0, 2816795.0, 1721044.5, 1095749.5, 1429092617.2665477, 7, 87, 29, 116, 4, 29, 808,
     214, 0, 0, 0},
    {7, 625295.0, 2816795.0, 1721044.5, 1095749.5, 2872140665.9763265, 3, 111, 33, 132, 4, 33, 1022,
     58, 0, 0, 0},
    {8, 625295.0, 2816795.0, 1721044.5, 1095749.5, 4498810955.968398, 3, 123, 37, 148, 4, 37, 1080,
     59, 0, 0, 0},
    {9, 625295.0, 2816795.0, 1721044.5, 1095749.5, 5971020073.48611, 7, 135, 41, 156, 5, 41, 1139,
     96, 0, 0, 0},
};

const PlanetSeriesDescriptor* planet_series_descriptor(int body) {
  if (body < 1 || body > 9) return nullptr;
  return &kPlanetSeriesDescriptors[body - 1];
}

namespace {

using namespace internal;

// Descriptor-level bounds: every table range the body names lies inside its
// table and inside the fixed working storage.
constexpr bool descriptor_fits(const PlanetSeriesDescriptor& d) {
  if (d.argument_count > kPlanetMaxArguments) return false;
  if (uint64_t{d.secular_offset} + 3 * (uint64_t{d.secular_degree} + 1) > kPlanetSecularSize)
    return false;
  if (uint64_t{d.argument_degree_offset} + d.argument_count > kPlanetArgumentDegreeSize)
    return false;
  if (uint64_t{d.harmonic_limit_offset} + d.argument_count > kPlanetHarmonicLimitSize) return false;
  uint64_t coefficients = d.argument_coefficient_offset;
  for (uint32_t i = 0; i < d.argument_count; ++i) {
    if (kPlanetHarmonicLimitTable[d.harmonic_limit_offset + i] > kPlanetMaxHarmonic) return false;
    coefficients += uint64_t{kPlanetArgumentDegreeTable[d.argument_degree_offset + i]} + 1;
  }
  if (coefficients > kPlanetArgumentCoefficientSize) return false;
  if (uint64_t{d.term_offset} + d.term_count > kPlanetTermSize) return false;
  if (d.extra_angle_coefficient_count != 0) {
    if (d.extra_angle_harmonic_limit > kPlanetMaxExtraHarmonic) return false;
    if (uint64_t{d.extra_angle_offset} + d.extra_angle_coefficient_count > kPlanetExtraAngleSize)
      return false;
  }
  return true;
}

// Row-level bounds of one term of a body whose descriptor fits.
constexpr bool term_fits(const PlanetSeriesDescriptor& d, const PlanetSeriesTerm& term) {
  if (uint64_t{term.amplitude_offset} + 6 * (uint64_t{term.amplitude_degree} + 1) >
      kPlanetAmplitudeSize)
    return false;
  if (term.extra_multiple != 0) {
    const int h = term.extra_multiple < 0 ? -term.extra_multiple : term.extra_multiple;
    return d.extra_angle_coefficient_count != 0 && h - 1 < d.extra_angle_harmonic_limit;
  }
  if (uint64_t{term.first_factor} + term.factor_count > kPlanetFactorSize) return false;
  for (uint32_t f = 0; f < term.factor_count; ++f) {
    const PlanetSeriesFactor& factor = kPlanetFactorTable[term.first_factor + f];
    if (factor.argument >= d.argument_count) return false;
    if (factor.multiple < 1 ||
        factor.multiple > kPlanetHarmonicLimitTable[d.harmonic_limit_offset + factor.argument])
      return false;
  }
  return true;
}

constexpr bool shipped_tables_fit() {
  uint32_t secular = 0, arguments = 0, coefficients = 0, terms = 0, extra = 0;
  for (const PlanetSeriesDescriptor& d : kPlanetSeriesDescriptors) {
    if (d.secular_offset != secular || d.argument_degree_offset != arguments ||
        d.harmonic_limit_offset != arguments || d.argument_coefficient_offset != coefficients ||
        d.term_offset != terms)
      return false;
    if (d.extra_angle_coefficient_count != 0 && d.extra_angle_offset != extra) return false;
    if (!descriptor_fits(d)) return false;
    for (uint32_t k = 0; k < d.term_count; ++k) {
      const PlanetSeriesTerm& term = kPlanetTermTable[d.term_offset + k];
      if (!term_fits(d, term) || term.amplitude_degree > kPlanetMaxAmplitudeDegree) return false;
    }
    secular += 3 * (uint32_t{d.secular_degree} + 1);
    for (uint32_t i = 0; i < d.argument_count; ++i)
      coefficients += uint32_t{kPlanetArgumentDegreeTable[arguments + i]} + 1;
    arguments += d.argument_count;
    terms += d.term_count;
    extra += d.extra_angle_coefficient_count;
  }
  return secular == kPlanetSecularSize && arguments == kPlanetArgumentDegreeSize &&
         coefficients == kPlanetArgumentCoefficientSize && terms == kPlanetTermSize &&
         extra == kPlanetExtraAngleSize;
}

static_assert(shipped_tables_fit(),
              "the generated planetary tables must match the descriptors and stay in bounds");

// Value and first two derivatives in tau of sum c[k stride] tau^k, scaled to
// days by k1 = dtau/dt and k2 = k1^2.
inline SeriesJet polynomial(const double* c, uint32_t stride, uint32_t degree, double tau,
                            double k1, double k2) {
  double p = c[degree * stride], dp = 0.0, ddp = 0.0;
  for (uint32_t k = degree; k-- > 0;) {
    ddp = ddp * tau + 2.0 * dp;
    dp = dp * tau + p;
    p = p * tau + c[k * stride];
  }
  return {p, dp * k1, ddp * k2};
}

// cos(m phi) and sin(m phi) for m = 1..count by angle addition. Their time
// derivatives follow from those of phi: d/dt cos(m phi) = -m phi' sin(m phi).
void harmonics(double phi, int count, double* cos_out, double* sin_out) {
  const double c1 = std::cos(phi), s1 = std::sin(phi);
  double c = c1, s = s1;
  for (int m = 0; m < count; ++m) {
    cos_out[m] = c;
    sin_out[m] = s;
    const double cn = c * c1 - s * s1;
    s = s * c1 + c * s1;
    c = cn;
  }
}

// The unit complex number exp(i theta) as jets, from its value and the first
// two time derivatives of theta: (cos theta)' = -theta' sin theta, and so on.
inline void unit_complex_jets(double c, double s, double rate, double accel, SeriesJet* re,
                              SeriesJet* im) {
  const double r2 = rate * rate;
  *re = {c, -rate * s, -accel * s - r2 * c};
  *im = {s, rate * c, accel * c - r2 * s};
}

// planet_series_state; without kRates the Poisson terms add their values
// alone and only the position is meaningful. A jet's value never depends on
// its derivatives, so the position is the same bits either way.
template <bool kRates>
bool series_state(const PlanetSeriesDescriptor& d, SplitJulianDate t, StateVector* out) {
  if (out == nullptr || !split_jd_is_valid(t)) return false;
  SplitJulianDate start, end, origin;
  if (!split_jd_from_double(d.start, &start) || !split_jd_from_double(d.end, &end) ||
      !split_jd_from_double(d.time_origin, &origin))
    return false;
  if (split_jd_less(t, start) || split_jd_greater(t, end)) return false;
  if (!(d.time_scale > 0.0) || !std::isfinite(d.time_scale)) return false;
  if (!descriptor_fits(d)) return false;

  // Normalised time; its derivatives per day are k1 and k2 = k1^2 (tau is
  // linear in t, so d2tau/dt2 is 0 and k2 serves the products of rates).
  const double k1 = 1.0 / d.time_scale, k2 = k1 * k1;
  const double tau = split_jd_days_between(origin, t) * k1;

  // The secular polynomials of longitude, latitude and rho.
  const double* secular = kPlanetSecularTable + d.secular_offset;
  SeriesJet lambda = polynomial(secular + 0, 3, d.secular_degree, tau, k1, k2);
  SeriesJet beta = polynomial(secular + 1, 3, d.secular_degree, tau, k1, k2);
  SeriesJet rho = polynomial(secular + 2, 3, d.secular_degree, tau, k1, k2);

  // Harmonics of the arguments (values), and each argument's rates.
  double arg_cos[kPlanetMaxArguments][kPlanetMaxHarmonic];
  double arg_sin[kPlanetMaxArguments][kPlanetMaxHarmonic];
  double arg_rate[kPlanetMaxArguments], arg_accel[kPlanetMaxArguments];
  const double* coefficients = kPlanetArgumentCoefficientTable + d.argument_coefficient_offset;
  for (uint32_t i = 0; i < d.argument_count; ++i) {
    const uint32_t degree = kPlanetArgumentDegreeTable[d.argument_degree_offset + i];
    const int limit = kPlanetHarmonicLimitTable[d.harmonic_limit_offset + i];
    const SeriesJet phi = polynomial(coefficients, 1, degree, tau, k1, k2);
    harmonics(phi.value, limit > 2 ? limit : 2, arg_cos[i], arg_sin[i]);
    arg_rate[i] = phi.first;
    arg_accel[i] = phi.second;
    coefficients += degree + 1;
  }

  // Harmonics of the extra angle (bodies 3 and 4 only).
  double extra_cos[kPlanetMaxExtraHarmonic], extra_sin[kPlanetMaxExtraHarmonic];
  SeriesJet psi{};
  if (d.extra_angle_coefficient_count != 0) {
    psi = polynomial(kPlanetExtraAngleTable + d.extra_angle_offset, 1,
                     d.extra_angle_coefficient_count - 1u, tau, k1, k2);
    harmonics(psi.value, d.extra_angle_harmonic_limit, extra_cos, extra_sin);
  }

  // The Poisson terms. The phase's unit complex number is the product of its
  // factors' (conjugated where flagged); its rates are the sums of theirs.
  for (uint32_t k = 0; k < d.term_count; ++k) {
    const PlanetSeriesTerm& term = kPlanetTermTable[d.term_offset + k];
    if (!term_fits(d, term)) return false;
    double c = 1.0, s = 0.0, rate = 0.0, accel = 0.0;
    if (term.extra_multiple != 0) {
      const int h = term.extra_multiple < 0 ? -term.extra_multiple : term.extra_multiple;
      const double sign = term.extra_multiple < 0 ? -1.0 : 1.0;
      c = extra_cos[h - 1];
      s = sign * extra_sin[h - 1];
      rate = sign * h * psi.first;
      accel = sign * h * psi.second;
    } else {
      for (uint32_t f = 0; f < term.factor_count; ++f) {
        const PlanetSeriesFactor& factor = kPlanetFactorTable[term.first_factor + f];
        const double sign = factor.conjugate ? -1.0 : 1.0;
        const double fc = arg_cos[factor.argument][factor.multiple - 1];
        const double fs = sign * arg_sin[factor.argument][factor.multiple - 1];
        const double cn = c * fc - s * fs;
        s = s * fc + c * fs;
        c = cn;
        if constexpr (kRates) {
          rate += sign * factor.multiple * arg_rate[factor.argument];
          accel += sign * factor.multiple * arg_accel[factor.argument];
        }
      }
    }
    const uint32_t p = term.amplitude_degree;
    const double* amplitude = kPlanetAmplitudeTable + term.amplitude_offset;
    if constexpr (!kRates) {
      // The values of the sums below: re and im have the values c and s.
      double* values[3] = {&lambda.value, &beta.value, &rho.value};
      for (int j = 0; j < 3; ++j) {
        if (p == 0) {
          *values[j] = *values[j] + (c * amplitude[2 * j] - s * amplitude[2 * j + 1]);
        } else {
          const double* a = amplitude + 2 * (p + 1) * j;
          const double cj = polynomial(a, 2, p, tau, k1, k2).value;
          const double sj = polynomial(a + 1, 2, p, tau, k1, k2).value;
          *values[j] = *values[j] + (cj * c - sj * s);
        }
      }
      continue;
    }
    SeriesJet re, im;
    unit_complex_jets(c, s, rate, accel, &re, &im);
    SeriesJet* components[3] = {&lambda, &beta, &rho};
    if (p == 0) {  // constant amplitudes, the common case
      for (int j = 0; j < 3; ++j)
        *components[j] = jet_add(*components[j], jet_sub(jet_scale(re, amplitude[2 * j]),
                                                         jet_scale(im, amplitude[2 * j + 1])));
      continue;
    }
    for (int j = 0; j < 3; ++j) {
      const double* a = amplitude + 2 * (p + 1) * j;
      const SeriesJet cj = polynomial(a, 2, p, tau, k1, k2);
      const SeriesJet sj = polynomial(a + 1, 2, p, tau, k1, k2);
      *components[j] = jet_add(*components[j], jet_sub(jet_mul(cj, re), jet_mul(sj, im)));
    }
  }

  // Distance = distance_scale x exp(rho), then the cartesian state.
  const SeriesJet r = jet_scale(jet_exp(rho), d.distance_scale);
  SeriesJet xyz[3];
  internal::jet_spherical_to_cartesian(lambda, beta, r, xyz);
  out->position = {xyz[0].value, xyz[1].value, xyz[2].value};
  out->velocity = {xyz[0].first, xyz[1].first, xyz[2].first};
  out->acceleration = {xyz[0].second, xyz[1].second, xyz[2].second};
  return true;
}

}  // namespace

bool planet_series_state(const PlanetSeriesDescriptor& d, SplitJulianDate t, StateVector* out) {
  return series_state<true>(d, t, out);
}

bool planet_series_position(const PlanetSeriesDescriptor& d, SplitJulianDate t, Vector3* out) {
  StateVector s;
  if (out == nullptr || !series_state<false>(d, t, &s)) return false;
  *out = s.position;
  return true;
}

}  // namespace orvane
