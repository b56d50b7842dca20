// Evaluation of the built-in lunar series (see lunar_series.h).
#include "ephemeris/builtin/lunar_series.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "constants/physical_constants.h"
#include "ephemeris/builtin/generated/lunar_series_tables.h"

namespace orvane {
namespace internal {
namespace {

// tau = (t - kTauOrigin) / kTauScale runs from -1 to 1 over the span the
// corrections were fitted on (JD 625306.84 to 2816794.84), as
// tools/builtin_series/fit_moon.py fixes it.
constexpr double kTauScale = 1095744.0;
constexpr double kTauOrigin = 1721050.84;
// The distance unit of the corrections, rho = ln(r / 384400 km): a round
// mean Earth-Moon distance, the one tools/builtin_series/fit_moon.py fits in.
constexpr double kReferenceDistance = 384400.0;

// Mean longitude W1 of the Moon (radians), ascending powers of T: ELP/MPP02's
// values of the DE405 fit (Chapront & Francou 2003) in radians.
constexpr double kMeanLongitude[5] = {3.8103440908308803, 8399.68473007193, -3.318952042550094e-5,
                                      3.1102494491060616e-8, -2.0328237648922845e-10};
// Laskar's (1986) precession quantities P and Q, ascending powers of T from
// T^1, as ELP/MPP02 uses them to refer its ecliptic of date to J2000.
constexpr double kPrecessionP[6] = {0.0,           1.0180391e-5,  4.7020439e-7,
                                    -5.417367e-10, -2.507948e-12, 4.63486e-15};
constexpr double kPrecessionQ[6] = {0.0,         -1.13469002e-4, 1.2372674e-7,
                                    1.265417e-9, -1.371808e-12,  -3.20334e-15};

constexpr bool shipped_tables_fit() {
  // Components: powers 4, 3, 3 with sub-blocks in order; the fourth pair empty.
  uint32_t next_block = 0, next_term = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    const LunarSeriesPair& c = kLunarSeriesDirectory[j];
    if (c.first != next_block || c.count == 0 || c.count > 4) return false;
    for (uint32_t i = 0; i < c.count; ++i) {
      const LunarSeriesPair& b = kLunarSeriesDirectory[4 + c.first + i];
      if (b.first != next_term) return false;
      next_term += b.count;
    }
    next_block += c.count;
  }
  if (kLunarSeriesDirectory[3].first != 0 || kLunarSeriesDirectory[3].count != 0) return false;
  if (4 + next_block != kLunarSeriesDirectorySize || next_term != kLunarSeriesTermCount)
    return false;
  uint32_t next_correction = 0;
  for (const LunarCorrectionBlock& b : kLunarCorrectionBlocks) {
    if (b.component > 2 || b.degree > kLunarMaxChebyshevDegree ||
        b.coefficient_count > kLunarMaxCoefficients || b.first_term != next_correction)
      return false;
    if (uint64_t{b.coefficient_offset} + b.coefficient_count > kLunarCoefficientCount) return false;
    next_correction += b.term_count;
    if (next_correction > kLunarCorrectionTermCount) return false;
    for (uint32_t k = b.first_term; k < next_correction; ++k) {
      const LunarCorrectionTerm& t = kLunarCorrectionTerms[k];
      if (t.cos_count > kLunarMaxCoefficients || t.sin_count > kLunarMaxCoefficients) return false;
      if (uint64_t{t.cos_offset} + t.cos_count > kLunarCoefficientCount ||
          uint64_t{t.sin_offset} + t.sin_count > kLunarCoefficientCount)
        return false;
      if (t.cos_count > b.degree + 1u || t.sin_count > b.degree + 1u) return false;
    }
  }
  return next_correction == kLunarCorrectionTermCount;
}

static_assert(shipped_tables_fit(),
              "the generated lunar tables must follow the directory and stay in bounds");

// sin and cos of x by reduction to |r| <= pi/4 (pi/2 split into three parts,
// the first two short enough that k times them is exact for |k| < 2^23) and
// Taylor series to r^17 and r^18, whose truncation stays below 1e-18 there.
// The series phases reach a few million radians; beyond 2^22 pi/2 the
// library functions take over.
inline void series_sincos(double x, double* s, double* c) {
  constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
  constexpr double kPio2High = 0x1.921fb548p+0, kPio2Mid = -0x1.de973ddp-31,
                   kPio2Low = 0x1.313198a2e037p-61;
  constexpr double kRound = 0x1.8p52;  // adding and removing it rounds to an integer
  const double kf = (x * kTwoOverPi + kRound) - kRound;
  if (!(std::fabs(kf) < 0x1p22)) {
    *s = std::sin(x);
    *c = std::cos(x);
    return;
  }
  const double r = ((x - kf * kPio2High) - kf * kPio2Mid) - kf * kPio2Low;
  const double z = r * r;
  const double sr =
      r + r * z *
              (-1.0 / 6 +
               z * (1.0 / 120 +
                    z * (-1.0 / 5040 +
                         z * (1.0 / 362880 +
                              z * (-1.0 / 39916800 +
                                   z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000 +
                                                                z * (1.0 / 355687428096000))))))));
  const double cr =
      1.0 +
      z * (-0.5 +
           z * (1.0 / 24 +
                z * (-1.0 / 720 +
                     z * (1.0 / 40320 + z * (-1.0 / 3628800 +
                                             z * (1.0 / 479001600 +
                                                  z * (-1.0 / 87178291200 +
                                                       z * (1.0 / 20922789888000 +
                                                            z * (-1.0 / 6402373705728000)))))))));
  // Quadrant without branches: its phases are unpredictable.
  const int64_t q = static_cast<int64_t>(kf);
  const double a = (q & 1) ? cr : sr;
  const double b = (q & 1) ? sr : cr;
  *s = (q & 2) ? -a : a;
  *c = ((q + 1) & 2) ? -b : b;
}

// sum c[k] T^k for k = 0..degree, T a jet.
SeriesJet polynomial_in(const double* c, int degree, const SeriesJet& x) {
  return jet_polynomial(c, degree, x);
}

SeriesJet jet_power(const SeriesJet& x, uint32_t k) {
  SeriesJet p{1.0, 0.0, 0.0};
  for (uint32_t i = 0; i < k; ++i) p = jet_mul(p, x);
  return p;
}

// Chebyshev sum of count coefficients over the precomputed polynomials; those
// of degree above max_degree count as zero.
SeriesJet chebyshev_sum(const double* c, uint32_t count, const SeriesJet* poly,
                        uint32_t max_degree) {
  SeriesJet s{};
  for (uint32_t k = 0; k < count && k <= max_degree; ++k) s = jet_add(s, jet_scale(poly[k], c[k]));
  return s;
}

SeriesJet quotient(const SeriesJet& n, const SeriesJet& d) {
  const double q = n.value / d.value;
  const double q1 = (n.first - q * d.first) / d.value;
  const double q2 = (n.second - 2.0 * q1 * d.first - q * d.second) / d.value;
  return {q, q1, q2};
}

// lunar_series_component; without kRates the terms' rates are not summed and
// the jet's derivatives stay zero. A jet's value never depends on the
// derivatives, so the value is the same bits either way. With floors, a term
// of sub-block i whose |amplitude| is below floors[i] is left out.
template <bool kRates>
bool series_component(int component, const SeriesJet& centuries, SeriesJet* out,
                      const double* floors = nullptr) {
  if (out == nullptr || component < 0 || component > 2) return false;
  const double T = centuries.value, dT = centuries.first, ddT = centuries.second;
  SeriesJet total = component == 0 ? polynomial_in(kMeanLongitude, 4, centuries) : SeriesJet{};
  const LunarSeriesPair& directory = kLunarSeriesDirectory[component];
  SeriesJet power{1.0, 0.0, 0.0};
  for (uint32_t i = 0; i < directory.count; ++i) {
    const LunarSeriesPair& block = kLunarSeriesDirectory[4 + directory.first + i];
    // S0 = sum A sin P, S1 = sum A cos P dP/dT, S2 = sum A (cos P d2P/dT2 - sin P (dP/dT)^2).
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    const LunarSeriesTerm* term = kLunarSeriesTerms + block.first;
    const double floor = floors != nullptr ? floors[directory.first + i] : 0.0;
    for (uint32_t k = 0; k < block.count; ++k, ++term) {
      if (std::fabs(term->amplitude) < floor) continue;
      const double p =
          term->phase + T * (term->f1 + T * (term->f2 + T * (term->f3 + T * term->f4)));
      double sp, cp;
      series_sincos(p, &sp, &cp);
      s0 += term->amplitude * sp;
      if constexpr (kRates) {
        const double p1 =
            term->f1 + T * (2.0 * term->f2 + T * (3.0 * term->f3 + T * 4.0 * term->f4));
        const double p2 = 2.0 * term->f2 + T * (6.0 * term->f3 + T * 12.0 * term->f4);
        s1 += term->amplitude * cp * p1;
        s2 += term->amplitude * (cp * p2 - sp * p1 * p1);
      }
    }
    const SeriesJet sum{s0, s1 * dT, s2 * dT * dT + s1 * ddT};
    total = jet_add(total, jet_mul(power, sum));
    power = jet_mul(power, centuries);
  }
  *out = total;
  return true;
}

// ---------------------------------------------------------------------------
// The series cut for the Earth's offset from the Earth-Moon barycentre. The
// Earth is the barycentre less kMoonMassFraction (0.01215) times the Moon,
// so an error of the Moon moves the Earth by 1/82.3 of it. The cut keeps the
// Earth within kEarthBudgetKm of the full series. Allowed would be 1 km,
// which across the Earth's smallest distance from the Sun (1.47e8 km) turns
// the Sun's direction by at most 6.8e-9 rad, 4.1e-7 day or 0.036 s of its
// slowest motion (0.0165 rad/day); 0.85 km keeps a solar term within 0.03 s.
// The budget is 0.1 km: the bound below runs about ten times the error met
// in practice (11 m), and the full series' Earth about the barycentre agrees
// with the DE kernels to 15 m, which the cut must not spoil.
//
// A term left out moves the Moon by at most |A| |T|^p, times the largest
// distance for an angle (longitude and latitude terms; an angle e moves the
// point by at most r e, to first order) or times 1 for a distance term. With
// each term weighed so over a band |T| <= T_band, the lightest are dropped
// while their weights sum to at most kEarthBudgetKm / kMoonMassFraction, so
// by the triangle inequality the Moon moves by at most that much and the
// Earth by at most kEarthBudgetKm at every instant of the band. Each instant
// takes the narrowest band that holds it: the bands widen by steps, so that
// the growing powers of T weigh little where T is small. The widest band
// holds the series' whole span (T from -50 to +10); beyond it, which the span
// check excludes, the full series would be used.

constexpr double kEarthBudgetKm = 0.1;
// Julian centuries from J2000: 1900-2100, 1800-2200, 1500-2500, 1000-3000,
// 0-4000, then back to the start of the series' span (3000 BC).
constexpr double kCutBands[] = {1.0, 2.0, 5.0, 10.0, 20.0, 50.0};
constexpr size_t kCutBandCount = sizeof kCutBands / sizeof kCutBands[0];

constexpr uint32_t kSubBlockCount = kLunarSeriesDirectorySize - 4;

struct SeriesCut {
  // Per band and sub-block, in the sub-block's amplitude unit.
  double floors[kCutBandCount][kSubBlockCount];
};

// The component and the power of T of a sub-block, from the directory.
void sub_block_shape(uint32_t sub_block, int* component, uint32_t* power) {
  for (int j = 0; j < 3; ++j) {
    const LunarSeriesPair& c = kLunarSeriesDirectory[j];
    if (sub_block >= c.first && sub_block < c.first + c.count) {
      *component = j;
      *power = sub_block - c.first;
      return;
    }
  }
  *component = 2;
  *power = 0;
}

// The floors of one band of |T| <= t_max.
void make_band_cut(double t_max, double* floors) {
  // The largest geocentric distance the series can give: the sum of the
  // distance terms' |A| |T|^p.
  double r_max = 0.0;
  for (uint32_t b = 0; b < kSubBlockCount; ++b) {
    int component;
    uint32_t power;
    sub_block_shape(b, &component, &power);
    if (component != 2) continue;
    const LunarSeriesPair& block = kLunarSeriesDirectory[4 + b];
    for (uint32_t k = 0; k < block.count; ++k)
      r_max += std::fabs(kLunarSeriesTerms[block.first + k].amplitude) *
               std::pow(t_max, static_cast<double>(power));
  }
  // Every term's weight (km) and its sub-block's km per unit of amplitude.
  std::array<double, kSubBlockCount> km_per_unit{};
  std::array<double, kLunarSeriesTermCount> weight{};
  for (uint32_t b = 0; b < kSubBlockCount; ++b) {
    int component;
    uint32_t power;
    sub_block_shape(b, &component, &power);
    km_per_unit[b] = (component == 2 ? 1.0 : r_max) * std::pow(t_max, static_cast<double>(power));
    const LunarSeriesPair& block = kLunarSeriesDirectory[4 + b];
    for (uint32_t k = 0; k < block.count; ++k)
      weight[block.first + k] =
          std::fabs(kLunarSeriesTerms[block.first + k].amplitude) * km_per_unit[b];
  }
  std::sort(weight.begin(), weight.end());
  const double budget = kEarthBudgetKm / kMoonMassFraction;
  double dropped = 0.0;
  uint32_t n = 0;
  while (n < kLunarSeriesTermCount && dropped + weight[n] <= budget) dropped += weight[n++];
  // Kept: weight >= the first weight not dropped (every lighter term was).
  const double keep_from =
      n < kLunarSeriesTermCount ? weight[n] : std::numeric_limits<double>::infinity();
  for (uint32_t b = 0; b < kSubBlockCount; ++b) floors[b] = keep_from / km_per_unit[b];
}

const SeriesCut& series_cut() {
  static const SeriesCut cut = [] {
    SeriesCut c{};
    for (size_t i = 0; i < kCutBandCount; ++i) make_band_cut(kCutBands[i], c.floors[i]);
    return c;
  }();
  return cut;
}

// The floors for an instant T, or null beyond the widest band.
const double* series_cut_floors(double T) {
  for (size_t i = 0; i < kCutBandCount; ++i) {
    if (std::fabs(T) <= kCutBands[i]) return series_cut().floors[i];
  }
  return nullptr;
}

}  // namespace

bool lunar_series_component(int component, const SeriesJet& centuries, SeriesJet* out) {
  return series_component<true>(component, centuries, out);
}

void lunar_precession_to_j2000(const SeriesJet& centuries, SeriesJet* longitude,
                               SeriesJet* latitude) {
  const SeriesJet P = polynomial_in(kPrecessionP, 5, centuries);
  const SeriesJet Q = polynomial_in(kPrecessionQ, 5, centuries);
  const SeriesJet one{1.0, 0.0, 0.0};
  SeriesJet sin_l, cos_l, sin_b, cos_b;
  jet_sincos(*longitude, &sin_l, &cos_l);
  jet_sincos(*latitude, &sin_b, &cos_b);
  const SeriesJet x = jet_mul(cos_b, cos_l), y = jet_mul(cos_b, sin_l), z = sin_b;

  const SeriesJet pp = jet_mul(P, P), qq = jet_mul(Q, Q), pq2 = jet_scale(jet_mul(P, Q), 2.0);
  // s = sqrt(1 - P^2 - Q^2)
  const SeriesJet u = jet_sub(one, jet_add(pp, qq));
  const double sv = std::sqrt(u.value);
  const double s1 = u.first / (2.0 * sv);
  const SeriesJet s{sv, s1, (u.second - 2.0 * s1 * s1) / (2.0 * sv)};
  const SeriesJet ps2 = jet_scale(jet_mul(P, s), 2.0), qs2 = jet_scale(jet_mul(Q, s), 2.0);
  const SeriesJet a11 = jet_sub(one, jet_scale(pp, 2.0));
  const SeriesJet a22 = jet_sub(one, jet_scale(qq, 2.0));
  const SeriesJet a33 = jet_sub(one, jet_scale(jet_add(pp, qq), 2.0));

  const SeriesJet X = jet_add(jet_add(jet_mul(a11, x), jet_mul(pq2, y)), jet_mul(ps2, z));
  const SeriesJet Y = jet_sub(jet_add(jet_mul(pq2, x), jet_mul(a22, y)), jet_mul(qs2, z));
  const SeriesJet Z = jet_add(jet_sub(jet_mul(qs2, y), jet_mul(ps2, x)), jet_mul(a33, z));

  // Longitude: atan2(Y, X), derivatives from (X Y' - Y X') / (X^2 + Y^2).
  const SeriesJet h2 = jet_add(jet_mul(X, X), jet_mul(Y, Y));
  SeriesJet lon{std::atan2(Y.value, X.value), 0.0, 0.0};
  if (h2.value > 0.0) {
    const SeriesJet num{X.value * Y.first - Y.value * X.first,
                        X.value * Y.second - Y.value * X.second, 0.0};
    const SeriesJet rate = quotient(num, h2);
    lon.first = rate.value;
    lon.second = rate.first;
  }
  // Latitude: atan2(Z, h) with h = sqrt(X^2 + Y^2).
  const double hv = std::sqrt(h2.value);
  SeriesJet lat{std::atan2(Z.value, hv), 0.0, 0.0};
  const SeriesJet r2 = jet_add(h2, jet_mul(Z, Z));
  if (hv > 0.0 && r2.value > 0.0) {
    const double h1 = h2.first / (2.0 * hv);
    const SeriesJet h{hv, h1, (h2.second - 2.0 * h1 * h1) / (2.0 * hv)};
    const SeriesJet num{h.value * Z.first - Z.value * h.first,
                        h.value * Z.second - Z.value * h.second, 0.0};
    const SeriesJet rate = quotient(num, r2);
    lat.first = rate.value;
    lat.second = rate.first;
  }
  *longitude = lon;
  *latitude = lat;
}

}  // namespace internal

namespace {

// moon_geocentric_state; without rates only the position is meaningful.
// With for_earth, the series cut for the Earth's offset where it holds.
bool moon_state(SplitJulianDate t, bool rates, StateVector* out, bool for_earth = false) {
  using namespace internal;
  if (out == nullptr || !split_jd_is_valid(t)) return false;
  SplitJulianDate start, end, origin;
  if (!split_jd_from_double(kLunarSeriesStart, &start) ||
      !split_jd_from_double(kLunarSeriesEnd, &end) || !split_jd_from_double(kTauOrigin, &origin))
    return false;
  if (split_jd_less(t, start) || split_jd_greater(t, end)) return false;

  // Both times with their rates per day: T in Julian centuries from J2000
  // for the series, tau in [-1, 1] over the span for the fitted corrections.
  const SeriesJet T{split_jd_days_between(kJ2000, t) / kDaysPerJulianCentury,
                    1.0 / kDaysPerJulianCentury, 0.0};
  const SeriesJet tau{split_jd_days_between(origin, t) / kTauScale, 1.0 / kTauScale, 0.0};

  // The three series on the mean ecliptic of date, the direction precessed
  // to the J2000 ecliptic, and the distance as rho = ln(r / 384400 km), the
  // quantity the corrections were fitted in.
  const double* floors = for_earth ? series_cut_floors(T.value) : nullptr;
  SeriesJet value[3];
  for (int j = 0; j < 3; ++j) {
    if (rates) {
      series_component<true>(j, T, &value[j], floors);
    } else {
      series_component<false>(j, T, &value[j], floors);
    }
  }
  lunar_precession_to_j2000(T, &value[0], &value[1]);
  const double r = value[2].value, r1 = value[2].first / r;
  value[2] = {std::log(r / kReferenceDistance), r1, value[2].second / r - r1 * r1};

  // The fitted corrections of longitude, latitude and rho. A block or term
  // that reaches outside its tables turns its component into NaN.
  for (const LunarCorrectionBlock& block : kLunarCorrectionBlocks) {
    if (block.component > 2) return false;
    SeriesJet& target = value[block.component];
    const uint32_t max_degree = block.degree > 3 ? block.degree : 3;
    bool bounded =
        block.degree <= kLunarMaxChebyshevDegree &&
        block.coefficient_count <= kLunarMaxCoefficients &&
        uint64_t{block.coefficient_offset} + block.coefficient_count <= kLunarCoefficientCount &&
        uint64_t{block.first_term} + block.term_count <= kLunarCorrectionTermCount;
    if (!bounded) {
      target = {kNaN, kNaN, kNaN};
      continue;
    }
    SeriesJet cheb[kLunarMaxChebyshevDegree + 1];
    cheb[0] = {1.0, 0.0, 0.0};
    cheb[1] = tau;
    for (uint32_t k = 1; k < max_degree; ++k)
      cheb[k + 1] = jet_sub(jet_scale(jet_mul(tau, cheb[k]), 2.0), cheb[k - 1]);
    SeriesJet correction = chebyshev_sum(kLunarCoefficients + block.coefficient_offset,
                                         block.coefficient_count, cheb, max_degree);
    for (uint32_t k = 0; k < block.term_count; ++k) {
      const LunarCorrectionTerm& term = kLunarCorrectionTerms[block.first_term + k];
      if (term.cos_count > kLunarMaxCoefficients || term.sin_count > kLunarMaxCoefficients ||
          uint64_t{term.cos_offset} + term.cos_count > kLunarCoefficientCount ||
          uint64_t{term.sin_offset} + term.sin_count > kLunarCoefficientCount) {
        bounded = false;
        break;
      }
      const double phase[5] = {term.phase, term.f1, term.f2, term.f3, term.f4};
      SeriesJet s, c;
      jet_sincos(polynomial_in(phase, 4, T), &s, &c);
      const SeriesJet ac =
          chebyshev_sum(kLunarCoefficients + term.cos_offset, term.cos_count, cheb, max_degree);
      const SeriesJet as =
          chebyshev_sum(kLunarCoefficients + term.sin_offset, term.sin_count, cheb, max_degree);
      correction = jet_add(
          correction, jet_mul(jet_power(T, term.power), jet_add(jet_mul(ac, c), jet_mul(as, s))));
    }
    if (!bounded) {
      target = {kNaN, kNaN, kNaN};
      continue;
    }
    target = jet_add(target, correction);
  }

  // The cartesian state from longitude, latitude and distance.
  const SeriesJet r_km = jet_scale(jet_exp(value[2]), kReferenceDistance);
  SeriesJet xyz[3];
  jet_spherical_to_cartesian(value[0], value[1], r_km, xyz);
  out->position = {xyz[0].value, xyz[1].value, xyz[2].value};
  out->velocity = {xyz[0].first, xyz[1].first, xyz[2].first};
  out->acceleration = {xyz[0].second, xyz[1].second, xyz[2].second};
  return true;
}

}  // namespace

bool moon_geocentric_state(SplitJulianDate t, StateVector* out) {
  return moon_state(t, true, out);
}

bool moon_geocentric_position(SplitJulianDate t, Vector3* out) {
  StateVector s;
  if (out == nullptr || !moon_state(t, false, &s)) return false;
  *out = s.position;
  return true;
}

bool moon_state_for_earth(SplitJulianDate t, StateVector* out) {
  return moon_state(t, true, out, true);
}

bool moon_position_for_earth(SplitJulianDate t, Vector3* out) {
  StateVector s;
  if (out == nullptr || !moon_state(t, false, &s, true)) return false;
  *out = s.position;
  return true;
}

}  // namespace orvane
