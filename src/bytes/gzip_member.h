// Decoding of one gzip member (RFC 1952; the deflate data of RFC 1951 are
// inflated by zlib) held whole in memory.
//
// Used for the built-in Earth-orientation data and for gzip-compressed
// ephemeris files behind the whole-file views.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

// Inflates the gzip member that occupies all `length` bytes at `bytes` into
// *out. The header may carry FEXTRA, FNAME, FCOMMENT and FHCRC (the header CRC
// is skipped, not verified); reserved flag bits are refused. Success needs the
// deflate stream to end, the output length to equal the stored ISIZE and its
// CRC-32 to equal the stored CRC. The output is never allowed to grow past
// ISIZE, and an ISIZE the compressed bytes could not produce is refused before
// anything is allocated. On failure (including an allocation failure, which is
// caught) *out is left as it was.
bool gzip_decode(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>* out);

// The same, refusing before anything is allocated a member whose ISIZE
// exceeds max_output bytes (the output is never larger than ISIZE).
bool gzip_decode(const uint8_t* bytes, uint32_t length, uint64_t max_output,
                 std::vector<uint8_t>* out);

}  // namespace orvane
