// The store's side of its tables: the attached-tables list, the index-maintenance fan-out
// to every open table, layout from the owner's definitions and the owner's field handlers.
#include "memtable/rwdMemTable.h"

// The table's event wants a TField while the layout works on definitions, so a temporary hook
// translates between them by looking the field up by name. The hook is present only when the table
// has a handler.
void TrwdCommon::LayoutRecord(int FieldCount) {
  (void)FieldCount;  // the definitions themselves give the count, children included
  OnSetupField = nullptr;
  if (owner_ != nullptr && owner_->OnSetupField) {
    TrwdCustomMemTable* table = owner_;
    OnSetupField = [table](const TFieldDef* Def, std::uint8_t& Flags) {
      // A definition with no matching field object keeps the flags it came in with.
      TField* field = table->FindField(Def->Name());
      if (field != nullptr) table->OnSetupField(table, field, Flags);
    };
  }
  LayoutFieldDefs(*owner_->FieldDefs(), owner_->CalcFieldsSize());
  // The hook holds a raw table pointer, so it is not kept beyond the layout.
  OnSetupField = nullptr;
}

// A table handler replaces the built-in compression entirely. Its output starts empty, so a
// handler that writes nothing leaves an empty value.
void TrwdCommon::CompressValue(TField* Field, std::vector<std::uint8_t>& Buffer) const {
  if (owner_ != nullptr && owner_->OnCompressField) {
    std::vector<std::uint8_t> out;
    owner_->OnCompressField(owner_, Field, Buffer, out);
    Buffer.swap(out);
    return;
  }
  CompressFieldBuffer(Field, Buffer);
}

// Must undo whatever CompressValue did: a table that sets just one of the two handlers mixes its
// own format with the built-in one.
void TrwdCommon::DecompressValue(TField* Field, std::vector<std::uint8_t>& Buffer) const {
  if (owner_ != nullptr && owner_->OnDecompressField) {
    std::vector<std::uint8_t> out;
    owner_->OnDecompressField(owner_, Field, Buffer, out);
    Buffer.swap(out);
    return;
  }
  DecompressFieldBuffer(Field, Buffer);
}

// False means no handler ran, with FullCompare and Result untouched. Otherwise Result starts at 0,
// so a handler that leaves it alone reports the values as equal.
bool TrwdCommon::CompareFieldsHandler(TField* Field, qd::Bytes Key, qd::Bytes Value, TrwdifoOptions Options,
                                      bool& FullCompare, int& Result) const {
  if (owner_ == nullptr || !owner_->OnCompareFields) return false;
  Result = 0;
  owner_->OnCompareFields(owner_, Field, Key, Value, Field->DataType(), Options, FullCompare, Result);
  return true;
}

// ---- attached tables ------------------------------------------------------------------------

void TrwdCommon::SetAttachMaxCount(int Value) {
  TrwdStoreLock lock(*this);
  // An unchanged value is accepted even while tables are open.
  if (Value == attach_max_count_) return;
  if (Value < 1) throw ERangeError("Invalid argument.");
  if (IsAnyTableActive()) throw EMemTableError(rwdconsts::STableMustBeClosed);
  attached_.resize(static_cast<std::size_t>(Value), nullptr);
  attach_max_count_ = Value;
}

// Takes the lowest free slot, whose number becomes the TableID. With no slot free the list grows
// by one, but only while every attached table is closed: at a maximum of 1 with slot 0 taken, the
// newcomer gets slot 1 and the maximum becomes 2.
void TrwdCommon::AttachTable(TrwdCustomMemTable* Table) {
  TrwdStoreLock lock(*this);
  if (attached_.size() < static_cast<std::size_t>(attach_max_count_))
    attached_.resize(static_cast<std::size_t>(attach_max_count_), nullptr);
  for (std::size_t slot = 0; slot < attached_.size(); ++slot) {
    if (attached_[slot] == nullptr) {
      attached_[slot] = Table;
      Table->SetTableID(static_cast<int>(slot));
      return;
    }
  }
  if (IsAnyTableActive()) throw EMemTableError(rwdconsts::STableMustBeClosed);
  attached_.push_back(Table);
  Table->SetTableID(static_cast<int>(attached_.size() - 1));
  attach_max_count_ = static_cast<int>(attached_.size());
}

// The slot is emptied rather than erased, so the other tables' slots still match their TableIDs.
void TrwdCommon::DeAttachTable(TrwdCustomMemTable* Table) {
  TrwdStoreLock lock(*this);
  for (auto& slot : attached_)
    if (slot == Table) slot = nullptr;
}

// Null stands for both a free slot and a number out of range.
TrwdCustomMemTable* TrwdCommon::AttachedTable(int Slot) const {
  if (Slot < 0 || static_cast<std::size_t>(Slot) >= attached_.size()) return nullptr;
  return attached_[static_cast<std::size_t>(Slot)];
}

bool TrwdCommon::IsAnyTableActive() const {
  for (TrwdCustomMemTable* table : attached_)
    if (table != nullptr && table->Active()) return true;
  return false;
}

void TrwdCommon::CloseTables(TrwdCustomMemTable* Except) {
  // A copy: closing a table may change the list.
  const std::vector<TrwdCustomMemTable*> tables = attached_;
  for (TrwdCustomMemTable* table : tables)
    if (table != nullptr && table != Except && table->Active()) table->Close();
}

void TrwdCommon::EmptyTables() {
  TrwdStoreLock lock(*this);
  // Tables let go of their buffers and index references before the records go, or they would be
  // left pointing at freed records.
  for (TrwdCustomMemTable* table : attached_)
    if (table != nullptr && table->CursorOpen()) table->ResetOnEmpty();
  ClearRecords();
}

void TrwdCommon::MarkIndexesUnordered() {
  TrwdStoreLock lock(*this);
  for (TrwdCustomMemTable* table : attached_)
    if (table != nullptr && table->CursorOpen()) table->GetIndexes()->MarkAllUnordered();
}

void TrwdCommon::UpdateIndexes() {
  TrwdStoreLock lock(*this);
  for (TrwdCustomMemTable* table : attached_)
    if (table != nullptr && table->CursorOpen()) table->UpdateIndexes();
}

void TrwdCommon::ReflectChanges(TrwdCustomMemTable* Origin, TrwdChangeKind Kind, int Position,
                                TrwdRecord* NewRecord, TrwdRecord* OldRecord) {
  // Still held in the catch block, where MarkIndexesUnordered locks again, so the lock has to be
  // re-entrant within a thread.
  TrwdStoreLock lock(*this);
  try {
    for (TrwdCustomMemTable* table : attached_) {
      if (table == nullptr || !table->CursorOpen()) continue;
      // Position belongs to the originating table's order and means nothing in another's, so the
      // others receive -1.
      table->ReflectChanges(Kind, table == Origin ? Position : -1, NewRecord, OldRecord);
    }
  } catch (...) {
    // Some indexes may have taken the change and others not: all of them drop their
    // references and reload from the store, which the caller leaves as it was.
    MarkIndexesUnordered();
    throw;
  }
}
