// SPK segment trailers and record evaluators for data types 2, 3, 20 and 21.
//
// A segment holds fixed-size data records and a short trailer. The trailer
// readers validate the trailer against the segment; the evaluators work on one
// record already copied into memory and never touch the kernel.
//
//   type 2:  Chebyshev series of position; velocity and acceleration are its
//            derivatives.
//   type 3:  Chebyshev series of position and of velocity.
//   type 20: Chebyshev series of velocity with each record's midpoint
//            position; position is the integral of the velocity series.
//   type 21: extended modified difference arrays (up to 25 terms).
//
// Every evaluator returns the segment target's state relative to its center,
// in the segment's frame, in AU, AU/day and AU/day^2 (record data are km and
// seconds). Epochs are given twice: as an optional SplitJulianDate in TDB and
// as t, TDB seconds past J2000; with the date given, offsets from record
// epochs come from the split-date difference and keep sub-microsecond
// resolution at any epoch. Nothing here allocates.
#pragma once

#include <cstdint>

#include "constants/physical_constants.h"
#include "ephemeris/formats/spk_kernel.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane::internal {

// Chebyshev coefficients per component that the evaluators accept (types 2, 3
// and 20): the size of their fixed basis arrays, so evaluation allocates
// nothing. A record asking for more is refused.
inline constexpr int32_t kSpkMaxChebyshevTerms = 128;
// Largest difference-table dimension MAXDIM of a type 21 record that is
// read; it sizes the fixed type 21 work arrays.
inline constexpr int32_t kSpkMaxDifferenceDim = 25;
// Largest type 20 record, in words: per component kSpkMaxChebyshevTerms
// velocity coefficients and the midpoint position, 3 x 129 = 387. Together
// with the rule that a record holds a multiple of three words, this admits
// exactly the records the evaluator's fixed arrays hold.
inline constexpr int32_t kSpkMaxType20RecordWords = 3 * (kSpkMaxChebyshevTerms + 1);

// Types 2 and 3: the last four words of the segment.
struct SpkType23Trailer {
  double init_et = 0.0;   // start of record 0, TDB seconds past J2000
  double interval = 0.0;  // record length, seconds
  int32_t record_size = 0;
  int32_t record_count = 0;
};

// Type 20: the last seven words, with the start and interval in seconds.
struct SpkType20Trailer {
  double distance_scale = 0.0;  // km
  double time_scale = 0.0;      // s
  double init_et = 0.0;
  double interval = 0.0;
  int32_t record_size = 0;
  int32_t record_count = 0;
};

bool spk_read_type23_trailer(const SpkKernel* kernel, const SegmentSummary& segment,
                             SpkType23Trailer* out);
bool spk_check_type23_trailer(const SegmentSummary& segment, const SpkType23Trailer& trailer);
bool spk_read_type20_trailer(const SpkKernel* kernel, const SegmentSummary& segment,
                             SpkType20Trailer* out);
bool spk_check_type20_trailer(int32_t first_word, int32_t last_word,
                              const SpkType20Trailer& trailer);

// A record's words may be anything a file holds, so every evaluator (and
// every sum of their states) ends by testing the whole state finite
// (internal::finite of math/vector_operators.h): a NaN or infinite state is
// a failure, never an answer.

// The offset in seconds of the epoch (date, or t when date is null) from the
// record epoch `epoch` (TDB seconds past J2000); NaN when it cannot be formed.
double spk_time_offset_seconds(const SplitJulianDate* date, double epoch, double t);

// One type 2 or 3 record: MID, RADIUS, then the coefficient runs. Velocity is
// zero unless wanted; acceleration is always computed.
bool spk_eval_type23(int32_t type, const double* record, uint64_t record_bytes,
                     const SplitJulianDate* date, bool want_velocity, StateVector* out, double t);

// One type 20 record, `index` counted from the segment's first record. Per
// component the record holds that component's velocity coefficients, then its
// midpoint position.
bool spk_eval_type20(const double* record, uint64_t record_bytes, const SplitJulianDate* date,
                     const SpkType20Trailer& trailer, int32_t index, bool want_velocity, double t,
                     StateVector* out);

// One type 21 record of 4 max_dim + 11 words (or more). Velocity is always
// computed; acceleration is zero.
bool spk_eval_type21(const SplitJulianDate* date, const double* record, uint64_t record_words,
                     int32_t max_dim, StateVector* out, double t);

}  // namespace orvane::internal
