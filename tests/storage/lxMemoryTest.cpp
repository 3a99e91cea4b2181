/*
 * Checks TLxMemory, a bounds-checked view over a byte block. It covers little-endian integers,
 * doubles and GUIDs; byte- and word-length-prefixed and zero-terminated strings in byte and 16-bit
 * forms; and the six-byte Real48 number. Any access that would reach past the block, or any write
 * through a view of a const block, throws ELxMemoryRangeError. The class's static helpers
 * allocate, resize, fill and copy heap blocks.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/lxMemory.h"

TEST(LxMemory, IntegersAreLittleEndian) {
  uint8_t block[32] = {};
  TLxMemory m(block, sizeof block);
  m.WriteInt16(0, -2);
  m.WriteInt32(2, 0x01020304);
  m.WriteInt64(6, -0x0102030405060708LL);
  m.WriteDouble(14, 1.5);
  m.WriteUInt8(22, 200);
  // -2 as int16 is FE FF, and 0x01020304 is stored as 04 03 02 01.
  EXPECT_EQ(std::vector<uint8_t>(block, block + 6), (std::vector<uint8_t>{0xFE, 0xFF, 4, 3, 2, 1}));
  EXPECT_EQ(m.ReadInt16(0), -2);
  EXPECT_EQ(m.ReadUInt16(0), 0xFFFE);
  EXPECT_EQ(m.ReadInt32(2), 0x01020304);
  EXPECT_EQ(m.ReadInt64(6), -0x0102030405060708LL);
  EXPECT_EQ(m.ReadDouble(14), 1.5);
  // Byte 200 read as signed is 200 - 256 = -56.
  EXPECT_EQ(m.ReadInt8(22), -56);
  TLxGuidBytes g{};
  for (size_t i = 0; i < g.size(); ++i)
    g[i] = static_cast<uint8_t>(i + 1);
  m.WriteGuid(16, g);
  EXPECT_EQ(m.ReadGuid(16), g);
}

TEST(LxMemory, StringForms) {
  uint8_t block[64] = {};
  TLxMemory m(block, sizeof block);
  // Sizes returned: BP is 1 length byte + 3 = 4; WP is 2 + 5 = 7; the wide form is 2 + 2 * 2 = 6;
  // ZT ansi is 2 + 1 = 3; ZT wide is 2 * 2 + 2 = 6.
  EXPECT_EQ(m.WriteBPAnsiString(0, "abc"), 4u);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(m.ReadBPAnsiString(0), "abc");
  EXPECT_EQ(m.WriteWPAnsiString(4, "hello"), 7u);
  EXPECT_EQ(m.ReadWPAnsiString(4), "hello");
  EXPECT_EQ(m.WriteWPWideString(11, u"őz"), 6u);
  EXPECT_EQ(m.ReadWPWideString(11), u"őz");
  EXPECT_EQ(m.WriteZTAnsiString(17, "zt"), 3u);
  EXPECT_EQ(m.ReadZTAnsiString(17), "zt");
  EXPECT_EQ(m.WriteZTWideString(20, u"wz"), 6u);
  EXPECT_EQ(m.ReadZTWideString(20), u"wz");
  // The last byte of the block is zero, so the string ends at once.
  EXPECT_EQ(m.ReadZTAnsiString(63), "");
}

TEST(LxMemory, EveryAccessIsBounded) {
  uint8_t block[8] = {5, 'a', 'b', 0xFF, 0xFF, 'x', 'y', 'z'};
  const TLxMemory m(static_cast<const void *>(block), sizeof block);
  EXPECT_THROW(m.ReadInt32(5), ELxMemoryRangeError);
  EXPECT_THROW(m.ReadInt64(1), ELxMemoryRangeError);
  EXPECT_THROW(m.ReadUInt8(8), ELxMemoryRangeError);
  // An offset of SIZE_MAX is refused even though adding the width to it would wrap around.
  EXPECT_THROW(m.ReadInt16(SIZE_MAX), ELxMemoryRangeError);
  // The length byte 5 covers bytes 1 to 5, which fit in the block.
  EXPECT_EQ(m.ReadBPAnsiString(0).size(), 5u);
  EXPECT_THROW(m.ReadBPAnsiString(4), ELxMemoryRangeError); // length 255
  EXPECT_THROW(m.ReadWPAnsiString(3), ELxMemoryRangeError); // length 65535
  EXPECT_THROW(m.ReadWPWideString(3), ELxMemoryRangeError);
  EXPECT_THROW(m.ReadZTAnsiString(5), ELxMemoryRangeError); // no terminator inside
  EXPECT_THROW(m.ReadZTWideString(5), ELxMemoryRangeError);
  EXPECT_THROW(m.ReadReal48(3), ELxMemoryRangeError);
  uint8_t out[4] = {};
  EXPECT_THROW(m.ReadBytes(6, out, 4), ELxMemoryRangeError);
  // A view of a const block refuses writes.
  TLxMemory ro(static_cast<const void *>(block), sizeof block);
  EXPECT_THROW(ro.WriteUInt8(0, 1), ELxMemoryRangeError);
  uint8_t small[4] = {};
  TLxMemory w(small, sizeof small);
  // "abcd" needs 5 bytes in a 4-byte block; 300 characters exceed a one-byte length; wide "ab"
  // with its terminator needs 6 bytes.
  EXPECT_THROW(w.WriteBPAnsiString(0, "abcd"), ELxMemoryRangeError);
  EXPECT_THROW(w.WriteBPAnsiString(0, std::string(300, 'x')), ELxMemoryRangeError);
  EXPECT_THROW(w.WriteZTWideString(0, u"ab"), ELxMemoryRangeError);
  EXPECT_EQ(small[0], 0); // nothing was written
}

TEST(LxMemory, Real48) {
  struct TCase {
    double Value;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {0.0, {0, 0, 0, 0, 0, 0}},
      {1.0, {0x81, 0, 0, 0, 0, 0}},
      {-2.5, {0x82, 0, 0, 0, 0, 0xA0}},
      {0.75, {0x80, 0, 0, 0, 0, 0x40}},
  };
  uint8_t block[6];
  TLxMemory m(block, sizeof block);
  // Byte 0 holds the exponent and the top bit of byte 5 the sign; -2.5 sets that bit, and 0.75
  // sits one exponent step below 1.0.
  for (const auto &c : cases) {
    m.WriteReal48(0, c.Value);
    EXPECT_EQ(std::vector<uint8_t>(block, block + 6), c.Bytes) << c.Value;
    EXPECT_EQ(m.ReadReal48(0), c.Value);
  }
  std::mt19937 rnd(3);
  std::uniform_real_distribution<double> dist(-1e12, 1e12);
  for (int i = 0; i < 200; ++i) {
    double v = dist(rnd);
    m.WriteReal48(0, v);
    // The stored fraction is about 40 bits, so a relative error of 1e-11 is allowed.
    EXPECT_NEAR(m.ReadReal48(0), v, std::fabs(v) * 1e-11);
  }
  // A magnitude beyond the format's exponent range throws instead of saturating.
  EXPECT_THROW(m.WriteReal48(0, 1e300), ELxMemoryRangeError);
  m.WriteReal48(0, 1e-300); // too small: 0
  EXPECT_EQ(m.ReadReal48(0), 0.0);
}

TEST(LxMemory, HeapBlocks) {
  auto *p = static_cast<uint8_t *>(TLxMemory::AllocMemory(100, true));
  EXPECT_EQ(std::count(p, p + 100, 0), 100);
  TLxMemory::Fill(p, 10, 7);
  // Resizing keeps the first bytes, so the filled bytes remain.
  p = static_cast<uint8_t *>(TLxMemory::ReallocMemory(p, 1000));
  EXPECT_EQ(p[9], 7);
  // Copy handles overlapping ranges: p[9] = 7 moves to p[14].
  TLxMemory::Copy(p, p + 5, 10); // overlapping
  EXPECT_EQ(p[14], 7);
  TLxMemory::FreeMemory(p);
}
