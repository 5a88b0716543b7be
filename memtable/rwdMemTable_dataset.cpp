// TrwdCustomMemTable: construction, structure, opening and closing, record buffers,
// bookmarks, navigation and counts. The record filter is in rwdMemTable_filter.cpp.
#include <algorithm>

#include "memtable/rwdMemTable.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

// The store comes first because the indexes and the cursor work on its records. store_ is a plain
// pointer beside the owning own_store_, so it can point at another table's store while this table
// is attached there. cur_index_ starts on the row-order index, which gives the navigation code an
// index before one is selected.
TrwdCustomMemTable::TrwdCustomMemTable(TComponent* AOwner) : TDataSet(AOwner) {
  own_store_ = std::make_unique<TrwdCommon>(this);
  store_ = own_store_.get();
  store_->AttachTable(this);
  indexes_ = std::make_unique<TrwdIndexes>(this);
  cur_index_ = indexes_->RowOrderIndex();
  index_defs_ = std::make_unique<TIndexDefs>(this);
  master_link_ = std::make_unique<TMasterDataLink>(this);
  master_link_->OnMasterChange = [this](TMasterDataLink*) { MasterChanged(); };
  master_link_->OnMasterDisable = [this](TMasterDataLink*) { MasterDisabled(); };
}

// The closing steps swallow exceptions because one escaping a destructor ends the program. Close
// runs while the store and indexes still exist, and InternalClose sees csDestroying and does not
// raise the before-close event itself.
TrwdCustomMemTable::~TrwdCustomMemTable() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  // Key buffers are records allocated from the store, so they go back to it before the table lets
  // go of it.
  FreeKeyBuffers();
  try {
    master_link_->SetDataSource(nullptr);
  } catch (...) {
  }
  if (own_store_) {
    // The tables attached to this one each get a store of their own.
    for (int slot = 0; slot < own_store_->AttachedCount(); ++slot) {
      TrwdCustomMemTable* other = own_store_->AttachedTable(slot);
      // Slots can be empty, and this table occupies one itself; neither needs a new store.
      if (other == nullptr || other == this) continue;
      try {
        other->SetAttachedTo(nullptr);
      } catch (...) {
        // If the other table cannot be given its own store, it is at least taken off this one's
        // list.
        own_store_->DeAttachTable(other);
      }
    }
  }
  // store_ may be this table's own store or the one of the table it is attached to; either way its
  // slot is given up.
  if (store_) store_->DeAttachTable(this);
}

// ---- structure ----------------------------------------------------------------------------

void TrwdCustomMemTable::CreateTable() {
  // The record layout is shared, so open tables on the store are closed before the structure
  // changes.
  if (store_->IsAnyTableActive()) store_->CloseTables(nullptr);
  TFieldDefs* defs = FieldDefs();
  if (defs->Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* field = Fields()->Fields(i);
      // Existing definitions win; fields serve as the source only when there are none, and then
      // only data fields count.
      if (field->FieldKind() == fkData)
        defs->Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
  }
  // Checked before the old indexes and fields are torn down, so a refused structure leaves them in
  // place. With a limit of 256, 256 definitions pass and 257 throw.
  if (defs->Count() > RWD_MAX_FIELDS) throw EMemTableError(rwdconsts::STooManyFieldDefs);
  ClearIndexes();
  DestroyFields();
  CreateFields();
  CreateIndexes();
  ResetAutoInc();
}

// Replaces the definitions with ones derived from the present fields. Calculated and lookup fields
// are left out, while internally calculated ones get a definition marked as such.
void TrwdCustomMemTable::FieldDefsFromFields() {
  TFieldDefs* defs = FieldDefs();
  defs->Clear();
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()->Fields(i);
    if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc) continue;
    TFieldDef* def = defs->Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    if (field->FieldKind() == fkInternalCalc) def->SetInternalCalcField(true);
  }
}

void TrwdCustomMemTable::ClearIndexes() { indexes_->Clear(); }

void TrwdCustomMemTable::CreateIndexes() {
  // Clearing first lets CreateTable and InternalOpen both call this without ending up with
  // duplicates.
  ClearIndexes();
  for (int i = 0; i < index_defs_->Count(); ++i) indexes_->AddIndexDef(index_defs_->Items(i));
}

void TrwdCustomMemTable::AddIndex(const AnsiString& Name, const AnsiString& Fields, TIndexOptions Options,
                                  std::uint8_t StatusSet) {
  // The definition must be added before UpdateIndexes runs, since that deletes any index without
  // one.
  index_defs_->Add(Name, Fields, Options);
  index_defs_->SetUpdated(true);
  auto index =
      std::make_unique<TrwdIndex>(Name, this, Fields, IndexOptionsToCompareOptions(Options), true, false);
  // The status set is an argument of this method and not part of the definition, so it is put on
  // the index object here.
  index->SetStatusSet(StatusSet);
  indexes_->AddIndex(std::move(index));
  UpdateIndexes();
}

// Only the definition is removed here; UpdateIndexes then drops the index that has lost it. An
// unknown name removes nothing.
void TrwdCustomMemTable::DeleteIndex(const AnsiString& Name) {
  const int at = index_defs_->IndexOf(Name);
  if (at >= 0) index_defs_->Delete(at);
  index_defs_->SetUpdated(true);
  UpdateIndexes();
}

// Brings the index objects in line with the definitions in three passes: drop those without a
// definition, build the missing ones, sort the unordered ones. The dataset is refreshed at most
// once, at the end, and only when the current index was affected.
void TrwdCustomMemTable::UpdateIndexes() {
  bool refresh = false;
  // Runs backwards because a deletion shifts the positions behind it.
  for (int i = indexes_->Count() - 1; i >= 0; --i) {
    TrwdIndex* index = indexes_->Items(i);
    // The row-order index has no definition and must survive, as it is the fallback for
    // cur_index_.
    if (index->IsRowOrder() || index_defs_->IndexOf(index->Name()) >= 0) continue;
    if (index == cur_index_) {
      // Otherwise DoAfterOpen would try to select the removed index by these field names at the
      // next open.
      index_field_names_.clear();
      refresh = true;
    }
    indexes_->DeleteIndex(index);  // the returned owner frees it here
  }
  for (int i = 0; i < index_defs_->Count(); ++i) {
    const TIndexDef* def = index_defs_->Items(i);
    if (indexes_->GetIndexByName(def->Name()) == nullptr) indexes_->AddIndexDef(def);
  }
  for (int i = 0; i < indexes_->Count(); ++i) {
    TrwdIndex* index = indexes_->Items(i);
    if (index->Ordered()) continue;
    index->ReSort();
    if (index == cur_index_ && Active()) refresh = true;
  }
  if (refresh && Active()) Refresh();
}

// Moves the table back to row order when its current index leaves, so cur_index_ does not dangle.
void TrwdCustomMemTable::IndexRemoved(TrwdIndex* Index) {
  if (cur_index_ != Index) return;
  cur_index_ = indexes_->RowOrderIndex();
  index_field_list_.Clear();  // it referred to the fields of the index that left
}

// ---- opening and closing ------------------------------------------------------------------

void TrwdCustomMemTable::InternalInitFieldDefs() {
  // Fields made by hand dictate the definitions; with default fields it is the other way round,
  // and InternalOpen creates the fields from the definitions.
  if (!DefaultFields() && FieldCount() > 0) FieldDefsFromFields();
  ResetAutoInc();
}

// Fields are created and bound before the record is laid out, and the layout must exist before its
// size is checked. Indexes and link lists follow once the cursor counts as open.
void TrwdCustomMemTable::InternalOpen() {
  TrwdStoreLock lock(*store_);
  InternalInitFieldDefs();
  if (DefaultFields()) {
    if (FieldDefs()->Count() == 0) throw EMemTableError(rwdconsts::SNoFields);
    CreateFields();
  }
  ResetAutoInc();
  SetBookmarkSize(BookmarkBytes);
  BindFields(true);
  if (store_->Owner() == this) store_->LayoutRecord(FieldCount());
  // An attached table uses the owner's layout, which the owner's open lays out.
  else if (!store_->Owner()->Active())
    store_->Owner()->Open();
  // Two string fields of 40000 already exceed it, for example, and the open ends in a range error
  // before cursor_open_ is set.
  GetRecordSize();  // refuses a layout beyond the buffer limit
  cursor_open_ = true;
  // -1 stands before the first record, so the first step forward lands on position 0.
  cur_rec_no_ = -1;
  remembered_position_ = -1;
  CreateIndexes();
  cur_index_ = indexes_->RowOrderIndex();
  BuildLinkLists();
  ClearBuffers();
  // Arms the before-close event again for the close that ends this session.
  before_close_done_ = false;
}

void TrwdCustomMemTable::DoBeforeOpen() { TDataSet::DoBeforeOpen(); }

// With design activation on, an Active value stored in the form opens the table as usual. With it
// off, SetActive ignores the request to open while the inherited Loaded runs.
void TrwdCustomMemTable::Loaded() {
  if (design_activation_) {
    TDataSet::Loaded();
    return;
  }
  TrwdScopedValue<bool> blocked(loading_blocked_, true);
  TDataSet::Loaded();
}

void TrwdCustomMemTable::SetActive(bool Value) {
  // Only opening is blocked; a request to close still goes through.
  if (Value && loading_blocked_) return;
  // A save that fails keeps the table open, its records with it.
  if (!Value && Active() && persistent_) SavePersistent();
  TDataSet::SetActive(Value);
}

void TrwdCustomMemTable::DoAfterOpen() {
  // A nested call made while these steps run does nothing, so the data is loaded once.
  if (in_after_open_) return;
  TrwdScopedValue<bool> guard(in_after_open_, true);
  // Marking them unordered makes the following UpdateIndexes sort them all, since it skips indexes
  // that are already ordered.
  indexes_->MarkAllUnordered();
  UpdateIndexes();
  // Field names take precedence over an index name when both are set.
  if (!index_field_names_.empty())
    SelectIndexByText(index_field_names_, true);
  else if (!index_name_.empty())
    SelectIndexByText(index_name_, false);
  try {
    LoadFormData();
    LoadPersistent();
    BuildFilter(filter_parser_, Filter(), FilterOptions());
  } catch (...) {
    // A persistent file that does not load, or a filter that does not compile, opens nothing
    // (and the file is not saved over).
    saved_since_open_ = true;
    Close();
    throw;
  }
  UpdateIsFiltered();
  // The inherited event comes last, so handlers find the data loaded and the filter in force;
  // after a failed open it does not fire.
  TDataSet::DoAfterOpen();
}

void TrwdCustomMemTable::DoBeforeClose() {
  // A pending edit or insert is discarded, not posted.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  // The method can be reached both from the platform's close and from InternalClose; the flag
  // keeps the event to one per session.
  if (before_close_done_) return;
  before_close_done_ = true;
  TDataSet::DoBeforeClose();
}

void TrwdCustomMemTable::InternalClose() {
  if (!before_close_done_ && !ComponentState().Contains(csDestroying)) DoBeforeClose();
  {
    TrwdStoreLock lock(*store_);
    // Closing the owner empties the shared store and closes the tables on it. Closing an attached
    // table skips this, so the records stay with the owner.
    if (store_->Owner() == this) {
      store_->EmptyTables();
      store_->CloseTables(this);
    }
  }
  cur_rec_no_ = -1;
  ClearIndexes();
  cur_index_ = indexes_->RowOrderIndex();
  cursor_open_ = false;
  filter_parser_.reset();
  UpdateIsFiltered();
  BindFields(false);
  FreeKeyBuffers();
}

// Old positions mean nothing once the records are gone, so buffers, cursor and remembered position
// are reset and the indexes marked dirty. The indexes themselves stay.
void TrwdCustomMemTable::ResetOnEmpty() {
  ClearBuffers();
  indexes_->MarkAllDirty();
  cur_rec_no_ = -1;
  remembered_position_ = -1;
}

bool TrwdCustomMemTable::IsCursorOpen() { return cursor_open_; }

void TrwdCustomMemTable::InternalHandleException() {}

void TrwdCustomMemTable::FreeKeyBuffers() {
  // Taken by reference so that the null reaches the array; a second call, as from the destructor
  // after a close, then finds nothing to free.
  for (TrwdRecord*& key : key_buffers_) {
    if (key != nullptr && store_) store_->FreeRecord(key, true, false);
    key = nullptr;
  }
}

// ---- record buffers and bookmarks ---------------------------------------------------------

TRecordBuffer TrwdCustomMemTable::AllocRecordBuffer() { return BufferOfRecord(store_->AllocRecord()); }

void TrwdCustomMemTable::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer != nullptr) store_->FreeRecord(RecordOfBuffer(Buffer), true, false);
  Buffer = nullptr;
}

int TrwdCustomMemTable::GetRecordSize() {
  const int size = store_->RecordAllocSize();
  // The largest size accepted is 65535 bytes.
  if (size >= 65536) qd::ThrowRangeError();
  return size;
}

void TrwdCustomMemTable::InternalInitRecord(TRecordBuffer Buffer) {
  TrwdRecord* record = RecordOfBuffer(Buffer);
  // Variable-length data is freed before the clear, which would otherwise wipe the references to
  // it and leak it.
  store_->FreeVarLengths(record);
  store_->ClearRecord(record);
}

// Tables sharing a store have eight bytes each in a record for bookmark data: the record ID in the
// first four, the flag in the fifth. With a bookmark offset of 10, table 1 has its slot at 18 and
// its flag at 22.
std::size_t TrwdCustomMemTable::SlotOffset() const {
  return static_cast<std::size_t>(store_->BookmarkOffset()) + static_cast<std::size_t>(table_id_) * 8;
}

TBookmarkFlag TrwdCustomMemTable::GetBookmarkFlag(TRecordBuffer Buffer) {
  const TrwdRecord* record = RecordOfBuffer(Buffer);
  const std::uint8_t flag = qd::LoadLE<std::uint8_t>(record->Bytes(), SlotOffset() + 4);
  // A byte outside the enumeration reads as bfCurrent instead of being cast to an invalid value.
  return flag <= bfInserted ? static_cast<TBookmarkFlag>(flag) : bfCurrent;
}

void TrwdCustomMemTable::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  qd::StoreLE<std::uint8_t>(RecordOfBuffer(Buffer)->Bytes(), SlotOffset() + 4,
                            static_cast<std::uint8_t>(Value));
}

// A bookmark is twelve bytes: record ID, unique ID and the table instance. The slot holds only the
// record ID, so the unique ID comes from the buffer when it holds that same record, else from the
// stored record, and is -1 when there is none.
void TrwdCustomMemTable::GetBookmarkData(TRecordBuffer Buffer, qd::MutableBytes Data) {
  const TrwdRecord* record = RecordOfBuffer(Buffer);
  const auto id = static_cast<std::int32_t>(qd::LoadU32LE(record->Bytes(), SlotOffset()));
  std::int32_t unique = -1;
  if (record->RecordID == id) {
    unique = record->UniqueRecordID;
  } else if (const TrwdRecord* stored = store_->RecordByID(id); stored != nullptr) {
    unique = stored->UniqueRecordID;
  }
  qd::StoreLE<std::int32_t>(Data, 0, id);
  qd::StoreLE<std::int32_t>(Data, 4, unique);
  qd::StoreLE<std::uint32_t>(Data, 8, store_->TableInstanceID());
}

void TrwdCustomMemTable::SetBookmarkData(TRecordBuffer Buffer, qd::Bytes Data) {
  Bookmark bm;
  // Data of the wrong length is ignored and the slot keeps its old ID.
  if (!DecodeBookmark(Data, bm)) return;
  qd::StoreLE<std::int32_t>(RecordOfBuffer(Buffer)->Bytes(), SlotOffset(), bm.RecordID);
}

bool TrwdCustomMemTable::DecodeBookmark(qd::Bytes Data, Bookmark& Out) {
  if (Data.size() != BookmarkBytes) return false;
  Out.RecordID = static_cast<std::int32_t>(qd::LoadU32LE(Data, 0));
  Out.UniqueRecordID = static_cast<std::int32_t>(qd::LoadU32LE(Data, 4));
  Out.TableInstance = qd::LoadU32LE(Data, 8);
  return true;
}

// Resolves a bookmark to its stored record, or null. The instance ID rejects bookmarks from before
// the table was emptied, and the unique ID rejects a reused slot: after deleting record n = 2 and
// appending n = 4 into its place, the record ID matches but the unique ID does not.
TrwdRecord* TrwdCustomMemTable::BookmarkRecord(qd::Bytes Data) const {
  Bookmark bm;
  if (!DecodeBookmark(Data, bm) || bm.TableInstance != store_->TableInstanceID()) return nullptr;
  TrwdRecord* record = store_->FindStoredRecord(bm.RecordID, bm.UniqueRecordID);
  if (record == nullptr || record->UpdateStatus == usDeleted) return nullptr;
  return record;
}

bool TrwdCustomMemTable::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return false;
  TrwdStoreLock lock(*store_);
  return BookmarkRecord(Bookmark) != nullptr;
}

int TrwdCustomMemTable::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  TrwdStoreLock lock(*store_);
  const TrwdRecord* a = Bookmark1.empty() ? nullptr : BookmarkRecord(Bookmark1);
  const TrwdRecord* b = Bookmark2.empty() ? nullptr : BookmarkRecord(Bookmark2);
  // Zero also means that a bookmark is empty or no longer valid, not just that both are equal.
  if (a == nullptr || b == nullptr) return 0;
  if (!cur_index_->IsRowOrder()) {
    int r = cur_index_->CompareRecords(nullptr, a, b, false, true);
    // Records with equal keys are ordered by their record number, and failing that by record ID
    // below.
    if (r == 0) r = a->RecordNo < b->RecordNo ? -1 : a->RecordNo > b->RecordNo ? 1 : 0;
    if (r != 0) return r < 0 ? -1 : 1;
  }
  return a->RecordID < b->RecordID ? -1 : a->RecordID > b->RecordID ? 1 : 0;
}

void TrwdCustomMemTable::InternalGotoBookmark(qd::Bytes Bookmark) {
  // An empty bookmark is an error, whereas one that no longer resolves leaves the cursor where it
  // is.
  if (Bookmark.empty()) throw EMemTableError(Format("Bookmark %d not found.", -200));
  TrwdStoreLock lock(*store_);
  TrwdRecord* record = BookmarkRecord(Bookmark);
  if (record == nullptr) return;
  // cur_rec_no_ is a position in the current index, not a record ID, so the record has to be
  // looked up there.
  const int at = cur_index_->SearchRecord(record, true);
  if (at >= 0) cur_rec_no_ = at;
}

void TrwdCustomMemTable::InternalSetToRecord(TRecordBuffer Buffer) {
  const TrwdRecord* record = RecordOfBuffer(Buffer);
  // GetRecord notes the index position in the buffer, which saves the search. Without it the
  // record is found through the ID in this table's slot.
  if (record->RecordNo != -1) {
    cur_rec_no_ = record->RecordNo;
    return;
  }
  TrwdStoreLock lock(*store_);
  const auto id = static_cast<std::int32_t>(qd::LoadU32LE(record->Bytes(), SlotOffset()));
  const TrwdRecord* stored = store_->RecordByID(id);
  if (stored == nullptr) return;
  const int at = cur_index_->SearchRecord(stored, true);
  if (at >= 0) cur_rec_no_ = at;
}

// ---- navigation ---------------------------------------------------------------------------

void TrwdCustomMemTable::PrepareCurIndex() { cur_index_->Prepare(); }

void TrwdCustomMemTable::InternalFirst() { InternalFirstRecord(); }
void TrwdCustomMemTable::InternalLast() { InternalLastRecord(); }

bool TrwdCustomMemTable::InternalFirstRecord() {
  cur_rec_no_ = -1;
  return true;
}

// The cursor is set one past the end, so that with three records it stands at 3 and the next step
// back gives 2.
bool TrwdCustomMemTable::InternalLastRecord() {
  PrepareCurIndex();
  cur_rec_no_ = cur_index_->Count();
  return true;
}

// ForceFilter applies the record filter even when filtering is switched off, as FindRecord needs.
// When no further record qualifies, the cursor stays where it was.
bool TrwdCustomMemTable::InternalNextRecord(bool ForceFilter) {
  PrepareCurIndex();
  const int count = cur_index_->Count();
  if (!ForceFilter && !filter_in_force_) {
    if (cur_rec_no_ + 1 < count) {
      cur_rec_no_ = std::max(cur_rec_no_ + 1, 0);
      return true;
    }
    return false;
  }
  for (int i = std::max(cur_rec_no_ + 1, 0); i < count; ++i) {
    if (FilterRecord(cur_index_->Reference(i), ForceFilter)) {
      cur_rec_no_ = i;
      return true;
    }
  }
  return false;
}

bool TrwdCustomMemTable::InternalPriorRecord(bool ForceFilter) {
  PrepareCurIndex();
  const int count = cur_index_->Count();
  // The index may have shrunk since the cursor was set; without this the step back could land
  // beyond its end.
  if (cur_rec_no_ > count) cur_rec_no_ = count;
  if (!ForceFilter && !filter_in_force_) {
    if (cur_rec_no_ > 0) {
      --cur_rec_no_;
      return true;
    }
    return false;
  }
  while (cur_rec_no_ > 0) {
    --cur_rec_no_;
    if (FilterRecord(cur_index_->Reference(cur_rec_no_), ForceFilter)) return true;
  }
  return false;
}

// Moves the cursor as the mode asks, then copies the stored record into the buffer. On any result
// but grOK the buffer is left untouched.
TGetResult TrwdCustomMemTable::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  TrwdStoreLock lock(*store_);
  PrepareCurIndex();
  TGetResult result = grOK;
  switch (GetMode) {
    case gmCurrent: {
      TrwdRecord* ref = cur_index_->Reference(cur_rec_no_);
      // The current record may have dropped out of the filter since it was fetched, which counts
      // as an error here.
      if (ref == nullptr || (filter_in_force_ && !FilterRecord(ref, false))) result = grError;
      break;
    }
    case gmNext:
      result = InternalNextRecord(false) ? grOK : grEOF;
      break;
    case gmPrior:
      result = InternalPriorRecord(false) ? grOK : grBOF;
      break;
  }
  if (result != grOK) return result;
  TrwdRecord* stored = cur_index_->Reference(cur_rec_no_);
  TrwdRecord* record = RecordOfBuffer(Buffer);
  store_->FreeVarLengths(record);
  store_->ClearRecord(record);
  store_->MoveRecord(stored, record);
  // InternalSetToRecord and GetRecNo rely on this position.
  record->RecordNo = cur_rec_no_;
  // The copy must not pass for a record that the store holds, so the flag copied with it is
  // cleared.
  record->Flag &= static_cast<std::uint8_t>(~rwdRecordStored);
  qd::StoreLE<std::int32_t>(record->Bytes(), SlotOffset(), stored->RecordID);
  qd::StoreLE<std::uint8_t>(record->Bytes(), SlotOffset() + 4, static_cast<std::uint8_t>(bfCurrent));
  if (recalc_on_fetch_) GetCalcFields(Buffer);
  return grOK;
}

TrwdRecord* TrwdCustomMemTable::ActiveStoredRecord() const {
  const TrwdRecord* buffer = RecordOfBuffer(ActiveBuffer());
  // Matching both IDs keeps a reused slot from being taken for the record shown; if it is gone,
  // this throws.
  TrwdRecord* stored = store_->FindStoredRecord(buffer->RecordID, buffer->UniqueRecordID);
  if (stored == nullptr) throw EMemTableInvalidRecord(rwdconsts::SInvalidRecord);
  return stored;
}

// Fetching ahead can leave the cursor on another record than the active one, so it is brought back
// before a relative move. With no buffered records there is nothing to align to.
void TrwdCustomMemTable::SyncCursor() {
  if (BufferRecordCount() > 0) UpdateCursorPos();
}

bool TrwdCustomMemTable::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  // Cleared up front, so Found stays false when the search fails.
  SetFound(false);
  SyncCursor();
  CursorPosChanged();
  bool reached;
  if (GoForward) {
    if (Restart) InternalFirstRecord();
    // Without Restart the search begins next to the active record, which is itself not tested.
    reached = InternalNextRecord(true);
  } else {
    if (Restart) InternalLastRecord();
    reached = InternalPriorRecord(true);
  }
  if (reached) {
    Resync({rmExact, rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return reached;
}

// Under a filter, record numbers have gaps because RecNo counts positions in the whole index. If
// the second of three rows is hidden, the last one still has number 3 while the count is 2.
bool TrwdCustomMemTable::IsSequenced() { return !Filtered(); }

// ---- counts and numbers -------------------------------------------------------------------

int TrwdCustomMemTable::GetRecordCount() {
  CheckActive();
  TrwdStoreLock lock(*store_);
  PrepareCurIndex();
  if (!filter_in_force_) return cur_index_->Count();
  // Counting under a filter walks the whole index with the real cursor, which is put back on
  // leaving, even by an exception.
  TrwdScopedValue<int> cursor(cur_rec_no_, -1);
  int count = 0;
  while (InternalNextRecord(false)) ++count;
  return count;
}

// Numbers start at 1, one above the index position; -1 means closed, empty or a buffer without a
// position.
int TrwdCustomMemTable::GetRecNo() {
  if (!Active() || ActiveBuffer() == nullptr || BufferRecordCount() == 0) return -1;
  const TrwdRecord* record = RecordOfBuffer(ActiveBuffer());
  if (record->RecordNo < 0) return -1;
  return record->RecordNo + 1;
}

void TrwdCustomMemTable::SetRecNo(int Value) {
  CheckActive();
  const int current = GetRecNo();
  PrepareCurIndex();
  // Numbers outside 1 to the index count are ignored without an error.
  if (Value == current || Value < 1 || Value > cur_index_->Count()) return;
  if (filter_in_force_) {
    MoveBy(Value - current);
  } else {
    DoBeforeScroll();
    cur_rec_no_ = Value - 1;
    CursorPosChanged();
    Resync({});
    DoAfterScroll();
  }
  CursorPosChanged();
}

// ---- other overrides ----------------------------------------------------------------------

bool TrwdCustomMemTable::GetCanModify() { return !read_only_; }

TDataSource* TrwdCustomMemTable::GetDataSource() { return master_link_->DataSource(); }

bool TrwdCustomMemTable::GetIsIndexField(TField* Field) { return index_field_list_.IndexOf(Field) >= 0; }

TUpdateStatus TrwdCustomMemTable::UpdateStatus() {
  const TrwdRecord* record = GetActiveRecordBuffer();
  // A status beyond usDeleted has no counterpart in TUpdateStatus, so the inherited answer is
  // used.
  if (record == nullptr || record->UpdateStatus > usDeleted) return TDataSet::UpdateStatus();
  return static_cast<TUpdateStatus>(record->UpdateStatus);
}

void TrwdCustomMemTable::DataEvent(TDataEvent Event, intptr_t Info) {
  // Events raised while muted are dropped, not queued.
  if (!store_->EventsMuted()) TDataSet::DataEvent(Event, Info);
}

// The mute flag belongs to the store, so events of all tables sharing it are silenced. It is set
// after locking and cleared before unlocking, and so changes only while the lock is held.
void TrwdCustomMemTable::Lock() {
  store_->Lock();
  store_->SetEventsMuted(true);
}

void TrwdCustomMemTable::Unlock() {
  store_->SetEventsMuted(false);
  store_->Unlock();
}

void TrwdCustomMemTable::Progress(int Percentage, TrwdProgressCode Code) {
  if (OnProgress && progress_flags_.Contains(Code)) OnProgress(this, Percentage, Code);
}

void TrwdCustomMemTable::RecalcRecord(TrwdRecord* Record) {
  // Cleared first so that a field the handler does not set keeps no value from an earlier
  // calculation.
  ClearCalcFields(BufferOfRecord(Record));
  GetCalcFields(BufferOfRecord(Record));
}

void TrwdCustomMemTable::ReflectChanges(TrwdChangeKind Kind, int Position, TrwdRecord* NewRecord,
                                        TrwdRecord* OldRecord) {
  // The indexes take the old record before the new one, the reverse of this method's order.
  indexes_->ReflectChanges(Kind, OldRecord, NewRecord, Position);
}

void TrwdCustomMemTable::SetBlockReadSize(int Value) {
  if (Value == BlockReadSize()) return;
  // Zero or less ends block reading, and the buffers are then refilled around the cursor.
  if (Value <= 0) {
    TDataSet::SetBlockReadSize(Value);
    if (Active()) {
      CursorPosChanged();
      Resync({});
    }
    return;
  }
  TDataSet::SetBlockReadSize(Value);
  if (Active()) MoveBy(1);  // the next block
}
