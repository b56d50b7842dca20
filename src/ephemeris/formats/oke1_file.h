// OKE1 Kepler element files (".oke1"): a small "key = value" text file that
// gives the motion of one target about one center as a list of element sets,
// each in force over its own span, together covering the file's span.
//
//   OKE1
//   version = 1
//   target_id = 2000001
//   center_id = 10
//   method_id = 5001
//   frame_id = 1
//   jd_tdb_start = 2451000.5
//   jd_tdb_end = 2452000.5
//   element_count = 1
//   element.0.jd_tdb_start = 2451000.5
//   ... (ten values per element, see kOke1ElementKeys)
//
// Lines are cut at LF and trimmed of TAB, LF, CR and space; empty lines and
// lines starting with "#" are skipped anywhere. Numbers are read as the C
// library's strtol/strtod/strtoul read them in the "C" locale, whatever locale
// the host process has set. Times JD TDB, lengths AU, angles radians.
// States are evaluated by the two-body Kepler provider of kepler_elements.h,
// whose method and accuracy notes apply.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "astrometry/body_state_source.h"
#include "ephemeris/formats/kepler_elements.h"
#include "ephemeris/formats/product_record.h"

namespace orvane {
namespace internal {

using Oke1KeyMap = std::map<std::string, std::string>;

// Largest OKE1 file read: 2^24 bytes (16 MiB). One element set takes ten
// lines of some 40 to 60 bytes, so this holds over 25,000 sets, far more than
// the osculating sets one body needs; a larger file is refused before it is
// read, as its key map would cost several times its size.
inline constexpr uint64_t kOke1MaxFileBytes = uint64_t{1} << 24;

// The ten per-element names, in the order of the KeplerElements fields.
inline constexpr const char* kOke1ElementKeys[10] = {
    "jd_tdb_start",           "jd_tdb_end",
    "epoch_jd_tdb",           "mu_au3_day2",
    "semi_major_axis_au",     "eccentricity",
    "inclination_rad",        "longitude_ascending_node_rad",
    "argument_periapsis_rad", "mean_anomaly_at_epoch_rad"};

// Removes leading and trailing bytes 9, 10, 13 and 32; nothing else.
std::string trim_ascii_space(const std::string& text);

// Key readers: false when the key is absent or its value is not wholly a
// number of the type (and, for the integers, in range).
bool read_oke1_int32(const Oke1KeyMap& keys, const std::string& key, int32_t* out);
bool read_oke1_double(const Oke1KeyMap& keys, const std::string& key, double* out);
bool read_oke1_string(const Oke1KeyMap& keys, const std::string& key, std::string* out);
// An unsigned decimal count greater than 0.
bool read_oke1_count(const Oke1KeyMap& keys, const std::string& key, uint64_t* out);

// Parses and validates a whole OKE1 file. Both outputs are required; they are
// emptied/reset first. On success `elements` holds every element set in file
// order and `record` describes the file as product `instance`.
bool parse_oke1_file(const std::string& path, uint64_t instance,
                     std::vector<KeplerElements>* elements, ProductRecord* record);

}  // namespace internal

// The OKE1 prober: claims names ending exactly in ".oke1" (case-sensitive).
int discover_oke1_product(const std::string& path, const void* options,
                          std::vector<ProductRecord>* out);
void register_oke1_discoverer(std::vector<ProductProber>* probers);

// Builds a Kepler provider over [t0, t1] (JD TDB), which must lie within the
// file's span.
bool open_oke1_provider(const std::string& path, EphemerisProvider* provider, double t0, double t1);

}  // namespace orvane
