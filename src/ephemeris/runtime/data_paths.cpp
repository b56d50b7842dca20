#include "ephemeris/runtime/data_paths.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace orvane {
namespace {

class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* d) : d_(d) {}
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() {
    if (d_ != nullptr) ::closedir(d_);
  }
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

bool holds_nul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

// One walk: the directories already listed, by (device, inode), and the
// number of entries examined so far.
struct Walk {
  std::set<std::pair<dev_t, ino_t>> visited;
  uint64_t entries = 0;
  std::vector<std::string>* out = nullptr;
};

// Lists one directory into the walk. Symbolic links are followed, so a link
// may lead anywhere, even back up the tree or into /proc; a directory already
// listed is passed over, so every directory is read at most once. An entry
// that cannot be examined (a dangling link, say) and a subdirectory that
// cannot be opened are skipped. ok, file_not_found when the directory itself
// cannot be opened, or file_discovery_failed when a bound is reached (the
// walk then stops at once).
Status list_directory(const std::string& directory, int32_t depth, Walk* walk) {
  if (holds_nul(directory)) return file_not_found;
  // The names first, in byte order, so that of two links to one folder the
  // same one is walked whatever order the file system lists them in; the
  // stream is closed before any subdirectory is opened.
  std::vector<std::pair<std::string, unsigned char>> names;  // name, d_type
  {
    DirectoryStream stream(::opendir(directory.c_str()));
    if (stream.get() == nullptr) return file_not_found;
    struct stat self;
    if (::fstat(::dirfd(stream.get()), &self) != 0) return file_not_found;
    if (!walk->visited.emplace(self.st_dev, self.st_ino).second) return ok;
    for (;;) {
      const dirent* entry = ::readdir(stream.get());
      if (entry == nullptr) break;  // the end, or an unreadable rest: what was read stands
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (++walk->entries > kMaxListedEntries) return file_discovery_failed;
      names.emplace_back(name, entry->d_type);
    }
  }
  std::sort(names.begin(), names.end());
  for (const auto& [name, type] : names) {
    std::string full = join_path(directory, name);
    // The listing's own type spares a stat for plain files; links (followed)
    // and file systems that give no type are examined.
    if (type == DT_REG) {
      walk->out->push_back(std::move(full));
      continue;
    }
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
    struct stat st;
    if (!internal::stat_path(full, &st)) continue;
    if (S_ISREG(st.st_mode)) {
      walk->out->push_back(std::move(full));
    } else if (S_ISDIR(st.st_mode)) {
      if (walk->visited.count({st.st_dev, st.st_ino}) != 0) continue;
      if (depth >= kMaxListedDepth) return file_discovery_failed;
      const Status status = list_directory(full, depth + 1, walk);
      if (status == file_discovery_failed) return status;
    }
  }
  return ok;
}

}  // namespace

std::string trim_path(std::string_view path) {
  size_t n = path.size();
  while (n > 1 && internal::is_path_separator(path[n - 1])) --n;
  return std::string(path.substr(0, n));
}

std::string join_path(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out;
  out.reserve(a.size() + b.size() + 1);
  out.append(a);
  if (!internal::is_path_separator(a.back())) out.push_back('/');
  out.append(b);
  return out;
}

std::string path_basename(std::string_view path) {
  const std::string trimmed = trim_path(path);
  size_t i = trimmed.size();
  while (i > 0 && !internal::is_path_separator(trimmed[i - 1])) --i;
  return trimmed.substr(i);
}

bool same_path(std::string_view a, std::string_view b) {
  return trim_path(a) == trim_path(b);
}

void add_unique_path(std::vector<std::string>* list, std::string_view path) {
  if (list == nullptr) return;
  std::string trimmed = trim_path(path);
  if (trimmed.empty()) return;
  for (const std::string& p : *list) {
    if (same_path(p, trimmed)) return;
  }
  list->push_back(std::move(trimmed));
}

bool is_ephemeris_data_file(std::string_view path) {
  for (std::string_view suffix : {".opm2", ".bsp", ".spk", ".oke1", ".okc1"}) {
    if (path.size() < suffix.size()) continue;
    const std::string_view tail = path.substr(path.size() - suffix.size());
    bool match = true;
    for (size_t i = 0; i < suffix.size() && match; ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == suffix[i];
    }
    if (match) return true;
  }
  return false;
}

bool make_relative_path(std::string_view directory, std::string_view path, std::string* out) {
  if (out == nullptr) return false;
  size_t n = directory.size();
  while (n > 1 && internal::is_path_separator(directory[n - 1])) --n;
  if (n == 0) {
    if (path.empty()) return false;
    out->assign(path);
    return true;
  }
  if (path.size() <= n + 1 || path.compare(0, n, directory.substr(0, n)) != 0 ||
      !internal::is_path_separator(path[n])) {
    return false;
  }
  out->assign(path.substr(n + 1));
  return true;
}

Status list_files_under(const std::string& directory, std::vector<std::string>* out) {
  if (out == nullptr) return invalid_argument;
  try {
    Walk walk;
    walk.out = out;
    return list_directory(directory, 0, &walk);
  } catch (...) {
    return out_of_memory;  // out keeps what was gathered
  }
}

bool list_regular_files(const std::string& directory, std::vector<std::string>* out) {
  return list_files_under(directory, out) == ok;
}

Status check_data_root(std::string_view root) {
  if (root.empty()) return ok;
  const std::string path(root);
  if (holds_nul(path)) return invalid_argument;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return file_not_found;
  return S_ISDIR(st.st_mode) ? ok : invalid_argument;
}

namespace internal {

bool stat_path(const std::string& path, struct stat* out) {
  return !holds_nul(path) && ::stat(path.c_str(), out) == 0;
}

}  // namespace internal
}  // namespace orvane
