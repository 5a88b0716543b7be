// Fuzz target: any bytes loaded into a memory table through a stream format (see FuzzLoad).
#include <cstddef>
#include <cstdint>

#include "memtable/rwdMemTable_format_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rwdtest::FuzzLoad(data, size);
  return 0;
}
