// Fuzzes the whole-file views: the bytes are written to a file and opened
// both as a plain mapped/buffered file and through the gzip-transparent
// view, then every byte exposed is read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

  orvane::internal::EphemerisFileView view;
  if (view.open(path)) {
    if (!view.has_data()) abort();
    if (!view.is_inflated() && (view.size() != size || std::memcmp(view.data(), data, size) != 0)) {
      abort();
    }
    touch(view.data(), view.size());
  } else if (view.data() != nullptr || view.size() != 0) {
    abort();
  }
  return 0;
}
