#include "ephemeris/builtin/satellite_theories.h"

#include <cmath>
#include <limits>

#include "constants/physical_constants.h"

namespace orvane {
namespace {

// Ecliptic from equatorial J2000: cosine and sine of the IAU 2006 obliquity
// at J2000, 84381.406 arcseconds (IERS Conventions (2010), ch. 5), the values
// the built-in provider rotates back by.
constexpr double kCosObliquity = 0.9174821430652418;
constexpr double kSinObliquity = 0.397776969112606;
// Galilean theory frame to equatorial J2000, rows; the third column is
// Jupiter's pole.
// clang-format off
constexpr double kGalileanFrame[9] = {
    0.999432765338654,   0.0303959428906285, -0.014499455961337,
    -0.0336771074697641, 0.902057912352809,  -0.430299169401,
    0.0,                 0.430543388542295,  0.9025698812754};
// clang-format on
// t1 counts days from JD 2433282.5 (1950 January 1.0), the epoch of the
// Galilean series: J2000 (JD 2451545.0) lies 18262.5 days after it.
constexpr double kGalileanEpochOffset = 18262.5;

// A quantity with its first and second time derivatives (per day).
struct Jet {
  double v = 0.0;
  double d = 0.0;
  double dd = 0.0;
};

constexpr Jet kOne{1.0, 0.0, 0.0};

Jet operator+(const Jet& a, const Jet& b) {
  return {a.v + b.v, a.d + b.d, a.dd + b.dd};
}
Jet operator-(const Jet& a, const Jet& b) {
  return {a.v - b.v, a.d - b.d, a.dd - b.dd};
}
Jet operator*(double s, const Jet& a) {
  return {s * a.v, s * a.d, s * a.dd};
}
Jet operator*(const Jet& a, const Jet& b) {
  return {a.v * b.v, a.d * b.v + a.v * b.d, a.dd * b.v + 2.0 * a.d * b.d + a.v * b.dd};
}
Jet reciprocal(const Jet& a) {
  const double r = 1.0 / a.v;
  return {r, -a.d * r * r, (2.0 * a.d * a.d * r - a.dd) * r * r};
}
Jet operator/(const Jet& a, const Jet& b) {
  return a * reciprocal(b);
}
Jet jet_sqrt(const Jet& a) {
  const double s = std::sqrt(a.v);
  const double d = a.d / (2.0 * s);
  return {s, d, (a.dd - 2.0 * d * d) / (2.0 * s)};
}
void jet_sincos(const Jet& x, Jet* s, Jet* c) {
  const double sv = std::sin(x.v);
  const double cv = std::cos(x.v);
  const double d2 = x.d * x.d;
  *s = {sv, cv * x.d, cv * x.dd - sv * d2};
  *c = {cv, -sv * x.d, -sv * x.dd - cv * d2};
}

// Polynomial in u with ascending coefficients, u a jet.
Jet polynomial(const double* c, uint64_t count, const Jet& u) {
  Jet p;
  for (uint64_t k = count; k-- > 0;) {
    p = p * u;
    p.v += c[k];
  }
  return p;
}

// Chebyshev sum over coefficients c[0..degree] at x, x = (t - mid) / half:
// the chain rule turns the x derivatives into time derivatives.
Jet chebyshev(const double* c, uint64_t degree, double x, double dxdt) {
  double r[3];
  chebyshev_value_rates(r, c, static_cast<uint32_t>(degree + 1), x);
  return {r[0], r[1] * dxdt, r[2] * dxdt * dxdt};
}

// cos(m L) and sin(m L) for m = 1..count by angle addition.
struct HarmonicWalk {
  Jet c1, s1, cm, sm;
  explicit HarmonicWalk(const Jet& angle) {
    jet_sincos(angle, &s1, &c1);
    cm = {1.0, 0.0, 0.0};
    sm = {0.0, 0.0, 0.0};
  }
  void next() {
    const Jet c = cm * c1 - sm * s1;
    sm = sm * c1 + cm * s1;
    cm = c;
  }
};

bool split_from(double jd, SplitJulianDate* out) {
  return split_jd_from_double(jd, out);
}

// Days from a double Julian date to t, formed from split dates.
double days_since(double jd, SplitJulianDate t) {
  SplitJulianDate origin;
  if (!split_from(jd, &origin)) return kNaN;
  return split_jd_days_between(origin, t);
}

bool within_span(double start, double end, SplitJulianDate t) {
  SplitJulianDate s, e;
  return split_from(start, &s) && split_from(end, &e) && split_jd_greater_equal(t, s) &&
         split_jd_less_equal(t, e);
}

void fill_nan(StateVector* out) {
  const double nan = kNaN;
  out->position = {nan, nan, nan};
  out->velocity = {nan, nan, nan};
  out->acceleration = {nan, nan, nan};
}

// X = r cos(lambda), Y = r sin(lambda), Z = height in the reference plane,
// rotated by a matrix whose rows are the plane axes in the output frame.
void plane_to_state(const Jet& r, const Jet& lambda, const Jet& height, const double m[9],
                    StateVector* out) {
  Jet s, c;
  jet_sincos(lambda, &s, &c);
  const Jet x = r * c;
  const Jet y = r * s;
  const Jet* v[3] = {&x, &y, &height};
  double p[3][3];  // [derivative order][axis]
  for (int axis = 0; axis < 3; ++axis) {
    Jet sum;
    for (int k = 0; k < 3; ++k) sum = sum + m[3 * k + axis] * *v[k];
    p[0][axis] = sum.v;
    p[1][axis] = sum.d;
    p[2][axis] = sum.dd;
  }
  out->position = {p[0][0], p[0][1], p[0][2]};
  out->velocity = {p[1][0], p[1][1], p[1][2]};
  out->acceleration = {p[2][0], p[2][1], p[2][2]};
}

// --- Fitted satellites ---------------------------------------------------

bool fitted_shape_usable(const SatelliteModelDescriptor& d) {
  using internal::kSatelliteMaxDegree;
  if (d.global_degree > kSatelliteMaxDegree || d.segment_degree > kSatelliteMaxDegree ||
      d.amplitude_degree > kSatelliteMaxDegree) {
    return false;
  }
  // A stride that does not match the degrees would read other rows' values,
  // or past the block.
  if (d.global_stride != d.global_degree + 1 + 2 * d.global_harmonics) return false;
  if (d.segment_stride !=
      d.segment_degree + 1 + 2 * d.segment_harmonics * (d.amplitude_degree + 1)) {
    return false;
  }
  if (d.global_block == nullptr || d.segment_block == nullptr || d.segment_count == 0) return false;
  if (d.mean_longitude_count > 0 && d.mean_longitude == nullptr) return false;
  return std::isfinite(d.segment_length) && d.segment_length > 0.0 &&
         std::isfinite(d.blend_width) && d.blend_width >= 0.0;
}

// One segment's value of component j at `days` from the span start; the
// segment is evaluated on its own normalised time, also outside its span.
Jet segment_value(const SatelliteModelDescriptor& d, uint64_t segment, int j, double days,
                  const Jet* cos_m, const Jet* sin_m) {
  const double s0 = static_cast<double>(segment) * d.segment_length;
  const double s1 = segment + 1 == d.segment_count ? d.end - d.start : s0 + d.segment_length;
  const double half = (s1 - s0) / 2.0;
  const double x = (days - (s0 + half)) / half;
  const double dxdt = 1.0 / half;
  const double* row = d.segment_block + (3 * segment + static_cast<uint64_t>(j)) * d.segment_stride;
  Jet value = chebyshev(row, d.segment_degree, x, dxdt);
  const uint64_t n = d.amplitude_degree + 1;
  const double* amplitude = row + d.segment_degree + 1;
  for (uint64_t m = 0; m < d.segment_harmonics; ++m, amplitude += 2 * n) {
    value = value + chebyshev(amplitude, d.amplitude_degree, x, dxdt) * cos_m[m] +
            chebyshev(amplitude + n, d.amplitude_degree, x, dxdt) * sin_m[m];
  }
  return value;
}

// Cubic Hermite step H = s^2 (3 - 2 s) over the blend window, s its fraction.
Jet blend_weight(double days, double join, double width) {
  const double s = (days - (join - width / 2.0)) / width;
  return {s * s * (3.0 - 2.0 * s), 6.0 * s * (1.0 - s) / width, (6.0 - 12.0 * s) / (width * width)};
}

// Multiples 0..count of the small-moon angles held in the stack tables.
constexpr int kMaxTabulatedMultiple = 64;

// cos(k a), sin(k a) for k = 0..count.
void multiples(double a, int count, double* c, double* s) {
  c[0] = 1.0;
  s[0] = 0.0;
  if (count == 0) return;
  c[1] = std::cos(a);
  s[1] = std::sin(a);
  for (int k = 2; k <= count; ++k) {
    c[k] = c[k - 1] * c[1] - s[k - 1] * s[1];
    s[k] = s[k - 1] * c[1] + c[k - 1] * s[1];
  }
}

}  // namespace

bool fitted_satellite_state(const SatelliteModelDescriptor& d, SplitJulianDate t,
                            StateVector* out) {
  // The output and the span; a malformed descriptor gives NaN with true.
  if (out == nullptr || !within_span(d.start, d.end, t)) return false;
  if (!fitted_shape_usable(d)) {
    fill_nan(out);
    return true;
  }
  // Normalised time over the span (the global Chebyshev rows) and the mean
  // longitude L as a polynomial in T.
  const double mid = (d.start + d.end) / 2.0;
  const double half = (d.end - d.start) / 2.0;
  const double x = days_since(mid, t) / half;
  const double days = days_since(d.start, t);
  const Jet centuries{days_since(kJ2000.day + kJ2000.fraction, t) / kDaysPerJulianCentury,
                      1.0 / kDaysPerJulianCentury, 0.0};
  const Jet mean_longitude = d.mean_longitude_count == 0
                                 ? Jet{}
                                 : polynomial(d.mean_longitude, d.mean_longitude_count, centuries);

  // Harmonics of L for the segment rows (their count is small).
  constexpr uint64_t kMaxSegmentHarmonics = 16;
  if (d.segment_harmonics > kMaxSegmentHarmonics) {
    fill_nan(out);
    return true;
  }
  Jet cos_m[kMaxSegmentHarmonics], sin_m[kMaxSegmentHarmonics];
  HarmonicWalk walk(mean_longitude);
  for (uint64_t m = 0; m < d.segment_harmonics; ++m) {
    walk.next();
    cos_m[m] = walk.cm;
    sin_m[m] = walk.sm;
  }

  // The segment holding t and, within half the blend width of a join, the
  // neighbour it is blended with.
  double index = std::floor(days / d.segment_length);
  const double last = static_cast<double>(d.segment_count - 1);
  if (!(index >= 0.0)) index = 0.0;
  if (index > last) index = last;
  const uint64_t segment = static_cast<uint64_t>(index);
  const double w = d.blend_width;
  const double seg_start = static_cast<double>(segment) * d.segment_length;
  const double seg_end =
      segment + 1 == d.segment_count ? d.end - d.start : seg_start + d.segment_length;
  bool blended = false;
  uint64_t before = segment, after = segment;
  Jet weight;
  if (w > 0.0) {
    if (segment > 0 && days < seg_start + w / 2.0) {
      blended = true;
      before = segment - 1;
      weight = blend_weight(days, seg_start, w);
    } else if (segment + 1 < d.segment_count && days > seg_end - w / 2.0) {
      blended = true;
      after = segment + 1;
      weight = blend_weight(days, seg_end, w);
    }
  }

  Jet component[3];
  for (int j = 0; j < 3; ++j) {
    // Global part.
    const double* row = d.global_block + static_cast<uint64_t>(j) * d.global_stride;
    Jet value = chebyshev(row, d.global_degree, x, 1.0 / half);
    HarmonicWalk g(mean_longitude);
    const double* pair = row + d.global_degree + 1;
    for (uint64_t m = 0; m < d.global_harmonics; ++m, pair += 2) {
      g.next();
      value = value + pair[0] * g.cm + pair[1] * g.sm;
    }
    // Segment part, blended near a join.
    if (blended) {
      const Jet a = segment_value(d, before, j, days, cos_m, sin_m);
      const Jet b = segment_value(d, after, j, days, cos_m, sin_m);
      value = value + a + weight * (b - a);
    } else {
      value = value + segment_value(d, segment, j, days, cos_m, sin_m);
    }
    component[j] = value;
  }

  // Position in the reference plane, rotated to the ecliptic.
  plane_to_state(component[0], mean_longitude + component[1], component[2], d.frame, out);
  return true;
}

bool small_moon_state(const SmallMoonModelDescriptor& d, SplitJulianDate t, StateVector* out) {
  // The output, the span and both angle polynomials are required.
  if (out == nullptr || !within_span(d.start, d.end, t)) return false;
  if (d.first_angle == nullptr || d.first_angle_count == 0 || d.second_angle == nullptr ||
      d.second_angle_count == 0) {
    return false;
  }
  if (d.degree > internal::kSatelliteMaxDegree || d.stride != d.degree + 2 * d.pair_count + 1 ||
      d.coefficients == nullptr || (d.pair_count > 0 && d.pairs == nullptr)) {
    fill_nan(out);
    return true;
  }
  // Normalised time over the span and the two angles as polynomials in T.
  const double half = (d.end - d.start) / 2.0;
  const double x = days_since((d.start + d.end) / 2.0, t) / half;
  const Jet centuries{days_since(kJ2000.day + kJ2000.fraction, t) / kDaysPerJulianCentury,
                      1.0 / kDaysPerJulianCentury, 0.0};
  const Jet a1 = polynomial(d.first_angle, d.first_angle_count, centuries);
  const Jet a2 = polynomial(d.second_angle, d.second_angle_count, centuries);

  // The Chebyshev part and the harmonic pairs of the three rows.
  Jet row_value[3];
  for (int j = 0; j < 3; ++j) {
    row_value[j] =
        chebyshev(d.coefficients + static_cast<uint64_t>(j) * d.stride, d.degree, x, 1.0 / half);
  }
  // cos and sin of the multiples of each angle by angle addition, so that a
  // pair costs a few products instead of a sine and a cosine.
  int max_multiple = 0;
  for (uint64_t i = 0; i < d.pair_count; ++i) {
    for (int k = 0; k < 2; ++k) {
      const int m = d.pairs[i][k] < 0 ? -d.pairs[i][k] : d.pairs[i][k];
      if (m > max_multiple) max_multiple = m;
    }
  }
  const bool tabulated = max_multiple <= kMaxTabulatedMultiple;
  double cos1[kMaxTabulatedMultiple + 1], sin1[kMaxTabulatedMultiple + 1];
  double cos2[kMaxTabulatedMultiple + 1], sin2[kMaxTabulatedMultiple + 1];
  if (tabulated) {
    multiples(a1.v, max_multiple, cos1, sin1);
    multiples(a2.v, max_multiple, cos2, sin2);
  }
  const uint64_t first_pair = d.degree + 1;
  for (uint64_t i = 0; i < d.pair_count; ++i) {
    const int p = d.pairs[i][0];
    const int q = d.pairs[i][1];
    const double rate = p * a1.d + q * a2.d;
    const double accel = p * a1.dd + q * a2.dd;
    double cv, sv;
    if (tabulated) {
      const double cp = cos1[p < 0 ? -p : p], sp = p < 0 ? -sin1[-p] : sin1[p];
      const double cq = cos2[q < 0 ? -q : q], sq = q < 0 ? -sin2[-q] : sin2[q];
      cv = cp * cq - sp * sq;
      sv = sp * cq + cp * sq;
    } else {
      const double angle = p * a1.v + q * a2.v;
      cv = std::cos(angle);
      sv = std::sin(angle);
    }
    // A cos + B sin and its derivatives: u = A c + B s, w = B c - A s.
    for (int j = 0; j < 3; ++j) {
      const double* ab = d.coefficients + static_cast<uint64_t>(j) * d.stride + first_pair + 2 * i;
      const double u = ab[0] * cv + ab[1] * sv;
      const double w = ab[1] * cv - ab[0] * sv;
      row_value[j].v += u;
      row_value[j].d += w * rate;
      row_value[j].dd += w * accel - u * rate * rate;
    }
  }

  // Position in the reference plane, rotated to the ecliptic.
  plane_to_state(row_value[0], a1 + row_value[1], row_value[2], d.frame, out);
  return true;
}

namespace {

// Sum of A cos(phase + frequency t1), or of A sin(...) when `sine`.
Jet galilean_sum(const GalileanSeriesTerm* terms, uint64_t count, double t1, bool sine) {
  Jet sum;
  for (uint64_t i = 0; i < count; ++i) {
    Jet s, c;
    jet_sincos(Jet{terms[i].phase + terms[i].frequency * t1, terms[i].frequency, 0.0}, &s, &c);
    sum = sum + terms[i].amplitude * (sine ? s : c);
  }
  return sum;
}

}  // namespace

bool galilean_satellite_state(int32_t satellite, SplitJulianDate t, StateVector* out) {
  // The output, a satellite 501..504 and the span.
  if (out == nullptr || satellite < 501 || satellite > 504) return false;
  if (!within_span(kGalileanStart, kGalileanEnd, t)) return false;
  const GalileanSeriesDescriptor& s = kGalileanSeries[satellite - 501];

  // t1: days from JD 2433282.5 (1950 January 1.0), the time argument of
  // the fitted series.
  const double t1 = split_jd_days_between(kJ2000, t) + kGalileanEpochOffset;

  // The non-singular elements: semi-major axis a (au), mean longitude l,
  // k + ih = e exp(i varpi) and q + ip = sin(i/2) exp(i Omega).
  const Jet a = galilean_sum(s.a, s.a_count, t1, false);
  const Jet l = Jet{s.mean_longitude + s.mean_motion * t1, s.mean_motion, 0.0} +
                galilean_sum(s.l, s.l_count, t1, true);
  const Jet k = galilean_sum(s.z, s.z_count, t1, false);
  const Jet h = galilean_sum(s.z, s.z_count, t1, true);
  const Jet q = galilean_sum(s.zeta, s.zeta_count, t1, false);
  const Jet p = galilean_sum(s.zeta, s.zeta_count, t1, true);

  // Eccentric longitude F from Kepler's equation in non-singular form,
  // F = l + k sin F - h cos F, by six Newton steps, derivatives carried
  // through each. The eccentricities of these orbits are small, so the
  // start is off by a term of order e^2 and each step squares the error: six
  // steps reach rounding level with room to spare, and a fixed count keeps
  // the derivative jets alike at every instant.
  Jet sin_l, cos_l;
  jet_sincos(l, &sin_l, &cos_l);
  Jet f = l + k * sin_l - h * cos_l;
  for (int step = 0; step < 6; ++step) {
    Jet sf, cf;
    jet_sincos(f, &sf, &cf);
    f = f + (l - f + k * sf - h * cf) / (kOne - k * cf - h * sf);
  }

  // Position in the orbital plane, from F, with phi = sqrt(1 - k^2 - h^2)
  // and psi = 1 / (1 + phi).
  Jet sf, cf;
  jet_sincos(f, &sf, &cf);
  const Jet d = h * cf - k * sf;
  const Jet phi = jet_sqrt(kOne - k * k - h * h);
  const Jet psi = reciprocal(kOne + phi);
  const Jet x1 = a * (cf - k - psi * d * h);
  const Jet y1 = a * (sf - h + psi * d * k);

  // Rotation out of the orbital plane by the inclination elements p, q.
  const Jet pq = 2.0 * (p * q);
  const Jet x = (kOne - 2.0 * (p * p)) * x1 + pq * y1;
  const Jet y = pq * x1 + (kOne - 2.0 * (q * q)) * y1;
  const Jet z = 2.0 * jet_sqrt(kOne - p * p - q * q) * (q * y1 - p * x1);

  // Theory frame to equatorial J2000 to ecliptic J2000, au to km.
  const Jet* v[3] = {&x, &y, &z};
  Jet eq[3];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) eq[row] = eq[row] + kGalileanFrame[3 * row + col] * *v[col];
  }
  const Jet ecl[3] = {kKmPerAu * eq[0], kKmPerAu * (kCosObliquity * eq[1] + kSinObliquity * eq[2]),
                      kKmPerAu * (kCosObliquity * eq[2] - kSinObliquity * eq[1])};
  out->position = {ecl[0].v, ecl[1].v, ecl[2].v};
  out->velocity = {ecl[0].d, ecl[1].d, ecl[2].d};
  out->acceleration = {ecl[0].dd, ecl[1].dd, ecl[2].dd};
  return true;
}

const SatelliteModelDescriptor* fitted_satellite_descriptor(int32_t satellite) {
  switch (satellite) {
    case 401:
      return &kPhobosModel;
    case 402:
      return &kDeimosModel;
    case 801:
      return &kTritonModel;
    case 901:
      return &kCharonModel;
    default:
      return nullptr;
  }
}

const SmallMoonModelDescriptor* small_moon_descriptor(int32_t satellite) {
  switch (satellite) {
    case 902:
      return &kNixModel;
    case 903:
      return &kHydraModel;
    case 904:
      return &kKerberosModel;
    case 905:
      return &kStyxModel;
    default:
      return nullptr;
  }
}

}  // namespace orvane
