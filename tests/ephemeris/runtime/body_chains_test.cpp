/*
 * Checks how states of bodies relative to the Sun are put together from small synthetic kernels
 * whose vectors are easy to add by hand. A test fills a World with target-centre pairs, asks for a
 * body through compose, through the evaluator or through a handler, and compares the answer with
 * sums of the same pairs. The World carries the registry, the evaluator and the last diagnostic,
 * so a diagnostic has to be read before the next call on that World. One test instead reads real
 * kernel extracts and compares them with recorded positions. The body registry's entries and its
 * rebuild from products are checked as well.
 */
#include "ephemeris/runtime/body_chains.h"

#include <string>

#include <gtest/gtest.h>

#include "ephemeris/formats/route_source.h"
#include "ephemeris/runtime/route_test_support.h"
#include "reference_data.h"

namespace orvane {
namespace {

using route_test::at;
using route_test::au;
using route_test::expect_position;
using route_test::kJ2000;
using route_test::Pair;
using route_test::World;

// A quarter of a day is exact in binary, so record bounds equal to this instant can be compared
// with EXPECT_EQ instead of a tolerance.
constexpr double kInstant = kJ2000 + 0.25;

// Restricts only the method; the product key and the built-in flag keep their defaults, which
// BuiltInRelativeStepIsAnAuxiliary overrides.
RouteCandidate any_spk() {
  RouteCandidate c;
  c.method_id = 2;
  return c;
}

// Holds what one call returned by value, so several answers can be kept side by side. The
// diagnostic is not among them: it stays in the World and belongs to the latest call.
struct Composed {
  Status status;
  RouteStateResult result;
  RouteAdmission flags;
};

// Uses the World's own evaluator, so a second call for the same body at this fixed instant can be
// answered from cache. With details at 0 a composite result comes back without its route record.
Composed compose(World& w, int32_t body, const RouteCandidate& candidate = any_spk(),
                 uint8_t details = 1) {
  Composed out;
  out.status = compose_heliocentric_state(&w.evaluator, body, 1, at(kInstant), 3, 0, candidate,
                                          details, &out.result, &out.flags, &w.diagnostic);
  return out;
}

// Adds the first list and subtracts the second, starting from a default Vector3, which therefore
// has to be zero.
Vector3 sum(std::initializer_list<Vector3> terms, std::initializer_list<Vector3> minus = {}) {
  Vector3 v;
  for (const Vector3& t : terms) vec3_add(&v, v, t);
  for (const Vector3& t : minus) vec3_sub(&v, v, t);
  return v;
}

Vector3 scaled(const Vector3& v, double s) {
  Vector3 out;
  vec3_scale(&out, v, s);
  return out;
}

// The numbers disagree on purpose. Here (3, 0) minus (10, 0) gives (1.299e8, 3.02e7, 1.995e7),
// while (3, 10) holds (1.4e8, 4.0e7, 1.0e7), so a position shows which route was taken.
const Pair kSunSsb{10, 0, 1.0e5, -2.0e5, 5.0e4};
const Pair kEmbSun{3, 10, 1.4e8, 4.0e7, 1.0e7};
const Pair kEmbSsb{3, 0, 1.3e8, 3.0e7, 2.0e7};
const Pair kMoonEarth{301, 399, 3.0e5, 2.0e5, -1.0e5};

TEST(BodyChains, SunAndSolarSystemBarycentre) {
  World w;
  // The Sun relative to itself is zero by definition, so it succeeds without a product, and its
  // record is valid for just the requested instant.
  Composed sun = compose(w, 10);  // no products at all
  ASSERT_EQ(sun.status, 0);
  expect_position(sun.result.state.position, Vector3{}, "Sun");
  EXPECT_EQ(sun.result.from_cache, 1);
  EXPECT_EQ(sun.result.route.target_id, 10);
  EXPECT_EQ(sun.result.route.block_center_id, 10);
  EXPECT_EQ(sun.result.route.jd_tdb_start, kInstant);
  EXPECT_EQ(sun.result.route.jd_tdb_end, kInstant);

  // The barycentre is found by reversing the Sun's barycentric pair, so the diagnostic names (10,
  // 0), the step that was looked for, and not (0, 10).
  Composed ssb = compose(w, 0);
  EXPECT_EQ(ssb.status, -1001);
  EXPECT_EQ(w.diagnostic.component_target_id, 10);
  EXPECT_EQ(w.diagnostic.component_center_id, 0);
  EXPECT_EQ(w.diagnostic.component_method_id, 2);

  // The same World is asked again after the failure: a product added later has to be picked up,
  // not hidden by the earlier answer.
  w.add_kernel("external.bsp", {kSunSsb});
  ssb = compose(w, 0);
  ASSERT_EQ(ssb.status, 0);
  expect_position(ssb.result.state.position, scaled(au(kSunSsb), -1.0), "barycentre");
  EXPECT_EQ(ssb.result.route.target_id, 10);  // a one-step result keeps its record
  EXPECT_EQ(ssb.result.from_cache, 0);
}

// The Earth lies 0.01215 of the Moon-Earth vector to one side of their barycentre and the Moon
// 0.98785 to the other. With x = 3.0e5 that is about -3645 and +296355, and the two fractions add
// up to one, so their difference gives back the whole vector.
TEST(BodyChains, EarthAndMoonSplitTheEarthMoonBarycentre) {
  const Vector3 m = au(kMoonEarth);
  struct Case {
    std::vector<Pair> pairs;
    Vector3 barycentre;
    const char* why;
  };
  // The barycentric Earth and Moon pairs hold nonsense: they must not be used.
  const Pair earth_ssb{399, 0, 9.0e9, 9.0e9, 9.0e9};
  const Pair moon_ssb{301, 0, -9.0e9, 9.0e9, 9.0e9};
  // Each case offers just one way to the barycentre: the first has no (3, 0) pair, the second no
  // (3, 10) pair.
  const Case cases[] = {
      {{kEmbSun, kMoonEarth, earth_ssb, moon_ssb, kSunSsb}, au(kEmbSun), "(3, 10) directly"},
      {{kEmbSsb, kSunSsb, kMoonEarth, earth_ssb, moon_ssb},
       sum({au(kEmbSsb)}, {au(kSunSsb)}),
       "(3, 0) minus (10, 0)"},
  };
  for (const Case& c : cases) {
    // A fresh World for each case keeps the products and cached states of the previous one out of
    // the answer.
    World w;
    w.add_kernel("external.bsp", c.pairs);
    const Composed earth = compose(w, 399);
    ASSERT_EQ(earth.status, 0) << c.why;
    expect_position(earth.result.state.position,
                    sum({c.barycentre}, {scaled(m, 0.012150584395829193)}), c.why);
    const Composed moon = compose(w, 301);
    ASSERT_EQ(moon.status, 0) << c.why;
    expect_position(moon.result.state.position,
                    sum({c.barycentre, scaled(m, 0.9878494156041708)}), c.why);
    // The Earth relative to the Earth-Moon barycentre, composed through the
    // Sun by the evaluator.
    ASSERT_EQ(w.evaluate(399, 3, &w.policy(2)), 0) << c.why;
    expect_position(w.result.state.position, scaled(m, -0.012150584395829193), c.why);
  }

  // Without the Moon's geocentric state there is no other way.
  World w;
  // Earth and Sun both have barycentric pairs here, so a difference could be formed, yet the call
  // has to fail and name the Moon's step.
  w.add_kernel("external.bsp", {kEmbSun, earth_ssb, kSunSsb});
  EXPECT_EQ(compose(w, 399).status, -1001);
  EXPECT_EQ(w.diagnostic.component_target_id, 301);
  EXPECT_EQ(w.diagnostic.component_center_id, 399);
}

TEST(BodyChains, CompositeRouteRecordsCoverTheIntersection) {
  World w;
  // The two steps are valid for 100 and 50 days around J2000, so a state built from both may claim
  // only the shorter span.
  w.add_kernel("wide.bsp", {kEmbSun}, 0, 100.0);
  w.add_kernel("narrow.bsp", {kMoonEarth}, 0, 50.0);
  const Composed earth = compose(w, 399);
  ASSERT_EQ(earth.status, 0);
  EXPECT_EQ(earth.result.route.target_id, 399);
  EXPECT_EQ(earth.result.route.center_id, 10);
  EXPECT_EQ(earth.result.route.block_target_id, 399);
  EXPECT_EQ(earth.result.route.block_method_id, 2);
  EXPECT_TRUE(earth.result.route.path.empty());
  EXPECT_EQ(earth.result.route.jd_tdb_start, kJ2000 - 50.0);
  EXPECT_EQ(earth.result.route.jd_tdb_end, kJ2000 + 50.0);
  EXPECT_EQ(earth.result.from_cache, 0);
  // Both steps were loaded by the call before, so the composite now counts as cached; the 0 just
  // above shows that the flag really changes.
  EXPECT_EQ(compose(w, 399).result.from_cache, 1);

  // Without route details the composite record stays empty.
  const Composed bare = compose(w, 399, any_spk(), 0);
  ASSERT_EQ(bare.status, 0);
  EXPECT_EQ(bare.result.route.target_id, 0);

  // The Moon relative to the Earth composed through the Sun (policy 2 has no
  // direct (399, 301) route): the target's record, cut to both sides.
  ASSERT_EQ(w.evaluate(399, 301, &w.policy(2)), 0);
  EXPECT_EQ(w.result.route.target_id, 399);
  EXPECT_EQ(w.result.route.center_id, 301);
  EXPECT_EQ(w.result.route.jd_tdb_start, kJ2000 - 50.0);
  // The Moon was not asked for in this World before, but its chain uses the same two steps as the
  // Earth's, so the result still counts as cached.
  EXPECT_EQ(w.result.from_cache, 1);
  // The heliocentric barycentre is common to both sides and cancels, leaving the Moon-Earth pair
  // reversed.
  expect_position(w.result.state.position, scaled(au(kMoonEarth), -1.0), "Earth from the Moon");
}

TEST(BodyChains, SatelliteParents) {
  struct Case {
    int32_t body;
    int32_t parent;
    const char* why;
  };
  // Zero means no parent. The planet's digit leads to its centre, as 501 to 599 and 65001 to 699.
  // Five-digit numbers qualify only with a thousands digit of 0 or 5, and not when the last three
  // digits are zero, which is why 55000 fails in spite of its 5.
  const Case cases[] = {
      {501, 599, "a Galilean moon"},        {898, 899, "last satellite number"},
      {599, 0, "a planet centre"},          {500, 0, "a barycentre-like id"},
      {65001, 699, "five digits, thousands digit 5"},
      {10001, 199, "five digits, thousands digit 0"},
      {61001, 0, "thousands digit 1"},      {55000, 0, "a multiple of 1000"},
      {1001, 0, "four digits"},             {2000001, 0, "seven digits"},
      {99, 0, "below 100"},                 {-501, 0, "negative"},
  };
  for (const Case& c : cases) EXPECT_EQ(satellite_parent(c.body), c.parent) << c.why;

  // Here the answer for no match is -1, not 0. The Earth's 399 is refused because its offset comes
  // from the Moon-Earth vector and not from a (399, 3) step.
  for (int32_t b = 1; b <= 9; ++b) {
    EXPECT_EQ(planet_centre_barycentre(b * 100 + 99), b == 3 ? -1 : b) << b;
  }
  EXPECT_EQ(planet_centre_barycentre(501), -1);
  EXPECT_EQ(planet_centre_barycentre(10), -1);
}

TEST(BodyChains, SatellitesPlanetCentresAndOtherBodies) {
  const Pair jupiter_ssb{5, 0, 7.0e8, 1.0e8, -2.0e7};
  const Pair jupiter_centre{599, 5, 1.0e5, 2.0e5, 3.0e5};
  const Pair io{501, 599, 4.0e5, -1.0e5, 2.0e4};
  const Pair saturn_moon{65001, 699, 1.0e6, 1.0e6, 1.0e6};
  const Pair saturn_centre{699, 10, 1.4e9, 1.0e8, 1.0e7};
  const Pair asteroid{1001, 0, 3.0e8, 3.0e8, 1.0e7};
  const Pair mercury{1, 10, 5.0e7, 1.0e7, 1.0e6};
  // This pair would complete a chain through 699, but 61001 has a thousands digit of 1 and so no
  // parent; its case below has to fail although the data exist.
  const Pair not_a_satellite{61001, 699, 5.0, 5.0, 5.0};
  World w;
  w.add_kernel("external.bsp", {kSunSsb, jupiter_ssb, jupiter_centre, io, saturn_moon,
                                saturn_centre, asteroid, mercury, not_a_satellite});
  struct Case {
    int32_t body;
    Status status;
    Vector3 want;
    const char* why;
  };
  // Worked through in the pairs' units: (7.0e8 + 1.0e5 - 1.0e5, 1.0e8 + 2.0e5 + 2.0e5, -2.0e7 +
  // 3.0e5 - 5.0e4) = (7.0e8, 1.004e8, -1.975e7). Io then adds its own pair to this.
  const Vector3 jupiter_helio = sum({au(jupiter_ssb), au(jupiter_centre)}, {au(kSunSsb)});
  const Case cases[] = {
      {501, 0, sum({jupiter_helio, au(io)}), "Io on 599, 599 on barycentre 5, 5 through 0"},
      {599, 0, jupiter_helio, "a planet centre on its barycentre"},
      {65001, 0, sum({au(saturn_centre), au(saturn_moon)}), "five-digit satellite of 699"},
      {1001, 0, sum({au(asteroid)}, {au(kSunSsb)}), "four digits: through the barycentre"},
      {199, 0, au(mercury), "Mercury's centre is its barycentre"},
      {61001, -1001, Vector3{}, "no parent, no heliocentric route"},
      {2099001, -1001, Vector3{}, "a body without any route"},
  };
  for (const Case& c : cases) {
    const Composed r = compose(w, c.body);
    EXPECT_EQ(r.status, c.status) << c.why;
    EXPECT_EQ(w.diagnostic.status, c.status) << c.why;
    // Failing cases are compared too: their position has to be zero, not a partial sum of the
    // steps that did succeed.
    expect_position(r.result.state.position, c.want, c.why);
  }

  // A satellite whose parent chain stands but whose own step is missing
  // names that step.
  const Composed europa = compose(w, 502);
  EXPECT_EQ(europa.status, -1001);
  EXPECT_EQ(w.diagnostic.component_target_id, 502);
  EXPECT_EQ(w.diagnostic.component_center_id, 599);
}

TEST(BodyChains, BuiltInRelativeStepIsAnAuxiliary) {
  const uint64_t de440 = route_test::key_of("de440.bsp");
  World w;
  w.add_kernel("de440.bsp", {{5, 10, 7.0e8, 1.0e8, -2.0e7}});
  RouteCandidate candidate;
  // Ties the candidate to one kernel, which holds only the barycentre step (5, 10); the step from
  // 5 to 599 has to come from elsewhere.
  candidate.product_key = de440;
  candidate.method_id = 2;
  candidate.use_builtin_relative = true;
  // Without a built-in route for (599, 5) the planet centre fails with the
  // status of its direct heliocentric step.
  EXPECT_EQ(compose(w, 599, candidate).status, -1001);

  ProductRecord builtin;
  builtin.block_target_id = builtin.target_id = 599;
  builtin.block_center_id = builtin.center_id = 5;
  builtin.block_method_id = builtin.method_id = 4002;
  builtin.block_index = builtin.instance = 5990005;
  builtin.product_key = 8;
  builtin.source_tag = 1;
  builtin.frame_id = 1;
  builtin.source_type = kSourceTypeBuiltin;
  builtin.jd_tdb_start = kJ2000 - 1000.0;
  builtin.jd_tdb_end = kJ2000 + 1000.0;
  // Loading the record directly first separates a built-in ephemeris that cannot serve the pair
  // from a fault in the composition below.
  EphemerisProvider probe;
  ASSERT_TRUE(load_route_block(builtin, nullptr, &probe)) << "the built-in ephemeris serves (599, 5)";
  ASSERT_TRUE(w.registry.add_product(builtin));
  const Composed planet = compose(w, 599, candidate);
  ASSERT_EQ(planet.status, 0);
  // Both flags are set because the chain is mixed: the barycentre step matches the candidate's
  // key, while the planet-centre step comes from a product with another key and method.
  EXPECT_TRUE(planet.flags.matched_key);
  EXPECT_TRUE(planet.flags.used_auxiliary);
  EXPECT_TRUE(route_policy_rule_admits(candidate, planet.flags.matched_key,
                                       planet.flags.used_auxiliary));
  // Without the flag the built-in step is not taken.
  candidate.use_builtin_relative = false;
  EXPECT_EQ(compose(w, 599, candidate).status, -1001);
}

TEST(BodyChains, RealKernelsMatchAnIndependentReader) {
  // Reference positions (AU, ICRF, relative to the Sun at JD 2457084.25 TDB)
  // summed from the kernels' own segments by an independent SPK reader.
  struct Case {
    const char* file;
    int32_t target;
    int32_t center;
    Vector3 want;
    double tolerance;
  };
  // A tolerance of 1e-12 AU is about 15 cm. Io relative to Jupiter is a vector of only some 0.003
  // AU, so it is held to a tenth of that.
  const Case cases[] = {
      {"de430-2015-03-02.bsp", 399, 10,
       {-0.9405198262725922, 0.28669646142267247, 0.12429279850481811}, 1e-12},
      {"de430-2015-03-02.bsp", 301, 10,
       {-0.9422143167587087, 0.2887023766958792, 0.12492788501834924}, 1e-12},
      {"jup310-2015-03-02.bsp", 501, 10,
       {-4.046085183128438, 3.1646960721395825, 1.4551453429703018}, 1e-12},
      {"jup310-2015-03-02.bsp", 501, 599,
       {0.002320356586325185, 0.0014403386237824161, 0.0007254286472460268}, 1e-13},
  };
  for (const Case& c : cases) {
    ORVANE_REQUIRE_SHARED_DATA(std::string("spk/") + c.file);
    const std::string path = spk_test::shared_spk(c.file);
    std::vector<ProductRecord> records;
    ASSERT_EQ(discover_spk_products(path, nullptr, &records), kProbeAppended) << path;
    World w;
    for (const ProductRecord& r : records) ASSERT_TRUE(w.registry.add_product(r));
    ASSERT_EQ(w.evaluate(c.target, c.center, nullptr, 1, 2457084.25), 0) << c.file;
    EXPECT_NEAR(w.result.state.position.x, c.want.x, c.tolerance) << c.file << " " << c.target;
    EXPECT_NEAR(w.result.state.position.y, c.want.y, c.tolerance) << c.file << " " << c.target;
    EXPECT_NEAR(w.result.state.position.z, c.want.z, c.tolerance) << c.file << " " << c.target;
    if (c.target == 399) {
      // The velocity goes through the same chain (AU/day).
      EXPECT_NEAR(w.result.state.velocity.x, -0.005699383394831192, 1e-12);
      EXPECT_NEAR(w.result.state.velocity.y, -0.015035344725459886, 1e-12);
      EXPECT_NEAR(w.result.state.velocity.z, -0.006518322857103142, 1e-12);
    }
  }
}

TEST(BodyHandlerRegistry, EntriesHandlersAndRebuild) {
  BodyHandlerRegistry bodies;
  // Body 0 and a null handler are refused, and the lookup of 599 afterwards shows that a refused
  // call leaves no entry behind.
  EXPECT_FALSE(bodies.mark_native(0));
  EXPECT_FALSE(bodies.set_handler(0, planet_centre_handler));
  EXPECT_FALSE(bodies.set_handler(599, nullptr));
  EXPECT_EQ(bodies.find(599), nullptr);
  ASSERT_TRUE(register_body_handlers(&bodies));
  EXPECT_EQ(bodies.entries.size(), 10u);
  EXPECT_EQ(bodies.find(399)->handler, earth_from_barycentre_handler);
  EXPECT_EQ(bodies.find(301)->handler, moon_from_barycentre_handler);
  // 399 is left out of this list because the Earth has a handler of its own; these eight with the
  // Earth and the Moon make the ten entries.
  for (int32_t centre : {199, 299, 499, 599, 699, 799, 899, 999}) {
    EXPECT_EQ(bodies.find(centre)->handler, planet_centre_handler) << centre;
    EXPECT_EQ(bodies.find(centre)->native, 0) << centre;
  }
  EXPECT_EQ(bodies.entries.max_load_factor(), 1.0f);

  World w;
  w.add_kernel("external.bsp", {kSunSsb, {599, 5, 1.0, 1.0, 1.0}, {5, 0, 1.0, 1.0, 1.0}});
  BodyHandlerRegistry rebuilt;
  // The products have targets 10, 599 and 5. Body 599 already has a handler entry and is only
  // marked native, while 10 and 5 are new, so ten entries become twelve. Body 0 occurs only as a
  // centre and gets none.
  ASSERT_TRUE(rebuild_body_registry(&w.registry, &rebuilt));
  EXPECT_EQ(rebuilt.find(10)->native, 1);
  EXPECT_EQ(rebuilt.find(10)->handler, nullptr);
  EXPECT_EQ(rebuilt.find(599)->native, 1);
  EXPECT_EQ(rebuilt.find(599)->handler, planet_centre_handler);
  EXPECT_EQ(rebuilt.find(0), nullptr);
  EXPECT_EQ(rebuilt.entries.size(), 12u);
  EXPECT_FALSE(rebuild_body_registry(&w.registry, nullptr));

  // assign exchanges the contents.
  bodies.assign(&rebuilt);
  EXPECT_EQ(bodies.entries.size(), 12u);
  EXPECT_EQ(rebuilt.entries.size(), 10u);
  EXPECT_EQ(rebuilt.find(10), nullptr);
}

TEST(BodyHandlers, SynthesisFromFullCandidateEvaluations) {
  const Pair jupiter_sun{5, 10, 7.0e8, 1.0e8, -2.0e7};
  const Pair jupiter_centre{599, 5, 1.0e5, 2.0e5, 3.0e5};
  const Pair mercury{1, 10, 5.0e7, 1.0e7, 1.0e6};
  World w;
  w.add_kernel("external.bsp", {kEmbSun, kMoonEarth, jupiter_sun, jupiter_centre, mercury});
  // One request serves all the cases and only its target changes; the centre stays the Sun, so the
  // expected vectors are heliocentric.
  StateRequest request;
  request.center_id = 10;
  request.frame_id = 1;
  request.jd_tdb = at(kInstant);
  request.derivative_mask = 1;
  RouteStateResult result;
  EphemerisDiagnostic diagnostic;

  struct Case {
    BodyHandler handler;
    int32_t target;
    Status status;
    Vector3 want;
    const char* why;
  };
  const Vector3 m = au(kMoonEarth);
  // The two failures differ: -1001 is for a body this handler does not cover, -1010 for a covered
  // body with a component missing. The Saturn case has to stay last, since the checks after the
  // loop read the diagnostic it leaves.
  const Case cases[] = {
      {earth_from_barycentre_handler, 399, 0,
       sum({au(kEmbSun)}, {scaled(m, 0.012150584395829193)}), "Earth"},
      {moon_from_barycentre_handler, 301, 0, sum({au(kEmbSun), scaled(m, 0.9878494156041708)}),
       "Moon"},
      {planet_centre_handler, 599, 0, sum({au(jupiter_sun), au(jupiter_centre)}), "Jupiter"},
      {planet_centre_handler, 199, 0, au(mercury), "Mercury"},
      {planet_centre_handler, 399, -1001, Vector3{}, "the Earth is not a planet-centre body"},
      {planet_centre_handler, 699, -1010, Vector3{}, "Saturn's barycentre is missing"},
  };
  for (const Case& c : cases) {
    request.target_id = c.target;
    EXPECT_EQ(c.handler(&w.evaluator, request, &result, &diagnostic), c.status) << c.why;
    EXPECT_EQ(diagnostic.status, c.status) << c.why;
    // The result object is shared by the cases, so the zero expected after a failure also shows
    // that the previous body's position was cleared.
    expect_position(result.state.position, c.want, c.why);
    if (c.status == 0) {
      EXPECT_EQ(result.route.target_id, c.target) << c.why;
      EXPECT_EQ(result.route.center_id, 10) << c.why;
      EXPECT_TRUE(result.route.path.empty()) << c.why;
    }
  }
  EXPECT_EQ(diagnostic.component_target_id, 6);
  EXPECT_EQ(diagnostic.component_center_id, 10);

  EXPECT_EQ(planet_centre_handler(nullptr, request, &result, &diagnostic), -1);
  EXPECT_EQ(earth_from_barycentre_handler(&w.evaluator, request, nullptr, &diagnostic), -1);

  // A missing Moon-Earth component is reported as a missing component.
  World empty;
  request.target_id = 399;
  EXPECT_EQ(earth_from_barycentre_handler(&empty.evaluator, request, &result, &diagnostic),
            -1010);
  // Neither component exists in the empty World; the one named is the barycentre relative to the
  // Sun.
  EXPECT_EQ(diagnostic.component_target_id, 3);
  EXPECT_EQ(diagnostic.component_center_id, 10);
}

}  // namespace
}  // namespace orvane
