// Whole-file views: every ephemeris data file is read as one contiguous run
// of bytes and parsed in place.
//
// MappedFile maps a file read-only (or reads it into a buffer when mapping
// fails). EphemerisFileView adds gzip transparency: a file that starts with
// 1F 8B is inflated as one gzip member into the view's own buffer. Paths are
// byte strings handed unchanged to the operating system (one holding a NUL is
// refused). Only regular files are opened: a directory, FIFO or device fails at
// once, without blocking. Failures are false and leave the object empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

class MappedFile {
 public:
  MappedFile() { reset(); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { release(); }

  void reset();
  bool open(const std::string& path);
  bool open_mapped(const std::string& path);
  bool open_buffered(const std::string& path);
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
bool read_whole_file(const std::string& path, std::vector<uint8_t>* out);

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
  // True only while the exposed bytes are a live mapping of the file itself.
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
