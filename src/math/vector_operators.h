// Value-returning arithmetic on Vector3 for the formula-heavy corrections
// (light time, deflection, aberration, apparent places). Plain component
// arithmetic, no fused operations.
#pragma once

#include <cmath>

#include "math/vector_math.h"

namespace orvane::internal {

inline Vector3 operator+(const Vector3& a, const Vector3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 operator-(const Vector3& a) {
  return {-a.x, -a.y, -a.z};
}
inline Vector3 operator*(double s, const Vector3& a) {
  return {s * a.x, s * a.y, s * a.z};
}
inline double dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double norm(const Vector3& a) {
  return std::sqrt(dot(a, a));
}
inline bool finite(const Vector3& a) {
  return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}
inline bool finite(const StateVector& s) {
  return finite(s.position) && finite(s.velocity) && finite(s.acceleration);
}
inline bool finite_nonzero(double d) {
  return std::isfinite(d) && d != 0.0;
}

}  // namespace orvane::internal
