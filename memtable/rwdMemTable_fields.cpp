// TrwdCustomMemTable: field values, storing variants, new records and auto-increment, and
// what post, add, cancel and delete do to the store and the indexes.
#include <algorithm>
#include <bit>
#include <cstring>

#include "memtable/rwdMemTable.h"
#include "platform/db/Bcd.h"
#include "platform/db/DBConsts.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A stored wide string: byte length (u32 LE), then the UTF-16LE units, in Size * 2 + 4 bytes.
std::vector<std::uint8_t> StoredWide(std::u16string_view text, int size) {
  // A negative size switches the cut off, while size 0 keeps no units at all. The cut counts
  // UTF-16 units, not bytes.
  if (size >= 0 && text.size() > static_cast<std::size_t>(size))
    text = text.substr(0, static_cast<std::size_t>(size));
  // The count in front holds bytes, not units: u"ab" becomes eight bytes, a count of 4 and then
  // two units of two bytes each.
  std::vector<std::uint8_t> bytes(4 + text.size() * 2);
  qd::StoreLE<std::uint32_t>(bytes, 0, static_cast<std::uint32_t>(text.size() * 2));
  for (std::size_t i = 0; i < text.size(); ++i) qd::StoreLE<std::uint16_t>(bytes, 4 + i * 2, text[i]);
  return bytes;
}

// The framework's non-native form of a wide string: UTF-16LE units ended by a zero unit.
std::u16string WideOfNative(qd::Bytes b) {
  std::u16string s;
  // An odd last byte is ignored, and text without a zero unit ends where the bytes end.
  for (std::size_t at = 0; at + 1 < b.size(); at += 2) {
    const auto unit = static_cast<char16_t>(qd::LoadU16LE(b, at));
    if (unit == 0) break;
    s.push_back(unit);
  }
  return s;
}

template <typename T>
std::vector<std::uint8_t> LittleEndian(T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  qd::StoreLE<T>(bytes, 0, value);
  return bytes;
}

// Keeps the bit pattern of the double; a plain cast to an integer would drop the fraction.
std::vector<std::uint8_t> DoubleBytes(double value) {
  return LittleEndian(std::bit_cast<std::uint64_t>(value));
}

}  // namespace

// ---- the record that field access uses ----------------------------------------------------

TrwdRecord* TrwdCustomMemTable::GetActiveRecordBuffer() {
  // GetFieldData and SetFieldData already hold this lock when they call here, so one thread takes
  // it twice.
  TrwdStoreLock lock(*store_);
  // While an index filter record is set, it wins over every dataset state, so field reads go to
  // that record and not to the cursor's row.
  if (index_filter_record_ != nullptr) return index_filter_record_;
  auto active = [this]() -> TrwdRecord* {
    TRecordBuffer buffer = ActiveBuffer();
    return buffer == nullptr ? nullptr : RecordOfBuffer(buffer);
  };
  switch (State()) {
    case dsBrowse:
      // Browsing an empty table has no current record; GetFieldData then reports the field as
      // null.
      return BufferRecordCount() == 0 ? nullptr : active();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
    case dsBlockRead:
      return active();
    case dsSetKey:
      return key_buffers_[static_cast<std::size_t>(key_buffer_)];
    case dsCalcFields:
      return CalcBuffer() == nullptr ? nullptr : RecordOfBuffer(CalcBuffer());
    case dsFilter:
      return filter_record_;
    // The old value is the end of the version chain. After edits from 1 to 2 to 3 with all
    // versions kept, the chain runs 3, 2, 1 and the record holding 1 is returned. Without versions
    // it is the stored record, which an edit leaves alone until it is posted. A negative RecordID
    // has nothing to look up in the store, so the buffer serves as its own old value.
    case dsOldValue: {
      TrwdRecord* record = active();
      if (record == nullptr || record->RecordID < 0) return record;
      TrwdRecord* stored = store_->RecordByID(record->RecordID);
      TrwdRecord* oldest = record->PrevRecordVersion != nullptr ? record->PrevRecordVersion : stored;
      while (oldest != nullptr && oldest->PrevRecordVersion != nullptr) oldest = oldest->PrevRecordVersion;
      return oldest != nullptr ? oldest : record;
    }
    default:
      return nullptr;
  }
}

// ---- reading and writing field values -----------------------------------------------------

bool TrwdCustomMemTable::GetFieldData(TField* Field, qd::MutableBytes Buffer) {
  if (!cursor_open_ || Field == nullptr) return false;
  TrwdStoreLock lock(*store_);
  TrwdRecord* record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  // Each value is preceded by a flag byte, and 0 there means null. Returning false covers null, no
  // record and a closed cursor alike.
  const std::uint8_t* flag = store_->GetFieldPointer(record, Field);
  if (flag == nullptr || *flag == 0) return false;
  // An empty target only asks whether the field has a value.
  if (Buffer.empty()) return true;
  const int offset = store_->GetFieldOffset(Field);
  const int fieldNo = Field->FieldNo();
  const bool varLength = Field->FieldKind() == fkData && store_->IsVarLengthFieldNo(fieldNo);
  if (varLength && TrwdCommon::IsBlobType(Field->DataType())) return true;  // through blob streams
  // Declared outside the call so that a view into it stays valid until the copy below.
  std::vector<std::uint8_t> scratch;
  qd::Bytes value = store_->FieldValueBytes(record, Field, offset, scratch);
  std::fill(Buffer.begin(), Buffer.end(), std::uint8_t{0});
  // Never more than the slot holds, never more than the target takes (a wide string goes in
  // its stored form; DataConvert gives the framework's).
  const std::size_t n = std::min(value.size(), Buffer.size());
  if (n > 0) std::memcpy(Buffer.data(), value.data(), n);
  // Text that fills the whole target would lose its terminator, so the last byte is forced to
  // zero: 200 characters read into a 21-byte target give 20 and the zero. The target can't be
  // empty here, as that case returned earlier.
  if (Field->DataType() == ftString || Field->DataType() == ftFixedChar || Field->DataType() == ftGuid)
    Buffer[Buffer.size() - 1] = 0;
  return true;
}

// The one place that changes a value in a record; SetFieldData and PopulateField both end here. It
// does no validation and marks no field as changed, which is left to them. NullFlag 0 stores null,
// and another value is kept as the flag byte.
void TrwdCustomMemTable::WriteFieldValue(TrwdRecord* Record, TField* Field, qd::Bytes Value,
                                         std::uint8_t NullFlag) {
  const int offset = store_->GetFieldOffset(Field);
  if (offset < 0 || static_cast<std::uint32_t>(offset) >= Record->DataSize) return;
  const int fieldNo = Field->FieldNo();
  const std::size_t storage = static_cast<std::size_t>(std::max(store_->ValueSize(Field), 0));
  if (Field->FieldKind() == fkData && store_->IsVarLengthFieldNo(fieldNo)) {
    // The old value is released and the slot set to null before the new one is built. If
    // compressing or allocating then fails, the record reads as null and holds no reference to
    // freed memory.
    FreeVarLength(LoadVarRef(*Record, offset));
    StoreVarRef(*Record, offset, nullptr);
    Record->Data[offset] = 0;
    if (NullFlag == 0) return;
    std::vector<std::uint8_t> bytes(Value.begin(), Value.end());
    // Other types than blobs are padded or cut to the slot's size, as they would be inline; a blob
    // keeps its own length. This has to come before compression, which changes the length.
    if (!TrwdCommon::IsBlobType(Field->DataType())) bytes.resize(storage, 0);
    if ((store_->GetFieldFlags(fieldNo) & rwdFieldCompressed) != 0) store_->CompressValue(Field, bytes);
    StoreVarRef(*Record, offset, CopyToVarLength(bytes));
    Record->Data[offset] = NullFlag;
    return;
  }
  const std::size_t begin = static_cast<std::size_t>(offset) + 1;
  // The inner minimum keeps the subtraction from wrapping below zero. With DataSize 20 and offset
  // 19, begin is 20 and room is 0, so only the flag byte is written.
  const std::size_t room =
      std::min(storage, Record->DataSize - std::min<std::size_t>(begin, Record->DataSize));
  Record->Data[offset] = NullFlag;
  if (room == 0) return;
  // Clearing the slot first means that a short value leaves no tail of a longer one behind, and
  // that a null always has zero bytes.
  std::memset(Record->Data + begin, 0, room);
  if (NullFlag != 0) {
    const std::size_t n = std::min(room, Value.size());
    if (n > 0) std::memcpy(Record->Data + begin, Value.data(), n);
  }
}

void TrwdCustomMemTable::SetFieldData(TField* Field, qd::Bytes Buffer) {
  if (!cursor_open_ || Field == nullptr) return;
  TrwdStoreLock lock(*store_);
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(dbconsts::SNotEditing);
  }
  TrwdRecord* record = GetActiveRecordBuffer();
  if (record == nullptr) return;
  // Key buffers and calculated fields accept values for read-only fields, because neither write
  // changes a stored row. loading_bypass_ lifts the rule too.
  if (!loading_bypass_ && (read_only_ || Field->ReadOnly()) && State() != dsSetKey && State() != dsCalcFields)
    DatabaseError(Format(dbconsts::SFieldIsReadOnly, Field->DisplayName()));
  // Validation first, so that a refused value leaves the record as it was.
  if (Field->FieldKind() == fkData || Field->FieldKind() == fkCalculated ||
      Field->FieldKind() == fkInternalCalc)
    Field->Validate(Buffer);
  // With Size 14, a buffer counting 32 bytes for sixteen units is stored as fourteen units and a
  // count of 28. An empty buffer takes the other branch and becomes null.
  if (Field->DataType() == ftWideString && !Buffer.empty()) {
    // The stored form again, its count bounded by the bytes given and the field's size.
    const std::vector<std::uint8_t> stored = StoredWide(StoredWideText(Buffer), Field->Size());
    WriteFieldValue(record, Field, stored, 2);
  } else {
    WriteFieldValue(record, Field, Buffer, Buffer.empty() ? 0 : 2);
  }
  // The mark is kept per field in the store, not in the record. It stays until a post or cancel
  // calls ClearModifiedFlags.
  if (Field->FieldNo() >= 1)
    store_->SetFieldFlags(Field->FieldNo(), store_->GetFieldFlags(Field->FieldNo()) | rwdFieldChanged);
  // Values written while calculating, filtering or setting new values raise no field change event,
  // so a calculation does not set off further change handling.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// Wide strings are the one type converted here, between the framework's zero-ended units and the
// stored form with its byte count. Everything else goes to the base class.
void TrwdCustomMemTable::DataConvert(TField* Field, qd::Bytes Source, qd::MutableBytes Dest, bool ToNative) {
  if (Field->DataType() != ftWideString) {
    TDataSet::DataConvert(Field, Source, Dest, ToNative);
    return;
  }
  std::fill(Dest.begin(), Dest.end(), std::uint8_t{0});
  if (ToNative) {
    const std::vector<std::uint8_t> stored = StoredWide(WideOfNative(Source), Field->Size());
    std::copy_n(stored.begin(), std::min(stored.size(), Dest.size()), Dest.begin());
    return;
  }
  // The units and a zero unit, as many as the target takes.
  const std::u16string text = StoredWideText(Source);
  // The bound leaves room for the closing zero unit, which the fill above has already written. A
  // target of 8 bytes takes three units and the zero.
  for (std::size_t i = 0; i < text.size() && (i + 2) * 2 <= Dest.size(); ++i)
    qd::StoreLE<std::uint16_t>(Dest, i * 2, text[i]);
}

// Converts a variant to the field's stored bytes and writes them straight into the given record.
// Dataset state, read-only rules and validation are not consulted, so it can fill key records and
// auto-increment values; callers needing those checks must go through SetFieldData.
void TrwdCustomMemTable::PopulateField(TrwdRecord* Record, TField* Field, const Variant& Value) {
  if (Record == nullptr || Field == nullptr) return;
  TrwdStoreLock lock(*store_);
  if (Value.IsNull() || Value.IsEmpty()) {
    WriteFieldValue(Record, Field, {}, 0);
    return;
  }
  std::vector<std::uint8_t> bytes;
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      const int size = Field->DataType() == ftGuid ? 38 : Field->Size();
      AnsiString text = Value.AsString();
      // The cut leaves room for the terminator: with Size 4, "abcdefgh" is stored as "abcd" and a
      // zero, five bytes in all.
      if (text.size() > static_cast<std::size_t>(std::max(size, 0)))
        text.resize(static_cast<std::size_t>(std::max(size, 0)));
      bytes.assign(static_cast<std::size_t>(std::max(size, 0)) + 1, 0);
      std::memcpy(bytes.data(), text.data(), text.size());
      // Translation goes into a second buffer of the same length, whose last byte is then zeroed
      // so that the text stays terminated.
      if (auto* sf = dynamic_cast<TStringField*>(Field); sf != nullptr && sf->Transliterate()) {
        std::vector<std::uint8_t> oem(bytes.size(), 0);
        Translate(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(oem.data()), true);
        oem.back() = 0;
        bytes.swap(oem);
      }
      break;
    }
    case ftSmallint:
      // The checked cast refuses a number that does not fit instead of wrapping it: 40000 is too
      // large for ftSmallint but fits ftWord.
      bytes = LittleEndian(qd::CheckedCast<std::int16_t>(Value.AsInteger()));
      break;
    case ftWord:
      bytes = LittleEndian(qd::CheckedCast<std::uint16_t>(Value.AsInteger()));
      break;
    case ftInteger:
    case ftAutoInc:
      bytes = LittleEndian(Value.AsInteger());
      break;
    case ftBoolean:
      bytes = LittleEndian<std::uint16_t>(Value.AsBoolean() ? 0xFFFF : 0);
      break;
    case ftFloat:
    case ftCurrency:
      bytes = DoubleBytes(Value.AsDouble());
      break;
    case ftBCD: {
      int precision = 32;
      if (auto* bf = dynamic_cast<TBCDField*>(Field); bf != nullptr && bf->Precision() > 0)
        precision = bf->Precision();
      // Precision must exceed the number of decimals, so at least one digit is left before the
      // point: Precision 4 with Size 4 becomes 5. Decimals stop at 4 below because a currency
      // value holds no more.
      if (Field->Size() >= precision) precision = Field->Size() + 1;
      bytes.assign(SizeOfTBCD, 0);
      if (!CurrToBCD(Value.AsCurrency(), bytes, std::clamp(precision, 1, 32),
                     std::clamp(Field->Size(), 0, 4)))
        qd::ThrowRangeError();
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const TVarType type = Value.VarType();
      TDateTime dt;
      // Numbers and dates are taken as date values; anything else is parsed as text.
      if (VarIsOrdinal(Value) || type == varSingle || type == varDouble || type == varDate)
        dt = Value.AsDateTime();
      else
        dt = StrToDateTime(Value.AsString());
      const TTimeStamp ts = DateTimeToTimeStamp(dt);
      // A date keeps the day number, a time the milliseconds since midnight (01:00 gives 3600000),
      // and a date with time the total milliseconds as a double.
      if (Field->DataType() == ftDate)
        bytes = LittleEndian(ts.Date);
      else if (Field->DataType() == ftTime)
        bytes = LittleEndian(ts.Time);
      else
        bytes = DoubleBytes(TimeStampToMSecs(ts));
      break;
    }
    case ftWideString:
      bytes = StoredWide(Value.AsWideString(), Field->Size());
      break;
    case ftLargeint:
      bytes = LittleEndian(Value.AsInt64());
      break;
    case ftTimeStamp: {
      int y, mo, d, h, mi, s, ms;
      DecodeDateTime(Value.AsDateTime(), y, mo, d, h, mi, s, ms);
      bytes.assign(16, 0);
      qd::StoreLE<std::int16_t>(bytes, 0, static_cast<std::int16_t>(y));
      qd::StoreLE<std::uint16_t>(bytes, 2, static_cast<std::uint16_t>(mo));
      qd::StoreLE<std::uint16_t>(bytes, 4, static_cast<std::uint16_t>(d));
      qd::StoreLE<std::uint16_t>(bytes, 6, static_cast<std::uint16_t>(h));
      qd::StoreLE<std::uint16_t>(bytes, 8, static_cast<std::uint16_t>(mi));
      qd::StoreLE<std::uint16_t>(bytes, 10, static_cast<std::uint16_t>(s));
      // The fraction is kept in nanoseconds: 250 ms becomes 250000000. Even 999 ms fits in 32
      // bits.
      qd::StoreLE<std::uint32_t>(bytes, 12, static_cast<std::uint32_t>(ms) * 1000000u);
      break;
    }
    // Types without a conversion, blobs among them, leave the record as it was.
    default:
      return;
  }
  WriteFieldValue(Record, Field, bytes, 2);
  if (Field->FieldNo() >= 1)
    store_->SetFieldFlags(Field->FieldNo(), store_->GetFieldFlags(Field->FieldNo()) | rwdFieldChanged);
}

// ---- new records and auto-increment -------------------------------------------------------

void TrwdCustomMemTable::DoBeforeInsert() {
  // Taken before the insert begins, while the cursor still shows the row the new one goes in front
  // of. InternalPost passes it to the indexes as the position.
  insert_rec_no_ = GetRecNo();
  TDataSet::DoBeforeInsert();
}

// Insert and edit need no work here: changes stay in the active buffer until InternalPost writes
// them to the store.
void TrwdCustomMemTable::InternalInsert() {}
void TrwdCustomMemTable::InternalEdit() {}

// The order decides who wins. Master values come first, default expressions may replace them, the
// base class's new-record handling may replace both, and the auto-increment value is set last.
void TrwdCustomMemTable::DoOnNewRecord() {
  if (master_link_->Active() && !master_link_->Fields().empty()) {
    const TrwdFieldList& detail = detail_field_list_.Count() > 0 ? detail_field_list_ : index_field_list_;
    // Fields are paired by position up to the shorter list; with two master fields and one detail
    // field, only the first pair is copied.
    const int n = std::min(static_cast<int>(master_link_->Fields().size()), detail.Count());
    for (int i = 0; i < n; ++i)
      detail.Fields(i)->SetValue(master_link_->Fields()[static_cast<std::size_t>(i)]->Value());
  }
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()->Fields(i);
    // A large integer field gets no default and stays null.
    if (field->DataType() != ftLargeint && !field->DefaultExpression().empty())
      field->SetValue(Variant(field->DefaultExpression()));
  }
  TDataSet::DoOnNewRecord();
  AssignAutoIncValue();
}

void TrwdCustomMemTable::ResetAutoInc() {
  // Cleared first because FindAutoIncField leaves the pointer alone when it finds no such field.
  // The maximum goes one below the minimum so that the next number is the minimum itself: with 5
  // it becomes 4, and the first record gets 5.
  auto_inc_field_ = nullptr;
  store_->SetAutoIncMax(store_->AutoIncMin() - 1);
  FindAutoIncField();
}

void TrwdCustomMemTable::FindAutoIncField() {
  for (int i = 0; i < FieldCount(); ++i) {
    if (Fields()->Fields(i)->DataType() == ftAutoInc) {
      auto_inc_field_ = Fields()->Fields(i);
      return;
    }
  }
}

// Offers the maximum plus one without raising the maximum, so a cancelled insert uses up no
// number: after 5, 6 and 7, an append that is cancelled and the one after it are both offered 8.
void TrwdCustomMemTable::AssignAutoIncValue() {
  if (no_auto_inc_ || auto_inc_field_ == nullptr || ActiveBuffer() == nullptr) return;
  PopulateField(RecordOfBuffer(ActiveBuffer()), auto_inc_field_,
                Variant(static_cast<long long>(qd::CheckedAdd<std::int64_t>(store_->AutoIncMax(), 1))));
}

void TrwdCustomMemTable::UpdateAutoIncMax() {
  if (auto_inc_field_ == nullptr || ActiveBuffer() == nullptr) return;
  TrwdStoreLock lock(*store_);
  TrwdRecord* record = RecordOfBuffer(ActiveBuffer());
  const std::uint8_t* flag = store_->GetFieldPointer(record, auto_inc_field_);
  if (flag == nullptr || *flag == 0) return;
  // The distance from Data to the flag is the field's offset; one more byte skips the flag itself.
  const auto value = static_cast<std::int32_t>(
      qd::LoadU32LE(record->Bytes(), static_cast<std::size_t>(flag - record->Data) + 1));
  // The maximum only rises. With a maximum of 7, posting 20 makes the next number 21, while
  // posting 3 changes nothing.
  if (value > store_->AutoIncMax()) store_->SetAutoIncMax(value);
}

void TrwdCustomMemTable::DoBeforePost() {
  // The base class goes first, so a value that a before-post handler sets is counted too.
  TDataSet::DoBeforePost();
  UpdateAutoIncMax();
}

// ---- post, add, cancel, delete ------------------------------------------------------------

namespace {
// Frees a record copy unless it was handed to the store.
struct PendingRecord {
  // Clearing record hands it over. In both users the guard is declared after the store lock, so it
  // is destroyed first and frees the copy with the lock still held.
  TrwdCommon& store;
  TrwdRecord* record;
  ~PendingRecord() {
    if (record != nullptr) store.FreeRecord(record, true, false);
  }
};
}  // namespace

void TrwdCustomMemTable::InternalPost() {
  TDataSet::InternalPost();
  TrwdStoreLock lock(*store_);
  TrwdRecord* buffer = RecordOfBuffer(ActiveBuffer());
  if (State() != dsEdit) {
    // Checked before anything is copied or appended, so a duplicate key leaves nothing to undo.
    indexes_->CheckRecordUniqueness(buffer, nullptr);
    PendingRecord pending{*store_, store_->CopyRecord(buffer, true)};
    TrwdRecord* stored = pending.record;
    stored->RecordNo = -1;
    store_->AppendRecord(stored);  // refuses before numbering when the counter is exhausted
    // From here the store owns the record; left set, the guard would free it a second time.
    pending.record = nullptr;
    stored->TransactionLevel = store_->TransactionLevel();
    stored->Flag |= rwdRecordStored;
    // A buffer flagged as end of file goes last, given as -1; otherwise the row takes the place
    // remembered by DoBeforeInsert.
    const int position = GetBookmarkFlag(ActiveBuffer()) != bfEOF ? insert_rec_no_ : -1;
    ReflectNewRecord(stored, position);
    // The stored copy has its own out-of-line values, so the buffer's can go. This waits until the
    // indexes have taken the record, so a failed post leaves the buffer's values in place.
    store_->FreeVarLengths(buffer);
    store_->SetIsDataModified(true);
  } else {
    TrwdRecord* stored = ActiveStoredRecord();
    indexes_->CheckRecordUniqueness(buffer, stored);
    if (Modified()) buffer->UpdateStatus = usModified;
    // Must run before TransferRecord, while the stored record still has the old values beside the
    // new ones in the buffer.
    store_->ReflectChanges(this, mtckUpdate, cur_rec_no_, buffer, stored);
    // The older version is made once the indexes took the change, so that a failed post
    // leaves no version behind in the buffer.
    if (Modified()) {
      // For edits from 1 to 2 to 3, mtvmAllSinceCheckPoint keeps versions 2 and 1; the other mode
      // keeps only 1, as it makes no version once one exists.
      if (store_->EnableVersioning() &&
          (store_->VersioningMode() == mtvmAllSinceCheckPoint || stored->PrevRecordVersion == nullptr)) {
        TrwdRecord* version = store_->CopyRecord(stored, true);
        version->Flag |= rwdRecordStored;
        version->PrevRecordVersion = stored->PrevRecordVersion;
        // The version is hung on the buffer, and TransferRecord then brings it into the stored
        // record along with the new values.
        buffer->PrevRecordVersion = version;
      }
      store_->SetIsDataModified(true);
    }
    store_->TransferRecord(buffer, stored);
    stored->RecordNo = -1;
    stored->Flag |= rwdRecordStored;
    stored->TransactionLevel = store_->TransactionLevel();
  }
  store_->ClearModifiedFlags();
}

// Follows the insert path of InternalPost, but takes the position from the current row and leaves
// the values in Buffer, which stay with the caller.
void TrwdCustomMemTable::InternalAddRecord(TRecordBuffer Buffer, bool Append) {
  TrwdStoreLock lock(*store_);
  TrwdRecord* buffer = RecordOfBuffer(Buffer);
  indexes_->CheckRecordUniqueness(buffer, nullptr);
  PendingRecord pending{*store_, store_->CopyRecord(buffer, true)};
  TrwdRecord* stored = pending.record;
  stored->RecordNo = -1;
  store_->AppendRecord(stored);
  pending.record = nullptr;
  stored->TransactionLevel = store_->TransactionLevel();
  stored->Flag |= rwdRecordStored;
  ReflectNewRecord(stored, Append ? -1 : GetRecNo());
  store_->SetIsDataModified(true);
}

// Called once the store owns Stored. If the indexes fail, the record is removed and freed, so
// callers must not touch it after an exception.
void TrwdCustomMemTable::ReflectNewRecord(TrwdRecord* Stored, int Position) {
  try {
    store_->ReflectChanges(this, mtckInsert, Position, Stored, nullptr);
  } catch (...) {
    // The indexes have dropped their references; a failed post stores nothing.
    store_->DeleteAndFreeRecord(Stored);
    throw;
  }
}

void TrwdCustomMemTable::InternalCancel() {
  TDataSet::InternalCancel();
  // The store was never changed by the edit, so only the field marks need clearing.
  store_->ClearModifiedFlags();
}

void TrwdCustomMemTable::InternalDelete() {
  TrwdStoreLock lock(*store_);
  // The record the cursor shows, by identity: a position may be stale once the current index
  // has been reloaded in another order.
  TrwdRecord* stored = ActiveStoredRecord();
  // The indexes let go of the record first, while it still exists; freeing it before would leave
  // them with references to freed memory.
  store_->ReflectChanges(this, mtckDelete, cur_rec_no_, nullptr, stored);
  if (!store_->EnableVersioning()) {
    store_->DeleteAndFreeRecord(stored);
  } else {
    // With versioning the record stays in the store, marked as deleted, and its last state heads
    // the version chain. CountDeleted records that it is no longer a live row.
    TrwdRecord* version = store_->CopyRecord(stored, true);
    version->Flag |= rwdRecordStored;
    version->PrevRecordVersion = stored->PrevRecordVersion;
    stored->PrevRecordVersion = version;
    stored->UpdateStatus = usDeleted;
    stored->TransactionLevel = store_->TransactionLevel();
    store_->CountDeleted();
  }
  store_->SetIsDataModified(true);
}

void TrwdCustomMemTable::DoAfterPost() {
  if (attached_auto_refresh_) {
    for (int slot = 0; slot < store_->AttachedCount(); ++slot) {
      TrwdCustomMemTable* table = store_->AttachedTable(slot);
      // Tables in the middle of an edit or insert are passed over, since a refresh would disturb
      // their buffers. Empty slots are skipped too.
      if (table != nullptr && table != this && table->Active() && table->State() == dsBrowse)
        table->Refresh();
    }
  }
  if (auto_reposition_ && remembered_position_ >= 0) {
    cur_rec_no_ = remembered_position_;
    // Cleared before the resync so that one remembered position serves one post.
    remembered_position_ = -1;
    Resync({});
  }
  TDataSet::DoAfterPost();
}

void TrwdCustomMemTable::DoAfterDelete() {
  if (attached_auto_refresh_) {
    for (int slot = 0; slot < store_->AttachedCount(); ++slot) {
      TrwdCustomMemTable* table = store_->AttachedTable(slot);
      if (table != nullptr && table != this && table->Active() && table->State() == dsBrowse)
        table->Refresh();
    }
  }
  // A deletion shifts the rows behind it, so a remembered row number may no longer mean the same
  // record.
  remembered_position_ = -1;
  TDataSet::DoAfterDelete();
}
