// Test support for index use, Locate and Lookup: a DBF table with NTX index collections over
// records given as text, indexes built over it, and walks of the table in its current order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbf/table/QdDBFDataSet.h"
#include "dbf/table/QdDBFDataSet_testing.h"
#include "dbf/index/QdDBFNTX.h"
#include "dbf/index/QdDBFNTX_create.h"

namespace qdtest {

// A TQdDBFNTX whose collections hold NTX indexes and bags, whichever classes its constructor
// chose.
class NtxTable : public TQdDBFNTX {
 public:
  NtxTable() : TQdDBFNTX(nullptr) {
    indexes_ = std::make_unique<TIndexes>(this, TItemClassRef::Of<TQdNTXIndex>());
    index_defs_ = std::make_unique<TQdDBFIndexDefs>(this, TItemClassRef::Of<TQdNTXBag>(),
                                                    TCollection::ItemClassOf<TQdNTXOrder>());
  }
};

// An open table over its own file in a scratch folder (read-only and exclusive).
class IndexedTable {
 public:
  void Open(const std::vector<ByteVec>& Descriptors, const std::vector<std::string>& Records,
            const std::string& File = "t.dbf", std::uint32_t AccessMode = 16) {
    TableImage image;
    image.Descriptors = Descriptors;
    image.Records = Records;
    WriteBytes(dir.Path(File), image.Build());
    table.SetDBFFileName(dir.Path(File));
    table.AccessMode()->SetAccessMode(AccessMode);
    table.Open();
  }

  // Builds an index over the open table; it does not become active.
  TQdNTXIndex* Build(const AnsiString& Name, const AnsiString& Key, bool Unique = false,
                     const AnsiString& For = {}) {
    auto* index = static_cast<TQdNTXIndex*>(table.Indexes()->Add(Name));
    index->SetKeyExpresion(Key);
    if (!For.empty()) index->SetForExpresion(For);
    index->SetUnique(Unique);
    index->SetNTXFileName(dir.Path(Name + ".ntx"));
    qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    return index;
  }

  ScratchFolder dir;
  NtxTable table;
};

// The record numbers of a table from its first record in its current order.
inline std::vector<int> RecNos(TDataSet& Table) {
  std::vector<int> out;
  Table.First();
  for (int guard = 0; !Table.Eof() && guard < 1000; ++guard) {
    out.push_back(Table.RecNo());
    Table.Next();
  }
  return out;
}

}  // namespace qdtest
