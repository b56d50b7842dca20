#!/usr/bin/python3
"""Truncates the ELP/MPP02 lunar series (astronomia 4.3.0, DE405 fit) to the
built-in shape and fits the Chebyshev corrections to what was cut off.

Writes src/ephemeris/builtin/generated/lunar_series_tables.h and the reference
samples of the full series used by the accuracy test."""
import numpy as np

from common import (ARCSEC, ELP_POWERS, TRUNCATED_COUNTS, TEST_GENERATED, GENERATED, elp_terms,
                    elp_ecliptic, header_line, hexf, load_inputs, write)

TAU_ORIGIN = 1721050.84
TAU_SCALE = 1095744.0
START = TAU_ORIGIN - TAU_SCALE
END = TAU_ORIGIN + TAU_SCALE
# (component, Chebyshev degree B, coefficient count, correction terms)
BLOCKS = [(0, 3, 4, 10), (1, 4, 5, 20), (2, 4, 5, 15)]
COEFFICIENT_TABLE = 453
INPUTS = 'astronomia 4.3.0 (ELP/MPP02, DE405 fit)'


def truncate(elp):
    kept, cut = {}, {}
    for comp in 'LBR':
        for p in range(ELP_POWERS[comp]):
            t = elp_terms(elp, comp, p)
            order = np.argsort(-np.abs(t[:, 0]), kind='stable')
            n = TRUNCATED_COUNTS[comp][p] if p < len(TRUNCATED_COUNTS[comp]) else 0
            kept[(comp, p)] = t[order[:n]]
            cut[(comp, p)] = t[order[n:]]
    return kept, cut


def residual(elp, kept, jd):
    lon_f, lat_f, r_f = elp_ecliptic(elp, jd)
    lon_t, lat_t, r_t = elp_ecliptic(elp, jd, kept)
    d_lon = np.angle(np.exp(1j * (lon_f - lon_t)))
    return d_lon, lat_f - lat_t, np.log(r_f / r_t), (lon_f, lat_f, r_f)


def chebyshev(tau, n):
    out = [np.ones_like(tau), tau]
    while len(out) < n:
        out.append(2 * tau * out[-1] - out[-2])
    return np.stack(out[:n], -1)


def correction_candidates(cut, comp_letter, count):
    """The phase polynomials of the largest cut terms of one component, by
    their size over the span (|A| max |T|^power)."""
    tmax = 50.0
    score = {}
    for (comp, p), t in cut.items():
        if comp != comp_letter:
            continue
        scale = 1.0 / 384400.0 if comp == 'R' else 1.0
        for row in t:
            key = tuple(row[1:6])
            key = (round(key[0] % (2 * np.pi), 9),) + key[1:]
            score[key] = score.get(key, 0.0) + abs(row[0]) * scale * tmax ** p
    # Terms that differ only in phase share one correction (cos and sin both fitted).
    merged = {}
    for key, s in score.items():
        merged[key[1:]] = max(merged.get(key[1:], (0.0, key[0])), (s, key[0]))
    best = sorted(merged.items(), key=lambda kv: -kv[1][0])[:count]
    return [(ph, f) for f, (s, ph) in best]


def main():
    data = load_inputs()
    elp = data['elp']
    kept, cut = truncate(elp)

    rng = np.random.default_rng(20240611)
    jd = np.concatenate([np.linspace(START, END, 6001), rng.uniform(START, END, 14000)])
    d_lon, d_lat, d_rho, _ = residual(elp, kept, jd)
    T = (jd - 2451545.0) / 36525.0
    tau = (jd - TAU_ORIGIN) / TAU_SCALE

    coefficients = []
    blocks, terms = [], []
    targets = {0: d_lon, 1: d_lat, 2: d_rho}
    letters = {0: 'L', 1: 'B', 2: 'R'}
    for comp, degree, n, nterms in BLOCKS:
        cands = correction_candidates(cut, letters[comp], nterms)
        cheb = chebyshev(tau, n)
        cols = [cheb]
        for p0, f in cands:
            theta = p0 + T * (f[0] + T * (f[1] + T * (f[2] + T * f[3])))
            cols.append(cheb * np.cos(theta)[:, None])
            cols.append(cheb * np.sin(theta)[:, None])
        A = np.concatenate(cols, 1)
        x, *_ = np.linalg.lstsq(A, targets[comp], rcond=None)
        fit = A @ x
        print(f'component {comp}: residual before {np.abs(targets[comp]).max():.3e}, '
              f'after {np.abs(targets[comp] - fit).max():.3e}')
        block_offset = len(coefficients)
        coefficients.extend(x[:n])
        first_term = len(terms)
        for k, (p0, f) in enumerate(cands):
            c = x[n + 2 * n * k: n + 2 * n * k + n]
            s = x[n + 2 * n * k + n: n + 2 * n * (k + 1)]
            cos_off = len(coefficients)
            coefficients.extend(c)
            sin_off = len(coefficients)
            coefficients.extend(s)
            terms.append((0, p0, f, cos_off, n, sin_off, n))
        blocks.append((comp, degree, block_offset, n, first_term, len(terms) - first_term))
    assert len(terms) == 45 and len(coefficients) <= COEFFICIENT_TABLE
    coefficients.extend([0.0] * (COEFFICIENT_TABLE - len(coefficients)))

    out = [header_line('fit_moon.py', INPUTS), '#pragma once\n\n',
           '#include "ephemeris/builtin/lunar_series.h"\n\n', 'namespace orvane::internal {\n\n']
    # Directory and series terms.
    directory, sub, series = [], [], []
    for comp in 'LBR':
        directory.append((len(sub), len(TRUNCATED_COUNTS[comp])))
        for p in range(len(TRUNCATED_COUNTS[comp])):
            sub.append((len(series), len(kept[(comp, p)])))
            series.extend(kept[(comp, p)])
    directory.append((0, 0))
    out.append(f'inline constexpr LunarSeriesPair kLunarSeriesDirectory[{len(directory) + len(sub)}] = {{\n')
    for a, b in directory + sub:
        out.append(f'    {{{a}, {b}}},\n')
    out.append('};\n\n')
    out.append('// {amplitude (rad or km), phase, f1, f2, f3, f4}\n')
    out.append(f'inline constexpr LunarSeriesTerm kLunarSeriesTerms[{len(series)}] = {{\n')
    for row in series:
        out.append('    {' + ', '.join(hexf(v) for v in row) + '},\n')
    out.append('};\n\n')
    out.append(f'inline constexpr LunarCorrectionBlock kLunarCorrectionBlocks[{len(blocks)}] = {{\n')
    for b in blocks:
        out.append('    {%d, %d, %d, %d, %d, %d},\n' % b)
    out.append('};\n\n')
    out.append(f'inline constexpr LunarCorrectionTerm kLunarCorrectionTerms[{len(terms)}] = {{\n')
    for k, p0, f, co, cn, so, sn in terms:
        out.append(f'    {{{k}, {hexf(p0)}, {hexf(f[0])}, {hexf(f[1])}, {hexf(f[2])}, {hexf(f[3])}, '
                   f'{co}, {cn}, {so}, {sn}}},\n')
    out.append('};\n\n')
    out.append(f'inline constexpr double kLunarCoefficients[{len(coefficients)}] = {{\n')
    for i in range(0, len(coefficients), 4):
        out.append('    ' + ', '.join(hexf(v) for v in coefficients[i:i + 4]) + ',\n')
    out.append('};\n\n}  // namespace orvane::internal\n')
    write(f'{GENERATED}/lunar_series_tables.h', ''.join(out))

    # Reference samples of the full series for the accuracy test.
    ref_jd = np.concatenate([[START, END, 2451545.0, 2448724.5], np.linspace(START, END, 397)])
    lon, lat, r = elp_ecliptic(elp, ref_jd)
    ref = [header_line('fit_moon.py', INPUTS + ', every term of the series'), '#pragma once\n\n',
           '// {JD TDB, J2000 longitude rad, J2000 latitude rad, distance km}\n',
           f'inline constexpr double kLunarReference[{len(ref_jd)}][4] = {{\n']
    for row in zip(ref_jd, lon, lat, r):
        ref.append('    {' + ', '.join(hexf(v) for v in row) + '},\n')
    ref.append('};\n')
    write(f'{TEST_GENERATED}/lunar_reference.h', ''.join(ref))


if __name__ == '__main__':
    main()
