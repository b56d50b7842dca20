/*
 * Turns a kernel file into a list of segments and then serves reads of its data words. Opening
 * goes from path to byte source to spk_kernel_create, which hands the source to read_daf_summaries
 * for checking and for the walk along the summary chain. The source becomes the kernel's own only
 * when that walk succeeds; before that the creator releases it. Later reads turn 1-based record
 * and word numbers into byte offsets and test them against the size noted at opening.
 */
#include "ephemeris/formats/spk_kernel.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "bytes/little_endian.h"

namespace orvane {

// Runs of words are copied as stored; the reader serves little-endian files only.
static_assert(std::endian::native == std::endian::little,
              "DAF words are read as native little-endian values");

namespace {

// The object behind `user` of a path source, allocated in open_path_byte_source and freed by
// path_byte_source_release.
struct PathSource {
  std::string path;
};

int open_read_only(const std::string& path) {
  int fd;
  // A signal can interrupt open before it finishes, so EINTR is tried again; other errors end the
  // loop with fd negative.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

ByteSource open_path_byte_source(const std::string& path) {
  ByteSource source;
  if (path.empty()) return source;
  const int fd = open_read_only(path);
  if (fd < 0) return source;
  // The length is taken once and all later bounds checks rest on it. If the file shrinks
  // afterwards, a read past its new end fails in path_byte_source_read.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  if (end < 0) return source;
  PathSource* user = nullptr;
  try {
    user = new PathSource{path};
  } catch (...) {
    return source;
  }
  // The fields are filled only after the allocation succeeded, so the earlier returns give a
  // source without `read`, which read_daf_summaries refuses.
  source.user = user;
  source.size = static_cast<uint64_t>(end);
  source.read = path_byte_source_read;
  source.release = path_byte_source_release;
  return source;
}

bool path_byte_source_read(void* user, uint64_t offset, void* destination, uint64_t length) {
  const PathSource* source = static_cast<const PathSource*>(user);
  if (source == nullptr || source->path.empty() || length == 0 || destination == nullptr) {
    return false;
  }
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  const int fd = open_read_only(source->path);
  if (fd < 0) return false;
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint64_t done = 0;
  bool ok = true;
  while (done < length) {
    const uint64_t want = length - done;
    // One call asks for at most 1 GiB: a read of 2.5 GiB takes at least three calls. pread may
    // also return less than asked, and the loop goes on from `done`.
    const size_t chunk = want > (uint64_t{1} << 30) ? size_t{1} << 30 : static_cast<size_t>(want);
    const uint64_t at = offset + done;
    if (at > static_cast<uint64_t>(INT64_MAX)) {
      ok = false;
      break;
    }
    const ssize_t got = ::pread(fd, out + done, chunk, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    // Zero means end of file. Since the caller needs exactly `length` bytes, a short file is a
    // failure, though part of the destination may already be written.
    if (got <= 0) {
      ok = false;
      break;
    }
    done += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return ok;
}

void path_byte_source_release(void* user) {
  delete static_cast<PathSource*>(user);
}

namespace internal {
namespace {

// The whole record must fit: record 3 starts at byte 2048, so the source needs at least 3072
// bytes.
bool record_in_source(uint64_t size, int32_t record_number) {
  if (record_number <= 0) return false;
  const uint64_t offset = (static_cast<uint64_t>(record_number) - 1) * kDafRecordBytes;
  return span_inside(offset, kDafRecordBytes, size);
}

// Words first .. first + count - 1 (count >= 1, count < 2^61) in the source.
bool words_in_source(uint64_t size, int32_t first_word, uint64_t count) {
  // The limit on count keeps count * 8 from wrapping: 2^61 words would be 2^64 bytes, which is 0
  // in uint64_t.
  if (first_word <= 0 || count == 0 || count >= (uint64_t{1} << 61)) return false;
  const uint64_t offset = (static_cast<uint64_t>(first_word) - 1) * kDafWordBytes;
  return span_inside(offset, count * kDafWordBytes, size);
}

// Resetting the source to empty makes a second call on the same object harmless.
void release_source(ByteSource& source) {
  if (source.user != nullptr && source.release != nullptr) source.release(source.user);
  source = ByteSource{};
}

}  // namespace

// The range is tested before the cast, because converting a NaN or an out-of-range double to
// int32_t is undefined.
bool daf_whole_number(double value, int32_t* out) {
  if (out == nullptr || !std::isfinite(value) || value < 0.0 || value > 2147483647.0) {
    return false;
  }
  // Counts are stored as doubles; 1e-9 admits only last-bit noise of a writer
  // that computed them (from 2^23 up a double has no finer fraction, so the
  // value must be whole).
  const double rounded = std::floor(value + 0.5);
  // For example 3.0000000001 rounds to 3 and is off by 1e-10, so it passes; 2.5 rounds to 3, is
  // off by 0.5 and is refused.
  if (std::fabs(value - rounded) > 1e-9) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

bool read_daf_record(const ByteSource& source, int32_t record_number, void* destination) {
  if (record_number <= 0 || source.size < kDafRecordBytes || destination == nullptr ||
      !record_in_source(source.size, record_number) || source.read == nullptr) {
    return false;
  }
  const uint64_t offset = (static_cast<uint64_t>(record_number) - 1) * kDafRecordBytes;
  return source.read(source.user, offset, destination, kDafRecordBytes);
}

// The words go into a local vector that is moved to out after the read succeeded. Word 129 with
// count 3 means 24 bytes from offset 1024.
bool read_daf_doubles(const SpkKernel* kernel, int32_t first_word, uint64_t count,
                      std::vector<double>* out) {
  if (kernel == nullptr || out == nullptr || count == 0 || first_word <= 0 ||
      count >= (uint64_t{1} << 61) || !words_in_source(kernel->source.size, first_word, count) ||
      kernel->source.read == nullptr) {
    return false;
  }
  try {
    // The words lie in the source, so the allocation is bounded by its size.
    std::vector<double> words(static_cast<size_t>(count), 0.0);
    const uint64_t offset = (static_cast<uint64_t>(first_word) - 1) * kDafWordBytes;
    if (!kernel->source.read(kernel->source.user, offset, words.data(), count * kDafWordBytes)) {
      return false;
    }
    *out = std::move(words);
    return true;
  } catch (...) {
    return false;
  }
}

bool read_daf_double(const SpkKernel* kernel, int32_t word, double* out) {
  if (kernel == nullptr || out == nullptr || word <= 0 ||
      !words_in_source(kernel->source.size, word, 1) || kernel->source.read == nullptr) {
    return false;
  }
  uint8_t bytes[kDafWordBytes];
  const uint64_t offset = (static_cast<uint64_t>(word) - 1) * kDafWordBytes;
  if (!kernel->source.read(kernel->source.user, offset, bytes, sizeof bytes)) return false;
  *out = load_le_f64(bytes);
  return true;
}

bool read_daf_summaries(SpkKernel* kernel, ByteSource source) {
  if (kernel == nullptr || source.read == nullptr || source.size < kDafRecordBytes) return false;

  // This buffer is reused for the summary records, so what is needed from the file record must be
  // taken out before the walk starts.
  uint8_t record[kDafRecordBytes];
  if (!source.read(source.user, 0, record, kDafRecordBytes)) return false;

  // File record.
  if (std::memcmp(record, "DAF/SPK", 7) != 0) return false;
  // Two doubles and six integers per summary make 2 * 8 + 6 * 4 = 40 bytes, the stride used in the
  // walk below.
  if (load_le_i32(record + 8) != 2 || load_le_i32(record + 12) != 6) return false;
  const int32_t forward = load_le_i32(record + 76);
  const int32_t backward = load_le_i32(record + 80);
  const int32_t free_word = load_le_i32(record + 84);
  if (forward <= 0 || backward <= 0 || free_word <= 0) return false;
  if (!record_in_source(source.size, forward) || !record_in_source(source.size, backward)) {
    return false;
  }
  // Big-endian integers have already failed above, as a big-endian 2 reads here as 33554432. This
  // refuses a file whose integers pass but which names itself big-endian.
  if (std::memcmp(record + 88, "BIG-IEEE", 8) == 0) return false;

  try {
    std::vector<SegmentSummary> segments;
    // Every record of the file can be visited once; a NEXT chain that loops
    // runs into this budget.
    const uint64_t budget = source.size / kDafRecordBytes + 1;
    uint64_t visited = 0;
    int32_t current = forward;
    for (;;) {
      if (!record_in_source(source.size, current)) return false;
      // A 4096-byte file has a budget of 5, so a chain 2, 3, 2, 3, ... is given up after five
      // records.
      if (visited == budget) return false;
      if (!read_daf_record(source, current, record)) return false;
      int32_t count;
      int32_t next;
      if (!daf_whole_number(load_le_f64(record + 16), &count) ||
          !daf_whole_number(load_le_f64(record + 0), &next) || count > kDafMaxSummariesPerRecord) {
        return false;
      }
      for (int32_t i = 0; i < count; ++i) {
        // Summaries follow three control words of 24 bytes in all. The last possible one, i = 24,
        // fills bytes 984 to 1023, so the limit on count keeps this pointer inside the buffer.
        const uint8_t* s = record + 24 + 40 * i;
        SegmentSummary summary;
        summary.start_et = load_le_f64(s + 0);
        summary.end_et = load_le_f64(s + 8);
        summary.target_id = load_le_i32(s + 16);
        summary.center_id = load_le_i32(s + 20);
        summary.frame_id = load_le_i32(s + 24);
        summary.segment_type = load_le_i32(s + 28);
        summary.begin_word = load_le_i32(s + 32);
        summary.end_word = load_le_i32(s + 36);
        summary.summary_record = current;
        summary.summary_index = i;
        if (!std::isfinite(summary.start_et) || !std::isfinite(summary.end_et) ||
            !(summary.start_et <= summary.end_et) || summary.begin_word < 1 ||
            summary.end_word < summary.begin_word) {
          return false;
        }
        // Both ends are inclusive: words 641 to 1000 are 360 words. The order was checked above,
        // so the unsigned difference cannot wrap.
        const uint64_t words =
            static_cast<uint64_t>(summary.end_word) - static_cast<uint64_t>(summary.begin_word) + 1;
        if (!words_in_source(source.size, summary.begin_word, words)) return false;
        segments.push_back(summary);
      }
      ++visited;
      current = next;
      // The end is tested after the record's summaries were taken, so the last record of the chain
      // counts too.
      if (next == 0) break;
    }
    // From here the kernel owns the source. The caller's copy shares the same `user` and must not
    // be released as well.
    kernel->segments = std::move(segments);
    kernel->source = source;
    return true;
  } catch (...) {
    return false;
  }
}

bool spk_kernel_create(SpkKernel** out, ByteSource source) {
  if (out == nullptr) {
    release_source(source);
    return false;
  }
  SpkKernel* kernel = new (std::nothrow) SpkKernel;
  if (kernel == nullptr) {
    release_source(source);
    return false;
  }
  // On failure the kernel's own source is still empty, so deleting the kernel releases nothing and
  // the call after it is the single release.
  if (!read_daf_summaries(kernel, source)) {
    delete kernel;
    release_source(source);
    return false;
  }
  *out = kernel;
  return true;
}

// A path that cannot be opened needs no test here: its empty source makes the creation fail.
bool spk_kernel_open(const std::string& path, SpkKernel** out) {
  return spk_kernel_create(out, open_path_byte_source(path));
}

// Null is accepted, which lets discover_spk_products call this from its catch block after it has
// already closed the kernel.
void spk_kernel_destroy(SpkKernel* kernel) {
  if (kernel == nullptr) return;
  release_source(kernel->source);
  delete kernel;
}

void spk_kernel_delete(SpkKernel* kernel) {
  spk_kernel_destroy(kernel);
}

}  // namespace internal
}  // namespace orvane
