#include "ephemeris/runtime/data_paths.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace orvane {
namespace {

struct DirectoryId {
  dev_t device;
  ino_t inode;
};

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

bool holds_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

// ancestors holds the directories being listed above this one; finding this
// directory among them means a symbolic link leads back up the tree, which
// would otherwise be walked until the path grows too long, once per link.
bool list_directory(const std::string& directory, std::vector<DirectoryId>* ancestors,
                    std::vector<std::string>* out) {
  if (holds_nul(directory)) return false;
  DirectoryStream stream(::opendir(directory.c_str()));
  if (stream.get() == nullptr) return false;
  struct stat self;
  if (::fstat(::dirfd(stream.get()), &self) != 0) return false;
  for (const DirectoryId& a : *ancestors) {
    if (a.device == self.st_dev && a.inode == self.st_ino) return false;
  }
  ancestors->push_back(DirectoryId{self.st_dev, self.st_ino});
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) ok = false;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    std::string full = join_path(directory, name);
    struct stat st;
    if (!internal::stat_path(full, &st)) {
      ok = false;
    } else if (S_ISREG(st.st_mode)) {
      out->push_back(std::move(full));
    } else if (S_ISDIR(st.st_mode)) {
      if (!list_directory(full, ancestors, out)) ok = false;
    }
  }
  ancestors->pop_back();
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

bool same_path(std::string_view a, std::string_view b) { return trim_path(a) == trim_path(b); }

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

bool list_regular_files(const std::string& directory, std::vector<std::string>* out) {
  if (out == nullptr) return false;
  try {
    std::vector<DirectoryId> ancestors;
    return list_directory(directory, &ancestors, out);
  } catch (...) {
    return false;  // out keeps what was gathered
  }
}

namespace internal {

bool stat_path(const std::string& path, struct stat* out) {
  return !holds_nul(path) && ::stat(path.c_str(), out) == 0;
}

}  // namespace internal
}  // namespace orvane
