// Test support for checks of a table and its NTX index after other processes wrote them: the
// records as a scan of the file finds them, the entries of the index in its order, and where
// the two differ.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/QdDBFNTX.h"
#include "dbf/table/QdDBFDataSet_index_testing.h"

namespace qdtest {

using TKeyEntry = std::pair<std::string, std::uint32_t>;  // key, record number

// The table Path with the index Ntx (key Key) open under Mode.
struct TIndexedFile {
  NtxTable table;
  TQdNTXIndex* index = nullptr;
  // Build: the index file is made over the table rather than opened.
  TIndexedFile(const std::string& Path, const std::string& Ntx, const AnsiString& Key,
               std::uint32_t Mode, bool Build = false) {
    table.SetDBFFileName(Path);
    table.AccessMode()->SetAccessMode(Mode);
    table.Open();
    index = static_cast<TQdNTXIndex*>(table.Indexes()->Add("K"));
    index->SetKeyExpresion(Key);
    index->SetNTXFileName(Ntx);
    if (Build)
      qd::ntx::BuildIndex(*index, false, qd::ntx::kPreSorterBlockSize, false);
    else
      index->Open();
  }
};

// The (key, record) pairs of a scan in file order: the key field of each record.
inline std::vector<TKeyEntry> ScanKeys(TIndexedFile& F, const char* KeyField) {
  std::vector<TKeyEntry> out;
  for (F.table.First(); !F.table.Eof(); F.table.Next())
    out.emplace_back(F.table.FieldByName(KeyField)->AsString(),
                     static_cast<std::uint32_t>(F.table.RecNo()));
  return out;
}

// The entries of the index in its order; a walk longer than Limit stops (and shows as such).
inline std::vector<TKeyEntry> IndexEntries(TIndexedFile& F, std::size_t Limit) {
  std::vector<TKeyEntry> out;
  for (auto r = F.index->First(); r == grOK && out.size() <= Limit; r = F.index->Next())
    out.emplace_back(F.index->GetCurrentKey(), F.index->GetCurrentRec());
  return out;
}

// The record numbers whose entries differ between the two lists.
inline std::set<std::uint32_t> Differing(const std::vector<TKeyEntry>& A,
                                         const std::vector<TKeyEntry>& B) {
  const std::multiset<TKeyEntry> a(A.begin(), A.end()), b(B.begin(), B.end());
  std::set<std::uint32_t> out;
  for (const auto& e : a)
    if (a.count(e) != b.count(e)) out.insert(e.second);
  for (const auto& e : b)
    if (a.count(e) != b.count(e)) out.insert(e.second);
  return out;
}

}  // namespace qdtest
