// The catalogue cache: an `index.opc` file in a data directory that holds the
// product records found there, so that a later discovery reads one file
// instead of probing every data file.
//
// Layout, all integers little-endian: a 128-byte header, entry_count entries
// of 136 bytes, then a string table (one 0 byte, then each entry's path
// relative to the directory, 0-terminated, in entry order). The header's
// fingerprint ties the catalogue to the names and sizes of the directory's
// data files; a catalogue whose fingerprint differs from a fresh one is stale
// and refused. The data files' stored sizes and modification times are
// informative only.
//
// Every function reports only true or false and catches its own exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ephemeris/formats/product_record.h"

namespace orvane {

inline constexpr char kCatalogFileName[] = "index.opc";
inline constexpr uint32_t kCatalogMagic = 0x3143504F;  // the bytes "OPC1"
// The layout above; a catalogue of any other version is refused and
// rewritten from a scan.
inline constexpr uint32_t kCatalogVersion = 3;
inline constexpr uint64_t kCatalogHeaderSize = 128;
// The 22 fields of CatalogEntry packed in order, the last (catalog_index) at
// offset 128, then 4 unused bytes that keep every entry 8-byte aligned.
inline constexpr uint64_t kCatalogEntrySize = 136;
// Two layout words of the header, both 4 in this version: the byte width of
// the integer ids and of the name offsets of an entry.
inline constexpr uint32_t kCatalogFormatWord = 4;
// FNV-1a 64 offset basis: the fingerprint of a directory without data files.
inline constexpr uint64_t kEmptyDirectoryFingerprint = 0xCBF29CE484222325ull;

// One decoded entry, fields in file order.
struct CatalogEntry {
  int32_t target_id = 0;
  int32_t center_id = 0;
  int32_t method_id = 0;
  int32_t frame_id = 0;
  double jd_tdb_start = 0.0;
  double jd_tdb_end = 0.0;
  uint64_t product_key = 0;
  uint64_t instance = 0;
  int32_t source_tag = 0;
  int32_t source_subtag = 0;
  int32_t block_index = 0;
  int32_t source_type = 0;
  uint32_t name_offset = 0;  // into the string table
  int32_t window_mode = 0;
  int64_t file_size = 0;
  int64_t file_mtime_sec = 0;
  int64_t file_mtime_nsec = 0;
  double window_epoch = 0.0;
  double window_step = 0.0;
  int64_t window_first = 0;
  uint64_t window_count = 0;
  int32_t catalog_index = 0;
};

// Appends to out the path relative to base of every data file under
// directory (recursively, following links, in directory order). A listing
// entry that cannot be examined, or a data file outside base, marks the
// listing failed and the listing goes on. False when out is null, the
// directory cannot be opened, or the listing was marked failed.
bool list_data_files(const std::string& base, const std::string& directory,
                     std::vector<std::string>* out);

// FNV-1a 64 over, for each data file under directory in ascending byte order
// of relative path: the path's bytes, a 0 byte and the file size as 8 bytes
// little-endian. False when out is null, directory is empty or no directory,
// or a file cannot be listed or examined.
bool compute_data_root_fingerprint(const std::string& directory, uint64_t* out);

// True when entry may stand in a catalogue whose string table is strings
// (strings_size bytes): distinct target and center, a method, frame 1, a known
// source type (1, 2, 3, 7), a product key and a source tag, window mode 0 to
// 2, finite ordered coverage, finite window epoch and step, and a name offset
// inside the table with a 0 byte after it.
bool validate_catalog_entry(const uint8_t* strings, uint64_t strings_size,
                            const CatalogEntry& entry);

// Reads the catalogue at catalog_path for directory into out, which is
// emptied first and stays empty on every failure: a header that does not
// match, a fingerprint that differs from directory's current one, or any one
// entry that fails validation or names a path that is not one of directory's
// current data files. Record paths are join_path(directory, name); frame_id is
// 1, start_sjd and end_sjd are left zero, and SPK records take the product key
// of their file name.
bool read_catalog_cache(const std::string& catalog_path, const std::string& directory,
                        std::vector<ProductRecord>* out);

// Writes records, sorted, as the catalogue of directory at catalog_path.
// Every record must pass the entry checks, name a data file that the listing
// of directory holds, and be examinable; one that fails prevents the write.
// The file is built in memory and replaces catalog_path atomically (a
// temporary file in the same directory renamed over it), so readers see
// either the old catalogue or the whole new one, and a link at catalog_path
// is replaced rather than written through. False when nothing was written.
bool write_catalog_cache(const std::string& catalog_path, const std::string& directory,
                         const std::vector<ProductRecord>& records);

// Ascending by target_id, center_id, jd_tdb_start, then path bytes (shorter
// first on a common prefix); records equal in all four keep their order.
bool product_record_less(const ProductRecord& a, const ProductRecord& b);
void sort_product_records(std::vector<ProductRecord>* records);

}  // namespace orvane
