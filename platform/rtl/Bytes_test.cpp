/*
 * Checks the byte helpers on small fixed arrays: byte order, range checks, the zero-byte search
 * and the short copy. Stored values are examined byte by byte as well as loaded back, since a
 * store and a load with the same wrong order would agree with each other.
 */
#include "platform/rtl/Bytes.h"

#include <array>
#include <bit>

#include <gtest/gtest.h>

namespace {

TEST(Bytes, LoadsAndStoresBothOrders) {
  std::array<std::uint8_t, 8> b{};
  qd::StoreLE<std::uint32_t>(b, 0, 0x11223344u);
  qd::StoreBE<std::uint32_t>(b, 4, 0x11223344u);
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[4], 0x11);
  EXPECT_EQ(qd::LoadU32LE(b, 0), 0x11223344u);
  EXPECT_EQ(qd::LoadU32BE(b, 4), 0x11223344u);
  EXPECT_EQ(qd::LoadLE<std::int32_t>(std::array<std::uint8_t, 4>{0xFB, 0xFF, 0xFF, 0xFF}), -5);
}

TEST(Bytes, DoublesAreTheirBitPatternLittleEndian) {
  std::array<std::uint8_t, 9> b{};
  // From offset 1 the eight bytes end at index 8, the last of the array; from offset 2 they would
  // need index 9.
  qd::StoreF64LE(b, 1, 1.0);  // 0x3FF0000000000000
  EXPECT_EQ(b[7], 0xF0);
  EXPECT_EQ(b[8], 0x3F);
  EXPECT_EQ(qd::LoadF64LE(b, 1), 1.0);
  EXPECT_THROW(qd::LoadF64LE(b, 2), ERangeError);
}

TEST(Bytes, RefusesToReadPastTheSpan) {
  std::array<std::uint8_t, 3> b{};
  EXPECT_THROW(qd::LoadU32LE(b, 0), ERangeError);
  EXPECT_THROW(qd::LoadU16LE(b, 2), ERangeError);
  // Here offset + width would wrap round to 1, so CheckByteRange compares the offset with the size
  // before it subtracts.
  EXPECT_THROW(qd::LoadU16LE(b, static_cast<std::size_t>(-1)), ERangeError);
  EXPECT_NO_THROW(qd::LoadU16LE(b, 1));
}

TEST(Bytes, ZeroBytesFlagsTheLowestZeroByteOfAWord) {
  const struct {
    std::uint64_t word;
    int lowest;  // -1: no zero byte
  } rows[] = {
      {0x0101010101010101ull, -1}, {0xFFFFFFFFFFFFFFFFull, -1}, {0x8080808080808080ull, -1},
      {0x0000000000000000ull, 0},  {0x01010101010100FFull, 1},  {0x0001010101010101ull, 7},
      {0x0100010101010101ull, 6},  // a 0x01 above a zero byte may be flagged too
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    const std::uint64_t z = qd::ZeroBytes(row.word);
    EXPECT_EQ(z == 0, row.lowest < 0);
    if (z != 0) {
      // Zero byte i sets bit 8 * i + 7: 0x01010101010100FF has its lowest flag at bit 15, and 15 /
      // 8 = 1.
      EXPECT_EQ(std::countr_zero(z) / 8, row.lowest);
    }
  }
  EXPECT_EQ(qd::ZeroBytes(std::uint32_t{0x41004142u}) != 0, true);
  EXPECT_EQ(qd::ZeroBytes(std::uint32_t{0x41424344u}), 0u);
}

TEST(Bytes, CopyBytesCopiesExactlyNBytesOfEveryLength) {
  // Lengths 0 to 24 cross both ends of the 8 to 16 range, where two words overlap: n = 11 copies
  // bytes 0-7 and 3-10.
  for (std::size_t n = 0; n <= 24; ++n) {
    SCOPED_TRACE(n);
    std::array<std::uint8_t, 32> from{}, to{};
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<std::uint8_t>(i + 1);
    qd::CopyBytes(to.data(), from.data(), n);
    for (std::size_t i = 0; i < to.size(); ++i) EXPECT_EQ(to[i], i < n ? from[i] : 0) << i;
  }
}

TEST(Bytes, BigEndianWordsOrderAsTheirBytes) {
  const std::array<std::uint8_t, 8> a{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF};
  // Larger at index 6 but smaller at index 7, so a little-endian load would reverse the order.
  const std::array<std::uint8_t, 8> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08, 0x00};
  EXPECT_EQ(qd::LoadU64BE(a), 0x01020304050607FFull);
  EXPECT_LT(qd::LoadU64BE(a), qd::LoadU64BE(b));
}

}  // namespace
