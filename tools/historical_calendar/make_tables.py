#!/usr/bin/python3
"""Writes the historical day tables of calendar mode 0 from lunar-javascript 1.7.7.

usage: /usr/bin/python3 make_tables.py [--package DIR] [--repo ROOT] [--check]

DIR is the installed package (default: node_modules/lunar-javascript in this
folder). With --check the tool writes nothing: it fails when the committed
files differ from what it would write, and exits with 77 (skipped) when node
or the package is missing. The days of
every table index come from read_days.mjs (run with node); this script fits
the tables' free values to them, checks the fixed values, and writes
  src/bazi/generated/historical_calendar_tables.h    (the tables)
  tests/bazi/generated/historical_calendar_reference.h (the package's days,
      run-length coded, and the indices the tables cannot reproduce)
The layout and the fixed values are described in src/bazi/calendar_context.h
and in this folder's README.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

import numpy as np

NANO = 1_000_000_000  # table values are in 1e-9 day
HALF = NANO // 2
TOOL = "tools/historical_calendar/make_tables.py (read_days.mjs)"
SOURCE = "npm lunar-javascript 1.7.7 (ShouXingUtil.calcQi, calcShuo)"


class Kind:
    """The fixed layout of one kind of table (the calendar's design values)."""

    def __init__(self, name, label, count, first_indices, given_rows, formula_first,
                 formula_step, formula_base, given_offsets, offset_count):
        self.name = name                  # C++ name stem
        self.label = label                # words for messages
        self.count = count                # table indices 0 .. count - 1
        self.first_indices = first_indices
        self.given_rows = given_rows      # row number -> (start, step)
        self.formula_first = formula_first
        self.formula_step = formula_step  # day x 1e9 = step x e + base + offset[g mod n]
        self.formula_base = formula_base
        self.given_offsets = given_offsets
        self.offset_count = offset_count


SOLAR_TERM = Kind(
    "SolarTerm", "solar term", 52324,
    [0, 2811, 7328, 10975, 15966, 17528, 19447, 19614, 20145, 21271, 22788, 23598, 24102, 25017,
     26719, 28243, 28705, 29149, 30843, 30920, 31086, 31545, 31760, 31847, 32648, 33925, 34067,
     34287, 35349, 35871, 36045],
    {0: (1640650469189193, 15218738739), 30: (2189199492031253, 15218437500)},
    44781, 15218430690, 1640653578273391, [0, 10140739, -119401062], 24)

NEW_MOON = Kind(
    "NewMoon", "new moon", 33161,
    [0, 2993, 6195, 6258, 7646, 9971, 11853, 14599, 16227, 16310],
    {0: (1457698230769232, 29530671860), 9: (1939342387755102, 29530612245)},
    16577, 29530576089, 1457699364248936, [0], 1)

# The new-moon corrections the layout fixes: their number is part of it.
NEW_MOON_CORRECTIONS = 4603


def fail(message):
    print("error: " + message, file=sys.stderr)
    sys.exit(1)


def read_days(package):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_days.mjs")
    out = subprocess.run(["node", script, package], capture_output=True, text=True)
    if out.returncode != 0:
        fail("read_days.mjs: " + out.stderr.strip())
    days = json.loads(out.stdout)
    return days["solar_term"], days["new_moon"]


def row_day(start, step, j):
    """Day of the row's j-th index, as the C++ reader computes it."""
    return (start + j * step + HALF) // NANO


# A row (start, step) gives day D at its j-th index when
#   D x 1e9 - 5e8 <= start + j x step <= D x 1e9 + 5e8 - 1.
def row_bounds(days):
    d = np.asarray(days, dtype=np.int64)
    return d * NANO - HALF, d * NANO + HALF - 1


def width(lo, hi, j, step):
    """Width of the interval of starts valid at every index for this step (< 0: none)."""
    return int(np.min(hi - j * step) - np.max(lo - j * step))


def fit_row(days):
    """A central (start, step) giving every day exactly, or None.

    The valid (start, step) pairs form a convex polygon, and the width of its
    cut at a fixed step is a concave function of the step. The step chosen is
    the middle of the steps where that width is largest, the start the middle
    of the cut there.
    """
    n = len(days)
    lo, hi = row_bounds(days)
    j = np.arange(n, dtype=np.int64)
    if n == 1:
        return int(lo[0] + HALF), 0
    # Every valid step lies between these two (first and last index alone).
    a = (int(lo[-1]) - int(hi[0])) // (n - 1) - 1
    b = -((int(lo[0]) - int(hi[-1])) // (n - 1)) + 1
    f = lambda t: width(lo, hi, j, t)
    # Ternary search on a concave integer function: only its top can be flat.
    while b - a > 2:
        m1 = a + (b - a) // 3
        m2 = b - (b - a) // 3
        if f(m1) < f(m2):
            a = m1 + 1
        elif f(m1) > f(m2):
            b = m2 - 1
        else:
            a, b = m1, m2
    best = max(range(a, b + 1), key=f)
    top = f(best)
    if top < 0:
        return None

    def plateau_end(direction):
        inside, outside = best, best + direction
        while f(outside) == top:  # bracket the end of the flat top
            inside, outside = outside, best + 2 * (outside - best)
        while abs(outside - inside) > 1:
            middle = (inside + outside) // 2
            if f(middle) == top:
                inside = middle
            else:
                outside = middle
        return inside

    step = (plateau_end(-1) + plateau_end(1)) // 2
    low = int(np.max(lo - j * step))
    high = int(np.min(hi - j * step))
    if low > high:
        return None
    return (low + high) // 2, step


def fit_row_with_exceptions(days):
    """(start, step, exceptions): the longest run of the row from either end
    that one line reproduces; the indices left over are the exceptions."""
    whole = fit_row(days)
    if whole is not None:
        return whole[0], whole[1], []
    best = None
    for from_start in (True, False):
        good, bad = 1, len(days)  # fit of `good` indices exists, of `bad` not
        while bad - good > 1:
            middle = (good + bad) // 2
            part = days[:middle] if from_start else days[len(days) - middle:]
            if fit_row(part) is not None:
                good = middle
            else:
                bad = middle
        if best is None or good > best[0]:
            best = (good, from_start)
    good, from_start = best
    if from_start:
        start, step = fit_row(days[:good])
        return start, step, list(range(good, len(days)))
    start, step = fit_row(days[len(days) - good:])
    # Re-base the line on the row's first index.
    first = len(days) - good
    return start - first * step, step, list(range(first))


def build_rows(kind, days):
    """Segment rows, and the indices where a row cannot give the package's day."""
    rows, exceptions = [], []
    bounds = kind.first_indices + [kind.formula_first]
    for r, first in enumerate(kind.first_indices):
        part = days[first:bounds[r + 1]]
        if r in kind.given_rows:
            start, step = kind.given_rows[r]
            misses = [j for j in range(len(part)) if row_day(start, step, j) != part[j]]
            if misses:
                fail(f"{kind.label} row {r} as given misses the package's day at index "
                     f"{first + misses[0]} and {len(misses) - 1} more")
            note = "as given"
        else:
            start, step, misses = fit_row_with_exceptions(part)
            lo, hi = row_bounds([part[j] for j in range(len(part)) if j not in misses])
            js = np.array([j for j in range(len(part)) if j not in misses], dtype=np.int64)
            margin = int(min(np.min(start + js * step - lo), np.min(hi - start - js * step)))
            note = f"fitted, margin {margin / NANO:.6f} day at the tightest index"
        for j in misses:
            day = row_day(start, step, j)
            if abs(day - part[j]) > 1:
                fail(f"{kind.label} index {first + j}: row day {day}, package {part[j]}")
            exceptions.append((first + j, part[j], day))
        rows.append((first, start, step))
        print(f"{kind.label} row {r:2d} (e {first}..{bounds[r + 1] - 1}): start {start}, "
              f"step {step}, {note}")
    return rows, exceptions


def formula_value(kind, e):
    """day x 1e9 of the formula at index e, before the offset."""
    return kind.formula_step * e + kind.formula_base


def choose_offset(kind, days, residue):
    """The offset of one residue of g mod 24 with the fewest corrections,
    keeping every index within one day of the package's day; the middle of
    the widest interval of such offsets."""
    es = range(kind.formula_first + residue, kind.count, kind.offset_count)
    # Exact for e on [D e9 - x, (D + 1) e9 - x); within one day on
    # [(D - 1) e9 - x, (D + 2) e9 - x).
    exact = [(days[e] * NANO - formula_value(kind, e)) for e in es]
    low = max(a - NANO for a in exact)
    high = min(a + 2 * NANO for a in exact) - 1
    if low > high:
        fail(f"{kind.label} residue {residue}: no offset keeps every day within one day")
    events = sorted([(a, 1) for a in exact] + [(a + NANO, -1) for a in exact])
    best = None  # (hits, width, offset)
    hits = 0
    for i, (where, change) in enumerate(events):
        hits += change
        if i + 1 < len(events) and events[i + 1][0] == where:
            continue
        end = events[i + 1][0] if i + 1 < len(events) else where
        a, b = max(where, low), min(end - 1, high)
        if a > b:
            continue
        candidate = (hits, b - a, (a + b) // 2)
        if best is None or candidate[:2] > best[:2]:
            best = candidate
    return best[2]


def formula_day(kind, offsets, e):
    return (formula_value(kind, e) + offsets[(e - kind.formula_first) % kind.offset_count]) // NANO


def build_corrections(kind, days, offsets):
    """Presence bits by g, sign bits by rank (set: +1 day)."""
    presence, signs = [], []
    for e in range(kind.formula_first, kind.count):
        delta = days[e] - formula_day(kind, offsets, e)
        if abs(delta) > 1:
            fail(f"{kind.label} index {e}: {delta} days from the formula")
        presence.append(delta != 0)
        if delta != 0:
            signs.append(delta > 0)
    return presence, signs


def words(bits):
    out = []
    for w in range(0, len(bits), 64):
        value = 0
        for i, bit in enumerate(bits[w:w + 64]):
            value |= int(bit) << i
        out.append(value)
    return out


def running_counts(presence):
    """Set presence bits before each 256-bit block."""
    counts, total = [], 0
    for block in range(0, len(presence), 256):
        counts.append(total)
        total += sum(presence[block:block + 256])
    if total >= 1 << 16:
        fail("running counts overflow 16 bits")
    return counts


def build_kind(kind, days):
    if len(days) != kind.count:
        fail(f"{kind.label}: {len(days)} days read, {kind.count} expected")
    rows, exceptions = build_rows(kind, days)
    offsets = list(kind.given_offsets)
    for residue in range(len(offsets), kind.offset_count):
        offsets.append(choose_offset(kind, days, residue))
    presence, signs = build_corrections(kind, days, offsets)
    for r in range(len(kind.given_offsets) if kind.offset_count > 1 else 0):
        misses = sum(1 for g in range(r, len(presence), kind.offset_count) if presence[g])
        print(f"{kind.label} offset {r} as given: {misses} corrections")
    print(f"{kind.label} formula (e {kind.formula_first}..{kind.count - 1}): {len(presence)} "
          f"indices, {len(signs)} corrections ({sum(signs)} +1 day, "
          f"{len(signs) - sum(signs)} -1 day)")
    rank = np.concatenate(([0], np.cumsum(presence)[:-1])).tolist()
    return dict(kind=kind, rows=rows, exceptions=exceptions, offsets=offsets,
                presence=presence, signs=signs, rank=rank)


def table_day(table, e):
    """The day the written tables give (the C++ reader's arithmetic)."""
    kind = table["kind"]
    if e >= kind.formula_first:
        g = e - kind.formula_first
        day = formula_day(kind, table["offsets"], e)
        if table["presence"][g]:
            day += 1 if table["signs"][table["rank"][g]] else -1
        return day
    first, start, step = [row for row in table["rows"] if row[0] <= e][-1]
    return row_day(start, step, e - first)


def format_words(values, per_line, width_hex):
    lines = []
    for i in range(0, len(values), per_line):
        chunk = values[i:i + per_line]
        lines.append("    " + ", ".join(f"0x{v:0{width_hex}x}" for v in chunk) + ",")
    return "\n".join(lines)


def tables_text(tables):
    out = [f"// Generated by {TOOL} from {SOURCE}; do not edit by hand.",
           "#pragma once", "", "#include <cstdint>", "", "namespace orvane::internal {", ""]
    for t in tables:
        k = t["kind"]
        n = k.name
        out.append(f"// {k.label} segment rows: first index, start and step in 1e-9 day.")
        out.append(f"inline constexpr int64_t k{n}Rows[{len(t['rows'])}][3] = {{")
        out += [f"    {{{first}, {start}, {step}}}," for first, start, step in t["rows"]]
        out += ["};", ""]
        out.append(f"// Formula: first index, day x 1e9 = step x e + base + offset[g mod "
                   f"{k.offset_count}].")
        out.append(f"inline constexpr int64_t k{n}FormulaFirst = {k.formula_first};")
        out.append(f"inline constexpr int64_t k{n}FormulaStep = {k.formula_step};")
        out.append(f"inline constexpr int64_t k{n}FormulaBase = {k.formula_base};")
        out.append(f"inline constexpr int64_t k{n}Offsets[{k.offset_count}] = {{")
        for i in range(0, len(t["offsets"]), 6):
            out.append("    " + ", ".join(str(v) for v in t["offsets"][i:i + 6]) + ",")
        out += ["};", ""]
        presence, signs = t["presence"], t["signs"]
        out.append(f"// {len(presence)} presence bits by g = e - {k.formula_first} "
                   f"({len(signs)} set), bit g % 64 of word g / 64.")
        out.append(f"inline constexpr int64_t k{n}PresenceBits = {len(presence)};")
        pw = words(presence)
        out.append(f"inline constexpr uint64_t k{n}Presence[{len(pw)}] = {{")
        out += [format_words(pw, 4, 16), "};", ""]
        out.append(f"// Sign bits by rank among the set presence bits: set +1 day, "
                   f"clear -1 day.")
        sw = words(signs)
        out.append(f"inline constexpr uint64_t k{n}Signs[{len(sw)}] = {{")
        out += [format_words(sw, 4, 16), "};", ""]
        counts = running_counts(presence)
        out.append(f"// Set presence bits before each 256-bit block.")
        out.append(f"inline constexpr uint16_t k{n}RunningCounts[{len(counts)}] = {{")
        for i in range(0, len(counts), 12):
            out.append("    " + ", ".join(str(v) for v in counts[i:i + 12]) + ",")
        out += ["};", ""]
    out += ["}  // namespace orvane::internal", ""]
    return "\n".join(out)


# Run-length code of the package's days: residual = day - mean(e), where
# mean(e) = day[0] + e x (day[last] - day[0]) / last (integer division); each
# run is one character, symbol = (residual - low) + values x (length - 1),
# drawn from the printable characters '#' .. '~' without the backslash.
ALPHABET = "".join(chr(c) for c in range(35, 127) if c != 92)


def run_length_code(days):
    last = len(days) - 1
    mean = lambda e: days[0] + e * (days[-1] - days[0]) // last
    residuals = [days[e] - mean(e) for e in range(len(days))]
    low = min(residuals)
    values = max(residuals) - low + 1
    longest = len(ALPHABET) // values
    code, e = [], 0
    while e < len(residuals):
        length = 1
        while (e + length < len(residuals) and residuals[e + length] == residuals[e]
               and length < longest):
            length += 1
        code.append(ALPHABET[(residuals[e] - low) + values * (length - 1)])
        e += length
    return "".join(code), low, values


def reference_text(tables, days_by_kind):
    out = [f"// Generated by {TOOL} from {SOURCE}; do not edit by hand.", "#pragma once", "",
           "#include <cstdint>", "", "namespace orvane::reference {", "",
           "// The package's local day of every table index, run-length coded: residual =",
           "// day - mean(e), mean(e) = first_day + e x (last_day - first_day) / (count - 1)",
           "// (integer division); one character per run, symbol = index of the character",
           "// in kHistoricalAlphabet, residual = low + symbol % values, run length =",
           "// symbol / values + 1.",
           f"inline constexpr char kHistoricalAlphabet[] = \"{ALPHABET}\";", "",
           "struct HistoricalDayCode {", "  int64_t count;", "  int64_t first_day;",
           "  int64_t last_day;", "  int32_t low;", "  int32_t values;", "  const char* runs;",
           "};", "",
           "// Indices where the tables' layout cannot give the package's day.",
           "struct HistoricalDayException {", "  int64_t index;", "  int64_t package_day;",
           "  int64_t table_day;", "};", ""]
    for t, days in zip(tables, days_by_kind):
        k = t["kind"]
        code, low, values = run_length_code(days)
        out.append(f"inline constexpr HistoricalDayCode kHistorical{k.name}Days{{")
        out.append(f"    {len(days)}, {days[0]}, {days[-1]}, {low}, {values},")
        for i in range(0, len(code), 96):
            out.append(f"    \"{code[i:i + 96]}\"")
        out += ["};", ""]
        out.append(f"inline constexpr HistoricalDayException kHistorical{k.name}Exceptions[] = {{")
        out += [f"    {{{e}, {pkg}, {tab}}}," for e, pkg, tab in t["exceptions"]]
        if not t["exceptions"]:
            out.append("    {-1, 0, 0},  // none")
        out += ["};", ""]
    out += ["}  // namespace orvane::reference", ""]
    return "\n".join(out)


# Exit status of --check when node or the package is missing (CTest's skip).
SKIPPED = 77


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", default=os.path.join(here, "node_modules", "lunar-javascript"),
                        help="lunar-javascript 1.7.7 directory")
    parser.add_argument("--repo", default=os.path.join(here, "..", ".."))
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed files instead of writing them")
    args = parser.parse_args()
    if args.check and (shutil.which("node") is None or
                       not os.path.isfile(os.path.join(args.package, "package.json"))):
        print(f"skipped: needs node and lunar-javascript 1.7.7 in {args.package} "
              "(npm install --no-save lunar-javascript@1.7.7 in tools/historical_calendar)")
        sys.exit(SKIPPED)
    solar_days, moon_days = read_days(args.package)

    tables = [build_kind(SOLAR_TERM, solar_days), build_kind(NEW_MOON, moon_days)]
    if len(tables[1]["signs"]) != NEW_MOON_CORRECTIONS:
        fail(f"{len(tables[1]['signs'])} new-moon corrections, {NEW_MOON_CORRECTIONS} expected")
    # Every index again, through the tables exactly as written.
    for t, days in zip(tables, (solar_days, moon_days)):
        listed = {e for e, _, _ in t["exceptions"]}
        for e in range(t["kind"].count):
            if (table_day(t, e) != days[e]) != (e in listed):
                fail(f"{t['kind'].label} index {e}: table {table_day(t, e)}, package {days[e]}")
        for e, pkg, tab in t["exceptions"]:
            print(f"{t['kind'].label} index {e}: package day {pkg}, the layout gives {tab}")
    print(f"solar-term corrections: {len(tables[0]['signs'])}")

    outputs = [
        (os.path.join("src", "bazi", "generated", "historical_calendar_tables.h"),
         tables_text(tables)),
        (os.path.join("tests", "bazi", "generated", "historical_calendar_reference.h"),
         reference_text(tables, (solar_days, moon_days))),
    ]
    for relative, text in outputs:
        path = os.path.join(args.repo, relative)
        if args.check:
            with open(path) as f:
                if f.read() != text:
                    fail(f"{relative} differs from what the tool writes")
            print(f"{relative} is up to date")
        else:
            with open(path, "w") as f:
                f.write(text)


if __name__ == "__main__":
    main()
