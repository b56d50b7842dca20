#!/usr/bin/python3
"""Reference states of SPK type 2 and 3 segments, computed with Debian's
python3-jplephem, for the tests of the SPK reader.

Usage: /usr/bin/python3 tools/spk_reference_states.py SPK_DIR OUT_FILE

For each kernel below and each of its epochs, every pair (target, center) of
the kernel is evaluated at that epoch with the first segment of the pair, in
file order, whose span contains it (the segment a loaded window uses). The
output is a C++ initialiser list of SpkReferenceState rows: file name,
target, center, the epoch as a split Julian date (TDB), position (km) and
velocity (km/s).
"""

import os
import sys
from fractions import Fraction

from jplephem.daf import DAF
from jplephem.spk import SPK

J2000 = 2451545
DAY = 86400

# Epochs, TDB seconds past J2000, inside the span that every pair of the
# excerpt covers; each list holds a record boundary and the end of coverage
# where the excerpt allows it.
KERNELS = {
    "de430-2015-03-02.bsp": [478267200.0, 478300000.125, 478455555.5, 478612800.0,
                             478800001.75, 478958400.0],
    "de441-1969.bsp": [-960400000.5, -960200000.25, -960120000.0, -960000000.75,
                       -959800000.0],
    "jup310-2015-03-02.bsp": [478569600.0, 478590000.25, 478612800.0, 478650000.5,
                              478677600.0],
    "jup310-2053-10-08.bsp": [1696809600.0, 1696833333.5, 1696852800.0, 1696900000.25,
                              1696917600.0],
    "jup310.bsp": [667569600.0, 667590000.5, 667612800.0, 667640000.25, 667656000.0],
}


def split_date(seconds):
    """The epoch as (day, fraction): J2000 plus seconds, exactly, then the
    fraction rounded once."""
    jd = Fraction(J2000) + Fraction(seconds) / DAY
    day = jd.numerator // jd.denominator
    return day, float(jd - day)


def main():
    spk_dir, out_path = sys.argv[1], sys.argv[2]
    rows = []
    for name, epochs in KERNELS.items():
        path = os.path.join(spk_dir, name)
        kernel = SPK.open(path)
        pairs = []
        for segment in kernel.segments:
            if (segment.center, segment.target) not in pairs:
                pairs.append((segment.center, segment.target))
        for seconds in epochs:
            day, fraction = split_date(seconds)
            for center, target in pairs:
                segment = next(s for s in kernel.segments
                               if (s.center, s.target) == (center, target)
                               and s.start_second <= seconds <= s.end_second)
                components, rates = segment.compute_and_differentiate(float(day), fraction)
                position = components[:3]
                if segment.data_type == 3:
                    velocity = components[3:6]
                else:
                    velocity = [r / DAY for r in rates[:3]]
                values = ", ".join(repr(float(v)) for v in list(position) + list(velocity))
                rows.append(f'    {{"{name}", {target}, {center}, {day}, {fraction!r}, {values}}},')
        kernel.close()
    with open(out_path, "w") as out:
        out.write("// Written by tools/spk_reference_states.py from the kernels of "
                  "shared/data/spk with python3-jplephem; do not edit by hand.\n")
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
