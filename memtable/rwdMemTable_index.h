// Memory table indexes: TrwdIndex is a list of references to stored records in the order of a
// field list; TrwdIndexes is a table's collection of them, always holding the row-order index.
//
// Invariants:
//  - An index holds only records that the store holds. An index that is not Ordered holds no
//    references at all: whenever a change cannot be reflected, or an index is marked
//    unordered, its references are dropped, and Prepare() reloads and sorts them from the
//    store before the index is read again.
//  - Stored records keep RecordNo -1, so the sort's tie-break orders equal keys by RecordID,
//    and an insert or a key update places the record exactly where a full sort would.
// The collection owns its indexes; an index refers to its table, which outlives it.
#pragma once

#include <memory>
#include <vector>

#include "memtable/rwdMemTable_compare.h"
#include "memtable/rwdMemTable_references.h"
#include "platform/db/FieldDefs.h"
#include "platform/rtl/CheckedInt.h"

class TrwdCustomMemTable;

class TrwdIndex : public TObject {
 public:
  TrwdIndex(const AnsiString& Name, TrwdCustomMemTable* DataSet, const AnsiString& FieldNames,
            TrwdMemTableCompareOptions Options, bool Sorted, bool Internal);
  TrwdIndex(const TIndexDef* Def, TrwdCustomMemTable* DataSet);
  ~TrwdIndex() override;
  TrwdIndex(const TrwdIndex&) = delete;
  TrwdIndex& operator=(const TrwdIndex&) = delete;

  static constexpr const char* RowOrderName = "__MT__ROWORDER";

  const AnsiString& Name() const { return name_; }
  const TrwdReferenceList& References() const { return references_; }
  int Count() const { return references_.Count(); }
  TrwdRecord* Reference(int Position) const;
  TrwdCustomMemTable* DataSet() const { return data_set_; }
  const AnsiString& FieldNames() const { return field_names_; }
  const TrwdFieldList& FieldList() const { return field_list_; }
  TrwdMemTableCompareOptions CompareOptions() const { return options_; }
  bool Ordered() const { return ordered_; }
  bool Sorted() const { return sorted_; }
  bool IsRowOrder() const { return row_order_; }
  bool Internal() const { return internal_; }
  // Bits of the TUpdateStatus ordinals whose records the index holds (default 7).
  std::uint8_t StatusSet() const { return status_set_; }
  void SetStatusSet(std::uint8_t Value) { status_set_ = Value; }
  bool HoldsStatus(int Status) const {
    return Status >= 0 && Status < 8 && ((status_set_ >> Status) & 1) != 0;
  }

  // Re-reads the field list over the table's present fields and layout.
  void BuildFieldList();

  int CompareRecords(const TrwdFieldList* List, const TrwdRecord* Key, const TrwdRecord* Record, bool Partial,
                     bool TieBreak) const;
  // The first reference whose key equals Key (or, under Partial, does not lie below it).
  // Position is -1 for an empty index; otherwise where the search ended.
  int Search(const TrwdFieldList* List, const TrwdRecord* Key, bool Partial, bool RespectFilter,
             int& Position, bool& Found);
  int BinarySearch(const TrwdFieldList* List, const TrwdRecord* Key, int First, int Last, bool Partial,
                   bool RespectFilter, bool FirstMatch, int& Position, bool& Found);
  int SequentialSearch(const TrwdFieldList* List, const TrwdRecord* Key, int First, int Last, bool Partial,
                       bool RespectFilter, int& Position, bool& Found);
  void SkipFilteredMatches(const TrwdFieldList* List, const TrwdRecord* Key, int Last, bool Partial,
                           int& Position, bool& Found);
  // Position of this very record, or -1.
  int SearchRecord(const TrwdRecord* Record, bool RespectFilter);
  int SearchRowOrder(std::int32_t RecordID);
  int BinarySearchRecordID(std::int32_t RecordID, bool Ascending) const;
  int SequentialSearchRecord(std::int32_t RecordID) const;
  // Inserts Stored where a full sort would put a record with these values and Stored's
  // RecordID (its key prefix taken from Values), and answers the position.
  int InsertSorted(TrwdRecord* Stored, const TrwdRecord* Values);
  // The descent that starts the reads InsertSorted of these values will make, where key
  // prefixes allow (else one with nothing to do).
  TrwdReferenceList::Prefetcher PrefetchInsert(const TrwdRecord* Values) const;

  void LoadReferences();
  void Sort(int First, int Last);
  // The sort's steps, over the references taken out of the tree for the sort.
  void QuickSort(int L, int R);
  void InsertionSort(int L, int R);
  void Swap(int I, int J);
  void Rebuild();
  void ReSort();
  // Empties the references; the index is then not Ordered.
  void Clear();
  // Reloads an unordered index; a no-op for an ordered one.
  void Prepare();
  bool FilterIndexRecord(TrwdRecord* Record);

  // Change reflection (TrwdIndexes::ReflectChanges decides which to call).
  void ReflectInsert(TrwdRecord* Record, int Position, bool IsCurrent);
  void ReflectUpdate(TrwdRecord* Stored, const TrwdRecord* NewValues, int Position, bool IsCurrent);
  void ReflectDelete(TrwdRecord* Record, int Position, bool IsCurrent);

 private:
  int TieBreak(const TrwdRecord* Key, const TrwdRecord* Record) const;
  // Key prefixes of the references (TrwdReferenceList): the first field's value in an
  // order-preserving form, for a first field of a number or date type compared as it is.
  static bool PrefixableField(const TrwdFieldList& List);
  static std::uint64_t KeyPrefix(const void* Index, const TrwdRecord* Record);
  int CompareForSort(const TrwdRecord* A, const TrwdRecord* B) const;
  TrwdRecord*& SortRef(int Position) { return sorting_[static_cast<std::size_t>(Position)]; }
  void RemoveAt(int Position);

  AnsiString name_;
  TrwdReferenceList references_;
  std::vector<TrwdRecord*> sorting_;  // the references while Sort runs
  TrwdCustomMemTable* data_set_;
  AnsiString field_names_;
  TrwdFieldList field_list_;
  TrwdMemTableCompareOptions options_;
  bool ordered_ = true;
  bool sorted_ = false;
  bool row_order_ = false;
  bool internal_ = false;
  std::uint8_t status_set_ = 7;
};

class TrwdIndexes : public TObject {
 public:
  explicit TrwdIndexes(TrwdCustomMemTable* DataSet);
  ~TrwdIndexes() override;
  TrwdIndexes(const TrwdIndexes&) = delete;
  TrwdIndexes& operator=(const TrwdIndexes&) = delete;

  int Count() const { return static_cast<int>(list_.size()); }
  TrwdIndex* Items(int Index) const { return qd::CheckedAt(list_, Index).get(); }
  TrwdIndex* RowOrderIndex() const { return row_order_; }
  TrwdIndex* GetIndexByName(const AnsiString& Name) const;
  TrwdIndex* GetByFieldNames(const AnsiString& FieldNames) const;
  TrwdIndex* AddIndex(std::unique_ptr<TrwdIndex> Index);
  TrwdIndex* AddIndexDef(const TIndexDef* Def);
  // Removes the index from the collection and hands it back (the row-order index stays).
  std::unique_ptr<TrwdIndex> DeleteIndex(TrwdIndex* Index);
  void Clear();
  void MarkAllDirty();
  void ReSortAll();
  void MarkAllUnordered();
  int Search(const TrwdFieldList& List, const TrwdRecord* Key, bool AutoAddIndex, bool RespectFilter,
             bool Partial, int& Position, bool& Found);
  void CheckRecordUniqueness(const TrwdRecord* Record, const TrwdRecord* Ignore);
  void ReflectChanges(TrwdChangeKind Kind, TrwdRecord* OldRecord, TrwdRecord* NewRecord, int Position);

 private:
  TrwdCustomMemTable* data_set_;
  std::vector<std::unique_ptr<TrwdIndex>> list_;  // the row-order index first
  TrwdIndex* row_order_ = nullptr;
};
