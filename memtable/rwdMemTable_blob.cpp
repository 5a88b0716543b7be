// Blob streams of the memory table, and the table's hooks that make and release them.
#include "memtable/rwdMemTable_blob.h"

#include <cstring>

#include "memtable/rwdMemTable.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

// Binds the stream to the record buffer active at this moment. When there is none, or the field
// has no usable slot in it, work_ ends up null: the stream opens empty and the destructor writes
// nothing back.
TrwdBlobStream::TrwdBlobStream(TField* Field, TBlobStreamMode Mode)
    : field_(Field), table_(dynamic_cast<TrwdCustomMemTable*>(Field->DataSet())), mode_(Mode) {
  if (table_ == nullptr) throw EInvalidCast("Invalid class typecast");
  TrwdCommon& store = *table_->Common();
  TrwdStoreLock lock(store);
  if (mode_ != bmRead) {
    // loading_bypass_ lifts only the read-only check; the edit or insert state is demanded of a
    // writing stream either way.
    if (!table_->loading_bypass_ && Field->ReadOnly())
      DatabaseError(Format(dbconsts::SFieldIsReadOnly, Field->DisplayName()));
    if (table_->State() != dsEdit && table_->State() != dsInsert) DatabaseError(dbconsts::SNotEditing);
  }
  work_ = table_->GetActiveRecordBuffer();
  if (work_ == nullptr) return;
  offset_ = store.GetFieldOffset(Field);
  // The whole slot, counted from the null flag, must lie inside the record, because every later
  // load and store through work_ relies on this one test.
  if (offset_ < 0 || static_cast<std::uint32_t>(offset_) + rwdVarSlotSize > work_->DataSize) {
    work_ = nullptr;
    return;
  }
  // A buffer with a negative RecordID has no stored record behind it, so stored_ stays null and
  // there is nothing to fall back on.
  if (work_->RecordID >= 0) stored_ = store.RecordByID(work_->RecordID);
  if (mode_ == bmWrite)
    Truncate();
  else
    ReadBlobData();
}

void TrwdBlobStream::ReadBlobData() {
  TrwdVarLength source = LoadVarRef(*work_, offset_);
  if (source == nullptr) {
    // A value not written since the fetch lives only in the stored record.
    if (work_->Data[offset_] == 0 || stored_ == nullptr || stored_ == work_) return;
    source = LoadVarRef(*stored_, offset_);
  }
  const qd::Bytes bytes = GetVarLengthData(source);
  if (table_->OnDecompressBlobStream) {
    TMemoryStream compressed;
    if (!bytes.empty()) compressed.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    compressed.SetPosition(0);
    table_->OnDecompressBlobStream(table_, compressed, *this);
  } else if (!bytes.empty()) {
    // The base class's Write is named explicitly because the override would set modified_ in
    // bmReadWrite, and a stream that was opened and released without a write would then store the
    // value again.
    TMemoryStream::Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  // Filling leaves the position at the end; readers expect to start at 0.
  SetPosition(0);
}

// Frees only the reference held by the record buffer and leaves stored_ alone. Setting modified_
// makes the destructor run the write-back and the change event even when nothing is written
// afterwards.
void TrwdBlobStream::Truncate() {
  Clear();
  FreeVarLength(LoadVarRef(*work_, offset_));
  StoreVarRef(*work_, offset_, nullptr);
  work_->Data[offset_] = 0;
  modified_ = true;
}

std::int64_t TrwdBlobStream::Write(const void* Buffer, std::int64_t Count) {
  const std::int64_t written = TMemoryStream::Write(Buffer, Count);
  if (mode_ != bmRead) modified_ = true;
  return written;
}

void TrwdBlobStream::WriteBlobData() {
  // The new buffer first: a failure here leaves the record's value as it was.
  TrwdVarLength fresh = nullptr;
  if (table_->OnCompressBlobStream) {
    TMemoryStream compressed;
    // The user's writes left the position at the end, and the handler reads from the current
    // position.
    SetPosition(0);
    table_->OnCompressBlobStream(table_, *this, compressed);
    if (compressed.Size() > 0)
      fresh = CopyToVarLength({compressed.Memory(), qd::CheckedCast<std::uint32_t>(compressed.Size())});
  } else if (Size() > 0) {
    fresh = CopyToVarLength({Memory(), qd::CheckedCast<std::uint32_t>(Size())});
  }
  FreeVarLength(LoadVarRef(*work_, offset_));
  StoreVarRef(*work_, offset_, fresh);
  // A value without bytes is kept as null: fresh is then nullptr and the flag becomes 0.
  work_->Data[offset_] = fresh == nullptr ? 0 : 2;
}

TrwdBlobStream::~TrwdBlobStream() {
  if (!modified_ || work_ == nullptr) return;
  try {
    TrwdStoreLock lock(*table_->Common());
    // The record buffer must still be the one being edited; a stream kept past a post or a
    // cancel writes into nothing.
    if (table_->GetActiveRecordBuffer() != work_) return;
    WriteBlobData();
    if (auto* blob = dynamic_cast<TBlobField*>(field_); blob != nullptr) blob->SetModified(true);
    table_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
  } catch (...) {
    // An exception leaving a destructor would end the program, so even one thrown by the table's
    // handler is swallowed.
    try {
      table_->InternalHandleException();
    } catch (...) {
    }
  }
}

// ---- the table's hooks ------------------------------------------------------------------

std::unique_ptr<TStream> TrwdCustomMemTable::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (dynamic_cast<TBlobField*>(Field) == nullptr) throw EInvalidCast("Invalid class typecast");
  return std::make_unique<TrwdBlobStream>(Field, Mode);
}

void TrwdCustomMemTable::CloseBlob(TField* Field) {
  TrwdStoreLock lock(*store_);
  const bool onStored = cur_index_->Reference(cur_rec_no_) != nullptr;
  // With a stored record at the cursor, the buffer's value is released only while the table is
  // active and not in dsEdit; an edit in progress keeps its value.
  if (onStored && (!Active() || State() == dsEdit)) return;
  if (Field == nullptr || !TrwdCommon::IsBlobType(Field->DataType()) || ActiveBuffer() == nullptr) return;
  TrwdRecord* record = RecordOfBuffer(ActiveBuffer());
  const int offset = store_->GetFieldOffset(Field);
  if (offset < 0 || static_cast<std::uint32_t>(offset) + rwdVarSlotSize > record->DataSize) return;
  // The buffer of an abandoned insert is not kept, and not lost either.
  FreeVarLength(LoadVarRef(*record, offset));
  // The reference is cleared along with the free, so that nothing can reach or free the released
  // buffer through this record again.
  StoreVarRef(*record, offset, nullptr);
  record->Data[offset] = 0;
}
