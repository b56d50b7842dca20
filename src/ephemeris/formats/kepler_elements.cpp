#include "ephemeris/formats/kepler_elements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "constants/physical_constants.h"
#include "math/vector_operators.h"

namespace orvane::internal {
namespace {

// Signed days from a plain Julian date to a split instant (time - jd), with
// the bound converted to a split date first; NaN when it cannot be.
double days_since(SplitJulianDate time, double jd) {
  SplitJulianDate bound;
  if (!split_jd_from_double(jd, &bound)) return kNaN;
  return split_jd_difference(time, bound);
}

// Rotates an orbital-plane vector (x, y) into the reference frame by the
// node, the argument of periapsis and the inclination.
void rotate_to_reference(const KeplerElements& e, double x, double y, Vector3* out) {
  const double co = std::cos(e.longitude_ascending_node_rad);
  const double so = std::sin(e.longitude_ascending_node_rad);
  const double cw = std::cos(e.argument_periapsis_rad);
  const double sw = std::sin(e.argument_periapsis_rad);
  const double ci = std::cos(e.inclination_rad);
  const double si = std::sin(e.inclination_rad);
  out->x = x * (co * cw - so * sw * ci) + y * (-co * sw - so * cw * ci);
  out->y = x * (so * cw + co * sw * ci) + y * (-so * sw + co * cw * ci);
  out->z = x * sw * si + y * cw * si;
}

bool elements_less(const KeplerElements& a, const KeplerElements& b) {
  if (a.jd_tdb_start != b.jd_tdb_start) return a.jd_tdb_start < b.jd_tdb_start;
  return a.jd_tdb_end < b.jd_tdb_end;
}

}  // namespace

bool kepler_elements_valid(const KeplerElements& e) {
  const double values[] = {e.jd_tdb_start,           e.jd_tdb_end,
                           e.epoch_jd_tdb,           e.mu_au3_day2,
                           e.semi_major_axis_au,     e.eccentricity,
                           e.inclination_rad,        e.longitude_ascending_node_rad,
                           e.argument_periapsis_rad, e.mean_anomaly_at_epoch_rad};
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return e.jd_tdb_end > e.jd_tdb_start && e.mu_au3_day2 > 0.0 && e.semi_major_axis_au > 0.0 &&
         e.eccentricity >= 0.0 && e.eccentricity < 1.0;
}

bool make_kepler_elements(int32_t target, int32_t center, KeplerElements* out, double jd_tdb_start,
                          double jd_tdb_end, double epoch_jd_tdb, double mu_au3_day2,
                          double semi_major_axis_au, double eccentricity, double inclination_rad,
                          double longitude_ascending_node_rad, double argument_periapsis_rad,
                          double mean_anomaly_at_epoch_rad) {
  if (out == nullptr) return false;
  const KeplerElements e{target,
                         center,
                         jd_tdb_start,
                         jd_tdb_end,
                         epoch_jd_tdb,
                         mu_au3_day2,
                         semi_major_axis_au,
                         eccentricity,
                         inclination_rad,
                         longitude_ascending_node_rad,
                         argument_periapsis_rad,
                         mean_anomaly_at_epoch_rad};
  if (!kepler_elements_valid(e)) return false;
  *out = e;
  return true;
}

void sort_kepler_elements(KeplerElements* first, KeplerElements* last) {
  if (first == nullptr || last == nullptr || last <= first) return;
  std::sort(first, last, elements_less);
}

bool build_kepler_element_set(const KeplerElements* elements, uint64_t count,
                              KeplerElementSet** out, double t0, double t1) {
  if (!std::isfinite(t0) || elements == nullptr || count == 0 || out == nullptr || t0 > t1 ||
      !std::isfinite(t1)) {
    return false;
  }
  *out = nullptr;

  // Every element must be valid, even one far outside the block; count the
  // ones that meet the block, which must all belong to one pair.
  uint64_t kept = 0;
  const KeplerElements* first_kept = nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    const KeplerElements& e = elements[i];
    if (!kepler_elements_valid(e)) return false;
    if (t0 > e.jd_tdb_end || t1 < e.jd_tdb_start) continue;
    if (first_kept == nullptr) {
      first_kept = &e;
    } else if (e.target_id != first_kept->target_id || e.center_id != first_kept->center_id) {
      return false;
    }
    ++kept;
  }
  if (kept == 0) return false;

  // One heap block: the header followed by the kept elements, its size
  // checked against overflow of both uint64_t and size_t.
  if (kept > (std::numeric_limits<uint64_t>::max() - sizeof(KeplerElementSet)) /
                 sizeof(KeplerElements) ||
      kept * sizeof(KeplerElements) + sizeof(KeplerElementSet) >
          std::numeric_limits<size_t>::max()) {
    return false;
  }
  const size_t bytes =
      static_cast<size_t>(kept * sizeof(KeplerElements) + sizeof(KeplerElementSet));
  void* block = ::operator new(bytes, std::nothrow);
  if (block == nullptr) return false;
  KeplerElementSet* set = new (block) KeplerElementSet();
  KeplerElements* kept_elements = set->elements();
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const KeplerElements& e = elements[i];
    if (t0 > e.jd_tdb_end || t1 < e.jd_tdb_start) continue;
    new (&kept_elements[n++]) KeplerElements(e);
  }
  sort_kepler_elements(kept_elements, kept_elements + kept);

  // The sorted run must reach from t0 to t1 with no gap wider than the slack.
  const double slack = kKeplerCoverageSlackDays;
  bool covered = kept_elements[0].jd_tdb_start <= t0 + slack;
  double reach = kept_elements[0].jd_tdb_end;
  for (uint64_t i = 1; covered && reach < t1 - slack && i < kept; ++i) {
    if (kept_elements[i].jd_tdb_start > reach + slack) {
      covered = false;
    } else {
      reach = std::max(reach, kept_elements[i].jd_tdb_end);
    }
  }
  if (!covered || reach < t1 - slack) {
    free_kepler_element_set(set);
    return false;
  }

  set->target_id = first_kept->target_id;
  set->center_id = first_kept->center_id;
  set->t0 = t0;
  set->t1 = t1;
  set->count = kept;
  *out = set;
  return true;
}

void free_kepler_element_set(void* set) {
  if (set == nullptr) return;
  ::operator delete(set);
}

bool solve_kepler_at(SplitJulianDate time, const KeplerElementSet* set,
                     const KeplerElements** element, double* eccentric_anomaly,
                     double* denominator) {
  // The instant must lie inside the block the set was built for (a bound that
  // cannot be converted to a split date is not checked).
  if (set == nullptr || element == nullptr || eccentric_anomaly == nullptr ||
      denominator == nullptr || !split_jd_is_valid(time)) {
    return false;
  }
  const double after_t0 = days_since(time, set->t0);
  const double after_t1 = days_since(time, set->t1);
  if (after_t0 < 0.0 || after_t1 > 0.0) return false;

  // The element in force: the first in set order that holds the time. The set covers the
  // block up to the build's slack, so an instant of the block that no element
  // holds lies in an accepted gap (or a late first start, an early last end)
  // and takes the nearest element instead; the first of equally near ones.
  // Exact split-date comparisons matter only near a bound: an element that
  // ends well before the instant is passed over on a plain double comparison,
  // whose rounding stays far inside the margin. The margin is 1e-6 day
  // (0.0864 s) plus 1e-15 of the date, 4.5 to 9 units in the last place of
  // the double sum day + fraction, so it dwarfs that sum's rounding error.
  const double approx = static_cast<double>(time.day) + time.fraction;
  const double margin = 1e-6 + std::fabs(approx) * 1e-15;
  const KeplerElements* elements = set->elements();
  const KeplerElements* chosen = nullptr;
  double nearest = std::numeric_limits<double>::infinity();
  for (uint64_t i = 0; i < set->count; ++i) {
    const KeplerElements& e = elements[i];
    double distance = approx - e.jd_tdb_end;
    if (e.jd_tdb_end >= approx - margin) {
      const double after_start = days_since(time, e.jd_tdb_start);
      const double after_end = days_since(time, e.jd_tdb_end);
      if (std::isnan(after_start) || std::isnan(after_end)) continue;
      if (after_start >= 0.0 && after_end <= 0.0) {
        chosen = &e;
        break;
      }
      distance = after_start < 0.0 ? -after_start : after_end;
      if (distance < nearest) {
        nearest = distance;
        chosen = &e;
      }
      // Sorted by start: once an element starts after the instant, no later
      // one holds it or lies nearer.
      if (after_start < 0.0) break;
    } else if (distance < nearest) {
      nearest = distance;
      chosen = &e;
    }
  }
  if (chosen == nullptr) return false;
  const KeplerElements& e = *chosen;

  // Mean anomaly at the time, M = M0 + n (t - epoch) with the mean motion
  // n = sqrt(mu / a^3), reduced to [-pi, pi].
  const double dt = days_since(time, e.epoch_jd_tdb);
  const double a = e.semi_major_axis_au;
  const double n = std::sqrt(e.mu_au3_day2 / (a * a * a));
  double m = std::fmod(n * dt + e.mean_anomaly_at_epoch_rad, kTwoPi);
  if (m > kPi) {
    m -= kTwoPi;
  } else if (m < -kPi) {
    m += kTwoPi;
  }

  // Newton's iteration on Kepler's equation f(E) = E - e sin E - M = 0. It
  // starts at M below e = 0.8 and at +-pi (the sign of M) from there on:
  // f is convex on [0, pi] (f'' = e sin E >= 0) and f(pi) = pi - M >= 0, so
  // from pi the iterates fall monotonically onto the root for every e < 1,
  // while from M near periapsis a high eccentricity makes f'(M) = 1 - e cos M
  // small and throws the first step far past the root. The 0.8 switch is a
  // conventional choice between the two starts. The loop stops once a step
  // is below the set's tolerance; the iteration limit only bounds a run that
  // does not converge.
  if (set->max_iterations <= 0 || !(set->tolerance > 0.0)) return false;
  const double ecc = e.eccentricity;
  double ea = ecc < 0.8 ? m : (m >= 0.0 ? kPi : -kPi);
  for (int32_t k = 0; k < set->max_iterations; ++k) {
    const double d = 1.0 - ecc * std::cos(ea);
    if (d == 0.0) return false;
    const double step = (ea - ecc * std::sin(ea) - m) / d;
    ea -= step;
    if (std::fabs(step) < set->tolerance) break;
  }
  if (!std::isfinite(ea)) return false;

  // The denominator 1 - e cos E (r / a) must be positive for the rates that
  // divide by it.
  const double d = 1.0 - ecc * std::cos(ea);
  if (!(d > 0.0)) return false;
  *element = chosen;
  *eccentric_anomaly = ea;
  *denominator = d;
  return true;
}

namespace {

// Position (rate false) or velocity (rate true) of the element in force at
// `time`: in the orbital plane from the eccentric anomaly, then rotated into
// the reference frame. Also gives the element's mu.
bool orbit_vector(SplitJulianDate time, const void* set, bool rate, Vector3* out, double* mu) {
  const KeplerElements* e = nullptr;
  double ea = 0.0;
  double d = 0.0;
  if (out == nullptr ||
      !solve_kepler_at(time, static_cast<const KeplerElementSet*>(set), &e, &ea, &d)) {
    return false;
  }
  const double a = e->semi_major_axis_au;
  const double b = a * std::sqrt(1.0 - e->eccentricity * e->eccentricity);
  if (rate) {
    const double de_dt = std::sqrt(e->mu_au3_day2 / (a * a * a)) / d;
    rotate_to_reference(*e, -a * std::sin(ea) * de_dt, b * std::cos(ea) * de_dt, out);
  } else {
    rotate_to_reference(*e, a * (std::cos(ea) - e->eccentricity), b * std::sin(ea), out);
  }
  if (mu != nullptr) *mu = e->mu_au3_day2;
  return finite(*out);  // extreme but valid elements can overflow
}

}  // namespace

bool kepler_position(SplitJulianDate time, void* set, Vector3* out) {
  return orbit_vector(time, set, false, out, nullptr);
}

bool kepler_velocity(SplitJulianDate time, void* set, Vector3* out) {
  return orbit_vector(time, set, true, out, nullptr);
}

bool kepler_acceleration(SplitJulianDate time, void* set, Vector3* out) {
  double mu = 0.0;
  Vector3 r;
  if (out == nullptr || !orbit_vector(time, set, false, &r, &mu)) return false;
  const double r2 = r.z * r.z + (r.x * r.x + r.y * r.y);
  if (!(r2 > 0.0)) return false;
  const double k = -mu / (std::sqrt(r2) * r2);
  out->x = r.x * k;
  out->y = r.y * k;
  out->z = r.z * k;
  return finite(*out);
}

bool make_kepler_provider(const KeplerElements* elements, uint64_t count,
                          EphemerisProvider* provider, double t0, double t1) {
  if (provider == nullptr) return false;
  provider->clear();
  KeplerElementSet* set = nullptr;
  if (!build_kepler_element_set(elements, count, &set, t0, t1)) return false;
  try {
    provider->handles.push_back(set);
  } catch (...) {
    free_kepler_element_set(set);
    provider->clear();
    return false;
  }
  provider->body_id = set->target_id;
  provider->source_kind = kSourceKindKepler;
  provider->position = kepler_position;
  provider->velocity = kepler_velocity;
  provider->position_velocity = nullptr;
  provider->acceleration = kepler_acceleration;
  provider->state = nullptr;
  provider->release = free_kepler_element_set;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  provider->footprint = set->count > (max - kKeplerSetFootprint) / kKeplerElementFootprint
                            ? 0
                            : kKeplerElementFootprint * set->count + kKeplerSetFootprint;
  return true;
}

}  // namespace orvane::internal
