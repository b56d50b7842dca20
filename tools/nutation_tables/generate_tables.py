#!/usr/bin/env python3
"""Writes the nutation, CIO-locator and long-term precession tables.

Reads the published coefficient tables and fundamental-argument polynomials
out of the C sources of Debian's ERFA package (`scripts/install-deps --tools`
unpacks them into build/tool-inputs/erfa-VERSION/src) and writes them as our
own C++ data:

    generate_tables.py ERFA_SRC_DIR OUTPUT.cpp

Numbers are carried over as the source spells them, so every value parses
to the same double. The tool checks every row count and that the truncated
luni-solar series equals the head of the full one, and stops on any surprise.
"""
import os
import re
import sys

NUMBER = r"[0-9]+\.?[0-9]*(?:[eE][-+]?[0-9]+)?"


def fail(message):
    sys.exit("generate_tables: " + message)


def read_source(src_dir, name):
    path = os.path.join(src_dir, name + ".c")
    try:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
    except OSError as error:
        fail("cannot read %s: %s" % (path, error))
    # Drop comments so that row numbers in them are not taken for data.
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def signed_numbers(expression):
    """Every literal of an expression with the sign written in front of it."""
    values = []
    for match in re.finditer(NUMBER, expression):
        start = match.start()
        if start > 0 and (expression[start - 1].isalnum() or expression[start - 1] == "_"):
            continue  # part of an identifier such as D2PI
        before = expression[:start].rstrip()
        sign = "-" if before.endswith("-") else ""
        values.append(sign + match.group(0))
    return values


def braced_block(text, opener):
    """The text between the brace after `opener` and its matching close."""
    start = text.find(opener)
    if start < 0:
        fail("table %r not found" % opener)
    depth = 0
    begin = text.index("{", start + len(opener) - 1)
    for position in range(begin, len(text)):
        if text[position] == "{":
            depth += 1
        elif text[position] == "}":
            depth -= 1
            if depth == 0:
                return text[begin + 1:position]
    fail("table %r is not closed" % opener)


def rows_of(block):
    """Innermost brace groups of a table body, each as a list of tokens."""
    rows = []
    for group in re.findall(r"\{([^{}]*)\}", block):
        rows.append([token.strip().replace(" ", "") for token in group.split(",") if token.strip()])
    return rows


def polynomial(text, variable, modulus):
    pattern = r"\b%s\s*=\s*fmod\((.*?),\s*ERFA_%s\s*\)" % (variable, modulus)
    match = re.search(pattern, text, flags=re.S)
    if not match:
        fail("expression for %s not found" % variable)
    return signed_numbers(match.group(1))


def checked(values, count, what):
    if len(values) != count:
        fail("%s: expected %d values, found %d" % (what, count, len(values)))
    return values


def as_double(token):
    value = float(token)  # raises on anything that is not a number
    del value
    if re.fullmatch(r"-?[0-9]+", token):
        return token + ".0"
    return token


def as_int(token):
    int(token)
    return token


def main():
    if len(sys.argv) != 3:
        fail("usage: generate_tables.py ERFA_SRC_DIR OUTPUT.cpp")
    src_dir, output = sys.argv[1], sys.argv[2]

    nut00a = read_source(src_dir, "nut00a")
    nut00b = read_source(src_dir, "nut00b")
    s06 = read_source(src_dir, "s06")
    ltpecl = read_source(src_dir, "ltpecl")
    ltpequ = read_source(src_dir, "ltpequ")

    luni_solar = rows_of(braced_block(nut00a, "xls[] = {"))
    planetary = rows_of(braced_block(nut00a, "xpl[] = {"))
    truncated = rows_of(braced_block(nut00b, "x[] = {"))
    checked(luni_solar, 678, "luni-solar rows")
    checked(planetary, 687, "planetary rows")
    checked(truncated, 77, "truncated luni-solar rows")
    for row in luni_solar:
        checked(row, 11, "luni-solar row")
    for row in planetary:
        checked(row, 17, "planetary row")
    for index, row in enumerate(truncated):
        if [float(v) for v in row] != [float(v) for v in luni_solar[index]]:
            fail("truncated row %d differs from the full series" % (index + 1))

    cio_series = []
    for order in range(5):
        block = braced_block(s06, "s%d[] = {" % order)
        terms = re.findall(r"\{\{([^{}]*)\},([^{}]*)\}", block)
        parsed = []
        for multipliers, coefficients in terms:
            m = checked([t.strip() for t in multipliers.split(",")], 8, "CIO multipliers")
            c = checked([t.strip().replace(" ", "") for t in coefficients.split(",") if t.strip()],
                        2, "CIO coefficients")
            parsed.append((m, c))
        cio_series.append(parsed)
    for order, count in enumerate((33, 3, 25, 4, 1)):
        checked(cio_series[order], count, "CIO terms of order %d" % order)
    cio_polynomial = checked(signed_numbers(braced_block(s06, "sp[] = {")), 6, "CIO polynomial")

    ecliptic_polynomial = checked(signed_numbers(braced_block(ltpecl, "pqpol[2][NPOL] = {")), 8,
                                  "ecliptic polynomial")
    equator_polynomial = checked(signed_numbers(braced_block(ltpequ, "xypol[2][NPOL] = {")), 8,
                                 "equator polynomial")
    ecliptic_periodic = rows_of(braced_block(ltpecl, "pqper[][5] = {"))
    equator_periodic = rows_of(braced_block(ltpequ, "xyper[][5] = {"))
    checked(ecliptic_periodic, 8, "ecliptic periodic rows")
    checked(equator_periodic, 14, "equator periodic rows")
    for row in ecliptic_periodic + equator_periodic:
        checked(row, 5, "periodic row")

    # Fundamental arguments: IERS 2003 polynomials (arcsec, degree 4).
    iers = {}
    for name in ("fal03", "falp03", "faf03", "fad03", "faom03"):
        iers[name] = checked(polynomial(read_source(src_dir, name), "a", "TURNAS"), 5, name)
    planets = {}
    for name in ("fame03", "fave03", "fae03", "fama03", "faju03", "fasa03", "faur03"):
        planets[name] = checked(polynomial(read_source(src_dir, name), "a", "D2PI"), 2, name)
    fapa = read_source(src_dir, "fapa03")
    match = re.search(r"\ba\s*=\s*(\(.*?\)\s*\*\s*t)\s*;", fapa, flags=re.S)
    if not match:
        fail("general precession not found")
    general_precession = checked(signed_numbers(match.group(1)), 2, "general precession")
    # The full nutation series takes l' and D from MHB2000 and its own
    # linear arguments for the planetary part.
    mhb_lp = checked(polynomial(nut00a, "elp", "TURNAS"), 5, "MHB2000 l'")
    mhb_d = checked(polynomial(nut00a, "d", "TURNAS"), 5, "MHB2000 D")
    mhb_planetary = [checked(polynomial(nut00a, v, "D2PI"), 2, "MHB2000 " + v)
                     for v in ("al", "af", "ad", "aom", "alne")]
    # The truncated series uses linear arguments.
    truncated_arguments = [checked(polynomial(nut00b, v, "TURNAS"), 2, "2000B " + v)
                           for v in ("el", "elp", "f", "d", "om")]

    out = []
    w = out.append
    w("// Generated by tools/nutation_tables/generate_tables.py from ERFA 2.0.0 src/"
      "{nut00a,nut00b,s06,ltpecl,ltpequ,fa*03}.c; do not edit by hand.")
    w('#include "models/series_tables.h"')
    w("")
    w("namespace orvane::internal {")
    w("")

    def poly_rows(name, rows, comment):
        w("// " + comment)
        w("const double %s[%d][%d] = {" % (name, len(rows), len(rows[0])))
        for row in rows:
            w("    {" + ", ".join(as_double(v) for v in row) + "},")
        w("};")
        w("")

    poly_rows("kDelaunayIers2003", [iers[n] for n in ("fal03", "falp03", "faf03", "fad03", "faom03")],
              "l, l', F, D, Omega: arcsec, powers 0 to 4 of t.")
    poly_rows("kDelaunayMhb2000", [mhb_lp, mhb_d], "l' and D of the full nutation series: arcsec, powers 0 to 4.")
    poly_rows("kDelaunayTruncated", truncated_arguments, "l, l', F, D, Omega of the truncated series: arcsec, powers 0 and 1.")
    poly_rows("kPlanetaryArgumentsMhb2000", mhb_planetary,
              "l, F, D, Omega and Neptune of the planetary nutation: radians, powers 0 and 1.")
    poly_rows("kPlanetaryLongitudesIers2003",
              [planets[n] for n in ("fame03", "fave03", "fae03", "fama03", "faju03", "fasa03", "faur03")],
              "Mercury to Uranus: radians, powers 0 and 1.")
    w("// General precession in longitude: (c0 + c1 t) t radians.")
    w("const double kGeneralPrecession[2] = {%s};" % ", ".join(as_double(v) for v in general_precession))
    w("")

    w("const LuniSolarNutationTerm kLuniSolarNutation[kLuniSolarNutationCount] = {")
    for row in luni_solar:
        w("    {{%s}, %s}," % (", ".join(as_int(v) for v in row[:5]), ", ".join(as_double(v) for v in row[5:])))
    w("};")
    w("")
    w("const PlanetaryNutationTerm kPlanetaryNutation[kPlanetaryNutationCount] = {")
    for row in planetary:
        w("    {{%s}, %s}," % (", ".join(as_int(v) for v in row[:13]), ", ".join(as_int(v) for v in row[13:])))
    w("};")
    w("")

    w("// arcsec, powers 0 to 5 of t.")
    w("const double kCioLocatorPolynomial[6] = {%s};" % ", ".join(cio_polynomial))
    w("")
    for order, terms in enumerate(cio_series):
        w("const CioLocatorTerm kCioLocatorOrder%d[kCioLocatorOrder%dCount] = {" % (order, order))
        for multipliers, coefficients in terms:
            w("    {{%s}, %s}," % (", ".join(as_int(v) for v in multipliers), ", ".join(coefficients)))
        w("};")
        w("")

    w("// P_A and Q_A: arcsec, powers 0 to 3 of T.")
    w("const double kEclipticPolePolynomial[2][4] = {")
    w("    {" + ", ".join(ecliptic_polynomial[:4]) + "},")
    w("    {" + ", ".join(ecliptic_polynomial[4:]) + "},")
    w("};")
    w("const LongTermPrecessionTerm kEclipticPolePeriodic[kEclipticPolePeriodicCount] = {")
    for row in ecliptic_periodic:
        w("    {" + ", ".join(as_double(v) for v in row) + "},")
    w("};")
    w("")
    w("// X and Y: arcsec, powers 0 to 3 of T.")
    w("const double kEquatorPolePolynomial[2][4] = {")
    w("    {" + ", ".join(equator_polynomial[:4]) + "},")
    w("    {" + ", ".join(equator_polynomial[4:]) + "},")
    w("};")
    w("const LongTermPrecessionTerm kEquatorPolePeriodic[kEquatorPolePeriodicCount] = {")
    for row in equator_periodic:
        w("    {" + ", ".join(as_double(v) for v in row) + "},")
    w("};")
    w("")
    w("}  // namespace orvane::internal")

    with open(output, "w", encoding="utf-8") as handle:
        handle.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
