#include "bytes/gzip_member.h"

#define ZLIB_CONST  // next_in points at const bytes
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "bytes/little_endian.h"

namespace orvane {
namespace {

// The FLG bits of RFC 1952; bits 5 to 7 are reserved and must be clear.
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kReservedFlags = 0xE0;
constexpr uint64_t kHeaderBytes = 10;  // ID1 ID2 CM FLG, MTIME (4), XFL OS
constexpr uint64_t kTrailerBytes = 8;  // CRC-32, then ISIZE (the length mod 2^32)

// Deflate cannot expand more than 1032 to 1 (a 258-byte match in two bits), so
// a larger ISIZE is a damaged trailer, not a reason to allocate.
constexpr uint64_t kMaxInflateRatio = 1032;
// First output allocation when ISIZE is large: grown on demand up to ISIZE.
constexpr uint64_t kInitialOutput = uint64_t{1} << 20;
// Output handed to one inflate call; avail_out is 32 bits wide.
constexpr uint64_t kMaxChunk = uint64_t{1} << 30;

// Skips a zero-terminated header string starting at *pos; it must end before `end`.
bool skip_zero_terminated(const uint8_t* bytes, uint64_t* pos, uint64_t end) {
  if (*pos >= end) return false;
  const void* nul = std::memchr(bytes + *pos, 0, end - *pos);
  if (nul == nullptr) return false;
  *pos = static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - bytes) + 1;
  return true;
}

// Finds the first byte of the deflate data, or 0 when the header is malformed.
uint64_t deflate_start(const uint8_t* bytes, uint64_t length) {
  const uint8_t flags = bytes[3];  // FLG
  if (flags & kReservedFlags) return 0;
  const uint64_t trailer = length - kTrailerBytes;
  uint64_t pos = kHeaderBytes;
  if (flags & kFlagExtra) {
    if (length < kHeaderBytes + 2 + kTrailerBytes) return 0;
    const uint64_t xlen = internal::load_le_u16(bytes + kHeaderBytes);  // XLEN
    pos = kHeaderBytes + 2 + xlen;
    if (pos > trailer) return 0;
  }
  if ((flags & kFlagName) && !skip_zero_terminated(bytes, &pos, trailer)) return 0;
  if ((flags & kFlagComment) && !skip_zero_terminated(bytes, &pos, trailer)) return 0;
  if (flags & kFlagHeaderCrc) {
    pos += 2;
    if (pos > trailer) return 0;
  }
  if (pos >= trailer) return 0;  // no deflate data
  return pos;
}

class InflateStream {
 public:
  InflateStream() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~InflateStream() {
    if (ok_) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

bool inflate_member(const uint8_t* bytes, uint32_t length, uint64_t max_output,
                    std::vector<uint8_t>* out) {
  if (bytes == nullptr || out == nullptr) return false;
  if (length < kHeaderBytes + kTrailerBytes || length >= (uint32_t{1} << 31)) return false;
  // ID1, ID2 and the compression method 8 (deflate) of RFC 1952.
  if (bytes[0] != 0x1F || bytes[1] != 0x8B || bytes[2] != 0x08) return false;
  const uint64_t start = deflate_start(bytes, length);
  if (start == 0) return false;
  const uint64_t trailer = uint64_t{length} - kTrailerBytes;
  const uint64_t deflate_bytes = trailer - start;
  const uint32_t stored_crc = internal::load_le_u32(bytes + trailer);
  const uint64_t isize = internal::load_le_u32(bytes + trailer + 4);
  if (isize > deflate_bytes * kMaxInflateRatio || isize > max_output) return false;

  // One byte beyond ISIZE lets an overrunning stream show itself.
  const uint64_t limit = isize + 1;
  // A first guess of four times the compressed size, typical of text, at
  // least 1 MiB; grown on demand up to the limit.
  std::vector<uint8_t> buffer(std::min(limit, std::max(kInitialOutput, deflate_bytes * 4)));

  InflateStream inflater;
  if (!inflater.ok()) return false;
  z_stream* zs = inflater.get();
  zs->next_in = bytes + start;
  zs->avail_in = static_cast<uInt>(deflate_bytes);
  uint64_t total = 0;
  // Every pass either ends the stream, fills the output or fails, so damaged
  // or truncated input cannot keep the loop going.
  for (;;) {
    if (total == buffer.size()) {
      if (buffer.size() >= limit) return false;  // more output than ISIZE
      buffer.resize(std::min(limit, 2 * static_cast<uint64_t>(buffer.size()) + 1));
    }
    const uint64_t chunk = std::min<uint64_t>(buffer.size() - total, kMaxChunk);
    zs->next_out = buffer.data() + total;
    zs->avail_out = static_cast<uInt>(chunk);
    const int rc = inflate(zs, Z_NO_FLUSH);
    total += chunk - zs->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;  // corrupt data
    if (zs->avail_out != 0) return false;               // input used up before the stream end
  }
  if (total != isize) return false;
  if (crc32_z(0, buffer.data(), total) != stored_crc) return false;
  buffer.resize(total);
  out->swap(buffer);
  return true;
}

}  // namespace

bool gzip_decode(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>* out) {
  // ISIZE is a 32-bit field, so this bound never refuses a member.
  return gzip_decode(bytes, length, uint64_t{UINT32_MAX}, out);
}

bool gzip_decode(const uint8_t* bytes, uint32_t length, uint64_t max_output,
                 std::vector<uint8_t>* out) {
  try {
    return inflate_member(bytes, length, max_output, out);
  } catch (...) {  // allocation failure
    return false;
  }
}

}  // namespace orvane
