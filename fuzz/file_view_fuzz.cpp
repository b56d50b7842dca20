// Fuzzes the whole-file views: the bytes are written to a file and opened
// as a plain mapped and buffered file, read whole, and opened through the
// gzip-transparent view, which must expose the file's bytes or, for a gzip
// member, exactly its decoded bytes, held in memory of its own: the file is
// then truncated and every exposed byte read again. A size limit one byte
// below the file's or member's size must refuse it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bytes/gzip_member.h"
#include "ephemeris/formats/file_view.h"
#include "fuzz_support.h"

namespace {

void touch(const uint8_t* data, uint64_t size) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < size; ++i) sum += data[i];
  volatile uint64_t sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = orvane::fuzzing::scratch().write("view.bin", data, size);
  if (path.empty()) return 0;

  orvane::MappedFile file;
  if (file.open(path)) {
    if (file.size() != size || std::memcmp(file.data(), data, size) != 0) abort();
  } else if (size != 0) {
    abort();  // a readable non-empty regular file must open
  }
  file.release();
  if (file.open_buffered(path)) {
    if (file.size() != size || std::memcmp(file.data(), data, size) != 0) abort();
  }
  file.release();
  if (size != 0 && file.open(path, size - 1)) abort();  // one byte past the limit
  std::vector<uint8_t> whole = {7};
  if (!orvane::read_whole_file(path, &whole) || whole.size() != size ||
      (size != 0 && std::memcmp(whole.data(), data, size) != 0)) {
    abort();
  }

  orvane::internal::EphemerisFileView view;
  if (view.open(path)) {
    if (!view.has_data()) abort();
    const bool gzip = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    if (view.is_inflated() != gzip) abort();
    if (gzip) {
      // Exactly the member's decoded bytes.
      std::vector<uint8_t> member;
      if (!orvane::gzip_decode(data, static_cast<uint32_t>(size), &member) ||
          member.size() != view.size() || std::memcmp(member.data(), view.data(), view.size()) != 0) {
        abort();
      }
      std::vector<uint8_t> limited;
      if (orvane::gzip_decode(data, static_cast<uint32_t>(size), member.size() - 1, &limited)) {
        abort();
      }
    } else if (view.size() != size || std::memcmp(view.data(), data, size) != 0) {
      abort();
    }
    if (view.is_mapped()) abort();  // a mapping could be truncated under the reader
    if (::truncate(path.c_str(), 0) != 0) abort();
    touch(view.data(), view.size());
  } else if (view.data() != nullptr || view.size() != 0) {
    abort();
  }
  return 0;
}
