// A temporary directory tree for the runtime tests, removed with everything
// below it when the test ends. Nothing is ever written outside it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace runtime_test {

// Gives a test its own directory, made by mkdtemp in the constructor and deleted with its contents
// in the destructor. The helper methods build on root_, the only state, which stays empty when
// mkdtemp fails; a test therefore checks ok() before it uses any of them. The methods that create
// files or directories return the full path, which the free functions at the end accept for
// reading or replacing a whole file.
class TempTree {
 public:
  TempTree() {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string;
    // it becomes root_ only on success.
    std::string tmpl = ::testing::TempDir() + "/orvane_runtime_XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
  }
  // Two copies would share one root_, and the first destroyed would delete the tree under the
  // other.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree() {
    std::error_code ec;
    // The error_code overload reports filesystem errors in ec; an exception leaving a destructor
    // would end the program.
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  bool ok() const { return !root_.empty(); }
  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  // Creates relative (and its parent directories) holding bytes.
  std::string write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    const std::string full = path(relative);
    // An ofstream creates the file but not its missing parent directories.
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return full;
  }
  std::string write(const std::string& relative, size_t size, uint8_t fill = 0x5A) const {
    return write(relative, std::vector<uint8_t>(size, fill));
  }
  std::string mkdir(const std::string& relative) const {
    const std::string full = path(relative);
    std::filesystem::create_directories(full);
    return full;
  }
  void symlink(const std::string& target, const std::string& relative) const {
    // The target is stored as given, so a relative one resolves from the link's own directory.
    ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0) << relative;
  }

  // Names directly inside relative ("" for the root), sorted.
  std::vector<std::string> names_in(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(relative.empty() ? root_ : path(relative))) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string root_;
};

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  // A file that cannot be opened reads as an empty vector, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace runtime_test
