// TrwdCustomMemTable: transactions over record versions, attached tables sharing a store, and
// master and detail links.
//
// Versions: a changed or deleted record keeps its earlier states as a chain (newest first),
// each stamped with the transaction level at which that state was made. A commit of the
// outermost level drops the chains; an inner commit only hands its changes to the level
// below, versions included, so that a rollback there still restores them. A rollback
// restores, slot by slot, every state made at its level; a record with no older version stays.
#include <algorithm>

#include "memtable/rwdMemTable.h"
#include "platform/db/DBConsts.h"

// ---- the store's side -------------------------------------------------------------------

void TrwdCommon::Commit() {
  TrwdStoreLock lock(*this);
  const int level = transaction_level_;
  if (level <= 0) return;
  for (TrwdRecord* record : records_) {
    if (record == nullptr || record->TransactionLevel != level) continue;
    if (level == 1) {
      FreeVersionChain(record, true);
    } else {
      for (TrwdRecord* v = record->PrevRecordVersion; v != nullptr; v = v->PrevRecordVersion)
        if (v->TransactionLevel == level) v->TransactionLevel = level - 1;
    }
    record->TransactionLevel = level - 1;
  }
}

void TrwdCommon::Rollback() {
  TrwdStoreLock lock(*this);
  const int level = transaction_level_;
  if (level <= 0) return;
  data_modified_ = false;
  for (std::size_t slot = 0; slot < records_.size(); ++slot) {
    while (records_[slot] != nullptr && records_[slot]->TransactionLevel == level) {
      TrwdRecord* record = records_[slot];
      if (record->UpdateStatus == usUnmodified) break;
      if (record->UpdateStatus == usInserted) {
        records_[slot] = nullptr;
        free_ids_.push_back(record->RecordID);
        FreeRecord(record, true, true);
        break;
      }
      TrwdRecord* older = record->PrevRecordVersion;
      if (older == nullptr) break;  // nothing to go back to: the record stays as it is
      if (record->UpdateStatus == usDeleted && older->UpdateStatus != usDeleted && deleted_count_ > 0)
        --deleted_count_;
      record->PrevRecordVersion = nullptr;
      older->Flag |= rwdRecordStored;
      older->RecordNo = -1;
      records_[slot] = older;
      FreeRecord(record, true, false);
    }
    if (records_[slot] != nullptr && records_[slot]->UpdateStatus != usUnmodified) data_modified_ = true;
  }
}

void TrwdCommon::RefreshTables(TrwdCustomMemTable* Except) {
  const std::vector<TrwdCustomMemTable*> tables = attached_;
  for (TrwdCustomMemTable* table : tables)
    if (table != nullptr && table != Except && table->Active() && table->State() == dsBrowse) table->Refresh();
}

// ---- transactions -----------------------------------------------------------------------

void TrwdCustomMemTable::StartTransaction() {
  if (!Active()) return;
  if (!store_->EnableVersioning() || store_->VersioningMode() != mtvmAllSinceCheckPoint)
    throw EMemTableError("Transactioning requires multiversion versioning.");
  store_->IncTransactionLevel();
}

void TrwdCustomMemTable::StoreChanged() {
  if (!CursorOpen()) return;
  indexes_->ReSortAll();
  if (!Active() || State() != dsBrowse) return;
  CursorPosChanged();
  ClearBuffers();
  Refresh();
}

void TrwdCustomMemTable::Commit() {
  TrwdStoreLock lock(*store_);
  if (!Active() || store_->TransactionLevel() <= 0) return;
  store_->Commit();
  store_->DecTransactionLevel();
  const std::vector<TrwdCustomMemTable*> tables = [this] {
    std::vector<TrwdCustomMemTable*> t;
    for (int slot = 0; slot < store_->AttachedCount(); ++slot) t.push_back(store_->AttachedTable(slot));
    return t;
  }();
  for (TrwdCustomMemTable* table : tables)
    if (table != nullptr) table->StoreChanged();
}

void TrwdCustomMemTable::Rollback() {
  TrwdStoreLock lock(*store_);
  if (!Active() || store_->TransactionLevel() <= 0) return;
  if (State() == dsEdit || State() == dsInsert) Cancel();
  SyncCursor();
  store_->Rollback();
  store_->DecTransactionLevel();
  std::vector<TrwdCustomMemTable*> tables;
  for (int slot = 0; slot < store_->AttachedCount(); ++slot) tables.push_back(store_->AttachedTable(slot));
  for (TrwdCustomMemTable* table : tables) {
    if (table == nullptr) continue;
    // A table editing a record that the rollback took away must not write it back.
    if (table != this && (table->State() == dsEdit || table->State() == dsInsert)) table->Cancel();
    table->StoreChanged();
  }
  UpdateIsFiltered();
}

// ---- attached tables --------------------------------------------------------------------

void TrwdCustomMemTable::SetAttachedTo(TrwdCustomMemTable* Value) {
  if (Value == attached_to_) return;
  if (Value == this) throw EMemTableError("Cant attach memorytable to it self.");
  // The target is checked before this table leaves its own store.
  if (Value != nullptr) {
    if (Value->AttachedTo() != nullptr)
      throw EMemTableError("Cant attach to another table which itself is an attachment.");
    TrwdCommon& target = *Value->Common();
    bool freeSlot = false;
    for (int slot = 0; slot < target.AttachedCount(); ++slot) freeSlot = freeSlot || target.AttachedTable(slot) == nullptr;
    if (!freeSlot && target.IsAnyTableActive()) throw EMemTableError(rwdconsts::STableMustBeClosed);
  }
  Close();
  if (attached_to_ != nullptr) {
    store_->DeAttachTable(this);
    attached_to_->RemoveFreeNotification(this);
    attached_to_ = nullptr;
    own_store_ = std::make_unique<TrwdCommon>(this);
    store_ = own_store_.get();
    store_->AttachTable(this);
    indexes_ = std::make_unique<TrwdIndexes>(this);
    cur_index_ = indexes_->RowOrderIndex();
  }
  if (Value == nullptr) return;
  // The tables that this one owned get stores of their own first.
  for (int slot = 0; slot < store_->AttachedCount(); ++slot) {
    TrwdCustomMemTable* other = store_->AttachedTable(slot);
    if (other != nullptr && other != this) other->SetAttachedTo(nullptr);
  }
  Value->Common()->AttachTable(this);  // gives this table its slot, its TableID
  store_->DeAttachTable(this);
  own_store_.reset();
  store_ = Value->Common();
  attached_to_ = Value;
  Value->FreeNotification(this);  // so that its removal detaches this table
  indexes_ = std::make_unique<TrwdIndexes>(this);
  cur_index_ = indexes_->RowOrderIndex();
  if (ComponentState().Contains(csDesigning)) {
    Value->FieldDefs()->Update();
    FieldDefs()->Assign(Value->FieldDefs());
    return;
  }
  FieldDefs()->Assign(Value->FieldDefs());
  // The other table's fields that this one lacks, its calculated and lookup fields among them.
  for (int i = 0; i < Value->FieldCount(); ++i) {
    TField* theirs = Value->Fields()->Fields(i);
    if (FindField(theirs->FullName()) != nullptr) continue;
    if (TField* mine = CreateFieldAs(theirs); mine != nullptr) CopyFieldProperties(theirs, mine);
  }
}

void TrwdCustomMemTable::SetStandalone(bool Value) {
  TrwdStoreLock lock(*store_);
  if (Value == store_->Standalone()) return;
  if (Active()) throw EMemTableError(rwdconsts::STableMustBeClosed);
  if (attached_to_ != nullptr) throw EMemTableError("Table is attached to another table.");
  store_->SetStandalone(Value);
}

void TrwdCustomMemTable::GotoCurrent(TrwdCustomMemTable* Other) {
  if (Other == nullptr || !Other->Active() || Other->BufferRecordCount() == 0 || Other->ActiveBuffer() == nullptr)
    return;
  CheckBrowseMode();
  TrwdStoreLock lock(*store_);
  const std::int32_t id = RecordOfBuffer(Other->ActiveBuffer())->RecordID;
  PrepareCurIndex();
  const int at = cur_index_->SearchRowOrder(id);
  if (at < 0 || at >= cur_index_->Count() || !FilterRecord(cur_index_->Reference(at), false))
    throw Exception(dbconsts::SRecordNotFound);
  DoBeforeScroll();
  cur_rec_no_ = at;
  CursorPosChanged();
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

// ---- master and detail ------------------------------------------------------------------

void TrwdCustomMemTable::SetMasterSource(TDataSource* Value) {
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError(dbconsts::SSelfMasterDetail);
  master_link_->SetDataSource(Value);
  if (Value != nullptr) Value->FreeNotification(this);
  if (Active()) {
    BuildLinkLists();
    UpdateIsFiltered();
  }
}

void TrwdCustomMemTable::SetMasterFields(const AnsiString& Value) {
  master_link_->SetFieldNames(Value);
  if (Active()) {
    BuildLinkLists();
    UpdateIsFiltered();
  }
}

void TrwdCustomMemTable::SetDetailFields(const AnsiString& Value) {
  detail_fields_ = Value;
  if (Active()) {
    BuildLinkLists();
    UpdateIsFiltered();
  }
}

void TrwdCustomMemTable::BuildLinkLists() {
  master_field_list_.Clear();
  detail_field_list_.Clear();
  TDataSource* source = master_link_->DataSource();
  if (source != nullptr && source->DataSet() != nullptr && source->DataSet()->Active() &&
      !master_link_->FieldNames().empty())
    BuildFieldList(nullptr, source->DataSet(), master_field_list_, master_link_->FieldNames());
  if (!detail_fields_.empty()) BuildFieldList(this, this, detail_field_list_, detail_fields_);
}

bool TrwdCustomMemTable::MasterDetailInForce() const {
  // Only while the master is open: a closed master gives no key to compare with.
  return master_detail_on_ && master_link_->DataSource() != nullptr && master_link_->Active() &&
         !master_link_->FieldNames().empty() &&
         (master_field_list_.Count() > 0 || index_field_list_.Count() > 0 || detail_field_list_.Count() > 0);
}

void TrwdCustomMemTable::MasterChanged() {
  if (master_field_list_.Count() == 0) BuildLinkLists();
  UpdateIsFiltered();
  if (!Active()) return;
  const std::vector<TField*>& master = master_link_->Fields();
  const TrwdFieldList& detail = detail_field_list_.Count() > 0 ? detail_field_list_ : index_field_list_;
  const int n = std::min(static_cast<int>(master.size()), detail.Count());
  if (n <= 0) return;
  TrwdRecord*& key = key_buffers_[3];
  if (key == nullptr) key = store_->AllocRecord();
  for (int i = 0; i < n; ++i) PopulateField(key, detail.Fields(i), master[static_cast<std::size_t>(i)]->Value());
  CheckBrowseMode();
  First();
}

void TrwdCustomMemTable::MasterDisabled() {
  UpdateIsFiltered();
  if (Active()) First();
}
