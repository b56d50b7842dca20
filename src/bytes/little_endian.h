// Field access into file images: little-endian loads by bytes, independent of
// host byte order and of the alignment of the image the field sits in, and
// the 64-bit bounds check that guards them.
#pragma once

#include <bit>
#include <cstdint>

namespace orvane::internal {

inline uint64_t load_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}
inline uint16_t load_le_u16(const uint8_t* p) {
  return static_cast<uint16_t>(load_le(p, 2));
}
inline int16_t load_le_i16(const uint8_t* p) {
  return std::bit_cast<int16_t>(load_le_u16(p));
}
inline uint32_t load_le_u32(const uint8_t* p) {
  return static_cast<uint32_t>(load_le(p, 4));
}
inline int32_t load_le_i32(const uint8_t* p) {
  return std::bit_cast<int32_t>(load_le_u32(p));
}
inline uint64_t load_le_u64(const uint8_t* p) {
  return load_le(p, 8);
}
inline int64_t load_le_i64(const uint8_t* p) {
  return std::bit_cast<int64_t>(load_le_u64(p));
}
inline double load_le_f64(const uint8_t* p) {
  return std::bit_cast<double>(load_le(p, 8));
}

// True when the run of `length` bytes from `offset` lies inside `size` bytes.
// Written so that no sum can wrap, whatever the three values are.
inline bool span_inside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace orvane::internal
