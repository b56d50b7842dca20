// Writes the seed corpora of the fuzz targets from the test fixture writers:
//   write_fuzz_seeds OUTPUT_DIR
// makes OUTPUT_DIR/<target>/ for each target and fills it with small valid
// inputs and a few near-misses, so that the fuzzer starts past the headers.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bytes/deflate_fixture.h"
#include "constants/physical_constants.h"
#include "bytes/gzip_member.h"
#include "ephemeris/formats/kepler_fixtures.h"
#include "ephemeris/formats/opm2_fixture.h"
#include "ephemeris/formats/spk_test_support.h"
#include "time/eop_table.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace orvane::testing_fixtures;

// The characters are copied as they are, with no terminating zero, so a seed holds exactly the
// text.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One output directory per fuzz target. The constructor makes it and add() puts one file per call
// in it, so a writer needs just one instance and its seed names.
class SeedDir {
 public:
  // mkdir makes a single level, so the root has to come before its subdirectory, and the root's
  // own parent must already exist. The return values are ignored, which lets a second run reuse
  // directories that are already there.
  SeedDir(const std::string& root, const std::string& target) : path_(root + "/" + target) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir(path_.c_str(), 0755);
  }
  // A file of the same name is replaced. The stream is a temporary, so the file is flushed and
  // closed by the end of the statement; binary mode keeps the bytes from newline translation.
  void add(const std::string& name, const Bytes& bytes) {
    std::ofstream(path_ + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

// A gzip member of `data` whose header carries the optional fields of `flags`.
Bytes gzip_with_flags(const Bytes& data, uint8_t flags) {
  // Negative window bits ask zlib for a bare deflate stream. The gzip header and trailer are built
  // by hand here, because the flag byte must be under the caller's control.
  const Bytes raw = orvane::testing::deflate_bytes(data, -15);
  // The fixed ten-byte header: magic, method 8 (deflate), flags, four bytes of zero modification
  // time, extra flags and the operating system byte.
  Bytes m = {0x1F, 0x8B, 0x08, flags, 0, 0, 0, 0, 0, 3};
  // The optional fields follow in the order the gzip format fixes: extra, name, comment, header
  // checksum. A reader finds each one by walking past those before it, so these four lines can't
  // be reordered.
  if (flags & 0x04) m.insert(m.end(), {4, 0, 'x', 'y', 2, 0});
  if (flags & 0x08) m.insert(m.end(), {'n', 'a', 'm', 'e', 0});
  if (flags & 0x10) m.insert(m.end(), {'c', 0});
  if (flags & 0x02) m.insert(m.end(), {0, 0});
  m.insert(m.end(), raw.begin(), raw.end());
  // The trailer describes the uncompressed data, not the deflate stream. Both words go out low
  // byte first: 5000 bytes is 0x1388, stored as 88 13 00 00.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  const uint32_t isize = static_cast<uint32_t>(data.size());
  for (int k = 0; k < 4; ++k) m.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  for (int k = 0; k < 4; ++k) m.push_back(static_cast<uint8_t>(isize >> (8 * k)));
  return m;
}

// Lines [first, first + count) of the built-in Earth-orientation text.
std::string eop_lines(const std::string& text, size_t first, size_t count) {
  // Leaves `begin` just past the newline that ends line `first - 1`, or at npos when the text has
  // too few newlines.
  size_t begin = 0;
  for (size_t i = 0; i < first && begin != std::string::npos; ++i) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos) return std::string();
  size_t end = begin;
  for (size_t i = 0; i < count && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  // The last newline is kept in the result. When fewer than `count` lines remain, `end` is npos
  // and the rest of the text is returned.
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void write_gzip_seeds(const std::string& root) {
  SeedDir dir(root, "gzip_member_fuzz");
  const Bytes text = bytes_of("OKE1\nversion = 1\n0123456789abcdefabcdefabcdefabcdef\n");
  Bytes repeated(5000, 'a');
  // Window bits of 31 are 15 plus 16, zlib's request for a gzip wrapper, so this member has a
  // header and trailer written by zlib rather than by gzip_with_flags.
  dir.add("plain.gz", orvane::testing::deflate_bytes(text, 31));
  dir.add("empty.gz", gzip_with_flags({}, 0));
  dir.add("runs.gz", gzip_with_flags(repeated, 0));
  // 0x1E is 0x02 + 0x04 + 0x08 + 0x10, which turns on all four optional fields at once; the next
  // two seeds take them in smaller sets.
  dir.add("all-flags.gz", gzip_with_flags(text, 0x1E));
  dir.add("extra.gz", gzip_with_flags(text, 0x04));
  dir.add("name-comment.gz", gzip_with_flags(text, 0x18));
}

void write_eop_seeds(const std::string& root) {
  SeedDir dir(root, "eop_text_fuzz");
  std::vector<uint8_t> inflated;
  // The rows are cut from the table built into the library, so they have its real column layout.
  // If it can't be inflated, just this corpus is skipped and main goes on with the others.
  if (!orvane::gzip_decode(orvane::builtin_eop_blob(), orvane::builtin_eop_blob_size(),
                           &inflated)) {
    std::fprintf(stderr, "write_fuzz_seeds: built-in EOP data do not inflate\n");
    return;
  }
  const std::string text(inflated.begin(), inflated.end());
  dir.add("first-rows.txt", bytes_of(eop_lines(text, 0, 12)));
  dir.add("middle-rows.txt", bytes_of(eop_lines(text, 9000, 8)));
  // Counting newlines gives the number of complete lines, so a text of 100 lines skips 92 and
  // keeps the last eight.
  dir.add("last-rows.txt", bytes_of(eop_lines(text, std::count(text.begin(), text.end(), '\n') - 8, 8)));
  std::string crlf = eop_lines(text, 100, 4);
  // Inserting at p pushes the newline to p + 1, so the search resumes at p + 2. A smaller step
  // would find the same newline again and never finish.
  for (size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2) crlf.insert(p, "\r");
  dir.add("crlf-rows.txt", bytes_of(crlf));
  const std::string one = eop_lines(text, 5, 1);
  // Row 5 twice and then row 3: a duplicate followed by a step backwards.
  dir.add("repeated-row.txt", bytes_of(one + one + eop_lines(text, 3, 1)));
  dir.add("short-row.txt", bytes_of(one.substr(0, 86) + "\n"));
}

void write_file_view_seeds(const std::string& root) {
  SeedDir dir(root, "file_view_fuzz");
  const Bytes text = bytes_of("DAF/SPK plain bytes, not compressed\n");
  dir.add("plain.bin", text);
  // The first byte of the gzip magic without the second, for the case where the file ends inside
  // the signature.
  dir.add("one-byte.bin", {0x1F});
  dir.add("member.gz", orvane::testing::deflate_bytes(text, 31));
  dir.add("flags.gz", gzip_with_flags(text, 0x1E));
  dir.add("catalogue.okc1.gz", orvane::testing::deflate_bytes(sample_catalog().write(), 31));
}

void write_oke1_seeds(const std::string& root) {
  SeedDir dir(root, "oke1_fuzz");
  const double t = kJ2000Jd;
  dir.add("one.oke1", bytes_of(oke1_text({sample_element(t - 100, t + 100)}, t - 100, t + 100)));
  // The later interval is passed first, while the overall span still runs from t - 50 to t + 50.
  dir.add("two.oke1",
          bytes_of(oke1_text({sample_element(t, t + 50), sample_element(t - 50, t)}, t - 50, t + 50)));
  dir.add("three.oke1", bytes_of(oke1_text({sample_element(t - 30, t - 10),
                                            sample_element(t - 10, t + 10),
                                            sample_element(t + 10, t + 30)},
                                           t - 30, t + 30)));
  auto circular = sample_element(t, t + 10);
  // With no eccentricity and no inclination, neither the periapsis nor the node has a defined
  // direction.
  circular.eccentricity = 0.0;
  circular.inclination_rad = 0.0;
  dir.add("circular.oke1", bytes_of("# comment\r\n" + oke1_text({circular}, t, t + 10)));
  auto eccentric = sample_element(t, t + 10);
  eccentric.eccentricity = 0.999999;
  dir.add("eccentric.oke1", bytes_of(oke1_text({eccentric}, t, t + 10)));
}

void write_okc1_seeds(const std::string& root) {
  SeedDir dir(root, "okc1_fuzz");
  const Okc1Catalog sample = sample_catalog();
  dir.add("sample.okc1", sample.write());
  Okc1Catalog single;
  single.elements.push_back(element_values(sample_element(kJ2000Jd, kJ2000Jd + 20)));
  single.bodies.push_back({2000005, 10, 6001, 1, kJ2000Jd, kJ2000Jd + 20, 0, 1, 0, 0});
  dir.add("single.okc1", single.write());
  Okc1Catalog unsorted = sample;
  // The first fields run 7 then 1, so the entries are in descending order.
  unsorted.index = {{7, 2, 9}, {1, 0, 5}};
  dir.add("unsorted-index.okc1", unsorted.write());
  Bytes truncated = sample.write();
  // Cuts the tail alone; the start of the file still describes the full catalogue.
  truncated.resize(truncated.size() - 20);
  dir.add("truncated.okc1", truncated);
}

// A kind-1 OPM2 product of four two-day blocks with three coefficients.
opm2_fixture::Product small_opm2() {
  opm2_fixture::Product p;
  p.first = 5;
  p.blocks = 4;
  p.step = 2.0;
  p.scales = {1e-3, 1e-4, 1e-5};
  // Four blocks of three axes with three coefficients need 36 values. They cycle through seven
  // levels with a slow drift, so signs mix: i = 0 gives -3000, i = 6 gives 3006 and i = 7 gives
  // -2993.
  for (int i = 0; i < 4 * 3 * 3; ++i) p.q.push_back((i % 7) * 1000 - 3000 + i);
  return p;
}

void write_opm2_seeds(const std::string& root) {
  SeedDir dir(root, "opm2_fuzz");
  const opm2_fixture::Product kind1 = small_opm2();
  dir.add("kind1.opm2", kind1.bytes());
  opm2_fixture::Product margins = kind1;
  margins.domain_kind = 2;
  margins.domain_a = 0.25;
  dir.add("kind1-margins.opm2", margins.bytes());
  for (int kind : {2, 3, 4}) {
    opm2_fixture::Product p = kind1;
    p.kind = kind;
    // Kind 2 gets eight model values and kinds 3 and 4 get ten; the block data stay those of kind
    // 1.
    p.modl = opm2_fixture::doubles_chunk(std::vector<double>(kind == 2 ? 8 : 10, 1e-3));
    dir.add("kind" + std::to_string(kind) + ".opm2", p.bytes());
  }
  opm2_fixture::Product trend = kind1;
  trend.kind = 5;
  const double terms[12] = {0.1, 0, 0, 0, 0.2, 0, 0, 0, 0.3, 0, 0, 0};
  trend.modl = opm2_fixture::kind5_chunk(2, orvane::kJ2000JulianDate, 365.25, 1.0, terms,
                                         std::vector<double>(9, 1.0));
  dir.add("kind5.opm2", trend.bytes());
  dir.add("kind1.opm2.gz", orvane::testing::deflate_bytes(kind1.bytes(), 31));
}

void write_spk_seeds(const std::string& root) {
  SeedDir dir(root, "spk_fuzz");
  constexpr double kDay = orvane::kSecondsPerDay;  // SPK times are seconds past J2000
  // Type 2: Earth-Moon barycentre about the Sun's barycentre, Moon about it.
  spk_test::Segment emb;
  emb.target = 3;
  emb.center = 0;
  emb.start = 0;
  emb.end = 64 * kDay;
  // Four records of 16 days fill the 64-day segment exactly. The Moon segment below has the same
  // span, so 301 to 3 to 0 can be chained at any time in it.
  emb.data = spk_test::type2_data(0, 16 * kDay, 4, 3, [](int32_t i) {
    return std::vector<double>{1.5e8 + i, 1e3, 10, 2e7, -5e2, 3, 1e6, 7, -1};
  });
  spk_test::Segment moon = spk_test::constant_segment(301, 3, 0, 64 * kDay, 3.8e5, 1e4, -2e3);
  dir.add("type2-chain.bsp", spk_test::build_kernel({emb, moon}));
  // Type 3: one record of position and velocity series.
  spk_test::Segment t3;
  t3.target = 501;
  t3.center = 5;
  t3.type = 3;
  t3.end = 8 * kDay;
  // Midpoint and radius come first, then three coefficients for each of six components, making 20
  // numbers. The last four give the start, the interval length, the record size of 20 and the
  // record count.
  t3.data = {4 * kDay, 4 * kDay, 4.2e5, 10, 1, 2e3, -3, 0, 5, 0, 0, 1e-3, 0, 0, 2e-3, 0, 0,
             3e-4, 0, 0, 0, 8 * kDay, 20, 1};
  dir.add("type3.bsp", spk_test::build_kernel({t3}));
  // Type 20: two one-day records of velocity coefficients and midpoints.
  spk_test::Segment t20;
  t20.target = 2000001;
  t20.center = 10;
  t20.type = 20;
  t20.start = 0.5 * kDay;
  t20.end = 2.5 * kDay;
  // Each record has six numbers, a coefficient and a midpoint value per axis. The trailer's start,
  // 2451545 + 0.5, is half a day past J2000, so two one-day records end at 2.5 days, matching the
  // segment bounds.
  t20.data = {8.0, 10.0, -2.0, 1.0, 0.0, -3.0, 8.5, 11.0, -2.5, 1.5, 0.5, -3.5,
              1, 1, 2451545, 0.5, 1, 6, 2};
  dir.add("type20.bsp", spk_test::build_kernel({t20}));
  // Type 21: one record of modified difference arrays.
  spk_test::DifferenceRecord r;
  r.epoch = 2e6;
  r.steps = {1e5};
  r.reference[0] = 3e8;
  r.reference[1] = 10;
  r.dt[0] = {1e-3, 2e-6};
  r.dt[1] = {0, 0};
  r.dt[2] = {0, 0};
  r.kqmax1 = 3;
  r.kq[0] = r.kq[1] = r.kq[2] = 2;
  spk_test::Segment t21;
  t21.target = 2002060;
  t21.center = 0;
  t21.type = 21;
  t21.end = 4e6;
  // The one record's table epoch equals the segment's end, so the record serves the whole span.
  t21.data = spk_test::type21_data({r}, {4e6}, 3);
  dir.add("type21.bsp", spk_test::build_kernel({t21}));
}

// An OLL1 grid of n1 x n2 x n3 samples whose third axis spans 360 degrees,
// samples after `gap` bytes of padding behind the header.
Bytes oll1_grid(uint32_t n1, uint32_t n2, uint32_t n3, uint64_t gap) {
  // Widening the first factor makes the whole product 64-bit.
  const uint64_t count = uint64_t{n1} * n2 * n3;
  const uint64_t data_offset = 192 + gap;
  // Two bytes per sample. The zero fill supplies the padding and the header bytes not set below;
  // the 3 x 4 x 36 grid has 432 samples and takes 192 + 864 = 1056 bytes.
  Bytes image(data_offset + 2 * count, 0);
  std::memcpy(image.data(), "OLL1", 4);
  image[4] = 1;    // version
  image[6] = 192;  // header size
  put_u32(image, 8, 3);
  put_u32(image, 12, n1);
  put_u32(image, 16, n2);
  put_u32(image, 20, n3);
  put_u64(image, 32, data_offset);
  put_u64(image, 40, 2 * count);
  // Start and step of each axis come in pairs. Three samples on the first axis step by 45 degrees;
  // a single sample would divide by zero without the guard. The third axis divides by n3 itself,
  // so 36 samples step by 10 and end at 170, not repeating the start.
  const double axes[9] = {-90.0, 90.0 / (n1 > 1 ? n1 - 1 : 1), 0.0, 1.0, -180.0, 360.0 / n3,
                          1.0, 0.25, 6378.137};
  for (int k = 0; k < 9; ++k) put_f64(image, 48 + 8 * k, axes[k]);
  for (uint64_t k = 0; k < count; ++k) {
    // Negative heights wrap to two's complement: the first sample, -900, is 0xFC7C and is stored
    // as 7C FC.
    const uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(k * 37) - 900);
    image[data_offset + 2 * k] = static_cast<uint8_t>(v);
    image[data_offset + 2 * k + 1] = static_cast<uint8_t>(v >> 8);
  }
  return image;
}

void write_oll1_seeds(const std::string& root) {
  SeedDir dir(root, "oll1_fuzz");
  dir.add("small.oll1", oll1_grid(3, 4, 36, 0));
  dir.add("padded.oll1", oll1_grid(2, 2, 12, 16));
  // One sample on each of the first two axes, so there is no neighbour to interpolate towards
  // there.
  dir.add("thin.oll1", oll1_grid(1, 1, 2, 0));
}

}  // namespace

// The writers share nothing but the root and could run in any order.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_fuzz_seeds OUTPUT_DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  write_gzip_seeds(root);
  write_eop_seeds(root);
  write_file_view_seeds(root);
  write_oke1_seeds(root);
  write_okc1_seeds(root);
  write_opm2_seeds(root);
  write_spk_seeds(root);
  write_oll1_seeds(root);
  return 0;
}
