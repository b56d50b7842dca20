// Whole-file views: every ephemeris data file is read as one contiguous run
// of bytes and parsed in place.
//
// MappedFile::open reads the whole file into a buffer of its own. It does not
// map it: a mapped file that another process truncates kills the reader with
// SIGBUS at its next touch of a lost page, while a copy stays whole whatever
// happens to the file. open_mapped still maps, for callers that own the file.
// EphemerisFileView adds gzip transparency: a file that starts with 1F 8B is
// inflated as one gzip member into the view's own buffer. Paths are byte
// strings handed unchanged to the operating system (one holding a NUL is
// refused). Only regular files are opened: a directory, FIFO or device fails at
// once, without blocking. Failures are false and leave the object empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// Largest file a whole-file view holds: 2^31 - 1 bytes, the bound the gzip
// decoder and the Earth-orientation reader put on their inputs. The views
// hold their files in memory, so a larger (or sparse) file is refused before
// anything is allocated.
inline constexpr uint64_t kMaxWholeFileBytes = (uint64_t{1} << 31) - 1;

// Largest image an EphemerisFileView exposes, read as it is or inflated:
// 2^28 bytes (256 MiB). The view serves OPM2 files, whose bit-packed blocks
// hold thousands of years of one body at daily blocks in that room; a gzip
// member whose stored size passes it is refused before it is inflated, so a
// small file cannot claim gigabytes.
inline constexpr uint64_t kMaxEphemerisImageBytes = uint64_t{1} << 28;

class MappedFile {
 public:
  MappedFile() { reset(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { release(); }

  void reset();
  // The buffered read; files of more than max_size bytes fail.
  bool open(const std::string& path, uint64_t max_size = kMaxWholeFileBytes);
  bool open_mapped(const std::string& path);
  bool open_buffered(const std::string& path, uint64_t max_size = kMaxWholeFileBytes);
  void release();
  void close() { release(); }

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool valid() const { return data_ != nullptr && size_ != 0; }
  bool is_mapped() const { return mapped_; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  bool mapped_;
  std::vector<uint8_t> buffer_;
  int32_t fd_;  // stays -1: the descriptor is closed as soon as the mapping exists
};

// Reads a whole file into out; an empty file gives true and an empty vector.
// A file of more than max_size bytes fails before anything is read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>* out,
                     uint64_t max_size = kMaxWholeFileBytes);

namespace internal {

class EphemerisFileView {
 public:
  EphemerisFileView();
  EphemerisFileView(const EphemerisFileView&) = delete;
  EphemerisFileView& operator=(const EphemerisFileView&) = delete;
  ~EphemerisFileView();

  bool open(const std::string& path);
  void clear();

  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool has_data() const { return data_ != nullptr && size_ != 0; }
  // True only while the exposed bytes are a live mapping of the file itself;
  // open never maps, so this stays false.
  bool is_mapped() const { return file_.is_mapped(); }
  bool is_inflated() const { return is_inflated_; }

 private:
  MappedFile file_;
  std::vector<uint8_t> inflated_;
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool is_inflated_ = false;
};

}  // namespace internal
}  // namespace orvane
