#include "ephemeris/formats/opm2_provider.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "constants/physical_constants.h"
#include "math/vector_operators.h"

namespace orvane {
namespace {

// The block look-up with the instant's offset from the block start (days).
bool locate_block(const Opm2Model* model, SplitJulianDate t, uint64_t* block, double* offset) {
  const Opm2BlockGrid& g = model->grid;
  if (g.block_count == 0 || model->block_starts.size() != g.block_count || !(g.step > 0.0)) {
    return false;
  }
  const double d0 = split_jd_difference(t, model->start);
  const double d1 = split_jd_difference(t, model->end);
  if (!std::isfinite(d0) || !std::isfinite(d1)) return false;
  if (d0 < -kOpm2TimeTolerance || d1 > kOpm2TimeTolerance) return false;

  // The instant must lie in the block it is evaluated in (within the
  // tolerance): a series is never extrapolated past its own block.
  auto contains = [&](uint64_t k, double* v) {
    *v = split_jd_difference(t, model->block_starts[k]);
    return std::isfinite(*v) && *v >= -kOpm2TimeTolerance && *v <= g.step + kOpm2TimeTolerance;
  };
  // At the span end (a window may end exactly on a block boundary) the last
  // loaded block answers, provided the instant lies in it.
  if (std::fabs(d1) <= kOpm2TimeTolerance && contains(g.block_count - 1, offset)) {
    *block = g.block_count - 1;
    return true;
  }
  const double i = std::floor(split_jd_difference(t, model->epoch) / g.step);
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(i) || i < -kTwo63 || i >= kTwo63) return false;
  int64_t k = 0;
  if (__builtin_sub_overflow(static_cast<int64_t>(i), g.first_block, &k)) return false;
  // Blocks are closed intervals: an instant on the end of block k - 1 (the
  // last loaded block, say) belongs to it as well as to block k.
  for (int64_t candidate : {k, k - 1}) {
    if (candidate < 0 || static_cast<uint64_t>(candidate) >= g.block_count) continue;
    if (contains(static_cast<uint64_t>(candidate), offset)) {
      *block = static_cast<uint64_t>(candidate);
      return true;
    }
  }
  return false;
}

// The grid number F + block of a loaded block; false where int64 cannot hold it.
bool grid_index(const Opm2BlockGrid& g, uint64_t block, int64_t* index) {
  return block < g.block_count && block <= uint64_t{std::numeric_limits<int64_t>::max()} &&
         !__builtin_add_overflow(g.first_block, static_cast<int64_t>(block), index);
}

// Value and derivatives (with respect to x) of one series, up to `order`.
void series_at(const double* c, uint32_t n, double x, int order, double out[3]) {
  if (order == 0) {
    out[0] = chebyshev_value(c, n, x);
    out[1] = out[2] = 0.0;
  } else if (order == 1) {
    const std::pair<double, double> r = chebyshev_value_rate(c, n, x);
    out[0] = r.first;
    out[1] = r.second;
    out[2] = 0.0;
  } else {
    chebyshev_value_rates(out, c, n, x);
  }
}

void rotate_z_first(double* xo, double* yo, const Vector3& in, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  *xo = c * in.x - s * in.y;
  *yo = s * in.x + c * in.y;
}

bool finite3(const double* v, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

// Position, velocity and acceleration in km, km/day, km/day^2, up to `order`
// (0 position, 1 with velocity, 2 with acceleration). Derivatives not asked
// for are zero.
bool evaluate_km(SplitJulianDate instant, const Opm2Model* model, int order, Vector3 out[3]) {
  if (model == nullptr) return false;
  SplitJulianDate t;
  if (!split_jd_make(instant.day, instant.fraction, &t)) return false;

  // The loaded block holding the instant, and the offset into it (days).
  uint64_t block = 0;
  double v = 0.0;
  if (!locate_block(model, t, &block, &v)) return false;

  // The block's fit interval: the block widened by its margins.
  const double step = model->grid.step;
  const double pre = model->domain.symmetric ? model->domain.fraction * step : model->domain.pre;
  const double post = model->domain.symmetric ? model->domain.fraction * step : model->domain.post;
  if (!std::isfinite(pre) || !std::isfinite(post)) return false;
  const double g = pre + step + post;
  if (!std::isfinite(g) || !(g > 0.0) || !std::isfinite(pre + v)) return false;

  // This block's coefficients, scaled (kept quantised in memory).
  const uint64_t n64 = model->scales.size();
  if (n64 < 1 || n64 > kOpm2MaxCoefficients) return false;
  const uint32_t n = static_cast<uint32_t>(n64);
  if (model->coefficients.size() < (block + 1) * 3 * n64) return false;
  const int64_t* q = model->coefficients.data() + block * 3 * n64;
  double c[3][kOpm2MaxCoefficients];
  for (uint32_t j = 0; j < 3; ++j) {
    for (uint32_t k = 0; k < n; ++k) {
      c[j][k] = static_cast<double>(q[j * n + k]) * model->scales[k];
    }
  }

  // Normalised time on the fit interval (not clamped) and its rate.
  const double x = 2.0 * (pre + v) / g - 1.0;
  const double f = 2.0 / g;

  // Series sums by model kind; s[j][d] = d-th derivative of component j.
  double s[3][3];
  const int kind = model->ephemeris.model_kind;
  double frame[4] = {0.0, 0.0, 0.0, 0.0};
  bool pole_frame = false;
  if (kind == 1) {
    for (int j = 0; j < 3; ++j) series_at(c[j], n, x, order, s[j]);
  } else if (kind == 5) {
    if (model->trend.base.size() != 3 * n64) return false;
    for (uint32_t j = 0; j < 3; ++j) {
      for (uint32_t k = 0; k < n; ++k) c[j][k] += model->trend.base[j * n + k];
      series_at(c[j], n, x, order, s[j]);
    }
    if (!opm2_trend_frame(model, block, frame)) return false;
  } else if (kind >= 2 && kind <= 4) {
    if (model->mean_a.empty() || model->mean_b.empty() || model->aux_count == 0) return false;
    const uint64_t m = model->mean_a.size();
    if (m > std::numeric_limits<uint32_t>::max() || model->mean_b.size() != m) return false;
    double mean[3];
    for (int j = 0; j < 3; ++j) series_at(c[j], n, x, order, s[j]);
    series_at(model->mean_a.data(), static_cast<uint32_t>(m), x, order, mean);
    for (int d = 0; d < 3; ++d) s[0][d] += mean[d];
    series_at(model->mean_b.data(), static_cast<uint32_t>(m), x, order, mean);
    for (int d = 0; d < 3; ++d) s[1][d] += mean[d];
    if (!opm2_aux_frame(model, block, frame)) return false;
    pole_frame = model->aux_count == 4;
  } else {
    return false;
  }

  // Rates per day, then the block's frame rotation, alike for every part.
  const double factor[3] = {1.0, f, f * f};
  for (int d = 0; d <= order; ++d) {
    Vector3 r{s[0][d] * factor[d], s[1][d] * factor[d], s[2][d] * factor[d]};
    if (kind == 5) {
      rotate_by_pq_frame(&r, r, frame[0], frame[1], frame[2]);
    } else if (kind != 1 && pole_frame) {
      Vector3 pole{frame[0], frame[1], frame[2]};
      const double norm = vec3_norm(pole);
      if (!(norm > 0.0)) return false;
      vec3_scale(&pole, pole, 1.0 / norm);
      rotate_by_pole_frame(&r, r, pole, frame[3]);
    } else if (kind != 1) {
      rotate_by_pq_frame(&r, r, frame[0], frame[1], frame[2]);
    }
    // Quantised coefficients times their scales can overflow: an infinite
    // or NaN value is a failure, never an answer.
    if (!internal::finite(r)) return false;
    out[d] = r;
  }
  for (int d = order + 1; d < 3; ++d) out[d] = Vector3{};
  return true;
}

}  // namespace

bool find_opm2_block(const Opm2Model* model, int64_t day, double fraction, uint64_t* block) {
  if (model == nullptr || block == nullptr) return false;
  SplitJulianDate t;
  if (!split_jd_make(day, fraction, &t)) return false;
  double offset = 0.0;
  return locate_block(model, t, block, &offset);
}

bool opm2_evaluate_position(SplitJulianDate t, const Opm2Model* model, Vector3* position) {
  if (position == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, model, 0, r)) return false;
  vec3_scale(position, r[0], kOpm2AuPerKm);
  return true;
}

bool opm2_evaluate_position_velocity(SplitJulianDate t, const Opm2Model* model, Vector3* position,
                                     Vector3* velocity) {
  if (position == nullptr || velocity == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, model, 1, r)) return false;
  *position = r[0];
  *velocity = r[1];
  return true;
}

bool opm2_evaluate_full_state(SplitJulianDate t, const Opm2Model* model, Vector3* position,
                              Vector3* velocity, Vector3* acceleration) {
  if (position == nullptr || velocity == nullptr || acceleration == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, model, 2, r)) return false;
  *position = r[0];
  *velocity = r[1];
  *acceleration = r[2];
  return true;
}

bool opm2_trend_frame(const Opm2Model* model, uint64_t block, double out[3]) {
  if (model == nullptr || out == nullptr || block >= model->grid.block_count) return false;
  const Opm2TrendTerms& tr = model->trend;
  if (tr.scale == 0.0 || tr.period == 0.0) return false;
  const Opm2BlockGrid& g = model->grid;
  int64_t index = 0;
  if (!grid_index(g, block, &index)) return false;
  const double b = static_cast<double>(index) * g.step + g.epoch;
  const double e = b + g.step;
  if (!std::isfinite(b) || !std::isfinite(e) || !(b < e)) return false;
  const double mid = (b + e) * 0.5;
  const double tau = (mid - tr.t0) / tr.scale;
  const double w = kTwoPi / tr.period;
  if (!std::isfinite(tau) || !std::isfinite(w)) return false;
  const double phi = w * tau;
  const double cp = std::cos(phi);
  const double sp = std::sin(phi);
  double u[3];
  for (int j = 0; j < 3; ++j) {
    const double* c = tr.terms + 4 * j;
    u[j] = c[0] + c[1] * tau + c[2] * cp + c[3] * sp;
  }
  if (!finite3(u, 3)) return false;
  std::memcpy(out, u, sizeof u);
  return true;
}

bool opm2_aux_frame(const Opm2Model* model, uint64_t block, double out[4]) {
  if (model == nullptr || out == nullptr || block >= model->grid.block_count) return false;
  const uint32_t r = model->aux_count;
  const Opm2BlockGrid& g = model->grid;
  if (r == 0 || r > 4 || model->aux.size() < 2 * uint64_t{r} || !(g.step > 0.0)) return false;
  const double lo = model->aux_lo;
  const double hi = model->aux_hi;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  int64_t index = 0;
  if (!grid_index(g, block, &index)) return false;
  const double mid = (static_cast<double>(index) + 0.5) * g.step + g.epoch;
  if (!std::isfinite(mid)) return false;
  // The whole file's first block maps to -1, its last to +1.
  const double xa = lo != hi ? (2.0 * mid - lo - hi) / (hi - lo) : 0.0;
  if (!std::isfinite(xa)) return false;
  double v[4] = {0.0, 0.0, 0.0, 0.0};
  for (uint32_t i = 0; i < r; ++i) v[i] = model->aux[2 * i] + model->aux[2 * i + 1] * xa;
  if (r == 4) {
    const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(norm > 0.0)) return false;
    for (int i = 0; i < 3; ++i) v[i] /= norm;
  }
  if (!finite3(v, static_cast<int>(r))) return false;
  std::memcpy(out, v, sizeof(double) * r);
  return true;
}

void rotate_by_pq_frame(Vector3* out, const Vector3& in, double p, double q, double angle) {
  double x = 0.0;
  double y = 0.0;
  rotate_z_first(&x, &y, in, angle);
  const double z = in.z;
  const double h = 1.0 / (1.0 + p * p + q * q);
  const double pp = p * p;
  const double qq = q * q;
  const double pq2 = 2.0 * p * q;
  out->x = h * ((1.0 - pp + qq) * x + pq2 * y + 2.0 * p * z);
  out->y = h * (pq2 * x + (1.0 + pp - qq) * y - 2.0 * q * z);
  out->z = h * (-2.0 * p * x + 2.0 * q * y + (1.0 - pp - qq) * z);
}

void rotate_by_pole_frame(Vector3* out, const Vector3& in, const Vector3& pole, double angle) {
  double x = 0.0;
  double y = 0.0;
  rotate_z_first(&x, &y, in, angle);
  const double z = in.z;
  const double nx = pole.x;
  const double ny = pole.y;
  const double nz = pole.z;
  // The turn through 1 / (1 + nz) loses its accuracy as the pole nears -z;
  // within 1e-12 of it the fixed turn below is used instead.
  if (nz > -0.999999999999) {
    const double w = 1.0 / (1.0 + nz);
    out->x = x * (1.0 - nx * nx * w) + y * (-nx * ny * w) + z * nx;
    out->y = x * (-nx * ny * w) + y * (1.0 - ny * ny * w) + z * ny;
    out->z = x * (-nx) + y * (-ny) + z * nz;
  } else {
    // Pole at or next to -z: the fixed turn that maps +z onto it.
    out->x = x + z * nx;
    out->y = -y + z * ny;
    out->z = z * nz;
  }
}

bool opm2_position_cb(SplitJulianDate t, void* user, Vector3* position) {
  return opm2_evaluate_position(t, static_cast<const Opm2Model*>(user), position);
}

bool opm2_velocity_cb(SplitJulianDate t, void* user, Vector3* velocity) {
  if (velocity == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, static_cast<const Opm2Model*>(user), 1, r)) return false;
  vec3_scale(velocity, r[1], kOpm2AuPerKm);
  return true;
}

bool opm2_position_velocity_cb(SplitJulianDate t, void* user, Vector3* position,
                               Vector3* velocity) {
  if (position == nullptr || velocity == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, static_cast<const Opm2Model*>(user), 1, r)) return false;
  vec3_scale(position, r[0], kOpm2AuPerKm);
  vec3_scale(velocity, r[1], kOpm2AuPerKm);
  return true;
}

bool opm2_acceleration_cb(SplitJulianDate t, void* user, Vector3* acceleration) {
  if (acceleration == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, static_cast<const Opm2Model*>(user), 2, r)) return false;
  vec3_scale(acceleration, r[2], kOpm2AuPerKm);
  return true;
}

bool opm2_full_state_cb(SplitJulianDate t, void* user, StateVector* state) {
  if (state == nullptr) return false;
  Vector3 r[3];
  if (!evaluate_km(t, static_cast<const Opm2Model*>(user), 2, r)) return false;
  vec3_scale(&state->position, r[0], kOpm2AuPerKm);
  vec3_scale(&state->velocity, r[1], kOpm2AuPerKm);
  vec3_scale(&state->acceleration, r[2], kOpm2AuPerKm);
  return true;
}

void free_opm2_model(void* model) {
  if (model == nullptr) return;
  Opm2Model* m = static_cast<Opm2Model*>(model);
  clear_opm2_model(m);
  delete m;
}

bool load_opm2_model_full(const uint8_t* bytes, uint64_t size, Opm2Model** out) {
  return load_opm2_model(bytes, size, out, 1.0, 0.0);
}

bool make_opm2_provider(const uint8_t* bytes, uint64_t size, const Opm2ProviderOptions* options,
                        EphemerisProvider* provider) {
  if (bytes == nullptr || provider == nullptr) return false;
  provider->clear();
  if (size < 4 || std::memcmp(bytes, "OPM2", 4) != 0) return false;
  Opm2Model* model = nullptr;
  const bool loaded = options != nullptr && options->windowed == 1
                          ? load_opm2_model(bytes, size, &model, options->jd_from, options->jd_to)
                          : load_opm2_model_full(bytes, size, &model);
  if (!loaded) return false;
  try {
    provider->handles.push_back(model);
  } catch (...) {
    free_opm2_model(model);
    return false;
  }
  provider->body_id = model->ephemeris.target_id;  // the file's one body
  provider->source_kind = kSourceKindOpm2;
  provider->position = opm2_position_cb;
  provider->velocity = opm2_velocity_cb;
  provider->position_velocity = opm2_position_velocity_cb;
  provider->acceleration = opm2_acceleration_cb;
  provider->state = opm2_full_state_cb;
  provider->release = free_opm2_model;
  provider->footprint = model->footprint;
  return true;
}

}  // namespace orvane
