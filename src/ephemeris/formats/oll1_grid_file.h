// OLL1 grid files: a three-dimensional grid of little-endian 16-bit signed
// samples behind a fixed 192-byte header. The third axis spans exactly 360
// units (a periodic angle axis in degrees); what the axes and the samples mean
// is not fixed here. The runtime holds one validated reader for its auxiliary
// grid; nothing samples it yet.
//
// The file is read whole into memory by MappedFile (never decompressed),
// every header field is read by a byte copy and every size and offset is
// checked in 64-bit arithmetic before it is used.
#pragma once

#include <cstdint>
#include <string>

#include "ephemeris/formats/file_view.h"
#include "status.h"

namespace orvane {

inline constexpr uint64_t kGridHeaderSize = 192;
inline constexpr uint16_t kGridVersion = 1;
inline constexpr uint32_t kGridRequiredFlags = 3;  // bits 0 and 1
inline constexpr double kGridPeriod = 360.0;       // units spanned by axis 3
inline constexpr double kGridPeriodTolerance = 1e-9;

// The header fields, decoded from the file's first 192 bytes.
struct GridFileHeader {
  uint16_t version = 0;
  uint16_t header_size = 0;
  uint32_t flags = 0;
  uint32_t count[3] = {0, 0, 0};  // N1, N2, N3
  uint64_t data_offset = 0;       // from the start of the file
  uint64_t data_size = 0;         // bytes
  double origin[3] = {0.0, 0.0, 0.0};
  double step[3] = {0.0, 0.0, 0.0};
  double scale[3] = {0.0, 0.0, 0.0};  // the three positive values at 96, 104 and 112
};

// Decodes the header; false when bytes is null, size is below 192 or the
// magic is not "OLL1". Nothing else is checked.
bool decode_grid_header(const uint8_t* bytes, uint64_t size, GridFileHeader* out);

class GridFileReader {
 public:
  GridFileReader() { init(); }
  GridFileReader(const GridFileReader&) = delete;
  GridFileReader& operator=(const GridFileReader&) = delete;

  // Clears the pointers and size; init resets the file, reset releases it.
  void init();
  void reset();
  // 0 on success; -1 for an empty path (nothing changed); -2001 when the file
  // cannot be opened and -2002 when its bytes are not a valid grid (the
  // reader then holds nothing).
  Status open(const std::string& path);

  bool holds_grid() const { return file_bytes_ != nullptr; }
  const uint8_t* file_bytes() const { return file_bytes_; }
  uint64_t file_size() const { return file_size_; }
  // The header bytes (the file's first byte); null when nothing is held.
  const uint8_t* header_bytes() const { return header_; }
  // The decoded header of the held file; false when nothing is held.
  bool header(GridFileHeader* out) const;
  // First byte of the samples (an even address); null when nothing is held.
  const uint8_t* sample_bytes() const { return samples_; }
  uint64_t sample_count() const;
  // Sample `index` in file order (below sample_count()); 0 when out of range.
  int16_t sample(uint64_t index) const;

 private:
  friend bool validate_grid_header(GridFileReader* reader, const uint8_t* bytes, uint64_t size);
  void clear_pointers();

  const uint8_t* file_bytes_ = nullptr;
  uint64_t file_size_ = 0;
  const uint8_t* header_ = nullptr;
  const uint8_t* samples_ = nullptr;
  MappedFile file_;
};

// Applies every header rule to the image; on success points the reader's
// bytes, size, header and samples at it (the image must outlive that use), on
// failure changes nothing.
bool validate_grid_header(GridFileReader* reader, const uint8_t* bytes, uint64_t size);

// The count, data-size and data-offset rules: N1, N2 >= 1, N3 >= 2, 2 N1 N2 N3
// without overflow and within int64 equal to the data size, the data offset
// in [header size, file size] and the data inside the file.
bool check_grid_extent(const GridFileHeader& header, uint64_t file_size);

}  // namespace orvane
