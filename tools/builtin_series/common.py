"""Shared helpers of the built-in series tools: inputs, the ELP/MPP02 lunar
theory, frames and C++ table output."""
import json
import os
import subprocess

import numpy as np

ARCSEC = np.pi / 648000.0
J2000 = 2451545.0
AU_KM = 149597870.7
MOON_MASS_FRACTION = 0.012150584395829193
# Obliquity that the built-in provider rotates the ecliptic frame by.
OBLIQUITY = 84381.406 * ARCSEC

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
GENERATED = os.path.join(ROOT, 'src', 'ephemeris', 'builtin', 'generated')
TEST_GENERATED = os.path.join(ROOT, 'tests', 'ephemeris', 'builtin', 'generated')
SHARED_DATA = os.path.abspath(os.path.join(ROOT, '..', 'shared', 'data'))
# Where scripts/install-deps --tools installs npm's astronomia.
ASTRONOMIA_DEFAULT = os.path.join(ROOT, 'build', 'tool-inputs', 'node_modules', 'astronomia')


def load_inputs(cache='/tmp/builtin_series_inputs.json'):
    """VSOP87B and ELP/MPP02 from astronomia 4.3.0, dumped to JSON by node."""
    directory = os.environ.get('ASTRONOMIA_DIR', ASTRONOMIA_DEFAULT)
    if not os.path.isdir(directory):
        raise SystemExit(f'{directory} is absent: scripts/install-deps --tools installs '
                         'astronomia 4.3.0 there (or set ASTRONOMIA_DIR)')
    if not os.path.exists(cache):
        subprocess.run(['node', os.path.join(HERE, 'dump_inputs.mjs'), directory, cache], check=True)
    with open(cache) as f:
        return json.load(f)


def hexf(x):
    """A double as a C++ hex-float literal (exact)."""
    x = float(x)
    if x == 0.0:
        return '0.0' if np.copysign(1.0, x) > 0 else '-0.0'
    return x.hex()


def header_line(tool, inputs):
    return f'// Written by tools/builtin_series/{tool} from {inputs}; do not edit by hand.\n'


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)


# ---------------------------------------------------------------- ELP/MPP02

ELP_POWERS = {'L': 4, 'B': 3, 'R': 4}
TRUNCATED_COUNTS = {'L': [407, 113, 49, 2], 'B': [215, 48, 14], 'R': [250, 53, 24]}
P_COEF = [0.0, 1.0180391e-5, 4.7020439e-7, -5.417367e-10, -2.507948e-12, 4.63486e-15]
Q_COEF = [0.0, -1.13469002e-4, 1.2372674e-7, 1.265417e-9, -1.371808e-12, -3.20334e-15]


def elp_terms(elp, comp, power):
    """Terms of one component and power as an array (A, p0, f1..f4), A in
    radians (L, B) or km (R)."""
    t = np.array(elp[comp].get(str(power), []), dtype=float).reshape(-1, 6)
    if comp != 'R':
        t = t.copy()
        t[:, 0] *= ARCSEC
    return t


def sum_terms(terms, T):
    out = np.zeros_like(T)
    for i in range(0, len(terms), 1024):
        c = terms[i:i + 1024]
        ph = c[:, 1, None] + T[None, :] * (c[:, 2, None] + T[None, :] * (
            c[:, 3, None] + T[None, :] * (c[:, 4, None] + T[None, :] * c[:, 5, None])))
        out += (c[:, 0, None] * np.sin(ph)).sum(0)
    return out


def poly(c, x):
    r = np.zeros_like(x)
    for a in reversed(c):
        r = r * x + a
    return r


def elp_precess(T, lon, lat):
    """Laskar's P/Q rotation from the mean ecliptic of date to J2000."""
    P = poly(P_COEF, T)
    Q = poly(Q_COEF, T)
    s = np.sqrt(1 - P * P - Q * Q)
    x = np.cos(lat) * np.cos(lon)
    y = np.cos(lat) * np.sin(lon)
    z = np.sin(lat)
    X = (1 - 2 * P * P) * x + 2 * P * Q * y + 2 * P * s * z
    Y = 2 * P * Q * x + (1 - 2 * Q * Q) * y - 2 * Q * s * z
    Z = -2 * P * s * x + 2 * Q * s * y + (1 - 2 * P * P - 2 * Q * Q) * z
    return np.arctan2(Y, X), np.arctan2(Z, np.hypot(X, Y))


def elp_ecliptic(elp, jd, selection=None):
    """Geocentric Moon from the ELP/MPP02 series: J2000 longitude, latitude
    (radians) and distance (km). selection maps (comp, power) to the term
    arrays to use; by default every term."""
    T = (np.asarray(jd, dtype=float) - J2000) / 36525.0
    vals = {}
    for comp in 'LBR':
        v = poly(elp['W1'], T) if comp == 'L' else np.zeros_like(T)
        for p in range(ELP_POWERS[comp]):
            terms = selection[(comp, p)] if selection is not None else elp_terms(elp, comp, p)
            if len(terms):
                v = v + T ** p * sum_terms(terms, T)
        vals[comp] = v
    lon, lat = elp_precess(T, vals['L'], vals['B'])
    return lon, lat, vals['R']


def spherical_to_xyz(lon, lat, r):
    return np.stack([r * np.cos(lat) * np.cos(lon), r * np.cos(lat) * np.sin(lon), r * np.sin(lat)], -1)


def rot_x(angle):
    c, s = np.cos(angle), np.sin(angle)
    return np.array([[1, 0, 0], [0, c, s], [0, -s, c]])


def equatorial_to_ecliptic(v):
    """Inverse of the provider's rotation (x, ce y - se z, se y + ce z)."""
    return v @ rot_x(OBLIQUITY).T
