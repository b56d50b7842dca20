// TDB - TT: the full Fairhead-Bretagnon series (with the topocentric terms
// and the adjustment to JPL planetary masses), the 7-term formula of USNO
// Circular 179, and the conversion of TDB back to TT by fixed-point
// iteration. All functions are pure and thread-safe.
//
// References: Fairhead and Bretagnon (1990), A&A 229, 240 (the 787-term
// series, the table of the published TDB-TT routine of IAU SOFA / ERFA,
// dtdb); Moyer (1981), Celest. Mech. 23, 33 and Murray (1983), Vectorial
// Astrometry (topocentric terms); Kaplan (2005), USNO Circular 179, eq. 2.6
// (the 7-term formula).
#pragma once

#include <cstdint>

#include "time/split_julian_date.h"

namespace orvane {

// TDB - TT in seconds for an observer on the Earth (Fairhead & Bretagnon
// 1990; topocentric terms after Moyer 1981 and Murray 1983). Agrees with
// ERFA's eraDtdb within 1e-12 s from -4000 to 8000, geocentric and
// topocentric (tdb_tt_test); the published routine states its accuracy as
// better than +-3 ns over 1950-2050.
//   t      TDB (TT serves) in Julian millennia from J2000
//   ut     universal time as a fraction of a day; only its signed fractional
//          part is used
//   elong  east longitude, radians
//   u, v   distance from the Earth's spin axis and north of the equatorial
//          plane, km; zero for both gives the geocentric value
// A non-finite t is returned as is; another non-finite argument gives NaN.
double tdb_minus_tt_series(double t, double ut, double elong, double u, double v);

// Geocentric TDB - TT in seconds from the full series at a TT (or TDB) date;
// built-in TDB-TT model 1. NaN for an invalid date.
double tdb_minus_tt_full(SplitJulianDate date);
// TDB - TT in seconds from the 7-term formula at a TT (or TDB) date;
// built-in TDB-TT model 0. Within 10 microseconds of the full series over
// 1600-2200, the range Circular 179 gives it (tdb_tt_test holds the bound;
// 9.5 us at most in a run sampled every 0.01 year).
// NaN for an invalid date.
double tdb_minus_tt_short(SplitJulianDate date);

// TT from a TDB date: tt <- tdb - f(tt) / 86400 days, starting at tt = tdb,
// f the full series for model 1 and the short formula for any other model.
// With tolerance 0 exactly `count` steps are taken; with a positive
// tolerance (days) it stops once a step moves tt by no more than it, and
// otherwise returns the value after `count` steps. False (out untouched)
// when out is null, tdb is invalid, count <= 0, the tolerance is negative
// or not finite, or a step yields a non-finite value or cannot be added.
bool tdb_to_tt_iterate(SplitJulianDate tdb, int32_t model, int32_t count, SplitJulianDate* out,
                       double tolerance);

}  // namespace orvane
