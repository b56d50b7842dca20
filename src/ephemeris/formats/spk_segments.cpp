/*
 * Reads and validates the trailers of SPK segments and evaluates single data records to position,
 * velocity and acceleration. The trailer readers fetch a segment's last words, convert the counts
 * to integers and pass the result to the matching check function, which tests it against the
 * segment's length. The evaluators share one path: check the record's size, take the time offset
 * from the record's epoch with spk_time_offset_seconds, build basis values or weights, sum the
 * coefficients and convert km and seconds to AU and days. No state is kept between calls, and
 * failure is reported by returning false.
 */
#include "ephemeris/formats/spk_segments.h"

#include <cmath>
#include <limits>

#include "math/vector_operators.h"

namespace orvane::internal {

namespace {

// Normalised time may pass the record edge by this much (rounding of the
// record's MID and RADIUS, and of the offset from MID): a relative 1e-12,
// about 1.4 microseconds on a record of 16 days' radius. Nothing is clamped
// or extrapolated further.
constexpr double kEdgeMargin = 1.000000000001;

// A NaN offset from spk_time_offset_seconds makes x NaN and fails here, so the Chebyshev
// evaluators need no separate test for a date that could not be formed.
bool normalised_time_ok(double x) {
  return std::isfinite(x) && x <= kEdgeMargin && x >= -kEdgeMargin;
}

// Reads the words last - (count - 1) .. last of a segment.
bool read_trailer_words(const SpkKernel* kernel, const SegmentSummary& segment, int32_t count,
                        double* words) {
  for (int32_t i = 0; i < count; ++i) {
    // With end_word 1000 and count 4 this gives words 997 to 1000. The 64-bit sum keeps a small or
    // negative end_word from wrapping, so it reaches the range test below; word addresses start at
    // 1.
    const int64_t word = static_cast<int64_t>(segment.end_word) - (count - 1) + i;
    if (word < 1 || word > INT32_MAX) return false;
    if (!read_daf_double(kernel, static_cast<int32_t>(word), &words[i])) return false;
  }
  return true;
}

// For a zero or negative whole number this returns false with `*out` already written, so the
// trailer readers convert into a local trailer rather than the caller's.
bool positive_whole_number(double value, int32_t* out) {
  return daf_whole_number(value, out) && *out > 0;
}

// Values T_k(x) for k < n, and when asked T'_k and T''_k. The recurrences
// run side by side so that their dependency chains overlap.
void chebyshev_bases(double x, int32_t n, double* t, double* d1, double* d2) {
  // The recurrence is T_(k+1) = 2x T_k - T_(k-1), and the derivative rows are that line
  // differentiated once and twice. At x = 0.5, T_2 = 1 * 0.5 - 1 = -0.5, T'_2 = 2 * 0.5 + 1 * 1 -
  // 0 = 2 and T''_2 = 4 * 1 + 0 - 0 = 4.
  const double x2 = 2.0 * x;
  t[0] = 1.0;
  if (d1 != nullptr) d1[0] = 0.0;
  if (d2 != nullptr) d2[0] = 0.0;
  // With one term the arrays may hold a single element, so index 1 must not be touched.
  if (n < 2) return;
  t[1] = x;
  // The second derivatives are built from the first, so a null d1 leaves d2 filled no further than
  // its first term.
  if (d1 == nullptr) {
    for (int32_t k = 1; k + 1 < n; ++k) t[k + 1] = x2 * t[k] - t[k - 1];
    return;
  }
  d1[1] = 1.0;
  if (d2 == nullptr) {
    for (int32_t k = 1; k + 1 < n; ++k) {
      t[k + 1] = x2 * t[k] - t[k - 1];
      d1[k + 1] = 2.0 * t[k] + x2 * d1[k] - d1[k - 1];
    }
    return;
  }
  d2[1] = 0.0;
  for (int32_t k = 1; k + 1 < n; ++k) {
    t[k + 1] = x2 * t[k] - t[k - 1];
    d1[k + 1] = 2.0 * t[k] + x2 * d1[k] - d1[k - 1];
    d2[k + 1] = 4.0 * d1[k] + x2 * d2[k] - d2[k - 1];
  }
}

// Ascending sums of a_(i,k) b_k for `count` runs of n coefficients starting
// at a, run i at a + i n. The runs advance together, each in its own order.
template <int32_t count>
void series_sums(const double* a, int32_t n, const double* b, double* sums) {
  for (int32_t i = 0; i < count; ++i) sums[i] = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    for (int32_t i = 0; i < count; ++i) sums[i] += a[i * n + k] * b[k];
  }
}

}  // namespace

// With a date given, t is ignored. Near 1e9 s past J2000 neighbouring doubles lie about 1.2e-7 s
// apart, so t - epoch is that coarse, while the other branch subtracts two split dates instead.
double spk_time_offset_seconds(const SplitJulianDate* date, double epoch, double t) {
  if (date == nullptr) return t - epoch;
  SplitJulianDate reference;
  if (!split_jd_add_seconds(kJ2000, &reference, epoch)) return kNaN;
  return split_jd_difference(*date, reference) * kSecondsPerDay;
}

bool spk_check_type23_trailer(const SegmentSummary& segment, const SpkType23Trailer& trailer) {
  if (!std::isfinite(trailer.init_et) || !std::isfinite(trailer.interval) ||
      !(trailer.interval > 0.0) || trailer.record_size < 3 || trailer.record_count <= 0) {
    return false;
  }
  // Components per record: three of position for type 2, three of position and three of velocity
  // for type 3.
  int32_t k;
  if (segment.segment_type == 2) {
    k = 3;
  } else if (segment.segment_type == 3) {
    k = 6;
  } else {
    return false;
  }
  // Two words go to MID and RADIUS and the rest must divide evenly among the components. A size of
  // 41 leaves 39 words: 13 coefficients each for type 2, but refused for type 3 because 39 is not
  // a multiple of 6. The upper limit on coefficients is enforced later, in spk_eval_type23.
  if (trailer.record_size - 2 < k || (trailer.record_size - 2) % k != 0) return false;
  // The segment has end - begin + 1 words, four of them trailer, hence the 3. Words 1 to 1000
  // leave 996 for data, room for 24 records of 41 words.
  const int64_t data_words =
      static_cast<int64_t>(segment.end_word) - static_cast<int64_t>(segment.begin_word) - 3;
  // The product is formed in 64 bits because two large 32-bit counts could overflow. Spare words
  // between the records and the trailer are accepted.
  return static_cast<int64_t>(trailer.record_count) * trailer.record_size <= data_words;
}

bool spk_read_type23_trailer(const SpkKernel* kernel, const SegmentSummary& segment,
                             SpkType23Trailer* out) {
  if (out == nullptr || (segment.segment_type != 2 && segment.segment_type != 3)) return false;
  // A difference of 3 means four words, which the trailer alone would fill.
  if (static_cast<int64_t>(segment.end_word) - segment.begin_word <= 3) return false;
  double words[4];
  if (!read_trailer_words(kernel, segment, 4, words)) return false;
  // Filled locally so that `*out` changes only once every test has passed.
  SpkType23Trailer trailer;
  trailer.init_et = words[0];
  trailer.interval = words[1];
  if (!positive_whole_number(words[2], &trailer.record_size) ||
      !positive_whole_number(words[3], &trailer.record_count) ||
      !spk_check_type23_trailer(segment, trailer)) {
    return false;
  }
  *out = trailer;
  return true;
}

bool spk_check_type20_trailer(int32_t first_word, int32_t last_word,
                              const SpkType20Trailer& trailer) {
  if (!std::isfinite(trailer.distance_scale) || !std::isfinite(trailer.time_scale) ||
      !std::isfinite(trailer.init_et) || !std::isfinite(trailer.interval) ||
      !(trailer.distance_scale > 0.0) || !(trailer.time_scale > 0.0) || !(trailer.interval > 0.0)) {
    return false;
  }
  // Each of the three components needs at least one velocity coefficient and its midpoint
  // position, so 6 is the smallest size.
  if (trailer.record_size < 6 || trailer.record_size > kSpkMaxType20RecordWords ||
      trailer.record_size % 3 != 0 || trailer.record_count <= 0) {
    return false;
  }
  // As for types 2 and 3, but with seven trailer words, hence the 6.
  const int64_t data_words = static_cast<int64_t>(last_word) - static_cast<int64_t>(first_word) - 6;
  return static_cast<int64_t>(trailer.record_count) * trailer.record_size <= data_words;
}

bool spk_read_type20_trailer(const SpkKernel* kernel, const SegmentSummary& segment,
                             SpkType20Trailer* out) {
  if (out == nullptr || segment.segment_type != 20) return false;
  if (static_cast<int64_t>(segment.end_word) - segment.begin_word <= 6) return false;
  double words[7];
  if (!read_trailer_words(kernel, segment, 7, words)) return false;
  SpkType20Trailer trailer;
  trailer.distance_scale = words[0];
  trailer.time_scale = words[1];
  // (INITJD + INITFR) - J2000, in that order, then to seconds.
  trailer.init_et = ((words[2] + words[3]) - kJ2000JulianDate) * kSecondsPerDay;
  // The file gives the interval in days; 16 days become 1,382,400 s.
  trailer.interval = words[4] * kSecondsPerDay;
  if (!positive_whole_number(words[5], &trailer.record_size) ||
      !positive_whole_number(words[6], &trailer.record_count) ||
      !spk_check_type20_trailer(segment.begin_word, segment.end_word, trailer)) {
    return false;
  }
  *out = trailer;
  return true;
}

bool spk_eval_type23(int32_t type, const double* record, uint64_t record_bytes,
                     const SplitJulianDate* date, bool want_velocity, StateVector* out, double t) {
  // Whole 8-byte words, at least MID, RADIUS and one coefficient (3 words).
  if (record == nullptr || out == nullptr || record_bytes < 24 || record_bytes % 8 != 0) {
    return false;
  }
  int32_t k;
  if (type == 2) {
    k = 3;
  } else if (type == 3) {
    k = 6;
  } else {
    return false;
  }
  const uint64_t words = record_bytes / 8;
  const uint64_t n64 = (words - 2) / static_cast<uint64_t>(k);
  // The bound on n64 protects the fixed basis arrays below, and the product test catches the
  // remainder lost in the division: 42 words of type 2 give n64 = 13, but 13 * 3 + 2 is 41, so the
  // record is refused.
  if (n64 < 1 || n64 > kSpkMaxChebyshevTerms || n64 * k + 2 != words) return false;
  const int32_t n = static_cast<int32_t>(n64);

  const double mid = record[0];
  const double radius = record[1];
  if (!std::isfinite(mid) || !std::isfinite(radius) || !(radius > 0.0)) return false;
  // RADIUS is half the record's length, so its edges map to -1 and +1. An offset of 172,800 s with
  // a radius of 691,200 s gives x = 0.25.
  const double x = spk_time_offset_seconds(date, mid, t) / radius;
  if (!normalised_time_ok(x)) return false;

  double basis[kSpkMaxChebyshevTerms];
  double rate_basis[kSpkMaxChebyshevTerms];
  double second_basis[kSpkMaxChebyshevTerms];
  // Type 3 takes its acceleration from the first derivative of the velocity series, so it needs no
  // second derivatives.
  chebyshev_bases(x, n, basis, rate_basis, type == 2 ? second_basis : nullptr);

  const double* c = record + 2;
  double position[3];
  double velocity[3] = {0.0, 0.0, 0.0};
  double acceleration[3];
  if (type == 3) {
    double values[6];
    double rates[3];
    series_sums<6>(c, n, basis, values);
    // The velocity runs follow the three position runs, so they start 3n coefficients in.
    series_sums<3>(c + 3 * n, n, rate_basis, rates);
    for (int32_t i = 0; i < 3; ++i) {
      position[i] = values[i];
      if (want_velocity) velocity[i] = values[i + 3] * kSecondsPerDay / kKmPerAu;
      // The basis derivatives are with respect to x; dx/dt = 1 / radius makes them per second.
      const double rate = rates[i] / radius;
      acceleration[i] = rate * kSecondsPerDay * kSecondsPerDay / kKmPerAu;
    }
  } else {
    double rates[3] = {0.0, 0.0, 0.0};
    double seconds[3] = {0.0, 0.0, 0.0};
    position[0] = position[1] = position[2] = 0.0;
    // In this loop k counts series terms, not the components per record as above.
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t i = 0; i < 3; ++i) {
        const double a = c[i * n + k];
        position[i] += a * basis[k];
        rates[i] += a * rate_basis[k];
        seconds[i] += a * second_basis[k];
      }
    }
    // The second derivative takes the factor 1 / radius twice.
    const double radius2 = radius * radius;
    for (int32_t i = 0; i < 3; ++i) {
      if (want_velocity) velocity[i] = rates[i] / radius * kSecondsPerDay / kKmPerAu;
      const double second = seconds[i] / radius2;
      acceleration[i] = second * kSecondsPerDay * kSecondsPerDay / kKmPerAu;
    }
  }

  out->position = {position[0] / kKmPerAu, position[1] / kKmPerAu, position[2] / kKmPerAu};
  out->velocity = {velocity[0], velocity[1], velocity[2]};
  out->acceleration = {acceleration[0], acceleration[1], acceleration[2]};
  // `*out` is written before this test, so after a false return it may hold a rejected state;
  // spk_window_state therefore evaluates into a local.
  return finite(*out);
}

bool spk_eval_type20(const double* record, uint64_t record_bytes, const SplitJulianDate* date,
                     const SpkType20Trailer& trailer, int32_t index, bool want_velocity, double t,
                     StateVector* out) {
  // Whole 8-byte words, at least one coefficient and the midpoint position
  // per component (6 words).
  if (record == nullptr || out == nullptr || record_bytes < 48 || record_bytes % 8 != 0 ||
      index < 0) {
    return false;
  }
  const uint64_t words = record_bytes / 8;
  // The size must also equal the trailer's, since the two describe the same record.
  if (words < 6 || words > static_cast<uint64_t>(kSpkMaxType20RecordWords) ||
      words != static_cast<uint64_t>(trailer.record_size) || (words - 3) % 3 != 0) {
    return false;
  }
  const int32_t d = static_cast<int32_t>((words - 3) / 3);

  // Type 20 records carry no MID or RADIUS, so both come from the index, which must count from the
  // segment's start and not from the first loaded record. With init_et 0 and interval 100, index 2
  // gives a midpoint of 250 and a radius of 50.
  const double mid = (index + 0.5) * trailer.interval + trailer.init_et;
  const double radius = trailer.interval * 0.5;
  const double x = spk_time_offset_seconds(date, mid, t) / radius;
  if (!normalised_time_ok(x)) return false;

  // T_0 .. T_d for the integrals, T'_0 .. T'_(d-1) for the acceleration.
  double basis[kSpkMaxChebyshevTerms + 1];
  double rate_basis[kSpkMaxChebyshevTerms + 1];
  // One term more than there are coefficients, because the integral of T_(d-1) needs T_d.
  chebyshev_bases(x, d + 1, basis, rate_basis, nullptr);

  // Integrals of T_k from the midpoint (x = 0) to x.
  double integral[kSpkMaxChebyshevTerms];
  integral[0] = x;
  // T_1 is handled apart because the general formula below divides by k - 1.
  if (d > 1) integral[1] = x * x / 2.0;
  for (int32_t k = 2; k < d; ++k) {
    // T_m(0) is 1, 0, -1, 0, 1, ... for m = 0, 1, 2, ...
    const auto at_zero = [](int32_t m) { return (m & 1) != 0 ? 0.0 : ((m & 2) != 0 ? -1.0 : 1.0); };
    // The antiderivative of T_k at x less its value at 0. For k = 2 and x = 1 this is 1/6 - 1/2 =
    // -1/3, which matches the integral of 2x^2 - 1 from 0 to 1.
    integral[k] = (basis[k + 1] - at_zero(k + 1)) / (2.0 * (k + 1)) -
                  (basis[k - 1] - at_zero(k - 1)) / (2.0 * (k - 1));
  }

  // Per component: d velocity coefficients, then the midpoint position, so
  // the runs are d + 1 words apart.
  const int32_t stride = d + 1;
  double integrals[3] = {0.0, 0.0, 0.0};
  double values[3] = {0.0, 0.0, 0.0};
  double rates[3] = {0.0, 0.0, 0.0};
  for (int32_t k = 0; k < d; ++k) {
    for (int32_t i = 0; i < 3; ++i) {
      const double a = record[i * stride + k];
      integrals[i] += a * integral[k];
      values[i] += a * basis[k];
      rates[i] += a * rate_basis[k];
    }
  }
  // Turns the velocity coefficients into km/s.
  const double s = trailer.distance_scale / trailer.time_scale;
  double position[3];
  double velocity[3] = {0.0, 0.0, 0.0};
  double acceleration[3];
  for (int32_t i = 0; i < 3; ++i) {
    const double midpoint = record[i * stride + d];
    // The integral is over x, so it needs the factor radius to become one over seconds; the
    // midpoint position is a length and takes the distance scale alone.
    position[i] = (midpoint * trailer.distance_scale + integrals[i] * (radius * s)) / kKmPerAu;
    if (want_velocity) velocity[i] = values[i] * s * kSecondsPerDay / kKmPerAu;
    acceleration[i] = rates[i] * s / radius * kSecondsPerDay * kSecondsPerDay / kKmPerAu;
  }
  out->position = {position[0], position[1], position[2]};
  out->velocity = {velocity[0], velocity[1], velocity[2]};
  out->acceleration = {acceleration[0], acceleration[1], acceleration[2]};
  return finite(*out);
}

bool spk_eval_type21(const SplitJulianDate* date, const double* record, uint64_t record_words,
                     int32_t max_dim, StateVector* out, double t) {
  // Extra words after the 4 max_dim + 11 are tolerated and not read. With max_dim 25 a record
  // needs 111 words.
  if (out == nullptr || record == nullptr || max_dim < 1 || max_dim > kSpkMaxDifferenceDim ||
      record_words < static_cast<uint64_t>(4 * max_dim + 11)) {
    return false;
  }
  const int32_t dim = max_dim;
  // Record layout: TL, G(1..dim), X VX Y VY Z VZ, DT(1..dim, 1..3), KQMAX1, KQ(1..3),
  // 1 + dim + 6 + 3 dim + 1 + 3 = 4 dim + 11 words.
  const double reference_epoch = record[0];
  // Word 0 is TL, so the steps can be indexed from 1 without an offset.
  const double* step = record;  // step[j] is G(j), j from 1
  const double* reference = record + dim + 1;
  const double* differences = record + dim + 7;
  const double delta = spk_time_offset_seconds(date, reference_epoch, t);
  if (!std::isfinite(reference_epoch) || !std::isfinite(delta)) return false;
  for (int32_t k = 0; k < 6; ++k) {
    if (!std::isfinite(reference[k])) return false;
  }

  // The integration order is bounded by the record's own table size: with
  // KQMAX1 <= MAXDIM + 1 every step G(j) read lies in the record, and with
  // KQ(i) <= KQMAX1 - 1 every work value read below has been set.
  const double kqmax1_value = std::floor(record[4 * dim + 7] + 0.5);
  // Written as a negated range so that NaN is refused too. It must come before the cast, since
  // converting an out-of-range double to an integer is undefined.
  if (!(kqmax1_value >= 2.0 && kqmax1_value <= static_cast<double>(dim + 1))) return false;
  const int32_t kqmax1 = static_cast<int32_t>(kqmax1_value);
  int32_t kq[3];
  for (int32_t i = 0; i < 3; ++i) {
    const double value = std::floor(record[4 * dim + 8 + i] + 0.5);
    if (!(value >= 1.0 && value <= static_cast<double>(kqmax1 - 1))) return false;
    kq[i] = static_cast<int32_t>(value);
    // Checks just the differences that the sums below use; the rest of the table may hold
    // anything.
    for (int32_t j = 0; j < kq[i]; ++j) {
      if (!std::isfinite(differences[i * dim + j])) return false;
    }
  }

  // Work arrays, 1-based as in the method's description.
  double fc[kSpkMaxDifferenceDim + 3];
  double wc[kSpkMaxDifferenceDim + 3];
  double w[kSpkMaxDifferenceDim + 3];
  double tp = delta;
  // With KQMAX1 = 2 this loop is empty and no step is read. Each step is tested before it is used
  // as a divisor.
  for (int32_t j = 1; j <= kqmax1 - 2; ++j) {
    const double g = step[j];
    if (g == 0.0 || !std::isfinite(g)) return false;
    fc[j + 1] = tp / g;
    wc[j] = delta / g;
    tp = delta + g;
  }
  for (int32_t j = 1; j <= kqmax1; ++j) w[j] = 1.0 / static_cast<double>(j);

  int32_t ks = kqmax1 - 1;
  int32_t ks1 = ks - 1;
  int32_t jx = 0;
  while (ks >= 2) {
    jx = jx + 1;
    // j must rise, because each value uses the one just updated. With KQMAX1 = 4 the first pass
    // sets w[4]; the second sets w[3] and then w[4] from that new w[3]. The loop ends with ks = 1
    // and jx = KQMAX1 - 2.
    for (int32_t j = 1; j <= jx; ++j) w[j + ks] = fc[j + 1] * w[j + ks1] - wc[j] * w[j + ks];
    ks = ks1;
    ks1 = ks1 - 1;
  }

  double position[3];
  for (int32_t i = 0; i < 3; ++i) {
    const double* dt = differences + i * dim;  // dt[j - 1] is DT(j, i)
    double sum = 0.0;
    for (int32_t j = kq[i]; j >= 1; --j) sum += dt[j - 1] * w[j + ks];
    // ks is 1 here, so the sum uses w[2] upwards. With KQMAX1 = 2, w[2] is 1/2: a difference of
    // 0.002 km/s^2 and a delta of 10 s add 100 * 0.002 / 2 = 0.1 km to the linear motion.
    position[i] = reference[2 * i] + delta * (reference[2 * i + 1] + delta * sum);
  }

  // One more pass gives the velocity weights. It overwrites those used for position, so it must
  // follow the position loop.
  for (int32_t j = 1; j <= jx; ++j) w[j + ks] = fc[j + 1] * w[j + ks1] - wc[j] * w[j + ks];
  // ks becomes 0 and the velocity sum starts at w[1]. In the example above w[1] is 1, so the
  // velocity gains 10 * 0.002 = 0.02 km/s.
  ks = ks - 1;

  double velocity[3];
  for (int32_t i = 0; i < 3; ++i) {
    const double* dt = differences + i * dim;
    double sum = 0.0;
    for (int32_t j = kq[i]; j >= 1; --j) sum += dt[j - 1] * w[j + ks];
    velocity[i] = reference[2 * i + 1] + delta * sum;
  }

  out->position = {position[0] / kKmPerAu, position[1] / kKmPerAu, position[2] / kKmPerAu};
  out->velocity = {velocity[0] * kSecondsPerDay / kKmPerAu, velocity[1] * kSecondsPerDay / kKmPerAu,
                   velocity[2] * kSecondsPerDay / kKmPerAu};
  // A placeholder for the caller: the window's callbacks replace it with differences of velocity
  // when a type 21 entry is loaded.
  out->acceleration = {0.0, 0.0, 0.0};
  // Finite inputs can still overflow (huge differences far from TL).
  return finite(*out);
}

}  // namespace orvane::internal
