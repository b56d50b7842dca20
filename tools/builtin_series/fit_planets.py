#!/usr/bin/python3
"""Fits the built-in planetary series (bodies 1 to 9) and writes
src/ephemeris/builtin/generated/planet_series_tables.h.

References: VSOP87B (astronomia 4.3.0) for Mercury to Neptune, the Earth-Moon
barycentre being the VSOP87 Earth plus the ELP/MPP02 Moon scaled by the Moon's
mass fraction; inside 1900-2100 the barycentre follows eraEpv00 (pyerfa)
instead. The VSOP87 frame is tied to the provider's ecliptic (ICRS rotated by
84381.406 arcseconds) by one constant rotation calibrated against eraEpv00.
Pluto comes from pluto_orbit.py (a numerical integration started from DE441).

Terms: every VSOP87 frequency is an integer combination of the planets' mean
longitudes; the terms of one combination, over L, B, R and every power of t,
form one Poisson term here. The largest combinations are kept and all
amplitudes are then refitted by linear least squares to the reference."""
import itertools
import json
import os
import sys

import erfa
import numpy as np

from common import (ARCSEC, AU_KM, GENERATED, J2000, MOON_MASS_FRACTION, SHARED_DATA, TEST_GENERATED,
                    elp_ecliptic, equatorial_to_ecliptic, header_line, hexf, load_inputs,
                    spherical_to_xyz, write)

NAMES = ['mercury', 'venus', 'earth', 'mars', 'jupiter', 'saturn', 'uranus', 'neptune', 'pluto']
# Mean longitudes at J2000 (rad) and mean motions (rad per Julian millennium)
# of the VSOP87 theory; Pluto's from its mean orbit.
LAMBDA0 = [4.40260884240, 3.17614669689, 1.75347045953, 6.20347611291, 0.59954649739,
           0.87401675650, 5.48129387159, 5.31188628676, 4.17009839]
RATES = [26087.9031415742, 10213.2855462110, 6283.0758499914, 3340.6124266998, 529.6909650946,
         213.2990954380, 74.7815985673, 38.1330356378, 25.3435]

# Descriptor values: origin, scale, distance scale, U, argument planets,
# argument degree, harmonic limits, term count, extra angle (coefficients, limit).
BODIES = {
    1: (1721039.0, 1095744.0, 58533723.00683194, 3, [0, 1, 2, 3, 4], 3, [9, 9, 9, 9, 9], 129, (0, 0)),
    2: (1721039.0, 1095744.0, 108208520.18126994, 3, [0, 1, 2, 3, 4], 3, [5, 9, 13, 8, 6], 105, (0, 0)),
    3: (1721039.0, 1095744.0, 149599507.5422209, 11, list(range(9)), 3,
        [19, 19, 20, 18, 20, 18, 18, 20, 18], 232, (10, 4)),
    4: (1721039.0, 1095744.0, 228473336.59885117, 4, [0, 1, 2, 3, 4, 5], 3, [9, 9, 8, 9, 9, 9], 200, (10, 7)),
    5: (1721044.5, 1095749.5, 778713512.9962214, 3, [4, 5, 6, 7], 3, [3, 8, 7, 9], 142, (0, 0)),
    6: (1721044.5, 1095749.5, 1429092617.2665477, 7, [4, 5, 6, 7], 3, [7, 18, 9, 9], 214, (0, 0)),
    7: (1721044.5, 1095749.5, 2872140665.9763265, 3, [4, 5, 6, 7], 3, [3, 6, 7, 9], 58, (0, 0)),
    8: (1721044.5, 1095749.5, 4498810955.968398, 3, [4, 5, 6, 7], 1, [3, 3, 8, 9], 59, (0, 0)),
    9: (1721044.5, 1095749.5, 5971020073.48611, 7, [4, 5, 6, 7, 8], 4, [2, 2, 5, 7, 10], 96, (0, 0)),
}
START, END = 625295.0, 2816795.0
SIZES = dict(secular=159, degree=46, coefficient=181, limit=46, extra=20, term=1235, factor=2930,
             amplitude=11724)
# Amplitude doubles each body may use (the table is shared).
AMPLITUDE_BUDGET = {1: 1100, 2: 800, 3: 2400, 4: 1700, 5: 1400, 6: 1950, 7: 700, 8: 600, 9: 1074}
INPUTS = 'astronomia 4.3.0 (VSOP87B, ELP/MPP02), pyerfa eraEpv00, DE441 via pluto_orbit.py'
MODERN = (2415020.5, 2488069.5)  # 1900-01-01 .. 2100-01-01
# Weight of the barycentre samples in and around 1900-2100.
MODERN_WEIGHT = float(os.environ.get("MODERN_WEIGHT", "150"))


# ------------------------------------------------------------------ VSOP87

def vsop_series(series, t):
    """Sum over powers of t^a sum A cos(B + C t); t in Julian millennia."""
    out = np.zeros_like(t)
    for a, terms in series.items():
        arr = np.array(terms, dtype=float).reshape(-1, 3)
        s = np.zeros_like(t)
        for i in range(0, len(arr), 512):
            c = arr[i:i + 512]
            s += (c[:, 0, None] * np.cos(c[:, 1, None] + c[:, 2, None] * t[None, :])).sum(0)
        out += t ** int(a) * s
    return out


def vsop_xyz(data, name, jd):
    t = (jd - J2000) / 365250.0
    s = data['vsop87b'][name]
    L, B, R = (vsop_series(s[c], t) for c in 'LBR')
    return spherical_to_xyz(L, B, R)  # au, VSOP87 ecliptic J2000


def moon_xyz_au(data, jd):
    lon, lat, r = elp_ecliptic(data['elp'], jd)
    return spherical_to_xyz(lon, lat, r / AU_KM)


def epv00_emb(data, jd):
    pvh, _ = erfa.epv00(np.floor(jd), jd - np.floor(jd))
    earth = equatorial_to_ecliptic(pvh['p'] if pvh.dtype.names else pvh[:, 0, :])
    return earth + MOON_MASS_FRACTION * moon_xyz_au(data, jd)


def small_rotation(omega):
    """Rotation v -> v + omega x v (to first order), exactly orthogonal."""
    wx, wy, wz = omega
    K = np.array([[0, -wz, wy], [wz, 0, -wx], [-wy, wx, 0]])
    theta = np.linalg.norm(omega)
    if theta == 0:
        return np.eye(3)
    return np.eye(3) + np.sin(theta) / theta * K + (1 - np.cos(theta)) / theta ** 2 * K @ K


def calibrate_frame(data):
    """Constant rotation from the VSOP87 frame to the provider's ecliptic,
    by least squares of the barycentre directions against eraEpv00."""
    jd = np.linspace(MODERN[0], MODERN[1], 2923)
    moon = MOON_MASS_FRACTION * moon_xyz_au(data, jd)
    v = vsop_xyz(data, 'earth', jd) + moon
    e = epv00_emb(data, jd)
    u = v / np.linalg.norm(v, axis=1)[:, None]
    d = e / np.linalg.norm(e, axis=1)[:, None] - u
    # d = omega x u  ->  linear in omega
    A = np.zeros((3 * len(u), 3))
    A[0::3] = np.stack([np.zeros(len(u)), u[:, 2], -u[:, 1]], 1)
    A[1::3] = np.stack([-u[:, 2], np.zeros(len(u)), u[:, 0]], 1)
    A[2::3] = np.stack([u[:, 1], -u[:, 0], np.zeros(len(u))], 1)
    omega, *_ = np.linalg.lstsq(A, d.reshape(-1), rcond=None)
    R = small_rotation(omega)
    rest = e / np.linalg.norm(e, axis=1)[:, None] - (v @ R.T) / np.linalg.norm(v, axis=1)[:, None]
    print('frame rotation (arcsec):', omega / ARCSEC,
          'remaining direction difference max %.4f"' % (np.abs(rest).max() / ARCSEC))
    return R


# ---------------------------------------------------------- identification

def combinations(rates, limits, nz_max=3, small=3):
    """Integer vectors k (first nonzero entry positive) with |k_i| <= limit_i,
    at most nz_max nonzero entries, or four with |k_i| <= small."""
    n = len(rates)
    vecs = []
    for nz in range(1, min(nz_max, n) + 1):
        for idx in itertools.combinations(range(n), nz):
            ranges = [list(range(1, limits[idx[0]] + 1))] + [
                [m for m in range(-limits[i], limits[i] + 1) if m != 0] for i in idx[1:]]
            grid = np.array(np.meshgrid(*ranges, indexing='ij')).reshape(nz, -1).T
            k = np.zeros((len(grid), n), dtype=np.int16)
            k[:, idx] = grid
            vecs.append(k)
    if n >= 4:
        for idx in itertools.combinations(range(n), 4):
            lim = [min(small, limits[i]) for i in idx]
            ranges = [list(range(1, lim[0] + 1))] + [
                [m for m in range(-l, l + 1) if m != 0] for l in lim[1:]]
            grid = np.array(np.meshgrid(*ranges, indexing='ij')).reshape(4, -1).T
            k = np.zeros((len(grid), n), dtype=np.int16)
            k[:, idx] = grid
            vecs.append(k)
    K = np.concatenate(vecs)
    f = K.astype(float) @ np.array(rates)
    # Canonical sign: positive frequency.
    neg = f < 0
    K[neg] *= -1
    f[neg] *= -1
    order = np.argsort(f, kind='stable')
    return K[order], f[order]


def identify(freq, K, F, tol=2e-6):
    """The simplest combination whose frequency is within tol of freq."""
    i = np.searchsorted(F, freq)
    best = None
    for j in (i - 2, i - 1, i, i + 1, i + 2):
        if 0 <= j < len(F) and abs(F[j] - freq) < tol:
            cand = K[j]
            cost = np.abs(cand).sum()
            if best is None or cost < best[0]:
                best = (cost, cand)
    return None if best is None else best[1]


def nearest(freq, K, F):
    """The combination nearest in frequency (for terms outside the limits;
    the amplitude polynomials absorb the small frequency difference)."""
    i = np.searchsorted(F, freq)
    cands = [j for j in (i - 1, i) if 0 <= j < len(F)]
    j = min(cands, key=lambda j: abs(F[j] - freq))
    return K[j], F[j] - freq


# ------------------------------------------------------------------ terms

class Term:
    def __init__(self, key):
        self.key = key          # tuple of multiples over the body's arguments, or ('x', h)
        self.parts = []         # (component 0..2, power a, A, B') in the body's phase convention
        self.score = 0.0
        self.degree = 0


# A frequency below this (rad per millennium) is secular over the span; an
# unmatched frequency within it of a combination joins that combination.
SLOW = 0.4
SLOW_COMBINATION = 0.5


def group_terms(data, body, K, F):
    planets = BODIES[body][4]
    name = NAMES[body - 1]
    lam0 = np.array([LAMBDA0[p] for p in planets])
    rates = np.array([RATES[p] for p in planets])
    zero = tuple([0] * len(planets))
    groups = {}
    secular = []
    unmatched = 0.0
    for ci, comp in enumerate('LBR'):
        for a, terms in data['vsop87b'][name][comp].items():
            a = int(a)
            for A, B, C in terms:
                if C == 0.0:
                    secular.append((ci, a, A))
                    continue
                if C < SLOW:
                    key, delta = zero, C
                else:
                    k = identify(C, K, F)
                    delta = 0.0
                    if k is None:
                        k, delta = nearest(C, K, F)
                        delta = -delta
                        if abs(delta) > SLOW:
                            unmatched = max(unmatched, A * 5.0 ** a)
                            continue
                    key = tuple(int(x) for x in k)
                    # A combination this slow is secular over the span: the
                    # zero-phase term and the secular polynomials take it.
                    if abs(float(np.dot(key, rates))) < SLOW_COMBINATION:
                        key, delta = zero, C
                g = groups.setdefault(key, Term(key))
                phase0 = B - (float(np.dot(key, lam0)) if key != zero else 0.0)
                g.parts.append((ci, a, A, phase0, delta))
    return groups, secular, unmatched


def group_amplitude(body, g, tau):
    """The complex amplitude P_j(tau) of a group in each component, such that
    its contribution is Re(P_j exp(i phase)) with phase the combination."""
    origin, scale = BODIES[body][:2]
    t = (origin + scale * tau - J2000) / 365250.0
    P = np.zeros((3, len(tau)), dtype=complex)
    for ci, a, A, ph, delta in g.parts:
        P[ci] += A * t ** a * np.exp(1j * (ph + delta * t))
    return P


def choose_degree(P, tau, tol):
    """Smallest polynomial degree (at most 5) whose least-squares fit of every
    component's complex amplitude stays within its tolerance."""
    for p in range(6):
        V = np.stack([tau ** k for k in range(p + 1)], 1)
        ok = True
        for ci in range(3):
            c, *_ = np.linalg.lstsq(V, P[ci], rcond=None)
            if np.abs(V @ c - P[ci]).max() > tol[ci]:
                ok = False
                break
        if ok:
            return p
    return 5


def arguments(body):
    origin, scale, _, _, planets, degree, _, _, _ = BODIES[body]
    a = (origin - J2000) / 365250.0
    b = scale / 365250.0
    out = []
    for p in planets:
        if p == 8 and PLUTO_ARGUMENT is not None and body == 9:
            out.append(list(PLUTO_ARGUMENT))
            continue
        c = [LAMBDA0[p] + RATES[p] * a, RATES[p] * b] + [0.0] * (degree - 1)
        out.append(c)
    return out


def tau_of(body, jd):
    origin, scale = BODIES[body][:2]
    return (jd - origin) / scale


# ----------------------------------------------------------------- fitting

def reference(data, body, jd, R):
    """Heliocentric lambda (unwrapped), beta, rho of the body's reference."""
    if body == 9:
        xyz = pluto_reference(jd)
    else:
        xyz = vsop_xyz(data, NAMES[body - 1], jd)
        if body == 3:
            xyz = xyz + MOON_MASS_FRACTION * moon_xyz_au(data, jd)
        xyz = xyz @ R.T
        if body == 3:
            m = (jd >= MODERN[0]) & (jd <= MODERN[1])
            if m.any():
                xyz[m] = epv00_emb(data, jd[m])
    x, y, z = xyz.T
    r = np.linalg.norm(xyz, axis=1)
    lam = np.arctan2(y, x)
    p = BODIES[body][4][body - 5] if body >= 5 else body - 1
    mean = LAMBDA0[body - 1] + RATES[body - 1] * (jd - J2000) / 365250.0
    lam = lam + 2 * np.pi * np.round((mean - lam) / (2 * np.pi))
    beta = np.arcsin(z / r)
    rho = np.log(r * AU_KM / BODIES[body][2])
    return lam, beta, rho


_PLUTO = None


def pluto_reference(jd):
    global _PLUTO
    if _PLUTO is None:
        path = os.environ.get('PLUTO_ORBIT', '/tmp/builtin_series_pluto.npz')
        if not os.path.exists(path):
            sys.exit('run pluto_orbit.py first (it writes %s)' % path)
        z = np.load(path)
        _PLUTO = (z['jd'], z['xyz'], z['vel'])
    from pluto_orbit import hermite
    return hermite(_PLUTO[0], _PLUTO[1], jd, _PLUTO[2])


def phase_matrix(body, tau, keys, extra):
    """cos and sin of every term's phase at the sample times."""
    args = arguments(body)
    phi = np.stack([sum(c * tau ** k for k, c in enumerate(a)) for a in args], 1)
    cols_c, cols_s = [], []
    for key in keys:
        if key[0] == 'x':
            ph = key[1] * sum(c * tau ** k for k, c in enumerate(extra))
        else:
            ph = phi @ np.array(key, dtype=float)
        cols_c.append(np.cos(ph))
        cols_s.append(np.sin(ph))
    return np.stack(cols_c, 1), np.stack(cols_s, 1)


def chebyshev_basis(tau, n):
    """T_0..T_(n-1) at tau: the fit works in this well-conditioned basis."""
    out = [np.ones_like(tau), tau]
    while len(out) < n:
        out.append(2 * tau * out[-1] - out[-2])
    return np.stack(out[:n], 1)


def to_monomial(c):
    """Chebyshev coefficients to ascending powers of tau (the table's form)."""
    m = np.polynomial.chebyshev.cheb2poly(np.asarray(c, dtype=float))
    return np.concatenate([m, np.zeros(len(c) - len(m))])


def linear_longitude(body):
    """The body's mean longitude as (value at tau = 0, rate per unit tau)."""
    origin, scale = BODIES[body][:2]
    a = (origin - J2000) / 365250.0
    return LAMBDA0[body - 1] + RATES[body - 1] * a, RATES[body - 1] * scale / 365250.0


def ridge_solve(A, targets, w, ridge=1e-14):
    """Weighted least squares with a small ridge on the column-normalised
    problem, so that nearly equal frequencies cannot trade huge amplitudes."""
    sw = np.sqrt(w)
    As = A * sw[:, None]
    norms = np.linalg.norm(As, axis=0)
    norms[norms == 0] = 1.0
    U_, S, Vt = np.linalg.svd(As / norms, full_matrices=False)
    f = S / (S * S + ridge)
    return [(Vt.T @ (f * (U_.T @ (t * sw)))) / norms for t in targets]


REFINE_ROUNDS = int(os.environ.get("REFINE_ROUNDS", "24"))


def refine(body, ranked, design, A, layout, solutions, target, w, tau, zero_key, limits, extra):
    """Swaps the weakest terms for the combinations that best match the
    residuals, a few at a time, while the largest error keeps falling."""
    # The barycentre's nine arguments give millions of candidates; its terms
    # come from the reference alone.
    if REFINE_ROUNDS == 0 or body == 3:
        return ranked, A, layout, solutions
    planets = BODIES[body][4]
    K, F = combinations([RATES[p] for p in planets], limits)
    args = arguments(body)
    sub = np.arange(0, len(tau), 3)
    phi = np.stack([sum(c * tau[sub] ** k for k, c in enumerate(a)) for a in args], 1)

    sw = np.sqrt(w / w.min())

    def worst(sol):
        """Largest weighted error in longitude and latitude."""
        return max(np.abs(sw * (t - current[0] @ x)).max() for t, x in zip(target[:2], sol))

    current = [A]
    best_err = worst(solutions)
    print(f'body {body}: refining from {best_err / ARCSEC:.3f}"', flush=True)
    swaps = 4
    for _ in range(REFINE_ROUNDS):
        resid = [t - A @ x for t, x in zip(target, solutions)]
        # Size of each term's fitted contribution.
        sizes, pos = [], U_of(body) + 1
        for j, (p, zero) in enumerate(layout):
            n = (p + 1) * (1 if zero else 2)
            sizes.append(max(np.sqrt(np.mean((A[:, pos:pos + n] @ x[pos:pos + n]) ** 2)) for x in solutions))
            pos += n
        movable = [j for j, g in enumerate(ranked) if g.key != zero_key and g.key[0] != 'x']
        weakest = sorted(movable, key=lambda j: sizes[j])[:swaps]
        chosen = {g.key for g in ranked}
        score = np.zeros(len(K))
        for i in range(0, len(K), 4000):
            e = np.exp(-1j * (phi @ K[i:i + 4000].T.astype(float)))
            score[i:i + 4000] = sum(np.abs((r[sub][:, None] * e).mean(0)) for r in resid)
        new = []
        for i in np.argsort(-score):
            key = tuple(int(v) for v in K[i])
            if key not in chosen:
                new.append(key)
                if len(new) == len(weakest):
                    break
        trial = list(ranked)
        for j, key in zip(weakest, new):
            g = Term(key)
            g.degree = ranked[j].degree
            g.score = 0.0
            trial[j] = g
        A2, layout2 = design(trial)
        sol2 = ridge_solve(A2, target, w)
        current[0] = A2
        err = worst(sol2)
        if err >= best_err:
            current[0] = A
            if swaps == 1:
                break
            swaps //= 2
            continue
        ranked, A, layout, solutions, best_err = trial, A2, layout2, sol2, err
        print(f'body {body}: refined to {best_err / ARCSEC:.3f}"', flush=True)
    return ranked, A, layout, solutions


def U_of(body):
    return BODIES[body][3]


def fit_body(data, body, R, report):
    if body == 9:
        return fit_pluto(data, R, report)
    origin, scale, dscale, U, planets, degree, limits, nterms, (ncoef, xlimit) = BODIES[body]
    rates = [RATES[p] for p in planets]
    extra = []
    if body != 9:
        K, F = combinations(rates, limits)
        groups, secular, unmatched = group_terms(data, body, K, F)
    else:
        groups, secular, unmatched = pluto_groups(limits), [], 0.0
    zero_key = tuple([0] * len(planets))
    for ci, a, A in secular:
        if a > U:
            groups.setdefault(zero_key, Term(zero_key)).parts.append((ci, a, A, 0.0, 0.0))
    # Score: each combination's largest contribution over the span against
    # 2", and in the modern centuries against 0.05" for the barycentre (its
    # solar terms), 0.5" otherwise.
    modern_tol = float(os.environ.get("MODERN_TOL", "0.02")) if body == 3 else 0.5
    degree_tol = np.array([0.005, 0.005, 0.005]) * ARCSEC if body == 3 else np.array([0.1, 0.1, 0.1]) * ARCSEC
    tau_span = np.linspace(-1, 1, 241)
    tau_mod = tau_of(body, np.linspace(MODERN[0], MODERN[1], 41))
    for g in groups.values():
        if not g.parts:
            continue
        P = group_amplitude(body, g, tau_span)
        Pm = group_amplitude(body, g, tau_mod)
        g.score = max(np.abs(P).max() / (2 * ARCSEC), np.abs(Pm).max() / (modern_tol * ARCSEC))
        g.degree = choose_degree(P, tau_span, degree_tol)
    # Extra angle of bodies 3 and 4: the body's own mean longitude; its
    # harmonics carry the pure-longitude terms.
    own = planets.index(body - 1) if body in (3, 4) else None
    if ncoef:
        extra = arguments(body)[own] + [0.0] * (ncoef - degree - 1)
        moved = {}
        for key, g in list(groups.items()):
            nzs = [i for i, m in enumerate(key) if m != 0]
            if nzs == [own] and key[own] <= xlimit:
                nk = ('x', key[own])
                g.key = nk
                moved[nk] = g
                del groups[key]
        groups.update(moved)
    # Secular parts beyond degree U and the slowest terms go into one
    # zero-phase term.
    if zero_key in groups or body == 9:
        g = groups.setdefault(zero_key, Term(zero_key))
        g.score = 1e30
        if body == 9:
            g.degree = 3
    ranked = sorted(groups.values(), key=lambda g: -g.score)[:nterms]
    # Amplitude budget.
    budget = AMPLITUDE_BUDGET[body]
    while sum(6 * (g.degree + 1) for g in ranked) > budget:
        g = min((g for g in ranked if g.degree > 0), key=lambda g: g.score / g.degree)
        g.degree -= 1
    keys = [g.key for g in ranked]

    # Samples: the whole span, and densely in the modern centuries.
    rng = np.random.default_rng(body)
    n_cols = (U + 1) + sum(2 * (g.degree + 1) for g in ranked)
    n_span = max(8000, 6 * n_cols)
    jd = np.concatenate([rng.uniform(START, END, n_span), np.linspace(START, END, 801)])
    w = np.ones_like(jd)
    n_mod = 6000 if body == 3 else 1000
    jd = np.concatenate([jd, rng.uniform(MODERN[0] - 36525, MODERN[1] + 36525, n_mod)])
    w = np.concatenate([w, np.full(n_mod, MODERN_WEIGHT if body == 3 else 4.0)])
    tau = tau_of(body, jd)
    target = reference(data, body, jd, R)
    pw = chebyshev_basis(tau, 12)

    def design(ranked):
        cos_m, sin_m = phase_matrix(body, tau, [g.key for g in ranked], extra)
        cols = [pw[:, :U + 1]]
        layout = []
        for j, g in enumerate(ranked):
            p = g.degree
            zero = g.key == zero_key
            # The zero-phase term only carries powers above the secular degree.
            cols.append(pw[:, :p + 1] * cos_m[:, j, None] * (np.arange(p + 1) > U if zero else 1))
            if not zero:
                cols.append(-pw[:, :p + 1] * sin_m[:, j, None])
            layout.append((p, zero))
        return np.concatenate(cols, 1), layout

    # The fit works on longitude less its mean linear motion, so that the
    # large secular part never meets the ridge; it goes back afterwards.
    mean = linear_longitude(body)
    target = (target[0] - (mean[0] + mean[1] * tau), target[1], target[2])
    A, layout = design(ranked)
    solutions = ridge_solve(A, target, w)
    ranked, A, layout, solutions = refine(body, ranked, design, A, layout, solutions, target, w, tau,
                                          zero_key, limits, extra)
    # Unpack
    secular_out = np.zeros((U + 1, 3))
    amps = [np.zeros((3, g.degree + 1, 2)) for g in ranked]
    for ci, x in enumerate(solutions):
        secular_out[:, ci] = to_monomial(x[:U + 1])
        if ci == 0:
            secular_out[0, 0] += mean[0]
            secular_out[1, 0] += mean[1]
        pos = U + 1
        for j, (p, zero) in enumerate(layout):
            amps[j][ci, :, 0] = to_monomial(x[pos:pos + p + 1])
            pos += p + 1
            if not zero:
                amps[j][ci, :, 1] = to_monomial(x[pos:pos + p + 1])
                pos += p + 1
    report['unmatched'] = unmatched
    return dict(body=body, secular=secular_out, args=arguments(body), extra=extra, terms=ranked,
                amps=amps, limits=limits, degree=degree)


PLUTO_ARGUMENT = None
# Terms added per round of the greedy choice.
PLUTO_STEP = int(os.environ.get("PLUTO_STEP", "2"))
# Amplitude degrees of the harmonics of Pluto's own longitude.
PLUTO_HARMONIC_DEGREES = [int(x) for x in os.environ.get("PLUTO_DEGREES", "5,5,5,5,4,4,3,3,2,2").split(",")]


def pluto_mean_longitude(data, R):
    """Pluto's argument: a degree-4 polynomial in tau fitted, together with
    harmonics of a linear longitude, to the integrated longitude."""
    global PLUTO_ARGUMENT
    jd = np.linspace(START, END, 20001)
    tau = tau_of(9, jd)
    lam = reference(data, 9, jd, R)[0]
    lin = LAMBDA0[8] + RATES[8] * (jd - J2000) / 365250.0
    cols = [tau ** k for k in range(5)]
    for h in range(1, 7):
        for k in range(3):
            cols += [tau ** k * np.cos(h * lin), tau ** k * np.sin(h * lin)]
    x, *_ = np.linalg.lstsq(np.stack(cols, 1), lam, rcond=None)
    PLUTO_ARGUMENT = list(x[:5])


def fit_pluto(data, R, report):
    body = 9
    origin, scale, dscale, U, planets, degree, limits, nterms, _ = BODIES[body]
    pluto_mean_longitude(data, R)
    rng = np.random.default_rng(9)
    jd = np.concatenate([rng.uniform(START, END, 14000), np.linspace(START, END, 801)])
    w = np.ones_like(jd)
    tau = tau_of(body, jd)
    target = reference(data, body, jd, R)
    args = arguments(body)
    lin = PLUTO_ARGUMENT
    target_rel = (target[0] - (lin[0] + lin[1] * tau), target[1], target[2])
    phi = np.stack([sum(c * tau ** k for k, c in enumerate(a)) for a in args], 1)
    pw = chebyshev_basis(tau, 8)
    # Candidates: Pluto's harmonics alone or with one or two giants.
    cands = []
    for k in itertools.product(*[range(-l, l + 1) for l in limits]):
        nz = [i for i, m in enumerate(k) if m != 0]
        if not nz or len(nz) > 3 or (len(nz) == 3 and 4 not in nz):
            continue
        if k[nz[0]] < 0:
            continue
        cands.append(k)
    cand_phase = np.stack([phi @ np.array(k, dtype=float) for k in cands], 1) if cands else None
    zero = tuple([0] * len(planets))
    chosen = {zero: 3}
    for h in range(1, limits[4] + 1):
        chosen[(0, 0, 0, 0, h)] = PLUTO_HARMONIC_DEGREES[h - 1]

    def solve(chosen):
        cols, layout = [pw[:, :U + 1]], []
        for key, p in chosen.items():
            ph = phi @ np.array(key, dtype=float)
            if key == zero:
                cols.append(pw[:, :p + 1] * (np.arange(p + 1) > U))
            else:
                cols.append(pw[:, :p + 1] * np.cos(ph)[:, None])
                cols.append(-pw[:, :p + 1] * np.sin(ph)[:, None])
            layout.append((key, p))
        A = np.concatenate(cols, 1)
        xs = ridge_solve(A, target_rel, w)
        resid = [t - A @ x for t, x in zip(target_rel, xs)]
        return xs, layout, resid

    while True:
        xs, layout, resid = solve(chosen)
        print('pluto: %d terms, residual lon %.2f" lat %.2f"' % (
            len(chosen), np.abs(resid[0]).max() / ARCSEC, np.abs(resid[1]).max() / ARCSEC), flush=True)
        if len(chosen) >= nterms:
            break
        # Projection of the residuals on each candidate's phase.
        e = np.exp(-1j * cand_phase)
        score = sum(np.abs((r[:, None] * e).mean(0)) for r in resid[:2]) + np.abs((resid[2][:, None] * e).mean(0))
        order = np.argsort(-score)
        added = 0
        for j in order:
            if cands[j] not in chosen:
                chosen[cands[j]] = 0
                added += 1
                if added == PLUTO_STEP or len(chosen) >= nterms:
                    break
    # Amplitude budget: raise degrees of the largest terms while it lasts.
    budget = AMPLITUDE_BUDGET[body]
    used = sum(6 * (p + 1) for p in chosen.values())
    for key in list(chosen):
        if key != zero and used + 6 <= budget and chosen[key] == 0 and key[4] != 0:
            chosen[key] = 1
            used += 6
    xs, layout, resid = solve(chosen)
    terms, amps = [], []
    secular_out = np.stack([to_monomial(x[:U + 1]) for x in xs], 1)
    secular_out[0, 0] += lin[0]
    secular_out[1, 0] += lin[1]
    pos = U + 1
    for key, p in layout:
        g = Term(key)
        g.degree = p
        a = np.zeros((3, p + 1, 2))
        for ci in range(3):
            a[ci, :, 0] = to_monomial(xs[ci][pos:pos + p + 1])
            if key != zero:
                a[ci, :, 1] = to_monomial(xs[ci][pos + p + 1:pos + 2 * (p + 1)])
        pos += (p + 1) * (1 if key == zero else 2)
        terms.append(g)
        amps.append(a)
    report['unmatched'] = 0.0
    return dict(body=body, secular=secular_out, args=args, extra=[], terms=terms, amps=amps,
                limits=limits, degree=degree)


# -------------------------------------------------------------- evaluation

def evaluate(fit, jd):
    body = fit['body']
    tau = tau_of(body, jd)
    keys = [g.key for g in fit['terms']]
    cos_m, sin_m = phase_matrix(body, tau, keys, fit['extra'])
    out = []
    for ci in range(3):
        v = sum(fit['secular'][k, ci] * tau ** k for k in range(len(fit['secular'])))
        for j, g in enumerate(fit['terms']):
            c = sum(fit['amps'][j][ci, k, 0] * tau ** k for k in range(g.degree + 1))
            s = sum(fit['amps'][j][ci, k, 1] * tau ** k for k in range(g.degree + 1))
            v = v + c * cos_m[:, j] - s * sin_m[:, j]
        out.append(v)
    return out


def errors(data, fit, R, jd):
    lam, beta, rho = reference(data, fit['body'], jd, R)
    l2, b2, r2 = evaluate(fit, jd)
    dl = (l2 - lam) * np.cos(beta)
    return np.abs(dl).max() / ARCSEC, np.abs(b2 - beta).max() / ARCSEC, np.abs(r2 - rho).max()


# ------------------------------------------------------------------ output

def emit(fits):
    secular, degrees, coefs, limits, extra, terms, factors, amps = [], [], [], [], [], [], [], []
    for f in fits:
        secular.extend(f['secular'].reshape(-1))
        for a in f['args']:
            degrees.append(len(a) - 1)
            coefs.extend(a)
        limits.extend(f['limits'])
        extra.extend(f['extra'])
        for g, amp in zip(f['terms'], f['amps']):
            first = len(factors)
            h = 0
            if g.key[0] == 'x':
                h = g.key[1]
            else:
                for i, m in enumerate(g.key):
                    if m != 0:
                        factors.append((i, abs(m), 1 if m < 0 else 0))
            offset = len(amps)
            amps.extend(amp.reshape(-1))
            terms.append((first, len(factors) - first, h, g.degree, offset))
    assert len(secular) == SIZES['secular'] and len(degrees) == SIZES['degree']
    assert len(coefs) == SIZES['coefficient'] and len(terms) == SIZES['term'], (len(coefs), len(terms))
    assert len(extra) == SIZES['extra']
    assert len(factors) <= SIZES['factor'] and len(amps) <= SIZES['amplitude'], (len(factors), len(amps))
    factors += [(0, 1, 0)] * (SIZES['factor'] - len(factors))
    amps += [0.0] * (SIZES['amplitude'] - len(amps))

    def dbl(name, vals):
        s = [f'inline constexpr double {name}[{len(vals)}] = {{\n']
        for i in range(0, len(vals), 4):
            s.append('    ' + ', '.join(hexf(v) for v in vals[i:i + 4]) + ',\n')
        return ''.join(s) + '};\n\n'

    def u8(name, vals):
        return (f'inline constexpr uint8_t {name}[{len(vals)}] = {{' + ', '.join(map(str, vals))
                + '};\n\n')

    out = [header_line('fit_planets.py', INPUTS), '#pragma once\n\n#include <cstdint>\n\n',
           '#include "ephemeris/builtin/planet_series.h"\n\n', 'namespace orvane::internal {\n\n',
           '// Per body, per power k = 0..U: lambda, beta, rho (radians).\n',
           dbl('kPlanetSecularTable', secular), u8('kPlanetArgumentDegreeTable', degrees),
           '// Mean longitudes (radians), ascending powers of tau.\n',
           dbl('kPlanetArgumentCoefficientTable', coefs), u8('kPlanetHarmonicLimitTable', limits),
           dbl('kPlanetExtraAngleTable', extra),
           '// {first factor, factor count, extra-angle multiple, amplitude degree, amplitude offset}\n',
           f'inline constexpr PlanetSeriesTerm kPlanetTermTable[{len(terms)}] = {{\n']
    for t in terms:
        out.append('    {%d, %d, %d, %d, %d},\n' % t)
    out.append('};\n\n// {argument, multiple, conjugate}\n')
    out.append(f'inline constexpr PlanetSeriesFactor kPlanetFactorTable[{len(factors)}] = {{\n')
    for i in range(0, len(factors), 6):
        out.append('    ' + ' '.join('{%d, %d, %d},' % f for f in factors[i:i + 6]) + '\n')
    out.append('};\n\n')
    out.append('// Per term: lambda, beta, rho, each (C_k, S_k) for k = 0..p.\n')
    out.append(dbl('kPlanetAmplitudeTable', amps))
    out.append('}  // namespace orvane::internal\n')
    write(f'{GENERATED}/planet_series_tables.h', ''.join(out))


def write_reference(data, R):
    """Reference samples for the accuracy test: each body's reference over
    the span, the barycentre densely in 1900-2100, and the DE430 and DE441
    excerpts' heliocentric states (provider's ecliptic, km)."""
    from jplephem.spk import SPK
    rows = []
    grid = np.linspace(START, END, 241)
    for body in range(1, 10):
        jd = np.concatenate([grid, np.linspace(MODERN[0], MODERN[1], 21)])
        lam, beta, rho = reference(data, body, jd, R)
        r = BODIES[body][2] * np.exp(rho)
        rows.extend((body, *v) for v in zip(jd, lam, beta, r))
    de = []
    for name, jd in (('de441-1969.bsp', 2440432.5), ('de430-2015-03-02.bsp', 2457084.5)):
        k = SPK.open(os.path.join(SHARED_DATA, 'spk', name))
        seg = {}
        for s in k.segments:
            if s.center == 0 and s.start_jd <= jd <= s.end_jd:
                seg[s.target] = s
            if s.center == 3 and s.start_jd <= jd <= s.end_jd:
                seg[(3, s.target)] = s
        sun = seg[10].compute(jd)
        for body in range(1, 10):
            p = equatorial_to_ecliptic(((seg[body].compute(jd) - sun))[None])[0]
            de.append((body, jd, *p))
        earth = seg[3].compute(jd) + seg[(3, 399)].compute(jd)
        de.append((399, jd, *equatorial_to_ecliptic((earth - sun)[None])[0]))
    out = [header_line('fit_planets.py', INPUTS + ', DE430 and DE441 excerpts (jplephem)'), '#pragma once\n\n',
           '// {body, JD TDB, longitude rad, latitude rad, distance km}: the fit\'s reference\n',
           f'inline constexpr double kPlanetReference[{len(rows)}][5] = {{\n']
    out += ['    {' + ', '.join(hexf(v) for v in row) + '},\n' for row in rows]
    out.append('};\n\n// {body (399: Earth), JD TDB, x, y, z km}: heliocentric, from the DE excerpts\n')
    out.append(f'inline constexpr double kPlanetDeReference[{len(de)}][5] = {{\n')
    out += ['    {' + ', '.join(hexf(v) for v in row) + '},\n' for row in de]
    out.append('};\n')
    write(f'{TEST_GENERATED}/planet_reference.h', ''.join(out))


def main():
    """fit_planets.py [BODY ...]: fits the bodies named (default all) and
    keeps each fit in FIT_DIR; --emit writes the tables from the nine kept
    fits; --reference writes the test's reference samples."""
    import pickle
    fit_dir = os.environ.get('FIT_DIR', '/tmp/builtin_series_fits')
    os.makedirs(fit_dir, exist_ok=True)
    data = load_inputs()
    R = calibrate_frame(data)
    if sys.argv[1:] == ['--reference']:
        write_reference(data, R)
        return
    if sys.argv[1:] == ['--emit']:
        fits = []
        for body in range(1, 10):
            with open(os.path.join(fit_dir, f'body{body}.pickle'), 'rb') as f:
                fits.append(pickle.load(f))
        emit(fits)
        return
    for body in [int(a) for a in sys.argv[1:]] or list(range(1, 10)):
        rep = {}
        fit = fit_body(data, body, R, rep)
        with open(os.path.join(fit_dir, f'body{body}.pickle'), 'wb') as f:
            pickle.dump(fit, f)
        jd = np.linspace(START, END, 20001)
        e_span = errors(data, fit, R, jd)
        e_mod = errors(data, fit, R, np.linspace(MODERN[0], MODERN[1], 7306))
        used = sum(6 * (g.degree + 1) for g in fit['terms'])
        print(f'body {body}: span lon {e_span[0]:.3f}" lat {e_span[1]:.3f}" rho {e_span[2]:.2e}; '
              f'1900-2100 lon {e_mod[0]:.4f}" lat {e_mod[1]:.4f}"; unmatched {rep["unmatched"]:.1e}; '
              f'amplitudes {used}, largest {max(np.abs(a).max() for a in fit["amps"]):.3g}', flush=True)
    if len(sys.argv) == 1:
        emit([pickle.load(open(os.path.join(fit_dir, f'body{b}.pickle'), 'rb')) for b in range(1, 10)])


if __name__ == '__main__':
    main()
