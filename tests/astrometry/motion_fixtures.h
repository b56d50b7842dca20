// Analytic motions for the astrometry tests: uniform circular motion in an
// inclined plane, with exact velocity and acceleration, and callbacks that
// count their calls.
#pragma once

#include <cmath>

#include "astrometry/body_state_source.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane::testing {

struct CircularMotion {
  Vector3 center{};        // AU
  double radius = 1.0;     // AU
  double rate = 0.0172;    // rad/day
  double phase = 0.0;      // rad at J2000
  double inclination = 0;  // rad, about the x axis
  int calls = 0;

  double angle(SplitJulianDate t) const {
    return phase + rate * split_jd_days_between(kJ2000, t);
  }
  Vector3 tilt(double x, double y) const {
    return {x, y * std::cos(inclination), y * std::sin(inclination)};
  }
  Vector3 position(SplitJulianDate t) const {
    const double a = angle(t);
    const Vector3 v = tilt(radius * std::cos(a), radius * std::sin(a));
    return {center.x + v.x, center.y + v.y, center.z + v.z};
  }
  Vector3 velocity(SplitJulianDate t) const {
    const double a = angle(t);
    return tilt(-radius * rate * std::sin(a), radius * rate * std::cos(a));
  }
  Vector3 acceleration(SplitJulianDate t) const {
    const double a = angle(t);
    const double w2 = rate * rate;
    return tilt(-radius * w2 * std::cos(a), -radius * w2 * std::sin(a));
  }
  StateVector state(SplitJulianDate t) const { return {position(t), velocity(t), acceleration(t)}; }
};

// BodyStateSource callbacks over a CircularMotion passed as the user pointer.
inline bool motion_position(SplitJulianDate t, void* user, Vector3* out) {
  auto* m = static_cast<CircularMotion*>(user);
  ++m->calls;
  *out = m->position(t);
  return true;
}
inline bool motion_velocity(SplitJulianDate t, void* user, Vector3* out) {
  *out = static_cast<CircularMotion*>(user)->velocity(t);
  return true;
}
inline bool motion_acceleration(SplitJulianDate t, void* user, Vector3* out) {
  *out = static_cast<CircularMotion*>(user)->acceleration(t);
  return true;
}

inline BodyStateSource motion_source(CircularMotion* m) {
  BodyStateSource s;
  s.user = m;
  s.position = motion_position;
  s.velocity = motion_velocity;
  s.acceleration = motion_acceleration;
  return s;
}

inline SplitJulianDate days_after_j2000(double days) {
  SplitJulianDate t;
  split_jd_add_days(kJ2000, &t, days);
  return t;
}

inline double distance(const Vector3& a, const Vector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

}  // namespace orvane::testing
