// The little-endian codec: every width stores its least significant byte
// first at any address, and reads back what it stored.
#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/foundation/VlmByteImage.h"

namespace {

// The bytes VlmStore writes for V at an odd address, as hex; V must read
// back from them.
template <class T> std::string StoredHex(T V) {
  uint8_t buffer[1 + sizeof(T) + 1] = {};
  VlmStore(buffer + 1, V);
  EXPECT_EQ(VlmLoad<T>(buffer + 1), V);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1 + sizeof(T)], 0) << "wrote past its width";
  std::string hex;
  char two[3];
  for (size_t i = 1; i <= sizeof(T); ++i) {
    std::snprintf(two, sizeof two, "%02x", buffer[i]);
    hex += two;
  }
  return hex;
}

TEST(ByteImageTest, StoresLeastSignificantByteFirst) {
  EXPECT_EQ(StoredHex<int16_t>(-2), "feff");
  EXPECT_EQ(StoredHex<uint16_t>(0x1234), "3412");
  EXPECT_EQ(StoredHex<int32_t>(-19), "edffffff");
  EXPECT_EQ(StoredHex<uint32_t>(0xA66678C9u), "c97866a6");
  EXPECT_EQ(StoredHex<int64_t>(0x0102030405060708LL), "0807060504030201");
  EXPECT_EQ(StoredHex<int64_t>(INT64_MIN), "0000000000000080");
  EXPECT_EQ(StoredHex<double>(1.0), "000000000000f03f");
  EXPECT_EQ(StoredHex<double>(-2.5), "00000000000004c0");
  EXPECT_EQ(StoredHex<float>(1.0f), "0000803f");
}

} // namespace
