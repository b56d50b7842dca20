"""Writes the reference states that the satellite tests compare against:
positions (km, ecliptic J2000) of the reference orbits of reference_orbits.py
and of the E5 theory sampled as for the fit, at fixed times over each span.

usage: /usr/bin/python3 reference_states.py --astronomia DIR [--repo ROOT]
"""
import argparse
import os

import numpy as np

import fitted_fit
import galilean_fit
import reference_orbits
import satellite_common as common

NAIF = {"Phobos": 401, "Deimos": 402, "Triton": 801, "Charon": 901, "Nix": 902, "Hydra": 903,
        "Kerberos": 904, "Styx": 905}
PER_BODY = 40
# Enough instants for the tests to give the fitted moons' errors by century.
PER_FITTED_BODY = 220
SEED = 20260403


def times_over(span, rng, count=PER_BODY):
    # Both span ends, then random instants.
    return np.concatenate([[span[0], span[1]], np.sort(rng.uniform(span[0], span[1], count - 2))])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--astronomia", required=True)
    parser.add_argument("--repo", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    args = parser.parse_args()
    rng = np.random.default_rng(SEED)
    rows = []
    for name, naif in NAIF.items():
        span = fitted_fit.FITTED[name][0] if name in fitted_fit.FITTED else fitted_fit.SMALL_SPAN
        t = times_over(span, rng, PER_FITTED_BODY)
        for jd, p in zip(t, reference_orbits.position(name, t)):
            rows.append((naif, jd, p))
    t = times_over(galilean_fit.SPAN, rng)
    raw = galilean_fit.sample_e5(args.astronomia, t) * galilean_fit.KM_PER_RADIUS
    ecl = galilean_fit.ecliptic_of_date_to_j2000(t, raw)
    for m in range(4):
        for jd, p in zip(t, ecl[:, m, :]):
            rows.append((501 + m, jd, p))
    out_dir = os.path.join(args.repo, "tests", "ephemeris", "builtin", "generated")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "satellite_reference_states.h"), "w") as out:
        out.write(common.HEADER % ("reference_states.py",
                                   "the published orbits of shared/data/satellites/README.md, "
                                   "Debian stellarium-data 0.22.2 and npm astronomia 4.3.0 (E5)"))
        out.write("#pragma once\n\n// {NAIF id, JD (TDB), x, y, z km, ecliptic J2000}\n"
                  "struct SatelliteReferenceState {\n  int id;\n  double jd;\n  double p[3];\n};\n\n"
                  "inline constexpr SatelliteReferenceState kSatelliteReferenceStates[] = {\n")
        for naif, jd, p in rows:
            out.write("    {%d, %s, {%s}},\n" % (naif, common.fmt(jd), ", ".join(common.fmt(v) for v in p)))
        out.write("};\n")


if __name__ == "__main__":
    main()
