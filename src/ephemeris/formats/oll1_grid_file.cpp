// OLL1 grid file reader: header decoding, validation and the holding reader.
#include "ephemeris/formats/oll1_grid_file.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "bytes/little_endian.h"

namespace orvane {
namespace {

using internal::load_le_f64;
using internal::load_le_i16;
using internal::load_le_u16;
using internal::load_le_u32;
using internal::load_le_u64;
using internal::span_inside;

bool finite_positive(double v) {
  return std::isfinite(v) && v > 0.0;
}

// Number of samples, 0 when the counts overflow 64 bits or int64.
uint64_t grid_sample_count(const GridFileHeader& h) {
  const uint64_t n1 = h.count[0], n2 = h.count[1], n3 = h.count[2];
  const uint64_t n12 = n1 * n2;  // two 32-bit factors cannot overflow 64 bits
  if (n3 != 0 && n12 > std::numeric_limits<uint64_t>::max() / n3) return 0;
  const uint64_t n = n12 * n3;
  if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 2) return 0;
  return n;
}

}  // namespace

bool decode_grid_header(const uint8_t* bytes, uint64_t size, GridFileHeader* out) {
  if (bytes == nullptr || out == nullptr || size < kGridHeaderSize) return false;
  if (std::memcmp(bytes, "OLL1", 4) != 0) return false;
  GridFileHeader h;
  h.version = load_le_u16(bytes + 4);
  h.header_size = load_le_u16(bytes + 6);
  h.flags = load_le_u32(bytes + 8);
  for (int a = 0; a < 3; ++a) h.count[a] = load_le_u32(bytes + 12 + 4 * a);
  h.data_offset = load_le_u64(bytes + 32);
  h.data_size = load_le_u64(bytes + 40);
  for (int a = 0; a < 3; ++a) {
    h.origin[a] = load_le_f64(bytes + 48 + 16 * a);
    h.step[a] = load_le_f64(bytes + 56 + 16 * a);
    h.scale[a] = load_le_f64(bytes + 96 + 8 * a);
  }
  *out = h;
  return true;
}

bool check_grid_extent(const GridFileHeader& h, uint64_t file_size) {
  if (h.count[0] == 0 || h.count[1] == 0 || h.count[2] < 2) return false;
  const uint64_t n = grid_sample_count(h);
  if (n == 0 || 2 * n != h.data_size) return false;
  return h.data_offset >= h.header_size && span_inside(h.data_offset, h.data_size, file_size);
}

bool validate_grid_header(GridFileReader* reader, const uint8_t* bytes, uint64_t size) {
  if (reader == nullptr) return false;
  // Presence, size, magic, version, header size, required flags.
  GridFileHeader h;
  if (!decode_grid_header(bytes, size, &h)) return false;
  if (h.version != kGridVersion || h.header_size != kGridHeaderSize) return false;
  if ((h.flags & kGridRequiredFlags) != kGridRequiredFlags) return false;
  // Axis steps and the three scale values positive, origins finite.
  for (int a = 0; a < 3; ++a) {
    if (!finite_positive(h.step[a]) || !std::isfinite(h.origin[a])) return false;
    if (!finite_positive(h.scale[a])) return false;
  }
  // Counts, data size and data offset against the file.
  if (!check_grid_extent(h, size)) return false;
  // Samples at an even address, so that they could be read as int16.
  const uint8_t* samples = bytes + h.data_offset;
  if ((reinterpret_cast<uintptr_t>(samples) & 1u) != 0) return false;
  // The last grid values of axes 1 and 2 finite and not below the origins.
  for (int a = 0; a < 2; ++a) {
    const double last = h.origin[a] + h.step[a] * static_cast<double>(h.count[a] - 1);
    if (!std::isfinite(last) || last < h.origin[a]) return false;
  }
  // Axis 3 spans one full turn (kGridPeriod, within kGridPeriodTolerance).
  const double span = h.step[2] * static_cast<double>(h.count[2]);
  if (!std::isfinite(span) || std::fabs(span - kGridPeriod) > kGridPeriodTolerance) return false;
  // Only a header that passed every check is kept.
  reader->file_bytes_ = bytes;
  reader->file_size_ = size;
  reader->header_ = bytes;
  reader->samples_ = samples;
  return true;
}

void GridFileReader::clear_pointers() {
  file_bytes_ = nullptr;
  file_size_ = 0;
  header_ = nullptr;
  samples_ = nullptr;
}

void GridFileReader::init() {
  clear_pointers();
  file_.reset();
}

void GridFileReader::reset() {
  clear_pointers();
  file_.release();
}

Status GridFileReader::open(const std::string& path) {
  if (path.empty()) return StatusCode::invalid_argument;
  reset();
  if (!file_.open(path)) return StatusCode::file_not_found;
  if (validate_grid_header(this, file_.data(), file_.size())) return StatusCode::ok;
  reset();
  return StatusCode::bad_file_format;
}

bool GridFileReader::header(GridFileHeader* out) const {
  return header_ != nullptr && decode_grid_header(header_, file_size_, out);
}

uint64_t GridFileReader::sample_count() const {
  GridFileHeader h;
  return header(&h) ? h.data_size / 2 : 0;
}

int16_t GridFileReader::sample(uint64_t index) const {
  if (samples_ == nullptr || index >= sample_count()) return 0;
  return load_le_i16(samples_ + 2 * index);
}

}  // namespace orvane
