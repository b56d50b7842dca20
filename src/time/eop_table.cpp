#include "time/eop_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <new>
#include <vector>

#include "bytes/gzip_member.h"
#include "constants/physical_constants.h"
#include "time/split_julian_date.h"

namespace orvane {
namespace {

constexpr double kMilliarcsecToRad = kArcsecondToRadian / 1000.0;
constexpr double kMillisecondToSecond = 0.001;  // the length of day is given in ms
// Julian date of MJD 0 (1858 November 17, 0h): JD = MJD + 2400000.5.
constexpr double kMjdToJd = 2400000.5;
// The TIO locator s' drifts by -47 microarcseconds per Julian century of TT
// from J2000 (IERS Conventions (2010), eq. 5.13); UTC stands in for TT here,
// a difference of about a minute that moves s' by far less than a
// nanoarcsecond.
constexpr double kSPrimeArcsecPerCentury = -0.000047;

// Fixed columns of the finals2000A layout (0-based offset, width).
struct Column {
  uint64_t offset;
  uint64_t width;
};
constexpr Column kMjd{7, 8};
constexpr Column kPolarX{18, 9};
constexpr Column kPolarY{37, 9};
constexpr Column kUt1MinusUtc{58, 10};
constexpr Column kLengthOfDay{79, 7};
constexpr Column kPoleOffsetX{97, 9};   // Bulletin A dX, milliarcsec
constexpr Column kPoleOffsetY{116, 9};  // Bulletin A dY, milliarcsec
constexpr uint64_t kMinLineBytes = 86;  // through the end of the LOD field

// Records per byte of text: a usable line is at least 86 bytes plus its end.
constexpr uint64_t kBytesPerRecordBound = 80;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// One decimal number filling the field, blanks allowed on either side and a
// leading sign. from_chars reads the number the same way in every locale; a
// range error, a non-finite value or any other character rejects the field.
bool parse_field(const char* field, uint64_t width, double* out) {
  const char* p = field;
  const char* const end = field + width;
  while (p < end && is_blank(*p)) ++p;
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '-' || *p == '+')) return false;
  }
  double value = 0.0;
  const auto [next, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec != std::errc{} || next == p) return false;
  for (const char* q = next; q < end; ++q) {
    if (!is_blank(*q)) return false;
  }
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool parse_column(const char* line, Column c, double* out) {
  return parse_field(line + c.offset, c.width, out);
}

bool parse_line(const char* line, uint64_t length, EopRecord* record) {
  if (length < kMinLineBytes) return false;
  double mjd, x, y, ut1, lod;
  if (!parse_column(line, kMjd, &mjd) || !parse_column(line, kPolarX, &x) ||
      !parse_column(line, kPolarY, &y) || !parse_column(line, kUt1MinusUtc, &ut1) ||
      !parse_column(line, kLengthOfDay, &lod)) {
    return false;
  }
  double dx = 0.0, dy = 0.0;
  parse_optional_eop_field(line, length, kPoleOffsetX.offset, kPoleOffsetX.width, &dx);
  parse_optional_eop_field(line, length, kPoleOffsetY.offset, kPoleOffsetY.width, &dy);
  record->jd_utc = mjd + kMjdToJd;
  record->ut1_minus_utc = ut1;
  record->xp = x * kArcsecondToRadian;
  record->yp = y * kArcsecondToRadian;
  record->s_prime =
      kSPrimeArcsecPerCentury * kArcsecondToRadian * julian_centuries_from_jd(record->jd_utc);
  record->lod = lod * kMillisecondToSecond;
  record->dx = dx * kMilliarcsecToRad;
  record->dy = dy * kMilliarcsecToRad;
  return true;
}

// Parses text into a newly allocated array and installs it in the table.
Status parse_into_table(const char* text, uint64_t length, EopTable* table) {
  if (length == 0 || length > INT32_MAX) return bad_file_format;
  const uint64_t capacity = length >= kBytesPerRecordBound ? length / kBytesPerRecordBound : 1;
  EopRecord* records = new (std::nothrow) EopRecord[capacity];
  if (records == nullptr) return out_of_memory;
  uint64_t count = 0;
  if (!parse_eop_text(text, static_cast<int32_t>(length), records, capacity, &count)) {
    delete[] records;
    return bad_file_format;
  }
  table->records = records;
  table->count = count;
  return ok;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Status load_file(const char* path, EopTable* table) {
  // Non-blocking open so that a FIFO is refused at once instead of waiting
  // for a writer; only regular files are read.
  FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return file_not_found;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return file_not_found;
  if (st.st_size < 1 || st.st_size > INT32_MAX) return bad_file_format;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<char> text(size);
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd.get(), text.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ephemeris_block_load_failed;  // read error, or the file shrank
    done += static_cast<uint64_t>(n);
  }
  return parse_into_table(text.data(), size, table);
}

Status load_builtin(EopTable* table) {
  std::vector<uint8_t> text;
  if (!gzip_decode(builtin_eop_blob(), builtin_eop_blob_size(), &text)) {
    return ephemeris_block_load_failed;
  }
  if (text.empty()) return bad_file_format;
  return parse_into_table(reinterpret_cast<const char*>(text.data()), text.size(), table);
}

template <typename Load>
Status guarded(Load load) {
  try {
    return load();
  } catch (const std::bad_alloc&) {
    return out_of_memory;
  } catch (...) {
    return internal_error;
  }
}

}  // namespace

void parse_optional_eop_field(const char* line, uint64_t line_length, uint64_t offset,
                              uint64_t width, double* out) {
  if (line == nullptr || out == nullptr || width == 0) return;
  if (offset > line_length || width > line_length - offset) return;
  double value = 0.0;
  if (parse_field(line + offset, width, &value)) *out = value;
}

bool parse_eop_text(const char* text, int32_t length, EopRecord* records, uint64_t capacity,
                    uint64_t* out_count) {
  if (out_count != nullptr) *out_count = 0;
  if (text == nullptr || records == nullptr || out_count == nullptr || capacity == 0 ||
      length <= 0) {
    return false;
  }
  const char* const end = text + length;
  uint64_t count = 0;
  const char* p = text;
  while (p < end) {
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    const char* line = p;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    if (p == line) break;
    EopRecord record;
    if (count < capacity && parse_line(line, static_cast<uint64_t>(p - line), &record)) {
      records[count++] = record;
    }
  }
  if (count == 0) return false;
  std::sort(records, records + count,
            [](const EopRecord& a, const EopRecord& b) { return a.jd_utc < b.jd_utc; });
  uint64_t kept = 1;
  for (uint64_t i = 1; i < count; ++i) {
    if (records[i].jd_utc != records[kept - 1].jd_utc) records[kept++] = records[i];
  }
  *out_count = kept;
  return true;
}

Status load_eop_file(const char* path, EopTable* table) {
  if (path == nullptr || table == nullptr) return invalid_argument;
  return guarded([&] { return load_file(path, table); });
}

Status load_builtin_eop_table(EopTable* table) {
  if (table == nullptr) return invalid_argument;
  return guarded([&] { return load_builtin(table); });
}

void free_eop_table(EopTable* table) {
  if (table == nullptr || table->records == nullptr) return;
  delete[] table->records;
  table->records = nullptr;
  table->count = 0;
}

}  // namespace orvane
