/*
 * Checks that file contents come back byte for byte through mapped, buffered and inflating views,
 * and that what cannot be viewed is refused without leaving old data behind. The fixture gives
 * each test its own temporary directory with a subdirectory and a FIFO, and removes whatever
 * write() recorded. Views are reopened on purpose, because a failed or second open must first drop
 * what the view held. Descriptor counts taken before and after show that an open view keeps no
 * file open.
 */
#include "ephemeris/formats/file_view.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bytes/deflate_fixture.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes gzip_bytes(const Bytes& data) { return testing::deflate_bytes(data, 31); }

// The count includes the "." and ".." entries and the descriptor of the listing itself, so only
// the difference between two calls means anything. Without /proc it gives 0 each time.
int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

Bytes sample(size_t n) {
  Bytes b(n);
  // The first term alone repeats every 256 bytes; i / 251 shifts it, so misplaced blocks show up.
  // Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

Bytes bytes_of(const uint8_t* data, uint64_t size) { return Bytes(data, data + size); }

class FileViews : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/file_view_test_XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real path only after this
    // call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    sub_ = dir_ + "/dir";
    fifo_ = dir_ + "/fifo";
    ASSERT_EQ(::mkdir(sub_.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  }
  void TearDown() override {
    // Files go first, since rmdir removes only empty directories.
    for (const auto& p : made_) ::unlink(p.c_str());
    ::unlink(fifo_.c_str());
    ::rmdir(sub_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string p = dir_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    made_.push_back(p);
    return p;
  }
  std::string dir_, sub_, fifo_;
  std::vector<std::string> made_;
};

TEST_F(FileViews, MappedAndBufferedGiveTheSameBytes) {
  const Bytes content = sample(100000);
  const std::string p = write("plain.bin", content);
  // Taken after the file is written and closed, so a later difference can only come from the
  // views.
  const int fds = open_descriptors();

  MappedFile mapped, buffered;
  ASSERT_TRUE(mapped.open_mapped(p));
  ASSERT_TRUE(buffered.open_buffered(p));
  EXPECT_TRUE(mapped.is_mapped());
  EXPECT_FALSE(buffered.is_mapped());
  EXPECT_EQ(bytes_of(mapped.data(), mapped.size()), content);
  EXPECT_EQ(bytes_of(buffered.data(), buffered.size()), content);
  EXPECT_EQ(open_descriptors(), fds);  // the mapping holds no descriptor

  // The view reads the file into its own buffer rather than mapping it.
  internal::EphemerisFileView view;
  ASSERT_TRUE(view.open(p));
  EXPECT_FALSE(view.is_mapped());
  EXPECT_FALSE(view.is_inflated());
  EXPECT_EQ(bytes_of(view.data(), view.size()), content);

  std::vector<uint8_t> whole;
  ASSERT_TRUE(read_whole_file(p, &whole));
  EXPECT_EQ(whole, content);

  mapped.release();
  EXPECT_FALSE(mapped.valid());
  EXPECT_EQ(mapped.data(), nullptr);
  EXPECT_EQ(mapped.size(), 0u);
}

TEST_F(FileViews, GzipFileInflatesBehindTheView) {
  const Bytes content = sample(300000);
  const std::string gz = write("packed.gz", gzip_bytes(content));
  const int fds = open_descriptors();
  internal::EphemerisFileView view;
  ASSERT_TRUE(view.open(gz));
  EXPECT_TRUE(view.is_inflated());
  EXPECT_FALSE(view.is_mapped());
  EXPECT_TRUE(view.has_data());
  EXPECT_EQ(bytes_of(view.data(), view.size()), content);
  EXPECT_EQ(open_descriptors(), fds);

  // A plain MappedFile never inflates.
  MappedFile raw;
  ASSERT_TRUE(raw.open(gz));
  // The first byte of the gzip signature is still there, so the bytes are the packed ones.
  EXPECT_EQ(raw.data()[0], 0x1F);

  // Reopening on another path drops the inflated copy first.
  const Bytes one = {0x1F};
  ASSERT_TRUE(view.open(write("one.bin", one)));
  EXPECT_FALSE(view.is_inflated());
  EXPECT_EQ(bytes_of(view.data(), view.size()), one);  // a lone 1F is not gzip

  view.clear();
  EXPECT_FALSE(view.has_data());
  EXPECT_EQ(view.data(), nullptr);
}

TEST_F(FileViews, FilesThatCannotBeViewed) {
  Bytes damaged = gzip_bytes(sample(5000));
  // A gzip file ends with a 4-byte CRC and a 4-byte length, so the eighth byte from the end is the
  // first of the CRC.
  damaged[damaged.size() - 8] ^= 0xFF;  // stored CRC
  Bytes truncated = gzip_bytes(sample(50000));
  truncated.resize(truncated.size() / 2);
  // The file "nul" exists, and a C string would stop at the NUL and open it. Only a check of the
  // whole string can refuse this path.
  const std::string with_nul = write("nul", {1}) + std::string(1, '\0') + "x";
  const struct {
    const char* what;
    std::string path;
    // It returns the raw bytes without inflating, so damaged gzip files and empty ones still
    // succeed.
    bool whole_file;  // what read_whole_file gives
  } cases[] = {
      {"missing", dir_ + "/missing", false},
      {"directory", sub_, false},
      {"FIFO: refused at once, never waits for a writer", fifo_, false},
      {"empty file", write("empty.bin", {}), true},
      {"gzip with a bad CRC", write("damaged.gz", damaged), true},
      {"truncated gzip", write("truncated.gz", truncated), true},
      {"gzip that decodes to nothing", write("nothing.gz", gzip_bytes({})), true},
      {"path holding a NUL", with_nul, false},
      {"empty path", "", false},
  };
  const Bytes good = sample(64);
  const std::string good_path = write("good.bin", good);
  for (const auto& c : cases) {
    internal::EphemerisFileView view;
    // Each view first holds a good file, so the checks below also prove that a failed open
    // discards the earlier contents.
    ASSERT_TRUE(view.open(good_path));
    EXPECT_FALSE(view.open(c.path)) << c.what;
    EXPECT_FALSE(view.has_data()) << c.what;
    EXPECT_EQ(view.size(), 0u) << c.what;
    EXPECT_FALSE(view.is_inflated()) << c.what;
    EXPECT_FALSE(view.is_mapped()) << c.what;

    std::vector<uint8_t> out = {9};
    EXPECT_EQ(read_whole_file(c.path, &out), c.whole_file) << c.what;
    // The empty path is left out because it is refused before the output is touched, as checked at
    // the end of this test.
    if (!c.whole_file && !c.path.empty()) {
      EXPECT_TRUE(out.empty()) << c.what;  // emptied before the open failed
    }
  }
  for (const std::string& p : {dir_ + "/missing", sub_, fifo_,
                               write("empty2.bin", {})}) {
    MappedFile f;
    EXPECT_FALSE(f.open(p)) << p;
    // The buffered way in must refuse the same four paths, again without waiting on the FIFO.
    EXPECT_FALSE(f.open_buffered(p)) << p;
    EXPECT_FALSE(f.valid()) << p;
  }
  std::vector<uint8_t> out = {9};
  EXPECT_TRUE(read_whole_file(write("empty3.bin", {}), &out));
  EXPECT_TRUE(out.empty());
  out = {9};
  EXPECT_FALSE(read_whole_file("", &out));
  EXPECT_EQ(out, Bytes{9});  // left as it was
  EXPECT_FALSE(read_whole_file(good_path, nullptr));
}

TEST_F(FileViews, ViewsStayWholeWhenTheFileIsTruncatedUnderThem) {
  // Another process may truncate a file while a view of it is held; a mapped
  // view would then die with SIGBUS on its next read of a lost page.
  const Bytes content = sample(1 << 20);
  const std::string p = write("shrinking.bin", content);
  internal::EphemerisFileView view;
  MappedFile file;
  ASSERT_TRUE(view.open(p));
  ASSERT_TRUE(file.open(p));
  // Both views are already open, so they can match the original megabyte only if they hold their
  // own copy.
  ASSERT_EQ(::truncate(p.c_str(), 0), 0);
  EXPECT_EQ(bytes_of(view.data(), view.size()), content);
  EXPECT_EQ(bytes_of(file.data(), file.size()), content);
}

TEST_F(FileViews, FilesPastTheSizeLimitsAreRefusedUnread) {
  // A sparse file one byte past the image limit costs no disk; it must be
  // refused from its size alone.
  const std::string big = write("sparse.opm2", {});
  // truncate extends the empty file with a hole, which takes up size but no data blocks.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxEphemerisImageBytes + 1)), 0);
  internal::EphemerisFileView view;
  EXPECT_FALSE(view.open(big));
  EXPECT_FALSE(view.has_data());
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kMaxEphemerisImageBytes)), 0);
  EXPECT_TRUE(view.open(big));  // the limit itself is accepted
  EXPECT_EQ(view.size(), kMaxEphemerisImageBytes);
  view.clear();

  const Bytes content = sample(1000);
  const std::string p = write("thousand.bin", content);
  MappedFile f;
  // The second argument is the largest size accepted: 999 refuses a file of 1000 bytes and 1000
  // takes it.
  EXPECT_FALSE(f.open(p, 999));
  EXPECT_TRUE(f.open(p, 1000));
  std::vector<uint8_t> out = {9};
  EXPECT_FALSE(read_whole_file(p, &out, 999));
  // Refusal by size still empties the output, so the earlier 9 does not survive.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(read_whole_file(p, &out, 1000));
  EXPECT_EQ(out, content);
}

}  // namespace
}  // namespace orvane
