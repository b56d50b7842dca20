// JPL SPK kernels in the NAIF Double precision Array File (DAF) container.
//
// A DAF is a file of 1024-byte records: record 1 (the file record) describes
// the layout, and a chain of summary records lists every segment by its
// summary (time span, bodies, frame, data type, data word addresses). This
// reader validates the file record, walks the summary chain into a list of
// SegmentSummary entries and offers positioned reads of segment data by DAF
// word address (words are 8 bytes, numbered from 1). It does not interpret
// segment data.
//
// All file access goes through a ByteSource. Only little-endian files are
// read; a file that declares itself big-endian is refused. Every read checks
// that its record or words lie in the source before reading. Failures are
// false (or an empty source); nothing is thrown or logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// A source of bytes given by callbacks. Copied by value; whoever holds it owns
// `user` and calls `release` once. An empty source is all zeros, and a source
// without `read` is unreadable.
struct ByteSource {
  void* user = nullptr;
  uint64_t size = 0;
  // Copies exactly `length` bytes from `offset` to `destination`; false when
  // it cannot.
  bool (*read)(void* user, uint64_t offset, void* destination, uint64_t length) = nullptr;
  void (*release)(void* user) = nullptr;
};

// A source that reads the file at `path`; its size is the file's length now.
// No file stays open: every read opens, positions, reads and closes. An empty
// path or a file that cannot be opened gives an empty source.
ByteSource open_path_byte_source(const std::string& path);
bool path_byte_source_read(void* user, uint64_t offset, void* destination, uint64_t length);
void path_byte_source_release(void* user);

namespace internal {

inline constexpr uint64_t kDafRecordBytes = 1024;
inline constexpr uint64_t kDafWordBytes = 8;
inline constexpr int32_t kDafMaxSummariesPerRecord = 25;

// One segment summary of the kernel. Times are TDB seconds past J2000.
struct SegmentSummary {
  double start_et = 0.0;
  double end_et = 0.0;
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t frame_id = 0;
  int32_t segment_type = 0;
  int32_t begin_word = 0;  // >= 1
  int32_t end_word = 0;    // >= begin_word
  int32_t summary_record = 0;
  int32_t summary_index = 0;  // position within its summary record, from 0
};

// An opened kernel; read-only once created, so any number of threads may read
// from it at once. Created by spk_kernel_create, never copied.
struct SpkKernel {
  ByteSource source;                     // owned; released on destruction
  std::vector<SegmentSummary> segments;  // chain order
};

// Takes ownership of `source` in every case (released on failure).
bool spk_kernel_create(SpkKernel** out, ByteSource source);
bool spk_kernel_open(const std::string& path, SpkKernel** out);
void spk_kernel_destroy(SpkKernel* kernel);
// The deleter for shared ownership; same as spk_kernel_destroy.
void spk_kernel_delete(SpkKernel* kernel);

// Validates the file record and walks the summary chain into `kernel`. The
// kernel is written only on success.
bool read_daf_summaries(SpkKernel* kernel, ByteSource source);
// Reads record `record_number` (from 1) into 1024 bytes at `destination`.
bool read_daf_record(const ByteSource& source, int32_t record_number, void* destination);
// Reads words first_word .. first_word + count - 1; `out` is resized to
// exactly `count` on success and left as it was on failure.
bool read_daf_doubles(const SpkKernel* kernel, int32_t first_word, uint64_t count,
                      std::vector<double>* out);
bool read_daf_double(const SpkKernel* kernel, int32_t word, double* out);

// A count stored as a double: finite, not negative (-0 counts as 0), at most
// 2147483647 and within 1e-9 of floor(value + 0.5), which is the number taken.
bool daf_whole_number(double value, int32_t* out);

}  // namespace internal
}  // namespace orvane
