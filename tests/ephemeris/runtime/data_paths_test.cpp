#include "ephemeris/runtime/data_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ephemeris/runtime/temp_tree.h"

namespace orvane {
namespace {

using runtime_test::TempTree;

TEST(DataPathsTest, TrimAndJoin) {
  struct Case {
    std::string path, trimmed;
  };
  const Case trims[] = {
      {"", ""},          {"/", "/"},      {"\\", "\\"},  {"//", "/"},      {"a//", "a"},
      {"a/\\/", "a"},    {"/srv/eph/", "/srv/eph"},      {"a/b", "a/b"},   {"../data", "../data"},
  };
  for (const Case& c : trims) EXPECT_EQ(trim_path(c.path), c.trimmed) << "'" << c.path << "'";

  struct Join {
    std::string a, b, joined;
  };
  const Join joins[] = {
      {"", "x", "x"},         {"d", "", "d"},       {"d", "x", "d/x"},
      {"d/", "x", "d/x"},     {"d\\", "x", "d\\x"}, {"/", "index.opc", "/index.opc"},
      {"", "", ""},
  };
  for (const Join& c : joins) EXPECT_EQ(join_path(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(DataPathsTest, BasenamesAndPathLists) {
  struct Case {
    std::string path, basename;
  };
  const Case cases[] = {
      {"", ""},           {"/", ""},          {"\\", ""},          {"data", "data"},
      {"/srv/data/", "data"}, {"a\\opm2", "opm2"}, {"x/sbdb//", "sbdb"}, {"../data", "data"},
      {"//x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_basename(c.path), c.basename) << c.path;

  EXPECT_TRUE(same_path("/a/b", "/a/b//"));
  EXPECT_TRUE(same_path("/a/b\\", "/a/b/"));
  EXPECT_FALSE(same_path("/a/b", "/a//b"));  // no normalisation inside
  EXPECT_FALSE(same_path("/a/B", "/a/b"));

  std::vector<std::string> list;
  for (const char* p : {"/a/b/", "", "/a/b", "/", "//", "c", "/a/b\\"}) add_unique_path(&list, p);
  EXPECT_EQ(list, (std::vector<std::string>{"/a/b", "/", "c"}));
  add_unique_path(nullptr, "x");
}

TEST(DataPathsTest, DataFileSuffixes) {
  struct Case {
    const char* path;
    bool data;
  };
  const Case cases[] = {
      {"de440.bsp", true},   {"X.BSP", true},      {"a.Okc1", true},     {"m.OPM2", true},
      {"k.spk", true},       {"e.oke1", true},     {".bsp", true},       {"dir/sub/x.opm2", true},
      {"data.txt", false},   {"x.bsp.gz", false},  {"bsp", false},       {"x.opm", false},
      {"x.bs", false},       {"", false},          {"index.opc", false}, {"x.okc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_ephemeris_data_file(c.path), c.data) << c.path;
}

TEST(DataPathsTest, RelativePaths) {
  struct Case {
    std::string directory, path;
    bool ok;
    std::string relative;
  };
  const Case cases[] = {
      {"/d", "/d/x.bsp", true, "x.bsp"},
      {"/d/", "/d/x.bsp", true, "x.bsp"},        // directory trimmed first
      {"/d//", "/d\\sub/x.bsp", true, "sub/x.bsp"},  // either separator after it
      {"/d", "/d/a/b/c.opm2", true, "a/b/c.opm2"},
      {"", "rel/x.bsp", true, "rel/x.bsp"},      // no directory: unchanged
      {"", "", false, ""},
      {"/d", "/d", false, ""},                   // nothing below the directory
      {"/d", "/d/", false, ""},                  // the rest would be empty
      {"/d", "/dx/y.bsp", false, ""},            // a prefix, not a parent
      {"/d", "/e/x.bsp", false, ""},
      {"/d/e", "/d/x.bsp", false, ""},
      {"/D", "/d/x.bsp", false, ""},             // bytes, not case folded
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(make_relative_path(c.directory, c.path, &out), c.ok) << c.directory << " " << c.path;
    if (c.ok) {
      EXPECT_EQ(out, c.relative);
    }
  }
  EXPECT_FALSE(make_relative_path("/d", "/d/x", nullptr));
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(DataPathsTest, ListsRegularFilesRecursivelyThroughLinks) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  const std::string d = t.mkdir("d");
  t.write("d/a.bsp", 4);
  t.write("d/.hidden", 1);
  t.write("d/sub/deeper/b.txt", 1);
  t.mkdir("d/empty");
  t.write("outside/c.opm2", 2);
  t.symlink(t.path("outside"), "d/linked");           // a linked directory is walked
  t.symlink(t.path("outside/c.opm2"), "d/alias.opm2");  // a linked file is listed
  ASSERT_EQ(::mkfifo(t.path("d/pipe").c_str(), 0600), 0);  // other kinds are ignored

  std::vector<std::string> files;
  ASSERT_TRUE(list_regular_files(d, &files));
  EXPECT_EQ(sorted(files), sorted({d + "/a.bsp", d + "/.hidden", d + "/sub/deeper/b.txt",
                                   d + "/linked/c.opm2", d + "/alias.opm2"}));

  // A trailing separator on the directory is kept in the joined paths.
  files.clear();
  ASSERT_TRUE(list_regular_files(t.path("d/sub/"), &files));
  EXPECT_EQ(files, std::vector<std::string>{t.path("d/sub/deeper/b.txt")});

  EXPECT_FALSE(list_regular_files(t.path("missing"), &files));
  EXPECT_EQ(list_files_under(t.path("missing"), &files), file_not_found);
  EXPECT_FALSE(list_regular_files(t.path("d/a.bsp"), &files));
  EXPECT_EQ(list_files_under(d, nullptr), invalid_argument);
}

TEST(DataPathsTest, UnexaminableEntriesAreSkippedAlone) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  const std::string d = t.mkdir("d");
  t.write("d/a.bsp", 4);
  t.write("d/z/b.bsp", 4);
  t.symlink(t.path("nowhere"), "d/dangling.bsp");
  t.symlink(t.path("nowhere"), "d/dangling_dir");
  std::vector<std::string> files;
  EXPECT_EQ(list_files_under(d, &files), ok);
  EXPECT_EQ(sorted(files), sorted({d + "/a.bsp", d + "/z/b.bsp"}));

  // A subdirectory without read permission is skipped (root reads it anyway).
  const std::string locked = t.mkdir("d/locked");
  t.write("d/locked/c.bsp", 4);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  files.clear();
  EXPECT_TRUE(list_regular_files(d, &files));
  EXPECT_TRUE(std::count(files.begin(), files.end(), d + "/a.bsp") == 1);
  EXPECT_TRUE(std::count(files.begin(), files.end(), d + "/z/b.bsp") == 1);
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
}

TEST(DataPathsTest, EachDirectoryIsListedOnce) {
  // Two links back to the top would make 2^40 paths before the system's
  // link limit stops a naive walk; every directory is read once instead.
  TempTree t;
  ASSERT_TRUE(t.ok());
  const std::string d = t.mkdir("d");
  t.write("d/a.bsp", 4);
  t.symlink(d, "d/up1");
  t.symlink("..", "d/up2");
  t.write("d/sub/b.bsp", 4);
  t.symlink("../..", "d/sub/top");
  std::vector<std::string> files;
  EXPECT_EQ(list_files_under(d, &files), ok);
  EXPECT_EQ(sorted(files), sorted({d + "/a.bsp", d + "/sub/b.bsp"}));

  // Links out of the directory are followed; two links to one folder list
  // its files once, through the first link in byte order.
  TempTree u;
  ASSERT_TRUE(u.ok());
  const std::string e = u.mkdir("e");
  u.write("shared/x.bsp", 1);
  u.symlink(u.path("shared"), "e/two");
  u.symlink(u.path("shared"), "e/one");
  files.clear();
  EXPECT_TRUE(list_regular_files(e, &files));
  EXPECT_EQ(files, std::vector<std::string>{e + "/one/x.bsp"});
}

TEST(DataPathsTest, WalksStopAtTheirBounds) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  // kMaxListedDepth levels below the top are walked; one more ends the walk.
  std::string deep = "d";
  for (int32_t i = 0; i < kMaxListedDepth; ++i) deep += "/n";
  t.write(deep + "/a.bsp", 1);
  std::vector<std::string> files;
  EXPECT_EQ(list_files_under(t.path("d"), &files), ok);
  EXPECT_EQ(files.size(), 1u);
  t.write(deep + "/n/b.bsp", 1);
  files.clear();
  EXPECT_EQ(list_files_under(t.path("d"), &files), file_discovery_failed);

  // System trees reached directly or through a link: each walk ends, with
  // the bound's status where the tree is larger than the bounds.
  t.symlink("/proc/self/root", "rootlink");
  struct Case {
    std::string path;
    bool must_hit_bound;
  };
  const Case cases[] = {{"/proc/self", true}, {"/sys/class", false}, {t.path("rootlink"), true}};
  for (const Case& c : cases) {
    struct stat st;
    if (::stat(c.path.c_str(), &st) != 0) continue;  // no such tree on this system
    files.clear();
    const Status status = list_files_under(c.path, &files);
    if (c.must_hit_bound) {
      EXPECT_EQ(status, file_discovery_failed) << c.path;
    } else {
      EXPECT_TRUE(status == ok || status == file_discovery_failed) << c.path;
    }
  }
}

TEST(DataPathsTest, PathsHoldingNulAreNotExamined) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  t.write("a.bsp", 1);
  struct stat st;
  EXPECT_TRUE(internal::stat_path(t.path("a.bsp"), &st));
  EXPECT_FALSE(internal::stat_path(t.path("a.bsp") + std::string(1, '\0') + "x", &st));
  std::vector<std::string> files;
  EXPECT_FALSE(list_regular_files(t.root() + std::string(1, '\0'), &files));
}

}  // namespace
}  // namespace orvane
