// Fuzz target: any bytes as an expression text over a small fake table (see FuzzExpression):
// no crash, no exception but the engine's, and the same key width when compiled again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dbf/expr/QdDBFParser_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = qdtest::FuzzExpression(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
