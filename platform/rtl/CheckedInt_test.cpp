/*
 * Probes checked arithmetic, conversions and indexing on both sides of their limits: the last
 * value that fits must come back exactly, and the next one must raise. Arithmetic overflow and a
 * value or index out of range are told apart by exception type, and both message texts are pinned.
 */
#include "platform/rtl/CheckedInt.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

namespace {

using I32 = std::numeric_limits<std::int32_t>;

TEST(CheckedInt, ArithmeticRaisesIntegerOverflowInsteadOfWrapping) {
  EXPECT_EQ(qd::CheckedAdd<std::int32_t>(I32::max() - 1, 1), I32::max());
  EXPECT_EQ(qd::CheckedSub<std::int32_t>(I32::min() + 1, 1), I32::min());
  // 46340 is the largest integer whose square fits: 46341 squared is 2147488281, above the maximum
  // of 2147483647.
  EXPECT_EQ(qd::CheckedMul<std::int32_t>(46340, 46340), 2147395600);
  EXPECT_THROW(qd::CheckedAdd<std::int32_t>(I32::max(), 1), EIntOverflow);
  EXPECT_THROW(qd::CheckedSub<std::int32_t>(I32::min(), 1), EIntOverflow);
  EXPECT_THROW(qd::CheckedMul<std::int32_t>(46341, 46341), EIntOverflow);
  EXPECT_THROW(qd::CheckedSub<std::uint32_t>(0, 1), EIntOverflow);
  std::int32_t counter = I32::max();
  try {
    qd::CheckedInc(counter);
    FAIL() << "no overflow";
  } catch (const EIntOverflow& e) {
    EXPECT_STREQ(e.what(), "Integer overflow");
    // CheckedInc assigns only after CheckedAdd has returned, so the throw leaves the counter as it
    // was.
    EXPECT_EQ(counter, I32::max());  // unchanged
  }
}

TEST(CheckedInt, NarrowingAndIndexRaiseRangeError) {
  EXPECT_EQ(qd::CheckedCast<std::uint8_t>(255), 255);
  EXPECT_EQ(qd::CheckedCast<std::int16_t>(-32768), -32768);
  EXPECT_THROW(qd::CheckedCast<std::uint8_t>(256), ERangeError);
  EXPECT_THROW(qd::CheckedCast<std::uint32_t>(-1), ERangeError);
  EXPECT_THROW(qd::CheckedCast<std::int32_t>(std::int64_t{1} << 31), ERangeError);

  // Results are compared as text so that one column can hold a number or "range". The tie
  // 2147483647.5 goes to the even 2147483648, one past the maximum.
  const std::pair<double, const char*> rounded[] = {
      {2.5, "2"}, {3.5, "4"}, {-2.5, "-2"}, {-2.6, "-3"}, {2147483647.4, "2147483647"},
      {2147483647.5, "range"}, {std::nan(""), "range"}};
  for (const auto& [v, text] : rounded) {
    std::string got;
    try {
      got = std::to_string(qd::CheckedRound<std::int32_t>(v));
    } catch (const ERangeError&) {
      got = "range";
    }
    EXPECT_EQ(got, text) << v;
  }
  // The fraction is dropped before the range test, so this value fits although it lies below the
  // minimum.
  EXPECT_EQ(qd::CheckedTrunc<std::int32_t>(-2147483648.9), I32::min());
  EXPECT_EQ(qd::CheckedTrunc<std::int32_t>(2147483647.9), I32::max());
  EXPECT_THROW(qd::CheckedTrunc<std::int32_t>(2147483648.0), ERangeError);
  EXPECT_THROW(qd::CheckedTrunc<std::int32_t>(-2147483649.0), ERangeError);
  // The largest int64 has no exact double and would round up to this very value, 2 to the 63rd, so
  // the upper bound must be exclusive.
  EXPECT_THROW(qd::CheckedTrunc<std::int64_t>(9223372036854775808.0), ERangeError);
  EXPECT_EQ(qd::CheckedTrunc<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(qd::CheckedTrunc<std::int32_t>(std::nan("")), ERangeError);

  std::array<int, 256> fields{};
  // The assignment reaches the array because CheckedAt returns a reference to the element.
  EXPECT_NO_THROW(qd::CheckedAt(fields, 255) = 1);
  EXPECT_EQ(fields[255], 1);
  try {
    qd::CheckedAt(fields, 256);
    FAIL() << "no range error";
  } catch (const ERangeError& e) {
    EXPECT_STREQ(e.what(), "Range check error");
  }
  EXPECT_THROW(qd::CheckIndex(-1, 10), ERangeError);
  EXPECT_THROW(qd::CheckIndex(0, 0), ERangeError);
}

}  // namespace
