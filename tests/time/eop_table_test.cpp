/*
 * Checks how finals2000A text becomes EopRecord rows, how a file of such rows is loaded, and what
 * the built-in table holds. The parser tests overwrite chosen columns of one real row and pass the
 * result through parse(), which turns a refusal into an empty vector. The file tests write their
 * inputs into a temporary directory that the fixture removes again. The last tests hold loaded
 * tables against known rows, against constants from the generated header and against each other.
 */
#include "time/eop_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bytes/gzip_member.h"
#include "reference_data.h"
#include "time/generated/builtin_eop_summary.h"

namespace orvane {
namespace {

constexpr double kMas = 4.84813681109536e-9;  // milliarcsecond in radians
constexpr double kArcsec = 1000 * kMas;

// A real finals2000A row (187 bytes), 1973-01-02.
const std::string kRow =
    "73 1 2 41684.00 I  0.120733 0.009786  0.136966 0.015902  I 0.8084178 0.0002710  0.0000 "
    "0.1916  P    -0.766    0.199    -0.720    0.300   .143000   .137000   .8075000   -18.637 "
    "   -3.667  ";

// kRow with the field at [offset, offset + text.size()) replaced.
std::string row_with(size_t offset, const std::string& text, const std::string& row = kRow) {
  // The replacement covers exactly as many bytes as text has, so later columns keep their offsets.
  // Callers pad text to the field width: row_with(79, " 1.5x  ") overwrites the seven bytes 79 to
  // 85. A shorter text would leave old digits standing behind it.
  std::string r = row;
  r.replace(offset, text.size(), text);
  return r;
}

std::vector<EopRecord> parse(const std::string& text, uint64_t capacity = 16) {
  std::vector<EopRecord> records(capacity);
  // Starts nonzero so that the check after a refusal proves the parser wrote the zero itself.
  uint64_t count = 99;
  if (!parse_eop_text(text.data(), static_cast<int32_t>(text.size()), records.data(), capacity,
                      &count)) {
    EXPECT_EQ(count, 0u);
    return {};
  }
  records.resize(count);
  return records;
}

TEST(EopParse, ReadsEveryFieldOfARow) {
  const auto r = parse(kRow);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].jd_utc, 2441684.5);
  EXPECT_DOUBLE_EQ(r[0].xp, 0.120733 * kArcsec);
  EXPECT_DOUBLE_EQ(r[0].yp, 0.136966 * kArcsec);
  EXPECT_DOUBLE_EQ(r[0].ut1_minus_utc, 0.8084178);
  EXPECT_EQ(r[0].lod, 0.0);
  // Bulletin A pole offsets, not the Bulletin B columns further right.
  EXPECT_DOUBLE_EQ(r[0].dx, -0.766 * kMas);
  EXPECT_DOUBLE_EQ(r[0].dy, -0.720 * kMas);
  const double t = (2441684.5 - 2451545.0) / 36525.0;
  // t is about -0.27 century, which puts s_prime near 6e-11 radian. The tolerance is absolute, so
  // it has to be far below that to test anything.
  EXPECT_NEAR(r[0].s_prime, -0.000047 * kArcsec * t, 1e-22);
  EXPECT_GT(r[0].s_prime, 0.0);  // before J2000
}

// The cases split the fields in two groups. MJD, both polar motion values, UT1-UTC and LOD are
// required, and one unreadable value drops the row. dX is optional: the row stays and dX reads 0.
// The LOD field occupies bytes 79 to 85, hence the limit at 86 bytes; dX occupies 97 to 105, hence
// the case of 106.
TEST(EopParse, LineRules) {
  const struct {
    const char* what;
    std::string line;
    bool taken;
    double dx_mas;  // expected dX when taken
  } cases[] = {
      {"86 bytes: ends with the LOD field", kRow.substr(0, 86), true, 0.0},
      {"85 bytes: LOD field cut short", kRow.substr(0, 85), false, 0},
      {"106 bytes: holds dX, not dY", kRow.substr(0, 106), true, -0.766},
      {"blank LOD (a prediction row)", row_with(79, "       "), false, 0},
      {"LOD followed by a non-blank", row_with(79, " 1.5x  "), false, 0},
      {"polar motion x followed by a non-blank", row_with(18, " 0.1207x3"), false, 0},
      {"MJD with a stray letter", row_with(7, "41684.0Z"), false, 0},
      {"UT1-UTC out of range", row_with(58, "    1e9999"), false, 0},
      {"LOD underflows to zero: a range error too", row_with(79, " 1e-999"), false, 0},
      {"UT1-UTC not a number", row_with(58, "       nan"), false, 0},
      {"polar motion y infinite", row_with(37, "     -inf"), false, 0},
      {"MJD blank", row_with(7, "        "), false, 0},
      {"explicit plus sign and exponent", row_with(79, " +1e-1 "), true, -0.766},
      {"plus then minus", row_with(79, " +-0.1 "), false, 0},
      {"dX unreadable: stays 0", row_with(97, "   0.1x3 "), true, 0.0},
      {"dX infinite: stays 0", row_with(97, "      inf"), true, 0.0},
      {"dX blank: stays 0", row_with(97, "         "), true, 0.0},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.line);
    ASSERT_EQ(r.size(), c.taken ? 1u : 0u) << c.what;
    if (c.taken) {
      EXPECT_DOUBLE_EQ(r[0].dx, c.dx_mas * kMas) << c.what;
      EXPECT_EQ(r[0].jd_utc, 2441684.5) << c.what;
    }
  }
}

TEST(EopParse, SortsDropsRepeatedDatesAndHonoursCapacity) {
  const std::string day3 = row_with(7, "41686.00");
  // Same MJD as kRow but another UT1-UTC, so the two rows repeat a date without being identical.
  const std::string day2_again = row_with(58, " 0.1234567");
  // Mixed line ends and blank lines between rows.
  const std::string text = day3 + "\r\n" + kRow + "\n\n\r" + day2_again + "\r" + day3;
  // Four rows go in, with MJD 41686, 41684, 41684 and 41686; two records come out in ascending
  // order.
  const auto r = parse(text);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].jd_utc, 2441684.5);
  EXPECT_EQ(r[1].jd_utc, 2441686.5);

  // Rows beyond the capacity are dropped without error.
  const auto one = parse(day3 + "\n" + kRow, 1);
  ASSERT_EQ(one.size(), 1u);
  // Capacity counts rows in input order, before sorting: the later date came first in the text and
  // is the one kept.
  EXPECT_EQ(one[0].jd_utc, 2441686.5);
}

TEST(EopParse, RefusesUnusableArguments) {
  EopRecord rec;
  uint64_t count = 7;
  EXPECT_FALSE(parse_eop_text(kRow.data(), 0, &rec, 1, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(parse_eop_text(kRow.data(), -5, &rec, 1, &count));
  EXPECT_FALSE(parse_eop_text(kRow.data(), 187, &rec, 0, &count));
  EXPECT_FALSE(parse_eop_text(nullptr, 187, &rec, 1, &count));
  EXPECT_FALSE(parse_eop_text(kRow.data(), 187, nullptr, 1, &count));
  EXPECT_FALSE(parse_eop_text(kRow.data(), 187, &rec, 1, nullptr));
  // The same arguments with nothing spoiled succeed, so each refusal above comes from its one bad
  // argument.
  EXPECT_TRUE(parse_eop_text(kRow.data(), 187, &rec, 1, &count));

  double v = 5.0;
  // The field needs bytes 116 to 124, but the line is said to end at 120. The output must keep its
  // old value, which is how an optional field retains its default.
  parse_optional_eop_field(kRow.data(), 120, 116, 9, &v);  // field past the line's end
  EXPECT_EQ(v, 5.0);
  parse_optional_eop_field(kRow.data(), 187, 116, 9, &v);
  EXPECT_EQ(v, -0.720);
}

// Gives each test its own directory. Names obtained through path() or write() are remembered and
// unlinked at the end; sub_ is a directory and is removed separately. A file created by other
// means would make the final rmdir fail, because rmdir takes only empty directories.
class EopFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "/eop_table_test_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir_ can be set only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    sub_ = dir_ + "/dir";
    ASSERT_EQ(::mkdir(sub_.c_str(), 0700), 0);
  }
  void TearDown() override {
    for (const auto& p : made_) ::unlink(p.c_str());
    ::rmdir(sub_.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string path(const std::string& name) {
    made_.push_back(dir_ + "/" + name);
    return made_.back();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string p = path(name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a loader opens it.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string dir_, sub_;
  std::vector<std::string> made_;
};

TEST_F(EopFile, StatusCodes) {
  const std::string fifo = path("eop.fifo");
  // An ordinary blocking open for reading would wait here until a writer appears, so a loader that
  // tried it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    std::string path;
    Status want;
  } cases[] = {
      {"missing file", dir_ + "/no_such_eop_file", file_not_found},
      {"directory", sub_, file_not_found},
      {"FIFO: refused at once, never waits for a writer", fifo, file_not_found},
      {"empty file", write("empty.txt", ""), bad_file_format},
      {"shorter than 80 bytes", write("short.txt", kRow.substr(0, 79)), bad_file_format},
      {"no usable row", write("junk.txt", std::string(4000, 'x')), bad_file_format},
      {"one good row", write("one.txt", kRow + "\n"), ok},
  };
  for (const auto& c : cases) {
    EopTable table;
    EXPECT_EQ(load_eop_file(c.path.c_str(), &table), c.want) << c.what;
    EXPECT_EQ(table.count, c.want == ok ? 1u : 0u) << c.what;
    EXPECT_EQ(table.records != nullptr, c.want == ok) << c.what;
    // Freeing is also allowed after a failed load, and it must leave the table empty in both
    // cases.
    free_eop_table(&table);
    EXPECT_EQ(table.records, nullptr);
    EXPECT_EQ(table.count, 0u);
  }
  EopTable table;
  EXPECT_EQ(load_eop_file(nullptr, &table), invalid_argument);
  // The same path gave file_not_found above, so a null table takes precedence over the state of
  // the file.
  EXPECT_EQ(load_eop_file(fifo.c_str(), nullptr), invalid_argument);
  EXPECT_EQ(load_builtin_eop_table(nullptr), invalid_argument);
  free_eop_table(nullptr);
}

std::string real_file() {
  const std::string p = std::string(ORVANE_SHARED_DATA) + "/eop/finals2000A.all";
  return ::access(p.c_str(), R_OK) == 0 ? p : std::string();
}

// Linear search by exact date. Equality works because a whole MJD plus 2400000.5 has no rounding
// error in a double. The result points into the table, so use it before free_eop_table.
const EopRecord* find(const EopTable& t, double mjd) {
  for (uint64_t i = 0; i < t.count; ++i) {
    if (t.records[i].jd_utc == mjd + 2400000.5) return &t.records[i];
  }
  return nullptr;
}

TEST(EopRealFile, ReadsTheIersSeries) {
  const std::string p = real_file();
  if (p.empty()) ORVANE_REFERENCE_ABSENT() << "finals2000A.all not found under " << ORVANE_SHARED_DATA;
  EopTable t;
  ASSERT_EQ(load_eop_file(p.c_str(), &t), ok);
  // 17,926 lines; the 424 trailing prediction rows carry no LOD and are skipped.
  EXPECT_EQ(t.count, 17502u);
  EXPECT_EQ(t.records[0].jd_utc, 2441684.5);           // 1973-01-02
  // 2459185.5 - 2441684.5 + 1 = 17502, the record count above, which fits one row for each day.
  EXPECT_EQ(t.records[t.count - 1].jd_utc, 2459185.5);  // 2020-12-02
  EXPECT_EQ(find(t, 59186), nullptr);  // first prediction row: UT1-UTC but no LOD

  const struct {
    double mjd, x_as, y_as, ut1, lod_ms, dx_mas, dy_mas;
  } rows[] = {
      {41684, 0.120733, 0.136966, 0.8084178, 0.0000, -0.766, -0.720},
      {51544, 0.043301, 0.377867, 0.3554779, 0.9333, -0.135, -0.204},
      {57753, 0.081400, 0.263094, -0.4077601, 0.8842, 0.025, -0.169},  // before a leap second
      {59185, 0.106289, 0.287669, -0.1787085, -0.3222, 0.132, 0.172},
  };
  for (const auto& row : rows) {
    const EopRecord* r = find(t, row.mjd);
    ASSERT_NE(r, nullptr) << row.mjd;
    EXPECT_DOUBLE_EQ(r->xp, row.x_as * kArcsec) << row.mjd;
    EXPECT_DOUBLE_EQ(r->yp, row.y_as * kArcsec) << row.mjd;
    EXPECT_DOUBLE_EQ(r->ut1_minus_utc, row.ut1) << row.mjd;
    EXPECT_DOUBLE_EQ(r->lod, row.lod_ms * 0.001) << row.mjd;
    EXPECT_DOUBLE_EQ(r->dx, row.dx_mas * kMas) << row.mjd;
    EXPECT_DOUBLE_EQ(r->dy, row.dy_mas * kMas) << row.mjd;
  }
  for (uint64_t i = 1; i < t.count; ++i) ASSERT_LT(t.records[i - 1].jd_utc, t.records[i].jd_utc);
  free_eop_table(&t);
}

TEST(EopBuiltin, MatchesWhatTheGeneratorWrote) {
  namespace s = builtin_eop_summary;
  EXPECT_EQ(builtin_eop_blob_size(), s::kGzipBytes);
  std::vector<uint8_t> text;
  ASSERT_TRUE(gzip_decode(builtin_eop_blob(), builtin_eop_blob_size(), &text));
  EXPECT_EQ(text.size(), s::kTextBytes);

  EopTable t;
  ASSERT_EQ(load_builtin_eop_table(&t), ok);
  EXPECT_EQ(t.count, s::kRecords);
  EXPECT_EQ(t.records[0].jd_utc, s::kFirstMjd + 2400000.5);
  EXPECT_EQ(t.records[t.count - 1].jd_utc, s::kLastMjd + 2400000.5);
  // One record per day, no gaps.
  EXPECT_EQ(static_cast<double>(t.count), s::kLastMjd - s::kFirstMjd + 1);
  free_eop_table(&t);
}

// The built-in data (IERS C04) against the independent Bulletin A series of the
// real file, over every day both hold.
TEST(EopBuiltin, AgreesWithTheBulletinASeries) {
  const std::string p = real_file();
  if (p.empty()) ORVANE_REFERENCE_ABSENT() << "finals2000A.all not found under " << ORVANE_SHARED_DATA;
  EopTable builtin, bulletin;
  ASSERT_EQ(load_builtin_eop_table(&builtin), ok);
  ASSERT_EQ(load_eop_file(p.c_str(), &bulletin), ok);
  struct Worst {
    double x = 0, y = 0, ut1 = 0, lod = 0, dx = 0, dy = 0;
  } all, recent;
  uint64_t compared = 0;
  // Both tables ascend by date, so j only moves forward and one pass pairs them. Bulletin days
  // without an equal built-in date are skipped, and the test on builtin.count comes first to keep
  // the index in range.
  uint64_t j = 0;
  for (uint64_t i = 0; i < bulletin.count; ++i) {
    const EopRecord& a = bulletin.records[i];
    while (j < builtin.count && builtin.records[j].jd_utc < a.jd_utc) ++j;
    if (j == builtin.count || builtin.records[j].jd_utc != a.jd_utc) continue;
    const EopRecord& b = builtin.records[j];
    ++compared;
    // Days before 2000-01-01 name all twice instead of recent; taking the same maximum again
    // changes nothing.
    for (Worst* w : {&all, a.jd_utc >= 2451544.5 ? &recent : &all}) {
      w->x = std::max(w->x, std::fabs(a.xp - b.xp) / kMas);
      w->y = std::max(w->y, std::fabs(a.yp - b.yp) / kMas);
      w->ut1 = std::max(w->ut1, std::fabs(a.ut1_minus_utc - b.ut1_minus_utc) * 1e3);
      w->lod = std::max(w->lod, std::fabs(a.lod - b.lod) * 1e3);
      w->dx = std::max(w->dx, std::fabs(a.dx - b.dx) / kMas);
      w->dy = std::max(w->dy, std::fabs(a.dy - b.dy) / kMas);
      // s_prime depends on the date alone, so the two sources must agree to the last bit.
      EXPECT_EQ(a.s_prime, b.s_prime);
    }
  }
  // Without this check, tables that shared no date would leave the maxima at 0 and pass the limits
  // below.
  EXPECT_EQ(compared, bulletin.count);  // the C04 copy spans every Bulletin A day
  // Since 2000 (mas and ms): the two series agree to a fraction of a milliarcsecond.
  EXPECT_LT(recent.x, 0.6);
  EXPECT_LT(recent.y, 0.6);
  EXPECT_LT(recent.ut1, 0.3);
  EXPECT_LT(recent.lod, 0.3);
  EXPECT_LT(recent.dx, 2.0);
  EXPECT_LT(recent.dy, 2.0);
  // From 1973 the older, noisier determinations differ by a few tens of mas.
  EXPECT_LT(all.x, 30.0);
  EXPECT_LT(all.y, 35.0);
  EXPECT_LT(all.ut1, 7.0);
  EXPECT_LT(all.lod, 3.0);
  EXPECT_LT(all.dx, 10.0);
  EXPECT_LT(all.dy, 5.0);
  free_eop_table(&builtin);
  free_eop_table(&bulletin);
}

}  // namespace
}  // namespace orvane
