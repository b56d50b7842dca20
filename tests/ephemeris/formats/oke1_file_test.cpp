/*
 * Tests the line-based text format for a single body, from parsing through discovery to an opened
 * provider. A valid text is generated from element sets, changed one line at a time, written to a
 * scratch directory and parsed back from disk. Parsing fills an element list and a product record
 * together, and a refused file must leave both without content. The later tests build on that
 * parser: the prober adds a record for a file it accepts, and the provider opens only for an
 * interval within the file's span. The last tests cover cut and oversized files.
 */
#include "ephemeris/formats/oke1_file.h"

#include <clocale>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris/formats/kepler_fixtures.h"
#include "reference_data.h"

namespace orvane {
namespace {

using internal::KeplerElements;
using internal::parse_oke1_file;
using testing_fixtures::kJ2000Jd;
using testing_fixtures::oke1_text;
using testing_fixtures::sample_element;
using testing_fixtures::ScratchDir;

// Both limits are whole days, 2451445 and 2451645, and so exact as doubles. Cases below write them
// as literal text and rely on that.
constexpr double kStart = kJ2000Jd - 100.0;
constexpr double kEnd = kJ2000Jd + 100.0;

// The single element set spans exactly the file's span, so a change to either limit or to the
// element is enough to break coverage.
std::string valid_text() { return oke1_text({sample_element(kStart, kEnd)}, kStart, kEnd); }

// Replaces the first line that starts with `key` (followed by " =") by
// `line`; an empty `line` removes it.
std::string with_line(const std::string& text, const std::string& key, const std::string& line) {
  // The leading newline anchors the match to a line start, so that "eccentricity" would not be
  // found inside "element.0.eccentricity". The tag on the first line therefore cannot be replaced
  // this way.
  const std::string probe = "\n" + key + " =";
  const size_t at = text.find(probe);
  EXPECT_NE(at, std::string::npos) << key;
  const size_t end = text.find('\n', at + 1);
  // The newline before the key is kept and the old line's own newline is dropped, so an empty
  // replacement leaves no blank line behind. The replaced line has to end in a newline.
  return text.substr(0, at + 1) + line + (line.empty() ? "" : "\n") + text.substr(end + 1);
}

// Each call overwrites the same scratch file, so only the latest text is on disk. The instance is
// fixed at 1.
bool parses(const ScratchDir& dir, const std::string& text, std::vector<KeplerElements>* list,
            ProductRecord* record) {
  return parse_oke1_file(dir.write("case.oke1", text), 1, list, record);
}

TEST(Oke1Parser, LinesKeysAndValues) {
  const std::string v = valid_text();
  auto replace = [&](const std::string& key, const std::string& line) {
    return with_line(v, key, line);
  };
  struct Case {
    const char* why;
    std::string text;
    bool accepted;
  };
  std::string crlf;
  for (char c : v) {
    // Puts a carriage return before each newline, turning the whole fixture into CRLF text.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string two_versions = v;
  // Position 5 is just after "OKE1" and its newline, so this version comes before the fixture's
  // own and loses to it. The text below appends its line at the end, where it wins.
  two_versions.insert(5, "version = 2\n");
  std::string version_reset = v + "version = 2\n";
  // Numbers are picked for their limits. 2^31 is one past int32 while -2^31 still fits. The
  // hexadecimal start 0x1.2b3fa8p+21 equals 2451445, the original value, so only the notation
  // differs. An element_count of 2^64 - 1 parses as a number but must fail without room being
  // reserved for it. The NUL case states its length of 13 because the 0 byte would otherwise end
  // the string after "frame_id = 1", leaving a valid line.
  const std::vector<Case> cases = {
      {"the fixture as written", v, true},
      {"blank and comment lines before the tag", "\n  \n# made by hand\n\t#x\n" + v, true},
      {"tag with trailing blank", "OKE1 \t" + v.substr(4), true},
      {"tag in lower case", "oke1" + v.substr(4), false},
      {"tag missing", v.substr(5), false},
      {"a second tag line has no equals sign", "OKE1\n" + v, false},
      {"comment lines and blank lines between keys", replace("frame_id", "#c\n\nframe_id = 1"),
       true},
      {"no blanks around equals", replace("version", "version=1"), true},
      {"blanks and tabs around key, equals and value", replace("version", " \tversion \t= \t1 "),
       true},
      {"CRLF line ends", crlf, true},
      {"no newline at the end", v.substr(0, v.size() - 1), true},
      {"unknown keys are ignored", v + "colour = blue\n", true},
      {"line starting with equals", v + "= 3\n", false},
      {"nothing after equals", v + "colour =\n", false},
      {"blank key", v + "  = 3\n", false},
      {"line without equals", v + "colour\n", false},
      {"a hash after text is not a comment", replace("target_id", "target_id = 5 # x"), false},
      {"version 1.0 is not an int32", replace("version", "version = 1.0"), false},
      {"version 2", replace("version", "version = 2"), false},
      {"version 2 then 1: the last one wins", two_versions, true},
      {"version 1 then 2: the last one wins", version_reset, false},
      {"version missing", replace("version", ""), false},
      {"method_id missing", replace("method_id", ""), false},
      {"target_id with plus sign", replace("target_id", "target_id = +2000001"), true},
      {"target_id 2^31 out of range", replace("target_id", "target_id = 2147483648"), false},
      {"target_id -2^31 in range", replace("target_id", "target_id = -2147483648"), true},
      {"target_id hexadecimal", replace("target_id", "target_id = 0x10"), false},
      {"frame_id 2", replace("frame_id", "frame_id = 2"), false},
      {"center equals target", replace("center_id", "center_id = 2000001"), false},
      {"method_id 0", replace("method_id", "method_id = 0"), false},
      {"start equals end", replace("jd_tdb_end", "jd_tdb_end = 2451445"), false},
      {"start written in hexadecimal floating point",
       replace("jd_tdb_start", "jd_tdb_start = 0x1.2b3fa8p+21"), true},
      {"start inf", replace("jd_tdb_start", "jd_tdb_start = inf"), false},
      {"start beyond double range", replace("jd_tdb_start", "jd_tdb_start = 1e999"), false},
      {"value followed by text", replace("jd_tdb_end", "jd_tdb_end = 2451645.0x"), false},
      {"decimal comma", replace("jd_tdb_end", "jd_tdb_end = 2451645,5"), false},
      {"element_count 0", replace("element_count", "element_count = 0"), false},
      {"element_count 2 with one element", replace("element_count", "element_count = 2"), false},
      {"element_count -1", replace("element_count", "element_count = -1"), false},
      {"element_count 1.0", replace("element_count", "element_count = 1.0"), false},
      {"element_count beyond the keys present",
       replace("element_count", "element_count = 18446744073709551615"), false},
      {"element key missing", replace("element.0.mu_au3_day2", ""), false},
      {"eccentricity 1", replace("element.0.eccentricity", "element.0.eccentricity = 1"), false},
      {"eccentricity nan", replace("element.0.eccentricity", "element.0.eccentricity = nan"),
       false},
      {"negative semi-major axis",
       replace("element.0.semi_major_axis_au", "element.0.semi_major_axis_au = -2.5"), false},
      {"element index with a leading zero is another key",
       replace("element.0.eccentricity", "element.00.eccentricity = 0.1"), false},
      {"NUL inside a value", replace("frame_id", std::string("frame_id = 1\0", 13)), false},
      {"only comments", "# OKE1\n\n", false},
      {"empty file", "", false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<KeplerElements> list;
    ProductRecord record;
    EXPECT_EQ(parses(dir, c.text, &list, &record), c.accepted) << c.why;
    if (!c.accepted) {
      // A partly read file must not leak: neither elements read before the fault nor a half-filled
      // record may remain.
      EXPECT_TRUE(list.empty()) << c.why;
      EXPECT_EQ(record.product_key, 0u) << c.why;
    }
  }
}

// The element sets that meet the file's span must cover it within 1e-9 day.
TEST(Oke1Parser, ElementCoverageOfTheSpan) {
  const double s = kStart;
  const double m = kJ2000Jd;
  const double e = kEnd;
  struct Case {
    const char* why;
    std::vector<KeplerElements> list;
    bool accepted;
  };
  // Doubles near 2451545 are about 4.66e-10 apart, so the gaps are rounded: 0.5e-9 becomes one
  // step, about 0.47e-9, and 2e-9 becomes four steps, about 1.86e-9. They stay on either side of
  // the 1e-9 limit, provided the text keeps every digit.
  const std::vector<Case> cases = {
      {"two sets meeting at m", {sample_element(s, m), sample_element(m, e)}, true},
      {"gap of 2e-9 day", {sample_element(s, m), sample_element(m + 2e-9, e)}, false},
      {"gap of 0.5e-9 day", {sample_element(s, m), sample_element(m + 0.5e-9, e)}, true},
      {"span not reached", {sample_element(s, e - 1)}, false},
      {"sets outside the span are still validated",
       {sample_element(s, e), [] {
          // This set starts ten days after the span ends and the first set already covers it all,
          // so only the eccentricity of 1.5 can cause the refusal.
          KeplerElements x = sample_element(kEnd + 10, kEnd + 20);
          x.eccentricity = 1.5;
          return x;
        }()},
       false},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    std::vector<KeplerElements> list;
    ProductRecord record;
    EXPECT_EQ(parses(dir, oke1_text(c.list, s, e), &list, &record), c.accepted) << c.why;
  }
}

TEST(Oke1Parser, RecordAndElementsInFileOrder) {
  ScratchDir dir;
  // File order differs from time order; a set wholly outside the span is
  // returned as well.
  KeplerElements later = sample_element(kJ2000Jd, kEnd);
  // A different semi-major axis makes this set recognisable, so the order check does not rest on
  // the dates alone.
  later.semi_major_axis_au = 3.25;
  const std::vector<KeplerElements> written = {later, sample_element(kStart, kJ2000Jd),
                                               sample_element(kEnd + 50, kEnd + 60)};
  const std::string path = dir.write("body.oke1", oke1_text(written, kStart, kEnd, 7002));
  // The list and the record start with stale content. The parser must replace it: three elements
  // rather than four, and a catalog_index of 0 rather than 9.
  std::vector<KeplerElements> list = {sample_element(1, 2)};
  ProductRecord record;
  record.catalog_index = 9;
  ASSERT_TRUE(parse_oke1_file(path, 42, &list, &record));
  ASSERT_EQ(list.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].jd_tdb_start, written[i].jd_tdb_start);
    EXPECT_EQ(list[i].jd_tdb_end, written[i].jd_tdb_end);
    EXPECT_EQ(list[i].semi_major_axis_au, written[i].semi_major_axis_au);
    EXPECT_EQ(list[i].mean_anomaly_at_epoch_rad, written[i].mean_anomaly_at_epoch_rad);
    EXPECT_EQ(list[i].target_id, 2000001);
    EXPECT_EQ(list[i].center_id, 10);
  }
  EXPECT_EQ(record.block_target_id, 2000001);
  EXPECT_EQ(record.block_center_id, 10);
  EXPECT_EQ(record.block_method_id, 7002);
  EXPECT_EQ(record.block_index, 42);
  EXPECT_EQ(record.product_key, kProductKeyOke1);
  EXPECT_EQ(record.instance, 42u);
  EXPECT_EQ(record.source_tag, 1);
  EXPECT_EQ(record.source_subtag, 0);
  EXPECT_EQ(record.target_id, 2000001);
  EXPECT_EQ(record.center_id, 10);
  EXPECT_EQ(record.method_id, 7002);
  EXPECT_EQ(record.frame_id, 1);
  EXPECT_EQ(record.source_type, kSourceTypeOke1);
  EXPECT_EQ(record.jd_tdb_start, kStart);
  EXPECT_EQ(record.jd_tdb_end, kEnd);
  EXPECT_EQ(record.path, path);
  EXPECT_EQ(record.window_mode, 0);
  EXPECT_EQ(record.window_count, 0u);
  EXPECT_EQ(record.catalog_index, 0);

  // An instance beyond int32 fails; a missing output fails without touching
  // the other.
  EXPECT_FALSE(parse_oke1_file(path, 1ull << 31, &list, &record));
  EXPECT_TRUE(list.empty());
  list.push_back(sample_element(1, 2));
  EXPECT_FALSE(parse_oke1_file(path, 1, &list, nullptr));
  EXPECT_EQ(list.size(), 1u);
  record.method_id = 5;
  EXPECT_FALSE(parse_oke1_file(path, 1, nullptr, &record));
  EXPECT_EQ(record.method_id, 5);
  EXPECT_FALSE(parse_oke1_file("", 1, &list, &record));
  EXPECT_FALSE(parse_oke1_file(dir.file("absent.oke1"), 1, &list, &record));
}

// A host application may run with a locale whose decimal separator is a
// comma; the values must still be read as written.
TEST(Oke1Parser, NumbersIgnoreTheProcessLocale) {
  // Copied into a string at once, because later setlocale calls may overwrite the text behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Locale names differ between systems and setlocale returns null for one that is not installed,
  // so the first that works is used.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  const char* chosen = nullptr;
  for (const char* name : names) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      chosen = name;
      break;
    }
  }
  if (chosen == nullptr) ORVANE_REFERENCE_ABSENT() << "no locale with a decimal comma is installed";
  ScratchDir dir;
  std::vector<KeplerElements> list;
  ProductRecord record;
  const bool ok = parses(dir, valid_text(), &list, &record);
  // Under such a locale strtod would take "2451645,5" as a complete number and stop at the point
  // in "2451645.0". The flag holds the result of the parse, so false is the outcome wanted.
  const bool comma_refused =
      parses(dir, with_line(valid_text(), "jd_tdb_end", "jd_tdb_end = 2451645,5"), &list,
             &record);
  // Restored before any assertion, since a failing ASSERT_TRUE returns at once and would leave the
  // comma locale in place for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(ok) << chosen;
  EXPECT_FALSE(comma_refused) << chosen;
}

// The extension decides whether a file is claimed and the parser whether it succeeds: a name that
// does not match gives not mine, a matching one with bad or absent content gives failed.
TEST(Oke1Prober, ClaimsExactExtensionOnly) {
  ScratchDir dir;
  const std::string text = valid_text();
  const std::string good = dir.write("x.oke1", text);
  const std::string upper = dir.write("X.OKE1", text);
  const std::string bad = dir.write("bad.oke1", "OKE1\nversion = 3\n");
  const std::string other = dir.write("x.oke", text);

  std::vector<ProductRecord> out(3);
  const int options = 1;
  EXPECT_EQ(discover_oke1_product(good, &options, &out), kProbeAppended);
  ASSERT_EQ(out.size(), 4u);
  // The instance is the record's position counted from 1: three records were there before, so this
  // one is 4. The catalogue prober numbers by body index instead.
  EXPECT_EQ(out[3].instance, 4u);
  EXPECT_EQ(out[3].block_index, 4);
  EXPECT_EQ(out[3].product_key, kProductKeyOke1);
  EXPECT_EQ(out[3].source_type, kSourceTypeOke1);
  EXPECT_EQ(out[3].path, good);

  EXPECT_EQ(discover_oke1_product(upper, &options, &out), kProbeNotMine);
  EXPECT_EQ(discover_oke1_product(other, &options, &out), kProbeNotMine);
  // This name is shorter than the extension itself, so the suffix comparison must check the length
  // first.
  EXPECT_EQ(discover_oke1_product(".oke", &options, &out), kProbeNotMine);
  EXPECT_EQ(discover_oke1_product(bad, &options, &out), kProbeFailed);
  EXPECT_EQ(discover_oke1_product(".oke1", &options, &out), kProbeFailed);  // opened, absent
  EXPECT_EQ(out.size(), 4u);
  EXPECT_EQ(discover_oke1_product(good, &options, nullptr), kProbeNotMine);

  std::vector<ProductProber> probers;
  register_oke1_discoverer(&probers);
  register_oke1_discoverer(nullptr);
  ASSERT_EQ(probers.size(), 1u);
  EXPECT_EQ(probers[0], &discover_oke1_product);
}

TEST(Oke1Provider, OpensWithinTheFileSpan) {
  ScratchDir dir;
  const std::string path = dir.write(
      "two.oke1",
      oke1_text({sample_element(kStart, kJ2000Jd), sample_element(kJ2000Jd, kEnd)}, kStart, kEnd));
  EphemerisProvider provider;
  ASSERT_TRUE(open_oke1_provider(path, &provider, kStart, kEnd));
  EXPECT_EQ(provider.source_kind, kSourceKindKepler);
  // Comes to 224 for the two element sets in this file.
  EXPECT_EQ(provider.footprint, 88u * 2 + 48);
  EXPECT_EQ(provider.body_id, 2000001);  // the file's target only
  BodyStateSource source;
  // Takes the route a caller would: ask the provider for the target's state source, then evaluate
  // that at a time. J2000 + 3.5 falls in the second set, and the distance bound only shows that a
  // plausible position came out.
  ASSERT_TRUE(provider.body_state_source(2000001, &source));
  Vector3 p;
  SplitJulianDate t;
  ASSERT_TRUE(split_jd_from_double(kJ2000Jd + 3.5, &t));
  ASSERT_TRUE(evaluate_body_position(t, &source, &p));
  EXPECT_GT(vec3_norm(p), 2.0);

  EphemerisProvider untouched;
  // A thousandth of a day is about 86 seconds, far beyond the 1e-9 day allowed for coverage, so
  // the overshoot cannot pass as rounding.
  EXPECT_FALSE(open_oke1_provider(path, &untouched, kStart, kEnd + 1e-3));
  EXPECT_EQ(untouched.source_kind, kSourceKindEmpty);
  EXPECT_FALSE(open_oke1_provider(path, &untouched, kStart - 1e-3, kEnd));
  EXPECT_FALSE(open_oke1_provider(path, nullptr, kStart, kEnd));
  EXPECT_FALSE(open_oke1_provider(dir.file("absent.oke1"), &untouched, kStart, kEnd));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

// Cutting a valid file anywhere gives a clean refusal or a valid parse (a cut
// inside the last value may still leave a readable number), never a crash.
TEST(Oke1Parser, TruncatedFilesAreRefusedCleanly) {
  const std::string text = valid_text();
  ScratchDir dir;
  int accepted = 0;
  // Stops before the full length, so every text here lacks at least the last character. Losing
  // just the final newline is still a valid file.
  for (size_t size = 0; size < text.size(); ++size) {
    std::vector<KeplerElements> list;
    ProductRecord record;
    if (parses(dir, text.substr(0, size), &list, &record)) {
      ++accepted;
      EXPECT_EQ(list.size(), 1u) << size;
    }
  }
  // An upper limit rather than an exact count, because it depends on how many digits the last
  // value was written with.
  EXPECT_LT(accepted, 20);  // only cuts within the final value's digits
}

// A valid file padded with a comment past the size limit is refused before
// it is read; at the limit it still parses.
TEST(Oke1Parser, FilesPastTheSizeLimitAreRefused) {
  const std::string text = valid_text();
  ScratchDir dir;
  std::vector<KeplerElements> list;
  ProductRecord record;
  // The 2 stands for the "#" and the newline added below, so the padded text is exactly
  // kOke1MaxFileBytes long. The second call adds one more "x" and is one byte over.
  const std::string padding = "#" + std::string(internal::kOke1MaxFileBytes - text.size() - 2, 'x');
  EXPECT_TRUE(parses(dir, text + padding + "\n", &list, &record));
  EXPECT_FALSE(parses(dir, text + padding + "x\n", &list, &record));
  // The first parse filled the list, so finding it empty shows that a refusal on size clears the
  // output as well.
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace orvane
