// Fixture writers for the Kepler element formats: OKE1 text and OKC1 binary
// images written from their layouts, plus a scratch directory for files.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris/formats/kepler_elements.h"

namespace orvane::testing_fixtures {

// Gauss's constant squared: the Sun's GM in AU^3/day^2.
inline constexpr double kGmSun = 0.01720209895 * 0.01720209895;
// A whole number, so it converts to an integer day without loss and whole-day offsets from it stay
// exact.
inline constexpr double kJ2000Jd = 2451545.0;

// A scratch directory removed with everything in it at destruction.
class ScratchDir {
 public:
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy of
  // the pattern. On failure path_ stays empty, which the destructor tests before removing
  // anything.
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "kepler-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  }
  ~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name) const { return path_ + "/" + name; }

  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = file(name);
    // Binary mode keeps the bytes as given. The unnamed stream closes at the end of this
    // statement, so its buffer is flushed before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return write(name, std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::string path_;
};

// A valid element: a = 2.5 AU, e = 0.1, about the Sun, in force over
// [start, end] and osculating at start.
inline internal::KeplerElements sample_element(double start, double end, int32_t target = 2000001,
                                               int32_t center = 10) {
  internal::KeplerElements e;
  e.target_id = target;
  e.center_id = center;
  e.jd_tdb_start = start;
  e.jd_tdb_end = end;
  // Each sample restarts its orbit: one over [t, t + 10] reaches a mean anomaly of about 0.3435 at
  // t + 10, while the next begins there at 0.3. Joined samples therefore cover time without a gap
  // but jump in position.
  e.epoch_jd_tdb = start;
  e.mu_au3_day2 = kGmSun;
  e.semi_major_axis_au = 2.5;
  e.eccentricity = 0.1;
  e.inclination_rad = 0.2;
  e.longitude_ascending_node_rad = 1.1;
  e.argument_periapsis_rad = 0.7;
  e.mean_anomaly_at_epoch_rad = 0.3;
  return e;
}

// Leaves out target and center, which both formats carry outside the element. The order is shared
// with the names in oke1_text and the 8-byte columns of the binary element row, so all must change
// together.
inline std::array<double, 10> element_values(const internal::KeplerElements& e) {
  return {e.jd_tdb_start,       e.jd_tdb_end,      e.epoch_jd_tdb,
          e.mu_au3_day2,        e.semi_major_axis_au, e.eccentricity,
          e.inclination_rad,    e.longitude_ascending_node_rad, e.argument_periapsis_rad,
          e.mean_anomaly_at_epoch_rad};
}

// Text of a valid OKE1 file for the elements' pair over [start, end].
inline std::string oke1_text(const std::vector<internal::KeplerElements>& elements, double start,
                             double end, int32_t method = 5001) {
  static const char* kNames[10] = {"jd_tdb_start",
                                   "jd_tdb_end",
                                   "epoch_jd_tdb",
                                   "mu_au3_day2",
                                   "semi_major_axis_au",
                                   "eccentricity",
                                   "inclination_rad",
                                   "longitude_ascending_node_rad",
                                   "argument_periapsis_rad",
                                   "mean_anomaly_at_epoch_rad"};
  std::ostringstream s;
  // Seventeen significant digits let a double survive the trip through text. At the default six,
  // 2451545.5 would be written as 2.45155e+06.
  s.precision(17);
  s << "OKE1\nversion = 1\n";
  // The pair comes from the first element and stands for the whole list. An empty list falls back
  // to the sample's ids, so the header is still complete.
  s << "target_id = " << (elements.empty() ? 2000001 : elements[0].target_id) << "\n";
  s << "center_id = " << (elements.empty() ? 10 : elements[0].center_id) << "\n";
  s << "method_id = " << method << "\nframe_id = 1\n";
  s << "jd_tdb_start = " << start << "\njd_tdb_end = " << end << "\n";
  s << "element_count = " << elements.size() << "\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto v = element_values(elements[i]);
    for (int k = 0; k < 10; ++k) s << "element." << i << "." << kNames[k] << " = " << v[k] << "\n";
  }
  return s.str();
}

// Little-endian stores into a byte image.
inline void put_u32(std::vector<uint8_t>& image, uint64_t offset, uint32_t v) {
  // Shifting gives the same bytes on any host: 300 is stored as 44, 1, 0, 0. The image is not
  // grown, so offset + 4 must lie within it.
  for (int k = 0; k < 4; ++k) image[offset + k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void put_u64(std::vector<uint8_t>& image, uint64_t offset, uint64_t v) {
  for (int k = 0; k < 8; ++k) image[offset + k] = static_cast<uint8_t>(v >> (8 * k));
}
inline void put_i32(std::vector<uint8_t>& image, uint64_t offset, int32_t v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  put_u32(image, offset, bits);
}
inline void put_f64(std::vector<uint8_t>& image, uint64_t offset, double v) {
  // Copies the bit pattern instead of converting the value, so NaN and infinity can be stored too.
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  put_u64(image, offset, bits);
}

// One row of the body table; the fields fill the first 48 of its 64 bytes. sample_catalog sets
// them by position, so the member order matters.
struct Okc1BodySpec {
  int32_t target = 2000001;
  int32_t center = 10;
  int32_t method = 6001;
  int32_t frame = 1;
  double start = 0.0;
  double end = 0.0;
  // first and count select a run of the element table, while name and second_name are byte offsets
  // into the string block.
  uint32_t first = 0;
  uint32_t count = 1;
  uint32_t name = 0;
  uint32_t second_name = 0;
};

// A 16-byte row that ties a string offset and a key to a position in the body table.
struct Okc1IndexSpec {
  uint32_t name = 0;
  uint32_t body = 0;
  uint64_t key = 0;
};

// An OKC1 catalogue laid out header, bodies, elements, index rows, strings.
// Offsets of each table are kept so tests can patch single fields.
struct Okc1Catalog {
  uint32_t version = 1;
  uint32_t tag = 77;
  double span_start = kJ2000Jd - 1000.0;
  double span_end = kJ2000Jd + 1000.0;
  std::vector<Okc1BodySpec> bodies;
  std::vector<std::array<double, 10>> elements;
  std::vector<Okc1IndexSpec> index;
  // The length is given because the text begins with a null, where conversion from a plain literal
  // would stop.
  std::string strings = std::string("\0alpha\0beta\0", 12);  // offsets 0, 1, 7

  // Tables follow one another without padding. For sample_catalog, bodies start at 196, elements
  // at 388, index rows at 708 and strings at 740, making 752 bytes. The offsets follow the current
  // vector sizes, so resizing a table after writing makes them wrong for the image already
  // written.
  uint64_t body_offset() const { return 196; }
  uint64_t element_offset() const { return body_offset() + 64 * bodies.size(); }
  uint64_t index_offset() const { return element_offset() + 80 * elements.size(); }
  uint64_t string_offset() const { return index_offset() + 16 * index.size(); }

  // Rows are not checked against each other, so a test can write spans or references that
  // disagree. Bytes that no field sets, such as 8-11 and 84-95 of the header, stay zero.
  std::vector<uint8_t> write() const {
    std::vector<uint8_t> image(string_offset() + strings.size(), 0);
    std::memcpy(image.data(), "OKC1", 4);
    put_u32(image, 4, version);
    put_u32(image, 12, static_cast<uint32_t>(bodies.size()));
    put_u32(image, 16, static_cast<uint32_t>(elements.size()));
    put_u32(image, 20, static_cast<uint32_t>(index.size()));
    put_u64(image, 28, body_offset());
    put_u64(image, 36, element_offset());
    put_u64(image, 44, index_offset());
    put_u64(image, 52, string_offset());
    put_u64(image, 60, strings.size());
    put_f64(image, 68, span_start);
    put_f64(image, 76, span_end);
    put_u32(image, 96, tag);
    for (size_t b = 0; b < bodies.size(); ++b) {
      const Okc1BodySpec& s = bodies[b];
      const uint64_t p = body_offset() + 64 * b;
      put_i32(image, p, s.target);
      put_i32(image, p + 4, s.center);
      put_i32(image, p + 8, s.method);
      put_i32(image, p + 12, s.frame);
      put_f64(image, p + 16, s.start);
      put_f64(image, p + 24, s.end);
      put_u32(image, p + 32, s.first);
      put_u32(image, p + 36, s.count);
      put_u32(image, p + 40, s.name);
      put_u32(image, p + 44, s.second_name);
    }
    for (size_t i = 0; i < elements.size(); ++i) {
      for (int k = 0; k < 10; ++k) put_f64(image, element_offset() + 80 * i + 8 * k, elements[i][k]);
    }
    for (size_t r = 0; r < index.size(); ++r) {
      const uint64_t p = index_offset() + 16 * r;
      put_u32(image, p, index[r].name);
      put_u32(image, p + 4, index[r].body);
      put_u64(image, p + 8, index[r].key);
    }
    std::memcpy(image.data() + string_offset(), strings.data(), strings.size());
    return image;
  }
};

// Three bodies (targets 2000001, 2000001, 2000002), four elements: body 0
// has elements 0-1 covering [J2000 - 100, J2000 + 100] with a join at J2000,
// body 1 element 2, body 2 element 3; two index rows.
inline Okc1Catalog sample_catalog() {
  Okc1Catalog c;
  const double t = kJ2000Jd;
  c.elements.push_back(element_values(sample_element(t - 100, t)));
  c.elements.push_back(element_values(sample_element(t, t + 100)));
  c.elements.push_back(element_values(sample_element(t - 50, t + 50)));
  c.elements.push_back(element_values(sample_element(t - 10, t + 10)));
  // The last four numbers take elements 0 and 1 and name the strings at offsets 1 and 7, "alpha"
  // and "beta".
  c.bodies.push_back({2000001, 10, 6001, 1, t - 100, t + 100, 0, 2, 1, 7});
  // Shares its target with body 0 but has center 3, so a target alone does not single out a body
  // here.
  c.bodies.push_back({2000001, 3, 6001, 1, t - 50, t + 50, 2, 1, 7, 0});
  c.bodies.push_back({2000002, 10, 6002, 1, t - 10, t + 10, 3, 1, 0, 0});
  c.index.push_back({1, 0, 5});
  c.index.push_back({7, 2, 9});
  return c;
}

}  // namespace orvane::testing_fixtures
