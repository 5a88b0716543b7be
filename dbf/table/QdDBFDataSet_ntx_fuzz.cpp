// libFuzzer target: a DBF image and an NTX image used together through the table, as a program
// would: open with the index active, walk in index order both ways, seek, append, edit and
// delete. Input: a 32-bit little-endian length, that many bytes of DBF, then the NTX bytes.
// Walks must end and come out in the index's order, and every failure must be the engine's own
// exception; anything else stops the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_testing.h"
#include "dbf/table/QdDBFDataSet.h"
#include "platform/os/Streams.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"

namespace {

class TFuzzTable : public TQdDBFNTX {
 public:
  TFuzzTable() : TQdDBFNTX(nullptr) {
    indexes_ = std::make_unique<TIndexes>(this, TItemClassRef::Of<TQdNTXIndex>());
    index_defs_ = std::make_unique<TQdDBFIndexDefs>(this, TItemClassRef::Of<TQdNTXBag>(),
                                                    TCollection::ItemClassOf<TQdNTXOrder>());
  }
};

[[noreturn]] void Fail() { std::abort(); }

// The table in index order, both ways: each walk ends, at its end or in the index's
// damaged-file message. Limit bounds the entries a sound index holds; the first block of a
// walk is read before the index counts the walk.
void WalkTable(TQdSmartDBF& t, std::size_t Limit) {
  const std::size_t bound = Limit + static_cast<std::size_t>(t.ReadAheadCapacity());
  std::size_t n = 0;
  for (t.First(); !t.Eof(); t.Next())
    if (++n > bound) Fail();
  n = 0;
  for (t.Last(); !t.Bof(); t.Prior())
    if (++n > bound) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 128 * 1024) return 0;
  const std::uint32_t dbfSize = qd::LoadU32LE(std::span<const std::uint8_t>(data, 4), 0);
  if (dbfSize > size - 4) return 0;
  const std::uint8_t* dbf = data + 4;
  const std::uint8_t* ntx = dbf + dbfSize;
  const std::size_t ntxSize = size - 4 - dbfSize;
  try {
    TFuzzTable table;
    table.SetStorageType(pstInnerStream);
    table.Storage()->InnerStream()->Write(dbf, dbfSize);
    table.AccessMode()->SetAccessMode((size & 1) != 0 ? 2 | 64 : 2 | 16);
    table.Open();
    auto* ix = static_cast<TQdNTXIndex*>(table.Indexes()->Add("k"));
    ix->SetNTXFileName("k.ntx");
    ix->DefineBag();
    TQdDBFIndexBag* bag = ix->GetIndexBag();
    if (!bag->CreateBag()) return 0;
    bag->Stream()->Write(ntx, static_cast<std::int32_t>(ntxSize));
    bag->Close();
    ix->Open();
    ix->SetActive(true);
    // A sound walk meets each page's entries once, fewer than 128: the file's pages bound it.
    const std::size_t limit = (ntxSize / 1024 + 1) * 128;
    if (!ntx_test::WalksEndInOrder(*ix, limit)) Fail();
    WalkTable(table, limit);
    ix->SeekKey(AnsiString(reinterpret_cast<const char*>(ntx), std::min<std::size_t>(ntxSize, 8)),
                true, true, 0);
    if (table.FieldCount() > 0) {
      TField* f = table.Fields()->Fields(0);
      table.Append();
      f->SetAsString("A");
      table.Post();
      table.First();
      if (!table.Eof()) {
        table.Edit();
        f->SetAsString("B");
        table.Post();
        table.Delete();
      }
    }
    if (!ntx_test::WalksEndInOrder(*ix, limit + 8)) Fail();
    WalkTable(table, limit + 8);
    table.Close();
  } catch (const Exception&) {
    // Damage and refusals end in the engine's own exception: the expected outcome.
  }
  return 0;
}
