// The record store: record allocation and copying, layout, numbering and settings.
// Attached tables and the index fan-out are in rwdMemTable_attach.cpp.
#include "memtable/rwdMemTable_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <random>

#include "platform/db/Fields.h"
#include "platform/rtl/CheckedInt.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The engine is seeded once, on the first call, and shared by later calls, so stores created after
// one another draw different table numbers instead of restarting the sequence.
std::mt19937& TableIdGenerator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

// Rounds the record header up to the strictest alignment, so the field data placed right behind it
// is aligned too. With a 56-byte header and an alignment of 16, (56 + 15) / 16 * 16 gives 64.
constexpr std::size_t kHeaderSize = (sizeof(TrwdRecord) + alignof(std::max_align_t) - 1) /
                                    alignof(std::max_align_t) * alignof(std::max_align_t);

}  // namespace

TrwdCommon::TrwdCommon(TrwdCustomMemTable* Owner)
    : section_(std::make_unique<TCriticalSection>()), owner_(Owner) {
  // An offset of -1 means the field has no place in the record; the field walks below skip such
  // entries.
  offsets_.fill(-1);
  NewTableID();
}

TrwdCommon::~TrwdCommon() {
  // The owner closes itself before it frees the store, and only the owner is attached so
  // far; what is left to free is the records.
  for (TrwdRecord* record : records_) FreeRecord(record, true, true);
  records_.clear();
}

// ---- records ------------------------------------------------------------------------------

TrwdRecord* TrwdCommon::AllocRecord() {
  // Header and field data share one block, so Data points into the record's own allocation and
  // must not be freed separately. The size comes from the current layout, so LayoutFieldDefs has
  // to run before records are allocated.
  const std::size_t size = kHeaderSize + static_cast<std::size_t>(data_size_);
  void* block = ::operator new(size);
  auto* record = new (block) TrwdRecord;
  record->Data = static_cast<std::uint8_t*>(block) + kHeaderSize;
  record->DataSize = static_cast<std::uint32_t>(data_size_);
  // Zeroed data means null references and zero marker bytes, which lets FreeVarLengths and
  // CopyVarLengthField run on a fresh record.
  std::memset(record->Data, 0, record->DataSize);
  return record;
}

// Resets a record for reuse without freeing anything: variable-length references and the version
// link are simply overwritten. A record that still owns buffers needs FreeVarLengths first, or
// they are lost.
void TrwdCommon::ClearRecord(TrwdRecord* Record) {
  if (Record == nullptr) return;
  Record->RecordNo = -1;
  Record->RecordID = -1;
  Record->UniqueRecordID = -1;
  Record->TransactionLevel = -1;
  Record->Tag = 0;
  Record->Flag = 0;
  Record->UpdateStatus = 0;
  Record->PrevRecordVersion = nullptr;
  if (Record->DataSize > 0) std::memset(Record->Data, 0, Record->DataSize);
}

// Unlinks each older version before freeing it and passes false for FreeVersions, so the chain is
// walked in this loop and not by recursion. A long history therefore does not deepen the stack.
void TrwdCommon::FreeVersionChain(TrwdRecord* Record, bool FreeVarLengths) {
  TrwdRecord* version = Record->PrevRecordVersion;
  Record->PrevRecordVersion = nullptr;
  while (version != nullptr) {
    TrwdRecord* older = version->PrevRecordVersion;
    version->PrevRecordVersion = nullptr;
    FreeRecord(version, FreeVarLengths, false);
    version = older;
  }
}

void TrwdCommon::FreeRecord(TrwdRecord* Record, bool FreeVarLengths, bool FreeVersions) {
  if (Record == nullptr) return;
  // MoveRecord copies the version link into plain copies as well, but not the stored flag. Testing
  // the flag here means that freeing a copy leaves the chain to the stored record that owns it.
  if (FreeVersions && (Record->Flag & rwdRecordStored) != 0) FreeVersionChain(Record, FreeVarLengths);
  if (FreeVarLengths) this->FreeVarLengths(Record);
  Record->Data = nullptr;
  // The record was built with placement new in a raw block, so its destructor is called by hand
  // before the block is released. The record is not taken out of records_ here; callers do that.
  Record->~TrwdRecord();
  ::operator delete(static_cast<void*>(Record));
}

void TrwdCommon::FreeVarLengths(TrwdRecord* Record) {
  if (Record == nullptr || Record->Data == nullptr) return;
  for (int i = 0; i < field_count_; ++i) {
    if ((flags_[i] & rwdFieldVarLength) == 0 || offsets_[i] < 0) continue;
    // A record keeps the DataSize it was allocated with. If the layout has grown since, a slot
    // that would reach past its data is skipped.
    if (static_cast<std::uint32_t>(offsets_[i] + rwdVarSlotSize) > Record->DataSize) continue;
    FreeVarLength(LoadVarRef(*Record, offsets_[i]));
    // Clearing the reference and the marker byte leaves the field empty, so a second call on the
    // same record finds nothing to free twice.
    StoreVarRef(*Record, offsets_[i], nullptr);
    Record->Data[offsets_[i]] = 0;
  }
}

// Copies the numbering and the fixed part, but no variable-length references, since two records
// holding the same reference would both free it. Flag is left out too, so the target does not
// become a stored record by being copied to.
void TrwdCommon::MoveRecord(const TrwdRecord* Source, TrwdRecord* Target) {
  if (Source == nullptr || Target == nullptr) return;
  Target->RecordNo = Source->RecordNo;
  Target->RecordID = Source->RecordID;
  Target->UniqueRecordID = Source->UniqueRecordID;
  Target->UpdateStatus = Source->UpdateStatus;
  Target->PrevRecordVersion = Source->PrevRecordVersion;
  Target->TransactionLevel = Source->TransactionLevel;
  Target->Tag = Source->Tag;
  // The smallest of the three sizes bounds the copy, because either record may have been allocated
  // under a different layout.
  const std::uint32_t fixed =
      std::min({static_cast<std::uint32_t>(fixed_size_), Source->DataSize, Target->DataSize});
  if (fixed > 0) std::memmove(Target->Data, Source->Data, fixed);
  for (int i = 0; i < field_count_; ++i) {
    if ((flags_[i] & rwdFieldVarLength) == 0 || offsets_[i] < 0) continue;
    const auto at = static_cast<std::uint32_t>(offsets_[i]);
    // Only the marker byte at the start of the slot is copied. A nonzero marker with a null
    // reference tells ResolveVarLength's callers that the value exists and is to be fetched from
    // the stored record.
    if (at < Source->DataSize && at < Target->DataSize) Target->Data[at] = Source->Data[at];
  }
}

// Without WithVarLengths the copy has marker bytes but null references, and relies on the stored
// record with the same RecordID for its long values. The caller owns the result and releases it
// with FreeRecord.
TrwdRecord* TrwdCommon::CopyRecord(const TrwdRecord* Source, bool WithVarLengths) {
  TrwdRecord* copy = AllocRecord();
  MoveRecord(Source, copy);
  if (WithVarLengths) {
    try {
      CopyVarLengths(Source, copy);
    } catch (...) {
      // Duplicating a buffer can fail midway. The buffers already copied belong to the copy and go
      // with it, while the version chain stays with the source.
      FreeRecord(copy, true, false);
      throw;
    }
  }
  return copy;
}

void TrwdCommon::CopyVarLengths(const TrwdRecord* Source, TrwdRecord* Target) {
  for (int i = 0; i < field_count_; ++i)
    if ((flags_[i] & rwdFieldVarLength) != 0) CopyVarLengthField(Source, Target, i);
}

void TrwdCommon::CopyVarLengthField(const TrwdRecord* Source, TrwdRecord* Target, int FieldIndex) {
  const int offset = offsets_[FieldIndex];
  if (offset < 0) return;
  TrwdVarLength source = nullptr;
  // A zero marker is a null field and is not resolved, which matters because ResolveVarLength
  // throws for an unnumbered record without a reference. FieldIndex counts from 0 and field
  // numbers from 1, hence the added 1.
  if (Source->Data[offset] != 0) source = ResolveVarLength(Source, FieldIndex + 1);
  FreeVarLength(LoadVarRef(*Target, offset));
  StoreVarRef(*Target, offset, nullptr);
  Target->Data[offset] = 0;
  if (source != nullptr) {
    // The target gets its own duplicate. Its marker is set only after the reference is stored, so
    // if the duplication throws, the field is left consistently empty.
    StoreVarRef(*Target, offset, DuplicateVarLength(source));
    Target->Data[offset] = 2;
  }
}

// Hands the source's variable-length buffers to the target without duplicating them, then copies
// the rest with MoveRecord. Both records must have the current layout, as the slots are used
// without a size check.
void TrwdCommon::TransferRecord(TrwdRecord* Source, TrwdRecord* Target) {
  for (int i = 0; i < field_count_; ++i) {
    if ((flags_[i] & rwdFieldVarLength) == 0 || offsets_[i] < 0) continue;
    const int offset = offsets_[i];
    TrwdVarLength source = LoadVarRef(*Source, offset);
    TrwdVarLength target = LoadVarRef(*Target, offset);
    // The source reference is nulled after the hand-over, so each buffer keeps a single owner and
    // freeing the source later does not touch it.
    if (source != nullptr) {
      FreeVarLength(target);
      StoreVarRef(*Target, offset, source);
      StoreVarRef(*Source, offset, nullptr);
    } else if (Source->Data[offset] == 0 && target != nullptr) {
      FreeVarLength(target);
      StoreVarRef(*Target, offset, nullptr);
      Target->Data[offset] = 0;
    }
  }
  MoveRecord(Source, Target);
}

int TrwdCommon::GetFieldOffsetByNo(int FieldNo) const {
  // Field numbers start at 1 and the array at 0, so number 0 becomes index -1 and is refused by
  // the check.
  qd::CheckIndex(FieldNo - 1, offsets_.size());
  return offsets_[static_cast<std::size_t>(FieldNo - 1)];
}

// Fields numbered below 1 have no entry in offsets_; they lie in the calculated area, which starts
// at calc_offset_ behind the fixed fields.
int TrwdCommon::GetFieldOffset(const TField* Field) const {
  if (Field->FieldNo() >= 1) return GetFieldOffsetByNo(Field->FieldNo());
  return qd::CheckedAdd(calc_offset_, Field->Offset());
}

std::uint8_t* TrwdCommon::GetFieldPointer(TrwdRecord* Record, const TField* Field) const {
  if (Record == nullptr || Record->Data == nullptr || Field == nullptr) return nullptr;
  const int offset = GetFieldOffset(Field);
  // Covers both a field without a place (-1) and a record allocated under a smaller layout.
  // Callers have to expect a null pointer.
  if (offset < 0 || static_cast<std::uint32_t>(offset) >= Record->DataSize) return nullptr;
  return Record->Data + offset;
}

std::uint8_t TrwdCommon::GetFieldFlags(int FieldNo) const {
  qd::CheckIndex(FieldNo - 1, flags_.size());
  return flags_[static_cast<std::size_t>(FieldNo - 1)];
}

void TrwdCommon::SetFieldFlags(int FieldNo, std::uint8_t Flags) {
  qd::CheckIndex(FieldNo - 1, flags_.size());
  flags_[static_cast<std::size_t>(FieldNo - 1)] = Flags;
}

bool TrwdCommon::IsVarLengthFieldNo(int FieldNo) const {
  // The range is tested first, so calculated fields numbered below 1 yield false instead of the
  // range error GetFieldFlags would raise.
  return FieldNo >= 1 && FieldNo <= RWD_MAX_FIELDS && (GetFieldFlags(FieldNo) & rwdFieldVarLength) != 0;
}

// Looks in the record itself first and then in the stored record with the same RecordID, so an
// edit copy can read long values it has not loaded. The returned buffer still belongs to whichever
// record holds it.
TrwdVarLength TrwdCommon::ResolveVarLength(const TrwdRecord* Record, int FieldNo) const {
  const int offset = GetFieldOffsetByNo(FieldNo);
  TrwdVarLength buffer = LoadVarRef(*Record, offset);
  if (buffer != nullptr) return buffer;
  if (Record->RecordID < 0) throw EMemTableInvalidRecord(rwdconsts::SInvalidRecord);
  TrwdRecord* stored = RecordByID(Record->RecordID);
  // When the record is itself the stored one there is nowhere else to look, so the value is
  // reported as absent.
  if (stored == nullptr || stored == Record) return nullptr;
  return LoadVarRef(*stored, offset);
}

// Gives the bytes a value takes inside the fixed part, without the extra byte LayoutDef adds. A
// string of size 10 takes 11 with its terminator, and a wide string of size 10 takes 10 * 2 + 4 =
// 24 with its length prefix. Types not listed, blobs among them, give 0.
int TrwdCommon::GetFieldSize(TFieldType DataType, int Size) {
  switch (DataType) {
    case ftString:
    case ftFixedChar:
      return qd::CheckedAdd(Size, 1);
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftDate:
    case ftTime:
    case ftAutoInc:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBCD:
    case ftFMTBcd:
      return 34;
    case ftBytes:
      return Size;
    case ftVarBytes:
      return qd::CheckedAdd(Size, 2);
    case ftWideString:
      return qd::CheckedAdd(qd::CheckedMul(Size, 2), 4);
    case ftGuid:
      return 39;
    case ftTimeStamp:
      return 16;
    default:
      return 0;
  }
}

bool TrwdCommon::IsBlobType(TFieldType DataType) {
  switch (DataType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return true;
    default:
      return false;
  }
}

bool TrwdCommon::IsVarLengthField(TFieldType DataType, int Size) const {
  if (IsBlobType(DataType)) return true;
  switch (DataType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
      // Long values move out of the fixed part unless speed is preferred. A string of size 12
      // stays inline, one of size 13 gets a slot, and under mtpfFast both stay inline.
      return Size >= 13 && Performance() != mtpfFast;
    default:
      return false;
  }
}

bool TrwdCommon::IsSupportedFieldType(TFieldType DataType) {
  switch (DataType) {
    case ftUnknown:
    case ftCursor:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
      return false;
    default:
      // The range test also refuses numbers that lie outside the known field types, such as a bad
      // value cast to the enum.
      return DataType >= ftUnknown && DataType <= ftFMTBcd;
  }
}

void TrwdCommon::CompressFieldBuffer(const TField* Field, std::vector<std::uint8_t>& Buffer) const {
  // Text keeps what is used up to its terminating zero; a wide string its prefix and units.
  switch (Field->DataType()) {
    case ftString:
    case ftFixedChar: {
      auto end = std::find(Buffer.begin(), Buffer.end(), std::uint8_t{0});
      // The terminator itself is kept: "Rio" in an 11-byte buffer shrinks to 4 bytes. A buffer
      // without a zero byte is left whole.
      if (end != Buffer.end()) Buffer.erase(end + 1, Buffer.end());
      break;
    }
    case ftWideString:
      if (Buffer.size() >= 4) {
        // The prefix counts bytes, not characters: a prefix of 6 keeps 4 + 6 = 10 bytes. A prefix
        // claiming more than the buffer holds changes nothing, so the buffer never grows here.
        const std::size_t used = std::size_t{4} + qd::LoadU32LE(Buffer, 0);
        if (used < Buffer.size()) Buffer.resize(used);
      }
      break;
    default:
      break;
  }
}

// Nothing needs restoring, since compression only drops bytes behind the terminator or the counted
// units. The buffer keeps its shortened length.
void TrwdCommon::DecompressFieldBuffer(const TField*, std::vector<std::uint8_t>&) const {}

// ---- numbering ----------------------------------------------------------------------------

void TrwdCommon::AppendRecord(TrwdRecord* Record) {
  TrwdStoreLock lock(*this);
  // Checked before the record is numbered, so a refused record is neither counted nor stored.
  if (unique_counter_ >= UniqueLimit)
    throw EMemTableFatalError("Bookmark counter is out of range. Please close and reopen table.");
  if (free_ids_.empty()) {
    records_.push_back(nullptr);  // may throw before anything changed
    Record->RecordID = next_id_;
    qd::CheckedInc(next_id_);
    records_.back() = Record;
  } else {
    // Freed numbers are reused, last freed first, so a RecordID alone does not identify a record
    // over time. The UniqueRecordID given below is what tells the new holder from the old one.
    Record->RecordID = free_ids_.back();
    free_ids_.pop_back();
    records_[static_cast<std::size_t>(Record->RecordID)] = Record;
  }
  Record->UniqueRecordID = unique_counter_;
  ++unique_counter_;
  Record->Flag |= rwdRecordStored;
  if (enable_versioning_) Record->UpdateStatus = usInserted;
}

// Takes the record out of its slot but does not free it. The slot must hold this very record, so
// edit copies with the same RecordID, and records already removed, are ignored.
void TrwdCommon::DeleteRecord(TrwdRecord* Record) {
  TrwdStoreLock lock(*this);
  if (Record == nullptr || Record->RecordID < 0 ||
      static_cast<std::size_t>(Record->RecordID) >= records_.size() ||
      records_[static_cast<std::size_t>(Record->RecordID)] != Record)
    return;
  // The number is queued before the slot is emptied: if the queue cannot grow, the record is still
  // stored.
  free_ids_.push_back(Record->RecordID);
  records_[static_cast<std::size_t>(Record->RecordID)] = nullptr;
}

void TrwdCommon::DeleteAndFreeRecord(TrwdRecord* Record) {
  TrwdStoreLock lock(*this);
  // The stored flag survives DeleteRecord, so the FreeRecord call that follows still releases the
  // older versions.
  DeleteRecord(Record);
  FreeRecord(Record, true, true);
}

void TrwdCommon::ClearRecords() {
  TrwdStoreLock lock(*this);
  for (TrwdRecord*& record : records_) {
    FreeRecord(record, true, true);
    record = nullptr;
  }
  records_.clear();
  free_ids_.clear();
  // Numbering restarts at 0, so the same pair of record numbers can occur again after a clear. The
  // new table number drawn below marks the contents as different.
  next_id_ = 0;
  unique_counter_ = 0;
  deleted_count_ = 0;
  NewTableID();
}

int TrwdCommon::RecordCount() const {
  TrwdStoreLock lock(const_cast<TrwdCommon&>(*this));
  // Counts slots, not live records: after three appends and one delete the result is still 3.
  // Loops up to this count must expect null from RecordByID.
  return static_cast<int>(records_.size());
}

TrwdRecord* TrwdCommon::RecordByID(std::int32_t RecordID) const {
  if (RecordID < 0 || static_cast<std::size_t>(RecordID) >= records_.size()) return nullptr;
  return records_[static_cast<std::size_t>(RecordID)];
}

// Finds a record only if both numbers match. If record 2 was deleted and its slot reused, the old
// pair gives null and not the newcomer.
TrwdRecord* TrwdCommon::FindStoredRecord(std::int32_t RecordID, std::int32_t UniqueRecordID) const {
  TrwdRecord* record = RecordByID(RecordID);
  if (record == nullptr || record->UniqueRecordID != UniqueRecordID) return nullptr;
  return record;
}

void TrwdCommon::NewTableID() {
  std::uniform_int_distribution<std::uint32_t> draw(0, 1073741824u);
  std::uint32_t id;
  // Draws again on a repeat, so the number is certain to differ from the previous one.
  do {
    id = draw(TableIdGenerator());
  } while (id == table_id_);
  table_id_ = id;
}

// ---- layout -------------------------------------------------------------------------------

void TrwdCommon::LayoutDef(const TFieldDef* Def, int& Index, bool SecondPass) {
  qd::CheckIndex(Index, offsets_.size());
  const auto slot = static_cast<std::size_t>(Index);
  const TFieldType type = Def->DataType();
  if (!SecondPass) {
    if (!IsSupportedFieldType(type))
      throw EMemTableError("Fielddef " + Def->Name() + " (" + Def->Name() + ")" +
                           Format(" Datatype %d not supported.", static_cast<int>(type)));
    // A sized type with a negative size would give the fields after it overlapping offsets.
    if (Def->Size() < 0 && GetFieldSize(type, Def->Size()) != GetFieldSize(type, 0)) qd::ThrowRangeError();
    flags_[slot] = 0;
    if (IsVarLengthField(type, Def->Size())) {
      flags_[slot] |= rwdFieldVarLength;
      if (OnSetupField && !IsBlobType(type)) OnSetupField(Def, flags_[slot]);
    }
    // Tested again because OnSetupField may have changed the decision for a type that is not a
    // blob.
    if ((flags_[slot] & rwdFieldVarLength) != 0) {
      offsets_[slot] = -1;
    } else {
      offsets_[slot] = running_size_;
      // Each inline field takes one byte more than its value. An integer followed by a string of
      // size 10 gets offset 0 and the string 4 + 1 = 5; the next field starts at 5 + 11 + 1 = 17.
      running_size_ = qd::CheckedAdd(running_size_, qd::CheckedAdd(GetFieldSize(type, Def->Size()), 1));
    }
  } else if ((flags_[slot] & rwdFieldVarLength) != 0) {
    offsets_[slot] = qd::CheckedAdd(var_offset_, qd::CheckedMul(rwdVarSlotSize, var_count_));
    ++var_count_;
    if (performance_ == mtpfSmall) flags_[slot] |= rwdFieldCompressed;
  }
  // The parent takes its index before its children do. An array of size 3 with one simple child
  // uses four indexes, as the child is laid out once per element.
  ++Index;
  if (Def->HasChildDefs()) {
    TFieldDefs* children = const_cast<TFieldDef*>(Def)->ChildDefs();
    const int times = type == ftArray ? Def->Size() : 1;
    for (int t = 0; t < times; ++t) LayoutPass(*children, Index, SecondPass);
  }
}

void TrwdCommon::LayoutPass(const TFieldDefs& Defs, int& Index, bool SecondPass) {
  for (int i = 0; i < Defs.Count(); ++i) LayoutDef(Defs.Items(i), Index, SecondPass);
}

// Builds the record as inline fields, calculated fields, bookmarks and variable-length slots, in
// that order. Performance and the attach limit are read here, so later changes to them do not
// alter offsets until the next layout.
void TrwdCommon::LayoutFieldDefs(const TFieldDefs& Defs, int CalcFieldsSize) {
  TrwdStoreLock lock(*this);
  if (Defs.Count() == 0) throw EMemTableError(rwdconsts::SNoFields);
  bookmark_size_ = qd::CheckedMul(attach_max_count_, 8);
  running_size_ = 0;
  offsets_.fill(-1);
  flags_.fill(0);
  int index = 0;
  LayoutPass(Defs, index, false);
  field_count_ = index;
  calc_offset_ = running_size_;
  calc_size_ = CalcFieldsSize;
  bookmark_offset_ = qd::CheckedAdd(calc_offset_, calc_size_);
  // With 17 bytes of inline fields, no calculated fields and room for one bookmark of 8 bytes, the
  // slots start at 25.
  var_offset_ = qd::CheckedAdd(bookmark_offset_, bookmark_size_);
  var_count_ = 0;
  index = 0;
  LayoutPass(Defs, index, true);
  var_size_ = qd::CheckedMul(rwdVarSlotSize, var_count_);
  // Everything before the slots counts as fixed, so MoveRecord carries calculated values and
  // bookmarks along with the inline fields.
  fixed_size_ = var_offset_;
  data_size_ = qd::CheckedAdd(fixed_size_, var_size_);
  alloc_size_ = qd::CheckedAdd(data_size_, static_cast<int>(kHeaderSize));
  data_modified_ = false;
  for (auto& f : flags_) f &= static_cast<std::uint8_t>(~rwdFieldChanged);
}

// ---- settings -----------------------------------------------------------------------------

std::uint32_t TrwdCommon::LocaleID() const {
  TrwdStoreLock lock(const_cast<TrwdCommon&>(*this));
  return locale_id_;
}

void TrwdCommon::SetLocaleID(std::uint32_t Value) {
  TrwdStoreLock lock(*this);
  locale_id_ = Value;
  // Splits the locale into its parts: 1031 gives language 7, sublanguage 1 and sort order 0.
  language_id_ = static_cast<int>(Value & 255);
  sub_language_id_ = static_cast<int>((Value & 65535) >> 10);
  sort_id_ = static_cast<int>((Value >> 16) & 15);
}

// Rebuilds the locale from its parts, 1 << 10 | 7 giving 1031. It throws before locale_id_ is
// assigned, so the setters only have to restore the one part they changed.
void TrwdCommon::ComposeLocale() {
  const std::int64_t inner = (std::int64_t{sub_language_id_} << 10) | language_id_;
  if (inner < 0 || inner >= 65536 || sort_id_ < 0) qd::ThrowRangeError();
  locale_id_ = (static_cast<std::uint32_t>(sort_id_) << 16) | static_cast<std::uint32_t>(inner);
}

int TrwdCommon::LanguageID() const { return language_id_; }
int TrwdCommon::SubLanguageID() const { return sub_language_id_; }
int TrwdCommon::SortID() const { return sort_id_; }

void TrwdCommon::SetLanguageID(int Value) {
  TrwdStoreLock lock(*this);
  const int old = language_id_;
  language_id_ = Value;
  try {
    ComposeLocale();
  } catch (...) {
    language_id_ = old;
    throw;
  }
}

void TrwdCommon::SetSubLanguageID(int Value) {
  TrwdStoreLock lock(*this);
  const int old = sub_language_id_;
  sub_language_id_ = Value;
  try {
    ComposeLocale();
  } catch (...) {
    sub_language_id_ = old;
    throw;
  }
}

void TrwdCommon::SetSortID(int Value) {
  TrwdStoreLock lock(*this);
  const int old = sort_id_;
  sort_id_ = Value;
  try {
    ComposeLocale();
  } catch (...) {
    sort_id_ = old;
    throw;
  }
}

TrwdPerformance TrwdCommon::Performance() const { return performance_; }
void TrwdCommon::SetPerformance(TrwdPerformance Value) {
  TrwdStoreLock lock(*this);
  performance_ = Value;
}
bool TrwdCommon::EnableVersioning() const { return enable_versioning_; }
void TrwdCommon::SetEnableVersioning(bool Value) {
  TrwdStoreLock lock(*this);
  enable_versioning_ = Value;
}
TrwdVersioningMode TrwdCommon::VersioningMode() const { return versioning_mode_; }
void TrwdCommon::SetVersioningMode(TrwdVersioningMode Value) {
  TrwdStoreLock lock(*this);
  versioning_mode_ = Value;
}
std::int64_t TrwdCommon::AutoIncMin() const { return auto_inc_min_; }
void TrwdCommon::SetAutoIncMin(std::int64_t Value) {
  TrwdStoreLock lock(*this);
  auto_inc_min_ = Value;
  if (auto_inc_max_ < Value) auto_inc_max_ = Value - 1;
}
std::int64_t TrwdCommon::AutoIncMax() const { return auto_inc_max_; }
void TrwdCommon::SetAutoIncMax(std::int64_t Value) {
  TrwdStoreLock lock(*this);
  auto_inc_max_ = Value;
}
bool TrwdCommon::IsDataModified() const { return data_modified_; }
void TrwdCommon::SetIsDataModified(bool Value) {
  TrwdStoreLock lock(*this);
  data_modified_ = Value;
}
int TrwdCommon::TransactionLevel() const { return transaction_level_; }
void TrwdCommon::IncTransactionLevel() {
  TrwdStoreLock lock(*this);
  qd::CheckedInc(transaction_level_);
}
void TrwdCommon::DecTransactionLevel() {
  TrwdStoreLock lock(*this);
  // An unmatched call at level 0 is ignored, so the level does not go negative.
  if (transaction_level_ > 0) --transaction_level_;
}
int TrwdCommon::AttachMaxCount() const { return attach_max_count_; }
bool TrwdCommon::Standalone() const { return standalone_; }

void TrwdCommon::SetStandalone(bool Value) {
  // The section itself, not Lock: Lock and Unlock would disagree once the flag flips.
  TCriticalSectionGuard guard(*section_);
  if (attached_.size() >= 2) throw EMemTableError("Children are attached to this table.");
  standalone_ = Value;
}

void TrwdCommon::CountDeleted() {
  TrwdStoreLock lock(*this);
  qd::CheckedInc(deleted_count_);
}

void TrwdCommon::ClearModifiedFlags() {
  TrwdStoreLock lock(*this);
  // Every post clears the flags: eight at a time.
  static_assert(RWD_MAX_FIELDS % 8 == 0);
  // The multiplication repeats the flag in each of the eight bytes, and the inversion keeps the
  // other bits. As every byte of the mask is the same, byte order does not matter.
  constexpr std::uint64_t kKeep = ~(0x0101010101010101ull * rwdFieldChanged);
  for (std::size_t at = 0; at < flags_.size(); at += 8) {
    std::uint64_t word;
    // Copying through a local word avoids any alignment or aliasing demand on the flag array.
    std::memcpy(&word, flags_.data() + at, sizeof word);
    word &= kKeep;
    std::memcpy(flags_.data() + at, &word, sizeof word);
  }
}

void TrwdCommon::Lock() {
  if (!standalone_) section_->Enter();
}

void TrwdCommon::Unlock() {
  if (!standalone_) section_->Leave();
}

// Reports whether the section was entered, and LeaveScope goes by that answer instead of reading
// the flag again. The pair stays balanced even if standalone_ changes in between.
bool TrwdCommon::EnterScope() {
  if (standalone_) return false;
  section_->Enter();
  return true;
}

void TrwdCommon::LeaveScope(bool Entered) {
  if (Entered) section_->Leave();
}
