#include "ephemeris/builtin/satellite_theories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ephemeris/builtin/generated/satellite_independent_checks.h"
#include "ephemeris/builtin/generated/satellite_reference_states.h"
#include "ephemeris/formats/spk_window.h"
#include "reference_data.h"

namespace orvane {
namespace {

constexpr double kAuKm = 149597870.7;

SplitJulianDate jd(double value) {
  SplitJulianDate out{};
  EXPECT_TRUE(split_jd_from_double(value, &out));
  return out;
}

double distance(const Vector3& a, const Vector3& b) {
  return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}
double norm(const Vector3& a) {
  return std::hypot(a.x, a.y, a.z);
}

using StateFunction = std::function<bool(SplitJulianDate, StateVector*)>;

struct Model {
  const char* name;
  int32_t id;
  double start;
  double end;
  StateFunction state;
};

std::vector<Model> all_models() {
  const struct {
    const char* name;
    int32_t id;
  } bodies[] = {{"Phobos", 401}, {"Deimos", 402}, {"Triton", 801},   {"Charon", 901},
                {"Nix", 902},    {"Hydra", 903},  {"Kerberos", 904}, {"Styx", 905},
                {"Io", 501},     {"Europa", 502}, {"Ganymede", 503}, {"Callisto", 504}};
  std::vector<Model> out;
  for (const auto& b : bodies) {
    const int32_t id = b.id;
    if (const SatelliteModelDescriptor* d = fitted_satellite_descriptor(id)) {
      out.push_back({b.name, id, d->start, d->end, [d](SplitJulianDate t, StateVector* s) {
                       return fitted_satellite_state(*d, t, s);
                     }});
    } else if (const SmallMoonModelDescriptor* m = small_moon_descriptor(id)) {
      out.push_back({b.name, id, m->start, m->end, [m](SplitJulianDate t, StateVector* s) {
                       return small_moon_state(*m, t, s);
                     }});
    } else {
      out.push_back(
          {b.name, id, kGalileanStart, kGalileanEnd,
           [id](SplitJulianDate t, StateVector* s) { return galilean_satellite_state(id, t, s); }});
    }
  }
  return out;
}

TEST(SatelliteTheories, GalileanDistancesAtJ2000) {
  // Distances from Jupiter at JD 2451545.0 of the theory's form; ours, fitted
  // to another theory, agrees within the fit's few hundred km.
  const struct {
    int32_t id;
    double km;
  } cases[] = {{501, 420246.0}, {502, 664827.0}, {503, 1070218.0}, {504, 1881769.0}};
  for (const auto& c : cases) {
    StateVector s;
    ASSERT_TRUE(galilean_satellite_state(c.id, kJ2000, &s)) << c.id;
    EXPECT_NEAR(norm(s.position), c.km, 400.0) << c.id;
  }
}

TEST(SatelliteTheories, SpanEndsServedAndOneDayOutsideRefused) {
  for (const Model& m : all_models()) {
    StateVector s;
    EXPECT_TRUE(m.state(jd(m.start), &s)) << m.name;
    EXPECT_TRUE(std::isfinite(s.position.x) && std::isfinite(s.acceleration.z)) << m.name;
    EXPECT_TRUE(m.state(jd(m.end), &s)) << m.name;
    EXPECT_TRUE(std::isfinite(s.position.x) && std::isfinite(s.acceleration.z)) << m.name;
    EXPECT_FALSE(m.state(jd(m.start - 1.0), &s)) << m.name;
    EXPECT_FALSE(m.state(jd(m.end + 1.0), &s)) << m.name;
    EXPECT_FALSE(m.state(SplitJulianDate{2451545, std::nan("")}, &s)) << m.name;
    EXPECT_FALSE(m.state(kJ2000, nullptr)) << m.name;
  }
  StateVector s;
  EXPECT_FALSE(galilean_satellite_state(500, kJ2000, &s));
  EXPECT_FALSE(galilean_satellite_state(505, kJ2000, &s));
  EXPECT_EQ(fitted_satellite_descriptor(599), nullptr);
  EXPECT_EQ(small_moon_descriptor(901), nullptr);
}

// Velocity and acceleration against central differences of the position and
// velocity, at instants inside segments, inside blend windows and at joins.
TEST(SatelliteTheories, DerivativesMatchCentralDifferences) {
  for (const Model& m : all_models()) {
    const double span = m.end - m.start;
    const double offsets[] = {0.137 * span, 0.5 * span + 0.3, 365.25 * 7 + 1.0, 365.25 * 3,
                              0.9 * span};
    for (double offset : offsets) {
      const SplitJulianDate t = jd(m.start + offset);
      StateVector s, ahead, behind;
      ASSERT_TRUE(m.state(t, &s));
      const double h = 1e-4;  // day
      ASSERT_TRUE(m.state(split_jd_plus_days(t, h), &ahead));
      ASSERT_TRUE(m.state(split_jd_minus_days(t, h), &behind));
      const Vector3 v{(ahead.position.x - behind.position.x) / (2 * h),
                      (ahead.position.y - behind.position.y) / (2 * h),
                      (ahead.position.z - behind.position.z) / (2 * h)};
      const Vector3 a{(ahead.velocity.x - behind.velocity.x) / (2 * h),
                      (ahead.velocity.y - behind.velocity.y) / (2 * h),
                      (ahead.velocity.z - behind.velocity.z) / (2 * h)};
      // The step keeps the differences' truncation (Phobos turns 0.11 degree
      // in it) well below the tolerance.
      EXPECT_LT(distance(v, s.velocity), 1e-5 * norm(s.velocity)) << m.name << " " << offset;
      EXPECT_LT(distance(a, s.acceleration), 1e-5 * norm(s.acceleration))
          << m.name << " " << offset;
    }
  }
}

TEST(SatelliteTheories, FittedSegmentJoinsAreContinuous) {
  for (int32_t id : {401, 402, 801, 901}) {
    const SatelliteModelDescriptor& d = *fitted_satellite_descriptor(id);
    for (uint64_t join : {uint64_t{1}, d.segment_count / 2, d.segment_count - 1}) {
      const double at = d.start + static_cast<double>(join) * d.segment_length;
      // Across the join and across both edges of its blend window.
      for (double edge : {at, at - d.blend_width / 2, at + d.blend_width / 2}) {
        StateVector before, after;
        const double eps = 1e-6;  // day
        ASSERT_TRUE(fitted_satellite_state(d, jd(edge - eps), &before));
        ASSERT_TRUE(fitted_satellite_state(d, jd(edge + eps), &after));
        const double speed = norm(before.velocity);
        const double accel = norm(before.acceleration);
        // What the motion itself covers in 2 eps, plus rounding.
        EXPECT_LT(distance(before.position, after.position), 2.5 * eps * speed + 1e-6) << id;
        EXPECT_LT(distance(before.velocity, after.velocity), 2.5 * eps * accel + 1e-6) << id;
      }
    }
  }
}

// Small tables that show the segment rules: the global rows, the mean
// longitude and the harmonics are zero; segment l has radius 1000 + l plus
// slope x_s on its own normalised time, so every evaluation is readable.
struct SegmentFixture {
  double global[3 * 1] = {0, 0, 0};
  double segments[3][3][2] = {};
  SatelliteModelDescriptor d;
  SegmentFixture(double blend) {
    for (int l = 0; l < 3; ++l) {
      segments[l][0][0] = 1000.0 + l;
      segments[l][0][1] = 1.0;
    }
    d.start = 2451545.0;
    d.end = 2451545.0 + 2 * 10.0 + 4.0;  // last segment 4 days instead of 10
    d.segment_length = 10.0;
    d.blend_width = blend;
    d.segment_count = 3;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) d.frame[i] = identity[i];
    d.global_block = global;
    d.global_stride = 1;
    d.segment_block = &segments[0][0][0];
    d.segment_stride = 2;
    d.segment_degree = 1;
  }
  double radius(double days) {
    StateVector s;
    EXPECT_TRUE(fitted_satellite_state(d, jd(d.start + days), &s));
    return s.position.x;
  }
  double radius_rate(double days) {
    StateVector s;
    EXPECT_TRUE(fitted_satellite_state(d, jd(d.start + days), &s));
    return s.velocity.x;
  }
};

TEST(SatelliteTheories, FittedSegmentRules) {
  SegmentFixture sharp(0.0);
  SegmentFixture blended(2.0);
  const struct {
    const char* what;
    SegmentFixture* f;
    double days;
    double radius;
  } cases[] = {
      // Without blending the value steps at the join.
      {"sharp, before the join", &sharp, 10.0 - 1e-7, 1001.0},
      {"sharp, at the join", &sharp, 10.0, 1000.0},
      {"sharp, inside segment 1", &sharp, 15.0, 1001.0},
      // The last segment is normalised over its 4 days: x_s = +1 at the end.
      {"last segment middle", &sharp, 22.0, 1002.0},
      {"span end", &sharp, 24.0, 1003.0},
      // Blended: the neighbours' values, each extrapolated on its own time.
      {"blend edge before", &blended, 9.0, 1000.8},
      {"blend middle", &blended, 10.0, 0.5 * (1001.0 + 1000.0)},
      {"blend edge after", &blended, 11.0, 1000.2},
      {"blend quarter", &blended, 9.5, 1000.9 + (999.9 - 1000.9) * 0.15625},
      {"outside any window", &blended, 15.0, 1001.0},
      {"no window after the last join", &blended, 23.5, 1002.75},
  };
  for (const auto& c : cases) EXPECT_NEAR(c.f->radius(c.days), c.radius, 1e-6) << c.what;
  // The blend's rate carries the weight's derivative: at the middle both
  // segments rise 0.2 per day and H' = 6 s (1 - s) / w = 0.75 per day
  // multiplies S_1 - S_0 = -1.
  EXPECT_NEAR(blended.radius_rate(10.0), 0.2 - 0.75, 1e-9);
}

TEST(SatelliteTheories, MalformedDescriptorsGiveNaN) {
  const auto nan_state = [](const SatelliteModelDescriptor& d) {
    StateVector s;
    return fitted_satellite_state(d, jd(d.start + 1.0), &s) && std::isnan(s.position.x) &&
           std::isnan(s.acceleration.z);
  };
  const auto with = [](const std::function<void(SatelliteModelDescriptor*)>& change) {
    SatelliteModelDescriptor d = kPhobosModel;
    change(&d);
    return d;
  };
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->global_degree = 9; })));
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->segment_degree = 9; })));
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->amplitude_degree = 9; })));
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->global_stride = 34; })));
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->segment_harmonics = 3; })));
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->segment_block = nullptr; })));
  EXPECT_TRUE(nan_state(with([](SatelliteModelDescriptor* d) { d->segment_length = 0.0; })));
  // No mean-longitude coefficients: L is 0, which is a valid (if wrong) model.
  StateVector s;
  SatelliteModelDescriptor no_l = kPhobosModel;
  no_l.mean_longitude_count = 0;
  EXPECT_TRUE(fitted_satellite_state(no_l, jd(no_l.start + 1.0), &s));
  EXPECT_TRUE(std::isfinite(s.position.x));

  SmallMoonModelDescriptor m = kNixModel;
  m.stride = 601;
  ASSERT_TRUE(small_moon_state(m, jd(m.start + 1.0), &s));
  EXPECT_TRUE(std::isnan(s.position.y));
  m = kNixModel;
  m.degree = 9;
  ASSERT_TRUE(small_moon_state(m, jd(m.start + 1.0), &s));
  EXPECT_TRUE(std::isnan(s.velocity.z));
  m = kNixModel;
  m.first_angle_count = 0;
  EXPECT_FALSE(small_moon_state(m, jd(m.start + 1.0), &s));
  m = kNixModel;
  m.second_angle = nullptr;
  EXPECT_FALSE(small_moon_state(m, jd(m.start + 1.0), &s));
}

// The fitted tables against the models they were fitted to: the precessing
// ellipses of the published mean elements, and the E5 theory for the
// Galilean moons. Prints the error table.
TEST(SatelliteTheories, TablesReproduceTheirReferenceModels) {
  // Phobos: its pericentre and node turn 159 degrees a year, which the
  // segments' linear amplitudes follow to about 160 km. Hydra and Kerberos:
  // their nodes regress in 14 and 9 years, a rate no pair of the two angles
  // gives, so their tilt to Charon's plane (273 and 392 km of height) stays
  // unfitted.
  const struct {
    int32_t id;
    double max_km;
  } limits[] = {{401, 200.0}, {402, 5.0}, {801, 15.0},  {901, 5.0},   {902, 5.0},   {903, 500.0},
                {904, 500.0}, {905, 5.0}, {501, 300.0}, {502, 150.0}, {503, 150.0}, {504, 600.0}};
  const std::vector<Model> models = all_models();
  std::printf("%-6s %8s %10s %10s\n", "id", "samples", "rms km", "max km");
  for (const auto& limit : limits) {
    const Model& model = *std::find_if(models.begin(), models.end(),
                                       [&](const Model& m) { return m.id == limit.id; });
    double sum = 0.0, worst = 0.0;
    int count = 0;
    // Largest error in each century from 1600 to 2600 (Julian years from
    // J2000), to show where a table follows its orbit less well.
    double by_century[11] = {};
    for (const SatelliteReferenceState& r : kSatelliteReferenceStates) {
      if (r.id != limit.id) continue;
      StateVector s;
      ASSERT_TRUE(model.state(jd(r.jd), &s)) << r.id << " " << r.jd;
      const double e = distance(s.position, Vector3{r.p[0], r.p[1], r.p[2]});
      sum += e * e;
      worst = std::max(worst, e);
      ++count;
      const double year = 2000.0 + (r.jd - 2451545.0) / 365.25;
      const int century = std::clamp(static_cast<int>(std::floor(year / 100.0)) - 16, 0, 10);
      by_century[century] = std::max(by_century[century], e);
    }
    ASSERT_GT(count, 0) << limit.id;
    std::printf("%-6d %8d %10.2f %10.2f  by century from 1600:", limit.id, count,
                std::sqrt(sum / count), worst);
    for (double e : by_century) std::printf(" %.0f", e);
    std::printf("\n");
    EXPECT_LT(worst, limit.max_km) << limit.id;
  }
}

// The fitted and small-moon tables against data their reference orbits were
// not built from: the IMCCE states and JPL Horizons elements of Phobos, the
// Horizons elements and ephem's BDL theory (2000-2039) of both Mars moons, the
// Explanatory Supplement's Triton every 50 years 1800-2150, Buie et al. (2012)'s
// Charon over 1980-2050, and the small moons' stellarium elements at their
// epoch (the one check that shares its source, their phases, with the fit).
// Each row carries the limit of its check. Prints the error per check.
TEST(SatelliteTheories, TablesAgainstIndependentChecks) {
  const std::vector<Model> models = all_models();
  struct Summary {
    int32_t id;
    std::string source;
    int count;
    double lo, hi, limit;
  };
  std::vector<Summary> summary;
  for (const SatelliteIndependentCheck& c : kSatelliteIndependentChecks) {
    const auto model =
        std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.id == c.id; });
    ASSERT_NE(model, models.end()) << c.id;
    StateVector s;
    ASSERT_TRUE(model->state(jd(c.jd), &s)) << c.id << " " << c.jd;
    const double e = distance(s.position, Vector3{c.p[0], c.p[1], c.p[2]});
    EXPECT_LT(e, c.limit_km) << c.id << " " << c.source << " at JD " << c.jd;
    if (summary.empty() || summary.back().id != c.id || summary.back().source != c.source) {
      summary.push_back({c.id, c.source, 0, e, e, c.limit_km});
    }
    Summary& last = summary.back();
    ++last.count;
    last.lo = std::min(last.lo, e);
    last.hi = std::max(last.hi, e);
  }
  std::printf("%-6s %-16s %6s %10s %10s %10s\n", "id", "check", "count", "min km", "max km",
              "limit km");
  for (const Summary& r : summary) {
    std::printf("%-6d %-16s %6d %10.1f %10.1f %10.0f\n", r.id, r.source.c_str(), r.count, r.lo,
                r.hi, r.limit);
  }
}

// The Galilean moons against the JPL satellite ephemeris excerpts: each moon
// about Jupiter, about the Jupiter barycentre (with Jupiter's offset from the
// mass fractions of the moons), and Jupiter about the barycentre.
TEST(SatelliteTheories, GalileanMoonsAgainstJplExcerpts) {
  const struct {
    const char* file;
    double t0;
    double t1;
    double limit_km;  // the input theory's own error there, and the fit's
  } files[] = {{"jup310-2015-03-02.bsp", 2457084.0, 2457085.5, 1000.0},
               {"jup310.bsp", 2459271.5, 2459272.5, 1000.0},
               {"jup310-2053-10-08.bsp", 2471184.0, 2471185.5, 2500.0}};
  const double mass_fraction[4] = {4.7034847789350906e-5, 2.5275371265404858e-5,
                                   7.803344042877382e-5, 5.665793483030032e-5};
  int found = 0;
  std::printf("%-24s %-10s %6s %10s %10s %12s\n", "file", "JD", "body", "about 599", "about 5",
              "km/day 599");
  for (const auto& f : files) {
    const std::string path = std::string(ORVANE_SHARED_DATA) + "/spk/" + f.file;
    if (!std::filesystem::exists(path)) continue;
    ++found;
    EphemerisProvider jupiter, moons[4];
    ASSERT_TRUE(make_spk_provider_from_path(path, 599, 5, &jupiter, f.t0, f.t1)) << path;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(make_spk_provider_from_path(path, 501 + i, 5, &moons[i], f.t0, f.t1)) << path;
    }
    for (double t : {f.t0, 0.5 * (f.t0 + f.t1), f.t1}) {
      // Ours, rotated to the equator of J2000, km.
      StateVector ours[4];
      Vector3 offset{0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(galilean_satellite_state(501 + i, jd(t), &ours[i]));
        for (Vector3* v : {&ours[i].position, &ours[i].velocity}) {
          *v = {v->x, 0.9174821430652418 * v->y - 0.397776969112606 * v->z,
                0.397776969112606 * v->y + 0.9174821430652418 * v->z};
        }
        const Vector3& p = ours[i].position;
        offset = {offset.x - mass_fraction[i] * p.x, offset.y - mass_fraction[i] * p.y,
                  offset.z - mass_fraction[i] * p.z};
      }
      StateVector jup;
      ASSERT_TRUE(jupiter.state(jd(t), jupiter.handles[0], &jup));
      const Vector3 jup_km{jup.position.x * kAuKm, jup.position.y * kAuKm, jup.position.z * kAuKm};
      const double jup_error = distance(offset, jup_km);
      std::printf("%-24s %-10.3f %6d %10s %10.1f %12s\n", f.file, t, 599, "-", jup_error, "-");
      EXPECT_LT(jup_error, 1.0) << f.file << " Jupiter about the barycentre";
      for (int i = 0; i < 4; ++i) {
        StateVector jpl;
        ASSERT_TRUE(moons[i].state(jd(t), moons[i].handles[0], &jpl));
        const Vector3 about5{jpl.position.x * kAuKm, jpl.position.y * kAuKm,
                             jpl.position.z * kAuKm};
        const Vector3 about599{about5.x - jup_km.x, about5.y - jup_km.y, about5.z - jup_km.z};
        const Vector3& p = ours[i].position;
        const double e599 = distance(p, about599);
        const double e5 = distance(Vector3{p.x + offset.x, p.y + offset.y, p.z + offset.z}, about5);
        const Vector3 jpl_velocity{(jpl.velocity.x - jup.velocity.x) * kAuKm,
                                   (jpl.velocity.y - jup.velocity.y) * kAuKm,
                                   (jpl.velocity.z - jup.velocity.z) * kAuKm};
        const double ev = distance(ours[i].velocity, jpl_velocity);
        std::printf("%-24s %-10.3f %6d %10.1f %10.1f %12.1f\n", f.file, t, 501 + i, e599, e5, ev);
        EXPECT_LT(e599, f.limit_km) << f.file << " " << 501 + i;
        EXPECT_LT(e5, f.limit_km) << f.file << " " << 501 + i;
        // A position error turning with the orbit: at most n times it.
        EXPECT_LT(ev, 4.0 * f.limit_km) << f.file << " " << 501 + i;
      }
    }
  }
  if (found == 0) ORVANE_REFERENCE_ABSENT() << "no jup310 excerpt under " << ORVANE_SHARED_DATA;
}

}  // namespace
}  // namespace orvane
