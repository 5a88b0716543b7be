// Memory straight from the operating system, for large working blocks.
//
// A block comes zero-filled, in whole pages, its start aligned to the system's large page
// (2 MiB), and the system is asked to back it with large pages where it has them, so that a
// block touched in full costs one fault per 2 MiB instead of one per 4 KiB. The caller owns
// the block and gives it back with UnmapLargeBlock, with the size it asked for.
#pragma once

#include <cstddef>

namespace qd::os {

inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// Bytes of zeroed memory, or nullptr when the system refuses (or Bytes is 0).
void* MapLargeBlock(std::size_t Bytes) noexcept;
// Gives back a block of MapLargeBlock; nullptr does nothing.
void UnmapLargeBlock(void* Address, std::size_t Bytes) noexcept;

}  // namespace qd::os
