/*
 * Tests a registry that maps integer ids to model callbacks and runs them through compute
 * functions. A lookup takes either an id or, for precession, nutation and aberration, -1 for the
 * first model in a settable order. The registry is shared by the whole program: tests that change
 * one of those three orders hold a RestoreOrders object, while models they register are not
 * removed again. Results obtained through the registry are compared with direct calls to the same
 * model functions, and refused calls are checked for their failure value.
 */
#include "models/model_registry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "astrometry/aberration_models.h"
#include "time/delta_t.h"
#include "time/tdb_tt.h"

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

const SplitJulianDate kDate{2460000, 0.25};

double max_abs_difference(const Matrix3& a, const Matrix3& b) {
  double worst = 0.0;
  for (int i = 0; i < 9; ++i) worst = std::fmax(worst, std::fabs(a.m[i] - b.m[i]));
  return worst;
}

// Each test that changes an order puts the built-in one back.
struct RestoreOrders {
  // Running as a destructor, this also takes effect when a failed ASSERT leaves the test early.
  // Precession tries id 1 before 0; ids 2 and 3 are in no default order and are reached only by
  // id.
  ~RestoreOrders() {
    const int32_t precession[] = {1, 0};
    const int32_t nutation[] = {0, 1};
    const int32_t aberration[] = {0};
    set_precession_model_order(precession, 2);
    set_nutation_model_order(nutation, 2);
    set_aberration_model_order(aberration, 1);
  }
};

TEST(ModelRegistry, LookUpByIdAndPreferredOrder) {
  RestoreOrders restore;
  ModelEntry<PrecessionModelCallback> p;
  ASSERT_TRUE(find_precession_model(-1, &p));
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(p.callback, &precession_iau2006);
  ModelEntry<NutationModelCallback> n;
  ASSERT_TRUE(find_nutation_model(-1, &n));
  EXPECT_EQ(n.id, 0);
  ModelEntry<AberrationModelCallback> a;
  ASSERT_TRUE(find_aberration_model(-1, &a));
  EXPECT_EQ(a.id, 0);
  // A failed lookup clears the entry instead of keeping the 9. Since 0 is also a valid id, callers
  // must rely on the return value or the null callback.
  p.id = 9;
  EXPECT_FALSE(find_precession_model(5, &p));
  EXPECT_EQ(p.id, 0);
  EXPECT_EQ(p.callback, nullptr);
  EXPECT_FALSE(find_precession_model(0, nullptr));

  struct OrderCase {
    std::vector<int32_t> ids;
    bool ok;
    int32_t first_after;
    const char* why;
  };
  // The rows build on each other: the first puts 0 in front, the two refused ones must leave it
  // there, and the last puts 3 in front.
  const OrderCase cases[] = {
      {{0}, true, 0, "a registered id moves to the front"},
      {{0, 0}, false, 0, "a repeated id is refused; the order stays"},
      {{7}, false, 0, "an unregistered id is refused"},
      {{3, 2, 1, 0}, true, 3, "every built-in model"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(set_precession_model_order(c.ids.data(), static_cast<int32_t>(c.ids.size())), c.ok);
    ASSERT_TRUE(find_precession_model(-1, &p));
    EXPECT_EQ(p.id, c.first_after);
  }
  EXPECT_FALSE(set_precession_model_order(nullptr, 2));  // the list pointer is checked first
  EXPECT_FALSE(set_precession_model_order(nullptr, -1));
  // A null list is accepted when the count is 0, as there is nothing to read.
  EXPECT_TRUE(set_nutation_model_order(nullptr, 0));  // an empty order...
  EXPECT_FALSE(find_nutation_model(-1, &n));          // ...finds nothing for -1
  EXPECT_TRUE(find_nutation_model(1, &n));            // but ids still resolve
  const int32_t shadow[] = {3, 3, 99};
  EXPECT_TRUE(set_shadow_model_order(shadow, 3));  // no checks for the shadow order
  // Here a null list is refused even with a count of 0, unlike the nutation order above.
  EXPECT_FALSE(set_shadow_model_order(nullptr, 0));
}

TEST(ModelRegistry, UnregisteredModelsFail) {
  Matrix3 m;
  NutationAngles angles;
  EXPECT_FALSE(compute_precession(7, kDate, nullptr, &m, nullptr));
  // Another negative id is not a request for the preferred model; here only a registered key would
  // do.
  EXPECT_FALSE(compute_nutation(-5, kDate, nullptr, &angles));
  EXPECT_FALSE(compute_celestial_to_intermediate(-1, kDate, kDate, nullptr, &m));  // -1 is a plain key here
  EXPECT_FALSE(compute_celestial_to_intermediate(2, kDate, kDate, nullptr, &m));
  // Functions that return a number signal failure with NaN, because 0 could be a real result.
  // Callers need isnan, as comparing with NaN by == is false.
  EXPECT_TRUE(std::isnan(compute_tdb_minus_tt(7, kDate, nullptr)));
  EXPECT_TRUE(std::isnan(compute_delta_t_base(7, kDate, nullptr)));
  EXPECT_TRUE(std::isnan(compute_delta_t(7, 441, kDate, nullptr, nullptr)));
  EXPECT_TRUE(std::isnan(compute_refraction(9, nullptr)));
  SplitJulianDate tt;
  EXPECT_FALSE(compute_tt_from_tdb(2, kDate, nullptr, &tt));
}

TEST(ModelRegistry, BuiltinModelsRunThroughTheRegistry) {
  Matrix3 direct, through;
  double eps_direct = 0.0, eps_through = 0.0;
  using Precession = bool (*)(SplitJulianDate, const void*, Matrix3*, double*);
  // The position in this array is the registry id, so reordering it would compare the wrong
  // models.
  const Precession models[] = {precession_long_term, precession_iau2006, precession_iau1976,
                               precession_newcomb_b1850};
  for (int32_t id = 0; id < 4; ++id) {
    ASSERT_TRUE(models[id](kDate, nullptr, &direct, &eps_direct));
    ASSERT_TRUE(compute_precession(id, kDate, nullptr, &through, &eps_through));
    // Both calls run the same function on the same input, so no tolerance is allowed.
    EXPECT_EQ(max_abs_difference(direct, through), 0.0) << id;
    EXPECT_EQ(eps_direct, eps_through);
  }
  EXPECT_EQ(compute_tdb_minus_tt(0, kDate, nullptr), tdb_minus_tt_short(kDate));
  EXPECT_EQ(compute_tdb_minus_tt(1, kDate, nullptr), tdb_minus_tt_full(kDate));
  EXPECT_EQ(compute_delta_t_base(0, kDate, nullptr), delta_t_for_split_jd(kDate));
  // Both built-in ephemeris bindings point at correction 0: no correction.
  EXPECT_EQ(compute_delta_t(0, 441, kDate, nullptr, nullptr), compute_delta_t_base(0, kDate, nullptr));
  EXPECT_EQ(compute_delta_t(0, 431, kDate, nullptr, nullptr), compute_delta_t_base(0, kDate, nullptr));
  // A missing binding means a correction of 0.0, not NaN, so Delta T falls back to the base value.
  EXPECT_EQ(compute_delta_t_correction(0, 440, kDate, nullptr), 0.0);  // not bound
  // TT from TDB: four steps and tolerance 0 without options; a count that
  // is not positive means 4 and a NaN tolerance 0.
  SplitJulianDate tt, expected;
  ASSERT_TRUE(tdb_to_tt_iterate(kDate, 1, 4, &expected, 0.0));
  ASSERT_TRUE(compute_tt_from_tdb(1, kDate, nullptr, &tt));
  EXPECT_TRUE(split_jd_equal(tt, expected));
  const TtFromTdbOptions odd{-2, NAN};
  ASSERT_TRUE(compute_tt_from_tdb(1, kDate, &odd, &tt));
  EXPECT_TRUE(split_jd_equal(tt, expected));
  // Refraction model 4 gets the humidity as a fraction.
  const RefractionRequest request{0.3, 1000.0, 12.0, 60.0, 0.55, 0, 0.0};
  // The 60.0 in the request is a percentage and reaches the model as 0.6. Model 0 below uses only
  // the first three values of the request.
  EXPECT_EQ(compute_refraction(4, &request), refraction_constants_model(0.3, 1000.0, 12.0, 0.6, 0.55));
  EXPECT_EQ(compute_refraction(0, &request), refraction_saemundsson(0.3, 1000.0, 12.0));
  VisibilityInput in;
  VisibilityResult r;
  EXPECT_FALSE(compute_visibility(0, &in, &r));  // extinction 0 is refused by the model
  EXPECT_FALSE(compute_visibility(5, &in, &r));
}

TEST(ModelRegistry, RegistrationRules) {
  RestoreOrders restore;
  // A null callback changes nothing.
  register_precession_model(2, nullptr);
  ModelEntry<PrecessionModelCallback> p;
  ASSERT_TRUE(find_precession_model(2, &p));
  EXPECT_EQ(p.callback, &precession_iau1976);
  // A new model under a fresh id, then in the order.
  auto fixed = [](SplitJulianDate, const void*, Matrix3* out, double* eps) {
    matrix_identity(out);
    // The obliquity output is optional, so a callback has to test the pointer before writing.
    if (eps != nullptr) *eps = 0.5;
    return true;
  };
  // The lambda captures nothing, which lets it convert to a plain function pointer.
  register_precession_model(40, fixed);
  const int32_t order[] = {40, 1};
  // This has to follow the registration, since an order naming an unknown id is refused.
  ASSERT_TRUE(set_precession_model_order(order, 2));
  double eps = 0.0;
  Matrix3 m;
  // -1 picks the first id of the order, 40; the obliquity 0.5 proves that its callback ran.
  ASSERT_TRUE(compute_precession(-1, kDate, nullptr, &m, &eps));
  EXPECT_EQ(eps, 0.5);
  // Visibility models need a positive extinction.
  register_visibility_model(VisibilityModelEntry{7, evaluate_visibility_empirical, {0, 0, 0, 0}, 0.0});
  VisibilityInput in;
  VisibilityResult r;
  // A positive extinction in the input rules out the model's own refusal, leaving the missing
  // registration as the reason for failure.
  in.extinction = 0.3;
  EXPECT_FALSE(compute_visibility(7, &in, &r));  // not registered: no result written either
  register_visibility_model(VisibilityModelEntry{7, evaluate_visibility_empirical, {0, 0, 0, 0}, 0.3});
  EXPECT_TRUE(compute_visibility(7, &in, &r));
  // Delta T corrections: binding needs a registered non-zero correction.
  EXPECT_FALSE(bind_delta_t_correction(0, 440, 9));
  // Once correction 9 exists, the same binding that was refused above succeeds.
  register_delta_t_correction(9, [](SplitJulianDate, int32_t, int32_t, void*) { return 1.5; });
  EXPECT_TRUE(bind_delta_t_correction(0, 440, 9));
  EXPECT_EQ(compute_delta_t_correction(0, 440, kDate, nullptr), 1.5);
  // The full value is the base model plus the bound correction, 1.5 here.
  EXPECT_EQ(compute_delta_t(0, 440, kDate, nullptr, nullptr), compute_delta_t_base(0, kDate, nullptr) + 1.5);
  // Binding to 0 switches the correction off again for this pair.
  EXPECT_TRUE(bind_delta_t_correction(0, 440, 0));
  EXPECT_EQ(compute_delta_t_correction(0, 440, kDate, nullptr), 0.0);
  // Negative ephemeris numbers and model ids are ordinary keys.
  EXPECT_TRUE(bind_delta_t_correction(-3, -1, 9));
  EXPECT_EQ(compute_delta_t_correction(-3, -1, kDate, nullptr), 1.5);
  // Swapping the two numbers finds nothing, so model id and ephemeris number form an ordered key.
  EXPECT_EQ(compute_delta_t_correction(-1, -3, kDate, nullptr), 0.0);
  EXPECT_TRUE(register_shadow_model(ShadowModelEntry{8, {1, 2, 3}}));
  EXPECT_TRUE(register_lunar_radius_model(LunarRadiusModelEntry{4, 1737.0}));
}

TEST(FrameMethods, EquinoxBasedUsesThePrecessionModelsObliquity) {
  FrameMethodOptions options;
  // Model 3 is the Newcomb precession and nutation model 1 is IAU 2000A, so the expected matrix
  // can be built from direct calls to those two.
  options.precession_model = 3;
  options.nutation_model = 1;
  Matrix3 m;
  ASSERT_TRUE(compute_celestial_to_intermediate(0, kDate, kDate, &options, &m));
  Matrix3 p;
  double eps = 0.0;
  ASSERT_TRUE(precession_newcomb_b1850(kDate, nullptr, &p, &eps));
  NutationAngles angles;
  ASSERT_TRUE(nutation_iau2000a(kDate, nullptr, &angles));
  // The nutation model's own mean obliquity is replaced by the one from precession, so both
  // rotations share the same ecliptic. The true obliquity must then be recomputed as eps + deps,
  // or the two angles would not belong together.
  angles.eps_mean = eps;
  angles.eps_true = eps + angles.deps;
  Matrix3 n, expected;
  nutation_matrix(angles, &n);
  // Precession acts on a vector first, so it is the right-hand factor.
  matrix_multiply(&expected, n, p);
  EXPECT_EQ(max_abs_difference(m, expected), 0.0);
  // Unregistered model ids fail without writing.
  options.nutation_model = 5;
  Matrix3 untouched;
  EXPECT_FALSE(compute_celestial_to_intermediate(0, kDate, kDate, &options, &untouched));
  EXPECT_EQ(untouched.m[0], 0.0);
  // Method 1 is the CIO-based matrix.
  ASSERT_TRUE(compute_celestial_to_intermediate(1, kDate, kDate, &options, &m));
  // The options still name the unregistered nutation model 5, so this method succeeds without
  // looking it up.
  ASSERT_TRUE(frame_matrix_cio_based(kDate, kDate, &options, &expected));
  EXPECT_EQ(max_abs_difference(m, expected), 0.0);
}

#ifdef ORVANE_HAVE_ERFA
TEST(AgainstErfa, EquinoxBasedFrameMethod) {
  // IAU 2006 precession with IAU 2000A nutation: the classical N P product
  // agrees with the four-angle bias-precession-nutation matrix.
  FrameMethodOptions options;
  options.precession_model = 1;
  options.nutation_model = 1;
  for (double days : {-36525.0, 0.0, 8766.25, 36525.0}) {
    // Taking the floor keeps the fraction in [0, 1) for negative offsets too. For 8766.25 the date
    // becomes day 2460311 with fraction 0.25.
    const SplitJulianDate date{2451545 + static_cast<int64_t>(std::floor(days)), days - std::floor(days)};
    Matrix3 m;
    ASSERT_TRUE(compute_celestial_to_intermediate(0, date, date, &options, &m));
    double ref[3][3];
    eraPnm06a(2451545.0, days, ref);
    Matrix3 r;
    // Flattens the 3 by 3 array row by row; entry 5, for example, is ref[1][2].
    for (int i = 0; i < 9; ++i) r.m[i] = ref[i / 3][i % 3];
    EXPECT_LT(max_abs_difference(m, r), 1e-11) << days;
  }
}
#else
// Builds without ERFA keep a test of the same name, so the list of tests does not depend on the
// library.
TEST(AgainstErfa, EquinoxBasedFrameMethod) { ORVANE_ERFA_ABSENT(); }
#endif

}  // namespace
}  // namespace orvane
