#include "ephemeris/formats/opm2_format.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "bytes/little_endian.h"

namespace orvane {
namespace {

using internal::load_le_f64;
using internal::load_le_i32;
using internal::load_le_i64;
using internal::load_le_u16;
using internal::load_le_u32;
using internal::load_le_u64;
using internal::span_inside;

// floor or ceil of x as int64, refusing values that int64 cannot hold.
bool to_int64(double x, int64_t* out) {
  constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
  if (!std::isfinite(x) || x < -kTwo63 || x >= kTwo63) return false;
  *out = static_cast<int64_t>(x);
  return true;
}

const Opm2ChunkEntry* find_chunk(const std::vector<Opm2ChunkEntry>& directory, uint32_t tag) {
  for (const Opm2ChunkEntry& entry : directory) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// Stream lengths of the three components in bytes, from the widths of the
// file's block_count blocks; false on a width outside 1..63.
bool rcof_stream_lengths(const uint8_t* widths, uint32_t n, uint64_t block_count,
                         uint64_t lengths[3]) {
  for (int j = 0; j < 3; ++j) {
    uint64_t bits_per_block = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint8_t w = widths[j * n + k];
      if (w < 1 || w > kOpm2MaxBitWidth) return false;
      bits_per_block += w;
    }
    // bits_per_block <= 63 * 65535 and block_count < 2^31 (checked by the
    // caller): no overflow.
    lengths[j] = (block_count * bits_per_block + 7) / 8;
  }
  return true;
}

}  // namespace

namespace internal {

uint64_t opm2_read_bits(const uint8_t* data, uint64_t data_size, uint64_t bit_offset,
                        uint32_t width) {
  const uint64_t first = bit_offset >> 3;
  const uint32_t shift = static_cast<uint32_t>(bit_offset & 7);
  // A field of up to 64 bits starting at any bit of a byte spans at most nine
  // bytes: eight into a word, the ninth for the bits above 64 - shift.
  uint8_t buffer[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t available = data_size - first;
  std::memcpy(buffer, data + first, available < 9 ? available : 9);
  uint64_t word = load_le_u64(buffer) >> shift;
  if (shift + width > 64) word |= static_cast<uint64_t>(buffer[8]) << (64 - shift);
  return width >= 64 ? word : word & ((uint64_t{1} << width) - 1);
}

}  // namespace internal

void clear_opm2_ephemeris_header(Opm2EphemerisHeader* header) {
  if (header != nullptr) *header = Opm2EphemerisHeader{};
}

void clear_opm2_grid(Opm2BlockGrid* grid) {
  if (grid != nullptr) *grid = Opm2BlockGrid{};
}

void clear_opm2_model(Opm2Model* model) {
  if (model == nullptr) return;
  // Swap with empties so that the storage is freed, not only emptied.
  Opm2Model empty;
  std::swap(*model, empty);
}

bool read_opm2_directory(const uint8_t* bytes, uint64_t size, std::vector<Opm2ChunkEntry>* out) {
  if (out == nullptr || bytes == nullptr || size < kOpm2MinHeaderSize) return false;
  if (std::memcmp(bytes, "OPM2", 4) != 0) return false;
  const uint64_t header_size = load_le_u16(bytes + 4);
  const uint16_t version = load_le_u16(bytes + 6);
  const uint64_t directory_offset = load_le_u64(bytes + 12);
  const uint32_t chunk_count = load_le_u32(bytes + 20);
  if (header_size < kOpm2MinHeaderSize || version != 1 || chunk_count == 0) return false;
  if (directory_offset < header_size || chunk_count > kOpm2MaxChunks) return false;
  if (!span_inside(directory_offset, kOpm2DirectoryEntrySize * chunk_count, size)) return false;

  std::vector<Opm2ChunkEntry> entries;
  try {
    entries.reserve(chunk_count);
  } catch (...) {
    return false;
  }
  for (uint32_t i = 0; i < chunk_count; ++i) {
    const uint8_t* p = bytes + directory_offset + kOpm2DirectoryEntrySize * i;
    Opm2ChunkEntry entry;
    entry.tag = load_le_u32(p);
    entry.reserved0 = load_le_u16(p + 4);
    entry.reserved1 = load_le_u16(p + 6);
    entry.offset = load_le_u64(p + 8);
    entry.size = load_le_u64(p + 16);
    entry.reserved2 = load_le_u32(p + 24);
    entry.reserved3 = load_le_u32(p + 28);
    if (!span_inside(entry.offset, entry.size, size)) return false;
    if (find_chunk(entries, entry.tag) != nullptr) return false;
    entries.push_back(entry);  // capacity reserved: cannot throw
  }
  for (uint32_t tag :
       {kOpm2TagEphe, kOpm2TagGrid, kOpm2TagDomn, kOpm2TagModl, kOpm2TagQntb, kOpm2TagRcof}) {
    if (find_chunk(entries, tag) == nullptr) return false;
  }
  try {
    *out = std::move(entries);
  } catch (...) {
    return false;
  }
  return true;
}

bool decode_opm2_ephemeris_header(const uint8_t* chunk, uint64_t size, Opm2EphemerisHeader* out) {
  if (chunk == nullptr || out == nullptr || size != kOpm2EpheSize) return false;
  Opm2EphemerisHeader h;
  h.target_id = load_le_i32(chunk);
  h.center_id = load_le_i32(chunk + 4);
  h.first_code = load_le_i32(chunk + 8);
  h.second_code = load_le_i32(chunk + 12);
  h.model_kind = load_le_i32(chunk + 16);
  h.reserved0 = load_le_i32(chunk + 20);
  h.component_count = load_le_i32(chunk + 24);
  h.reserved1 = load_le_u32(chunk + 28);
  h.jd_start = load_le_f64(chunk + 32);
  h.jd_end = load_le_f64(chunk + 40);
  if (h.target_id == h.center_id || h.first_code != 1 || h.second_code != 1 ||
      h.component_count != 3) {
    return false;
  }
  if (!std::isfinite(h.jd_start) || !std::isfinite(h.jd_end) || !(h.jd_end > h.jd_start)) {
    return false;
  }
  *out = h;
  return true;
}

bool decode_opm2_grid(const uint8_t* chunk, uint64_t size, Opm2BlockGrid* out) {
  if (chunk == nullptr || out == nullptr || size != kOpm2GridSize) return false;
  Opm2BlockGrid g;
  g.reserved0 = load_le_u32(chunk);
  g.zero = load_le_u32(chunk + 4);
  g.first_block = load_le_i64(chunk + 8);
  g.block_count = load_le_u64(chunk + 16);
  g.epoch = load_le_f64(chunk + 24);
  g.step = load_le_f64(chunk + 32);
  g.reserved1 = load_le_u64(chunk + 40);
  g.reserved2 = load_le_u64(chunk + 48);
  if (g.zero != 0 || g.block_count < 1 || g.block_count > kOpm2MaxBlockCount) return false;
  // F + B is formed by the window and epoch arithmetic; it must fit int64.
  if (g.first_block > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(g.block_count)) {
    return false;
  }
  if (!std::isfinite(g.epoch) || !std::isfinite(g.step) || !(g.step > 0.0)) return false;
  *out = g;
  return true;
}

bool decode_opm2_domain(const uint8_t* chunk, uint64_t size, Opm2Domain* out) {
  if (chunk == nullptr || out == nullptr || size != kOpm2DomnSize) return false;
  const int32_t kind = load_le_i32(chunk);
  const double a = load_le_f64(chunk + 8);
  const double b = load_le_f64(chunk + 16);
  if (!std::isfinite(a) || !std::isfinite(b) || !(a >= 0.0)) return false;
  if (kind == 1) {
    if (!(b >= 0.0)) return false;
    *out = Opm2Domain{1, a, b, false, 0.0};
    return true;
  }
  if (kind == 2) {
    if (b != a) return false;
    *out = Opm2Domain{2, 0.0, 0.0, true, a};
    return true;
  }
  return false;
}

bool decode_opm2_scales(const uint8_t* chunk, uint64_t size, std::vector<double>* out) {
  // QNTB: encoding code u16 (3), scale count n u16, flags u32 (bit 0 must be
  // set), then n doubles.
  if (chunk == nullptr || out == nullptr || size < 8) return false;
  const uint16_t code = load_le_u16(chunk);
  const uint32_t n = load_le_u16(chunk + 2);
  const uint32_t flags = load_le_u32(chunk + 4);
  if (code != 3 || n < 1 || (flags & 1u) == 0 || size != 8 + 8 * uint64_t{n}) return false;
  try {
    std::vector<double> scales(n);
    for (uint32_t k = 0; k < n; ++k) {
      scales[k] = load_le_f64(chunk + 8 + 8 * uint64_t{k});
      if (!std::isfinite(scales[k]) || !(scales[k] > 0.0)) return false;
    }
    *out = std::move(scales);
  } catch (...) {
    return false;
  }
  return true;
}

bool decode_opm2_coefficients(const uint8_t* chunk, uint64_t size, uint64_t block_count, uint32_t n,
                              uint64_t window_offset, uint64_t window_count,
                              std::vector<int64_t>* out) {
  // The grid's limit on B keeps B times the bits of a block inside 64 bits.
  if (chunk == nullptr || out == nullptr || window_count == 0 || block_count == 0 ||
      block_count > kOpm2MaxBlockCount || size < kOpm2RcofHeaderSize) {
    return false;
  }
  const uint16_t code = load_le_u16(chunk);
  const uint32_t stored_n = load_le_u16(chunk + 2);
  const uint64_t width_table_size = load_le_u32(chunk + 4);
  const uint64_t table = load_le_u64(chunk + 8);
  const uint64_t data = load_le_u64(chunk + 16);
  if (code != 3 || stored_n == 0 || stored_n != n || window_offset > block_count) return false;
  if (width_table_size != 3 * uint64_t{n} || table > data || data > size) return false;
  if (3 * uint64_t{n} > data - table) return false;
  if (block_count - window_offset < window_count) return false;
  // block_count < 2^31 and 3n < 2^18: the product cannot overflow, but a
  // caller may pass any block count, so keep the check.
  if (window_count > std::numeric_limits<uint64_t>::max() / (3 * uint64_t{n})) return false;

  // Every stream length is known from the widths: check that the streams fill
  // the chunk exactly before anything is allocated.
  const uint8_t* widths = chunk + table;
  uint64_t lengths[3];
  if (!rcof_stream_lengths(widths, n, block_count, lengths)) return false;
  const uint64_t available = size - data;
  if (lengths[0] > available || lengths[1] > available - lengths[0] ||
      lengths[2] != available - lengths[0] - lengths[1]) {
    return false;
  }

  try {
    out->assign(window_count * 3 * n, 0);
  } catch (...) {
    return false;
  }
  const uint8_t* stream = chunk + data;
  for (uint32_t j = 0; j < 3; ++j) {
    const uint64_t stream_bits = lengths[j] * 8;
    uint64_t bit = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t w = widths[j * n + k];
      // The stream length covers block_count fields of every width, so the
      // window's fields (and the skips around them) stay inside it.
      bit += window_offset * w;
      for (uint64_t i = 0; i < window_count; ++i) {
        const uint64_t v = internal::opm2_read_bits(stream, lengths[j], bit, w);
        (*out)[(i * 3 + j) * n + k] = internal::opm2_zigzag_decode(v);
        bit += w;
      }
      bit += (block_count - window_offset - window_count) * w;
    }
    if (bit > stream_bits) return false;
    stream += lengths[j];
  }
  return true;
}

bool decode_opm2_model_kinds_2_4(const uint8_t* chunk, uint64_t size, std::vector<double>* mean_a,
                                 std::vector<double>* mean_b, std::vector<double>* aux,
                                 uint32_t* aux_count) {
  if (chunk == nullptr || mean_a == nullptr || mean_b == nullptr || aux == nullptr ||
      aux_count == nullptr || size % 8 != 0) {
    return false;
  }
  // MODL of kinds 2 to 4: m mean coefficients of each of the two mean series,
  // then R (a0, a1) pairs, 2 m + 2 R doubles. R is 3 when the chunk holds
  // exactly 8 doubles (m = 1) and 4 otherwise, so at least 8 and an even count.
  const uint64_t count = size / 8;
  if (count < 8 || count % 2 != 0) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!std::isfinite(load_le_f64(chunk + 8 * i))) return false;
  }
  const uint32_t r = count == 8 ? 3 : 4;
  const uint64_t m = (count - 2 * r) / 2;
  try {
    std::vector<double> a(m), b(m), pairs(2 * r);
    for (uint64_t i = 0; i < m; ++i) {
      a[i] = load_le_f64(chunk + 8 * i);
      b[i] = load_le_f64(chunk + 8 * (m + i));
    }
    for (uint32_t i = 0; i < 2 * r; ++i) pairs[i] = load_le_f64(chunk + 8 * (2 * m + i));
    *mean_a = std::move(a);
    *mean_b = std::move(b);
    *aux = std::move(pairs);
  } catch (...) {
    return false;
  }
  *aux_count = r;
  return true;
}

bool decode_opm2_model_kind5(const uint8_t* chunk, uint64_t size, Opm2TrendTerms* out) {
  // MODL of kind 5: degree m u16, component count u16 (3), code u16 (1),
  // 2 reserved bytes, then t0, scale and period (f64) in the first 32 bytes; the 12
  // trend terms follow from byte 32 and the 3 (m + 1) base coefficients from
  // byte 32 + 12 x 8 = 128, so the chunk is 32 + 8 (3 m + 15) bytes.
  if (chunk == nullptr || out == nullptr || size < 32) return false;
  const uint32_t m = load_le_u16(chunk);
  const uint16_t components = load_le_u16(chunk + 2);
  const uint16_t code = load_le_u16(chunk + 4);
  if (components != 3 || code != 1 || size != 32 + 8 * (3 * uint64_t{m} + 15)) return false;
  Opm2TrendTerms t;
  t.degree = m;
  t.t0 = load_le_f64(chunk + 8);
  t.scale = load_le_f64(chunk + 16);
  t.period = load_le_f64(chunk + 24);
  if (!std::isfinite(t.t0) || !std::isfinite(t.scale) || t.scale == 0.0 ||
      !std::isfinite(t.period) || t.period == 0.0) {
    return false;
  }
  for (int i = 0; i < 12; ++i) t.terms[i] = load_le_f64(chunk + 32 + 8 * i);
  try {
    t.base.resize(3 * (uint64_t{m} + 1));
    for (uint64_t i = 0; i < t.base.size(); ++i) t.base[i] = load_le_f64(chunk + 128 + 8 * i);
    *out = std::move(t);
  } catch (...) {
    return false;
  }
  return true;
}

bool probe_opm2(const uint8_t* bytes, uint64_t size, Opm2EphemerisHeader* header,
                Opm2BlockGrid* grid, uint32_t* product_key) {
  if (bytes == nullptr || header == nullptr || grid == nullptr) return false;
  std::vector<Opm2ChunkEntry> directory;
  if (!read_opm2_directory(bytes, size, &directory)) return false;
  if (product_key != nullptr) *product_key = load_le_u32(bytes + 24);
  const Opm2ChunkEntry* ephe = find_chunk(directory, kOpm2TagEphe);
  const Opm2ChunkEntry* grid_entry = find_chunk(directory, kOpm2TagGrid);
  Opm2EphemerisHeader h;
  Opm2BlockGrid g;
  if (!decode_opm2_ephemeris_header(bytes + ephe->offset, ephe->size, &h)) return false;
  if (!decode_opm2_grid(bytes + grid_entry->offset, grid_entry->size, &g)) return false;
  *header = h;
  *grid = g;
  return true;
}

bool opm2_blocks_for_window(const Opm2Model* model, int64_t* first, uint64_t* count, double jd_from,
                            double jd_to) {
  if (first == nullptr || count == nullptr) return false;
  *first = 0;
  *count = 0;
  if (model == nullptr || !std::isfinite(jd_from) || !std::isfinite(jd_to) || jd_from >= jd_to) {
    return false;
  }
  const Opm2BlockGrid& g = model->grid;
  if (g.block_count == 0 || !(g.step > 0.0)) return false;
  if (jd_from < model->ephemeris.jd_start || jd_to > model->ephemeris.jd_end) return false;
  int64_t lo = 0;
  int64_t hi = 0;
  if (!to_int64(std::floor((jd_from - g.epoch) / g.step), &lo) ||
      !to_int64(std::ceil((jd_to - g.epoch) / g.step), &hi)) {
    return false;
  }
  int64_t grid_end = 0;
  if (__builtin_add_overflow(g.first_block, static_cast<int64_t>(g.block_count), &grid_end)) {
    return false;
  }
  if (lo < g.first_block) lo = g.first_block;
  if (hi > grid_end) hi = grid_end;
  // With a step that is not a binary fraction the quotients above may round
  // across a boundary. A window that starts where block lo ends, or ends where
  // block hi - 1 starts (block starts formed as the block epochs are), does
  // not take that block.
  auto block_start = [&](int64_t i) { return static_cast<double>(i) * g.step + g.epoch; };
  if (hi > lo && block_start(lo + 1) <= jd_from) ++lo;
  if (hi > lo && block_start(hi - 1) >= jd_to) --hi;
  if (hi <= lo) return false;
  *first = lo;
  *count = static_cast<uint64_t>(hi - lo);  // at most B
  return true;
}

void update_opm2_footprint(Opm2Model* model) {
  if (model == nullptr) return;
  // The image plus the owned arrays: 16 bytes per block start (a
  // SplitJulianDate), 8 per double or int64 element.
  model->footprint =
      model->image_size + 16 * uint64_t{model->block_starts.size()} +
      8 * (uint64_t{model->scales.size()} + model->coefficients.size() + model->mean_a.size() +
           model->mean_b.size() + model->aux.size() + model->trend.base.size());
}

bool build_opm2_block_epochs(Opm2Model* model) {
  if (model == nullptr) return false;
  const Opm2BlockGrid& g = model->grid;
  if (g.block_count == 0 || !(g.step > 0.0)) return false;
  if (!split_jd_from_double(model->ephemeris.jd_start, &model->start) ||
      !split_jd_from_double(model->ephemeris.jd_end, &model->end) ||
      !split_jd_from_double(g.epoch, &model->epoch)) {
    return false;
  }
  int64_t grid_end = 0;
  if (__builtin_add_overflow(g.first_block, static_cast<int64_t>(g.block_count), &grid_end)) {
    return false;
  }
  try {
    model->block_starts.assign(g.block_count, SplitJulianDate{});
  } catch (...) {
    return false;
  }
  for (uint64_t i = 0; i < g.block_count; ++i) {
    const double x =
        static_cast<double>(g.first_block + static_cast<int64_t>(i)) * g.step + g.epoch;
    const double y = x + g.step;
    if (!std::isfinite(x) || !std::isfinite(y) || !(x < y)) return false;
    if (!split_jd_from_double(x, &model->block_starts[i])) return false;
  }
  return true;
}

bool check_opm2_aux_span(const Opm2Model* model) {
  if (model == nullptr) return false;
  if (model->aux_count == 0) return true;
  return model->aux.size() >= 2 * uint64_t{model->aux_count} && model->grid.block_count > 0 &&
         model->grid.step > 0.0 && std::isfinite(model->aux_lo) && std::isfinite(model->aux_hi) &&
         model->aux_lo <= model->aux_hi;
}

bool check_opm2_kind5(const Opm2Model* model) {
  if (model == nullptr) return false;
  if (model->ephemeris.model_kind != 5) return true;
  return model->grid.block_count > 0 && model->grid.step > 0.0 && model->trend.scale != 0.0 &&
         model->trend.period != 0.0;
}

namespace {

// The steps of load_opm2_model after the model exists; false on the first
// failed rule, the caller frees the model.
bool load_into(const uint8_t* bytes, uint64_t size, Opm2Model* model, double jd_from,
               double jd_to) {
  std::vector<Opm2ChunkEntry> directory;
  if (!read_opm2_directory(bytes, size, &directory)) return false;
  model->image_size = size;
  auto chunk = [&](uint32_t tag) { return find_chunk(directory, tag); };
  const Opm2ChunkEntry* ephe = chunk(kOpm2TagEphe);
  const Opm2ChunkEntry* grid = chunk(kOpm2TagGrid);
  const Opm2ChunkEntry* domn = chunk(kOpm2TagDomn);
  const Opm2ChunkEntry* qntb = chunk(kOpm2TagQntb);
  const Opm2ChunkEntry* rcof = chunk(kOpm2TagRcof);
  const Opm2ChunkEntry* modl = chunk(kOpm2TagModl);

  if (!decode_opm2_ephemeris_header(bytes + ephe->offset, ephe->size, &model->ephemeris)) {
    return false;
  }
  if (!decode_opm2_grid(bytes + grid->offset, grid->size, &model->grid)) return false;
  // The auxiliary frame spans the mid-points of the file's first and last
  // block, whatever window is loaded.
  const Opm2BlockGrid& g = model->grid;
  const double f0 = static_cast<double>(g.first_block);
  const double b0 = static_cast<double>(g.block_count);
  model->aux_lo = g.epoch + g.step * (f0 + 0.5);
  model->aux_hi = g.epoch + g.step * (f0 + b0 - 0.5);
  if (!std::isfinite(model->aux_lo) || !std::isfinite(model->aux_hi) ||
      model->aux_lo > model->aux_hi) {
    return false;
  }
  if (!decode_opm2_domain(bytes + domn->offset, domn->size, &model->domain)) return false;
  if (!decode_opm2_scales(bytes + qntb->offset, qntb->size, &model->scales)) return false;

  const bool windowed = jd_to > jd_from;
  int64_t first = g.first_block;
  uint64_t count = g.block_count;
  if (windowed && !opm2_blocks_for_window(model, &first, &count, jd_from, jd_to)) return false;
  const uint64_t offset = static_cast<uint64_t>(first - g.first_block);  // first >= F
  if (!decode_opm2_coefficients(bytes + rcof->offset, rcof->size, g.block_count,
                                static_cast<uint32_t>(model->scales.size()), offset, count,
                                &model->coefficients)) {
    return false;
  }
  if (windowed) {
    model->grid.first_block = first;
    model->grid.block_count = count;
    model->ephemeris.jd_start = jd_from;
    model->ephemeris.jd_end = jd_to;
  }

  const uint8_t* payload = bytes + modl->offset;
  switch (model->ephemeris.model_kind) {
    case 1:
      if (modl->size != 0) return false;
      break;
    case 2:
    case 3:
    case 4:
      if (!decode_opm2_model_kinds_2_4(payload, modl->size, &model->mean_a, &model->mean_b,
                                       &model->aux, &model->aux_count)) {
        return false;
      }
      break;
    case 5:
      if (!decode_opm2_model_kind5(payload, modl->size, &model->trend)) return false;
      model->has_trend = true;
      break;
    default:
      return false;
  }

  update_opm2_footprint(model);
  if (!build_opm2_block_epochs(model) || !check_opm2_aux_span(model) || !check_opm2_kind5(model)) {
    return false;
  }
  update_opm2_footprint(model);
  return true;
}

}  // namespace

bool load_opm2_model(const uint8_t* bytes, uint64_t size, Opm2Model** out, double jd_from,
                     double jd_to) {
  if (out == nullptr) return false;
  *out = nullptr;
  Opm2Model* model = new (std::nothrow) Opm2Model();
  if (model == nullptr) return false;
  bool ok = false;
  if (bytes != nullptr) {
    try {
      ok = load_into(bytes, size, model, jd_from, jd_to);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    delete model;
    return false;
  }
  *out = model;
  return true;
}

}  // namespace orvane
