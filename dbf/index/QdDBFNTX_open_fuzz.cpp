// Fuzz target: an NTX image, opened through a memory stream and used as a table would use
// it (walks, seeks, read-ahead, inserts and deletes in both styles). Damage must raise.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbf/index/QdDBFNTX_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::vector<std::uint8_t> image(data, data + size);
  // Shared and exclusive opens: the second keeps checked pages in its cache.
  ntx_test::ExerciseImage(image, size % 2 == 0 ? dksClipper : dksApolloHalcyon,
                          size % 4 < 2 ? 2 | 64 : 16);
  return 0;
}
