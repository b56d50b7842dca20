// The SPK window provider: the state of one body relative to another over a
// block of time, served from an SPK kernel.
//
// Loading finds a chain of segments that links the target to the center over
// the whole block (for example Moon -> Earth-Moon barycentre -> solar-system
// barycentre -> Sun), copies into memory only the data records of those
// segments that touch the block, and wraps the copy, an SpkWindow, in an
// EphemerisProvider. A query finds the chain again among the loaded pieces
// that contain the instant, evaluates each piece and sums the per-link
// states, subtracting links walked from a segment's center to its target.
// Only segments in frame 1 (J2000) are joined into chains.
//
// Block bounds are Julian dates TDB; times inside are TDB seconds past J2000.
// A window is self-contained and read-only once loaded: the kernel is needed
// only while loading, and any number of threads may evaluate one provider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/spk_kernel.h"
#include "math/vector_math.h"
#include "time/split_julian_date.h"

namespace orvane {

// Fill `out` with a provider of target relative to center over [t0, t1]
// (Julian dates TDB), answering for the target only (body_id). On failure the
// provider is left empty.
bool make_spk_provider_from_kernel(const internal::SpkKernel* kernel, int32_t target,
                                   int32_t center, EphemerisProvider* out, double t0, double t1);
// The same with a kernel opened from `source` for the load only; owns the
// source (released on every path).
bool make_spk_provider_from_source(int32_t target, int32_t center, EphemerisProvider* out,
                                   double t0, double t1, ByteSource source);
bool make_spk_provider_from_path(const std::string& path, int32_t target, int32_t center,
                                 EphemerisProvider* out, double t0, double t1);

namespace internal {

// A node of the chain search.
struct SpkChainLink {
  int32_t body = 0;
  int32_t parent = -1;         // index of the node it was reached from; -1 for the start
  int32_t segment_target = 0;  // pair used for the step (0 for the start node)
  int32_t segment_center = 0;
  bool reversed = false;  // walked from the pair's center to its target
};

// One loaded segment, or the run of its records that touches the block.
struct SpkWindowEntry {
  double span_start = 0.0;  // seconds past J2000
  double span_end = 0.0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame_id = 0;
  int32_t segment_type = 0;
  uint64_t records_offset = 0;  // pool index of the first word of the first record
  int32_t record_count = 0;
  int32_t record_size = 0;   // words per record
  int32_t first_record = 0;  // index within the segment of the first loaded record
  double init_et = 0.0;      // types 2, 3, 20
  double interval = 0.0;
  double distance_scale = 0.0;  // type 20
  double time_scale = 0.0;
  int32_t max_dim = 0;          // type 21
  int32_t segment_records = 0;  // type 21: N of the whole segment
  uint64_t epochs_offset = 0;   // type 21: pool index of the N record end epochs
};

// One step of the window's own chain: its entries are
// entries[first_entry .. first_entry + entry_count).
struct SpkWindowLink {
  uint32_t first_entry = 0;
  uint32_t entry_count = 0;
  bool reversed = false;
};

struct SpkWindow {
  int32_t target_id = 0;
  int32_t center_id = 0;
  double jd_start = 0.0;  // the block as requested, Julian dates TDB
  double jd_end = 0.0;
  std::vector<SpkWindowEntry> entries;  // load order
  std::vector<double> pool;             // copied record words and epochs
  // The chain found at load time, target to center. Its pairs are the only
  // pairs among the entries, so a query for the window's own pair follows it
  // without searching again.
  std::vector<SpkWindowLink> links;
  // Per entry, its span as split dates (J2000 plus the span's seconds),
  // formed once at load time so that containment tests at query time need no
  // conversion; `bounds_valid` is 0 where the span cannot be formed.
  std::vector<SplitJulianDate> bounds;  // start, end of entry i at 2i, 2i + 1
  std::vector<uint8_t> bounds_valid;
  // jd_start and jd_end as split dates, formed once at load time; a bound
  // that cannot be converted is not checked.
  SplitJulianDate start_date;
  SplitJulianDate end_date;
  bool has_start_date = false;
  bool has_end_date = false;
  bool has_type21 = false;
};

// Loads the window of target relative to center over the block [t0, t1],
// Julian dates TDB.
bool load_spk_window(const SpkKernel* kernel, int32_t target, int32_t center, SpkWindow** out,
                     double t0, double t1);
bool load_spk_window_from_source(int32_t target, int32_t center, SpkWindow** out, double t0,
                                 double t1, ByteSource source);
// Breadth-first chain of fewest steps from `from` to `to` whose links each
// cover [s0, s1] (seconds past J2000). The start node is included.
bool find_spk_chain(const SpkKernel* kernel, int32_t from, int32_t to,
                    std::vector<SpkChainLink>* out, double s0, double s1);
// State of target relative to center at the instant: `date` TDB when given
// (it then takes precedence), else t, TDB seconds past J2000.
bool spk_window_state(const SpkWindow* window, int32_t target, int32_t center,
                      const SplitJulianDate* date, bool want_velocity, StateVector* out, double t);
// True when the instant (date TDB when given, else t) lies in [start, end];
// t, start and end are TDB seconds past J2000.
bool spk_interval_contains(const SplitJulianDate* date, double start, double end, double t);

// EphemerisProvider callbacks over a loaded window; time in TDB.

bool spk_position_callback(SplitJulianDate time, void* user, Vector3* out);
bool spk_velocity_callback(SplitJulianDate time, void* user, Vector3* out);
bool spk_acceleration_callback(SplitJulianDate time, void* user, Vector3* out);
bool spk_state_callback(SplitJulianDate time, void* user, StateVector* out);
// Acceleration from differences of velocities (step 0.001 day, one-sided at
// the window's edges), in AU/day^2.
bool spk_acceleration_by_differences(const SpkWindow* window, SplitJulianDate time, Vector3* out);
void free_spk_window(void* window);

// Bytes held by a loaded window, as its provider reports them.
uint64_t spk_window_footprint(const SpkWindow& window);

}  // namespace internal
}  // namespace orvane
