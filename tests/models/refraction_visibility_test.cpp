/*
 * Checks five refraction models and two visibility criteria against formulas written out in the
 * tests, against one another and, when ORVANE_HAVE_ERFA is defined, against results built from
 * ERFA's refraction constants. The refraction functions return the bending in radians and answer
 * unusable input with 0. The visibility functions instead return whether they could evaluate the
 * input and put the verdict in the result, so a successful call may still say that the object is
 * not visible. Their tests start from night_star and change single fields, restoring the baseline
 * where earlier changes would interfere.
 */
#include "models/refraction_visibility.h"

#include <gtest/gtest.h>

#include <cmath>

#ifdef ORVANE_HAVE_ERFA
#include <erfa.h>
#endif
#include "reference_data.h"

namespace orvane {
namespace {

constexpr double kDeg = M_PI / 180.0;
// One sixtieth of kDeg, in radians.
constexpr double kArcmin = 0.0002908882086657216;

// Gives the models one signature so that tests can loop over them by number. Iteration limits,
// tolerances, humidity (0.5) and wavelength (0.55) are fixed here; altitude is in radians.
double all_models(int model, double altitude, double pressure, double temperature) {
  switch (model) {
    case 0: return refraction_saemundsson(altitude, pressure, temperature);
    case 1: return refraction_bennett_iterative(10, altitude, pressure, temperature, 1e-9);
    case 2: return refraction_blended(altitude, pressure, temperature);
    case 3: return refraction_integrated(10, altitude, pressure, temperature, 1e-12);
    default: return refraction_constants_model(altitude, pressure, temperature, 0.5, 0.55);
  }
}

TEST(Refraction, UnusableInputsGiveZero) {
  // The range of models is inclusive. Rows that stop at 3 leave out the constants model, which
  // clamps pressure and temperature to usable values instead of refusing them.
  struct Case {
    double altitude, pressure, temperature;
    int first_model, last_model;
    const char* why;
  };
  const Case cases[] = {
      {-2 * kDeg, 1010, 10, 0, 4, "below -1 degree"},
      {0.5, 0, 10, 0, 3, "no air"},
      {0.5, 1010, -273, 0, 3, "temperature + 273 not positive"},
      {NAN, 1010, 10, 0, 4, "NaN altitude"},
      {0.5, NAN, 10, 0, 4, "NaN pressure"},
      {0.5, 1010, NAN, 0, 4, "NaN temperature"},
      {M_PI / 2 + 0.1, 1010, 10, 0, 4, "beyond the zenith"},
      {0.5, INFINITY, 10, 0, 4, "infinite pressure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (int model = c.first_model; model <= c.last_model; ++model) {
      EXPECT_EQ(all_models(model, c.altitude, c.pressure, c.temperature), 0.0) << "model " << model;
    }
  }
  // Model 4 clamps the pressure and gives (nearly) nothing without air.
  EXPECT_NEAR(refraction_constants_model(0.3, 0.0, 10, 0.5, 0.55), 0.0, 1e-15);
  // Clamping does not extend to NaN: an undefined humidity gives zero refraction.
  EXPECT_EQ(refraction_constants_model(0.3, 1010, 10, NAN, 0.55), 0.0);
  // Iteration controls.
  EXPECT_EQ(refraction_bennett_iterative(0, 0.3, 1010, 10, 1e-9), 0.0);
  // A tolerance of zero is refused outright, not taken as a request to use up the iterations.
  EXPECT_EQ(refraction_bennett_iterative(5, 0.3, 1010, 10, 0.0), 0.0);
  EXPECT_EQ(refraction_bennett_iterative(5, M_PI / 2, 1010, 10, 1e-9), 0.0);  // outside [-1, 89.9]
  EXPECT_EQ(refraction_integrated(0, 0.3, 1010, 10, 1e-9), 0.0);
  EXPECT_EQ(refraction_integrated(5, 0.3, 1010, 10, 0.0), 0.0);
  EXPECT_EQ(refraction_integrated(5, M_PI / 2, 1010, 10, 1e-12), 0.0);  // zenith
}

TEST(Refraction, PublishedFormulas) {
  // Saemundsson at the horizon, standard conditions.
  EXPECT_NEAR(refraction_saemundsson(0.0, 1010, 10), 1.02 / std::tan(10.3 / 5.11 * kDeg) * kArcmin, 1e-15);
  // Worked through, 10.3 / 5.11 is 2.016 degrees, whose tangent is 0.03519, and 1.02 / 0.03519 is
  // 28.98 arcminutes. This guards against a unit error that the line above could share with the
  // code.
  EXPECT_NEAR(refraction_saemundsson(0.0, 1010, 10) / kArcmin, 29.0, 0.1);
  // Bennett with one iteration: the formula for the true altitude.
  const double h = 20.0;
  // Pressure and temperature factor of this formula. It is 0.9993 rather than 1 even at 1010 and
  // 10 degrees, so it cannot be left out at these tolerances.
  const double p = 1010 * 0.28 / 283.0;
  EXPECT_NEAR(refraction_bennett_iterative(1, h * kDeg, 1010, 10, 1e-9),
              0.016667 / std::tan((h + 7.31 / (h + 4.4)) * kDeg) * p * kDeg, 1e-15);
  // Iterated, the apparent altitude satisfies the formula.
  const double r = refraction_bennett_iterative(20, h * kDeg, 1010, 10, 1e-12) / kDeg;
  // Converged means that the formula, evaluated at the apparent altitude h + r, returns r itself.
  // A single pass evaluates it at h and is about 1e-4 degrees off here, far outside the 1e-10
  // allowed below.
  const double e = h + r;
  EXPECT_NEAR(r, 0.016667 / std::tan((e + 7.31 / (e + 4.4)) * kDeg) * p, 1e-10);
  // The blend at 15 degrees is the mean of its two formulas.
  const double tz = std::tan(75.0 * kDeg);
  // The series is in arcseconds, hence the division by 60. Here it gives 3.553 arcminutes and the
  // low-altitude formula 3.675, so the blend is 3.614.
  const double series = (58.276 * tz - 0.0824 * tz * tz * tz) / 60.0;
  const double low = 1.02 / std::tan((15.0 + 10.3 / 20.11) * kDeg);
  EXPECT_NEAR(refraction_blended(15 * kDeg, 1010, 10), 0.5 * (series + low) * kArcmin, 1e-15);
  // At 40 degrees the low-altitude formula has no share left, and the series alone is expected.
  EXPECT_NEAR(refraction_blended(40 * kDeg, 1010, 10),
              (58.276 * std::tan(50 * kDeg) - 0.0824 * std::pow(std::tan(50 * kDeg), 3)) / 60.0 * kArcmin, 1e-15);
}

TEST(Refraction, ModelsAgreeWhereTheyShould) {
  // Away from the horizon every model gives about 58 arcsec tan z at
  // standard conditions; the ray trace within a fraction of an arcsecond.
  for (double altitude_deg : {20.0, 45.0, 70.0}) {
    SCOPED_TRACE(altitude_deg);
    const double altitude = altitude_deg * kDeg;
    const double reference = refraction_constants_model(altitude, 1013.25, 10, 0.0, 0.55);
    // Model 4 is left out because it supplies the reference, computed with dry air instead of the
    // humidity that all_models fixes.
    for (int model = 0; model <= 3; ++model) {
      EXPECT_NEAR(all_models(model, altitude, 1013.25, 10), reference, 0.05 * reference) << model;
    }
    EXPECT_NEAR(refraction_integrated(10, altitude, 1013.25, 10, 1e-12), reference, 0.01 * reference);
  }
  // At the horizon the ray trace gives the familiar half degree.
  EXPECT_NEAR(refraction_integrated(20, 0.0, 1013.25, 10, 1e-12) / kDeg, 0.55, 0.1);
}

#ifdef ORVANE_HAVE_ERFA
TEST(AgainstErfa, RefractionConstants) {
  struct Case {
    double pressure, temperature, humidity, wavelength;
  };
  // The wavelength of 2e4 micrometres selects ERFA's radio branch, which starts above 100. Zero
  // pressure makes both constants zero, so the expected refraction vanishes apart from rounding.
  const Case cases[] = {{1013.25, 15, 0.5, 0.55}, {700, -20, 0.1, 0.4}, {1030, 35, 0.9, 1.2},
                        {800, 5, 0.3, 2e4}, {0.0, 10, 0.5, 0.55}};
  for (const Case& c : cases) {
    double a = 0.0, b = 0.0;
    eraRefco(c.pressure, c.temperature, c.humidity, c.wavelength, &a, &b);
    // The lowest altitude is near the floor of 0.05 on the sine used below: sin 0.06 is 0.05996.
    for (double altitude : {0.06, 0.3, 0.8, 1.4}) {
      // The observed direction after the A tan z + B tan^3 z step.
      const double cel = std::cos(altitude), sel = std::sin(altitude);
      const double tz = cel / std::fmax(sel, 0.05);
      const double w = b * tz * tz;
      // The constants apply to the observed zenith distance, but the altitude given is the
      // unrefracted one. The denominator is a Newton correction that allows for this without
      // iterating.
      const double del = (a + w) * tz / (1.0 + (a + 3.0 * w) / (std::fmax(sel, 0.05) * std::fmax(sel, 0.05)));
      const double cosdel = 1.0 - del * del / 2.0;
      // The direction is turned by del as a vector, with cosdel as the second-order cosine, and
      // the refraction is the new altitude minus the old. Applying del directly as an angle would
      // not match to 1e-15.
      const double expected = std::atan2(sel * cosdel + del * cel, cel * (cosdel - del * std::fmax(sel, 0.05) / cel)) -
                              altitude;
      EXPECT_NEAR(refraction_constants_model(altitude, c.pressure, c.temperature, c.humidity, c.wavelength),
                  expected, 1e-15);
      // The request carries humidity in percent while the function takes a fraction, so 0.5
      // becomes 50.
      RefractionRequest request{altitude, c.pressure, c.temperature, c.humidity * 100.0, c.wavelength, 0, 0.0};
      EXPECT_NEAR(refraction_model4(&request), expected, 1e-15);
    }
  }
}
#else
TEST(AgainstErfa, RefractionConstants) { ORVANE_ERFA_ABSENT(); }
#endif

// A second-magnitude star at 30 degrees on a dark night, which both criteria call visible. NaN in
// the two brightness fields means not given, so the sky is computed; the Moon is switched off.
VisibilityInput night_star() {
  VisibilityInput in;
  in.magnitude = 2.0;
  in.altitude = 30 * kDeg;
  in.azimuth = 1.0;
  in.sun_altitude = -20 * kDeg;
  in.sun_azimuth = 4.0;
  in.sun_separation = 110 * kDeg;
  in.extinction = 0.25;
  in.sky_brightness = NAN;
  in.dark_sky_brightness = NAN;
  in.moon_altitude = -0.5;
  in.moon_azimuth = 0.0;
  in.moon_phase_angle = 0.5;
  in.include_moon = 0;
  return in;
}

TEST(Visibility, EmpiricalCriterion) {
  VisibilityResult r;
  VisibilityInput in = night_star();
  ASSERT_TRUE(evaluate_visibility_empirical(&in, &r));
  EXPECT_EQ(r.visible, 1);
  EXPECT_EQ(r.reserved[0], -1);
  EXPECT_TRUE(std::isnan(r.total_sky_brightness));  // not this model's field
  // At 60 degrees from the zenith this is 1.9996, slightly less than the plain secant of 2. The
  // loss checked below counts only the air beyond one airmass, (x - 1) * 0.25, or about 0.25
  // magnitude.
  const double x = 1.0 / (std::cos(60 * kDeg) + 0.025 * std::exp(-11.0 * std::cos(60 * kDeg)));
  EXPECT_NEAR(r.airmass, x, 1e-15);
  EXPECT_NEAR(r.extinction_loss, (x - 1) * 0.25, 1e-15);
  // Bright twilight: never visible while the Sun is above -0.85 degrees.
  for (double sun : {-0.8, 0.0, 10.0}) {
    in.sun_altitude = sun * kDeg;
    // Bright enough that the Sun's altitude, not the object's faintness, must decide the verdict.
    in.magnitude = -4.0;
    ASSERT_TRUE(evaluate_visibility_empirical(&in, &r));
    EXPECT_EQ(r.visible, 0) << sun;
  }
  // The two pieces of the required Sun altitude do not meet at m + r = 4.2:
  // -7.636 degrees just below, -12.142 just above.
  in = night_star();
  in.altitude = M_PI / 2;
  in.sun_separation = 90 * kDeg;
  ASSERT_TRUE(evaluate_visibility_empirical(&in, &r));
  // The loss at the zenith is not quite zero: the airmass formula gives about 1 - 4.2e-7 there,
  // hence a loss near -1e-7. That is a hundred times the 1e-9 step used below, so assuming zero
  // would put both magnitudes on the same side of 4.2.
  const double loss = r.extinction_loss;
  in.magnitude = 4.2 - loss - 1e-9;
  ASSERT_TRUE(evaluate_visibility_empirical(&in, &r));
  EXPECT_NEAR(r.required_sun_altitude / kDeg, -1.23 * 4.2 - 2.47, 1e-6);
  in.magnitude = 4.2 - loss + 1e-9;
  ASSERT_TRUE(evaluate_visibility_empirical(&in, &r));
  EXPECT_NEAR(r.required_sun_altitude / kDeg, -6.61 * 4.2 + 15.62, 1e-6);
  // Bad input.
  in.extinction = 0.0;
  EXPECT_FALSE(evaluate_visibility_empirical(&in, &r));
  // A refused input resets this field, so values from the earlier successful call do not remain in
  // it.
  EXPECT_TRUE(std::isnan(r.magnitude));
  EXPECT_FALSE(evaluate_visibility_empirical(nullptr, &r));
  EXPECT_FALSE(evaluate_visibility_empirical(&in, nullptr));
}

TEST(Visibility, SchaeferCriterion) {
  VisibilityInput in = night_star();
  VisibilityResult r;
  // A given sky brightness replaces both the background and the moonlight;
  // the night thresholds hold below 1479.1 nL and the day ones from there.
  struct Case {
    double sky;
    double c1, c2;
  };
  // The limit belongs to the day constants. At 1479.0 the night pair gives a root of 5.315 and a
  // threshold of 4.48e-9; at 1479.1 the day pair gives 1.043 and 4.86e-9, so choosing the wrong
  // pair is easily seen.
  const Case cases[] = {{1479.0, 1.5848931924611e-10, 0.012589254117942},
                        {1479.1, 4.4668359215096e-9, 1.2589254117942e-6}};
  for (const Case& c : cases) {
    in.sky_brightness = c.sky;
    in.include_moon = 1;  // ignored with a known sky
    ASSERT_TRUE(evaluate_visibility_schaefer(&in, &r));
    EXPECT_EQ(r.moon_sky_brightness, 0.0);
    EXPECT_EQ(r.total_sky_brightness, c.sky);
    const double root = 1.0 + std::sqrt(c.c2 * c.sky);
    EXPECT_NEAR(r.threshold_illuminance, c.c1 * root * root, 1e-25);
    // Extinction here is charged for the whole airmass, unlike the empirical criterion's airmass
    // minus one.
    EXPECT_NEAR(r.limiting_magnitude, -2.5 * std::log10(c.c1 * root * root) - 16.57 - r.airmass * 0.25, 1e-12);
  }
  // Computed sky: a dark night shows a second-magnitude star, moonlight
  // brightens the sky.
  in = night_star();
  ASSERT_TRUE(evaluate_visibility_schaefer(&in, &r));
  EXPECT_EQ(r.visible, 1);
  EXPECT_GT(r.limiting_magnitude, 5.0);
  const double dark = r.total_sky_brightness;
  in.include_moon = 1;
  in.moon_altitude = 40 * kDeg;
  in.moon_azimuth = 1.3;
  ASSERT_TRUE(evaluate_visibility_schaefer(&in, &r));
  EXPECT_GT(r.moon_sky_brightness, 0.0);
  // Moonlight adds to the other sources and leaves them unchanged. The tolerance is relative
  // because the sum is rounded at its own scale.
  EXPECT_NEAR(r.total_sky_brightness, dark + r.moon_sky_brightness, 1e-9 * r.total_sky_brightness);
  EXPECT_EQ(r.moon_sky_brightness, moonlight_sky_brightness(in));
  // Refusals.
  in.include_moon = 2;
  // The field is a strict switch: values other than 0 and 1 are refused, not read as true.
  EXPECT_FALSE(evaluate_visibility_schaefer(&in, &r));
  in.include_moon = 1;
  in.moon_phase_angle = NAN;
  EXPECT_FALSE(evaluate_visibility_schaefer(&in, &r));
  in = night_star();
  in.sky_brightness = -1.0;
  EXPECT_FALSE(evaluate_visibility_schaefer(&in, &r));
  // Back to a computed sky, so the zero dark-sky value on the next line is the reason for the
  // refusal. NaN would have meant not given; zero counts as given and is invalid.
  in.sky_brightness = NAN;
  in.dark_sky_brightness = 0.0;
  EXPECT_FALSE(evaluate_visibility_schaefer(&in, &r));
  in = night_star();
  in.sun_separation = NAN;
  EXPECT_FALSE(evaluate_visibility_schaefer(&in, &r));
}

}  // namespace
}  // namespace orvane
