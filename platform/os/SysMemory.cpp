/*
 * Takes private anonymous mappings from mmap and cuts them to start on a kLargePage boundary. No
 * length is stored: unmapping repeats the page rounding of mapping, so the caller must pass the
 * size it asked for.
 */
#include "platform/os/SysMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qd::os {

namespace {
std::size_t PageRounded(std::size_t Bytes) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (Bytes + page - 1) / page * page;
}
}  // namespace

void* MapLargeBlock(std::size_t Bytes) noexcept {
  // The upper bound keeps the rounding and the added spare from wrapping around.
  if (Bytes == 0 || Bytes > SIZE_MAX / 2 - kLargePage) return nullptr;
  const std::size_t size = PageRounded(Bytes);
  // Mapped with room to spare, then cut to an aligned start: the system backs only aligned
  // stretches with large pages.
  const std::size_t spare = size + kLargePage;
  void* p = mmap(nullptr, spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  // A base of 0x7F0000001000 gives 0x7F0000200000: 0x1FF000 bytes go back in front and 0x1000
  // behind.
  const std::uintptr_t start = (base + kLargePage - 1) / kLargePage * kLargePage;
  if (start > base) munmap(p, start - base);
  const std::uintptr_t end = base + spare;
  if (end > start + size) munmap(reinterpret_cast<void*>(start + size), end - (start + size));
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void UnmapLargeBlock(void* Address, std::size_t Bytes) noexcept {
  if (Address != nullptr && Bytes > 0) munmap(Address, PageRounded(Bytes));
}

}  // namespace qd::os
