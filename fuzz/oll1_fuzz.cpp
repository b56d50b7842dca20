// Fuzzes the OLL1 grid reader: the header decoder and validation in memory,
// then the reader on a file of the same bytes, whose samples are all read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ephemeris/formats/oll1_grid_file.h"
#include "fuzz_support.h"

// Runs the same bytes through the header decoder, the in-memory validator and the file reader, and
// aborts when they disagree. The in-memory verdict is the reference: opening the file must succeed
// exactly when it did. For a valid grid the header's sizes and offsets are then checked against
// the reader, and each sample against the raw input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvane::GridFileHeader decoded;
  const bool has_header = orvane::decode_grid_header(size == 0 ? nullptr : data, size, &decoded);

  orvane::GridFileReader in_memory;
  const bool valid = orvane::validate_grid_header(&in_memory, size == 0 ? nullptr : data, size);
  // Validation may reject a header that decodes, but must not accept one that does not.
  if (valid != in_memory.holds_grid() || (valid && !has_header)) abort();

  const std::string path = orvane::fuzzing::scratch().write("grid.oll1", data, size);
  if (path.empty()) return 0;
  orvane::GridFileReader reader;
  const orvane::Status status = reader.open(path);
  if ((status == orvane::ok) != valid || reader.holds_grid() != valid) abort();
  if (!valid) return 0;

  orvane::GridFileHeader h;
  if (!reader.header(&h) || reader.file_size() != size) abort();
  for (int a = 0; a < 3; ++a) {
    orvane::fuzzing::require_finite(h.origin[a]);
    orvane::fuzzing::require_finite(h.step[a]);
    orvane::fuzzing::require_finite(h.scale[a]);
  }
  const uint64_t count = reader.sample_count();
  // Widening the first factor makes the whole product 64-bit. Samples take two bytes each: counts
  // 2, 3 and 4 need 24 samples and a data size of 48.
  if (count != uint64_t{h.count[0]} * h.count[1] * h.count[2] || 2 * count != h.data_size) abort();
  if (reader.sample_bytes() != reader.file_bytes() + h.data_offset) abort();
  int64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const int16_t v = reader.sample(i);
    int16_t expected;
    // Copied bytewise because the data offset need not be aligned for int16_t.
    std::memcpy(&expected, data + h.data_offset + 2 * i, 2);  // little-endian host
    if (v != expected) abort();
    sum += v;
  }
  // An index past the end must read as 0. UINT64_MAX also covers wrap-around, since doubling it
  // into a byte offset overflows.
  if (reader.sample(count) != 0 || reader.sample(UINT64_MAX) != 0) abort();
  volatile int64_t sink = sum;
  (void)sink;
  return 0;
}
