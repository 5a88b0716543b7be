// Fuzz target: any bytes as an expression text over a small fake table (see FuzzExpression).
#include <cstddef>
#include <cstdint>

#include "dbf/expr/QdDBFParser_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qdtest::FuzzExpression(data, size);
  return 0;
}
