"""Cost of the luck methods' bindings, away from the astronomy.

Run from the build tree with the interpreter the module is built for:

    cd build/release && python3.12 ../../bench/luck_bindings_bench.py

Each figure is the median of three runs, in microseconds per call, of one
method called again and again with the same arguments (one birth of 2024,
built-in ephemeris). fill_dayun, fill_xiaoyun, calc_chart and the segment
list spend almost nothing in the engine, so their time is the bindings';
calc_qiyun and calc_renyuan_siling include a solar-term search.

With --instructions (valgrind installed) the figures are instructions per
call instead: the script runs itself under callgrind for each method, once
with N calls and once with none, and divides the difference by N. For the
two astronomical methods it also gives the engine function's share and the
rest, the bindings'.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

# The engine function behind each astronomical method.
ENGINE = {"calc_qiyun": "orvane::bazi_calc_qiyun(", "calc_renyuan_siling":
          "orvane::bazi_calc_renyuan_siling("}


def add_module_path(build_dir):
    path = os.path.join(build_dir, "src", "python")
    if not os.path.isdir(path):
        sys.exit(f"no built module under {path}: run from the build tree or pass --build-dir")
    sys.path.insert(0, path)


def methods(context, records):
    CalendarDateTime, SplitJulianDate = records
    # Born 2024-02-10 03:12 Beijing time (19:12 UT the day before).
    ut = SplitJulianDate(day=2460350, fraction=0.3)
    civil = CalendarDateTime(year=2024, month=2, day=10, hour=3, minute=12, second=0.0)
    pillars = [0x04, 0x22, 0x00, 0x00]
    chart = context.calc_chart(pillars)
    qiyun = context.calc_qiyun(ut, civil, chart, 1)["value"]
    return {
        "calc_chart": lambda: context.calc_chart(pillars),
        "fill_dayun": lambda: context.fill_dayun(civil, chart, qiyun, 8),
        "fill_xiaoyun": lambda: context.fill_xiaoyun(chart, 1, 1, 8),
        "get_renyuan_siling_segments": lambda: context.get_renyuan_siling_segments(2, 0),
        "calc_liuri": lambda: context.calc_liuri(civil),
        "calc_qiyun": lambda: context.calc_qiyun(ut, civil, chart, 1),
        "calc_renyuan_siling": lambda: context.calc_renyuan_siling(ut, chart, 0, 0),
    }


def per_call_us(call, calls):
    start = time.perf_counter()
    for _ in range(calls):
        call()
    return (time.perf_counter() - start) * 1e6 / calls


def callgrind_run(build_dir, method, calls, out_dir):
    """Instructions of one run, and those inside the method's engine function."""
    out = os.path.join(out_dir, f"{method}.{calls}.out")
    # A fixed hash seed, so that the run without calls sets up exactly as the
    # one with them.
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    sys.executable, os.path.abspath(__file__), "--build-dir", build_dir,
                    "--only", method, "--calls", str(calls)],
                   check=True, capture_output=True, env=dict(os.environ, PYTHONHASHSEED="0"))
    with open(out) as f:
        total = next(int(line.split()[1]) for line in f if line.startswith("totals:"))
    engine = 0
    if method in ENGINE:
        # --threshold=100 lists every function: the default leaves out those
        # whose own cost is small, as the engine function's can be, although
        # its inclusive cost, the one read here, is not.
        annotated = subprocess.run(
            ["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
            check=True, capture_output=True, text=True).stdout
        for line in annotated.splitlines():
            if ENGINE[method] in line:
                engine = int(re.match(r"\s*([\d,]+)", line).group(1).replace(",", ""))
                break
    return total, engine


def instructions(build_dir, names, calls):
    with tempfile.TemporaryDirectory() as out_dir:
        for name in names:
            n = max(10, calls // 1000) if name in ENGINE else calls
            total, engine = callgrind_run(build_dir, name, n, out_dir)
            base, base_engine = callgrind_run(build_dir, name, 0, out_dir)
            per_call = (total - base) / n
            line = f"{name:28s} {per_call:12.0f} instructions/call"
            if name in ENGINE:
                in_engine = (engine - base_engine) / n
                line += f" ({in_engine:.0f} in the engine, {per_call - in_engine:.0f} besides)"
            print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=".")
    parser.add_argument("--calls", type=int, default=20000,
                        help="calls per run (a two-hundredth of it for the two astronomical methods)")
    parser.add_argument("--only", help="one method; a single run, for callgrind")
    parser.add_argument("--instructions", action="store_true",
                        help="instructions per call under callgrind instead of times")
    args = parser.parse_args()
    if args.instructions:
        names = ["calc_chart", "fill_dayun", "fill_xiaoyun", "get_renyuan_siling_segments",
                 "calc_liuri", "calc_qiyun", "calc_renyuan_siling"]
        instructions(args.build_dir, names, args.calls)
        return
    add_module_path(args.build_dir)
    import _date_records
    import _ketrel

    table = methods(_ketrel.NativeBaziContext(),
                    (_date_records.CalendarDateTime, _date_records.SplitJulianDate))
    if args.only:
        call = table[args.only]
        for _ in range(args.calls):
            call()
        return
    for name, call in table.items():
        calls = args.calls // 200 if name in ("calc_qiyun", "calc_renyuan_siling") else args.calls
        call()
        runs = [per_call_us(call, calls) for _ in range(3)]
        print(f"{name:28s} {statistics.median(runs):9.2f} us/call")


if __name__ == "__main__":
    main()
