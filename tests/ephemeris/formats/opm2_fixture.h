// Writes OPM2 images from their layout, for the tests. Chunks are built one by
// one (so that a test can spoil any field), then assembled as: header, chunk
// bytes in order, directory at the very end of the image.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ephemeris/formats/opm2_format.h"
#include "ephemeris/formats/opm2_provider.h"

namespace opm2_fixture {

using Bytes = std::vector<uint8_t>;

// Appends the low bytes of v, lowest first. Higher bits are dropped without notice: 70000 written
// as two bytes reads back as 4464. At most 8 bytes may be asked for, since a shift by 64 is
// undefined.
inline void put(Bytes* b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_u16(Bytes* b, uint64_t v) { put(b, v, 2); }
inline void put_u32(Bytes* b, uint64_t v) { put(b, v, 4); }
inline void put_u64(Bytes* b, uint64_t v) { put(b, v, 8); }
inline void put_f64(Bytes* b, double v) { put(b, std::bit_cast<uint64_t>(v), 8); }

// Overwrites bytes at offset (little-endian).
inline void patch(Bytes* b, uint64_t offset, uint64_t v, int bytes) {
  // Writes in place and does not grow the buffer, so offset + bytes must lie within it.
  for (int i = 0; i < bytes; ++i) (*b)[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void patch_f64(Bytes* b, uint64_t offset, double v) {
  patch(b, offset, std::bit_cast<uint64_t>(v), 8);
}

// A payload and its tag. The tag is written to the directory entry, not in front of the payload.
struct Chunk {
  uint32_t tag = 0;
  Bytes bytes;
};

// The parts of a file before layout. Offsets and sizes are worked out in build(), so a chunk that
// was resized or replaced still gets a consistent directory; an inconsistent one has to be patched
// into the built bytes.
struct Image {
  // The fixed fields take 4 + 2 + 2 + 4 + 8 + 4 + 4 = 28 bytes.
  uint16_t header_size = 28;
  uint16_t version = 1;
  uint32_t product_key = 7;
  std::vector<Chunk> chunks;

  // Gives the first chunk with the tag, or null. The pointer is good until chunks is added to or
  // erased from.
  Chunk* find(uint32_t tag) {
    for (Chunk& c : chunks) {
      if (c.tag == tag) return &c;
    }
    return nullptr;
  }

  Bytes build() const {
    Bytes out = {'O', 'P', 'M', '2'};
    put_u16(&out, header_size);
    put_u16(&out, version);
    put_u32(&out, 0);
    // This is byte 12. The directory's place is known once all payloads are laid down, so the
    // field is written as zero and patched afterwards.
    const size_t directory_offset_at = out.size();
    put_u64(&out, 0);
    put_u32(&out, chunks.size());
    put_u32(&out, product_key);
    // A declared size above 28 pads the header with zeros, 40 adding 12 bytes. A smaller one still
    // leaves 28 real bytes, so no field is cut off.
    out.resize(header_size < 28 ? 28 : header_size, 0);
    std::vector<uint64_t> offsets;
    for (const Chunk& c : chunks) {
      offsets.push_back(out.size());
      out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    }
    patch(&out, directory_offset_at, out.size(), 8);
    // Each entry is 4 + 4 + 8 + 8 + 8 = 32 bytes, in the order of chunks, which lets a test find
    // entry i by counting back from the end.
    for (size_t i = 0; i < chunks.size(); ++i) {
      put_u32(&out, chunks[i].tag);
      put_u32(&out, 0);
      put_u64(&out, offsets[i]);
      put_u64(&out, chunks[i].bytes.size());
      put_u64(&out, 0);
    }
    return out;
  }
};

// 48 bytes. Offsets used when patching: target 0, center 4, two codes at 8 and 12, kind 16,
// component count 24, the two dates at 32 and 40.
inline Bytes ephe_chunk(int32_t target, int32_t center, int32_t kind, double jd_start,
                        double jd_end) {
  Bytes b;
  put_u32(&b, static_cast<uint32_t>(target));
  put_u32(&b, static_cast<uint32_t>(center));
  put_u32(&b, 1);
  put_u32(&b, 1);
  put_u32(&b, static_cast<uint32_t>(kind));
  put_u32(&b, 0);
  put_u32(&b, 3);
  put_u32(&b, 0);
  put_f64(&b, jd_start);
  put_f64(&b, jd_end);
  return b;
}

// 56 bytes, with first at 8, count at 16, epoch at 24 and step at 32; the remaining fields are
// zero.
inline Bytes grid_chunk(int64_t first, uint64_t count, double epoch, double step) {
  Bytes b;
  put_u32(&b, 0);
  put_u32(&b, 0);
  put_u64(&b, static_cast<uint64_t>(first));
  put_u64(&b, count);
  put_f64(&b, epoch);
  put_f64(&b, step);
  put_u64(&b, 0);
  put_u64(&b, 0);
  return b;
}

// 24 bytes, with the kind at 0, a at 8 and b_value at 16.
inline Bytes domain_chunk(int32_t kind, double a, double b_value) {
  Bytes b;
  put_u32(&b, static_cast<uint32_t>(kind));
  put_u32(&b, 0);
  put_f64(&b, a);
  put_f64(&b, b_value);
  return b;
}

// 8 + 8n bytes, scale k at 8 + 8k. The count comes from the vector, so an empty vector makes a
// chunk that declares n = 0.
inline Bytes scales_chunk(const std::vector<double>& scales, uint32_t flags = 1) {
  Bytes b;
  put_u16(&b, 3);
  put_u16(&b, scales.size());
  put_u32(&b, flags);
  for (double s : scales) put_f64(&b, s);
  return b;
}

// Moves the sign into bit 0 so that small magnitudes get small codes: 0, -1, 1 and -4 become 0, 1,
// 2 and 7. The right shift gives all ones for a negative q, which flips the doubled bits.
inline uint64_t zigzag(int64_t q) {
  return (static_cast<uint64_t>(q) << 1) ^ static_cast<uint64_t>(q >> 63);
}

// Bits needed for the zig-zag code of every value (at least 1).
inline uint32_t width_for(uint64_t v) {
  // For v = 7 the shifts by 1, 2 and 3 leave 3, 1 and 0, so the width is 3. The loop tests w < 64
  // first because a shift by 64 is undefined.
  uint32_t w = 1;
  while (w < 64 && (v >> w) != 0) ++w;
  return w;
}

// q[(block * 3 + j) * n + k] for blocks 0..B-1; widths 3 rows of n (0 picks
// the smallest width that holds every block's value).
inline Bytes rcof_chunk(const std::vector<int64_t>& q, uint64_t blocks, uint32_t n,
                        std::vector<uint8_t> widths = {}) {
  // Widths passed in are used as they are. They must be wide enough for the codes, because the
  // packing below writes just the low w bits.
  if (widths.empty()) {
    widths.assign(3 * n, 1);
    for (uint64_t i = 0; i < blocks; ++i) {
      for (uint32_t j = 0; j < 3; ++j) {
        for (uint32_t k = 0; k < n; ++k) {
          const uint32_t w = width_for(zigzag(q[(i * 3 + j) * n + k]));
          if (w > widths[j * n + k]) widths[j * n + k] = static_cast<uint8_t>(w);
        }
      }
    }
  }
  Bytes b;
  put_u16(&b, 3);
  put_u16(&b, n);
  put_u32(&b, 3 * n);
  // The fields before the table take 24 bytes. The table has one byte for each of the 3n widths,
  // so the streams start at 24 + 3n, which is 27 for n = 1.
  put_u64(&b, 24);
  put_u64(&b, 24 + 3 * n);
  b.insert(b.end(), widths.begin(), widths.end());
  // One bit at a time, least-significant first: deliberately the plainest
  // packing, unlike the reader.
  for (uint32_t j = 0; j < 3; ++j) {
    // Each component has its own stream, padded with zero bits to a whole byte: three blocks of
    // one 3-bit field are 9 bits and take 2 bytes.
    Bytes stream;
    uint64_t bit = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t w = widths[j * n + k];
      // Blocks run innermost, so all values of coefficient k lie together in the stream, although
      // q is ordered by block first. A reader has to transpose them back.
      for (uint64_t i = 0; i < blocks; ++i) {
        const uint64_t v = zigzag(q[(i * 3 + j) * n + k]);
        for (uint32_t s = 0; s < w; ++s, ++bit) {
          if (bit / 8 >= stream.size()) stream.push_back(0);
          if ((v >> s) & 1) stream[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
      }
    }
    b.insert(b.end(), stream.begin(), stream.end());
  }
  return b;
}

inline Bytes doubles_chunk(const std::vector<double>& values) {
  Bytes b;
  for (double v : values) put_f64(&b, v);
  return b;
}

// A header of 8 + 24 + 96 = 128 bytes, then base. m is written without comparing it with base, so
// a caller can build a payload whose size contradicts it; the loader wants 3(m + 1) values.
inline Bytes kind5_chunk(uint32_t m, double t0, double s, double period, const double terms[12],
                         const std::vector<double>& base) {
  Bytes b;
  put_u16(&b, m);
  put_u16(&b, 3);
  put_u16(&b, 1);
  put_u16(&b, 0);
  put_f64(&b, t0);
  put_f64(&b, s);
  put_f64(&b, period);
  for (int i = 0; i < 12; ++i) put_f64(&b, terms[i]);
  for (double v : base) put_f64(&b, v);
  return b;
}

// A whole product: kind-1 by default, every field a test may want to change.
struct Product {
  int32_t target = 301;
  int32_t center = 3;
  int32_t kind = 1;
  // 0 means the grid's start, so a start date of exactly 0 cannot be asked for.
  double jd_start = 0.0;
  double jd_end = 0.0;  // 0: the grid's end
  int64_t first = 0;
  uint64_t blocks = 1;
  double epoch = 2451545.0;
  double step = 1.0;
  int32_t domain_kind = 1;
  double domain_a = 0.0;
  double domain_b = 0.0;
  std::vector<double> scales = {1.0};
  std::vector<int64_t> q;  // [block][component][k]; empty: zeros
  // Payload of the model chunk. It stays empty for kind 1, which may not carry one.
  Bytes modl;

  // q must be empty or hold blocks * 3 * n values, because rcof_chunk indexes it unchecked. Tests
  // that patch directory entries depend on the chunk order below: entry 2 is DOMN.
  Image image() const {
    const uint32_t n = static_cast<uint32_t>(scales.size());
    std::vector<int64_t> coefficients = q;
    if (coefficients.empty()) coefficients.assign(blocks * 3 * n, 0);
    // With epoch 2451545, first 5, step 2 and 4 blocks the span becomes 2451555 to 2451563.
    const double start = jd_start != 0.0 ? jd_start : epoch + static_cast<double>(first) * step;
    const double end =
        jd_end != 0.0 ? jd_end : epoch + static_cast<double>(first + static_cast<int64_t>(blocks)) * step;
    Image img;
    img.chunks.push_back({orvane::kOpm2TagEphe, ephe_chunk(target, center, kind, start, end)});
    img.chunks.push_back({orvane::kOpm2TagGrid, grid_chunk(first, blocks, epoch, step)});
    img.chunks.push_back({orvane::kOpm2TagDomn, domain_chunk(domain_kind, domain_a, domain_b)});
    img.chunks.push_back({orvane::kOpm2TagQntb, scales_chunk(scales)});
    img.chunks.push_back({orvane::kOpm2TagRcof, rcof_chunk(coefficients, blocks, n)});
    img.chunks.push_back({orvane::kOpm2TagModl, modl});
    return img;
  }
  Bytes bytes() const { return image().build(); }
};

struct ModelDeleter {
  void operator()(orvane::Opm2Model* m) const { orvane::free_opm2_model(m); }
};
using ModelPtr = std::unique_ptr<orvane::Opm2Model, ModelDeleter>;

// load_opm2_model into an owning pointer; null when the load fails. *reset
// tells whether a failed load reset the out pointer to null, as it must.
inline ModelPtr load_model(const Bytes& b, double from = 1.0, double to = 0.0,
                           bool* reset = nullptr) {
  // Starts from a non-null address that is not dereferenced; had it started as null, a load that
  // left the pointer alone would look like one that reset it.
  orvane::Opm2Model* m = reinterpret_cast<orvane::Opm2Model*>(uintptr_t{1});
  const bool ok = orvane::load_opm2_model(b.data(), b.size(), &m, from, to);
  if (reset != nullptr) *reset = ok || m == nullptr;
  // On failure the result is null whatever the loader left in m, so the made-up address cannot
  // reach the deleter.
  return ModelPtr(ok ? m : nullptr);
}

}  // namespace opm2_fixture
