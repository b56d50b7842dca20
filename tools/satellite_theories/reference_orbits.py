"""Precessing-ellipse reference orbits of Phobos, Deimos, Charon, Triton and
the four small moons of Pluto, from published mean orbital elements.

Each orbit is a Kepler ellipse in its planet's local Laplace plane whose
argument of pericentre and node turn at the published apsidal and nodal
rates. Angles of the node are measured from the ascending node of the
Laplace plane on the ICRF equator; the Laplace pole is given as ICRF right
ascension and declination. Positions are km in the mean ecliptic and equinox
of J2000 (obliquity 84381.406 arcseconds).
"""
import numpy as np

EPOCH = 2451545.0  # elements at 2000 January 1.5 TDB
DAYS_PER_YEAR = 365.25

# name: a (km), e, i (deg), node (deg), argument of pericentre (deg),
# mean anomaly (deg), mean motion (deg/day), apsidal period (yr, 0: fixed),
# nodal period (yr, 0: fixed; negative: regression), Laplace pole RA, Dec (deg)
ELEMENTS = {
    "Phobos": (9376.0, 0.0151, 1.075, 207.784, 150.057, 91.059, 1128.8447569,
               1.131, -2.262, 317.671, 52.885),
    "Deimos": (23458.0, 0.0002, 1.788, 24.525, 260.729, 325.329, 285.1618790,
               27.363, -54.705, 316.657, 53.529),
    "Triton": (354759.0, 0.0000, 156.865, 177.608, 0.0, 264.775, 61.2572637,
               0.0, 688.0, 299.456, 43.414),
    "Charon": (19591.0, 0.0002, 0.080, 26.928, 146.106, 131.070, 56.3625210,
               0.0, 0.0, 132.993, -6.163),
    "Nix": (48694.0, 0.0020, 0.133, 3.7, 221.6, 94.4, 14.4842546,
            0.0, 0.0, 132.993, -6.163),
    "Hydra": (64738.0, 0.0059, 0.242, 189.5, 192.2, 15.6, 9.4238245,
              0.0, 0.0, 132.993, -6.163),
    "Kerberos": (57783.0, 0.0033, 0.389, 225.2, 187.6, 287.8, 11.1913767,
                 0.0, 0.0, 132.993, -6.163),
    "Styx": (42656.0, 0.0058, 0.809, 183.4, 296.1, 71.5, 17.8556468,
             0.0, 0.0, 132.993, -6.163),
}

CE, SE = 0.9174821430652418, 0.397776969112606


def laplace_axes(name):
    """Rows: the Laplace frame's x (node on the ICRF equator), y and pole,
    in the ecliptic J2000 frame."""
    ra, dec = np.radians(ELEMENTS[name][9:11])
    pole = np.array([np.cos(dec) * np.cos(ra), np.cos(dec) * np.sin(ra), np.sin(dec)])
    node = np.array([-np.sin(ra), np.cos(ra), 0.0])
    axes = np.array([node, np.cross(pole, node), pole])
    to_ecliptic = np.array([[1, 0, 0], [0, CE, SE], [0, -SE, CE]])
    return axes @ to_ecliptic.T


def kepler(mean_anomaly, e):
    big_e = mean_anomaly.copy()
    for _ in range(12):
        big_e = big_e - (big_e - e * np.sin(big_e) - mean_anomaly) / (1 - e * np.cos(big_e))
    return big_e


def position(name, jd):
    """Reference position(s), km, ecliptic J2000, at JD (TDB) values jd."""
    a, e, inc, node0, peri0, m0, n, p_apse, p_node = ELEMENTS[name][:9]
    dt = np.asarray(jd, dtype=float) - EPOCH
    node_rate = 0.0 if p_node == 0 else 360.0 / (p_node * DAYS_PER_YEAR)
    apse_rate = 0.0 if p_apse == 0 else 360.0 / (p_apse * DAYS_PER_YEAR)
    # The mean motion is the rate of the mean longitude; the published
    # apsidal period is that of the argument of pericentre, measured from
    # the turning node.
    node = np.radians(node0 + node_rate * dt)
    varpi = node + np.radians(peri0 + apse_rate * dt)
    mean_longitude = np.radians(node0 + peri0 + m0 + n * dt)
    big_e = kepler(mean_longitude - varpi, e)
    xo = a * (np.cos(big_e) - e)
    yo = a * np.sqrt(1 - e * e) * np.sin(big_e)
    w = varpi - node
    cw, sw = np.cos(w), np.sin(w)
    cn, sn = np.cos(node), np.sin(node)
    ci, si = np.cos(np.radians(inc)), np.sin(np.radians(inc))
    x1, y1 = xo * cw - yo * sw, xo * sw + yo * cw
    lap = np.stack([x1 * cn - y1 * ci * sn, x1 * sn + y1 * ci * cn, y1 * si], axis=-1)
    return lap @ laplace_axes(name)
