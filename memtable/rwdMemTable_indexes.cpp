// TrwdIndexes: a table's collection of indexes, index choice for searches, the uniqueness
// check and the fan-out of changes to every index.
#include <algorithm>

#include "memtable/rwdMemTable.h"

// Owns the indexes of one table in a vector whose first element is the row-order index, made here
// and kept by DeleteIndex and Clear, so row_order_ stays valid for the collection's life. Search
// readies the table's current index, may run through another ordered index that suits the fields,
// and translates the hit back into a position of the current one. CheckRecordUniqueness probes the
// unique indexes for an equal key. ReflectChanges passes a record change to each index, which is
// either patched in place or emptied until Prepare() reloads it.
TrwdIndexes::TrwdIndexes(TrwdCustomMemTable* DataSet) : data_set_(DataSet) {
  auto rowOrder = std::make_unique<TrwdIndex>(TrwdIndex::RowOrderName, DataSet, "",
                                              TrwdMemTableCompareOptions{}, false, true);
  row_order_ = rowOrder.get();
  list_.push_back(std::move(rowOrder));
}

TrwdIndexes::~TrwdIndexes() = default;

TrwdIndex* TrwdIndexes::GetIndexByName(const AnsiString& Name) const {
  const AnsiString wanted = UpperCase(Name);
  for (const auto& index : list_)
    if (UpperCase(index->Name()) == wanted) return index.get();
  return nullptr;
}

// The whole list is compared as text, ignoring case: "A;B" finds "a;b", but "b;a" does not.
TrwdIndex* TrwdIndexes::GetByFieldNames(const AnsiString& FieldNames) const {
  const AnsiString wanted = UpperCase(FieldNames);
  for (const auto& index : list_)
    if (UpperCase(index->FieldNames()) == wanted) return index.get();
  return nullptr;
}

TrwdIndex* TrwdIndexes::AddIndex(std::unique_ptr<TrwdIndex> Index) {
  list_.push_back(std::move(Index));
  // The pointer survives later additions, since a growing vector moves the owning pointers and not
  // the indexes.
  return list_.back().get();
}

TrwdIndex* TrwdIndexes::AddIndexDef(const TIndexDef* Def) {
  if (Def->Fields().empty()) throw EMemTableError("Missing Name or FieldNames in IndexDef!");
  return AddIndex(std::make_unique<TrwdIndex>(Def, data_set_));
}

std::unique_ptr<TrwdIndex> TrwdIndexes::DeleteIndex(TrwdIndex* Index) {
  if (Index == nullptr || Index == row_order_) return nullptr;
  auto it = std::find_if(list_.begin(), list_.end(), [Index](const auto& p) { return p.get() == Index; });
  if (it == list_.end()) return nullptr;
  // The table is told while the index is still alive and in the list.
  data_set_->IndexRemoved(Index);
  std::unique_ptr<TrwdIndex> removed = std::move(*it);
  list_.erase(it);
  return removed;
}

void TrwdIndexes::Clear() {
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) (*it)->Clear();
  // Runs backwards so that an erase shifts only elements already visited.
  for (std::size_t i = list_.size(); i-- > 0;) {
    if (list_[i].get() == row_order_) continue;
    data_set_->IndexRemoved(list_[i].get());
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TrwdIndexes::MarkAllDirty() {
  for (const auto& index : list_) index->Clear();
}

void TrwdIndexes::ReSortAll() {
  for (const auto& index : list_) index->ReSort();
}

void TrwdIndexes::MarkAllUnordered() {
  // Unordered means empty here: the references are reloaded before the index is read.
  for (const auto& index : list_) index->Clear();
}

int TrwdIndexes::Search(const TrwdFieldList& List, const TrwdRecord* Key, bool AutoAddIndex,
                        bool RespectFilter, bool Partial, int& Position, bool& Found) {
  Position = -1;
  Found = false;
  TrwdIndex* current = data_set_->CurIndex();
  current->Prepare();
  TrwdIndex* chosen = nullptr;
  // With 20 references or fewer no other index is looked for, and the scan at the end does the
  // work.
  if (current->Ordered() && current->Count() > 20) {
    // Goes from the newest index to the oldest, so the row-order index is tried last. Unordered
    // indexes are passed over, not reloaded.
    for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
      TrwdIndex* index = it->get();
      if (index->Ordered() && TrwdCustomMemTable::FindIndexForFields(index->FieldList(), List)) {
        chosen = index;
        break;
      }
    }
    if (chosen == nullptr && AutoAddIndex) {
      AnsiString names;
      for (int i = 0; i < List.Count(); ++i) {
        if (i > 0) names += ";";
        names += List.Fields(i)->FieldName();
      }
      const AnsiString name = "__MT__AUTO_" + names;
      data_set_->AddIndex(name, names, TIndexOptions{ixCaseInsensitive}, 7);
      chosen = GetIndexByName(name);
      if (chosen != nullptr) chosen->Prepare();
    }
  }
  TrwdFieldList wanted;
  // The options are merged into a copy, leaving the caller's list as it was. They matter to the
  // result: through a case-insensitive automatic index, "NAME7" finds "Name7".
  List.AssignTo(wanted);
  if (chosen != nullptr) {
    chosen->FieldList().MergeOptionsTo(wanted);
    bool found = false;
    const int result = chosen->Search(&wanted, Key, Partial, RespectFilter, Position, found);
    const bool inside = Position >= 0 && Position < chosen->Count();
    // A negative result means the key lies below the record, which a partial search accepts as a
    // hit.
    if (inside && (found || (Partial && result < 0))) {
      Found = true;
      if (chosen != current) {
        // A position in the chosen index means nothing in the current one, so the same record is
        // looked up there. If it is not found there, Found turns false although result keeps its
        // value.
        Position = current->SearchRecord(chosen->Reference(Position), RespectFilter);
        Found = Position >= 0 && Position < current->Count();
      }
    } else {
      Found = false;
    }
    return result;
  }
  current->FieldList().MergeOptionsTo(wanted);
  const bool skipHidden = RespectFilter && data_set_->IsFilterInForce();
  int result = 0;
  for (int i = 0; i < current->Count(); ++i) {
    TrwdRecord* record = current->Reference(i);
    if (data_set_->RecalcOnIndex()) data_set_->RecalcRecord(record);
    result = data_set_->Common()->CompareRecords(wanted, 0, Key, record, false, Partial, mtcsDifferent);
    // The filter runs only for records that match, and a hidden match lets the scan go on to the
    // next equal.
    if (result == 0 && skipHidden && !data_set_->FilterRecord(record, false)) continue;
    if (result == 0 || (Partial && result < 0)) {
      Position = i;
      Found = true;
      return result;
    }
  }
  // Callers must go by Found: the value here is just the last comparison, and 0 for an empty
  // index.
  return result;
}

void TrwdIndexes::CheckRecordUniqueness(const TrwdRecord* Record, const TrwdRecord* Ignore) {
  if (!data_set_->EnableIndexes()) return;
  for (const auto& index : list_) {
    const TrwdMemTableCompareOptions options = index->CompareOptions();
    if (!options.Contains(mtcoUnique) || options.Contains(mtcoNonMaintained)) continue;
    int position = -1;
    bool found = false;
    // The filter is ignored, so a record it hides still counts as a duplicate.
    index->Search(nullptr, Record, false, false, position, found);
    // Ignore lets a record keep its own key: with keys 1 and 2, editing another field of 2 finds
    // only itself, while changing 2 to 1 finds the other record and raises.
    if (found && index->Reference(position) != nullptr && index->Reference(position) != Ignore)
      throw EMemTableDupKey(rwdconsts::SDuplicateKey);
  }
}

void TrwdIndexes::ReflectChanges(TrwdChangeKind Kind, TrwdRecord* OldRecord, TrwdRecord* NewRecord,
                                 int Position) {
  // Each index's leaf is on its way before the first insert waits for one: the descents go
  // down a level each in turn, a few indexes at a time.
  if (Kind == mtckInsert && list_.size() > 2) {
    constexpr std::size_t together = 8;
    // Eleven indexes, for example, are handled as a group of eight and then one of three.
    for (std::size_t first = 0; first < list_.size(); first += together) {
      TrwdReferenceList::Prefetcher ahead[together];
      const std::size_t n = std::min(together, list_.size() - first);
      for (std::size_t i = 0; i < n; ++i) ahead[i] = list_[first + i]->PrefetchInsert(NewRecord);
      for (bool more = true; more;) {
        more = false;
        // Step() must stand before "|| more"; the other way round, the first descent with work
        // left would keep the later ones from stepping in that round.
        for (std::size_t i = 0; i < n; ++i) more = ahead[i].Step() || more;
      }
    }
  }
  for (const auto& owned : list_) {
    TrwdIndex* index = owned.get();
    const bool isCurrent = index == data_set_->CurIndex();
    // With maintenance switched off, a delete is still taken out of the current index, while the
    // others are emptied.
    const bool maintained = !index->CompareOptions().Contains(mtcoNonMaintained) &&
                            (data_set_->EnableIndexes() || (Kind == mtckDelete && isCurrent));
    if (!maintained) {
      // An update moves no record in row order, so these references remain right and need no
      // reload.
      if (index->IsRowOrder() && Kind == mtckUpdate) continue;
      index->Clear();  // reloaded from the store before it is read again
      continue;
    }
    if (!index->Ordered()) continue;  // holds nothing; reloaded on use
    switch (Kind) {
      case mtckInsert:
        // Position refers to the current index only, so the others get -1. An index whose status
        // set leaves out inserted records is not given the new one.
        if (index->HoldsStatus(usInserted))
          index->ReflectInsert(NewRecord, isCurrent ? Position : -1, isCurrent);
        break;
      case mtckUpdate:
        index->ReflectUpdate(OldRecord, NewRecord, isCurrent ? Position : -1, isCurrent);
        break;
      case mtckDelete:
        index->ReflectDelete(OldRecord, isCurrent ? Position : -1, isCurrent);
        break;
    }
  }
}
