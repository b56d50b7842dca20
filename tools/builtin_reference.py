#!/usr/bin/python3
"""Reference states for the tests of the built-in ephemeris provider, computed
with Debian's python3-jplephem from the DE430 and DE441 excerpts.

Usage: /usr/bin/python3 tools/builtin_reference.py SPK_DIR OUT_FILE

OUT_FILE is tests/ephemeris/builtin/generated/builtin_reference.inc, the file
the provider's tests include; SPK_DIR is ../shared/data/spk.

For each epoch below (JD TDB, exact in binary) the tool writes one row per
quantity the provider composes: the Earth and the Moon about the Earth-Moon
barycentre, the Sun about the solar-system barycentre, the Earth-Moon
barycentre about the Sun, the Moon about the Earth and the geometric Sun about
the Earth from the planetary kernels, and Jupiter about its system's
barycentre from the jup310 excerpt. Rows are C++ initialisers {kernel, quantity, JD, position km,
velocity km/day}, ICRF axes.
"""

import os
import sys

from jplephem.spk import SPK

DAY = 86400.0

# Epochs inside the span every pair of the excerpt covers (the Earth and the
# Moon have the shortest segments: DE430 2457080.5..2457088.5, DE441
# 2440428.5..2440436.5, crossing the join of the kernel's two halves).
KERNELS = {
    "de430-2015-03-02.bsp": [2457080.75, 2457084.5, 2457088.25],
    "de441-1969.bsp": [2440428.75, 2440432.5, 2440436.25],
    "jup310-2015-03-02.bsp": [2457084.0, 2457084.75, 2457085.5],
}

# Quantity codes shared with the test.
(EARTH_ABOUT_EMB, MOON_ABOUT_EMB, SUN_ABOUT_SSB, EMB_ABOUT_SUN, MOON_ABOUT_EARTH, SUN_ABOUT_EARTH,
 JUPITER_ABOUT_BARYCENTRE) = range(7)


def state(kernel, center, target, jd):
    """Position km and velocity km/day of target about center, first segment
    in file order whose span holds jd."""
    for seg in kernel.segments:
        if seg.center == center and seg.target == target and seg.start_jd <= jd <= seg.end_jd:
            # km and km/day; type 3 segments also carry their velocity
            # coefficients, whose rows follow the position's.
            p, v = seg.compute_and_differentiate(jd)
            return [float(x) for x in p[:3]], [float(x) for x in v[:3]]
    raise ValueError("no segment %d about %d at %r" % (target, center, jd))


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


def add(a, b):
    return [x + y for x, y in zip(a, b)]


def rows_for(kernel, jd):
    if any(seg.target == 599 for seg in kernel.segments):
        return [(JUPITER_ABOUT_BARYCENTRE, state(kernel, 5, 599, jd))]
    e_emb = state(kernel, 3, 399, jd)
    m_emb = state(kernel, 3, 301, jd)
    sun = state(kernel, 0, 10, jd)
    emb = state(kernel, 0, 3, jd)
    emb_sun = (sub(emb[0], sun[0]), sub(emb[1], sun[1]))
    earth = (add(emb[0], e_emb[0]), add(emb[1], e_emb[1]))
    moon_earth = (sub(m_emb[0], e_emb[0]), sub(m_emb[1], e_emb[1]))
    sun_earth = (sub(sun[0], earth[0]), sub(sun[1], earth[1]))
    return [
        (EARTH_ABOUT_EMB, e_emb),
        (MOON_ABOUT_EMB, m_emb),
        (SUN_ABOUT_SSB, sun),
        (EMB_ABOUT_SUN, emb_sun),
        (MOON_ABOUT_EARTH, moon_earth),
        (SUN_ABOUT_EARTH, sun_earth),
    ]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    spk_dir, out_path = sys.argv[1], sys.argv[2]
    lines = ["// Written by tools/builtin_reference.py from %s (python3-jplephem); do not edit by hand."
             % ", ".join(KERNELS)]
    for name, epochs in KERNELS.items():
        kernel = SPK.open(os.path.join(spk_dir, name))
        for jd in epochs:
            for quantity, (p, v) in rows_for(kernel, jd):
                values = ", ".join(repr(x) for x in p + v)
                lines.append('{"%s", %d, %r, %s},' % (name, quantity, jd, values))
        kernel.close()
    with open(out_path, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
