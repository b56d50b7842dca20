// Precession, nutation and Earth-rotation models.
//
// References: Capitaine, Wallace and Chapront 2003 and Hilton et al. 2006
// (IAU 2006 precession and obliquity); Fukushima 2003 (the four-angle
// parameterisation); Mathews, Herring and Buffett 2002 (IAU 2000A nutation);
// McCarthy and Luzum 2003 (IAU 2000B); IERS Conventions 2003, chapter 5
// (fundamental arguments, the CIO locator); Lieske et al. 1977 (IAU 1976);
// Vondrak, Capitaine and Wallace 2011 (long-term precession).
#include "models/precession_nutation.h"

#include <cmath>

#include "models/series_tables.h"

namespace orvane {
namespace {

using internal::kCioLocatorOrder0;
using internal::kCioLocatorOrder1;
using internal::kCioLocatorOrder2;
using internal::kCioLocatorOrder3;
using internal::kCioLocatorOrder4;

constexpr double kArcsecPerTurn = 1296000.0;
// 0.1 microarcsecond in radians.
constexpr double kSeriesUnitToRadian = kArcsecondToRadian / 1e7;

// Rotations applied to an existing matrix from the left: r = R(a) r.
void rotate_x(double a, Matrix3* r) {
  const double s = std::sin(a);
  const double c = std::cos(a);
  double* m = r->m;
  for (int j = 0; j < 3; ++j) {
    const double a1 = m[3 + j];
    const double a2 = m[6 + j];
    m[3 + j] = c * a1 + s * a2;
    m[6 + j] = -s * a1 + c * a2;
  }
}

void rotate_y(double a, Matrix3* r) {
  const double s = std::sin(a);
  const double c = std::cos(a);
  double* m = r->m;
  for (int j = 0; j < 3; ++j) {
    const double a0 = m[j];
    const double a2 = m[6 + j];
    m[j] = c * a0 - s * a2;
    m[6 + j] = s * a0 + c * a2;
  }
}

void rotate_z(double a, Matrix3* r) {
  const double s = std::sin(a);
  const double c = std::cos(a);
  double* m = r->m;
  for (int j = 0; j < 3; ++j) {
    const double a0 = m[j];
    const double a1 = m[3 + j];
    m[j] = c * a0 + s * a1;
    m[3 + j] = -s * a0 + c * a1;
  }
}

Matrix3 identity() {
  Matrix3 r;
  r.m[0] = r.m[4] = r.m[8] = 1.0;
  return r;
}

// Product a b, each element summed left to right.
Matrix3 product(const Matrix3& a, const Matrix3& b) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double w = 0.0;
      for (int k = 0; k < 3; ++k) w += a.m[3 * i + k] * b.m[3 * k + j];
      r.m[3 * i + j] = w;
    }
  }
  return r;
}

// Days of the date from J2000, the second part of the two-part date that the
// series take; NaN for an invalid date.
double days_from_j2000(SplitJulianDate date) {
  if (!split_jd_is_valid(date)) return kNaN;
  return split_jd_days_between(kJ2000, date);
}

double centuries(double date1, double date2) {
  return ((date1 - kJ2000JulianDate) + date2) / kDaysPerJulianCentury;
}

// Horner evaluation, coefficients from the constant term up.
template <int N>
double horner(const double (&c)[N], double t) {
  double w = c[N - 1];
  for (int i = N - 2; i >= 0; --i) w = c[i] + t * w;
  return w;
}

// A fundamental argument given in arcsec, reduced to one turn, in radians.
template <int N>
double arcsec_argument(const double (&c)[N], double t) {
  return std::fmod(horner(c, t), kArcsecPerTurn) * kArcsecondToRadian;
}

double linear_radian_argument(const double (&c)[2], double t) {
  return std::fmod(c[0] + c[1] * t, kTwoPi);
}

// Sums of the first `count` luni-solar nutation terms in longitude (dp) and
// obliquity (de), in the tables' 0.1 microarcsecond, for the Delaunay
// arguments fa (radians) at t Julian centuries of TT; smallest terms first.
void luni_solar_sums(const double (&fa)[5], int count, double t, double* dp, double* de) {
  for (int i = count - 1; i >= 0; --i) {
    const internal::LuniSolarNutationTerm& term = internal::kLuniSolarNutation[i];
    double sum = 0.0;
    for (int j = 0; j < 5; ++j) sum += static_cast<double>(term.multipliers[j]) * fa[j];
    const double arg = std::fmod(sum, kTwoPi);
    const double sarg = std::sin(arg);
    const double carg = std::cos(arg);
    *dp +=
        (term.longitude_sine + term.longitude_sine_rate * t) * sarg + term.longitude_cosine * carg;
    *de += (term.obliquity_cosine + term.obliquity_cosine_rate * t) * carg +
           term.obliquity_sine * sarg;
  }
}

double general_precession(double t) {
  return (internal::kGeneralPrecession[0] + internal::kGeneralPrecession[1] * t) * t;
}

// Fukushima-Williams angles of the IAU 2006 bias-precession, radians.
struct FukushimaWilliams {
  double gamma;
  double phi;
  double psi;
  double eps;
};

FukushimaWilliams fukushima_williams_2006(double t) {
  FukushimaWilliams a;
  a.gamma =
      (-0.052928 +
       (10.556378 + (0.4932044 + (-0.00031238 + (-0.000002788 + 0.0000000260 * t) * t) * t) * t) *
           t) *
      kArcsecondToRadian;
  a.phi =
      (84381.412819 +
       (-46.811016 + (0.0511268 + (0.00053289 + (-0.00000044 - 0.0000000176 * t) * t) * t) * t) *
           t) *
      kArcsecondToRadian;
  a.psi =
      (-0.041775 +
       (5038.481484 + (1.5584175 + (-0.00018522 + (-0.000026452 - 0.0000000148 * t) * t) * t) * t) *
           t) *
      kArcsecondToRadian;
  a.eps = mean_obliquity_iau2006(t);
  return a;
}

// R1(-eps) R3(-psi) R1(phi) R3(gamma).
Matrix3 fukushima_williams_matrix(double gamma, double phi, double psi, double eps) {
  Matrix3 r = identity();
  rotate_z(gamma, &r);
  rotate_x(phi, &r);
  rotate_z(-psi, &r);
  rotate_x(-eps, &r);
  return r;
}

// Frame bias of the long-term model: R1(-eta0) R2(xi0) R3(dalpha0).
const Matrix3& frame_bias() {
  static const Matrix3 bias = [] {
    Matrix3 r = identity();
    rotate_z(-0.0146 * kArcsecondToRadian, &r);
    rotate_y(-0.016617 * kArcsecondToRadian, &r);
    rotate_x(0.0068192 * kArcsecondToRadian, &r);
    return r;
  }();
  return bias;
}

// Sum of a0 c0 + ... with the periodic terms of one long-term pole.
template <int N>
void long_term_periodic(const internal::LongTermPrecessionTerm (&terms)[N],
                        const double (&poly)[2][4], double t, double* first, double* second) {
  double p = 0.0;
  double q = 0.0;
  const double w = kTwoPi * t;
  for (const auto& term : terms) {
    const double a = w / term.period;
    const double s = std::sin(a);
    const double c = std::cos(a);
    p += c * term.cosine_first + s * term.sine_first;
    q += c * term.cosine_second + s * term.sine_second;
  }
  double power = 1.0;
  for (int i = 0; i < 4; ++i) {
    p += poly[0][i] * power;
    q += poly[1][i] * power;
    power *= t;
  }
  *first = p * kArcsecondToRadian;
  *second = q * kArcsecondToRadian;
}

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Precession matrix (without bias) of the long-term model.
Matrix3 long_term_precession(double t) {
  // Ecliptic pole.
  double p = 0.0;
  double q = 0.0;
  long_term_periodic(internal::kEclipticPolePeriodic, internal::kEclipticPolePolynomial, t, &p, &q);
  const double z_ecl = std::sqrt(std::fmax(0.0, 1.0 - p * p - q * q));
  // Cosine and sine of the J2000 obliquity, 84381.406 arcsec, as literals
  // (each within an ulp of what std::cos and std::sin give for it).
  constexpr double kCosEps0 = 0.9174821430652418;
  constexpr double kSinEps0 = 0.397776969112606;
  const Vector3 ecliptic{p, -q * kCosEps0 - z_ecl * kSinEps0, -q * kSinEps0 + z_ecl * kCosEps0};
  // Equator pole.
  double x = 0.0;
  double y = 0.0;
  long_term_periodic(internal::kEquatorPolePeriodic, internal::kEquatorPolePolynomial, t, &x, &y);
  const Vector3 equator{x, y, std::sqrt(std::fmax(0.0, 1.0 - x * x - y * y))};
  // Rows: the equinox, the completing axis, the equator pole.
  const Vector3 node = cross(equator, ecliptic);
  const double node_length = std::sqrt(node.x * node.x + node.y * node.y + node.z * node.z);
  const Vector3 row0{node.x / node_length, node.y / node_length, node.z / node_length};
  const Vector3 row1 = cross(equator, row0);
  Matrix3 r;
  const Vector3 rows[3] = {row0, row1, equator};
  for (int i = 0; i < 3; ++i) {
    r.m[3 * i] = rows[i].x;
    r.m[3 * i + 1] = rows[i].y;
    r.m[3 * i + 2] = rows[i].z;
  }
  return r;
}

bool all_finite(const Matrix3& m) {
  for (double v : m.m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Writes a precession result when every part of it is finite.
bool emit_precession(const Matrix3& matrix, double obliquity, Matrix3* out,
                     double* mean_obliquity) {
  if (!all_finite(matrix) || !std::isfinite(obliquity)) return false;
  *out = matrix;
  if (mean_obliquity != nullptr) *mean_obliquity = obliquity;
  return true;
}

// Series sum of one order of the CIO locator.
template <int N>
double cio_series(const internal::CioLocatorTerm (&terms)[N], const double (&fa)[8]) {
  double w = 0.0;
  for (int i = N - 1; i >= 0; --i) {
    double a = 0.0;
    for (int j = 0; j < 8; ++j) a += static_cast<double>(terms[i].multipliers[j]) * fa[j];
    w += terms[i].sine * std::sin(a) + terms[i].cosine * std::cos(a);
  }
  return w;
}

// The IAU 2006 adjustment of IAU 2000A nutation at t Julian centuries of TT
// (Wallace and Capitaine 2006, A&A 459, 981): the factors
// 1 + 0.4697e-6 + fj2 in longitude and 1 + fj2 in obliquity, fj2 =
// -2.7774e-6 t accounting for the secular variation of the Earth's dynamical
// form factor J2.
void adjust_nutation_to_iau2006(double t, double* dp, double* de) {
  const double fj2 = -2.7774e-6 * t;
  *dp = *dp + *dp * (0.4697e-6 + fj2);
  *de = *de + *de * fj2;
}

}  // namespace

double mean_obliquity_iau2006(double t) {
  return kArcsecondToRadian *
         (84381.406 +
          (-46.836769 +
           (-0.0001831 + (0.00200340 + (-0.000000576 + (-0.0000000434) * t) * t) * t) * t) *
              t);
}

double mean_obliquity_iau1980(double t) {
  return kArcsecondToRadian * (84381.448 + (-46.8150 + (-0.00059 + 0.001813 * t) * t) * t);
}

bool precession_long_term(SplitJulianDate date_tt, const void*, Matrix3* out,
                          double* mean_obliquity) {
  if (out == nullptr || !split_jd_is_valid(date_tt)) return false;
  const double t = split_jd_julian_centuries(date_tt);
  return emit_precession(product(long_term_precession(t), frame_bias()), mean_obliquity_iau2006(t),
                         out, mean_obliquity);
}

bool precession_iau2006(SplitJulianDate date_tt, const void*, Matrix3* out,
                        double* mean_obliquity) {
  if (out == nullptr || !split_jd_is_valid(date_tt)) return false;
  const FukushimaWilliams a = fukushima_williams_2006(split_jd_julian_centuries(date_tt));
  return emit_precession(fukushima_williams_matrix(a.gamma, a.phi, a.psi, a.eps), a.eps, out,
                         mean_obliquity);
}

// R3(-z) R2(theta) R3(-zeta).
static Matrix3 equatorial_precession(double zeta, double z, double theta) {
  Matrix3 r = identity();
  rotate_z(-zeta, &r);
  rotate_y(theta, &r);
  rotate_z(-z, &r);
  return r;
}

bool precession_iau1976(SplitJulianDate date_tt, const void*, Matrix3* out,
                        double* mean_obliquity) {
  if (out == nullptr || !split_jd_is_valid(date_tt)) return false;
  const double t = split_jd_julian_centuries(date_tt);
  const double scale = t * kArcsecondToRadian;
  const double zeta = (2306.2181 + (0.30188 + 0.017998 * t) * t) * scale;
  const double z = (2306.2181 + (1.09468 + 0.018203 * t) * t) * scale;
  const double theta = (2004.3109 + (-0.42665 - 0.041833 * t) * t) * scale;
  return emit_precession(equatorial_precession(zeta, z, theta), mean_obliquity_iau1980(t), out,
                         mean_obliquity);
}

bool precession_newcomb_b1850(SplitJulianDate date_tt, const void*, Matrix3* out,
                              double* mean_obliquity) {
  if (out == nullptr || !split_jd_is_valid(date_tt)) return false;
  // Days from JD 2396758.0 (B1850.0 in Newcomb's reckoning). tau counts
  // tropical millennia of 365242.198782 days from J2000, which lies
  // 54787 / 365242.198782 = 0.15000183489942354 of them after B1850; the
  // angles' coefficients are Newcomb's, evaluated for a start at J2000.
  const double days = -split_jd_days_between_double(date_tt, 2396758.0);
  const double tau = days / 365242.198782 - 0.15000183489942354;
  const double scale = tau * kArcsecondToRadian;
  const double zeta = (23056.514608910133 + (30.201649506412057 + 17.996 * tau) * tau) * scale;
  const double z = (23056.514608910133 + (109.41994928989392 + 18.324 * tau) * tau) * scale;
  const double theta = (20038.322530793164 + (-42.70175066973829 - 41.802 * tau) * tau) * scale;
  const double tc = days / kDaysPerJulianCentury;
  const double obliquity =
      (84451.68 + (-46.837 + (-0.0085 + 0.0017 * tc) * tc) * tc) * kArcsecondToRadian;
  return emit_precession(equatorial_precession(zeta, z, theta), obliquity, out, mean_obliquity);
}

bool nutation_iau2000b(SplitJulianDate date_tt, const void*, NutationAngles* out) {
  const double days = days_from_j2000(date_tt);
  if (out == nullptr || !std::isfinite(days)) return false;
  const double t = centuries(kJ2000JulianDate, days);
  using internal::kDelaunayTruncated;
  const double fa[5] = {
      arcsec_argument(kDelaunayTruncated[0], t), arcsec_argument(kDelaunayTruncated[1], t),
      arcsec_argument(kDelaunayTruncated[2], t), arcsec_argument(kDelaunayTruncated[3], t),
      arcsec_argument(kDelaunayTruncated[4], t)};
  double dp = 0.0;
  double de = 0.0;
  luni_solar_sums(fa, internal::kTruncatedNutationCount, t, &dp, &de);
  // Fixed offsets in place of the planetary terms: -0.135 and +0.388 mas.
  constexpr double kMilliarcsecondToRadian = kArcsecondToRadian / 1e3;
  NutationAngles angles;
  angles.dpsi = dp * kSeriesUnitToRadian + -0.135 * kMilliarcsecondToRadian;
  angles.deps = de * kSeriesUnitToRadian + 0.388 * kMilliarcsecondToRadian;
  angles.eps_mean = mean_obliquity_iau2006(split_jd_julian_centuries(date_tt));
  angles.eps_true = angles.eps_mean + angles.deps;
  *out = angles;
  return true;
}

bool nutation_iau2000a_series(double date1, double date2, double* dpsi, double* deps) {
  if (dpsi == nullptr || deps == nullptr || !std::isfinite(date1) || !std::isfinite(date2))
    return false;
  const double t = centuries(date1, date2);

  // Luni-solar part: l, F and Omega of the IERS 2003 conventions, l' and D
  // of MHB2000.
  using internal::kDelaunayIers2003;
  using internal::kDelaunayMhb2000;
  const double fa[5] = {
      arcsec_argument(kDelaunayIers2003[0], t), arcsec_argument(kDelaunayMhb2000[0], t),
      arcsec_argument(kDelaunayIers2003[2], t), arcsec_argument(kDelaunayMhb2000[1], t),
      arcsec_argument(kDelaunayIers2003[4], t)};
  double dp = 0.0;
  double de = 0.0;
  luni_solar_sums(fa, internal::kLuniSolarNutationCount, t, &dp, &de);
  const double dpsi_luni_solar = dp * kSeriesUnitToRadian;
  const double deps_luni_solar = de * kSeriesUnitToRadian;

  // Planetary part: the linear MHB2000 Delaunay arguments and Neptune, the
  // IERS 2003 longitudes of Mercury to Uranus and the general precession.
  using internal::kPlanetaryArgumentsMhb2000;
  using internal::kPlanetaryLongitudesIers2003;
  double pa[13];
  for (int j = 0; j < 4; ++j) pa[j] = linear_radian_argument(kPlanetaryArgumentsMhb2000[j], t);
  for (int j = 0; j < 7; ++j)
    pa[4 + j] = linear_radian_argument(kPlanetaryLongitudesIers2003[j], t);
  pa[11] = linear_radian_argument(kPlanetaryArgumentsMhb2000[4], t);
  pa[12] = general_precession(t);
  dp = 0.0;
  de = 0.0;
  for (int i = internal::kPlanetaryNutationCount - 1; i >= 0; --i) {
    const internal::PlanetaryNutationTerm& term = internal::kPlanetaryNutation[i];
    double sum = 0.0;
    for (int j = 0; j < 13; ++j) sum += static_cast<double>(term.multipliers[j]) * pa[j];
    const double arg = std::fmod(sum, kTwoPi);
    const double sarg = std::sin(arg);
    const double carg = std::cos(arg);
    dp += static_cast<double>(term.longitude_sine) * sarg +
          static_cast<double>(term.longitude_cosine) * carg;
    de += static_cast<double>(term.obliquity_sine) * sarg +
          static_cast<double>(term.obliquity_cosine) * carg;
  }
  const double dpsi_total = dpsi_luni_solar + dp * kSeriesUnitToRadian;
  const double deps_total = deps_luni_solar + de * kSeriesUnitToRadian;
  if (!std::isfinite(dpsi_total) || !std::isfinite(deps_total)) return false;
  *dpsi = dpsi_total;
  *deps = deps_total;
  return true;
}

bool nutation_iau2006a(SplitJulianDate date_tt, double* dpsi, double* deps) {
  const double days = days_from_j2000(date_tt);
  if (dpsi == nullptr || deps == nullptr || !std::isfinite(days)) return false;
  double dp = 0.0;
  double de = 0.0;
  if (!nutation_iau2000a_series(kJ2000JulianDate, days, &dp, &de)) return false;
  adjust_nutation_to_iau2006(centuries(kJ2000JulianDate, days), &dp, &de);
  *dpsi = dp;
  *deps = de;
  return true;
}

bool nutation_iau2000a(SplitJulianDate date_tt, const void*, NutationAngles* out) {
  if (out == nullptr) return false;
  NutationAngles angles;
  if (!nutation_iau2006a(date_tt, &angles.dpsi, &angles.deps)) return false;
  angles.eps_mean = mean_obliquity_iau2006(split_jd_julian_centuries(date_tt));
  angles.eps_true = angles.eps_mean + angles.deps;
  *out = angles;
  return true;
}

bool bias_precession_nutation_2006(double date1, double date2, Matrix3* out) {
  if (out == nullptr || !std::isfinite(date1) || !std::isfinite(date2)) return false;
  const FukushimaWilliams a = fukushima_williams_2006(centuries(date1, date2));
  double dp = 0.0;
  double de = 0.0;
  if (!nutation_iau2000a_series(date1, date2, &dp, &de)) return false;
  adjust_nutation_to_iau2006(centuries(date1, date2), &dp, &de);
  const Matrix3 r = fukushima_williams_matrix(a.gamma, a.phi, a.psi + dp, a.eps + de);
  if (!all_finite(r)) return false;
  *out = r;
  return true;
}

double cio_locator_s06(double date1, double date2, double x, double y) {
  if (!std::isfinite(date1) || !std::isfinite(date2) || !std::isfinite(x) || !std::isfinite(y))
    return kNaN;
  const double t = centuries(date1, date2);
  using internal::kDelaunayIers2003;
  using internal::kPlanetaryLongitudesIers2003;
  // l, l', F, D, Omega, Venus, the Earth and the general precession, all of
  // the IERS 2003 conventions (l' and D differ slightly from the nutation's).
  const double fa[8] = {arcsec_argument(kDelaunayIers2003[0], t),
                        arcsec_argument(kDelaunayIers2003[1], t),
                        arcsec_argument(kDelaunayIers2003[2], t),
                        arcsec_argument(kDelaunayIers2003[3], t),
                        arcsec_argument(kDelaunayIers2003[4], t),
                        linear_radian_argument(kPlanetaryLongitudesIers2003[1], t),
                        linear_radian_argument(kPlanetaryLongitudesIers2003[2], t),
                        general_precession(t)};
  const double* poly = internal::kCioLocatorPolynomial;
  const double w0 = poly[0] + cio_series(kCioLocatorOrder0, fa);
  const double w1 = poly[1] + cio_series(kCioLocatorOrder1, fa);
  const double w2 = poly[2] + cio_series(kCioLocatorOrder2, fa);
  const double w3 = poly[3] + cio_series(kCioLocatorOrder3, fa);
  const double w4 = poly[4] + cio_series(kCioLocatorOrder4, fa);
  const double w5 = poly[5];
  return (w0 + (w1 + (w2 + (w3 + (w4 + w5 * t) * t) * t) * t) * t) * kArcsecondToRadian -
         x * y / 2.0;
}

bool cip_xys_2006(SplitJulianDate date_tt, double* x, double* y, double* s) {
  const double days = days_from_j2000(date_tt);
  if (x == nullptr || y == nullptr || s == nullptr || !std::isfinite(days)) return false;
  Matrix3 npb;
  if (!bias_precession_nutation_2006(kJ2000JulianDate, days, &npb)) return false;
  const double cio_s = cio_locator_s06(kJ2000JulianDate, days, npb.m[6], npb.m[7]);
  if (!std::isfinite(cio_s)) return false;
  *x = npb.m[6];
  *y = npb.m[7];
  *s = cio_s;
  return true;
}

void nutation_matrix(const NutationAngles& angles, Matrix3* out) {
  if (out == nullptr) return;
  Matrix3 r = identity();
  rotate_x(angles.eps_mean, &r);
  rotate_z(-angles.dpsi, &r);
  rotate_x(-angles.eps_true, &r);
  *out = r;
}

bool c2i_matrix_from_xys(double x, double y, double s, Matrix3* out) {
  if (out == nullptr || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(s)) return false;
  const double r2 = x * x + y * y;
  if (!(r2 < 1.0)) return false;
  const double e = r2 > 0.0 ? std::atan2(y, x) : 0.0;
  const double d = std::atan(std::sqrt(r2 / (1.0 - r2)));
  Matrix3 r = identity();
  rotate_z(e, &r);
  rotate_y(d, &r);
  rotate_z(-(e + s), &r);
  *out = r;
  return true;
}

double gmst_2006_polynomial(SplitJulianDate date_tt) {
  const double days = days_from_j2000(date_tt);
  if (!std::isfinite(days)) return kNaN;
  const double t = centuries(kJ2000JulianDate, days);
  return (0.014506 +
          (4612.156534 +
           (1.3915817 + (-0.00000044 + (-0.000029956 + (-0.0000000368) * t) * t) * t) * t) *
              t) *
         kArcsecondToRadian;
}

bool frame_matrix_cio_based(SplitJulianDate, SplitJulianDate date_tt,
                            const FrameMethodOptions* options, Matrix3* out) {
  if (out == nullptr) return false;
  double x = 0.0;
  double y = 0.0;
  double s = 0.0;
  if (!cip_xys_2006(date_tt, &x, &y, &s)) return false;
  const double dx = options != nullptr ? options->angle0 : 0.0;
  const double dy = options != nullptr ? options->angle1 : 0.0;
  const double xs = x + dx;
  const double ys = y + dy;
  // Keep s consistent with the shifted pole: s + XY/2 is what the series gives.
  const double ss = s + (x * y - xs * ys) / 2.0;
  return c2i_matrix_from_xys(xs, ys, ss, out);
}

}  // namespace orvane
