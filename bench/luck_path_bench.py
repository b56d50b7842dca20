"""Per-birth cost of the Python luck path: calc_chart + calc_qiyun + fill_dayun(..., 8).

Run from the build tree with the interpreter the module is built for:

    cd build/release && python3.12 ../../bench/luck_path_bench.py

Built-in ephemeris, gender alternating. Two figures, each the median of three
runs, in milliseconds per birth:
  cold   every birth in a year no earlier birth touched, so that none of its
         solar terms has been found before;
  batch  10,000 random births 1900-2100 (the same ones in each run).
"""

import argparse
import os
import random
import statistics
import sys
import time


def add_module_path(build_dir):
    path = os.path.join(build_dir, "src", "python")
    if not os.path.isdir(path):
        sys.exit(f"no built module under {path}: run from the build tree or pass --build-dir")
    sys.path.insert(0, path)


def civil_from_jd(jd):
    """Gregorian civil date and time of a Julian date (the usual day-number inversion)."""
    z = int(jd + 0.5)
    f = jd + 0.5 - z
    a = z
    if z >= 2299161:
        alpha = int((z - 1867216.25) / 36524.25)
        a = z + 1 + alpha - alpha // 4
    b = a + 1524
    c = int((b - 122.1) / 365.25)
    d = int(365.25 * c)
    e = int((b - d) / 30.6001)
    day = b - d - int(30.6001 * e)
    month = e - 1 if e < 14 else e - 13
    year = c - 4716 if month > 2 else c - 4715
    seconds = f * 86400.0
    hour = int(seconds // 3600)
    minute = int((seconds - 3600 * hour) // 60)
    return year, month, day, hour, minute, seconds - 3600 * hour - 60 * minute


def births(jds, records):
    """(birth UT, birth civil at UTC+8, pillars, gender) for each JD (UT)."""
    CalendarDateTime, SplitJulianDate = records
    out = []
    for i, jd in enumerate(jds):
        day = int(jd // 1)
        ut = SplitJulianDate(day=day, fraction=jd - day)
        y, mo, d, h, mi, s = civil_from_jd(jd + 8.0 / 24.0)
        civil = CalendarDateTime(year=y, month=mo, day=d, hour=h, minute=mi, second=s)
        cycle = (y - 4) % 60  # the year's place in the sixty-cycle (1984 is jia zi)
        year_pillar = (cycle % 10) << 4 | (cycle % 12)
        out.append((ut, civil, [year_pillar, 0x22, 0x00, 0x00], i % 2))
    return out


def run(context, cases):
    start = time.perf_counter()
    for ut, civil, pillars, gender in cases:
        chart = context.calc_chart(pillars)
        qiyun = context.calc_qiyun(ut, civil, chart, gender)["value"]
        context.fill_dayun(civil, chart, qiyun, 8)
    return (time.perf_counter() - start) * 1000.0 / len(cases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=".")
    parser.add_argument("--cold-births", type=int, default=300)
    parser.add_argument("--batch-births", type=int, default=10000)
    parser.add_argument("--only", choices=["cold", "batch"])
    args = parser.parse_args()
    add_module_path(args.build_dir)
    from _date_records import CalendarDateTime, SplitJulianDate
    from _ketrel import NativeBaziContext

    records = (CalendarDateTime, SplitJulianDate)
    context = NativeBaziContext()
    rng = random.Random(18)
    j1900, year = 2415020.5, 365.2425

    # The cold years below must stay inside the built-in span (to year 3000).
    if not 0 < args.cold_births <= 330:
        sys.exit("--cold-births must be between 1 and 330")
    if args.only in (None, "cold"):
        # Run k takes the years 1000 + 6 i + 2 k: no two births of all the
        # runs share a year or a neighbouring year, so every solar term is
        # new. The years are all even (one year stem polarity), so the
        # alternating gender alternates the direction.
        cold = []
        for k in range(3):
            jds = [j1900 + (1000 + 6 * i + 2 * k - 1900 + rng.random()) * year
                   for i in range(args.cold_births)]
            cold.append(run(context, births(jds, records)))
        print(f"cold:  {statistics.median(cold):.4f} ms per birth "
              f"(runs {', '.join(f'{t:.4f}' for t in cold)}; {args.cold_births} births each)")

    if args.only in (None, "batch"):
        jds = [j1900 + rng.random() * 200.0 * year for _ in range(args.batch_births)]
        cases = births(jds, records)
        batch = [run(context, cases) for _ in range(3)]
        print(f"batch: {statistics.median(batch):.4f} ms per birth "
              f"(runs {', '.join(f'{t:.4f}' for t in batch)}; {args.batch_births} births)")


if __name__ == "__main__":
    main()
