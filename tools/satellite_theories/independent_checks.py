"""Writes the states that the tests hold the fitted-satellite and small-moon
tables against, from data that none of their reference orbits uses (the
small moons excepted, see below): positions (km, ecliptic J2000) of each moon
about its planet at TDB instants, each with the limit of its test.

usage: /usr/bin/python3 independent_checks.py [--repo ROOT] [--stellarium INI] [--readme MD]

Needs Debian's python3-numpy, python3-erfa (calendar dates), python3-ephem
(4.1.4, the BDL theory of Phobos and Deimos) and stellarium-data (0.22.2). The
published figures are those of ../shared/data/satellites/README.md, copied
below under the name of their section; the output holds positions derived
from them, not the figures.
"""
import argparse
import os

import numpy as np

import reference_orbits as ref
import satellite_common as common

AU_KM = 149597870.7  # IAU 2012 Resolution B2
C_KM_S = 299792.458  # speed of light, SI definition
SEED = 20261219

# README "Mars", Phobos about Mars from the IMCCE (Lainey, MarsSatV1_0):
# EME2000, au.
IMCCE_PHOBOS = {
    2451545.0: (-0.000013308157, -0.000058444725, -0.000021266023),
    2451555.0: (0.000050907508, 0.000033574979, -0.000011296402),
}
# README "Mars", JPL Horizons osculating elements at JD 2460642.5 (TDB),
# ecliptic and equinox J2000: a (km), e, i, node, argument of pericentre,
# mean anomaly (deg).
HORIZONS_JD = 2460642.5
HORIZONS = {
    "Phobos": (9378.884043199467, 0.01488911986011352, 26.12626927005928, 84.86814910358899,
               343.8114266487729, 134.7141321158203),
    "Deimos": (23458.26597234712, 0.0003081896334520172, 24.27418930612024, 80.69489330791494,
               14.22288176795356, 305.8632770298312),
}
# README "Pluto: Charon", Buie, Tholen and Grundy 2012: P (d), a (km), i (deg),
# mean longitude and node (rad) at JDT 2452600.5; J2000 equatorial frame.
BUIE = (6.3872273, 19573.0, 96.218, 4.50177, 3.89249, 2452600.5)

# Where each figure above stands in the README (see check_figures); the
# Supplement's Triton by the lines of its formulas, in the order used below.
PUBLISHED = [
    ("JD 2451545.0: ", (2451545.0,) + IMCCE_PHOBOS[2451545.0]),
    ("JD 2451555.0: ", (2451555.0,) + IMCCE_PHOBOS[2451555.0]),
    ("(2024-11-28 0h TDB)", (HORIZONS_JD,)),
    ("  - Phobos: a ", HORIZONS["Phobos"]),
    ("  - Deimos: a ", HORIZONS["Deimos"]),
    ("with d = JD", (2433282.5, 2451545.0, 36525.0)),
    ("a = 0.002368266 au", (0.002368266, 158.996, 151.401, 0.57806, 365.25, 200.913, 61.2588532)),
    ("the reference plane's pole", (298.72, 2.58, 0.04, 42.63, 1.90, 0.01, 359.28, 54.308)),
    ("Circular orbit in the J2000 equatorial frame",
     (BUIE[0], BUIE[1], BUIE[2], BUIE[5], BUIE[3], BUIE[4])),
]

NAIF = {"Phobos": 401, "Deimos": 402, "Triton": 801, "Charon": 901, "Nix": 902, "Hydra": 903,
        "Kerberos": 904, "Styx": 905}

# Test limits, km. The issue of each: a phase or rate error of the reference
# orbit exceeds them by far (Phobos's omitted epoch shift was 16,700 km,
# Triton's rate misread 690,000 km).
LIMITS = {"imcce": 500.0, "horizons-phobos": 500.0, "horizons-deimos": 300.0,
          "bdl-phobos": 500.0, "bdl-deimos": 300.0, "es-triton": 35000.0, "buie": 300.0,
          # The stellarium frame is pinned to about 2 degrees (the moons'
          # normals lie 1.95 degrees from Charon's pole), worth 700-900 km at
          # the epoch; the published a and e differ from the osculating ones.
          "stellarium": 1200.0}


def triton_supplement(jd):
    """Triton, Explanatory Supplement (1992) theory (README "Neptune")."""
    d = jd - 2433282.5
    t = (jd - ref.J2000) / 36525.0
    a = 0.002368266 * AU_KM
    gamma = np.radians(158.996)
    theta = np.radians(151.401 + 0.57806 * d / 365.25)
    u = np.radians(200.913 + 61.2588532 * d)
    big_n = np.radians(359.28 + 54.308 * t)
    ra = 298.72 + 2.58 * np.sin(big_n) - 0.04 * np.sin(2 * big_n)
    dec = 42.63 - 1.90 * np.cos(big_n) + 0.01 * np.cos(2 * big_n)
    x = a * (np.cos(theta) * np.cos(u) - np.sin(theta) * np.sin(u) * np.cos(gamma))
    y = a * (np.sin(theta) * np.cos(u) + np.cos(theta) * np.sin(u) * np.cos(gamma))
    z = a * np.sin(u) * np.sin(gamma)
    pole = ref.unit(ra, dec)
    xa = np.array([-np.sin(np.radians(ra)), np.cos(np.radians(ra)), 0.0])
    return ref.equator_to_ecliptic(x * xa + y * np.cross(pole, xa) + z * pole)


def charon_buie(jd):
    period, a, inc, l0, node, epoch = BUIE
    inc = np.radians(inc)
    u = l0 - node + 2 * np.pi * (jd - epoch) / period
    v = a * np.array([np.cos(node) * np.cos(u) - np.sin(node) * np.sin(u) * np.cos(inc),
                      np.sin(node) * np.cos(u) + np.cos(node) * np.sin(u) * np.cos(inc),
                      np.sin(u) * np.sin(inc)])
    return ref.equator_to_ecliptic(v)


def bdl_state(name, jd_ut):
    """A moon of Mars about Mars from ephem's BDL theory: its offsets x (east),
    y (south), z (towards the Earth) in Mars radii on the sky plane at Mars's
    astrometric J2000 place, the radius being ephem's own (Mars's angular
    radius times its distance). Returns the TDB instant the light left the
    moon and the position."""
    import ephem
    date = ephem.Date(jd_ut - ephem.julian_date(0))  # ephem counts days from its own origin
    mars = ephem.Mars()
    mars.compute(date)
    moon = getattr(ephem, name)()
    moon.compute(date)
    distance = float(mars.earth_distance) * AU_KM
    radius = float(mars.radius) * distance
    ra, dec = float(mars.a_ra), float(mars.a_dec)
    line = ref.unit(np.degrees(ra), np.degrees(dec))
    east = np.array([-np.sin(ra), np.cos(ra), 0.0])
    north = np.cross(line, east)
    v = radius * (moon.x * east - moon.y * north - moon.z * line)
    # ephem's dates are UT; its delta_t gives TT (TDB to well under 0.01 s).
    tdb = jd_ut + ephem.delta_t(date) / 86400.0 - distance / C_KM_S / 86400.0
    return tdb, ref.equator_to_ecliptic(v)


def rows(stellarium):
    rng = np.random.default_rng(SEED)
    out = []
    for jd, v in IMCCE_PHOBOS.items():
        out.append(("Phobos", jd, ref.equator_to_ecliptic(np.array(v) * AU_KM), "imcce"))
    for name, (a, e, i, node, peri, m) in HORIZONS.items():
        p = ref.ellipse(a, e, np.radians(i), np.radians(node), np.radians(peri), np.radians(m))
        out.append((name, HORIZONS_JD, p, "horizons-" + name.lower()))
    # ephem's BDL: 2000 Jan 1 to 2039 Dec 31 (within its 1999-2040).
    for name in ("Phobos", "Deimos"):
        for jd in np.sort(rng.uniform(2451544.5, 2466153.5, 60)):
            tdb, p = bdl_state(name, jd)
            out.append((name, tdb, p, "bdl-" + name.lower()))
    # Explanatory Supplement's Triton on Jan 1.5 every 50 years of the table's
    # span, 1800 to 2150 (1900, 2000 and 2100 among them).
    import erfa
    for year in range(1800, 2151, 50):
        jd = sum(erfa.cal2jd(year, 1, 1)) + 0.5
        out.append(("Triton", jd, triton_supplement(jd), "es-triton"))
    # Buie 2012's Charon, 1980 to 2050.
    for jd in np.sort(rng.uniform(2444239.5, 2469807.5, 60)):
        out.append(("Charon", jd, charon_buie(jd), "buie"))
    for name in ref.SMALL_MOONS:
        out.append((name, ref.STELLARIUM_EPOCH,
                    ref.stellarium_small_moon(name, ref.STELLARIUM_EPOCH, stellarium),
                    "stellarium"))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--stellarium", default=ref.STELLARIUM_INI)
    parser.add_argument("--readme", default=common.DEFAULT_README,
                        help="shared/data/satellites/README.md, the source of the figures")
    args = parser.parse_args()
    common.check_figures(args.readme, ref.PUBLISHED + PUBLISHED)
    path = os.path.join(args.repo, "tests", "ephemeris", "builtin", "generated",
                        "satellite_independent_checks.h")
    with open(path, "w") as out:
        out.write(common.HEADER % ("independent_checks.py",
                                   "published states and theories (IMCCE, JPL Horizons, "
                                   "Explanatory Supplement 1992, Buie et al. 2012), Debian "
                                   "python3-ephem 4.1.4 (BDL) and stellarium-data 0.22.2"))
        out.write("#pragma once\n\n"
                  "// {NAIF id, JD (TDB), x, y, z km about the planet, ecliptic J2000, limit km,\n"
                  "//  source}\n"
                  "struct SatelliteIndependentCheck {\n  int id;\n  double jd;\n  double p[3];\n"
                  "  double limit_km;\n  const char* source;\n};\n\n"
                  "inline constexpr SatelliteIndependentCheck kSatelliteIndependentChecks[] = {\n")
        for name, jd, p, source in rows(args.stellarium):
            out.write("    {%d, %s, {%s}, %s, \"%s\"},\n"
                      % (NAIF[name], common.fmt(jd), ", ".join(common.fmt(v) for v in p),
                         common.fmt(LIMITS[source]), source))
        out.write("};\n")


if __name__ == "__main__":
    main()
