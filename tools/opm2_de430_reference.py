#!/usr/bin/python3
"""Writes the reference states that the OPM2 cross-check against DE430 compares with.

Reads the DE430 excerpt with Debian's python3-jplephem (an independent SPK
reader) and prints, for a few body pairs and instants, the position (km) and
velocity (km/day) that jplephem computes. The C++ test packs the same kernel's
Chebyshev records into OPM2 files and must agree to the quantisation step.

Usage: tools/opm2_de430_reference.py [kernel] > tests/ephemeris/formats/generated/opm2_de430_reference.inc
"""
import os
import sys

from jplephem.spk import SPK

# The DE430 excerpt of the shared data beside the checkout.
DEFAULT_KERNEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared",
                              "data", "spk", "de430-2015-03-02.bsp")
KERNEL = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_KERNEL

# (center, target) pairs: a two-record segment (the Moon and the Earth about
# the Earth-Moon barycentre, 4-day records), and one-record segments of
# different lengths and degrees.
PAIRS = [(3, 301), (3, 399), (0, 3), (0, 10), (0, 1), (0, 5), (0, 9)]

# Instants as (day, fraction) in TDB: segment starts, block boundaries, the
# segment end, and fractions that are not binary fractions.
FRACTIONS = [0.5, 0.123456789, 0.75, 0.3333333333333333, 0.9999]


def instants(segment):
    start = segment.start_jd
    end = segment.end_jd
    out = []
    day = int(start)
    while day + 0.5 <= end:
        for f in FRACTIONS:
            jd = day + f
            if start <= jd <= end:
                out.append((day, f))
        day += 1
    # Thin out long lists but keep the first, the last and the block ends.
    return out[::3] + [(int(end), end - int(end))]


def main():
    kernel = SPK.open(KERNEL)
    print("// Written by tools/opm2_de430_reference.py from de430-2015-03-02.bsp "
          "(python3-jplephem); do not edit by hand.")
    print("// center, target, day, fraction (TDB), position km, velocity km/day")
    for center, target in PAIRS:
        segment = kernel[center, target]
        seen = set()
        for day, fraction in instants(segment):
            if (day, fraction) in seen:
                continue
            seen.add((day, fraction))
            position, velocity = segment.compute_and_differentiate(float(day), fraction)
            values = ", ".join("%.17g" % v for v in list(position) + list(velocity))
            print("{%d, %d, %d, %.17g, %s}," % (center, target, day, fraction, values))
    kernel.close()


if __name__ == "__main__":
    main()
