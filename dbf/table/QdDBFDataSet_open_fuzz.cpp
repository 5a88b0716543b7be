// libFuzzer target: open a table over an arbitrary DBF image held in memory and read every
// record and every field. Any input must end in data or in an exception, never in a crash or
// an out-of-bounds read (the sanitizers watch).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "dbf/table/QdDBFDataSet.h"
#include "platform/os/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    TQdSmartDBF table(nullptr);
    table.Storage()->InnerStream()->Write(data, static_cast<std::int64_t>(size));
    table.SetStorageType(pstInnerStream);
    table.SetSetDeleted((size & 1) != 0);
    table.Open();
    for (int guard = 0; !table.Eof() && guard < 1000; ++guard) {
      for (int i = 0; i < table.FieldCount(); ++i) {
        try {
          (void)table.Fields()->Fields(i)->AsString();
        } catch (const std::exception&) {
          // A field this reader does not decode, or bytes that are not a value: refused.
        }
      }
      table.Next();
    }
    table.Last();
    table.Close();
  } catch (const std::exception&) {
    // A damaged image is refused with an exception; that is the expected outcome.
  }
  return 0;
}
