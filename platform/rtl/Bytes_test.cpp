#include "platform/rtl/Bytes.h"

#include <array>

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
  EXPECT_THROW(qd::LoadU16LE(b, static_cast<std::size_t>(-1)), ERangeError);
  EXPECT_NO_THROW(qd::LoadU16LE(b, 1));
}

}  // namespace
