"""Reference orbits of Phobos, Deimos, Triton, Charon and the four small moons
of Pluto, from published orbital elements.

Every figure below is copied from ../shared/data/satellites/README.md (which
names the publication of each) or read from Debian's stellarium-data; the
section of the README is named where the figure stands. Positions are km in
the mean ecliptic and equinox of J2000 (obliquity 84381.406 arcseconds).

- Phobos, Deimos: JPL mean elements MAR080 on the local Laplace planes, epoch
  1950 Jan 1.00 TT; node regressing and pericentre advancing at the published
  periods, n the rate of the mean longitude; Phobos with its secular term.
- Triton: JPL mean elements (epoch J2000), circular; n is the sidereal rate of
  the retrograde orbit, so the argument of latitude advances at n plus the
  node's rate.
- Charon: JPL mean elements (epoch J2000), a fixed ellipse on its Laplace plane.
- Nix, Hydra, Kerberos, Styx: a, e, i of Showalter and Hamilton (2015), periods
  of the IMCCE, in Charon's orbit plane (pole of Brozovic and Jacobson 2024);
  phases from the osculating elements of stellarium-data (see small_moon_phases).
"""
import functools

import numpy as np

DAYS_PER_YEAR = 365.25
J2000 = 2451545.0
MAR080_EPOCH = 2433282.5  # README "Mars": 1950 Jan 1.00 TT

# README "Mars" table: a (km), e, argument of pericentre, mean anomaly,
# inclination, node (deg), n (deg/day), Pw (yr, argument of pericentre
# advancing), Pnode (yr, node regressing), Laplace pole RA, Dec (deg).
MAR080 = {
    "Phobos": (9376.0, 0.0151, 150.057, 91.059, 1.075, 207.784, 1128.8447569, 1.1316, 2.2617,
               317.671, 52.893),
    "Deimos": (23458.0, 0.0002, 260.729, 325.329, 1.788, 24.525, 285.1618790, 27.3703, 54.5367,
               316.657, 53.529),
}
# README "Mars": Phobos's secular term of the mean longitude, 1/2 n-dot in
# deg/yr^2 (JPL solution MAR099).
PHOBOS_HALF_NDOT = 1.258e-3
# The README does not say from which instant the term counts. Counted from the
# 1950 epoch it puts 3.1 degrees (515 km) into the mean longitude at J2000,
# where the mean elements without it are within 180 km of the IMCCE states;
# so the elements' n is read as the mean rate near J2000 and the term counts
# from there (it and its rate vanish at J2000).
PHOBOS_SECULAR_ORIGIN = J2000

# README "Neptune: Triton" table (epoch 2000 Jan 1.50 TT): a (km), argument of
# pericentre and mean anomaly (deg; their sum is the argument of latitude,
# e = 0), inclination, node (deg), n (deg/day, sidereal), Pnode (yr), Laplace
# pole RA, Dec (deg).
TRITON = (354759.0, 66.142, 352.257, 156.865, 177.608, 61.2572638, 687.446, 299.456, 43.414)

# README "Pluto: Charon", JPL's mean elements (epoch J2000): a, e, argument of
# pericentre, mean anomaly, inclination, node, n (deg/day), Laplace pole RA,
# Dec. Pw and Pnode (about 10,000 yr) are left out: they move the ellipse by
# under 0.04 degree over the 400-year span.
CHARON = (19591.0, 0.0002, 146.106, 131.070, 0.080, 26.928, 56.3625210, 132.993, -6.163)

# README "Pluto: the small moons": a (km), e, inclination to Charon's orbit
# plane (deg) of Showalter and Hamilton 2015; period (days, IMCCE); period of
# the node's regression (yr, Brozovic and Jacobson 2024; 0: none given).
SMALL_MOONS = {
    "Nix": (48694.0, 0.002036, 0.133, 24.85463, 0.0),
    "Hydra": (64738.0, 0.005862, 0.242, 38.20177, 14.0),
    "Kerberos": (57783.0, 0.00328, 0.389, 32.16756, 9.0),
    "Styx": (42656.0, 0.005787, 0.809, 20.16155, 0.0),
}
# README "Pluto: Charon": Charon's orbit pole (Brozovic and Jacobson 2024) at
# J2000; its drift (0.0036 degree a century) is below the fit's reach.
CHARON_POLE = (133.0073, -6.2449)

STELLARIUM_INI = "/usr/share/stellarium/data/ssystem_major.ini"
STELLARIUM_EPOCH = 2457939.5  # README "Pluto: the small moons"

# Where each figure above stands in the README (see check_figures).
PUBLISHED = [
    ("**epoch 1950 Jan 1.00 TT", (MAR080_EPOCH,)),
    ("| Phobos |", MAR080["Phobos"]),
    ("| Deimos |", MAR080["Deimos"]),
    ("Phobos spirals inwards", (PHOBOS_HALF_NDOT,)),
    ("| 354759 |", TRITON),
    ("JPL's mean elements (epoch J2000", CHARON),
    ("Charon's orbit pole", CHARON_POLE),
    ("Showalter and Hamilton 2015", [v[k] for k in range(3) for v in SMALL_MOONS.values()]),
    ("Periods (IMCCE)", [v[3] for v in SMALL_MOONS.values()]),
    ("Their nodes regress", (SMALL_MOONS["Kerberos"][4], SMALL_MOONS["Hydra"][4])),
    ("osculating elements of all four", (STELLARIUM_EPOCH,)),
]

CE, SE = 0.9174821430652418, 0.397776969112606  # cos, sin of 84381.406"


def equator_to_ecliptic(v):
    v = np.asarray(v, dtype=float)
    return np.stack([v[..., 0], CE * v[..., 1] + SE * v[..., 2], -SE * v[..., 1] + CE * v[..., 2]],
                    axis=-1)


def unit(ra, dec):
    ra, dec = np.radians(ra), np.radians(dec)
    return np.array([np.cos(dec) * np.cos(ra), np.cos(dec) * np.sin(ra), np.sin(dec)])


def pole_axes(ra, dec):
    """Rows, in the ecliptic J2000 frame: x towards the plane's ascending node
    on the ICRF equator, y, and the pole given by its ICRF RA and Dec."""
    pole = unit(ra, dec)
    node = np.array([-np.sin(np.radians(ra)), np.cos(np.radians(ra)), 0.0])
    return equator_to_ecliptic(np.array([node, np.cross(pole, node), pole]))


def plane_axes(name):
    """The reference plane of a moon's orbit (rows as in pole_axes)."""
    if name in MAR080:
        return pole_axes(*MAR080[name][9:11])
    if name == "Triton":
        return pole_axes(*TRITON[7:9])
    if name == "Charon":
        return pole_axes(*CHARON[7:9])
    return pole_axes(*CHARON_POLE)


def is_retrograde(name):
    return name == "Triton"


def node_regresses(name):
    return name in SMALL_MOONS and SMALL_MOONS[name][4] != 0


def mean_motion(name):
    """Mean motion, deg/day (sets the fits' sampling density)."""
    if name in MAR080:
        return MAR080[name][6]
    if name == "Triton":
        return TRITON[5]
    if name == "Charon":
        return CHARON[6]
    return 360.0 / SMALL_MOONS[name][3]


def kepler(mean_anomaly, e):
    big_e = np.array(mean_anomaly, dtype=float)
    for _ in range(12):
        big_e = big_e - (big_e - e * np.sin(big_e) - mean_anomaly) / (1 - e * np.cos(big_e))
    return big_e


def ellipse(a, e, inc, node, peri, mean_anomaly):
    """Plane-frame position of an ellipse; angles in radians."""
    big_e = kepler(mean_anomaly, e)
    xo = a * (np.cos(big_e) - e)
    yo = a * np.sqrt(1 - e * e) * np.sin(big_e)
    cw, sw = np.cos(peri), np.sin(peri)
    cn, sn = np.cos(node), np.sin(node)
    ci, si = np.cos(inc), np.sin(inc)
    x1, y1 = xo * cw - yo * sw, xo * sw + yo * cw
    return np.stack([x1 * cn - y1 * ci * sn, x1 * sn + y1 * ci * cn, y1 * si], axis=-1)


def _read_stellarium(path):
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {})
            elif current is not None and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                current[key.strip()] = value.strip()
    return sections


def stellarium_small_moon(name, jd, path=STELLARIUM_INI):
    """Position (km, ecliptic J2000) of a small moon from its osculating
    elements in stellarium-data, Kepler-propagated with their own period.

    Their frame: the pole opposite Pluto's pole of the [pluto] section (the
    moons go round it the other way, hence the negative periods), x towards
    the ascending node of that plane on the ecliptic of J2000. With this
    reading the moons' orbit normals fall within 2 degrees of Charon's pole;
    nothing better pins it."""
    ini = _read_stellarium(path)
    pluto = ini["pluto"]
    s = ini[name.lower()]
    pole = -equator_to_ecliptic(unit(float(pluto["rot_pole_ra"]), float(pluto["rot_pole_de"])))
    x = np.cross([0.0, 0.0, 1.0], pole)
    x /= np.linalg.norm(x)
    axes = np.array([x, np.cross(pole, x), pole])
    a, e = float(s["orbit_SemiMajorAxis"]), float(s["orbit_Eccentricity"])
    node = np.radians(float(s["orbit_AscendingNode"]))
    varpi = np.radians(float(s["orbit_LongOfPericenter"]))
    big_l = np.radians(float(s["orbit_MeanLongitude"]))
    n = 2 * np.pi / float(s["orbit_Period"])
    m = big_l - varpi + n * (np.asarray(jd, dtype=float) - float(s["orbit_Epoch"]))
    plane = ellipse(a, e, np.radians(float(s["orbit_Inclination"])), node, varpi - node, m)
    return plane @ axes


@functools.lru_cache(maxsize=None)
def small_moon_phases(name, path=STELLARIUM_INI):
    """Mean longitude, longitude of pericentre and node (rad) at the
    stellarium epoch in Charon's orbit plane: the osculating position and
    orbit normal seen in that plane, the pericentre and mean anomaly carried
    over (their sense reversed with the pole)."""
    axes = plane_axes(name)
    p = stellarium_small_moon(name, STELLARIUM_EPOCH, path) @ axes.T
    ahead = stellarium_small_moon(name, STELLARIUM_EPOCH + 1e-3, path) @ axes.T
    h = np.cross(p, ahead)
    node = np.arctan2(h[0], -h[1])
    s = _read_stellarium(path)[name.lower()]
    e = float(s["orbit_Eccentricity"])
    m_f = np.radians(float(s["orbit_MeanLongitude"]) - float(s["orbit_LongOfPericenter"]))
    true_f = 2 * np.arctan2(np.sqrt(1 + e) * np.sin(kepler(m_f, e) / 2),
                            np.sqrt(1 - e) * np.cos(kepler(m_f, e) / 2))
    # The moon's longitude in Charon's plane, where the pericentre lies the
    # true anomaly behind it.
    longitude = np.arctan2(p[1], p[0])
    varpi = longitude + true_f
    return varpi - m_f, varpi, node


def position(name, jd):
    """Reference position(s), km, ecliptic J2000, at JD (TDB) values jd."""
    jd = np.asarray(jd, dtype=float)
    if name in MAR080:
        a, e, peri0, m0, inc, node0, n, p_apse, p_node = MAR080[name][:9]
        dt = jd - MAR080_EPOCH
        node = node0 - 360.0 / (p_node * DAYS_PER_YEAR) * dt
        peri = peri0 + 360.0 / (p_apse * DAYS_PER_YEAR) * dt
        mean_longitude = node0 + peri0 + m0 + n * dt
        if name == "Phobos":
            years = (jd - PHOBOS_SECULAR_ORIGIN) / DAYS_PER_YEAR
            mean_longitude = mean_longitude + PHOBOS_HALF_NDOT * years * years
        plane = ellipse(a, e, np.radians(inc), np.radians(node), np.radians(peri),
                        np.radians(mean_longitude - node - peri))
    elif name == "Triton":
        a, peri, m0, inc, node0, n, p_node = TRITON[:7]
        u0 = peri + m0
        dt = jd - J2000
        node_rate = 360.0 / (p_node * DAYS_PER_YEAR)
        plane = ellipse(a, 0.0, np.radians(inc), np.radians(node0 + node_rate * dt),
                        np.radians(u0 + (n + node_rate) * dt), np.zeros_like(dt))
    elif name == "Charon":
        a, e, peri, m0, inc, node, n = CHARON[:7]
        plane = ellipse(a, e, np.radians(inc), np.radians(node), np.radians(peri),
                        np.radians(m0 + n * (jd - J2000)))
    else:
        a, e, inc, period, p_node = SMALL_MOONS[name]
        l0, varpi, node0 = small_moon_phases(name)
        dt = jd - STELLARIUM_EPOCH
        node = node0 - (0.0 if p_node == 0 else 2 * np.pi / (p_node * DAYS_PER_YEAR) * dt)
        mean_longitude = l0 + 2 * np.pi / period * dt
        plane = ellipse(a, e, np.radians(inc), node, varpi - node, mean_longitude - varpi)
    return plane @ plane_axes(name)
