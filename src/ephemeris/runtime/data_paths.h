// Path operations shared by data-file discovery and the catalogue cache.
//
// Paths are byte strings compared byte-exactly: no case folding and no
// normalisation beyond trimming trailing separators. Both '/' and '\' count as
// separators when trimming, splitting and testing; joining adds '/'.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"

namespace orvane {

// The path without trailing '/' and '\', but never shorter than its first
// character: "a//" gives "a", "/" stays "/", "" stays "".
std::string trim_path(std::string_view path);

// b when a is empty; a when b is empty; a + b when a ends in a separator;
// a + "/" + b otherwise.
std::string join_path(std::string_view a, std::string_view b);

// The last component of the trimmed path: the text after its last separator,
// or the whole trimmed path when it has none. "" for "" and for a path made of
// one separator.
std::string path_basename(std::string_view path);

// True when a and b are equal byte for byte once trimmed.
bool same_path(std::string_view a, std::string_view b);

// Appends the trimmed path to list unless list is null, the trimmed path is
// empty, or list already holds a path same_path to it.
void add_unique_path(std::vector<std::string>* list, std::string_view path);

// True when path ends in ".opm2", ".bsp", ".spk", ".oke1" or ".okc1", ASCII
// case folded. The suffix alone counts.
bool is_ephemeris_data_file(std::string_view path);

// The part of path below directory (trimmed): path must start with the
// trimmed directory byte for byte, continue with one separator, and leave a
// non-empty rest, which is stored in out. An empty directory leaves path as it
// is (still non-empty). False when out is null or the rules fail.
bool make_relative_path(std::string_view directory, std::string_view path, std::string* out);

// Bounds of one listing: directories nested deeper than 32 levels below the
// listed one, or more than 32,768 entries examined in all, end it with
// file_discovery_failed. A data folder holds some thousands of files a few
// levels deep; a walk that goes further has followed a link into a system
// tree (/proc, /sys, the root) and would otherwise read it all. Reaching the
// entry bound there takes some 0.2 s.
inline constexpr int32_t kMaxListedDepth = 32;
inline constexpr uint64_t kMaxListedEntries = uint64_t{1} << 15;

// Appends the path of every regular file under directory, recursively, each
// directory's names in byte order, as join_path of its directory and its
// name. stat follows symbolic links, so links may lead out of the directory;
// each directory (device, inode) is read once, so a link cycle or two links
// to one folder list its files once. "." and ".." are skipped, other names
// starting with a dot are listed. An entry that cannot be examined (a dangling link, a name
// without permission) and a subdirectory that cannot be read are skipped.
// Statuses: ok; invalid_argument for a null out; file_not_found when the
// directory itself cannot be opened; file_discovery_failed when a bound above
// is reached; out_of_memory. Paths gathered before a failure stay in out.
Status list_files_under(const std::string& directory, std::vector<std::string>* out);

// list_files_under, true for ok.
bool list_regular_files(const std::string& directory, std::vector<std::string>* out);

// Whether a configured data root can be searched: ok for an empty root (none)
// and for an existing directory (links followed); invalid_argument for a root
// that holds a NUL byte or is not a directory; file_not_found when it does
// not exist or cannot be examined.
Status check_data_root(std::string_view root);

namespace internal {

inline bool is_path_separator(char c) {
  return c == '/' || c == '\\';
}

// stat(2) following links; false for a path that holds a NUL byte, which the
// system call would silently cut short.
bool stat_path(const std::string& path, struct stat* out);

}  // namespace internal
}  // namespace orvane
