/*
 * Turns the product records of one data directory into a single binary catalogue file and back.
 * Reading and writing both start by listing the directory's data files and hashing their names and
 * sizes; the writer stores that hash and the reader demands an equal one. Fields travel through
 * CatalogEntry, and names sit in a string table that entries address by byte offset. A read
 * collects records locally and hands them over after the last entry passes, while a write builds
 * the full image in memory before replacing the file. The exported functions near the end check
 * arguments and turn exceptions from the inner helpers into false.
 */
#include "ephemeris/runtime/catalog_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "bytes/little_endian.h"
#include "ephemeris/formats/file_view.h"
#include "ephemeris/formats/spk_products.h"
#include "ephemeris/runtime/data_paths.h"

namespace orvane {
namespace {

using internal::load_le_f64;
using internal::load_le_i32;
using internal::load_le_i64;
using internal::load_le_u32;
using internal::load_le_u64;
using internal::span_inside;

// The FNV-1a 64 prime (Fowler, Noll and Vo), 2^40 + 2^8 + 0xB3.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Header field offsets.
constexpr uint64_t kHeaderMagic = 0;
constexpr uint64_t kHeaderVersion = 4;
constexpr uint64_t kHeaderEntryCount = 12;
constexpr uint64_t kHeaderEntriesOffset = 16;
constexpr uint64_t kHeaderStringsOffset = 24;
constexpr uint64_t kHeaderStringsSize = 32;
constexpr uint64_t kHeaderFingerprint = 40;
constexpr uint64_t kHeaderReserved48 = 48;
constexpr uint64_t kHeaderFormatWord1 = 56;
constexpr uint64_t kHeaderFormatWord2 = 60;

// Shifting instead of copying memory makes the result independent of the host's byte order: v =
// 0x0102 with bytes = 4 gives 02 01 00 00. bytes must not exceed 8, since a shift by 64 bits is
// undefined.
void store_le(uint8_t* p, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
void store_u32(uint8_t* p, uint32_t v) {
  store_le(p, v, 4);
}
// The bit cast keeps the two's complement pattern, so -1 is stored as four FF bytes and
// load_le_i32 can give it back.
void store_i32(uint8_t* p, int32_t v) {
  store_le(p, std::bit_cast<uint32_t>(v), 4);
}
void store_u64(uint8_t* p, uint64_t v) {
  store_le(p, v, 8);
}
void store_i64(uint8_t* p, int64_t v) {
  store_le(p, std::bit_cast<uint64_t>(v), 8);
}
// Stores the bit pattern of the double, not a rounded text or integer form, so a value survives
// the round trip exactly.
void store_f64(uint8_t* p, double v) {
  store_le(p, std::bit_cast<uint64_t>(v), 8);
}

// The offsets must stay equal to those in encode_entry; a change to one without the other misreads
// stored catalogues. Nothing is checked here: the caller has to guarantee the bytes at p, as
// read_catalog does with span_inside, and to validate the result.
CatalogEntry decode_entry(const uint8_t* p) {
  CatalogEntry e;
  e.target_id = load_le_i32(p + 0);
  e.center_id = load_le_i32(p + 4);
  e.method_id = load_le_i32(p + 8);
  e.frame_id = load_le_i32(p + 12);
  e.jd_tdb_start = load_le_f64(p + 16);
  e.jd_tdb_end = load_le_f64(p + 24);
  e.product_key = load_le_u64(p + 32);
  e.instance = load_le_u64(p + 40);
  e.source_tag = load_le_i32(p + 48);
  e.source_subtag = load_le_i32(p + 52);
  e.block_index = load_le_i32(p + 56);
  e.source_type = load_le_i32(p + 60);
  e.name_offset = load_le_u32(p + 64);
  e.window_mode = load_le_i32(p + 68);
  e.file_size = load_le_i64(p + 72);
  e.file_mtime_sec = load_le_i64(p + 80);
  e.file_mtime_nsec = load_le_i64(p + 88);
  e.window_epoch = load_le_f64(p + 96);
  e.window_step = load_le_f64(p + 104);
  e.window_first = load_le_i64(p + 112);
  e.window_count = load_le_u64(p + 120);
  e.catalog_index = load_le_i32(p + 128);
  return e;
}

void encode_entry(const CatalogEntry& e, uint8_t* p) {
  store_i32(p + 0, e.target_id);
  store_i32(p + 4, e.center_id);
  store_i32(p + 8, e.method_id);
  store_i32(p + 12, e.frame_id);
  store_f64(p + 16, e.jd_tdb_start);
  store_f64(p + 24, e.jd_tdb_end);
  store_u64(p + 32, e.product_key);
  store_u64(p + 40, e.instance);
  store_i32(p + 48, e.source_tag);
  store_i32(p + 52, e.source_subtag);
  store_i32(p + 56, e.block_index);
  store_i32(p + 60, e.source_type);
  store_u32(p + 64, e.name_offset);
  store_i32(p + 68, e.window_mode);
  store_i64(p + 72, e.file_size);
  store_i64(p + 80, e.file_mtime_sec);
  store_i64(p + 88, e.file_mtime_nsec);
  store_f64(p + 96, e.window_epoch);
  store_f64(p + 104, e.window_step);
  store_i64(p + 112, e.window_first);
  store_u64(p + 120, e.window_count);
  store_i32(p + 128, e.catalog_index);
  // The last field ends at byte 132, so this fills the rest of the 136-byte stride with zeros
  // whatever the buffer held.
  store_u32(p + 132, 0);
}

// Applied both to entries being read and to records being written, so a new source type has to be
// admitted here before it can be catalogued.
bool is_catalog_source_type(int32_t type) {
  return type == kSourceTypeOpm2 || type == kSourceTypeSpk || type == kSourceTypeOke1 ||
         type == kSourceTypeOkc1Body;
}

// An empty span (start equal to end) fails as well as a reversed one. The isfinite tests are
// needed for infinities, which the comparison alone would let through.
bool ordered_finite_span(double start, double end) {
  return std::isfinite(start) && std::isfinite(end) && start < end;
}

// XOR before multiply is what makes this FNV-1a; the product wraps modulo 2^64 by unsigned
// arithmetic.
uint64_t fnv_byte(uint64_t h, uint8_t b) {
  return (h ^ b) * kFnvPrime;
}

// The fingerprint of directory together with its data files' relative paths
// in ascending byte order: the names a catalogue of it may hold.
bool fingerprint_directory(const std::string& directory, uint64_t* out,
                           std::vector<std::string>* names) {
  struct stat st;
  if (directory.empty() || !internal::stat_path(directory, &st) || !S_ISDIR(st.st_mode)) {
    return false;
  }
  const std::string trimmed = trim_path(directory);
  // list_data_files appends, so names left from an earlier use would otherwise enter the hash.
  names->clear();
  // A partial listing is refused instead of hashed, because a fingerprint that misses a file would
  // describe a different directory.
  if (!list_data_files(trimmed, trimmed, names)) return false;
  // std::string orders by unsigned bytes, shorter first on a common prefix.
  std::sort(names->begin(), names->end());
  uint64_t h = kEmptyDirectoryFingerprint;
  for (const std::string& name : *names) {
    for (char c : name) h = fnv_byte(h, static_cast<uint8_t>(c));
    // Paths contain no 0 byte, so this marks where the name ends and the size begins; without it
    // the bytes of the two could run together.
    h = fnv_byte(h, 0);
    // A file that vanished or changed kind since the listing fails the whole fingerprint.
    if (!internal::stat_path(join_path(trimmed, name), &st) || !S_ISREG(st.st_mode) ||
        st.st_size < 0) {
      return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The size goes in low byte first, so each host gets the same hash: 258 feeds 02, 01 and six
    // zeros.
    for (int k = 0; k < 8; ++k) h = fnv_byte(h, static_cast<uint8_t>(size >> (8 * k)));
  }
  *out = h;
  return true;
}

// Binary search, so sorted_names must be in the byte order that fingerprint_directory leaves. The
// comparison takes a string_view, which spares a temporary string for each lookup.
bool is_listed(const std::vector<std::string>& sorted_names, std::string_view name) {
  const auto it = std::lower_bound(sorted_names.begin(), sorted_names.end(), name,
                                   [](const std::string& a, std::string_view b) { return a < b; });
  return it != sorted_names.end() && *it == name;
}

// Writes bytes to a fresh file beside path and renames it over path. The
// temporary is created exclusively (never through an existing name or link)
// with the permissions an ordinary create would give, and is flushed to disk
// before the rename so that a crash leaves the old catalogue or the new one.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // c_str() ends at the first 0 byte, so a path holding one would make the system calls act on a
  // shorter name.
  if (path.find('\0') != std::string::npos) return false;
  // Shared by all threads of the process, while the process id in the name separates processes. A
  // leftover temporary with the same name is met by the retry below.
  static std::atomic<uint64_t> counter{0};
  std::string temp;
  int fd = -1;
  // Up to 16 names are tried, each with a new counter value. A name collision alone leads to
  // another try; other errors, such as a missing directory, end the attempt at once.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  bool ok = true;
  const uint8_t* p = bytes.data();
  size_t left = bytes.size();
  // write may accept fewer bytes than asked, so p and left advance by what was taken. An
  // interrupted call repeats the same range, and a return of 0 counts as failure so that the loop
  // cannot spin.
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  // The calls stand left of && on purpose: fsync and close run even after a failed write, so the
  // descriptor is released, while an earlier failure still keeps ok false.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  // Reached with the temporary still under its own name, since ok is false if the write, flush,
  // close or rename failed.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool read_catalog(const std::string& catalog_path, const std::string& directory,
                  std::vector<ProductRecord>* out) {
  uint64_t fingerprint = 0;
  std::vector<std::string> names;
  if (!fingerprint_directory(directory, &fingerprint, &names)) return false;

  // p, strings and name_view all point into the data of this file, so it has to stay in scope
  // until the last record is built.
  MappedFile file;
  if (!file.open(catalog_path)) return false;
  const uint8_t* p = file.data();
  const uint64_t size = file.size();
  // Must come before the header loads, which read at fixed offsets up to byte 64.
  if (size < kCatalogHeaderSize) return false;
  const uint64_t count = load_le_u32(p + kHeaderEntryCount);
  const uint64_t entries_offset = load_le_u64(p + kHeaderEntriesOffset);
  const uint64_t strings_offset = load_le_u64(p + kHeaderStringsOffset);
  const uint64_t strings_size = load_le_u64(p + kHeaderStringsSize);
  // count < 2^32, so count * 136 cannot wrap.
  if (load_le_u32(p + kHeaderMagic) != kCatalogMagic ||
      load_le_u32(p + kHeaderVersion) != kCatalogVersion || count == 0 ||
      load_le_u64(p + kHeaderFingerprint) != fingerprint ||
      load_le_u64(p + kHeaderReserved48) != 0 ||
      load_le_u32(p + kHeaderFormatWord1) != kCatalogFormatWord ||
      load_le_u32(p + kHeaderFormatWord2) != kCatalogFormatWord ||
      !span_inside(entries_offset, kCatalogEntrySize * count, size) ||
      !span_inside(strings_offset, strings_size, size) || strings_size == 0 ||
      p[strings_offset] != 0) {
    return false;
  }
  const uint8_t* strings = p + strings_offset;

  std::vector<ProductRecord> records;
  // The span check above bounds count by the file size, so a forged count cannot ask for a huge
  // reservation.
  records.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    const CatalogEntry e = decode_entry(p + entries_offset + i * kCatalogEntrySize);
    // Has to come before the name is formed: it proves that the offset lies inside the table and
    // that a terminator follows.
    if (!validate_catalog_entry(strings, strings_size, e)) return false;
    const char* name = reinterpret_cast<const char*>(strings + e.name_offset);
    // validate_catalog_entry found a 0 byte inside the table after the offset.
    const std::string_view name_view(name);
    // Offset 0 points at the table's leading 0 byte and gives an empty name, which is refused
    // here. A leading separator would make the name absolute.
    if (name_view.empty() || internal::is_path_separator(name_view[0])) return false;
    // Only a data file the listing just saw may be named: no "..", no link
    // out of the directory that the listing did not walk, no other kind of
    // file.
    if (!is_listed(names, name_view)) return false;

    // The block ids and the record ids are filled from the same stored values; write_catalog
    // accepts a record only when the two sets agree.
    ProductRecord r;
    r.block_target_id = e.target_id;
    r.block_center_id = e.center_id;
    r.block_method_id = e.method_id;
    r.block_index = e.block_index;
    r.instance = e.instance;
    r.source_tag = e.source_tag;
    r.source_subtag = e.source_subtag;
    r.target_id = e.target_id;
    r.center_id = e.center_id;
    r.method_id = e.method_id;
    // Equal to e.frame_id, as validate_catalog_entry lets only frame 1 through.
    r.frame_id = 1;
    r.source_type = e.source_type;
    r.jd_tdb_start = e.jd_tdb_start;
    r.jd_tdb_end = e.jd_tdb_end;
    r.path = join_path(directory, name_view);
    // For SPK the key is worked out again from the joined path, so the stored key has to be
    // nonzero but is otherwise not used.
    r.product_key =
        e.source_type == kSourceTypeSpk ? spk_kernel_id_from_path(r.path) : e.product_key;
    r.window_mode = e.window_mode;
    r.window_epoch = e.window_epoch;
    r.window_step = e.window_step;
    r.window_first = e.window_first;
    r.window_count = e.window_count;
    r.catalog_index = e.catalog_index;
    records.push_back(std::move(r));
  }
  // Up to here out is untouched, so a bad entry anywhere in the file yields no records instead of
  // a partial set.
  out->swap(records);
  return true;
}

bool write_catalog(const std::string& catalog_path, const std::string& directory,
                   const std::vector<ProductRecord>& records) {
  // Taken before the records are examined. If a data file changes size afterwards, the stored
  // value no longer matches a fresh one and the next read refuses the catalogue.
  uint64_t fingerprint = 0;
  std::vector<std::string> names;
  if (!fingerprint_directory(directory, &fingerprint, &names)) return false;

  // Sorting a copy leaves the caller's order alone.
  std::vector<ProductRecord> sorted(records);
  sort_product_records(&sorted);
  // The header holds the entry count in 32 bits, so a larger batch would be truncated.
  if (sorted.size() >= (uint64_t{1} << 32)) return false;

  // The table opens with one 0 byte, which read_catalog insists on, so the first name starts at
  // offset 1.
  std::vector<uint8_t> strings(1, 0);
  std::vector<CatalogEntry> entries;
  entries.reserve(sorted.size());
  std::string relative;
  for (const ProductRecord& r : sorted) {
    struct stat st;
    // The order of the tests matters: make_relative_path fills relative before its size and
    // listing are tested, and stat_path fills st before its mode and size are read.
    if (r.target_id == r.center_id || r.method_id == 0 || r.frame_id == 0 ||
        !is_catalog_source_type(r.source_type) || r.product_key == 0 || r.source_tag == 0 ||
        !ordered_finite_span(r.jd_tdb_start, r.jd_tdb_end) || r.block_target_id != r.target_id ||
        r.block_center_id != r.center_id || r.block_method_id != r.method_id || r.path.empty() ||
        !make_relative_path(directory, r.path, &relative) || relative.size() >= 0xFFFFFFFFull ||
        !is_listed(names, relative) || !is_ephemeris_data_file(r.path) ||
        !internal::stat_path(r.path, &st) || !S_ISREG(st.st_mode) || st.st_size < 0) {
      return false;
    }
    // The offset is a u32 field: a table that has grown past it cannot be
    // addressed.
    if (strings.size() > 0xFFFFFFFFull) return false;
    CatalogEntry e;
    e.target_id = r.target_id;
    e.center_id = r.center_id;
    e.method_id = r.method_id;
    e.frame_id = r.frame_id;
    e.jd_tdb_start = r.jd_tdb_start;
    e.jd_tdb_end = r.jd_tdb_end;
    e.product_key = r.product_key;
    e.instance = r.instance;
    e.source_tag = r.source_tag;
    e.source_subtag = r.source_subtag;
    e.block_index = r.block_index;
    e.source_type = r.source_type;
    // Taken before the name is appended, so it points at the name's first byte. Two names of 5
    // bytes get offsets 1 and 7 and leave a table of 13 bytes.
    e.name_offset = static_cast<uint32_t>(strings.size());
    e.window_mode = r.window_mode;
    e.file_size = st.st_size;
    e.file_mtime_sec = st.st_mtim.tv_sec;
    e.file_mtime_nsec = st.st_mtim.tv_nsec;
    e.window_epoch = r.window_epoch;
    e.window_step = r.window_step;
    e.window_first = r.window_first;
    e.window_count = r.window_count;
    e.catalog_index = r.catalog_index;
    entries.push_back(e);
    strings.insert(strings.end(), relative.begin(), relative.end());
    strings.push_back(0);
  }

  const uint64_t count = entries.size();
  // The table follows the last entry directly: with 3 entries it starts at 128 + 3 * 136 = 536.
  const uint64_t strings_offset = kCatalogHeaderSize + kCatalogEntrySize * count;
  // The zero fill matters: header bytes with no store below stay 0, among them the word at
  // kHeaderReserved48, which read_catalog requires to be 0.
  std::vector<uint8_t> buffer(strings_offset + strings.size(), 0);
  uint8_t* h = buffer.data();
  store_u32(h + kHeaderMagic, kCatalogMagic);
  store_u32(h + kHeaderVersion, kCatalogVersion);
  store_u32(h + kHeaderEntryCount, static_cast<uint32_t>(count));
  store_u64(h + kHeaderEntriesOffset, kCatalogHeaderSize);
  store_u64(h + kHeaderStringsOffset, strings_offset);
  store_u64(h + kHeaderStringsSize, strings.size());
  store_u64(h + kHeaderFingerprint, fingerprint);
  store_u32(h + kHeaderFormatWord1, kCatalogFormatWord);
  store_u32(h + kHeaderFormatWord2, kCatalogFormatWord);
  for (uint64_t i = 0; i < count; ++i) {
    encode_entry(entries[i], h + kCatalogHeaderSize + i * kCatalogEntrySize);
  }
  std::memcpy(h + strings_offset, strings.data(), strings.size());
  return replace_file(catalog_path, buffer);
}

}  // namespace

bool list_data_files(const std::string& base, const std::string& directory,
                     std::vector<std::string>* out) {
  if (out == nullptr) return false;
  try {
    std::vector<std::string> files;
    // The result is kept, not returned at once, so names that could be listed are still appended
    // even when the final answer is false.
    bool ok = list_regular_files(directory, &files);
    std::string relative;
    for (const std::string& path : files) {
      if (!is_ephemeris_data_file(path)) continue;
      if (make_relative_path(base, path, &relative)) {
        out->push_back(relative);
      } else {
        ok = false;
      }
    }
    return ok;
  } catch (...) {
    return false;
  }
}

// The names are needed only for hashing and are dropped. out is assigned after the last file has
// been hashed, so a failure leaves it unchanged.
bool compute_data_root_fingerprint(const std::string& directory, uint64_t* out) {
  if (out == nullptr) return false;
  try {
    std::vector<std::string> names;
    return fingerprint_directory(directory, out, &names);
  } catch (...) {
    return false;
  }
}

// The terms run left to right, and the last two depend on it: the offset is shown to be below
// strings_size before the subtraction, which could otherwise wrap and send memchr past the table.
// With offset 12 in a table of 13 bytes, one byte is searched.
bool validate_catalog_entry(const uint8_t* strings, uint64_t strings_size, const CatalogEntry& e) {
  return e.target_id != e.center_id && e.method_id != 0 && e.frame_id == 1 &&
         is_catalog_source_type(e.source_type) && e.product_key != 0 && e.source_tag != 0 &&
         // Window modes 0 (one block), 1 (fixed grid) and 2 (the file's own
         // grid) of ProductRecord; a negative mode fails as a large one.
         static_cast<uint32_t>(e.window_mode) <= 2 &&
         ordered_finite_span(e.jd_tdb_start, e.jd_tdb_end) && std::isfinite(e.window_epoch) &&
         std::isfinite(e.window_step) && strings != nullptr && e.name_offset < strings_size &&
         std::memchr(strings + e.name_offset, 0, strings_size - e.name_offset) != nullptr;
}

bool read_catalog_cache(const std::string& catalog_path, const std::string& directory,
                        std::vector<ProductRecord>* out) {
  if (out == nullptr || catalog_path.empty() || directory.empty()) return false;
  out->clear();
  try {
    return read_catalog(catalog_path, directory, out);
  } catch (...) {
    out->clear();
    return false;
  }
}

bool write_catalog_cache(const std::string& catalog_path, const std::string& directory,
                         const std::vector<ProductRecord>& records) {
  // An empty batch is refused because read_catalog rejects a count of 0.
  if (catalog_path.empty() || directory.empty() || records.empty()) return false;
  try {
    return write_catalog(catalog_path, directory, records);
  } catch (...) {
    return false;
  }
}

bool product_record_less(const ProductRecord& a, const ProductRecord& b) {
  if (a.target_id != b.target_id) return a.target_id < b.target_id;
  if (a.center_id != b.center_id) return a.center_id < b.center_id;
  // NaN starts sort last and equal to each other, so that the order stays a
  // strict weak order whatever the records hold.
  const bool a_nan = std::isnan(a.jd_tdb_start);
  const bool b_nan = std::isnan(b.jd_tdb_start);
  // Exactly one start is NaN here, so a comes first just when b is the NaN one.
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.jd_tdb_start != b.jd_tdb_start) return a.jd_tdb_start < b.jd_tdb_start;
  return a.path < b.path;
}

void sort_product_records(std::vector<ProductRecord>* records) {
  if (records == nullptr) return;
  std::stable_sort(records->begin(), records->end(), product_record_less);
}

}  // namespace orvane
