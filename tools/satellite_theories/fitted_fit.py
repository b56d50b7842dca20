"""Fits the fitted-satellite and small-moon tables to the reference orbits of
reference_orbits.py.

Fitted satellites (Phobos, Deimos, Charon, Triton), in the plane of the
frame matrix: radius r, longitude offset dL = lambda - L and height z,
1. L: least-squares polynomial in T of the unwrapped in-plane longitude;
2. global rows: Chebyshev series over the span plus constant harmonics of L;
3. segment rows: each segment's Chebyshev series and harmonic amplitudes,
   fitted to what the global rows leave, on the segment widened by half the
   blend width at each side so that the blend mixes two good fits.
Small moons (Nix, Hydra, Kerberos, Styx): one least-squares fit over the span
of the degree-1 Chebyshev part and 300 harmonic pairs of the moon's mean
longitude and Charon's.
"""
import numpy as np

import reference_orbits as ref

J2000 = 2451545.0

FITTED = {  # span, blend, segments, L coefficients, global (harmonics, degree), segment (degree, harmonics, amplitude degree)
    "Phobos": ((2305447.5, 2670691.5), 7.0, 1000, 5, (16, 2), (6, 2, 1)),
    "Deimos": ((2305447.5, 2670691.5), 7.0, 1000, 5, (16, 2), (6, 2, 1)),
    "Charon": ((2378497.5, 2524591.5), 14.0, 400, 3, (12, 1), (4, 1, 1)),
    "Triton": ((2378496.5, 2524592.5), 14.0, 400, 3, (32, 2), (4, 4, 2)),
}
SEGMENT_LENGTH = 365.25
SMALL_SPAN = (2378497.5, 2524591.5)
SMALL_MOONS = ("Nix", "Hydra", "Kerberos", "Styx")
SEED = 20260402
PASSES = 3


def small_moon_pairs():
    """(1,0) .. (24,0), then (p, q) for q = 1, 2, ... and p = -24 .. 24."""
    pairs = [(p, 0) for p in range(1, 25)]
    q = 1
    while len(pairs) < 300:
        for p in range(-24, 25):
            if len(pairs) < 300:
                pairs.append((p, q))
        q += 1
    return pairs


def chebyshev(x, degree):
    out = [np.ones_like(x), x]
    for _ in range(2, degree + 1):
        out.append(2 * x * out[-1] - out[-2])
    return np.stack(out[:degree + 1], axis=-1)


def frame_matrix(name):
    axes = ref.plane_axes(name)
    if ref.is_retrograde(name):
        # A retrograde orbit turns forward in the plane seen from the
        # opposite pole.
        axes = np.array([axes[0], -axes[1], -axes[2]])
    return axes


def plane_components(name, frame, jd):
    """Radius in the plane, in-plane longitude, height, and the longitude
    along the orbit (node in the plane plus argument of latitude)."""
    v = ref.position(name, jd) @ frame.T
    ahead = ref.position(name, np.asarray(jd) + 1e-3) @ frame.T
    h = np.cross(v, ahead)
    h /= np.linalg.norm(h, axis=1)[:, None]
    node = np.stack([-h[:, 1], h[:, 0], np.zeros(len(h))], axis=-1)
    node /= np.linalg.norm(node, axis=1)[:, None]
    u = np.arctan2(np.sum(np.cross(node, v) * h, axis=1), np.sum(node * v, axis=1))
    orbit_longitude = np.arctan2(node[:, 1], node[:, 0]) + u
    r = np.hypot(v[:, 0], v[:, 1])
    return r, np.arctan2(v[:, 1], v[:, 0]), v[:, 2], orbit_longitude


def fit_mean_longitude(name, frame, span, count, rng):
    # Dense enough to unwrap: 8 samples per revolution.
    period = 360.0 / ref.mean_motion(name)
    jd = np.arange(span[0], span[1], period / 8)
    # The longitude along the orbit, so that the height is a first harmonic
    # and the in-plane longitude differs from it by even harmonics only.
    lam = np.unwrap(plane_components(name, frame, jd)[3])
    t = (jd - J2000) / 36525.0
    return np.polynomial.polynomial.polyfit(t, lam, count - 1)


def harmonic_columns(mean_longitude, harmonics):
    cols = []
    for m in range(1, harmonics + 1):
        cols.extend([np.cos(m * mean_longitude), np.sin(m * mean_longitude)])
    return np.stack(cols, axis=-1)


def components(name, frame, jd, lcoef):
    r, lam, z, _ = plane_components(name, frame, jd)
    big_l = np.polynomial.polynomial.polyval((jd - J2000) / 36525.0, lcoef)
    dl = np.angle(np.exp(1j * (lam - big_l)))
    return np.stack([r, dl, z], axis=-1), big_l


def fit_fitted(name, rng):
    span, blend, count, lcount, (gh, gd), (sd, sh, ad) = FITTED[name]
    frame = frame_matrix(name)
    lcoef = fit_mean_longitude(name, frame, span, lcount, rng)
    mid, half = (span[0] + span[1]) / 2, (span[1] - span[0]) / 2
    sstride = sd + 1 + 2 * sh * (ad + 1)
    period = 360.0 / ref.mean_motion(name)
    per_segment = int(min(4000, max(600, 6 * SEGMENT_LENGTH / period)))

    def segment_design(seg, t, big_l):
        s0 = span[0] + seg * SEGMENT_LENGTH
        s1 = span[1] if seg == count - 1 else s0 + SEGMENT_LENGTH
        cheb = chebyshev((t - (s0 + s1) / 2) / ((s1 - s0) / 2), max(sd, ad))
        cols = [cheb[:, :sd + 1]]
        for m in range(1, sh + 1):
            cols.append(cheb[:, :ad + 1] * np.cos(m * big_l)[:, None])
            cols.append(cheb[:, :ad + 1] * np.sin(m * big_l)[:, None])
        return np.hstack(cols)

    # Global samples, and per segment its own samples on the widened span.
    jd = np.sort(rng.uniform(span[0], span[1], 200000))
    y, big_l = components(name, frame, jd, lcoef)
    gdesign = np.hstack([chebyshev((jd - mid) / half, gd), harmonic_columns(big_l, gh)])
    gseg = np.minimum(((jd - span[0]) // SEGMENT_LENGTH).astype(int), count - 1)
    seg_samples = []
    for seg in range(count):
        s0 = span[0] + seg * SEGMENT_LENGTH
        s1 = span[1] if seg == count - 1 else s0 + SEGMENT_LENGTH
        t = rng.uniform(s0 - blend / 2, s1 + blend / 2, per_segment)
        yy, bl = components(name, frame, t, lcoef)
        d = np.hstack([chebyshev((t - mid) / half, gd), harmonic_columns(bl, gh)])
        seg_samples.append((d, segment_design(seg, t, bl), yy))
    segments = np.zeros((count, 3, sstride))
    global_rows = np.zeros((3, gd + 1 + 2 * gh))
    # Back-fitting: the global rows see what the segments leave and the
    # other way round, so that neither holds what the other cannot take.
    for _ in range(PASSES):
        seg_part = np.zeros_like(y)
        for seg in range(count):
            mask = gseg == seg
            if np.any(mask):
                seg_part[mask] = segment_design(seg, jd[mask], big_l[mask]) @ segments[seg].T
        global_rows = np.linalg.lstsq(gdesign, y - seg_part, rcond=None)[0].T
        for seg, (d, sdes, yy) in enumerate(seg_samples):
            segments[seg] = np.linalg.lstsq(sdes, yy - d @ global_rows.T, rcond=None)[0].T
    return {
        "name": name, "span": span, "blend": blend, "count": count, "frame": frame,
        "mean_longitude": lcoef, "global": global_rows, "global_harmonics": gh,
        "global_degree": gd, "segments": segments, "segment_degree": sd,
        "segment_harmonics": sh, "amplitude_degree": ad,
    }


def fit_small_moon(name, charon_lcoef, rng):
    frame = ref.plane_axes(name)
    span = SMALL_SPAN
    lcoef = fit_mean_longitude(name, frame, span, 3, rng)
    pairs = small_moon_pairs()
    mid, half = (span[0] + span[1]) / 2, (span[1] - span[0]) / 2
    jd = np.sort(rng.uniform(span[0], span[1], 30000))
    y, a1 = components(name, frame, jd, lcoef)
    a2 = np.polynomial.polynomial.polyval((jd - J2000) / 36525.0, charon_lcoef)
    cols = [chebyshev((jd - mid) / half, 1)]
    for p, q in pairs:
        arg = p * a1 + q * a2
        cols.append(np.stack([np.cos(arg), np.sin(arg)], axis=-1))
    design = np.hstack(cols)
    rows = np.linalg.lstsq(design, y, rcond=None)[0].T  # (3, 602)
    if ref.node_regresses(name):
        # A regressing node turns the height at a rate that no pair of the
        # two angles gives; fitted anyway, the pairs nearest to it beat
        # against it and add to the error. The height keeps the Chebyshev
        # part only, so the tilt (a sin i) is all that is left out.
        rows[2] = 0.0
        rows[2, :2] = np.linalg.lstsq(design[:, :2], y[:, 2], rcond=None)[0]
    return {"name": name, "span": span, "frame": frame, "first": lcoef,
            "second": charon_lcoef, "pairs": pairs, "degree": 1, "rows": rows}


def fit_all():
    rng = np.random.default_rng(SEED)
    fitted = {name: fit_fitted(name, rng) for name in FITTED}
    charon_l = fitted["Charon"]["mean_longitude"]
    small = {name: fit_small_moon(name, charon_l, rng) for name in SMALL_MOONS}
    return fitted, small
