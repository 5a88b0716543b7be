// Decoding outside UTF-8 (names from the file system) must stay in bounds and give at most one
// byte per input byte; re-encoding what came out must decode to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/os/Win1252Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string ansi = qd::Utf8ToWin1252Text(input);
  if (ansi.size() > input.size()) std::abort();
  if (qd::Utf8ToWin1252Text(qd::Win1252ToUtf8Text(ansi)) != ansi) std::abort();
  return 0;
}
