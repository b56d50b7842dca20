// Coefficient tables of the nutation series, the CIO locator series and the
// long-term precession model, and the fundamental-argument polynomials they
// use. The data live in generated/series_tables.cpp, written by
// tools/nutation_tables/generate_tables.py from the published tables.
#pragma once

#include <cstdint>

namespace orvane::internal {

// One luni-solar nutation term: multipliers of l, l', F, D, Omega, then the
// coefficients in 0.1 microarcsecond: longitude sine, its rate per Julian
// century, longitude cosine; obliquity cosine, its rate, obliquity sine.
struct LuniSolarNutationTerm {
  int8_t multipliers[5];
  double longitude_sine;
  double longitude_sine_rate;
  double longitude_cosine;
  double obliquity_cosine;
  double obliquity_cosine_rate;
  double obliquity_sine;
};

// One planetary nutation term: multipliers of l, F, D, Omega, the longitudes
// of Mercury to Neptune and the general precession, then the coefficients in
// 0.1 microarcsecond: longitude sine and cosine, obliquity sine and cosine.
struct PlanetaryNutationTerm {
  int8_t multipliers[13];
  int32_t longitude_sine;
  int32_t longitude_cosine;
  int32_t obliquity_sine;
  int32_t obliquity_cosine;
};

// One term of the CIO locator series: multipliers of l, l', F, D, Omega, the
// longitudes of Venus and the Earth and the general precession; sine and
// cosine coefficients in arcsec.
struct CioLocatorTerm {
  int8_t multipliers[8];
  double sine;
  double cosine;
};

// One periodic term of the long-term precession poles: the period in Julian
// centuries, the cosine coefficients of the first and second quantity, then
// their sine coefficients, arcsec.
struct LongTermPrecessionTerm {
  double period;
  double cosine_first;
  double cosine_second;
  double sine_first;
  double sine_second;
};

inline constexpr int kLuniSolarNutationCount = 678;
inline constexpr int kTruncatedNutationCount = 77;  // the head of the full series
inline constexpr int kPlanetaryNutationCount = 687;
inline constexpr int kCioLocatorOrder0Count = 33;
inline constexpr int kCioLocatorOrder1Count = 3;
inline constexpr int kCioLocatorOrder2Count = 25;
inline constexpr int kCioLocatorOrder3Count = 4;
inline constexpr int kCioLocatorOrder4Count = 1;
inline constexpr int kEclipticPolePeriodicCount = 8;
inline constexpr int kEquatorPolePeriodicCount = 14;

// Fundamental arguments. Polynomials in Julian centuries t of TT from J2000,
// coefficients from the constant term up.
extern const double kDelaunayIers2003[5][5];             // l, l', F, D, Omega; arcsec
extern const double kDelaunayMhb2000[2][5];              // l', D of the full nutation; arcsec
extern const double kDelaunayTruncated[5][2];            // l, l', F, D, Omega of 2000B; arcsec
extern const double kPlanetaryArgumentsMhb2000[5][2];    // l, F, D, Omega, Neptune; rad
extern const double kPlanetaryLongitudesIers2003[7][2];  // Mercury to Uranus; rad
extern const double kGeneralPrecession[2];               // (c0 + c1 t) t; rad

extern const LuniSolarNutationTerm kLuniSolarNutation[kLuniSolarNutationCount];
extern const PlanetaryNutationTerm kPlanetaryNutation[kPlanetaryNutationCount];

extern const double kCioLocatorPolynomial[6];  // arcsec, powers 0 to 5
extern const CioLocatorTerm kCioLocatorOrder0[kCioLocatorOrder0Count];
extern const CioLocatorTerm kCioLocatorOrder1[kCioLocatorOrder1Count];
extern const CioLocatorTerm kCioLocatorOrder2[kCioLocatorOrder2Count];
extern const CioLocatorTerm kCioLocatorOrder3[kCioLocatorOrder3Count];
extern const CioLocatorTerm kCioLocatorOrder4[kCioLocatorOrder4Count];

// Long-term precession: polynomials in Julian centuries T, powers 0 to 3.
extern const double kEclipticPolePolynomial[2][4];  // P_A, Q_A; arcsec
extern const LongTermPrecessionTerm kEclipticPolePeriodic[kEclipticPolePeriodicCount];
extern const double kEquatorPolePolynomial[2][4];  // X, Y; arcsec
extern const LongTermPrecessionTerm kEquatorPolePeriodic[kEquatorPolePeriodicCount];

}  // namespace orvane::internal
