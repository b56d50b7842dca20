"""Fits the Galilean satellite series (non-singular elements a, l, z, zeta in
the form of the L1 theory) to the E5 theory sampled by e5_sample.mjs.

Steps:
1. Sample E5 (mean ecliptic and equinox of date, Jupiter radii) at random
   times over the span, scale to km, precess to the ecliptic of J2000 and
   rotate into the theory frame (Jupiter's equator; the fixed frame matrix).
2. For each satellite, grow the four series term by term: the candidate
   frequencies are the rates of the arguments of E5's own terms (and the
   satellite's mean motion plus or minus them for z and zeta); at each step
   the candidate that most reduces the position residual joins its series,
   until every series holds its fixed term count.
3. Refine all amplitudes, phases, L0 and n by Gauss-Newton on the positions.
"""
import os
import re
import subprocess
import tempfile

import erfa
import numpy as np

import satellite_common as common

SPAN = (2305456.5, 2524602.5)
T1_ORIGIN = 2433282.5
NAMES = ("Io", "Europa", "Ganymede", "Callisto")
# Term counts of the a, l, z and zeta series.
COUNTS = ((1, 4, 3, 2), (2, 8, 7, 4), (2, 8, 8, 4), (3, 6, 9, 4))
# Published E5 rates of the fundamental angles, degrees per day.
E5_RATES = {
    "l1": 203.48895579, "l2": 101.374724735, "l3": 50.317609207, "l4": 21.571071177,
    "π1": 0.16138586, "π2": 0.04726307, "π3": 0.00712734, "π4": 0.00184,
    "ω1": -0.13279386, "ω2": -0.03263064, "ω3": -0.00717703, "ω4": -0.00175934,
    "Φλ": 0.1737919, "ψ": -0.00000208, "G": 0.0830925701, "Gʹ": 0.0334597339, "Π": 0.0,
}
# Published mean semi-major axes (km) of Io, Europa, Ganymede and Callisto;
# their ratio to E5's axes in Jupiter radii fixes the km per radius of the
# sampled positions.
MEAN_AXES_KM = (421800.0, 671100.0, 1070400.0, 1882700.0)
E5_AXES_RADII = (5.90569, 9.39657, 14.98832, 26.36273)
KM_PER_RADIUS = float(np.mean(np.array(MEAN_AXES_KM) / np.array(E5_AXES_RADII)))

# Theory frame to equatorial J2000 (rows), and the obliquity of J2000.
FRAME = np.array([
    [0.999432765338654, 0.0303959428906285, -0.014499455961337],
    [-0.0336771074697641, 0.902057912352809, -0.430299169401],
    [0.0, 0.430543388542295, 0.9025698812754],
])
CE, SE = 0.9174821430652418, 0.397776969112606
SAMPLES = 40000
SEED = 20260401


def e5_argument_rates(source_path):
    """Rates (rad/day) of every distinct argument of E5's series terms."""
    text = open(source_path, encoding="utf-8").read()
    body = text[text.index("export function e5"):]
    rates = {k: np.radians(v) for k, v in E5_RATES.items()}
    names = dict(rates)
    for i in range(1, 5):
        names["L%d" % i] = rates["l%d" % i]
        names["Σ%d" % i] = 0.0
    names["p"] = 0.0  # constant phases drop out of a rate
    found = set()
    for expression in re.findall(r"Math\.(?:sin|cos)\(((?:[^()]|\([^()]*\))*)\)", body):
        expression = expression.replace("Math.PI", "0")
        try:
            rate = eval(expression, {"__builtins__": {}}, names)  # symbols -> rates
        except NameError:
            continue
        found.add(round(abs(rate), 12))
    return sorted(found)


def sample_e5(astronomia_dir, times):
    with tempfile.TemporaryDirectory() as tmp:
        tin, tout = os.path.join(tmp, "t.bin"), os.path.join(tmp, "o.bin")
        np.asarray(times, dtype="<f8").tofile(tin)
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["node", os.path.join(here, "e5_sample.mjs"), astronomia_dir, tin, tout],
                       check=True)
        return np.fromfile(tout, dtype="<f8").reshape(-1, 4, 3)


def ecliptic_of_date_to_j2000(times, vectors):
    """vectors[i] in the mean ecliptic of date at times[i] -> ecliptic J2000."""
    ecl_j2000 = erfa.ecm06(2451545.0, 0.0)
    out = np.empty_like(vectors)
    for i, t in enumerate(times):
        m = ecl_j2000 @ erfa.ecm06(t, 0.0).T
        out[i] = vectors[i] @ m.T
    return out


def ecliptic_of_date_to_theory_frame(times, vectors):
    """vectors[i] in the mean ecliptic of date at times[i] -> theory frame."""
    out = ecliptic_of_date_to_j2000(times, vectors)
    x, y, z = out[..., 0], out[..., 1], out[..., 2]
    eq = np.stack([x, CE * y - SE * z, SE * y + CE * z], axis=-1)
    return eq @ FRAME  # equatorial -> theory frame: FRAME^T v


def elements_to_position(a, l, k, h, q, p):
    """Steps 4 to 6 of the theory: Kepler solution and rotation to the frame."""
    f = l + k * np.sin(l) - h * np.cos(l)
    for _ in range(6):
        f = f + (l - f + k * np.sin(f) - h * np.cos(f)) / (1 - k * np.cos(f) - h * np.sin(f))
    d = h * np.cos(f) - k * np.sin(f)
    phi = np.sqrt(1 - k * k - h * h)
    psi = 1 / (1 + phi)
    x1 = a * (np.cos(f) - k - psi * d * h)
    y1 = a * (np.sin(f) - h + psi * d * k)
    x = (1 - 2 * p * p) * x1 + 2 * p * q * y1
    y = 2 * p * q * x1 + (1 - 2 * q * q) * y1
    z = 2 * np.sqrt(1 - p * p - q * q) * (q * y1 - p * x1)
    return np.stack([x, y, z], axis=-1)


class Model:
    """Series of one satellite; terms held as linear (cos, sin) coefficients."""

    def __init__(self, l0, n, a0):
        self.l0, self.n = l0, n
        self.freqs = {"a": [0.0], "l": [], "z": [], "zeta": []}
        self.coef = {"a": [complex(a0, 0)], "l": [], "z": [], "zeta": []}

    def elements(self, t1):
        a = np.zeros_like(t1)
        for w, c in zip(self.freqs["a"], self.coef["a"]):
            a += c.real * np.cos(w * t1) + c.imag * np.sin(w * t1)
        l = self.l0 + self.n * t1
        for w, c in zip(self.freqs["l"], self.coef["l"]):
            l = l + c.real * np.cos(w * t1) + c.imag * np.sin(w * t1)
        z = np.zeros_like(t1, dtype=complex)
        for w, c in zip(self.freqs["z"], self.coef["z"]):
            z += c * np.exp(1j * w * t1)
        zeta = np.zeros_like(t1, dtype=complex)
        for w, c in zip(self.freqs["zeta"], self.coef["zeta"]):
            zeta += c * np.exp(1j * w * t1)
        return a, l, z.real, z.imag, zeta.real, zeta.imag

    def position(self, t1):
        return elements_to_position(*self.elements(t1))

    def element_partials(self, t1):
        """d position / d (a, l, k, h, q, p) by central differences."""
        base = list(self.elements(t1))
        steps = (1.0, 1e-7, 1e-7, 1e-7, 1e-7, 1e-7)
        out = []
        for i, s in enumerate(steps):
            up, down = list(base), list(base)
            up[i] = up[i] + s
            down[i] = down[i] - s
            out.append((elements_to_position(*up) - elements_to_position(*down)) / (2 * s))
        return out  # six arrays (N, 3)

    @staticmethod
    def columns(kind, w, t1, partials):
        """Two Jacobian columns of a term (real and imaginary coefficient)."""
        c, s = np.cos(w * t1)[:, None], np.sin(w * t1)[:, None]
        if kind == "a":
            return partials[0] * c, partials[0] * s
        if kind == "l":
            return partials[1] * c, partials[1] * s
        ik, ih = (2, 3) if kind == "z" else (4, 5)
        # (x + i y) e^{iwt}: real part x c - y s, imaginary part x s + y c
        return partials[ik] * c + partials[ih] * s, -partials[ik] * s + partials[ih] * c

    def jacobian(self, t1, partials):
        cols = [partials[1], partials[1] * t1[:, None]]  # L0, n
        for kind in ("a", "l", "z", "zeta"):
            for w in self.freqs[kind]:
                cols.extend(self.columns(kind, w, t1, partials))
        return np.stack([c.reshape(-1) for c in cols], axis=1)

    def apply(self, delta):
        self.l0 += delta[0]
        self.n += delta[1]
        i = 2
        for kind in ("a", "l", "z", "zeta"):
            for j in range(len(self.coef[kind])):
                self.coef[kind][j] += complex(delta[i], delta[i + 1])
                i += 2

    def frequency_columns(self, t1):
        """d position / d frequency of every term but the constant of a."""
        cols = []
        for kind in ("a", "l", "z", "zeta"):
            for j in range(len(self.freqs[kind])):
                if kind == "a" and j == 0:
                    continue
                step = 1e-9
                self.freqs[kind][j] += step
                up = self.position(t1)
                self.freqs[kind][j] -= 2 * step
                down = self.position(t1)
                self.freqs[kind][j] += step
                cols.append(((up - down) / (2 * step)).reshape(-1))
        return cols

    def apply_frequencies(self, delta):
        if len(delta) == 0:
            return
        i = 0
        for kind in ("a", "l", "z", "zeta"):
            for j in range(len(self.freqs[kind])):
                if kind == "a" and j == 0:
                    continue
                self.freqs[kind][j] += delta[i]
                i += 1

    def refine(self, t1, target, iterations=6, frequencies=False):
        for _ in range(iterations):
            partials = self.element_partials(t1)
            jac = self.jacobian(t1, partials)
            nlin = jac.shape[1]
            if frequencies:
                jac = np.hstack([jac, np.stack(self.frequency_columns(t1), axis=1)])
            res = (target - self.position(t1)).reshape(-1)
            scale = np.linalg.norm(jac, axis=0)
            scale[scale == 0] = 1
            delta, *_ = np.linalg.lstsq(jac / scale, res, rcond=None)
            delta = delta / scale
            before = np.sum(res ** 2)
            # Halve the step while it makes the residual worse.
            for _ in range(20):
                self.apply(delta[:nlin])
                self.apply_frequencies(delta[nlin:])
                after = np.sum((target - self.position(t1)) ** 2)
                if np.isfinite(after) and after <= before:
                    break
                self.apply(-delta[:nlin])
                self.apply_frequencies(-delta[nlin:])
                delta = delta / 2
        return np.sqrt(np.mean(np.sum((target - self.position(t1)) ** 2, axis=1)))


def fit_satellite(index, t1, target, rates):
    counts = dict(zip(("a", "l", "z", "zeta"), COUNTS[index]))
    n0 = np.radians(E5_RATES["l%d" % (index + 1)])
    a0 = float(np.mean(np.linalg.norm(target, axis=1)))
    # E5's rate of the mean longitude is exact for it; the epoch value is the
    # circular mean of the sampled longitudes less n t1.
    lon = np.arctan2(target[:, 1], target[:, 0])
    l0 = float(np.angle(np.mean(np.exp(1j * (lon - n0 * t1)))))
    model = Model(l0, n0, a0)
    model.refine(t1, target, 3)
    window = 2 * np.pi / (SPAN[1] - SPAN[0])
    while any(len(model.freqs[k]) < counts[k] for k in counts):
        partials = model.element_partials(t1)
        res = (target - model.position(t1)).reshape(-1)
        best = None
        for kind in counts:
            if len(model.freqs[kind]) >= counts[kind]:
                continue
            if kind in ("a", "l"):
                cands = [w for w in rates if w > 0]
            else:
                cands = sorted({round(model.n + sign * w, 12) for w in rates for sign in (1, -1)}
                               | {round(sign * w, 12) for w in rates for sign in (1, -1)})
            for w in cands:
                if any(abs(w - u) < window for u in model.freqs[kind]):
                    continue
                # A z or zeta term turning with the mean longitude only
                # restates a or the mean longitude itself.
                if kind in ("z", "zeta") and abs(w - model.n) < 1e-3:

                    continue
                c1, c2 = model.columns(kind, w, t1, partials)
                m = np.stack([c1.reshape(-1), c2.reshape(-1)], axis=1)
                g = m.T @ res
                try:
                    gain = g @ np.linalg.solve(m.T @ m, g)
                except np.linalg.LinAlgError:
                    continue
                if best is None or gain > best[0]:
                    best = (gain, kind, w)
        _, kind, w = best
        model.freqs[kind].append(w)
        model.coef[kind].append(0j)
        model.refine(t1, target, 3)
    model.refine(t1, target, 4)
    # Last, the frequencies too: E5's arguments give them only to the
    # precision of its rates, and a drift of the theory's planes is best
    # followed by a slightly detuned slow term.
    rms = model.refine(t1, target, 8, frequencies=True)
    return model, rms


def term_table(model):
    """{amplitude, phase, frequency} rows of the four series."""
    series = {}
    for kind in ("a", "l", "z", "zeta"):
        rows = []
        for w, c in zip(model.freqs[kind], model.coef[kind]):
            if kind == "a":    # c.real cos + c.imag sin = A cos(phase + w t)
                amp, phase = abs(c), np.arctan2(-c.imag, c.real)
            elif kind == "l":  # c.real cos + c.imag sin = A sin(phase + w t)
                amp, phase = abs(c), np.arctan2(c.real, c.imag)
            else:              # c e^{iwt} = A e^{i(phase + w t)}
                amp, phase = abs(c), np.angle(c)
            rows.append((float(amp), float(phase), float(w)))
        # Largest terms first, as the series are usually printed.
        series[kind] = sorted(rows, key=lambda r: -r[0])
    return series
