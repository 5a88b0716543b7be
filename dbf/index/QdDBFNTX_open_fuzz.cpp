// Fuzz target: an NTX image, opened through a memory stream and used as a table would use
// it (walks, seeks, read-ahead, inserts and deletes in both styles). Damage must raise; a walk
// of an image that opens ends, in order, within a count the file's size bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbf/index/QdDBFNTX_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::vector<std::uint8_t> image(data, data + size);
  // An image that opens walks to its end both ways, in order; a page holds fewer than 128
  // entries, so the file's pages bound the count.
  try {
    ntx_test::TFakeHost host(pstInnerStream, 2 | 64);
    TQdNTXIndex* ix = ntx_test::OpenImage(host, image, "walk.ntx");
    if (!ntx_test::WalksEndInOrder(*ix, (size / 1024 + 1) * 128)) std::abort();
  } catch (const Exception&) {
  }
  // Shared and exclusive opens: the second keeps checked pages in its cache.
  ntx_test::ExerciseImage(image, size % 2 == 0 ? dksClipper : dksApolloHalcyon,
                          size % 4 < 2 ? 2 | 64 : 16);
  return 0;
}
