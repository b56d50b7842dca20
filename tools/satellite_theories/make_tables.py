"""Writes the satellite tables under src/ephemeris/builtin/generated/.

usage: /usr/bin/python3 make_tables.py --astronomia DIR [--repo ROOT] [--only KIND] [--readme MD]
"""
import argparse
import os
import sys

import numpy as np

import fitted_fit
import galilean_fit
import reference_orbits
import satellite_common as common


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--astronomia", required=True, help="astronomia 4.3.0 package directory")
    parser.add_argument("--repo", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--only", choices=("fitted", "galilean"), help="write one table file")
    parser.add_argument("--readme", default=common.DEFAULT_README,
                        help="shared/data/satellites/README.md, the source of the orbits' figures")
    args = parser.parse_args()
    out_dir = os.path.join(args.repo, "src", "ephemeris", "builtin", "generated")
    os.makedirs(out_dir, exist_ok=True)

    if args.only != "galilean":
        common.check_figures(args.readme, reference_orbits.PUBLISHED)
        fitted, small = fitted_fit.fit_all()
        common.write_fitted_tables(os.path.join(out_dir, "satellite_fitted_tables.cpp"), fitted,
                                   small)
        print("fitted tables written", flush=True)
    if args.only == "fitted":
        return 0

    rng = np.random.default_rng(galilean_fit.SEED)
    times = np.sort(rng.uniform(*galilean_fit.SPAN, galilean_fit.SAMPLES))
    raw = galilean_fit.sample_e5(args.astronomia, times) * galilean_fit.KM_PER_RADIUS
    frame = galilean_fit.ecliptic_of_date_to_theory_frame(times, raw)
    rates = galilean_fit.e5_argument_rates(os.path.join(args.astronomia, "src", "jupitermoons.js"))
    t1 = times - galilean_fit.T1_ORIGIN
    models = []
    for i, name in enumerate(galilean_fit.NAMES):
        # The greedy choice of terms can settle on a poorer set; three starts
        # on different subsets of the samples, each finished on all of them,
        # and the best is kept.
        best = None
        for start in range(3):
            pick = np.random.default_rng(start).choice(len(t1), 12000, replace=False)
            model, _ = galilean_fit.fit_satellite(i, t1[pick], frame[pick, i, :], rates)
            rms = model.refine(t1, frame[:, i, :], 4, frequencies=True)
            if best is None or rms < best[1]:
                best = (model, rms)
        model, rms = best
        print("%-8s rms against E5 over the span: %.1f km" % (name, rms), flush=True)
        models.append((model, rms))
    common.write_galilean_table(os.path.join(out_dir, "satellite_galilean_tables.cpp"), models,
                                galilean_fit.NAMES, galilean_fit.KM_PER_RADIUS)


if __name__ == "__main__":
    sys.exit(main())
