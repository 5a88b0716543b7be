// Fuzz target: the compact build's readers over outside bytes. The data is written to a
// temporary file and read by the NTX iterator, and (its first two bytes choosing the key
// size) by the key block iterator. Damage must raise; every walk must end.
#include <cstddef>
#include <cstdint>

#include "dbf/base/QdDBFUtil.h"
#include "dbf/index/QdDBFNTX_compact.h"
#include "platform/os/SysFile.h"
#include "platform/rtl/Exceptions.h"

namespace {
void Drain(TQdNTXIndexIterator& It) {
  try {
    It.Open();
    for (int steps = 0; !It.Eof() && steps < 200000; ++steps) It.Next();
    It.Close();
  } catch (const Exception&) {
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024 || size < 2) return 0;
  for (int kind = 0; kind < 2; ++kind) {
    const AnsiString name = GetTmpFileName("SYSTEM_TMP_PATH");
    if (name.empty()) return 0;
    {
      THandleGuard h(FileOpen(name, fmOpenWrite | fmShareExclusive));
      FileWrite(h.Get(), data, static_cast<int>(size));
    }
    // Each iterator deletes its file.
    if (kind == 0) {
      TQdNTXIterator it(name);
      Drain(it);
    } else {
      const std::uint16_t keySize = static_cast<std::uint16_t>(1 + data[0] % 64);
      TQdNTXBlockIterator it(name, static_cast<std::uint32_t>(size), keySize);
      Drain(it);
    }
  }
  return 0;
}
