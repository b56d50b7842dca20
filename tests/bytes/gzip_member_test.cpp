/*
 * Builds gzip members in memory and checks that gzip_decode restores sound ones and refuses
 * damaged, cut or oversized ones. One helper makes repeatable payloads and another wraps them in a
 * header, raw deflate data and an eight-byte trailer, using zlib as the independent encoder. The
 * damage tests then overwrite or cut bytes at fixed offsets, so they depend on the exact layout
 * the builder produces. Output vectors often start with known contents, which shows whether a call
 * replaced them or left them alone.
 */
#include "bytes/gzip_member.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes/deflate_fixture.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Least significant byte first, as the gzip trailer requires: 5000 (0x1388) is stored as 88 13 00
// 00.
void put_le32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The flags alone decide which fields are written; a string set without its bit is ignored, and a
// bit set with an empty field still writes that field's framing.
struct Header {
  uint8_t flags = 0;
  Bytes extra;
  std::string name;
  std::string comment;
};

// A gzip member built field by field, so that each header rule can be broken alone.
Bytes member(const Bytes& payload, const Header& h = {}) {
  Bytes m = {0x1F, 0x8B, 0x08, h.flags, 0, 0, 0, 0, 0, 3};
  // The optional fields must follow in the order extra, name, comment, header CRC, because a
  // decoder finds each one only by walking past those before it. An empty extra field still takes
  // its two length bytes.
  if (h.flags & 0x04) {
    m.push_back(static_cast<uint8_t>(h.extra.size()));
    m.push_back(static_cast<uint8_t>(h.extra.size() >> 8));
    m.insert(m.end(), h.extra.begin(), h.extra.end());
  }
  if (h.flags & 0x08) m.insert(m.end(), h.name.begin(), h.name.end() + 1);
  if (h.flags & 0x10) m.insert(m.end(), h.comment.begin(), h.comment.end() + 1);
  // These two bytes are not computed from the header, so the accepting test also requires the
  // decoder to skip them without checking.
  if (h.flags & 0x02) m.insert(m.end(), {0xAB, 0xCD});
  const Bytes deflated = testing::deflate_bytes(payload, -15);
  m.insert(m.end(), deflated.begin(), deflated.end());
  put_le32(&m, static_cast<uint32_t>(crc32(0, payload.data(), static_cast<uInt>(payload.size()))));
  put_le32(&m, static_cast<uint32_t>(payload.size()));
  return m;
}

// A fixed seed gives the same digits on every run. The digit comes from the upper half of the
// state because the low bits of such a generator repeat quickly; the first state is 3554416254,
// whose upper half 54236 gives '6'.
Bytes text_payload(size_t n) {
  Bytes b(n);
  uint32_t state = 12345;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>('0' + (state >> 16) % 10);
  }
  return b;
}

bool decode(const Bytes& m, Bytes* out) {
  return gzip_decode(m.data(), static_cast<uint32_t>(m.size()), out);
}

TEST(GzipDecode, AcceptsEveryOptionalHeaderField) {
  const Bytes payload = text_payload(5000);
  const struct {
    const char* what;
    Header header;
  } cases[] = {
      {"no optional fields", {}},
      {"FNAME", {0x08, {}, "eop.txt", ""}},
      {"FEXTRA", {0x04, {'A', 'B', 2, 0, 'x', 'y'}, "", ""}},
      {"FEXTRA of length 0", {0x04, {}, "", ""}},
      {"FCOMMENT", {0x10, {}, "", "made in a test"}},
      {"FHCRC", {0x02, {}, "", ""}},
      {"FTEXT", {0x01, {}, "", ""}},
      {"all of them", {0x1F, {1, 2, 3}, "n", "c"}},
  };
  for (const auto& c : cases) {
    Bytes out;
    EXPECT_TRUE(decode(member(payload, c.header), &out)) << c.what;
    EXPECT_EQ(out, payload) << c.what;
  }
}

TEST(GzipDecode, RefusesDamagedMembersAndLeavesOutputAlone) {
  const Bytes payload = text_payload(5000);
  const Bytes good = member(payload);
  // The CRC starts at this index and ISIZE four bytes later. With 5000 bytes the lowest ISIZE byte
  // is 0x88, so adding or subtracting one needs no carry.
  const size_t trailer = good.size() - 8;
  auto with = [&](auto change) {
    Bytes m = good;
    change(m);
    return m;
  };
  const struct {
    const char* what;
    Bytes m;
  } cases[] = {
      {"stored CRC off by one bit", with([&](Bytes& m) { m[trailer] ^= 1; })},
      {"ISIZE one too large", with([&](Bytes& m) { m[trailer + 4] += 1; })},
      {"ISIZE one too small: output would overrun", with([&](Bytes& m) { m[trailer + 4] -= 1; })},
      {"reserved flag bit 5", with([](Bytes& m) { m[3] = 0x20; })},
      {"reserved flag bit 7", with([](Bytes& m) { m[3] = 0x80; })},
      {"compression method 7", with([](Bytes& m) { m[2] = 7; })},
      {"bad magic", with([](Bytes& m) { m[1] = 0x8C; })},
      {"corrupt deflate block type", with([](Bytes& m) { m[10] |= 0x06; })},
      {"FNAME runs into the trailer",
       [&] {
         // The name has no terminator before the trailer, whose zero bytes would supply one if the
         // search ran on into it.
         Bytes m = {0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd'};
         put_le32(&m, 0);
         put_le32(&m, 0);
         return m;
       }()},
      {"FEXTRA longer than the member", with([](Bytes& m) {
         m[3] = 0x04;
         // With no extra field written, the first two deflate bytes are now read as its length,
         // 65535.
         m[10] = 0xFF;
         m[11] = 0xFF;
       })},
      {"FHCRC passes the trailer",
       [&] {
         // Only one byte lies between the fixed header and the trailer, where the header CRC needs
         // two.
         Bytes m = {0x1F, 0x8B, 0x08, 0x02, 0, 0, 0, 0, 0, 3, 0};
         put_le32(&m, 0);
         put_le32(&m, 0);
         return m;
       }()},
      {"no deflate data between header and trailer",
       [&] {
         // Ten header bytes and eight trailer bytes make exactly 18, so a minimum-length check
         // alone does not refuse this.
         Bytes m(good.begin(), good.begin() + 10);
         m.insert(m.end(), good.end() - 8, good.end());
         return m;
       }()},
      {"shorter than 18 bytes", Bytes(good.begin(), good.begin() + 17)},
  };
  for (const auto& c : cases) {
    Bytes out = {42};
    EXPECT_FALSE(decode(c.m, &out)) << c.what;
    EXPECT_EQ(out, Bytes{42}) << c.what;
  }
  Bytes out;
  EXPECT_FALSE(gzip_decode(nullptr, 100, &out));
  EXPECT_FALSE(gzip_decode(good.data(), static_cast<uint32_t>(good.size()), nullptr));
}

// Truncation must end the inflate loop at once, whatever the trailer then holds.
TEST(GzipDecode, TruncatedMembersFailQuickly) {
  const Bytes payload = text_payload(3 << 20);
  const Bytes good = member(payload);
  for (size_t keep : {size_t{30}, good.size() / 3, good.size() / 2, good.size() - 9}) {
    // Without its trailer, the cut's last eight bytes are deflate data that get read as CRC and
    // ISIZE.
    Bytes cut(good.begin(), good.begin() + keep);
    Bytes out;
    EXPECT_FALSE(decode(cut, &out)) << "cut to " << keep;
    // The same cut with the real trailer: the input runs out before the stream end.
    cut.insert(cut.end(), good.end() - 8, good.end());
    EXPECT_FALSE(decode(cut, &out)) << "cut to " << keep << " plus trailer";
    EXPECT_TRUE(out.empty());
  }
  // An ISIZE no deflate stream of this length could reach is refused before allocating.
  Bytes huge = member(text_payload(100));
  // This is the top byte of ISIZE, so the claimed size goes from 100 to 4278190180.
  huge[huge.size() - 1] = 0xFF;
  Bytes out;
  EXPECT_FALSE(decode(huge, &out));
}

TEST(GzipDecode, OutputsLargerThanTheFirstAllocationAndEmptyOutput) {
  // Highly compressible: ISIZE is far above the first allocation.
  const Bytes big(5 << 20, 'x');
  Bytes out;
  ASSERT_TRUE(decode(member(big), &out));
  EXPECT_EQ(out, big);

  const Bytes random = text_payload(1 << 21);
  ASSERT_TRUE(decode(member(random), &out));
  EXPECT_EQ(out, random);

  // Success with an empty payload must clear old contents, not just append nothing.
  out = {1, 2, 3};
  EXPECT_TRUE(decode(member({}), &out));
  EXPECT_TRUE(out.empty());
}

TEST(GzipDecode, OutputLimitRefusesLargerMembersUpFront) {
  // 5 MiB of one byte deflates to a few kilobytes: a small file that claims
  // much memory is refused from its ISIZE, before anything is inflated.
  const Bytes big(5 << 20, 'x');
  const Bytes packed = member(big);
  const uint32_t length = static_cast<uint32_t>(packed.size());
  Bytes out = {7};
  // The limit is inclusive: 5242879 refuses this member and 5242880 accepts it.
  EXPECT_FALSE(gzip_decode(packed.data(), length, big.size() - 1, &out));
  EXPECT_EQ(out, Bytes{7});  // left as it was
  ASSERT_TRUE(gzip_decode(packed.data(), length, big.size(), &out));
  EXPECT_EQ(out, big);
}

}  // namespace
}  // namespace orvane
