#include "ephemeris/formats/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "bytes/gzip_member.h"

namespace orvane {
namespace {

// Opens a regular file read-only and reports its size. Non-blocking, so that
// a FIFO is refused at once rather than waiting for a writer; close-on-exec,
// so that the descriptor never leaks into a child process. -1 on failure.
int open_regular_file(const std::string& path, uint64_t* size) {
  if (path.empty() || path.find('\0') != std::string::npos) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Reads exactly size bytes; a file that shrank under us is a failure.
bool read_exactly(int fd, uint8_t* data, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Reads the whole regular file at path into *out; false leaves *out empty.
bool read_file_into(const std::string& path, std::vector<uint8_t>* out, bool allow_empty,
                    uint64_t max_size) {
  uint64_t size = 0;
  const int fd = open_regular_file(path, &size);
  if (fd < 0) return false;
  bool ok = (size > 0 || allow_empty) && size <= max_size;
  try {
    if (ok) {
      out->resize(size);
      ok = read_exactly(fd, out->data(), size);
    }
  } catch (...) {  // allocation failure
    ok = false;
  }
  ::close(fd);
  if (!ok) std::vector<uint8_t>().swap(*out);
  return ok;
}

}  // namespace

void MappedFile::reset() {
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
  std::vector<uint8_t>().swap(buffer_);
  fd_ = -1;
}

bool MappedFile::open(const std::string& path, uint64_t max_size) {
  return open_buffered(path, max_size);
}

bool MappedFile::open_mapped(const std::string& path) {
  release();
  uint64_t size = 0;
  const int fd = open_regular_file(path, &size);
  if (fd < 0) return false;
  void* map = MAP_FAILED;
  if (size > 0 && size <= SIZE_MAX) {
    map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  // The mapping stays valid without the descriptor.
  ::close(fd);
  if (map == MAP_FAILED) return false;
  data_ = static_cast<const uint8_t*>(map);
  size_ = size;
  mapped_ = true;
  return true;
}

bool MappedFile::open_buffered(const std::string& path, uint64_t max_size) {
  release();
  if (!read_file_into(path, &buffer_, false, max_size)) return false;
  data_ = buffer_.data();
  size_ = buffer_.size();
  return true;
}

void MappedFile::release() {
  if (mapped_ && data_ != nullptr && size_ != 0) {
    ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
  }
  if (fd_ >= 0) ::close(fd_);
  reset();
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* out, uint64_t max_size) {
  if (out == nullptr || path.empty()) return false;
  std::vector<uint8_t>().swap(*out);
  return read_file_into(path, out, true, max_size);
}

namespace internal {

EphemerisFileView::EphemerisFileView() = default;

EphemerisFileView::~EphemerisFileView() {
  clear();
  file_.close();
}

void EphemerisFileView::clear() {
  data_ = nullptr;
  size_ = 0;
  is_inflated_ = false;
  file_.release();
  std::vector<uint8_t>().swap(inflated_);
}

bool EphemerisFileView::open(const std::string& path) {
  clear();
  try {
    if (!file_.open(path, kMaxEphemerisImageBytes) || !file_.valid()) {
      clear();
      return false;
    }
    const uint8_t* bytes = file_.data();
    const uint64_t size = file_.size();
    if (size < 2 || bytes[0] != 0x1F || bytes[1] != 0x8B) {
      data_ = bytes;
      size_ = size;
      return true;
    }
    // gzip_decode takes a 32-bit length: a compressed file of 2^31 bytes or
    // more is refused rather than cut short (it could not inflate to an image
    // within kMaxEphemerisImageBytes anyway).
    if (size >= (uint64_t{1} << 31) ||
        !gzip_decode(bytes, static_cast<uint32_t>(size), kMaxEphemerisImageBytes, &inflated_) ||
        inflated_.empty()) {
      clear();
      return false;
    }
    file_.release();
    data_ = inflated_.data();
    size_ = inflated_.size();
    is_inflated_ = true;
    return true;
  } catch (...) {
    clear();
    return false;
  }
}

}  // namespace internal
}  // namespace orvane
