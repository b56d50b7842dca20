// Precession, nutation and Earth-rotation models and the matrix builders they
// rest on.
//
// The precession models (ids 0 to 3), the nutation models (ids 0 and 1) and
// the CIO-based frame method (id 1) are the built-ins that the model registry
// installs. The IAU models compute what the IAU SOFA routines of the same
// models compute, from the same published coefficient tables.
//
// Dates are SplitJulianDate instants in TT. T is Julian centuries of TT from
// J2000. The series functions take a two-part date (date1, date2) and are
// always called with date1 = 2451545.0 and date2 = days from J2000. Angles are
// radians; matrices rotate the coordinate frame (row-major, applied from the
// left; in A B the rotation B acts first).
//
// Every function that returns bool fails for a null output or an invalid date
// and writes nothing when it fails; the double-valued ones return NaN.
//
// Agreement with ERFA (precession_nutation_test, TT dates from about AD 1 to
// 3100): IAU 2000B nutation bit for bit; IAU 2000A and its IAU 2006 form
// within 1e-17 rad; the IAU 2006 and IAU 1976 precession matrices, the
// IAU 2006/2000A CIP X, Y and the CIO-based matrix within 1e-15 (1 + |T|);
// the long-term precession within 2e-14 (1 + |T|) of eraLtpb, which applies
// the frame bias to first order; the GMST polynomial within 4e-15 rad.
// Validity as the sources state it: IAU 2000B is a 1 mas approximation of
// IAU 2000A over 1995-2050 (McCarthy and Luzum 2003); the long-term
// precession holds over +-200,000 years from J2000 (Vondrak, Capitaine and
// Wallace 2011, A&A 534, A22).
#pragma once

#include <cstdint>

#include "constants/physical_constants.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

struct NutationAngles {
  double dpsi = 0.0;      // nutation in longitude
  double deps = 0.0;      // nutation in obliquity
  double eps_mean = 0.0;  // mean obliquity of the ecliptic of date
  double eps_true = 0.0;  // eps_mean + deps
};

// Options handed to a frame method.
struct FrameMethodOptions {
  double reserved[3] = {0.0, 0.0, 0.0};
  double angle0 = 0.0;  // method 1: celestial pole offset dX, radians
  double angle1 = 0.0;  // method 1: celestial pole offset dY, radians
  int32_t precession_model = 0;
  int32_t nutation_model = 0;
};

// Callback forms of the three model families. The built-in models ignore the
// options pointer and the frame methods the second time argument.
using PrecessionModelCallback = bool (*)(SplitJulianDate date_tt, const void* options, Matrix3* out,
                                         double* mean_obliquity);
using NutationModelCallback = bool (*)(SplitJulianDate date_tt, const void* options,
                                       NutationAngles* out);
using FrameMethodCallback = bool (*)(SplitJulianDate second_time, SplitJulianDate date_tt,
                                     const FrameMethodOptions* options, Matrix3* out);

// Mean obliquity of the ecliptic (radians) for T Julian centuries of TT: the
// IAU 2006 polynomial (Hilton et al. 2006, Celest. Mech. 94, 351) and the
// IAU 1980 one (Lieske et al. 1977, A&A 58, 1).
double mean_obliquity_iau2006(double t);
double mean_obliquity_iau1980(double t);

// Precession models: matrix from the mean equator and equinox of J2000 (the
// GCRS for models 0 and 1, which include the frame bias) to the mean equator
// and equinox of date. mean_obliquity may be null.
//
// 0: long-term precession (Vondrak, Capitaine and Wallace 2011) with the
//    frame bias applied as a full rotation product.
bool precession_long_term(SplitJulianDate date_tt, const void* options, Matrix3* out,
                          double* mean_obliquity);
// 1: IAU 2006 bias-precession from the Fukushima-Williams angles.
bool precession_iau2006(SplitJulianDate date_tt, const void* options, Matrix3* out,
                        double* mean_obliquity);
// 2: IAU 1976 precession from J2000; IAU 1980 mean obliquity.
bool precession_iau1976(SplitJulianDate date_tt, const void* options, Matrix3* out,
                        double* mean_obliquity);
// 3: Newcomb's precession in tropical millennia from J2000.
bool precession_newcomb_b1850(SplitJulianDate date_tt, const void* options, Matrix3* out,
                              double* mean_obliquity);

// Nutation models; eps_mean is the IAU 2006 mean obliquity in both.
// 0: IAU 2000B (77 luni-solar terms and fixed planetary offsets).
bool nutation_iau2000b(SplitJulianDate date_tt, const void* options, NutationAngles* out);
// 1: IAU 2000A adjusted for IAU 2006.
bool nutation_iau2000a(SplitJulianDate date_tt, const void* options, NutationAngles* out);

// IAU 2000A nutation (MHB2000 luni-solar and planetary series), radians, at
// the TT date date1 + date2 (days).
bool nutation_iau2000a_series(double date1, double date2, double* dpsi, double* deps);
// IAU 2000A adjusted for the IAU 2006 precession, radians, at a TT date.
bool nutation_iau2006a(SplitJulianDate date_tt, double* dpsi, double* deps);
// IAU 2006/2000A bias-precession-nutation matrix (GCRS to true of date) at
// the TT date date1 + date2 (days).
bool bias_precession_nutation_2006(double date1, double date2, Matrix3* out);
// CIO locator s (radians) at the TT date date1 + date2 (days) for the CIP
// coordinates x, y (unit-sphere components); NaN for a non-finite argument.
double cio_locator_s06(double date1, double date2, double x, double y);
// CIP coordinates X, Y (unit-sphere components) and the CIO locator s
// (radians), IAU 2006/2000A, at a TT date.
bool cip_xys_2006(SplitJulianDate date_tt, double* x, double* y, double* s);

// R1(-eps_true) R3(-dpsi) R1(eps_mean); deps is not read.
void nutation_matrix(const NutationAngles& angles, Matrix3* out);
// Celestial-to-intermediate matrix from the CIP coordinates x, y (unit-sphere
// components) and s (radians); false
// for a null output, a non-finite argument or x^2 + y^2 >= 1.
bool c2i_matrix_from_xys(double x, double y, double s, Matrix3* out);
// Polynomial part of Greenwich mean sidereal time, IAU 2006, radians; the
// Earth rotation angle is not included. NaN for an invalid date.
double gmst_2006_polynomial(SplitJulianDate date_tt);

// Frame method 1: the CIO-based celestial-to-intermediate matrix with the
// celestial pole offsets angle0 = dX and angle1 = dY of the options (a null
// options pointer means no offsets).
bool frame_matrix_cio_based(SplitJulianDate second_time, SplitJulianDate date_tt,
                            const FrameMethodOptions* options, Matrix3* out);

}  // namespace orvane
