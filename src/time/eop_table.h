// Earth-orientation parameters (EOP) per day, read from text in the IERS
// finals2000A fixed-column layout, from a file or from the built-in copy.
//
// The table is held by the runtime; no computation reads it at present (the
// time chain uses Delta T and TDB-TT instead). Layout and units are those of
// the IERS Rapid Service/Prediction Centre's finals2000A files (IAU 2000
// nutation, pole offsets dX, dY); the TIO locator s' follows IERS
// Conventions (2010), eq. 5.13. The loaders return statuses
// (src/status.h); the parsers return success flags.
#pragma once

#include <cstdint>

#include "status.h"

namespace orvane {

// One day of Earth orientation. Angles in radians, times in seconds.
struct EopRecord {
  double jd_utc = 0.0;         // Julian date of the row, UTC (MJD + 2400000.5)
  double ut1_minus_utc = 0.0;  // UT1 - UTC, s
  double xp = 0.0;             // polar motion x, rad
  double yp = 0.0;             // polar motion y, rad
  double s_prime = 0.0;        // TIO locator s' = -47 microarcsec per century from J2000, rad
  double lod = 0.0;            // excess length of day, s
  double dx = 0.0;             // celestial pole offset dX, rad (0 when the row has none)
  double dy = 0.0;             // celestial pole offset dY, rad (0 when the row has none)
};

// After a successful load: count >= 1, records sorted by jd_utc ascending with
// no two equal dates. The array belongs to the table; free_eop_table releases it.
struct EopTable {
  EopRecord* records = nullptr;
  uint64_t count = 0;
};

// Parses finals2000A text. A line (ended by CR and/or LF) is taken when it is
// at least 86 bytes long and its MJD (offset 7, width 8), polar motion x (18, 9)
// and y (37, 9) in arcsec, UT1-UTC (58, 10) in s and length of day (79, 7) in
// ms all read as finite numbers with only blanks around them; other lines are
// skipped. dX and dY come from the Bulletin A pole-offset columns (97 and 116,
// width 9, milliarcsec) when the line holds them, else 0. Rows past `capacity`
// are dropped. The records are sorted by date and rows of a repeated date are
// dropped. False when no row was taken or an argument is unusable.
bool parse_eop_text(const char* text, int32_t length, EopRecord* records, uint64_t capacity,
                    uint64_t* out_count);

// Reads the number in line[offset, offset + width) into *out when the field
// lies inside the line and holds one finite number with only blanks around it;
// otherwise *out is untouched.
void parse_optional_eop_field(const char* line, uint64_t line_length, uint64_t offset,
                              uint64_t width, double* out);

// Loads a finals2000A file. 0 on success; -1 null argument; -2 out of memory;
// -3 internal error; -1003 reading failed; -2001 the path is not an openable
// regular file; -2002 the size is not 1 to 2^31-1 bytes or no row is usable.
// The table must hold no array; it is written only on success.
Status load_eop_file(const char* path, EopTable* table);

// Loads the built-in table. As load_eop_file; -1003 when the built-in data do
// not decompress, -2002 when they decompress to nothing usable.
Status load_builtin_eop_table(EopTable* table);

// Releases the table's array and zeroes both fields; a null table or one
// without an array is left alone.
void free_eop_table(EopTable* table);

// The built-in data: one gzip member of finals2000A-layout text derived from
// the IERS C04 series (src/time/generated/builtin_eop_blob.cpp, written by
// tools/eop/make_builtin_eop.py): 18,229 daily rows, MJD 41684 (1973-01-02)
// to 59912 (2022-11-29). Outside those dates the table has no rows; it holds
// no predictions.
const uint8_t* builtin_eop_blob();
uint32_t builtin_eop_blob_size();

}  // namespace orvane
