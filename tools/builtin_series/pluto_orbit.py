#!/usr/bin/python3
"""Heliocentric orbit of the Pluto system barycentre over the built-in span
by numerical integration: the Sun (with the inner planets' masses) and the
four giant planets (VSOP87B, astronomia 4.3.0) as perturbers, started from the
DE441 state of 1969-07 and checked against DE430 in 2015-03.

Writes /tmp/builtin_series_pluto.npz (JD, heliocentric position and velocity,
au and au/day, in the provider's ecliptic frame) for fit_planets.py."""
import os

import numpy as np
from jplephem.spk import SPK

from common import ARCSEC, AU_KM, SHARED_DATA, equatorial_to_ecliptic, load_inputs
import fit_planets as fp

DAY = 86400.0
# Gravitational parameters, km^3/s^2 (those of the built-in provider).
GM_SUN = 132712440041.93938
GM_INNER = 22031.868551400003 + 324858.592 + 403503.2356254802 + 42828.3758157561
GM_GIANTS = [126712764.09999998, 37940584.8418, 5794556.3999999985, 6836527.100580399]
GM_PLUTO = 975.5
EPOCH = 2440432.5
STEP = 8.0
OUT = os.environ.get('PLUTO_ORBIT', '/tmp/builtin_series_pluto.npz')


def to_au_day(gm):
    return gm * DAY * DAY / AU_KM ** 3


INNER = [(10, GM_SUN), (1, 22031.868551400003), (2, 324858.592), (3, 403503.2356254802),
         (4, 42828.3758157561)]


def de_heliocentric(path, target, jd):
    """State of target relative to the barycentre of the Sun and the inner
    planets (au, au/day, provider's ecliptic). Integrating about that point
    keeps the Sun's reflex motion due to the inner planets, which a heliocentric
    start would take for orbital velocity, out of the initial state."""
    k = SPK.open(path)
    seg = {}
    for s in k.segments:
        if s.center == 0 and s.start_jd <= jd <= s.end_jd:
            seg[s.target] = s
    p9, v9 = seg[target].compute_and_differentiate(jd)
    pc = sum(gm * seg[b].compute_and_differentiate(jd)[0] for b, gm in INNER) / sum(gm for _, gm in INNER)
    vc = sum(gm * seg[b].compute_and_differentiate(jd)[1] for b, gm in INNER) / sum(gm for _, gm in INNER)
    return (equatorial_to_ecliptic(((p9 - pc) / AU_KM)[None])[0],
            equatorial_to_ecliptic(((v9 - vc) / AU_KM)[None])[0])


def truncated(series, limit):
    return {a: [t for t in terms if t[0] * 5.0 ** int(a) > limit] for a, terms in series.items()}


def giants_on_grid(data, R, jd):
    out = []
    for name in ['jupiter', 'saturn', 'uranus', 'neptune']:
        s = data['vsop87b'][name]
        t = (jd - fp.J2000) / 365250.0
        L, B, Rr = (fp.vsop_series(truncated(s[c], 1e-6), t) for c in 'LBR')
        out.append(fp.spherical_to_xyz(L, B, Rr) @ R.T)
    return np.stack(out, 1)  # (n, 4, 3)


def main():
    data = load_inputs()
    R = fp.calibrate_frame(data)
    mu = to_au_day(GM_SUN + GM_INNER + GM_PLUTO)
    gms = np.array([to_au_day(g) for g in GM_GIANTS])
    r0, v0 = de_heliocentric(os.path.join(SHARED_DATA, 'spk', 'de441-1969.bsp'), 9, EPOCH)

    def integrate(direction, end):
        n = int(np.ceil(abs(end - EPOCH) / STEP))
        h = direction * STEP
        grid = EPOCH + h / 2 * np.arange(2 * n + 1)
        giants = giants_on_grid(data, R, grid)
        gnorm3 = np.linalg.norm(giants, axis=2) ** 3

        def acc(r, i):
            g = giants[i]
            d = g - r
            a = -mu * r / np.linalg.norm(r) ** 3
            a += (gms[:, None] * (d / np.linalg.norm(d, axis=1)[:, None] ** 3 - g / gnorm3[i][:, None])).sum(0)
            return a

        r, v = r0.copy(), v0.copy()
        rs, vs = [r.copy()], [v.copy()]
        for k in range(n):
            i = 2 * k
            a1 = acc(r, i)
            k1r, k1v = v, a1
            k2r, k2v = v + h / 2 * k1v, acc(r + h / 2 * k1r, i + 1)
            k3r, k3v = v + h / 2 * k2v, acc(r + h / 2 * k2r, i + 1)
            k4r, k4v = v + h * k3v, acc(r + h * k3r, i + 2)
            r = r + h / 6 * (k1r + 2 * k2r + 2 * k3r + k4r)
            v = v + h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v)
            rs.append(r.copy())
            vs.append(v.copy())
        return grid[::2], np.array(rs), np.array(vs)

    jb, rb, vb = integrate(-1.0, fp.START - 2 * STEP)
    jf, rf, vf = integrate(1.0, fp.END + 2 * STEP)
    jd = np.concatenate([jb[::-1], jf[1:]])
    pos = np.concatenate([rb[::-1], rf[1:]])
    vel = np.concatenate([vb[::-1], vf[1:]])
    np.savez(OUT, jd=jd, xyz=pos, vel=vel)

    # Check against DE430 46 years later.
    check = 2457084.5
    p, _ = de_heliocentric(os.path.join(SHARED_DATA, 'spk', 'de430-2015-03-02.bsp'), 9, check)
    q = hermite(jd, pos, np.array([check]), vel)[0]
    lon = lambda x: np.arctan2(x[1], x[0])
    print('Pluto 2015-03-06 against DE430: longitude %.3f", latitude %.3f", distance %.1f km' % (
        (lon(q) - lon(p)) / ARCSEC, (np.arcsin(q[2] / np.linalg.norm(q)) - np.arcsin(p[2] / np.linalg.norm(p))) / ARCSEC,
        (np.linalg.norm(q) - np.linalg.norm(p)) * AU_KM))


def hermite(grid, pos, t, vel=None):
    """Cubic Hermite interpolation of positions on a uniform grid."""
    if vel is None:
        z = np.load(OUT)
        vel = z['vel']
    h = grid[1] - grid[0]
    i = np.clip(((t - grid[0]) // h).astype(int), 0, len(grid) - 2)
    s = ((t - grid[i]) / h)[:, None]
    h00 = 2 * s ** 3 - 3 * s ** 2 + 1
    h10 = s ** 3 - 2 * s ** 2 + s
    h01 = -2 * s ** 3 + 3 * s ** 2
    h11 = s ** 3 - s ** 2
    return h00 * pos[i] + h10 * h * vel[i] + h01 * pos[i + 1] + h11 * h * vel[i + 1]


if __name__ == '__main__':
    main()
