// OPM2: the system's own compact polynomial ephemeris format, and its readers.
//
// One file holds the position of one target relative to one center over a
// uniform grid of time blocks. Each block carries three Chebyshev series (x, y,
// z in kilometres, time in days) whose coefficients are quantised to integers,
// zig-zag coded and bit-packed least-significant-bit first with one bit width
// per (component, coefficient). Model kinds 2 to 5 add a slowly varying frame
// on top of the per-block series; kind 1 is plain per-block Chebyshev.
//
// Layout (all little-endian; offsets from the start of the image):
//   header   magic "OPM2", header size >= 28, version 1, directory offset,
//            chunk count 1..1024, product key
//   directory  32-byte entries: tag, chunk offset, chunk size
//   chunks   EPHE body pair, kind, coverage     GRID block grid
//            DOMN fit-interval margins          QNTB quantisation scales
//            RCOF packed coefficients           MODL model-kind payload
//
// Every reader distrusts the bytes: each size, count and offset is checked in
// 64-bit arithmetic before it is used, fields are read by byte copies, and a
// bad image is a false result, never a partial model. Readers never throw.
#pragma once

#include <cstdint>
#include <vector>

#include "time/split_julian_date.h"

namespace orvane {

// Tags are four ASCII letters read as a little-endian uint32.
constexpr uint32_t opm2_tag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr uint32_t kOpm2TagEphe = opm2_tag('E', 'P', 'H', 'E');
inline constexpr uint32_t kOpm2TagGrid = opm2_tag('G', 'R', 'I', 'D');
inline constexpr uint32_t kOpm2TagDomn = opm2_tag('D', 'O', 'M', 'N');
inline constexpr uint32_t kOpm2TagQntb = opm2_tag('Q', 'N', 'T', 'B');
inline constexpr uint32_t kOpm2TagRcof = opm2_tag('R', 'C', 'O', 'F');
inline constexpr uint32_t kOpm2TagModl = opm2_tag('M', 'O', 'D', 'L');

// Fixed sizes of the layout, in bytes, each the sum of its fields:
// the header: magic 4, header size u16, version u16, 4 reserved, directory
// offset u64, chunk count u32, product key u32.
inline constexpr uint64_t kOpm2MinHeaderSize = 28;
// A directory entry: tag u32, two reserved u16, offset u64, size u64, two
// reserved u32 (Opm2ChunkEntry).
inline constexpr uint64_t kOpm2DirectoryEntrySize = 32;
// The format's chunk limit; it bounds the directory at 32 KiB.
inline constexpr uint32_t kOpm2MaxChunks = 1024;
// EPHE: eight int32 fields and the two span doubles (Opm2EphemerisHeader).
inline constexpr uint64_t kOpm2EpheSize = 48;
// GRID: two u32, first block i64, block count u64, epoch and step f64, two
// reserved u64 (Opm2BlockGrid).
inline constexpr uint64_t kOpm2GridSize = 56;
// DOMN: kind i32, 4 reserved, two f64 margins.
inline constexpr uint64_t kOpm2DomnSize = 24;
// RCOF before its tables: code u16, coefficient count u16, width-table size
// u32, width-table offset u64, data offset u64.
inline constexpr uint64_t kOpm2RcofHeaderSize = 24;
// The format's limits on the block count and on the bit width of one packed
// coefficient. 2^31 - 1 blocks keep the count times the bits of one block
// (at most 3 x 65535 coefficients of 63 bits, below 2^24) inside 64 bits.
inline constexpr uint64_t kOpm2MaxBlockCount = 0x7FFFFFFFull;
inline constexpr uint32_t kOpm2MaxBitWidth = 63;

struct Opm2ChunkEntry {
  uint32_t tag = 0;
  uint16_t reserved0 = 0;
  uint16_t reserved1 = 0;
  uint64_t offset = 0;  // from the start of the image
  uint64_t size = 0;
  uint32_t reserved2 = 0;
  uint32_t reserved3 = 0;
};

// The EPHE chunk.
struct Opm2EphemerisHeader {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t first_code = 0;   // always 1, checked when decoded
  int32_t second_code = 0;  // always 1, checked when decoded
  int32_t model_kind = 0;   // 1..5, enforced when loading
  int32_t reserved0 = 0;
  int32_t component_count = 0;  // always 3 (x, y, z), checked when decoded
  uint32_t reserved1 = 0;
  double jd_start = 0.0;  // Julian date TDB
  double jd_end = 0.0;    // greater than jd_start
};

// The GRID chunk: block i (F <= i < F + B) covers [E + i S, E + (i + 1) S].
struct Opm2BlockGrid {
  uint32_t reserved0 = 0;
  uint32_t zero = 0;
  int64_t first_block = 0;   // F
  uint64_t block_count = 0;  // B, 1 .. 2^31 - 1
  double epoch = 0.0;        // E, Julian date TDB
  double step = 0.0;         // S, days
  uint64_t reserved1 = 0;
  uint64_t reserved2 = 0;
};

// The DOMN chunk, decoded: the fit interval of a block starting at b is
// [b - pre, b + S + post]. Kind 1 stores {1, a, b, false, 0}; kind 2 (margins
// a fraction of the step) stores {2, 0, 0, true, a}.
struct Opm2Domain {
  int32_t kind = 0;
  double pre = 0.0;   // days
  double post = 0.0;  // days
  bool symmetric = false;
  double fraction = 0.0;
};

// Kind 5 payload: a trend frame (p, q, angle) per component j as
// c0 + c1 tau + cc cos(2 pi tau / P) + cs sin(2 pi tau / P), tau = (t - t0) / s,
// plus base coefficients added to every block's series.
struct Opm2TrendTerms {
  uint32_t degree = 0;  // m; m + 1 must equal the scale count at evaluation
  double t0 = 0.0;      // Julian date TDB of the trend origin
  double scale = 0.0;   // s, days
  double period = 0.0;  // P, in units of s
  double terms[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // per component: c0, c1, cc, cs
  std::vector<double> base;  // 3 (m + 1): component 0's, then 1's, then 2's
};

// A decoded OPM2 product. Created complete by load_opm2_model, read only
// afterwards, freed by free_opm2_model.
struct Opm2Model {
  Opm2EphemerisHeader ephemeris;  // after a windowed load jd_start/jd_end are the window
  Opm2BlockGrid grid;             // after a windowed load F and B are the loaded blocks
  Opm2Domain domain;
  SplitJulianDate start;
  SplitJulianDate end;
  SplitJulianDate epoch;
  std::vector<SplitJulianDate> block_starts;  // E + (F + i) S per loaded block
  std::vector<double> scales;                 // n, coefficient k = quantised x scale[k]
  std::vector<int64_t> coefficients;          // [loaded block][component][k], 3n per block
  std::vector<double> mean_a;                 // kinds 2-4, added to component 0
  std::vector<double> mean_b;                 // kinds 2-4, added to component 1
  std::vector<double> aux;                    // kinds 2-4: R pairs (a0, a1)
  uint32_t aux_count = 0;                     // R: 0, 3 or 4
  double aux_lo = 0.0;                        // mid-points of the first and last block
  double aux_hi = 0.0;                        // of the whole file
  bool has_trend = false;
  Opm2TrendTerms trend;  // kind 5
  uint64_t image_size = 0;
  uint64_t footprint = 0;  // image size plus the owned arrays
};

void clear_opm2_ephemeris_header(Opm2EphemerisHeader* header);
void clear_opm2_grid(Opm2BlockGrid* grid);
void clear_opm2_model(Opm2Model* model);

// Validates the header and the chunk directory: every entry inside the image,
// no duplicate tags, the six required chunks present. Unknown tags are kept.
bool read_opm2_directory(const uint8_t* bytes, uint64_t size, std::vector<Opm2ChunkEntry>* out);

// Chunk decoders over the chunk's own bytes. Outputs are written on success.
bool decode_opm2_ephemeris_header(const uint8_t* chunk, uint64_t size, Opm2EphemerisHeader* out);
bool decode_opm2_grid(const uint8_t* chunk, uint64_t size, Opm2BlockGrid* out);
bool decode_opm2_domain(const uint8_t* chunk, uint64_t size, Opm2Domain* out);
bool decode_opm2_scales(const uint8_t* chunk, uint64_t size, std::vector<double>* out);
// Decodes blocks [window_offset, window_offset + window_count) of the file's
// block_count blocks into out[(block * 3 + component) * n + k].
bool decode_opm2_coefficients(const uint8_t* chunk, uint64_t size, uint64_t block_count, uint32_t n,
                              uint64_t window_offset, uint64_t window_count,
                              std::vector<int64_t>* out);
bool decode_opm2_model_kinds_2_4(const uint8_t* chunk, uint64_t size, std::vector<double>* mean_a,
                                 std::vector<double>* mean_b, std::vector<double>* aux,
                                 uint32_t* aux_count);
bool decode_opm2_model_kind5(const uint8_t* chunk, uint64_t size, Opm2TrendTerms* out);

// Header, directory, EPHE and GRID only: what discovery needs. The product key
// is written once the header and directory are valid, even if EPHE or GRID then
// fail. The model kind is not checked here.
bool probe_opm2(const uint8_t* bytes, uint64_t size, Opm2EphemerisHeader* header,
                Opm2BlockGrid* grid, uint32_t* product_key = nullptr);

// The loaded blocks that overlap [jd_from, jd_to] (Julian dates TDB) in more
// than a point, clipped to the grid. The window must lie inside the span.
bool opm2_blocks_for_window(const Opm2Model* model, int64_t* first, uint64_t* count, double jd_from,
                            double jd_to);

// Decodes the whole image, or only the blocks of [jd_from, jd_to] when
// jd_to > jd_from (the model's span then becomes the window). *out is set to
// null first and receives a new model only on success.
bool load_opm2_model(const uint8_t* bytes, uint64_t size, Opm2Model** out, double jd_from,
                     double jd_to);

// Checks and derived data run after decoding.
void update_opm2_footprint(Opm2Model* model);
bool build_opm2_block_epochs(Opm2Model* model);
bool check_opm2_aux_span(const Opm2Model* model);
bool check_opm2_kind5(const Opm2Model* model);

namespace internal {

// Reads the width-bit unsigned field that starts bit_offset bits into data,
// least-significant bit first. The caller guarantees that the field lies
// inside data_size bytes; width is 1 to 64.
uint64_t opm2_read_bits(const uint8_t* data, uint64_t data_size, uint64_t bit_offset,
                        uint32_t width);
inline int64_t opm2_zigzag_decode(uint64_t v) {
  return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

}  // namespace internal
}  // namespace orvane
