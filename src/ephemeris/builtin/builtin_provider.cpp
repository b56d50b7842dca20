// The built-in ephemeris provider: coverage table, pair dispatch, mass-fraction
// compositions, the rotation to the equatorial frame and the provider filler.
#include "ephemeris/builtin/builtin_provider.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <new>

#include "constants/physical_constants.h"
#include "ephemeris/builtin/lunar_series.h"
#include "ephemeris/builtin/planet_series.h"
#include "ephemeris/builtin/satellite_theories.h"
#include "math/vector_operators.h"

namespace orvane {
namespace internal {
namespace {

// Cosine and sine of the obliquity of the ecliptic at J2000, 84381.406
// arcseconds, the IAU 2006 value (IERS Conventions (2010), ch. 5), written as
// doubles since std::cos is not constexpr. The satellite theories rotate by
// the same two values.
constexpr double kCosObliquity = 0.9174821430652418;
constexpr double kSinObliquity = 0.397776969112606;

// ---------------------------------------------------------------------------
// Body models, each a km state about its planet (or the Sun, or the Earth).

template <int kBody>
bool planet_km(SplitJulianDate t, StateVector* out) {
  const PlanetSeriesDescriptor* d = planet_series_descriptor(kBody);
  return d != nullptr && planet_series_state(*d, t, out);
}

bool moon_km(SplitJulianDate t, StateVector* out) {
  return moon_geocentric_state(t, out);
}

// The Earth about the Sun: the Earth-Moon barycentre less the Moon's share,
// the Moon from the series cut for that share.
bool earth_km(SplitJulianDate t, StateVector* out) {
  StateVector emb;
  StateVector moon;
  if (!planet_km<3>(t, &emb) || !moon_state_for_earth(t, &moon)) return false;
  StateVector share;
  state_scale(&share, moon, kMoonMassFraction);
  state_sub(out, emb, share);
  return true;
}

// The Earth's position of earth_km, the barycentre's and the Moon's taken
// without their rates.
bool earth_position_km(SplitJulianDate t, Vector3* out) {
  const PlanetSeriesDescriptor* d = planet_series_descriptor(3);
  Vector3 emb;
  Vector3 moon;
  if (d == nullptr || !planet_series_position(*d, t, &emb) || !moon_position_for_earth(t, &moon)) {
    return false;
  }
  Vector3 share;
  vec3_scale(&share, moon, kMoonMassFraction);
  vec3_sub(out, emb, share);
  return true;
}

template <int kSatellite>
bool galilean_km(SplitJulianDate t, StateVector* out) {
  return galilean_satellite_state(kSatellite, t, out);
}

template <const SatelliteModelDescriptor& kModel>
bool fitted_km(SplitJulianDate t, StateVector* out) {
  return fitted_satellite_state(kModel, t, out);
}

template <const SmallMoonModelDescriptor& kModel>
bool small_moon_km(SplitJulianDate t, StateVector* out) {
  return small_moon_state(kModel, t, out);
}

// ---------------------------------------------------------------------------
// Compositions: a planet about its system barycentre is minus the sum of its
// satellites' states weighted by their mass fractions of the system.

template <const WeightedBodyTerm* kTerms, size_t kCount>
bool barycentre_offset_km(SplitJulianDate t, StateVector* out) {
  StateVector sum;
  if (!weighted_state_sum(kTerms, kCount, t, &sum)) return false;
  state_negate(out, sum);
  return true;
}

constexpr WeightedBodyTerm kMarsTerms[] = {
    {fitted_km<kPhobosModel>, 1.6548715559013955e-8},
    {fitted_km<kDeimosModel>, 2.2451399333811296e-9},
};
constexpr WeightedBodyTerm kJupiterTerms[] = {
    {galilean_km<501>, 4.7034847789350906e-5},
    {galilean_km<502>, 2.5275371265404858e-5},
    {galilean_km<503>, 7.803344042877382e-5},
    {galilean_km<504>, 5.665793483030032e-5},
};
constexpr WeightedBodyTerm kPlutoTerms[] = {
    {fitted_km<kCharonModel>, 0.10877361223122109},
    {small_moon_km<kNixModel>, 1.5338617500490961e-6},
    {small_moon_km<kHydraModel>, 2.058538993082586e-6},
    {small_moon_km<kKerberosModel>, 6.19054716031158e-8},
    {small_moon_km<kStyxModel>, 4.147286829548925e-8},
};
constexpr WeightedBodyTerm kNeptuneTerms[] = {
    {fitted_km<kTritonModel>, 2.0895031836891233e-4},
};

// The Sun about the solar-system barycentre: the planets' heliocentric states
// weighted by the gravitational parameters (km^3/s^2) of their systems, times
// minus the reciprocal of the total of the Sun and the nine systems. The GM
// values are those of the JPL DE441 header (GM1 .. GM9, with the Earth-Moon
// system GMB for body 3), and kInverseTotalGm is 1 / (GMS + GM1 + ... + GM9)
// from the same header.
constexpr WeightedBodyTerm kSunTerms[] = {
    {planet_km<1>, 22031.868551400003},
    {planet_km<2>, 324858.592},
    {planet_km<3>, 403503.2356254802},
    {planet_km<4>, 42828.3758157561},
    {planet_km<5>, 126712764.09999998},
    {planet_km<6>, 37940584.8418},
    {planet_km<7>, 5794556.3999999985},
    {planet_km<8>, 6836527.100580399},
    {planet_km<9>, 975.5},
};
constexpr double kInverseTotalGm = 7.524991323673824e-12;

// ---------------------------------------------------------------------------
// Coverage table. A pair whose `planet` is set takes its span from that
// planet's series descriptor.

struct BuiltinPair {
  int32_t target;
  int32_t center;
  int planet;  // 1..9: span of that planet's series; 0: the span below
  double start;
  double end;
  BodyKmState state;
};

// The spans of the satellite systems are those of their theories: the Galilean
// series' span, and the spans of the fitted tables of Phobos and Deimos
// (Mars), Charon and the small moons (Pluto) and Triton (Neptune) as
// generated/satellite_fitted_tables.cpp gives them. The Earth and the Moon
// take the lunar series' span.
constexpr double kLunarStart = kLunarSeriesStart;
constexpr double kLunarEnd = kLunarSeriesEnd;
constexpr double kMarsStart = 2305447.5, kMarsEnd = 2670691.5;
constexpr double kJupiterStart = kGalileanStart, kJupiterEnd = kGalileanEnd;
constexpr double kPlutoStart = 2378497.5, kPlutoEnd = 2524591.5;
constexpr double kNeptuneStart = 2378496.5, kNeptuneEnd = 2524592.5;

constexpr BuiltinPair kBuiltinPairs[] = {
    {10, 0, 0, 625295.0, 2816795.0, sun_barycentric_state},
    {1, 10, 1, 0.0, 0.0, planet_km<1>},
    {2, 10, 2, 0.0, 0.0, planet_km<2>},
    {3, 10, 3, 0.0, 0.0, planet_km<3>},
    {4, 10, 4, 0.0, 0.0, planet_km<4>},
    {5, 10, 5, 0.0, 0.0, planet_km<5>},
    {6, 10, 6, 0.0, 0.0, planet_km<6>},
    {7, 10, 7, 0.0, 0.0, planet_km<7>},
    {8, 10, 8, 0.0, 0.0, planet_km<8>},
    {9, 10, 9, 0.0, 0.0, planet_km<9>},
    {399, 10, 0, kLunarStart, kLunarEnd, earth_km},
    {301, 399, 0, kLunarStart, kLunarEnd, moon_km},
    {401, 499, 0, kMarsStart, kMarsEnd, fitted_km<kPhobosModel>},
    {402, 499, 0, kMarsStart, kMarsEnd, fitted_km<kDeimosModel>},
    {499, 4, 0, kMarsStart, kMarsEnd, barycentre_offset_km<kMarsTerms, std::size(kMarsTerms)>},
    {501, 599, 0, kJupiterStart, kJupiterEnd, galilean_km<501>},
    {502, 599, 0, kJupiterStart, kJupiterEnd, galilean_km<502>},
    {503, 599, 0, kJupiterStart, kJupiterEnd, galilean_km<503>},
    {504, 599, 0, kJupiterStart, kJupiterEnd, galilean_km<504>},
    {599, 5, 0, kJupiterStart, kJupiterEnd,
     barycentre_offset_km<kJupiterTerms, std::size(kJupiterTerms)>},
    {901, 999, 0, kPlutoStart, kPlutoEnd, fitted_km<kCharonModel>},
    {902, 999, 0, kPlutoStart, kPlutoEnd, small_moon_km<kNixModel>},
    {903, 999, 0, kPlutoStart, kPlutoEnd, small_moon_km<kHydraModel>},
    {904, 999, 0, kPlutoStart, kPlutoEnd, small_moon_km<kKerberosModel>},
    {905, 999, 0, kPlutoStart, kPlutoEnd, small_moon_km<kStyxModel>},
    {999, 9, 0, kPlutoStart, kPlutoEnd, barycentre_offset_km<kPlutoTerms, std::size(kPlutoTerms)>},
    {801, 899, 0, kNeptuneStart, kNeptuneEnd, fitted_km<kTritonModel>},
    {899, 8, 0, kNeptuneStart, kNeptuneEnd,
     barycentre_offset_km<kNeptuneTerms, std::size(kNeptuneTerms)>},
};
static_assert(std::size(kBuiltinPairs) == 28);

const BuiltinPair* find_pair(int32_t target, int32_t center) {
  for (const BuiltinPair& p : kBuiltinPairs) {
    if (p.target == target && p.center == center) return &p;
  }
  return nullptr;
}

void rotate_to_equator(const Vector3& v, Vector3* out) {
  const double y = kCosObliquity * v.y - kSinObliquity * v.z;
  const double z = kSinObliquity * v.y + kCosObliquity * v.z;
  *out = Vector3{v.x, y, z};
}

void km_to_au(const Vector3& v, Vector3* out) {
  *out = Vector3{v.x / kKmPerAu, v.y / kKmPerAu, v.z / kKmPerAu};
}

const BuiltinHandle* as_handle(void* handle) {
  return static_cast<const BuiltinHandle*>(handle);
}

}  // namespace

bool weighted_state_sum(const WeightedBodyTerm* terms, size_t count, SplitJulianDate t,
                        StateVector* sum) {
  if (sum == nullptr || (terms == nullptr && count != 0)) return false;
  StateVector total;
  for (size_t i = 0; i < count; ++i) {
    StateVector s;
    if (terms[i].state == nullptr || !terms[i].state(t, &s)) return false;
    StateVector weighted;
    state_scale(&weighted, s, terms[i].weight);
    state_add(&total, total, weighted);
  }
  *sum = total;
  return true;
}

bool sun_barycentric_state(SplitJulianDate t, StateVector* out) {
  if (out == nullptr) return false;
  StateVector sum;
  if (!weighted_state_sum(kSunTerms, std::size(kSunTerms), t, &sum)) return false;
  // -(sum) x factor, formed as sum x (-factor): the same value, negation being exact.
  state_scale(out, sum, -kInverseTotalGm);
  return true;
}

bool builtin_state_km(int32_t target, int32_t center, SplitJulianDate t, StateVector* out) {
  if (out == nullptr) return false;
  const BuiltinPair* pair = find_pair(target, center);
  return pair != nullptr && pair->state(t, out);
}

void ecliptic_km_to_equatorial_au(const StateVector& in, StateVector* out) {
  StateVector r;
  rotate_to_equator(in.position, &r.position);
  rotate_to_equator(in.velocity, &r.velocity);
  rotate_to_equator(in.acceleration, &r.acceleration);
  *out = r;
}

bool builtin_equatorial_au_state(const StateVector& km, StateVector* out) {
  StateVector r;
  ecliptic_km_to_equatorial_au(km, &r);
  km_to_au(r.position, &r.position);
  km_to_au(r.velocity, &r.velocity);
  km_to_au(r.acceleration, &r.acceleration);
  if (!finite(r)) return false;
  *out = r;
  return true;
}

bool builtin_state(SplitJulianDate t, void* handle, StateVector* out) {
  const BuiltinHandle* h = as_handle(handle);
  if (h == nullptr || out == nullptr || !split_jd_is_valid(t)) return false;
  SplitJulianDate start;
  SplitJulianDate end;
  if (!split_jd_from_double(h->start, &start) || !split_jd_from_double(h->end, &end)) return false;
  if (split_jd_less(t, start) || split_jd_greater(t, end)) return false;
  StateVector km;
  if (!builtin_state_km(h->target, h->center, t, &km)) return false;
  return builtin_equatorial_au_state(km, out);
}

// The Earth about the Sun and the Moon about the Earth are built on the lunar
// series, whose position alone costs far less than its state.
bool builtin_position(SplitJulianDate t, void* handle, Vector3* out) {
  const BuiltinHandle* h = as_handle(handle);
  const bool earth = h != nullptr && h->target == 399 && h->center == 10;
  const bool moon = h != nullptr && h->target == 301 && h->center == 399;
  if (!earth && !moon) {
    StateVector s;
    if (out == nullptr || !builtin_state(t, handle, &s)) return false;
    *out = s.position;
    return true;
  }
  // The span checks of builtin_state, then its rotation and scale.
  SplitJulianDate start;
  SplitJulianDate end;
  if (out == nullptr || !split_jd_is_valid(t) || !split_jd_from_double(h->start, &start) ||
      !split_jd_from_double(h->end, &end) || split_jd_less(t, start) || split_jd_greater(t, end)) {
    return false;
  }
  Vector3 km;
  if (!(earth ? earth_position_km(t, &km) : moon_geocentric_position(t, &km))) return false;
  Vector3 r;
  rotate_to_equator(km, &r);
  km_to_au(r, &r);
  if (!finite(r)) return false;
  *out = r;
  return true;
}

bool builtin_velocity(SplitJulianDate t, void* handle, Vector3* out) {
  StateVector s;
  if (out == nullptr || !builtin_state(t, handle, &s)) return false;
  *out = s.velocity;
  return true;
}

bool builtin_acceleration(SplitJulianDate t, void* handle, Vector3* out) {
  StateVector s;
  if (out == nullptr || !builtin_state(t, handle, &s)) return false;
  *out = s.acceleration;
  return true;
}

void release_builtin_handle(void* handle) {
  delete static_cast<BuiltinHandle*>(handle);
}

}  // namespace internal

bool builtin_ephemeris_coverage(int32_t target, int32_t center, double* start, double* end) {
  if (start == nullptr || end == nullptr) return false;
  const internal::BuiltinPair* pair = internal::find_pair(target, center);
  if (pair == nullptr) return false;
  if (pair->planet != 0) {
    const PlanetSeriesDescriptor* d = planet_series_descriptor(pair->planet);
    if (d == nullptr) return false;
    *start = d->start;
    *end = d->end;
  } else {
    *start = pair->start;
    *end = pair->end;
  }
  return true;
}

bool make_builtin_provider(int32_t target, int32_t center, EphemerisProvider* provider, double t0,
                           double t1) {
  if (provider == nullptr || !std::isfinite(t0) || !std::isfinite(t1) || !(t0 < t1)) return false;
  provider->clear();
  double start = 0.0;
  double end = 0.0;
  if (!builtin_ephemeris_coverage(target, center, &start, &end)) return false;
  // The runtime registers each route with the next double above the pair's
  // end, so a block over the whole registered span is accepted.
  if (t0 < start || t1 > std::nextafter(end, std::numeric_limits<double>::infinity())) {
    return false;
  }
  auto* handle = new (std::nothrow) internal::BuiltinHandle{target, center, t0, std::fmin(end, t1)};
  if (handle == nullptr) return false;
  try {
    provider->handles.push_back(handle);
  } catch (...) {
    internal::release_builtin_handle(handle);
    provider->clear();
    return false;
  }
  provider->body_id = target;
  provider->source_kind = kSourceKindBuiltin;
  provider->position = internal::builtin_position;
  provider->velocity = internal::builtin_velocity;
  provider->position_velocity = nullptr;
  provider->acceleration = internal::builtin_acceleration;
  provider->state = internal::builtin_state;
  provider->release = internal::release_builtin_handle;
  provider->footprint = internal::kBuiltinHandleFootprint;
  return true;
}

}  // namespace orvane
