// TrwdIndex: ordering, searching and keeping one index in step with the store.
#include <algorithm>
#include <bit>
#include <cmath>

#include "memtable/rwdMemTable.h"
#include "platform/rtl/CheckedInt.h"

namespace {

// Progress 0 on entry and 100 on every way out.
class ProgressScope {
 public:
  // If the first report throws, the object was never built, so no closing 100 follows and the
  // caller gets the exception.
  ProgressScope(TrwdCustomMemTable* Table, TrwdProgressCode Code) : table_(Table), code_(Code) {
    table_->Progress(0, code_);
  }
  ~ProgressScope() {
    // The destructor may run while another exception unwinds, where a second one would end the
    // program, so whatever a progress handler throws here is dropped.
    try {
      table_->Progress(100, code_);
    } catch (...) {
    }
  }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  TrwdCustomMemTable* table_;
  TrwdProgressCode code_;
};

}  // namespace

TrwdIndex::TrwdIndex(const AnsiString& Name, TrwdCustomMemTable* DataSet, const AnsiString& FieldNames,
                     TrwdMemTableCompareOptions Options, bool Sorted, bool Internal)
    : name_(Name),
      data_set_(DataSet),
      field_names_(FieldNames),
      options_(Options),
      sorted_(Sorted),
      row_order_(Name == RowOrderName && Internal),
      internal_(Internal) {
  // Over an empty store there is nothing to sort, so the index counts as ordered at once;
  // otherwise the first Prepare loads and sorts it.
  ordered_ = data_set_->Common()->RecordCount() == 0;
  BuildFieldList();
}

namespace {

// An order-preserving 64-bit form of a value, for the key prefixes.
std::uint64_t OrderedBits(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

std::uint64_t OrderedBits(double v) {
  if (std::isnan(v)) return ~std::uint64_t{0};  // after every number, like the comparison
  if (v == 0) v = 0;                            // -0.0 as 0.0
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

}  // namespace

// Only the first field feeds the prefix, so it alone is tested. Ignoring nulls rules a prefix out,
// because KeyPrefix gives null a fixed place before the values. A kind added here needs a matching
// case in KeyPrefix, or it is read there as a 32-bit integer.
bool TrwdIndex::PrefixableField(const TrwdFieldList& List) {
  if (List.Count() == 0 || List.FieldNos(0) < 1 || List.Options(0).Contains(mtifoIgnoreNull)) return false;
  switch (List.Fields(0)->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
    case ftWord:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
      return true;
    default:
      return false;
  }
}

// Gives a number whose order never contradicts that of the first field; equal prefixes decide
// nothing and leave the rest to CompareRecords. Null is 0 and every value has the top bit set, so
// the two cannot meet.
std::uint64_t TrwdIndex::KeyPrefix(const void* Index, const TrwdRecord* Record) {
  const auto& self = *static_cast<const TrwdIndex*>(Index);
  const TrwdFieldList& list = self.field_list_;
  const auto offset = static_cast<std::size_t>(list.Offsets(0));
  if (offset >= Record->DataSize) return 0;
  std::uint64_t key = 0;  // null: before every value
  if (Record->Data[offset] != 0) {
    const qd::Bytes value = Record->Bytes().subspan(offset + 1);
    // A value of 32 bits or fewer fits whole beside the top bit, so that distinct values never
    // tie (keys in order would tie in pairs and read a record each time); a 64-bit one loses its
    // lowest bit, ties left to the full comparison.
    constexpr std::uint64_t top = std::uint64_t{1} << 63;
    // Adding 2^31 makes any 32-bit value non-negative while keeping the order: -1 gives 7FFFFFFF
    // and 0 gives 80000000 in the low half.
    const auto narrow = [](std::int64_t v) {
      return top | static_cast<std::uint64_t>(v + (std::int64_t{1} << 31));
    };
    switch (list.Fields(0)->DataType()) {
      case ftSmallint:
        key = narrow(static_cast<std::int16_t>(qd::LoadU16LE(value)));
        break;
      case ftWord:
        key = narrow(qd::LoadU16LE(value));
        break;
      // The shift frees the top bit for the not-null mark at the cost of the lowest bit: 10 and 11
      // both end in 5 and so tie.
      case ftLargeint:
        key = (OrderedBits(static_cast<std::int64_t>(qd::LoadU64LE(value))) >> 1) | top;
        break;
      case ftFloat:
      case ftCurrency:
      case ftDateTime:
        key = (OrderedBits(qd::LoadF64LE(value)) >> 1) | top;
        break;
      default:  // the 32-bit kinds
        key = narrow(static_cast<std::int32_t>(qd::LoadU32LE(value)));
        break;
    }
  }
  // The complement reverses the order for a descending field, which also moves null from before
  // every value to after them all.
  return list.Options(0).Contains(mtifoDescending) ? ~key : key;
}

TrwdIndex::TrwdIndex(const TIndexDef* Def, TrwdCustomMemTable* DataSet)
    : TrwdIndex(Def->Name(), DataSet, Def->Fields(), IndexOptionsToCompareOptions(Def->Options()), true,
                false) {}

TrwdIndex::~TrwdIndex() = default;

// Must run again whenever the field names or options change. The key function is taken off first,
// since KeyPrefix reads the field list being rebuilt here, and is put back only when the new list
// allows it.
void TrwdIndex::BuildFieldList() {
  field_list_.Clear();
  references_.Clear();
  references_.SetKeyFunction(nullptr, nullptr);
  if (field_names_.empty()) return;
  TrwdCustomMemTable::BuildFieldList(data_set_, data_set_, field_list_, field_names_);
  // These options of the whole index become options of each named field, where the comparison
  // reads them. Uniqueness has no counterpart here; Rebuild checks it.
  static constexpr std::pair<TrwdMemTableCompareOption, TrwdifoOption> folded[] = {
      {mtcoDescending, mtifoDescending},
      {mtcoCaseInsensitive, mtifoCaseInsensitive},
      {mtcoPartialKey, mtifoPartial},
      {mtcoIgnoreNullKey, mtifoIgnoreNull},
      {mtcoIgnoreLocale, mtifoIgnoreLocale}};
  for (const auto& [option, fieldOption] : folded)
    if (options_.Contains(option))
      TrwdCustomMemTable::SetFieldListOption(data_set_, field_list_, fieldOption, field_names_);
  if (PrefixableField(field_list_)) references_.SetKeyFunction(&KeyPrefix, this);
}

// A position out of range gives null, so the Reflect methods can test a remembered position that
// no longer fits the list.
TrwdRecord* TrwdIndex::Reference(int Position) const {
  if (Position < 0 || Position >= Count()) return nullptr;
  return references_.At(Position);
}

// ---- comparison -----------------------------------------------------------------------------

int TrwdIndex::TieBreak(const TrwdRecord* Key, const TrwdRecord* Record) const {
  // Orders records whose keys are equal. When both have a negative RecordNo the lower RecordID
  // comes first; when one has, that one comes first; otherwise they stay equal. A leading
  // descending field turns the result round: IDs 7 and 9 give -1 ascending and 1 descending.
  int result;
  if (Key->RecordNo < 0 && Record->RecordNo < 0)
    result = Key->RecordID < Record->RecordID ? -1 : Key->RecordID > Record->RecordID ? 1 : 0;
  else if (Key->RecordNo < 0)
    result = -1;
  else if (Record->RecordNo < 0)
    result = 1;
  else
    result = 0;
  if (field_list_.Count() > 0 && field_list_.Options(0).Contains(mtifoDescending)) result = -result;
  return result;
}

// Negative means Key sorts before Record. Without a List the index's own fields are compared.
int TrwdIndex::CompareRecords(const TrwdFieldList* List, const TrwdRecord* Key, const TrwdRecord* Record,
                              bool Partial, bool TieBreak) const {
  const TrwdFieldList& list = List != nullptr ? *List : field_list_;
  int result = data_set_->Common()->CompareRecords(list, 0, Key, Record, false, Partial, mtcsDifferent);
  if (result == 0 && TieBreak) result = this->TieBreak(Key, Record);
  return result;
}

// The tie-break matters because QuickSort does not keep equal records in their former order.
int TrwdIndex::CompareForSort(const TrwdRecord* A, const TrwdRecord* B) const {
  return CompareRecords(nullptr, A, B, false, true);
}

// ---- searching ------------------------------------------------------------------------------

int TrwdIndex::Search(const TrwdFieldList* List, const TrwdRecord* Key, bool Partial, bool RespectFilter,
                      int& Position, bool& Found) {
  // Declared before the lock, so the closing progress report comes after the lock has been
  // released.
  ProgressScope progress(data_set_, mtpcSearch);
  TrwdStoreLock lock(*data_set_->Common());
  // This may reload the references, so Count must not be read before it.
  Prepare();
  Found = false;
  Position = -1;
  // The result is 0 here although nothing matched; callers must look at Found, not at the return
  // value alone.
  if (references_.Empty()) return 0;
  const int last = Count() - 1;
  // Halving needs references ordered by key, which row order does not give. A List passed in must
  // agree with the index's own leading fields for the same reason. Short lists are simply scanned.
  if (ordered_ && !row_order_ && Count() >= 21)
    return BinarySearch(List, Key, 0, last, Partial, RespectFilter, true, Position, Found);
  return SequentialSearch(List, Key, 0, last, Partial, RespectFilter, Position, Found);
}

// Returns the last comparison; on a miss, Position is where Key would go. With keys 10, 20, 20,
// 20, 30, looking for 20 hits position 2 and, with FirstMatch, steps back to 1; looking for 25
// ends with Found false and Position 4.
int TrwdIndex::BinarySearch(const TrwdFieldList* List, const TrwdRecord* Key, int First, int Last,
                            bool Partial, bool RespectFilter, bool FirstMatch, int& Position, bool& Found) {
  Found = false;
  int lo = std::max(First, 0);
  int hi = std::min(Last, Count() - 1);
  int c = 0;
  Position = lo;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    c = CompareRecords(List, Key, references_.At(mid), false, false);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      int at = mid;
      if (FirstMatch) {
        while (at > 0 &&
               CompareRecords(List, Key, references_.At(at - 1), Partial, false) == 0)
          --at;
      }
      Position = at;
      Found = true;
      c = 0;
      break;
    }
  }
  if (!Found) Position = lo;
  if (data_set_->IsFilterInForce() && RespectFilter && Found && Position >= 0 && Position < Count())
    SkipFilteredMatches(List, Key, std::min(Last, Count() - 1), Partial, Position, Found);
  return c;
}

void TrwdIndex::SkipFilteredMatches(const TrwdFieldList* List, const TrwdRecord* Key, int Last, bool Partial,
                                    int& Position, bool& Found) {
  // A visible match stays as it is. Otherwise the first visible match further on replaces it; if
  // there is none, Found turns false while Position still names the hidden record.
  if (data_set_->FilterRecord(references_.At(Position), false)) return;
  for (int at = Position + 1; at <= Last; ++at) {
    TrwdRecord* record = references_.At(at);
    const int c = CompareRecords(List, Key, record, Partial, false);
    if ((c == 0 || (Partial && c < 0)) && data_set_->FilterRecord(record, false)) {
      Position = at;
      return;
    }
  }
  Found = false;
}

int TrwdIndex::SequentialSearch(const TrwdFieldList* List, const TrwdRecord* Key, int First, int Last,
                                bool Partial, bool RespectFilter, int& Position, bool& Found) {
  // Needs no order, so it also serves row order. A miss leaves Position one past the range.
  Found = false;
  Position = -1;
  Last = std::min(Last, Count() - 1);
  if (Last < First) {
    Position = Last + 1;
    return 0;
  }
  const bool skipHidden = data_set_->IsFilterInForce() && RespectFilter;
  int c = 0;
  for (int i = First; i <= Last; ++i) {
    // The product is taken in 64 bits because an int would overflow after some 21 million records.
    if (i % 100 == 0)
      data_set_->Progress(static_cast<int>(std::int64_t{i - First} * 100 / (std::int64_t{Last} - First + 1)),
                          mtpcSearch);
    TrwdRecord* record = references_.At(i);
    // Calculated values have to be brought up to date before the comparison reads them.
    if (data_set_->RecalcOnIndex()) data_set_->RecalcRecord(record);
    c = CompareRecords(List, Key, record, Partial, false);
    if (c == 0 && skipHidden && !data_set_->FilterRecord(record, false)) continue;
    // With Partial, the first record sorting after Key also ends the search as found, and the
    // negative result tells the caller it was not an equal one.
    if (c == 0 || (Partial && c < 0)) {
      Position = i;
      Found = true;
      return c;
    }
  }
  Position = Last + 1;
  return c;
}

int TrwdIndex::SequentialSearchRecord(std::int32_t RecordID) const {
  for (int i = 0; i < Count(); ++i) {
    if (i % 100 == 0 && Count() > 0) data_set_->Progress(i * 100 / Count(), mtpcSearch);
    if (references_.At(i)->RecordID == RecordID) return i;
  }
  return -1;
}

// Ascending states which way the IDs run. In 9, 7, 4 read as descending, looking for 9 probes 7
// first and then goes left. On a list in neither order it may miss a record, but a hit is always
// the right ID.
int TrwdIndex::BinarySearchRecordID(std::int32_t RecordID, bool Ascending) const {
  int lo = 0;
  int hi = Count() - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo + 1) / 2;
    const std::int32_t id = references_.At(mid)->RecordID;
    if (id == RecordID) return mid;
    if ((RecordID < id) == Ascending)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// ReflectInsert can put a record in the middle of the row order, so the IDs need not run one way.
// Both directions are tried, and a scan settles a double miss.
int TrwdIndex::SearchRowOrder(std::int32_t RecordID) {
  if (ordered_ && row_order_) {
    int at = BinarySearchRecordID(RecordID, true);
    if (at < 0) at = BinarySearchRecordID(RecordID, false);
    if (at >= 0) return at;
  }
  return SequentialSearchRecord(RecordID);
}

// Finds this very record, not just an equal key: the key search gives the first equal one and the
// walk compares RecordIDs until the key changes. If that fails, for instance because the filter
// hides the matches, the scan by ID decides, and it ignores the filter.
int TrwdIndex::SearchRecord(const TrwdRecord* Record, bool RespectFilter) {
  TrwdStoreLock lock(*data_set_->Common());
  data_set_->Progress(0, mtpcSearch);
  Prepare();
  if (Record == nullptr) return -1;
  if (ordered_ && Count() > 5) {
    if (row_order_) {
      const int at = SearchRowOrder(Record->RecordID);
      if (at >= 0) return at;
    } else {
      int position = -1;
      bool found = false;
      BinarySearch(nullptr, Record, 0, Count() - 1, false, RespectFilter, true, position, found);
      if (found) {
        for (int at = position; at < Count(); ++at) {
          const TrwdRecord* ref = references_.At(at);
          if (ref->RecordID == Record->RecordID) return at;
          if (CompareRecords(nullptr, Record, ref, false, false) != 0) break;
        }
      }
    }
  }
  return SequentialSearchRecord(Record->RecordID);
}

// Stored is the pointer that goes into the list, while Values supplies the key; they differ during
// an update, when Stored still has its old values. With equal keys at IDs 10 and 11, a new ID 12
// goes after both, or before both when the first field descends.
int TrwdIndex::InsertSorted(TrwdRecord* Stored, const TrwdRecord* Values) {
  struct Context {
    const TrwdIndex* index;
    const TrwdRecord* values;
    std::int32_t id;
    bool descending;
  } const context{this, Values, Stored->RecordID,
                  field_list_.Count() > 0 && field_list_.Options(0).Contains(mtifoDescending)};
  // A reference comes before the new record when it sorts below it, equal keys by RecordID.
  const auto before = [](const void* c, const TrwdRecord* ref) {
    const auto& x = *static_cast<const Context*>(c);
    int r = x.index->CompareRecords(nullptr, x.values, ref, false, false);
    if (r == 0) {
      r = x.id < ref->RecordID ? -1 : x.id > ref->RecordID ? 1 : 0;
      if (x.descending) r = -r;
    }
    return r > 0;
  };
  // The prefixes agree with the built-in comparison only.
  const TrwdCustomMemTable* owner = data_set_->Common()->Owner();
  // A comparison handler may order values differently from their prefixes, so with one assigned
  // every step uses the full comparison.
  const bool useKey = references_.HasKeys() && (owner == nullptr || !owner->OnCompareFields);
  return references_.InsertAtBound(before, &context, useKey, useKey ? KeyPrefix(this, Values) : 0, Stored, Values);
}

// Uses the same conditions as InsertSorted, plus row order, which inserts by position and has no
// search to prepare for.
TrwdReferenceList::Prefetcher TrwdIndex::PrefetchInsert(const TrwdRecord* Values) const {
  const TrwdCustomMemTable* owner = data_set_->Common()->Owner();
  if (row_order_ || !references_.HasKeys() || (owner != nullptr && owner->OnCompareFields)) return {};
  return {references_, KeyPrefix(this, Values)};
}

// ---- loading and sorting --------------------------------------------------------------------

bool TrwdIndex::FilterIndexRecord(TrwdRecord* Record) {
  // Accept starts as true, so a handler that leaves it alone keeps the record. The previous filter
  // record is put back even when the handler throws, which also lets calls nest.
  if (!data_set_->OnFilterIndex) return true;
  bool accept = true;
  TrwdRecord* previous = data_set_->IndexFilterRecord();
  data_set_->SetIndexFilterRecord(Record);
  struct Restore {
    TrwdCustomMemTable* table;
    TrwdRecord* record;
    ~Restore() { table->SetIndexFilterRecord(record); }
  } restore{data_set_, previous};
  data_set_->OnFilterIndex(data_set_, this, accept);
  return accept;
}

// Collects the records in ID order and leaves the index unordered until Rebuild. If the filter
// handler throws, the list stays empty and ordered_ false. Deleted records enter only under
// versioning.
void TrwdIndex::LoadReferences() {
  TrwdCommon& store = *data_set_->Common();
  TrwdStoreLock lock(store);
  references_.Clear();
  ordered_ = false;
  std::vector<TrwdRecord*> loaded;
  loaded.reserve(static_cast<std::size_t>(store.RecordCount()));
  for (int id = 0; id < store.RecordCount(); ++id) {
    TrwdRecord* record = store.RecordByID(id);
    if (record == nullptr || !HoldsStatus(record->UpdateStatus)) continue;
    if (record->UpdateStatus == usDeleted && !store.EnableVersioning()) continue;
    if (FilterIndexRecord(record)) loaded.push_back(record);
  }
  references_.Assign(loaded);
}

void TrwdIndex::Swap(int I, int J) { std::swap(SortRef(I), SortRef(J)); }

void TrwdIndex::QuickSort(int L, int R) {
  // Median of three leaves a sentinel at each end, and the scans are bounded as well, so a
  // handler that compares inconsistently cannot lead them out of the range.
  while (R - L >= 5) {
    const int m = L + (R - L) / 2;
    if (CompareForSort(SortRef(L), SortRef(m)) > 0) Swap(L, m);
    if (CompareForSort(SortRef(L), SortRef(R)) > 0) Swap(L, R);
    if (CompareForSort(SortRef(m), SortRef(R)) > 0) Swap(m, R);
    // The pivot waits next to the right end, outside both scans, until the swap after the loop
    // puts it in its final place.
    Swap(m, R - 1);
    TrwdRecord* pivot = SortRef(R - 1);
    int i = L;
    int j = R - 1;
    for (;;) {
      do ++i;
      while (i < R - 1 && CompareForSort(SortRef(i), pivot) < 0);
      do --j;
      while (j > L && CompareForSort(SortRef(j), pivot) > 0);
      if (j < i) break;
      Swap(i, j);
    }
    Swap(i, R - 1);
    // Recurse into the smaller side, loop over the larger one.
    if (j - L < R - (i + 1)) {
      // Each nested call gets at most half of the range, so even a million records nest only about
      // 20 deep.
      QuickSort(L, j);
      L = i + 1;
    } else {
      QuickSort(i + 1, R);
      R = j;
    }
  }
}

// Finishes what QuickSort leaves: runs of at most five records, each already in its proper region,
// so a record moves only a few places.
void TrwdIndex::InsertionSort(int L, int R) {
  for (int i = L + 1; i <= R; ++i) {
    TrwdRecord* moving = SortRef(i);
    int j = i;
    while (j > L && CompareForSort(SortRef(j - 1), moving) > 0) {
      SortRef(j) = SortRef(j - 1);
      --j;
    }
    SortRef(j) = moving;
  }
}

void TrwdIndex::Sort(int First, int Last) {
  First = std::max(First, 0);
  Last = std::min(Last, Count() - 1);
  if (First < Last) {
    // Sorting works on a copy because a comparison handler may throw; the references then keep
    // their former order and ordered_ is not set. The swap on release gives the memory back, which
    // clearing the vector would not.
    sorting_ = references_.ToVector();
    struct Release {
      std::vector<TrwdRecord*>& work;
      ~Release() { std::vector<TrwdRecord*>().swap(work); }
    } release{sorting_};
    QuickSort(First, Last);
    InsertionSort(First, Last);
    references_.Assign(sorting_);
  }
  ordered_ = true;
}

void TrwdIndex::Rebuild() {
  if (!sorted_) {
    ordered_ = true;
    return;
  }
  ProgressScope progress(data_set_, mtpcSort);
  TrwdStoreLock lock(*data_set_->Common());
  Sort(0, Count() - 1);
  // After sorting, equal keys are neighbours, so one pass finds any duplicate. The tie-break is
  // left out, since it could make two equal keys look different.
  if (options_.Contains(mtcoUnique)) {
    for (int i = 1; i < Count(); ++i)
      if (CompareRecords(nullptr, Reference(i - 1), Reference(i), false, false) == 0)
        throw EMemTableDupKey(rwdconsts::SDuplicateKey);
  }
}

void TrwdIndex::ReSort() {
  if (data_set_->CursorOpen()) {
    try {
      LoadReferences();
      if (!references_.Empty())
        Rebuild();
      else
        ordered_ = true;
    } catch (...) {
      // Clearing also resets ordered_, which Rebuild has already set when a duplicate key is
      // found, so the next Prepare tries again.
      Clear();  // an index that could not be ordered holds nothing
      throw;
    }
  } else {
    references_.Clear();
    ordered_ = true;
  }
  // The reload may have shortened the list, so the current position is drawn back to its last
  // record, or to -1 when it is empty.
  if (data_set_->CurIndex() == this && data_set_->CurRecNo() >= Count())
    data_set_->SetCurRecNoClamped(Count() - 1);
}

void TrwdIndex::Clear() {
  references_.Clear();
  ordered_ = false;
}

void TrwdIndex::Prepare() {
  if (!ordered_) ReSort();
}

// ---- keeping in step ------------------------------------------------------------------------

void TrwdIndex::RemoveAt(int Position) { references_.Erase(Position); }

void TrwdIndex::ReflectInsert(TrwdRecord* Record, int Position, bool IsCurrent) {
  int at;
  // Row order goes by position: a current index given Position 3 inserts at 2, and without a
  // position the record goes to the end.
  if (row_order_) {
    at = IsCurrent && Position >= 0 ? std::clamp(Position - 1, 0, Count()) : Count();
    references_.Insert(at, Record);
  } else {
    at = InsertSorted(Record, Record);
  }
  if (IsCurrent) data_set_->SetRememberedPosition(at);
}

// Must run before the new values are copied into Stored, because the old entry is found by the old
// key. It is removed before the insertion so that an entry out of place cannot mislead the search.
void TrwdIndex::ReflectUpdate(TrwdRecord* Stored, const TrwdRecord* NewValues, int Position, bool IsCurrent) {
  if (row_order_) return;
  const bool keepsModified = HoldsStatus(usModified);
  // An unchanged key keeps its place, so only the remembered position is updated.
  if (keepsModified && CompareRecords(nullptr, Stored, NewValues, false, false) == 0) {
    if (IsCurrent) data_set_->SetRememberedPosition(NewValues->RecordNo);
    return;
  }
  int at = -1;
  // The caller's position saves a search, but only while it still points at this record.
  if (IsCurrent && Position >= 0 && Reference(Position) == Stored)
    at = Position;
  else
    at = SearchRecord(Stored, false);
  if (at >= 0) RemoveAt(at);
  if (keepsModified) {
    const int to = InsertSorted(Stored, NewValues);  // the stored record takes those values next
    if (IsCurrent) data_set_->SetRememberedPosition(to);
  }
}

void TrwdIndex::ReflectDelete(TrwdRecord* Record, int Position, bool IsCurrent) {
  // Under versioning a deleted record stays in an index that holds deleted ones. It is inserted
  // only if the index did not already hold it under its present status.
  if (HoldsStatus(usDeleted) && data_set_->Common()->EnableVersioning()) {
    if (HoldsStatus(Record->UpdateStatus)) return;
    ReflectInsert(Record, -1, false);
    return;
  }
  int at = -1;
  if (IsCurrent && Position >= 0 && Reference(Position) == Record)
    at = Position;
  else
    at = row_order_ ? SearchRowOrder(Record->RecordID) : SearchRecord(Record, false);
  // The searches match by RecordID, so the pointer is compared as well before anything is erased.
  if (at >= 0 && Reference(at) == Record) RemoveAt(at);
  if (IsCurrent) data_set_->SetRememberedPosition(at);
}
