/*
 * Maps real blocks of sizes around the page and large-page boundaries and checks alignment, zero
 * fill and writability, then the requests that must give no block.
 */
#include "platform/os/SysMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(SysMemory, LargeBlocksAreZeroAlignedAndWritableWholly) {
  for (std::size_t bytes : {std::size_t{1}, std::size_t{4096}, std::size_t{5000},
                            qd::os::kLargePage, 3 * qd::os::kLargePage + 17}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<std::uint8_t*>(qd::os::MapLargeBlock(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % qd::os::kLargePage, 0u);
    bool zero = true;
    for (std::size_t i = 0; i < bytes; ++i) zero = zero && p[i] == 0;
    EXPECT_TRUE(zero);
    // Writing to the last byte asked for would fault if the trimming had cut off too much.
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(p[bytes - 1], 0xA5);
    qd::os::UnmapLargeBlock(p, bytes);
  }
}

TEST(SysMemory, NothingAskedGivesNothing) {
  EXPECT_EQ(qd::os::MapLargeBlock(0), nullptr);
  // SIZE_MAX must stop at the range check, since rounding it up would wrap.
  EXPECT_EQ(qd::os::MapLargeBlock(SIZE_MAX), nullptr);
  qd::os::UnmapLargeBlock(nullptr, 4096);  // does nothing
}

}  // namespace
