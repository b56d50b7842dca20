// Fuzzes the gzip member decoder on arbitrary bytes. A decoded member must be
// as long as the ISIZE its trailer stores.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/gzip_member.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = {1, 2, 3};
  const bool ok = orvane::gzip_decode(size == 0 ? nullptr : data, static_cast<uint32_t>(size), &out);
  if (!ok) {
    // A failure leaves the output as it was.
    if (out.size() != 3 || out[0] != 1 || out[2] != 3) abort();
    return 0;
  }
  if (size < 18) abort();
  uint32_t isize = 0;
  for (int k = 3; k >= 0; --k) isize = isize << 8 | data[size - 4 + k];
  if (out.size() != isize) abort();
  return 0;
}
