#!/usr/bin/python3
"""Reference apparent places of the Sun from the DE430 excerpt, computed with
Debian's python3-jplephem (states) and python3-erfa (aberration, precession,
nutation), for the tests of the body-state pipeline.

Usage: /usr/bin/python3 tools/sun_apparent_reference.py DE430_BSP OUT_FILE

The chain is barycentric and independent of the pipeline's geocentric one:
the Earth at t from (0 -> 3) + (3 -> 399), the Sun at t - tau from (0 -> 10),
the light time tau iterated to convergence, relativistic stellar aberration
(eraAb) with the Earth's barycentric velocity and its distance from the Sun,
no deflection (the Sun's own light), then the IAU 2006 bias-precession and
IAU 2000B nutation matrix (eraPn06 with eraNut00b) and R1(eps_A + d eps) into
the true ecliptic of date. TT = TDB - eraDtdb at the geocentre.

The output is a C++ initialiser list of rows: TDB and TT (Julian dates), the
apparent longitude and latitude (radians) and the light-time distance |p| (AU).
On stderr the tool prints how far the IAU 2000A nutation (eraNut06a) moves
each longitude, for the notes.
"""

import math
import sys

import erfa
import numpy as np
from jplephem.spk import SPK

AU_KM = 149597870.7
C_AU_PER_DAY = 299792.458 * 86400.0 / AU_KM

# TDB instants inside the span every needed segment of the excerpt covers
# (2457080.5 to 2457088.5), far enough from its start for the light time.
INSTANTS = [2457080.75, 2457081.5, 2457082.25, 2457083.0, 2457084.125, 2457085.5,
            2457086.875, 2457087.625, 2457088.375]


def state(kernel, center, target, jd):
    p, v = kernel[center, target].compute_and_differentiate(jd)
    return np.asarray(p) / AU_KM, np.asarray(v) / AU_KM  # AU, AU/day


def apparent(kernel, tdb, nutation):
    e3, ev3 = state(kernel, 0, 3, tdb)
    e, ev = state(kernel, 3, 399, tdb)
    earth, earth_v = e3 + e, ev3 + ev
    sun_now, _ = state(kernel, 0, 10, tdb)
    tau = 0.0
    for _ in range(20):
        sun, _ = state(kernel, 0, 10, tdb - tau)
        p = sun - earth
        tau_next = np.linalg.norm(p) / C_AU_PER_DAY
        if abs(tau_next - tau) < 1e-16:
            tau = tau_next
            break
        tau = tau_next
    sun, _ = state(kernel, 0, 10, tdb - tau)
    p = sun - earth
    distance = np.linalg.norm(p)
    v = earth_v / C_AU_PER_DAY
    bm1 = math.sqrt(1.0 - float(v @ v))
    s = np.linalg.norm(earth - sun_now)
    ppr = erfa.ab(p / distance, v, s, bm1)
    tt = tdb - erfa.dtdb(tdb, 0.0, 0.0, 0.0, 0.0, 0.0) / 86400.0
    dpsi, deps = nutation(2451545.0, tt - 2451545.0)
    epsa, rb, rp, rbp, rn, rbpn = erfa.pn06(2451545.0, tt - 2451545.0, dpsi, deps)
    ecliptic = erfa.rx(epsa + deps, np.eye(3)) @ rbpn
    x, y, z = ecliptic @ ppr
    longitude = math.atan2(y, x) % (2.0 * math.pi)
    latitude = math.atan2(z, math.hypot(x, y))
    return tt, longitude, latitude, distance


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    kernel = SPK.open(sys.argv[1])
    rows = []
    for tdb in INSTANTS:
        tt, lon, lat, dist = apparent(kernel, tdb, erfa.nut00b)
        _, lon_a, _, _ = apparent(kernel, tdb, erfa.nut06a)
        sys.stderr.write("TDB %.3f: IAU 2000A moves the longitude by %+.3f mas\n" %
                         (tdb, math.degrees(lon_a - lon) * 3.6e6))
        rows.append("    {%.17g, %.17g, %.17g, %.17g, %.17g}," % (tdb, tt, lon, lat, dist))
    with open(sys.argv[2], "w") as out:
        out.write("// Written by tools/sun_apparent_reference.py from de430-2015-03-02.bsp "
                  "(python3-jplephem, python3-erfa); do not edit by hand.\n")
        out.write("// TDB, TT (JD), apparent longitude, latitude (rad, true ecliptic of date), "
                  "light-time distance (AU).\n")
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
